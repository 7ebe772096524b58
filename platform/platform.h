// The operating-system services of every program, in one place: the only code that knows POSIX
// from Windows. Each system provides them in its own source (platform_posix.cpp,
// platform_windows.cpp). None of them prints or throws (memory running out aside): failure shows
// only in the results, with errno telling why where a caller reports it.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names.h"

namespace platform {

// ---- Paths ----

// A path as the system's file calls take it: bytes on POSIX, UTF-16 on Windows (where the calls
// are the wide ones, so that no path length limit applies).
#ifdef _WIN32
using Path = std::wstring;
#else
using Path = std::string;
#endif

// A path given as bytes of the ANSI code page (the locale's codeset on POSIX): the programs'
// arguments and the names of the disks' files. On POSIX the bytes are the path as they are.
Path pathOfBytes(std::string_view bytes);
// A path given as UTF-16 text (the splitter's); nullopt when it has no bytes of the code page.
std::optional<Path> pathOfText(std::u16string_view text);

// The rule by which a disk's file name becomes a name of this system's files, and how the system
// reads the name's bytes: as Shift_JIS on POSIX (where only '/' separates, never a trail byte)
// and on Windows of code page 932; byte by byte on Windows of another code page, where the second
// byte of a Shift_JIS character may be a backslash.
extern const NameRule fileNameRule;
extern const NameEncoding fileNameEncoding;
// True where file names are UTF-8 text, so that a disk's Shift_JIS names may be decoded for them;
// Windows takes names in its ANSI code page, Shift_JIS on the systems these disks come from.
extern const bool namesAreUtf8;
// The part of a path after its last directory separator.
std::string_view fileNameOf(std::string_view path);
// A path as bytes of the ANSI code page, as the programs keep paths: pathOfBytes turned back. On
// Windows a character the code page lacks becomes '?'.
std::string bytesOfPath(const Path& path);
// A path given as bytes of the ANSI code page as UTF-8 text, for JSON: as it is on POSIX.
std::string pathUtf8(std::string_view bytes);

// ---- Text ----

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

// The UTF-8 text of bytes in code page 932; nothing when they are not valid there (a lone lead
// byte, a byte the code page leaves unassigned, a pair it does not map).
std::optional<std::string> shiftJisToUtf8(std::string_view bytes);
// The text of bytes in code page 932 as the console shows it: UTF-8 on POSIX; on Windows in the
// console's output code page (GetConsoleOutputCP, else the ANSI code page), nothing when a
// character has no place there.
std::optional<std::string> shiftJisToOutputText(std::string_view bytes);

// As GetFullPathNameA: writes the full path of path and a NUL into buffer when both fit into
// bufferLength bytes; writes nothing when they do not or the path cannot be resolved. On Windows
// it is that call, which also refuses a full path of MAX_PATH (260) characters or more.
void fullPathName(const char* path, std::size_t bufferLength, char* buffer);

// The character that ends the directory part of a full path.
char16_t directorySeparator();

// ---- Standard streams and the process ----

// True when the stream is a terminal, where a progress line may be drawn.
bool isTerminal(std::FILE* stream);
// The columns of the terminal (or console window) the stream writes to, asked anew at each call
// as the window may be resized; 80 when it cannot be told (not a terminal, or one that does not
// say).
int terminalWidth(std::FILE* stream);
// Lines end in CR LF on every platform, so the standard streams must not translate line feeds.
void useBinaryStandardStreams();
// Writes the text's exact bytes to a standard stream.
inline void writeText(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }
// A closed or full standard output, or a file-size limit, is a write error to report and go on
// from, not the end of the process.
void ignoreWriteSignals();
// Large blocks go back to the system when they are freed, so that what an image's index needs
// only while it is built does not stay in the process's memory beside the report.
void returnFreedBlocks();

// A console or file handle. noHandle is what a failed open gives (Windows' INVALID_HANDLE_VALUE).
using Handle = std::intptr_t;
inline constexpr Handle noHandle = -1;

// Standard output. acquireConsole: AllocConsole, then GetStdHandle(STD_OUTPUT_HANDLE).
// writeConsole: one WriteFile of all the bytes. releaseConsole: CloseHandle, then FreeConsole.
// Results are not reported: a line that cannot be written is lost.
Handle acquireConsole();
void writeConsole(Handle console, std::string_view bytes);
void releaseConsole(Handle console);

// ---- Files ----

// Which file a name leads to, whatever the name: hard links and, where the file system ignores
// case, names that differ in case lead to the same one.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t file;
    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file at path; none when there is none. With followLink a symbolic link
// there counts as the file it leads to, else as itself.
std::optional<FileIdentity> identityOf(const Path& path, bool followLink);
std::optional<FileIdentity> identityOfOpen(Handle file);

// What stands under a name. A link is a symbolic link (on Windows any reparse point), seen only
// where links are not followed.
enum class FileKind { regular, directory, link, fifo, device, other };

struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;  // of a regular file
    FileIdentity identity{};
};

