#include "directory_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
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
#include "shift_jis.h"
#include "text_output.h"

namespace {

#ifndef _WIN32
bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}
#endif

bool isDirectory(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

// Makes one directory; true when it is there afterwards, else errno says why.
bool makeDirectory(const std::string& path) {
#ifdef _WIN32
    if (_mkdir(path.c_str()) == 0) return true;
#else
    if (::mkdir(path.c_str(), 0777) == 0) return true;
#endif
    if (errno != EEXIST) return false;
    if (isDirectory(path)) return true;
    errno = ENOTDIR;
    return false;
}

// The longest file name an entry can give: 8 name bytes, a dot and 3 extension bytes.
constexpr std::size_t longestEntryName = 12;
static_assert(lsnLayout.nameBufferSize() - 1 <= longestEntryName &&
              tsLayout.nameBufferSize() - 1 <= longestEntryName);

// NAME.000000.part: longer than any entry's name, so that no entry of a run, however it is
// named, is ever written under a temporary's name or taken for one. Made from the plain file
// name, it follows the same rule: no character the rule refuses, no last dot, and the part before
// the first dot is the file name's, so never a device name.
constexpr char temporaryPattern[] = "%s.%06d.part";
static_assert(1 + sizeof ".000000.part" - 1 > longestEntryName);

#ifdef _WIN32
std::optional<FileIdentity> identityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

std::optional<FileIdentity> identityOfName(const char* path) {
    const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<FileIdentity> identity = identityOfHandle(handle);
    CloseHandle(handle);
    return identity;
}

std::optional<FileIdentity> identityOfOpen(int descriptor) {
    return identityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}
#else
std::optional<FileIdentity> identityOfStatus(int result, const struct stat& status) {
    if (result != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A symbolic link under an entry's name is itself replaced, so it is the link that counts.
std::optional<FileIdentity> identityOfName(const char* path) {
    struct stat status {};
    return identityOfStatus(lstat(path, &status), status);
}

std::optional<FileIdentity> identityOfOpen(int descriptor) {
    struct stat status {};
    return identityOfStatus(fstat(descriptor, &status), status);
}
#endif

// Opens a file that does not exist yet, for binary writing; -1 (errno EEXIST) when one does.
// A descriptor, not a stream: each file is written with one call, and a stream would only add
// calls and a copy. fopen's "x" is not to be relied on anyway: the Windows C runtime of older
// systems ignores it.
int createNewFile(const char* name) {
#ifdef _WIN32
    return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

// Writes every byte; false with errno when the system refuses some.
bool writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // The largest count that every system's write takes.
        const std::size_t count = std::min<std::size_t>(bytes.size(), 1u << 30);
#ifdef _WIN32
        const int written = _write(descriptor, bytes.data(), static_cast<unsigned>(count));
#else
        const ssize_t written = ::write(descriptor, bytes.data(), count);
        if (written < 0 && errno == EINTR) continue;
#endif
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool closeFile(int descriptor) {
#ifdef _WIN32
    return _close(descriptor) == 0;
#else
    return ::close(descriptor) == 0;
#endif
}

// Creates a new temporary file beside fileName, never opening one that exists.
int createTemporary(const std::string& fileName, std::string& temporary) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporary = formatText(temporaryPattern, fileName.c_str(), attempt);
        const int descriptor = createNewFile(temporary.c_str());
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// Gives the temporary the name when no file has it; false with errno EEXIST when one has.
bool renameNew(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), 0)) return true;
    const DWORD error = GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
#else
    // A hard link is never made over a file that exists. Where the file system has none, the
    // name is looked up first.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (exists(to)) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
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

// Writes the file under its name; returns an empty text and the new file's identity on success,
// else why the file could not be written. Without replace a file that appeared under the name
// meanwhile is kept, and kept is set.
std::string writeWhole(const std::string& fileName, std::span<const std::uint8_t> bytes, bool replace, bool& kept,
                       std::optional<FileIdentity>& identity) {
    std::string temporary;
    const int output = createTemporary(fileName, temporary);
    if (output < 0) return std::strerror(errno);
    bool whole = writeAll(output, bytes);
    int error = errno;
    identity = identityOfOpen(output);
    if (!closeFile(output) && whole) {
        whole = false;
        error = errno;
    }
    if (whole && !(replace ? replaceFile(temporary, fileName) : renameNew(temporary, fileName))) {
        whole = false;
        error = errno;
        kept = !replace && error == EEXIST;
    }
    if (whole) return {};
    std::remove(temporary.c_str());
    return std::strerror(error);
}

}  // namespace

std::optional<FileIdentity> identityOf(const char* path) {
#ifdef _WIN32
    return identityOfName(path);
#else
    struct stat status {};
    return identityOfStatus(stat(path, &status), status);
#endif
}

std::string makeDirectories(const std::string& path) {
    // Each parent first: every prefix that ends before a separator (a root or a drive aside).
    for (std::size_t at = path.find_first_of("/\\", 1); at != std::string::npos; at = path.find_first_of("/\\", at + 1)) {
        const char before = path[at - 1];
        if (before != '/' && before != '\\' && before != ':') makeDirectory(path.substr(0, at));
    }
    return makeDirectory(path) ? std::string() : std::strerror(errno);
}

std::string DirectoryWriter::directoryOf(std::int32_t disk, std::string& error) {
    if (const auto known = diskDirectories.find(disk); known != diskDirectories.end()) return known->second;
    std::string directory = settings.directory;
    if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
    if (settings.perDisk) {
        directory += formatText("disk%d", disk + 1);
        error = makeDirectories(directory);
        directory += '/';
        if (!error.empty()) return directory;
    }
    return diskDirectories[disk] = directory;
}

Stored DirectoryWriter::store(const EntryFile& file) {
    if (file.bytesRead == 0) return {};
    const auto decoded = settings.utf8Names ? shiftJisToUtf8(file.name) : std::nullopt;
    const std::string_view name = decoded ? std::string_view(*decoded) : file.name;
    Stored stored;
    stored.outcome = Outcome::unusableName;
    stored.fileName = plainFileName(name, hostNameRule);
    if (stored.fileName.empty()) return stored;
    stored.renamed = stored.fileName != name;
    stored.fileName = directoryOf(file.disk, stored.reason) + stored.fileName;
    if (!stored.reason.empty()) {
        stored.outcome = Outcome::failed;
        return stored;
    }
    const std::optional<FileIdentity> before = identityOfName(stored.fileName.c_str());
    if (before && before == settings.image) {
        stored.outcome = Outcome::isTheImage;
        return stored;
    }
    bool kept = !settings.replace && before.has_value();
    std::optional<FileIdentity> after;
    if (!kept) stored.reason = writeWhole(stored.fileName, file.bytes, settings.replace, kept, after);
    if (kept) {
        stored.outcome = Outcome::exists;
        stored.reason.clear();
    } else if (!stored.reason.empty()) {
        stored.outcome = Outcome::failed;
    } else {
        stored.outcome = Outcome::written;
        recordWritten(file.disk, before, after, stored);
    }
    return stored;
}

void DirectoryWriter::recordWritten(std::int32_t disk, const std::optional<FileIdentity>& before,
                                    const std::optional<FileIdentity>& after, Stored& stored) {
    if (before) {
        const auto replaced = written.find(*before);
        if (replaced != written.end()) {
            if (replaced->second.disk != disk) {
                stored.replacedDisk = replaced->second.disk;
                stored.replacedName = replaced->second.fileName;
            }
            written.erase(replaced);
        }
    }
    if (after) written[*after] = {disk, stored.fileName};
}
