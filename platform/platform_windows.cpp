// The platform services on Windows: the Win32 calls themselves. Text becomes bytes of the ANSI
// code page only in toAnsi and fromAnsi; files are opened by their UTF-16 names, through the wide
// calls with the long-path prefix, so that no path is too long.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <process.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <memory>
#include <vector>

#include "parallel.h"
#include "platform.h"
#include "text_output.h"

namespace platform {

namespace {

HANDLE asWindowsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle fromWindowsHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// The API takes NUL-terminated wide strings; wchar_t is UTF-16 on Windows.
std::wstring wide(std::u16string_view text) { return {text.begin(), text.end()}; }

// One call moves at most this many bytes: the count is a DWORD.
constexpr std::size_t maxChunk = 1u << 30;

// The path as the wide calls take any length of it: full, behind the long-path prefix (the UNC
// one for a share). The name rule keeps every name the prefix would take literally (a last dot or
// blank, a device name) from reaching here.
std::wstring longPath(const Path& path) {
    if (path.empty() || path.rfind(L"\\\\?\\", 0) == 0) return path;
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The errno of the system's error, for the reasons our notes give.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_INVALID_NAME:  // a character no name may hold, as the C library says it
            return EINVAL;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_SHARING_VIOLATION:
            return EBUSY;
        default:
            return EACCES;
    }
}

// Sets errno from the last error; returns false, for the calls' failure paths.
bool failed() {
    errno = errnoOf(GetLastError());
    return false;
}

std::optional<FileIdentity> identityOfWindowsHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

}  // namespace

std::optional<std::u16string> argumentText(int, char**) {
    const std::wstring_view line = GetCommandLineW();
    // The program's name runs to the first blank or tab outside double quotes, as Windows
    // parses it itself; the blanks and tabs after it belong to neither.
    std::size_t at = 0;
    for (bool quoted = false; at < line.size() && (quoted || (line[at] != L' ' && line[at] != L'\t')); ++at) {
        if (line[at] == L'"') quoted = !quoted;
    }
    while (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) ++at;
    return std::u16string(line.begin() + static_cast<std::ptrdiff_t>(at), line.end());
}

// Default flags and no default character: the system's own mapping decides what a character
// that the code page lacks becomes.
std::optional<std::string> toAnsi(std::u16string_view text) {
    if (text.empty()) return std::string();
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    const std::wstring source = wide(text);
    const int length = static_cast<int>(source.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, source.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, source.data(), length, bytes.data(), size, nullptr, nullptr) != size) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> toConsole(std::u16string_view text) { return toAnsi(text); }

std::optional<std::u16string> fromAnsi(std::string_view bytes) {
    if (bytes.empty()) return std::u16string();
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text.data(), size) != size) return std::nullopt;
    return std::u16string(text.begin(), text.end());
}

void fullPathName(const char* path, std::size_t bufferLength, char* buffer) {
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(bufferLength, MAXDWORD));
    GetFullPathNameA(path, length, buffer, nullptr);
}

char16_t directorySeparator() { return u'\\'; }

Handle acquireConsole() {
    AllocConsole();
    return fromWindowsHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

void writeConsole(Handle console, std::string_view bytes) {
    DWORD written = 0;
    WriteFile(asWindowsHandle(console), bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD)),
              &written, nullptr);
}

void releaseConsole(Handle console) {
    CloseHandle(asWindowsHandle(console));
    FreeConsole();
}

Path pathOfBytes(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return Path();
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0) return Path();
    Path path(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, path.data(), size);
    return path;
}

std::optional<Path> pathOfText(std::u16string_view text) { return wide(text); }

const NameRule fileNameRule = NameRule::windows;
const NameEncoding fileNameEncoding = GetACP() == 932 ? NameEncoding::shiftJis : NameEncoding::singleByte;
const bool namesAreUtf8 = false;

std::string_view fileNameOf(std::string_view path) {
    const std::size_t end = path.find_last_of("/\\:");
    return end == std::string_view::npos ? path : path.substr(end + 1);
}