// The status of the file at path; none, with errno, when there is none. With followLink a
// symbolic link counts as the file it leads to, else as itself.
std::optional<FileStatus> statusOf(const Path& path, bool followLink);
std::optional<FileStatus> statusOfOpen(Handle file);

// True when path is a directory (a link to one included).
bool isDirectory(const Path& path);
// Makes one directory; true when a directory is there afterwards, else errno says why (ENOTDIR
// when something else stands under the name).
bool makeDirectory(const Path& path);
// Removes an empty directory; false when it cannot.
bool removeDirectory(const Path& path);
// Makes the directory of a path given as bytes, and its parents where they are missing; false
// with errno when it cannot, and then the directories it made are removed again.
bool makeDirectories(std::string_view path);

// Raw files, no text translation. Offsets count from 0; the calls set errno when they fail.
Handle openForReading(const Path& path);
// As openForReading, but a FIFO or a device is opened without waiting for it, so that the kind
// of what was opened (statusOfOpen) can be checked before anything is read from it.
Handle openWithoutWaiting(const Path& path);
std::int64_t fileLength(Handle file);  // -1 when unknown (a pipe)
// True only when all count bytes from offset arrived.
bool readAt(Handle file, std::int64_t offset, std::uint8_t* bytes, std::size_t count);
// Reads on from where the last read ended, as a pipe is read: the bytes delivered, 0 at the end,
// -1 on a failure.
std::int64_t readOn(Handle file, std::uint8_t* bytes, std::size_t count);
// Copies up to count bytes from offset in the file from to the end of the file to, where the
// system does that by itself (copy_file_range on Linux); the number of bytes copied, 0 where it
// does not. The caller copies the rest through a buffer.
std::int64_t copyFileRange(Handle from, std::int64_t offset, Handle to, std::int64_t count);
// Sets the open file's modification time, in seconds since 1970-01-01 00:00 UTC: POSIX futimens,
// Windows SetFileTime. False with errno when it cannot.
bool setModifiedTime(Handle file, std::int64_t seconds);
// True only when all count bytes were written.
bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count);
// True only when all the pieces' bytes were written, in order (a few calls for many pieces).
bool writeGathered(Handle file, std::span<const std::span<const std::uint8_t>> pieces);

