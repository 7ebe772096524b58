// The operating-system services KVZ_Cutter uses, in one place. The functions mirror the Windows
// calls the program is written against; each platform provides them in its own source
// (platform_posix.cpp, platform_windows.cpp). None of them prints or throws (memory running out aside): failure
// shows only in the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvz::platform {

// A console or file handle. noHandle is what a failed open gives (Windows' INVALID_HANDLE_VALUE).
using Handle = std::intptr_t;
inline constexpr Handle noHandle = -1;

// The command line after the program's name and the blanks that follow it; empty without
// arguments. nullopt when it cannot be turned into text at all.
std::optional<std::u16string> argumentText(int argc, char** argv);

// Text to and from the system's ANSI code page; nullopt when no conversion can be made at all.
// On POSIX a byte that does not decode becomes a code unit of its own, which toAnsi turns back
// into that byte, so that names reach the system as they were given; a character the code page
// cannot hold becomes '?'. On Windows the system's own best-fit mapping decides.
std::optional<std::string> toAnsi(std::u16string_view text);
std::optional<std::u16string> fromAnsi(std::string_view bytes);
// The bytes the console shows for a text: as toAnsi, but a byte that did not decode is '?'.
std::optional<std::string> toConsole(std::u16string_view text);

// As GetFullPathNameA: writes the full path of path and a NUL into buffer when both fit into
// bufferLength bytes; writes nothing when they do not or the path cannot be resolved. On Windows
// it is that call, which also refuses a full path of MAX_PATH (260) characters or more.
void fullPathName(const char* path, std::size_t bufferLength, char* buffer);

// The character that ends the directory part of a full path.
char16_t directorySeparator();

// Standard output. acquireConsole: AllocConsole, then GetStdHandle(STD_OUTPUT_HANDLE).
// writeConsole: one WriteFile of all the bytes. releaseConsole: CloseHandle, then FreeConsole.
// Results are not reported: a line that cannot be written is lost.
Handle acquireConsole();
void writeConsole(Handle console, std::string_view bytes);
void releaseConsole(Handle console);

// Raw files, no text translation. Offsets count from 0.
Handle openForReading(std::u16string_view path);
std::int64_t fileLength(Handle file);  // -1 when unknown
// True only when all count bytes from offset arrived.
bool readAt(Handle file, std::int64_t offset, std::uint8_t* bytes, std::size_t count);
// Creates a file that does not exist yet (CreateFile with CREATE_NEW); noHandle when a file of
// that name exists or none can be created.
Handle createNewForWriting(std::u16string_view path);
// A file without a name in directory (O_TMPFILE on Linux), to be named by linkUnnamed once it is
// complete; it vanishes when closed without one. noHandle where the system makes none.
Handle createUnnamed(std::u16string_view directory);
// Gives the open unnamed file the name path, which must not exist yet; false when it cannot.
bool linkUnnamed(Handle file, std::u16string_view path);
// Copies up to count bytes from offset in the file from to the end of the file to, where the
// system does that by itself (copy_file_range on Linux); the number of bytes copied, 0 where it
// does not. The caller copies the rest through a buffer.
std::int64_t copyFileRange(Handle from, std::int64_t offset, Handle to, std::int64_t count);
// True only when all count bytes were written.
bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count);
// True when the file was closed with everything written to it.
bool closeFile(Handle file);
// True when path names the open file itself, hard links included (the same device and inode;
// on Windows the same volume serial number and file index). A link at path is not followed.
bool isSameFile(Handle file, std::u16string_view path);
// Gives the file at from the name to, replacing a file of that name (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING); false when it cannot.
bool replaceFile(std::u16string_view from, std::u16string_view to);
void removeFile(std::u16string_view path);

}  // namespace kvz::platform