namespace {

// Bytes of code page 932 as UTF-16; nothing when they are not valid there.
std::optional<std::wstring> decode932(std::string_view bytes) {
    const int size = static_cast<int>(bytes.size());
    std::wstring text(bytes.size(), L'\0');
    const int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), size);
    if (units <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(units));
    return text;
}

// The text in a code page; nothing when a character has no place there (UTF-8 has one for every
// character, and takes no question of it).
std::optional<std::string> encodeStrictly(UINT codePage, const std::wstring& text) {
    // Four bytes at most for each UTF-16 unit, in the code pages this is used for.
    std::string bytes(text.size() * 4, '\0');
    BOOL lost = FALSE;
    const int length = WideCharToMultiByte(codePage, codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, text.data(),
                                           static_cast<int>(text.size()), bytes.data(), static_cast<int>(bytes.size()),
                                           nullptr, codePage == CP_UTF8 ? nullptr : &lost);
    if (length <= 0 || lost) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

}  // namespace

std::optional<std::string> shiftJisToUtf8(std::string_view bytes) {
    if (bytes.empty()) return std::string();
    const std::optional<std::wstring> text = decode932(bytes);
    return text ? encodeStrictly(CP_UTF8, *text) : std::nullopt;
}

std::optional<std::string> shiftJisToOutputText(std::string_view bytes) {
    if (bytes.empty()) return std::string();
    const std::optional<std::wstring> text = decode932(bytes);
    if (!text) return std::nullopt;
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetACP();
    if (codePage == 932) return std::string(bytes);
    return encodeStrictly(codePage, *text);
}

void useBinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Windows raises no signal for a closed pipe or a size limit: the write fails.
void ignoreWriteSignals() {}

void returnFreedBlocks() {}  // the Windows heap gives large blocks back by itself

std::optional<FileIdentity> identityOf(const Path& path, bool followLink) {
    // Opened for no access, which no sharing mode refuses.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(longPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<FileIdentity> identity = identityOfWindowsHandle(handle);
    CloseHandle(handle);
    return identity;
}

std::optional<FileIdentity> identityOfOpen(Handle file) { return identityOfWindowsHandle(asWindowsHandle(file)); }

namespace {

// The status of an open handle: its type first, so that a pipe or a console is told apart from a
// file on a disk.
// What a name found with these attributes is: a link only for the reparse points that lead
// elsewhere (symbolic links and junctions), not those that keep a file's data in another way
// (a cloud placeholder, a deduplicated file), which are the file or folder themselves.
FileKind kindOf(DWORD attributes, DWORD reparseTag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
        return FileKind::link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory : FileKind::regular;
}

std::optional<FileStatus> statusOfWindowsHandle(HANDLE handle) {
    FileStatus status;
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
        status.kind = type == FILE_TYPE_PIPE ? FileKind::fifo : FileKind::device;
        return status;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        failed();
        return std::nullopt;
    }
    const DWORD attributes = information.dwFileAttributes;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        failed();
        return std::nullopt;
    }
    status.kind = kindOf(attributes, tag.ReparseTag);
    if (status.kind == FileKind::regular) {
        status.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    }
    status.identity = {information.dwVolumeSerialNumber,
                       std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
    return status;
}

std::optional<FileStatus> statusOfFullPath(const std::wstring& path, bool followLink) {
    // Attributes alone, which no sharing mode refuses.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        return std::nullopt;
    }
    const std::optional<FileStatus> status = statusOfWindowsHandle(handle);
    const int error = errno;
    CloseHandle(handle);
    errno = error;
    return status;
}

}  // namespace

std::optional<FileStatus> statusOf(const Path& path, bool followLink) {
    return statusOfFullPath(longPath(path), followLink);
}

std::optional<FileStatus> statusOfOpen(Handle file) { return statusOfWindowsHandle(asWindowsHandle(file)); }

