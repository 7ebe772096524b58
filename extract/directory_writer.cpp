#include "directory_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "names.h"
#include "text_output.h"

namespace {

// The longest name an entry can give: 8 name bytes, a dot and 3 extension bytes.
constexpr std::size_t longestEntryName = 12;
static_assert(lsnLayout.nameBufferSize() - 1 <= longestEntryName &&
              tsLayout.nameBufferSize() - 1 <= longestEntryName);

// NAME.000000.part: longer than any entry's name, so that no entry of a run, however it is
// named, is ever written under a temporary's name or taken for one.
constexpr char temporaryPattern[] = "%s.%06d.part";
static_assert(1 + sizeof ".000000.part" - 1 > longestEntryName);

// Opens a file that does not exist yet, for binary writing; nullptr (errno EEXIST) when one does.
// fopen's "x" is not to be relied on: the Windows C runtime of older systems ignores it.
std::FILE* createNewFile(const char* name) {
#ifdef _WIN32
    const int descriptor = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (descriptor >= 0 && file == nullptr) _close(descriptor);
#else
    const int descriptor = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    std::FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (descriptor >= 0 && file == nullptr) ::close(descriptor);
#endif
    return file;
}

// Creates a new temporary file beside fileName, never opening one that exists.
std::FILE* createTemporary(const std::string& fileName, std::string& temporary) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporary = formatText(temporaryPattern, fileName.c_str(), attempt);
        std::FILE* file = createNewFile(temporary.c_str());
        if (file != nullptr || errno != EEXIST) return file;
    }
    return nullptr;
}

bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // rename() does not replace an existing file there.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = EACCES;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Returns an empty text on success, else why the file could not be written.
std::string writeWhole(const std::string& fileName, std::span<const std::uint8_t> bytes) {
    std::string temporary;
    std::FILE* output = createTemporary(fileName, temporary);
    if (output == nullptr) return std::strerror(errno);
    bool whole = std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
    int error = errno;
    if (std::fclose(output) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (whole && !replaceFile(temporary, fileName)) {
        whole = false;
        error = errno;
    }
    if (whole) return {};
    std::remove(temporary.c_str());
    return std::strerror(error);
}

}  // namespace

Stored DirectoryWriter::store(const EntryFile& file) {
    if (file.bytesRead == 0) return {};
    Stored stored{Outcome::unusableName, plainFileName(file.name, hostNameRule), {}};
    if (stored.fileName.empty()) return stored;
    stored.reason = writeWhole(stored.fileName, file.bytes);
    stored.outcome = stored.reason.empty() ? Outcome::written : Outcome::failed;
    return stored;
}