// The first size bytes of a regular file open for reading, mapped read-only so that they are
// read from the system's own pages, never copied or zeroed first. Empty where the system maps
// none (size 0, a file it cannot map): then the caller reads the file. The bytes stay valid
// while the map lives, and reflect the file: one cut short meanwhile faults where it is read.
class FileMap {
public:
    FileMap() = default;
    FileMap(Handle file, std::size_t size);
    ~FileMap();
    FileMap(const FileMap&) = delete;
    FileMap& operator=(const FileMap&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;  // nullptr exactly when size_ is 0
    std::size_t size_ = 0;
};

// True when the file was closed with everything written to it.
bool closeFile(Handle file);
void removeFile(const Path& path);

// A directory held open, so that what is done below it stays below it: the names in it are
// made, opened, listed, renamed and removed relative to it, and a symbolic link (on Windows a
// reparse point) standing under a name is never followed, only seen, renamed or removed itself.
// On Windows, where files are reached by path, the directory is held without sharing delete
// access, so that it can be neither renamed nor removed while it is open and the full path kept
// for it goes on naming it; a directory opened in another is held the same way.
class Directory {
public:
    enum class Make { no, ifMissing, fresh };  // fresh: only a directory made by this call

    Directory() = default;
    ~Directory() { close(); }
    Directory(Directory&& other) noexcept { *this = std::move(other); }
    Directory& operator=(Directory&& other) noexcept;

    // The directory at path, links in the path followed: the one a user named. False with errno.
    bool open(const Path& path);
    // The directory name in parent, made first as make says. False with errno: ELOOP when a
    // link stands there, ENOTDIR when something other than a directory does, EEXIST with fresh
    // when anything does.
    bool open(const Directory& parent, const Path& name, Make make);
    bool isOpen() const { return handle_ != noHandle; }
    void close();

    // What stands under name, a link as itself or, with followLink, as what it leads to.
    std::optional<FileStatus> statusOf(const Path& name, bool followLink) const;
    // The names in the directory, "." and ".." aside, each with its kind as it stands (a link
    // as a link); false with errno.
    struct Entry {
        Path name;
        FileKind kind;
    };
    bool list(std::vector<Entry>& entries) const;
    // Opens the file name for reading as openWithoutWaiting does, but never through a link: a
    // link standing there is not opened (ELOOP). noHandle with errno when it cannot.
    Handle openForReading(const Path& name) const;
    // Gives name in this directory the name toName in to. With replace, a file standing there is
    // replaced; without it, EEXIST when anything stands there.
    bool rename(const Path& name, const Directory& to, const Path& toName, bool replace) const;
    // Removes a file, or a link itself; removes an empty directory. False with errno.
    bool removeFile(const Path& name) const;
    bool removeDirectory(const Path& name) const;
    // Takes a lock on the directory that one process at a time holds, until close or the end of
    // the process: when another holds it, calls waiting once and waits for it. False with errno.
    bool lock(const std::function<void()>& waiting);

private:
    friend class NewFile;
    Handle handle_ = noHandle;
    Handle lock_ = noHandle;
    Path path_;  // on Windows the full path, by which the names in it are reached
};

// A file that gets its name only when it is whole, so that no cut file is ever left under the
// name and what stood there before stays as it was when writing fails. It is made without a name
// where the system can (O_TMPFILE on Linux), else under a temporary name beside its own,
// PATH.NNNNNN.part: longer than the name, a name no program of ours writes, and made with
// exclusive creation, so that no file that exists is ever opened. A link or FIFO standing under
// the name is replaced by the file, never written through.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();  // abandons a file not named
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes the file; false with errno when it cannot.
    bool create(const Path& path);
    // Makes the file as name in a directory, which must stay open until the file is committed or
    // abandoned; EBADF when it is not open.
    bool create(const Directory& in, const Path& name);
    Handle handle() const { return handle_; }
    // Closes the file and names it, replacing a file of that name, or with replace false only when
    // no file has it (errno EEXIST when one has); false with errno when it cannot, and then the
    // file is gone.
    bool commit(bool replace);

private:
    bool make();  // the file of path_ in directory_
    void abandon();
    void removeTemporary() const;

    Handle directory_ = noHandle;  // what path_ is relative to; noHandle: the current directory
    Path path_;
    Path temporary_;  // empty while the file has no name
    Handle handle_ = noHandle;
};

// Why the last call failed, in the system's words, from errno.
std::string errorText(int error);

}  // namespace platform