bool isDirectory(const Path& path) {
    const DWORD attributes = GetFileAttributesW(longPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool makeDirectory(const Path& path) {
    if (CreateDirectoryW(longPath(path).c_str(), nullptr)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return failed();
    if (isDirectory(path)) return true;
    errno = ENOTDIR;
    return false;
}

bool removeDirectory(const Path& path) { return RemoveDirectoryW(longPath(path).c_str()) != 0; }

Handle openForReading(const Path& path) {
    const HANDLE handle = CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        // Windows refuses to open a directory as a denied access: say what it is.
        if (isDirectory(path)) errno = EISDIR;
    }
    return fromWindowsHandle(handle);
}

// Opening does not wait on Windows: a pipe's reads do, and the kind is checked before them.
Handle openWithoutWaiting(const Path& path) { return openForReading(path); }

std::int64_t fileLength(Handle file) {
    LARGE_INTEGER size{};
    if (GetFileType(asWindowsHandle(file)) != FILE_TYPE_DISK || !GetFileSizeEx(asWindowsHandle(file), &size)) return -1;
    return size.QuadPart;
}

bool readAt(Handle file, std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // On a handle opened without overlapped I/O, the structure only says where to read.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(count, maxChunk));
        if (!ReadFile(asWindowsHandle(file), bytes, wanted, &got, &at) || got == 0) return false;
        bytes += got;
        offset += got;
        count -= got;
    }
    return true;
}

std::int64_t readOn(Handle file, std::uint8_t* bytes, std::size_t count) {
    DWORD got = 0;
    if (ReadFile(asWindowsHandle(file), bytes, static_cast<DWORD>(std::min(count, maxChunk)), &got, nullptr)) return got;
    // A pipe whose writer is gone has ended.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    failed();
    return -1;
}

// Windows has no call that copies a range between two open files: the caller's buffer does it.
std::int64_t copyFileRange(Handle, std::int64_t, Handle, std::int64_t) { return 0; }

// WriteFileGather takes only whole pages of unbuffered files: one write a piece.
bool writeGathered(Handle file, std::span<const std::span<const std::uint8_t>> pieces) {
    for (const auto& piece : pieces)
        if (!writeAll(file, piece.data(), piece.size())) return false;
    return true;
}

FileMap::FileMap(Handle file, std::size_t size) {
    if (size == 0) return;
    HANDLE mapping = CreateFileMappingW(asWindowsHandle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) return;
    // The view keeps the mapping alive after its handle is closed.
    void* at = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    CloseHandle(mapping);
    if (!at) return;
    data_ = static_cast<const std::uint8_t*>(at);
    size_ = size;
}

FileMap::~FileMap() {
    if (data_) UnmapViewOfFile(data_);
}

bool setModifiedTime(Handle file, std::int64_t seconds) {
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 seconds before 1970.
    const auto ticks = static_cast<std::uint64_t>(seconds + 11644473600) * 10000000u;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    return SetFileTime(asWindowsHandle(file), nullptr, nullptr, &time) != 0 || failed();
}

bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(count, maxChunk));
        if (!WriteFile(asWindowsHandle(file), bytes, wanted, &written, nullptr)) return failed();
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool closeFile(Handle file) { return CloseHandle(asWindowsHandle(file)) != 0 || failed(); }

void removeFile(const Path& path) { DeleteFileW(longPath(path).c_str()); }

namespace {

// A name in a directory whose full path is given.
std::wstring pathIn(const std::wstring& directory, const std::wstring& name) {
    return directory.empty() || directory.back() == L'\\' ? directory + name : directory + L'\\' + name;
}

}  // namespace

bool NewFile::create(const Path& path) {
    abandon();
    path_ = path;
    return make();
}

// The directory is held open, so its path names it until the file is committed.
bool NewFile::create(const Directory& in, const Path& name) {
    abandon();
    if (!in.isOpen()) {
        errno = EBADF;  // never the current directory in its place
        return false;
    }
    path_ = pathIn(in.path_, name);
    return make();
}

