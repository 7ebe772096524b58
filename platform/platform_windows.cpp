// The platform services on Windows: the Win32 calls themselves. Text becomes bytes of the ANSI
// code page only in toAnsi and fromAnsi; files are opened by their UTF-16 names.
#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform.h"

namespace kvz::platform {

namespace {

HANDLE asWindowsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle fromWindowsHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// The API takes NUL-terminated wide strings; wchar_t is UTF-16 on Windows.
std::wstring wide(std::u16string_view text) { return {text.begin(), text.end()}; }

// One call moves at most this many bytes: the count is a DWORD.
constexpr std::size_t maxChunk = 1u << 30;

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

Handle openForReading(std::u16string_view path) {
    return fromWindowsHandle(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int64_t fileLength(Handle file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(asWindowsHandle(file), &size)) return -1;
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

Handle createNewForWriting(std::u16string_view path) {
    return fromWindowsHandle(CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Every file that Windows creates has a name: pieces are written under a temporary one.
Handle createUnnamed(std::u16string_view) { return noHandle; }
bool linkUnnamed(Handle, std::u16string_view) { return false; }

// Windows has no call that copies a range between two open files: the caller's buffer does it.
std::int64_t copyFileRange(Handle, std::int64_t, Handle, std::int64_t) { return 0; }

bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(count, maxChunk));
        if (!WriteFile(asWindowsHandle(file), bytes, wanted, &written, nullptr) || written == 0) return false;
        bytes += written;
        count -= written;
    }
    return true;
}

bool closeFile(Handle file) { return CloseHandle(asWindowsHandle(file)) != 0; }

bool isSameFile(Handle file, std::u16string_view path) {
    // Opened for no access, which no sharing mode refuses; a link there is not followed, as the
    // rename over it replaces the link.
    const HANDLE named = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION open{}, other{};
    const bool same = GetFileInformationByHandle(asWindowsHandle(file), &open) &&
                      GetFileInformationByHandle(named, &other) &&
                      open.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
                      open.nFileIndexHigh == other.nFileIndexHigh && open.nFileIndexLow == other.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool replaceFile(std::u16string_view from, std::u16string_view to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void removeFile(std::u16string_view path) { DeleteFileW(wide(path).c_str()); }

}  // namespace kvz::platform
