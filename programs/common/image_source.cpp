#include "image_source.h"

#include <algorithm>
#include <cerrno>

namespace {

class FileSource final : public d88::ByteSource {
public:
    explicit FileSource(platform::Handle file) : file(file) {}
    std::int64_t read(std::uint8_t* bytes, std::size_t count) override { return platform::readOn(file, bytes, count); }
    std::int64_t size() const override { return platform::fileLength(file); }

private:
    platform::Handle file;
};

// A file open for reading, closed at the end of its scope, however that is reached.
class OpenFile {
public:
    explicit OpenFile(platform::Handle handle) : handle(handle) {}
    ~OpenFile() {
        const int error = errno;
        if (handle != platform::noHandle) platform::closeFile(handle);
        errno = error;
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    const platform::Handle handle;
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

namespace {

constexpr auto readLimit = static_cast<std::size_t>(d88::D88Image::positionLimit);

// The status of an open file as an image: its kind checked; an empty text, else why not.
std::string imageStatus(platform::Handle file, std::optional<platform::FileStatus>& status) {
    if (file == platform::noHandle) return platform::errorText(errno);
    status = platform::statusOfOpen(file);
    if (!status) return platform::errorText(errno);
    if (status->kind == platform::FileKind::directory) return platform::errorText(EISDIR);
    if (status->kind != platform::FileKind::regular) return notAnImageFile(status->kind);
    return {};
}

// Reads on to the end (or readLimit), into the room reserved for the size first.
std::string readAllOf(platform::Handle file, std::uint64_t size, std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t chunk = std::size_t{1} << 16;
    bytes.clear();
    // One byte more than the file's size, so that the read that finds the end needs no more.
    if (size > 0) bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, readLimit)));
    while (bytes.size() < readLimit) {
        const std::size_t before = bytes.size();
        // Into the room reserved first; only a file that grew since needs more.
        const std::size_t room = bytes.capacity() > before ? bytes.capacity() - before : chunk;
        const std::size_t wanted = std::min(room, readLimit - before);
        bytes.resize(before + wanted);
        const std::int64_t got = platform::readOn(file, bytes.data() + before, wanted);
        bytes.resize(before + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        if (got < 0) return platform::errorText(errno);
        if (got == 0) break;
    }
    return {};
}

}  // namespace

std::string readImageFile(const char* path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const OpenFile file(platform::openWithoutWaiting(platform::pathOfBytes(path)));
    std::optional<platform::FileStatus> status;
    if (std::string why = imageStatus(file.handle, status); !why.empty()) return why;
    return readAllOf(file.handle, status->size, bytes);
}

MappedImage::~MappedImage() {
    if (file != platform::noHandle) platform::closeFile(file);
}

std::string MappedImage::open(const char* path) {
    file = platform::openWithoutWaiting(platform::pathOfBytes(path));
    std::optional<platform::FileStatus> status;
    if (std::string why = imageStatus(file, status); !why.empty()) return why;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(status->size, readLimit));
    if (map.emplace(file, size).size() > 0) return {};
    return readAllOf(file, status->size, read);
}

std::string notAnImageFile(platform::FileKind kind) {
    switch (kind) {
        case platform::FileKind::fifo: return "it is a FIFO";
        case platform::FileKind::device: return "it is a device";
        case platform::FileKind::link: return "it is a symbolic link that leads nowhere";
        case platform::FileKind::directory: return "it is a folder";
        default: return "it is neither a file nor a folder";
    }
}