bool NewFile::make() {
    // Every file that Windows creates has a name: the file is written under a temporary one.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string suffix = formatText(".%06d.part", attempt);
        temporary_ = path_ + Path(suffix.begin(), suffix.end());
        const HANDLE handle = CreateFileW(longPath(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = fromWindowsHandle(handle);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    failed();
    temporary_.clear();
    return false;
}

void NewFile::removeTemporary() const { removeFile(temporary_); }

bool NewFile::commit(bool replace) {
    bool named = closeFile(std::exchange(handle_, noHandle));
    if (named) {
        // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces a file that exists.
        named = MoveFileExW(longPath(temporary_).c_str(), longPath(path_).c_str(),
                            replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0 ||
                failed();
    }
    const int error = errno;
    if (!named) removeTemporary();
    temporary_.clear();
    errno = error;
    return named;
}

namespace {

// A directory held for listing, by which it cannot be renamed or removed: its sharing leaves out
// delete access, which both need. With openLink a reparse point is opened itself, not followed.
HANDLE holdDirectory(const std::wstring& path, bool openLink) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (openLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// The full path of an open file, by which the wide calls reach it; empty when there is none.
std::wstring finalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return {};
}

}  // namespace

bool Directory::open(const Path& path) {
    close();
    const std::wstring full = longPath(path.empty() ? Path(L".") : path);
    const HANDLE handle = holdDirectory(full, false);
    if (handle == INVALID_HANDLE_VALUE) return failed();
    const auto status = statusOfWindowsHandle(handle);
    if (!status || status->kind != FileKind::directory) {
        CloseHandle(handle);
        errno = status ? ENOTDIR : errno;
        return false;
    }
    handle_ = fromWindowsHandle(handle);
    // The path as the system resolved it, so that a link in it is not looked up again.
    path_ = finalPathOf(handle);
    if (path_.empty()) path_ = full;
    return true;
}

bool Directory::open(const Directory& parent, const Path& name, Make make) {
    close();
    const std::wstring full = pathIn(parent.path_, name);
    if (make != Make::no && !CreateDirectoryW(full.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || make == Make::fresh) return failed();
    }
    const HANDLE handle = holdDirectory(full, true);
    if (handle == INVALID_HANDLE_VALUE) return failed();
    const auto status = statusOfWindowsHandle(handle);
    if (!status || status->kind != FileKind::directory) {
        CloseHandle(handle);
        errno = !status ? errno : status->kind == FileKind::link ? ELOOP : ENOTDIR;
        return false;
    }
    handle_ = fromWindowsHandle(handle);
    path_ = full;
    return true;
}

void Directory::close() {
    const int error = errno;
    if (lock_ != noHandle) {
        ReleaseMutex(asWindowsHandle(lock_));
        CloseHandle(asWindowsHandle(std::exchange(lock_, noHandle)));
    }
    if (handle_ != noHandle) CloseHandle(asWindowsHandle(std::exchange(handle_, noHandle)));
    path_.clear();
    errno = error;
}

std::optional<FileStatus> Directory::statusOf(const Path& name, bool followLink) const {
    return statusOfFullPath(pathIn(path_, name), followLink);
}

bool Directory::list(std::vector<Entry>& entries) const {
    entries.clear();
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pathIn(path_, L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND || failed();
    // Closed however the listing ends, a name that finds no memory included.
    const std::unique_ptr<void, BOOL (WINAPI*)(HANDLE)> searching(search, FindClose);
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // With the reparse-point attribute, dwReserved0 holds the reparse tag.
        const FileKind kind = kindOf(found.dwFileAttributes, found.dwReserved0);
        entries.push_back({name, kind});
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    if (error == ERROR_NO_MORE_FILES) return true;
    errno = errnoOf(error);
    return false;
}

Handle Directory::openForReading(const Path& name) const {
    const HANDLE handle = CreateFileW(pathIn(path_, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        return noHandle;
    }
    const auto status = statusOfWindowsHandle(handle);
    if (status && status->kind == FileKind::link) {
        CloseHandle(handle);
        errno = ELOOP;
        return noHandle;
    }
    return fromWindowsHandle(handle);
}

bool Directory::rename(const Path& name, const Directory& to, const Path& toName, bool replace) const {
    // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces what stands there, and moves a
    // reparse point itself.
    return MoveFileExW(pathIn(path_, name).c_str(), pathIn(to.path_, toName).c_str(),
                       replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0 ||
           failed();
}

bool Directory::removeFile(const Path& name) const {
    const std::wstring full = pathIn(path_, name);
    if (DeleteFileW(full.c_str())) return true;
    const DWORD error = GetLastError();
    // A link to a directory is removed as a directory, and only the link goes.
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return RemoveDirectoryW(full.c_str()) != 0 || failed();
    }
    errno = errnoOf(error);
    return false;
}

bool Directory::removeDirectory(const Path& name) const {
    return RemoveDirectoryW(pathIn(path_, name).c_str()) != 0 || failed();
}

// A mutex named by the directory's identity: every process of the session that opens the same
// directory, by whatever path, waits on the same one, and it is released when its holder ends.
bool Directory::lock(const std::function<void()>& waiting) {
    if (lock_ == noHandle) {
        const auto identity = identityOfWindowsHandle(asWindowsHandle(handle_));
        if (!identity) return failed();
        const std::string name = formatText("Local\\d88extract-%016llx-%016llx",
                                            static_cast<unsigned long long>(identity->volume),
                                            static_cast<unsigned long long>(identity->file));
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, std::wstring(name.begin(), name.end()).c_str());
        if (mutex == nullptr) return failed();
        lock_ = fromWindowsHandle(mutex);
    }
    const HANDLE mutex = asWindowsHandle(lock_);
    DWORD result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_TIMEOUT) {
        waiting();
        result = WaitForSingleObject(mutex, INFINITE);
    }
    // An abandoned mutex is held all the same: its holder ended without releasing it.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return true;
    return failed();
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int terminalWidth(std::FILE* stream) {
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    CONSOLE_SCREEN_BUFFER_INFO information;
    if (handle == -1 || !GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(handle), &information)) return 80;
    // The window's columns, not the buffer's: the buffer may be far wider than what shows.
    const int columns = information.srWindow.Right - information.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

namespace {
std::string fromWide(const std::wstring& wide, UINT codePage) {
    if (wide.empty()) return {};
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length, nullptr,
                            nullptr);
    }
    return narrow;
}

}  // namespace

std::string bytesOfPath(const Path& path) { return fromWide(path, CP_ACP); }
std::string pathUtf8(std::string_view bytes) { return fromWide(pathOfBytes(bytes), CP_UTF8); }

struct Gate::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Gate::Gate() : state(std::make_unique<State>()) {}
Gate::~Gate() = default;
void Gate::lock() { AcquireSRWLockExclusive(&state->lock); }
void Gate::unlock() { ReleaseSRWLockExclusive(&state->lock); }
void Gate::waitFor(int milliseconds) {
    SleepConditionVariableSRW(&state->condition, &state->lock, static_cast<DWORD>(milliseconds), 0);
}
void Gate::notifyAll() { WakeAllConditionVariable(&state->condition); }

namespace {
struct ThreadStart {
    const std::function<void(int)>* work;
    int index;
};

unsigned __stdcall threadMain(void* argument) {
    const auto* start = static_cast<const ThreadStart*>(argument);
    (*start->work)(start->index);
    return 0;
}
}  // namespace

int runThreads(int count, const std::function<void(int)>& work, const std::function<void()>& whileRunning) {
    std::vector<ThreadStart> starts;
    for (int index = 0; index < count; ++index) starts.push_back({&work, index});
    // Room first, so that no thread is started whose handle a vector growing could not hold.
    std::vector<HANDLE> threads;
    threads.reserve(starts.size());
    for (ThreadStart& start : starts) {
        const auto handle = _beginthreadex(nullptr, 0, threadMain, &start, 0, nullptr);
        if (handle == 0) break;
        threads.push_back(reinterpret_cast<HANDLE>(handle));
    }
    if (threads.empty()) return 0;
    whileRunning();
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return static_cast<int>(threads.size());
}

int processorCount() {
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    return information.dwNumberOfProcessors > 0 ? static_cast<int>(information.dwNumberOfProcessors) : 1;
}

}  // namespace platform
