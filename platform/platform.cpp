// The services made of others, the same on every system.
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform.h"

namespace platform {

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, noHandle);
        lock_ = std::exchange(other.lock_, noHandle);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool makeDirectories(std::string_view path) {
    std::vector<Path> made;
    const auto make = [&made](std::string_view directory) {
        const Path name = pathOfBytes(directory);
        const bool existed = isDirectory(name);
        if (!makeDirectory(name)) return false;
        if (!existed) made.push_back(name);
        return true;
    };
    // Each parent first: every prefix that ends before a separator (a root or a drive aside).
    bool whole = true;
    for (std::size_t at = path.find_first_of("/\\", 1); whole && at != std::string_view::npos;
         at = path.find_first_of("/\\", at + 1)) {
        const char before = path[at - 1];
        if (before != '/' && before != '\\' && before != ':') whole = make(path.substr(0, at));
    }
    if (whole && make(path)) return true;
    const int error = errno;
    // What was made of a path that could not be made whole is taken away again.
    for (auto directory = made.rbegin(); directory != made.rend(); ++directory) removeDirectory(*directory);
    errno = error;
    return false;
}

NewFile::~NewFile() { abandon(); }

void NewFile::abandon() {
    const int error = errno;
    if (handle_ != noHandle) closeFile(std::exchange(handle_, noHandle));
    if (!temporary_.empty()) removeTemporary();
    temporary_.clear();
    errno = error;
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace platform
