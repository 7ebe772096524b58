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
#include <vector>

#include "parallel.h"
#include "paths.h"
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

bool isDirectory(const Path& path) {
    const DWORD attributes = GetFileAttributesW(longPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isLink(const Path& path) {
    const DWORD attributes = GetFileAttributesW(longPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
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

bool NewFile::create(const Path& path) {
    abandon();
    path_ = path;
    // Every file that Windows creates has a name: the file is written under a temporary one.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string suffix = formatText(".%06d.part", attempt);
        temporary_ = path + Path(suffix.begin(), suffix.end());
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

bool NewFile::commit(bool replace) {
    bool named = closeFile(std::exchange(handle_, noHandle));
    if (named) {
        // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces a file that exists.
        named = MoveFileExW(longPath(temporary_).c_str(), longPath(path_).c_str(),
                            replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0 ||
                failed();
    }
    const int error = errno;
    if (!named) removeFile(temporary_);
    temporary_.clear();
    errno = error;
    return named;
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

std::string narrowPath(const std::filesystem::path& path) { return fromWide(path.generic_wstring(), CP_ACP); }
std::filesystem::path widePath(const std::string& narrow) { return std::filesystem::path(pathOfBytes(narrow)); }
std::string pathUtf8(const std::string& narrow) { return fromWide(pathOfBytes(narrow), CP_UTF8); }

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
