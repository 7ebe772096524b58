// An image written to a file of its own for in-process tests, removed again afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "d88_builder.h"

namespace d88test {

// Owns the file through its path. Copying is deleted because two objects would each remove the
// same file.
class ImageFile {
public:
    explicit ImageFile(const Bytes& bytes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "d88info-XXXXXX").string();
        // mkstemp fills in the XXXXXX and creates the file, which reserves the name; the bytes are
        // written later through a stream.
        const int fd = mkstemp(pattern.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
        path_ = pattern;
        rewrite(bytes);
    }
    ~ImageFile() { std::filesystem::remove(path_); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Truncating first means a shorter image leaves no tail of the old one.
    void rewrite(const Bytes& bytes) const {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace d88test
