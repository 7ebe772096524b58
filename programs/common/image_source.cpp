/*
 * Opens a disk image by path: the platform opens the file, FileSource wraps the handle as a byte
 * source, and the image reads from it. Source and handle end with the call, so the image cannot
 * read from them later.
 */
#include "image_source.h"

#include <cerrno>

#include "platform.h"

namespace {

class FileSource final : public d88::ByteSource {
public:
    explicit FileSource(platform::Handle file) : file(file) {}
    std::int64_t read(std::uint8_t* bytes, std::size_t count) override { return platform::readOn(file, bytes, count); }
    std::int64_t size() const override { return platform::fileLength(file); }

private:
    platform::Handle file;
};

}  // namespace

bool openImage(d88::D88Image& image, const char* path) {
    if (path == nullptr) return image.close();
    image.close();
    const platform::Handle file = platform::openForReading(platform::pathOfBytes(path));
    if (file == platform::noHandle) return false;
    FileSource source(file);
    const bool opened = image.open(source);
    // Closing the file may change errno.
    const int error = errno;
    platform::closeFile(file);
    errno = error;
    return opened;
}
