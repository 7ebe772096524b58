// The platform services on POSIX systems: the locale's codeset stands for the ANSI code page,
// iconv converts, and the full path is worked out lexically, as GetFullPathNameA does it.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <system_error>
#include <mutex>
#include <new>
#include <condition_variable>
#include <chrono>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "parallel.h"
#include "platform.h"
#include "platform_posix.h"
#include "text_output.h"

namespace platform {

namespace {

// One iconv conversion, opened once a thread and reused (a conversion keeps its state in it).
class Converter {
public:
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of input. Where a unit cannot be converted, or is cut off at the end,
    // replace appends what stands for it and gives its length, and the conversion goes on after it.
    using Replace = std::size_t (*)(const char* unit, std::size_t left, std::string& output);
    std::string run(std::string input, Replace replace) const {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string output;
        char* in = input.data();
        std::size_t inLeft = input.size();
        for (bool flushed = false; !flushed;) {
            char chunk[4096];
            char* out = chunk;
            std::size_t outLeft = sizeof chunk;
            const bool flushing = inLeft == 0;  // the last call ends a shift state, if any
            const std::size_t result = flushing ? iconv(cd_, nullptr, nullptr, &out, &outLeft)
                                                : iconv(cd_, &in, &inLeft, &out, &outLeft);
            output.append(chunk, static_cast<std::size_t>(out - chunk));
            if (result != static_cast<std::size_t>(-1)) {
                flushed = flushing;
            } else if (errno != E2BIG) {
                if (flushing) break;
                const std::size_t skip = std::min(replace(in, inLeft, output), inLeft);
                in += skip;
                inLeft -= skip;
            }
        }
        return output;
    }

    // Converts all of input, or gives nothing when any of it does not convert.
    std::optional<std::string> runStrict(std::string input) const {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four bytes at most for each byte of input, in the codesets this is used for.
        std::string output(input.size() * 4, '\0');
        char* in = input.data();
        std::size_t inLeft = input.size();
        char* out = output.data();
        std::size_t outLeft = output.size();
        const bool whole = iconv(cd_, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 &&
                           iconv(cd_, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
        if (!whole) return std::nullopt;
        output.resize(output.size() - outLeft);
        return output;
    }

private:
    iconv_t cd_;
};

const char utf16[] = "UTF-16LE";

// A byte that does not decode stands as one code unit of its own, U+DC00 + the byte: a lone
// surrogate, which no decoded text holds. So bytes decode reversibly, and a name that is no text
// of the locale still reaches the system as it was given.
constexpr unsigned escapeFirst = 0xDC00, escapeLast = 0xDCFF;

unsigned unitAt(const char* bytes) {
    return static_cast<unsigned char>(bytes[0]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8;
}

// A character in UTF-16LE: a surrogate pair, or one unit.
std::size_t utf16CharacterLength(const char* bytes, std::size_t left) {
    if (left >= 4) {
        const unsigned first = unitAt(bytes), second = unitAt(bytes + 2);
        if (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) return 4;
    }
    return 2;
}

std::size_t escapeByte(const char* byte, std::size_t, std::string& output) {
    const unsigned unit = escapeFirst + static_cast<unsigned char>(*byte);
    output += static_cast<char>(unit & 0xFF);
    output += static_cast<char>(unit >> 8);
    return 1;
}

// For names: an escaped byte is that byte again; any other character the codeset lacks is '?'.
std::size_t unescapeByte(const char* unit, std::size_t left, std::string& output) {
    const unsigned value = left >= 2 ? unitAt(unit) : 0;
    if (value >= escapeFirst && value <= escapeLast) {
        output += static_cast<char>(value - escapeFirst);
        return 2;
    }
    output += '?';
    return utf16CharacterLength(unit, left);
}

// For the console: every character the codeset lacks, an escaped byte too, is '?'.
std::size_t questionMark(const char* unit, std::size_t left, std::string& output) {
    output += '?';
    return utf16CharacterLength(unit, left);
}

std::string littleEndian(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::u16string fromLittleEndian(const std::string& bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text += static_cast<char16_t>(unitAt(&bytes[i]));
    return text;
}

std::optional<std::string> encodeWith(const Converter& converter, std::u16string_view text, Converter::Replace replace) {
    if (!converter.ok()) return std::nullopt;
    return converter.run(littleEndian(text), replace);
}

std::optional<std::u16string> decodeWith(const Converter& converter, std::string_view bytes) {
    if (!converter.ok()) return std::nullopt;
    return fromLittleEndian(converter.run(std::string(bytes), escapeByte));
}

const Converter& toLocale() {
    static thread_local const Converter converter(localeCodeset(), utf16);
    return converter;
}

// "." and ".." segments and repeated separators folded; a trailing separator kept.
std::string foldPath(const std::string& absolute) {
    std::vector<std::string> segments;
    std::size_t begin = 0;
    while (begin <= absolute.size()) {
        const std::size_t end = std::min(absolute.find('/', begin), absolute.size());
        const std::string segment = absolute.substr(begin, end - begin);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        begin = end + 1;
    }
    std::string folded;
    for (const std::string& segment : segments) folded += "/" + segment;
    if (folded.empty() || absolute.back() == '/') folded += '/';
    return folded;
}

}  // namespace

const std::string& localeCodeset() {
    static const std::string codeset = [] {
        const char* name = std::setlocale(LC_CTYPE, "");
        if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
            return std::string("UTF-8");
        }
        return std::string(nl_langinfo(CODESET));
    }();
    return codeset;
}

std::optional<std::string> encodeText(std::u16string_view text, const std::string& codeset) {
    return encodeWith(Converter(codeset, utf16), text, unescapeByte);
}

std::optional<std::u16string> decodeText(std::string_view bytes, const std::string& codeset) {
    return decodeWith(Converter(utf16, codeset), bytes);
}

std::optional<std::string> toAnsi(std::u16string_view text) { return encodeWith(toLocale(), text, unescapeByte); }

std::optional<std::string> toConsole(std::u16string_view text) { return encodeWith(toLocale(), text, questionMark); }

std::optional<std::u16string> fromAnsi(std::string_view bytes) {
    static thread_local const Converter fromLocale(utf16, localeCodeset());
    return decodeWith(fromLocale, bytes);
}

std::optional<std::u16string> argumentText(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        joined += argv[i];
    }
    return fromAnsi(joined);
}

void fullPathName(const char* path, std::size_t bufferLength, char* buffer) {
    const std::string given(path);
    if (given.empty()) return;
    std::string absolute = given;
    if (given.front() != '/') {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        if (error) return;
        absolute = current.native() + "/" + given;
    }
    const std::string full = foldPath(absolute);
    if (full.size() + 1 > bufferLength) return;
    std::memcpy(buffer, full.c_str(), full.size() + 1);
}

char16_t directorySeparator() { return u'/'; }

Handle acquireConsole() {
    ignoreWriteSignals();
    return STDOUT_FILENO;
}

void writeConsole(Handle console, std::string_view bytes) {
    [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(console), bytes.data(), bytes.size());
}

void releaseConsole(Handle console) { ::close(static_cast<int>(console)); }

Path pathOfBytes(std::string_view bytes) { return Path(bytes); }

std::optional<Path> pathOfText(std::u16string_view text) { return toAnsi(text); }

const NameRule fileNameRule = NameRule::posix;
const NameEncoding fileNameEncoding = NameEncoding::shiftJis;
const bool namesAreUtf8 = true;

std::string_view fileNameOf(std::string_view path) {
    const std::size_t end = path.find_last_of('/');
    return end == std::string_view::npos ? path : path.substr(end + 1);
}

std::optional<std::string> shiftJisToUtf8(std::string_view bytes) {
    // Strictly: a sequence that does not decode gives nothing, not a replacement.
    static thread_local const Converter converter("UTF-8", "CP932");
    if (!converter.ok()) return std::nullopt;
    return converter.runStrict(std::string(bytes));
}

std::optional<std::string> shiftJisToOutputText(std::string_view bytes) { return shiftJisToUtf8(bytes); }

void useBinaryStandardStreams() {}

void ignoreWriteSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void returnFreedBlocks() {
#if defined(__GLIBC__)
    // A fixed threshold: the C library would otherwise raise it after the first large block freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

namespace {

FileStatus statusFrom(const struct stat& status) {
    FileStatus file;
    switch (status.st_mode & S_IFMT) {
        case S_IFREG: file.kind = FileKind::regular; break;
        case S_IFDIR: file.kind = FileKind::directory; break;
        case S_IFLNK: file.kind = FileKind::link; break;
        case S_IFIFO: file.kind = FileKind::fifo; break;
        case S_IFCHR:
        case S_IFBLK: file.kind = FileKind::device; break;
        default: file.kind = FileKind::other; break;
    }
    file.size = file.kind == FileKind::regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    file.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return file;
}

// The status of name relative to the directory descriptor (AT_FDCWD for the current one).
std::optional<FileStatus> statusAt(int directory, const char* name, bool followLink) {
    struct stat status {};
    if (::fstatat(directory, name, &status, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return statusFrom(status);
}

int descriptorOf(Handle directory) { return directory == noHandle ? AT_FDCWD : static_cast<int>(directory); }

}  // namespace

std::optional<FileIdentity> identityOf(const Path& path, bool followLink) {
    const auto status = statusOf(path, followLink);
    if (!status) return std::nullopt;
    return status->identity;
}

std::optional<FileIdentity> identityOfOpen(Handle file) {
    const auto status = statusOfOpen(file);
    if (!status) return std::nullopt;
    return status->identity;
}

std::optional<FileStatus> statusOf(const Path& path, bool followLink) {
    return statusAt(AT_FDCWD, path.c_str(), followLink);
}

std::optional<FileStatus> statusOfOpen(Handle file) {
    struct stat status {};
    if (::fstat(static_cast<int>(file), &status) != 0) return std::nullopt;
    return statusFrom(status);
}

bool isDirectory(const Path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool makeDirectory(const Path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    if (isDirectory(path)) return true;
    errno = ENOTDIR;
    return false;
}

bool removeDirectory(const Path& path) { return ::rmdir(path.c_str()) == 0; }

Handle openForReading(const Path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

Handle openWithoutWaiting(const Path& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

std::int64_t fileLength(Handle file) {
    struct stat status {};
    if (fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return status.st_size;
}

bool readAt(Handle file, std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::pread(static_cast<int>(file), bytes, std::min<std::size_t>(count, 1 << 30),
                                  static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        offset += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t readOn(Handle file, std::uint8_t* bytes, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(file), bytes, std::min<std::size_t>(count, 1 << 30));
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t copyFileRange([[maybe_unused]] Handle from, [[maybe_unused]] std::int64_t offset,
                           [[maybe_unused]] Handle to, [[maybe_unused]] std::int64_t count) {
    std::int64_t copied = 0;
#ifdef __linux__
    // Inside the kernel, without a pass through this process; a file system that does not serve
    // it, or any fault, leaves the rest to the caller's buffer.
    off_t at = static_cast<off_t>(offset);
    while (copied < count) {
        const ssize_t n = ::copy_file_range(static_cast<int>(from), &at, static_cast<int>(to), nullptr,
                                            static_cast<std::size_t>(std::min<std::int64_t>(count - copied, 1 << 30)), 0);
        if (n <= 0) break;
        copied += n;
    }
#endif
    return copied;
}

bool writeGathered(Handle file, std::span<const std::span<const std::uint8_t>> pieces) {
    constexpr std::size_t batch = 1024;  // IOV_MAX on Linux and the BSDs
    iovec vectors[batch];
    std::size_t next = 0, skip = 0;  // the first piece not yet written whole, and its bytes written
    while (next < pieces.size()) {
        std::size_t count = 0;
        for (std::size_t k = next; k < pieces.size() && count < batch; ++k, ++count) {
            const std::size_t from = k == next ? skip : 0;
            vectors[count] = {const_cast<std::uint8_t*>(pieces[k].data() + from), pieces[k].size() - from};
        }
        const ssize_t n = ::writev(static_cast<int>(file), vectors, static_cast<int>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0 && vectors[0].iov_len > 0) return errno = EIO, false;
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size() && left >= pieces[next].size() - skip) left -= pieces[next].size() - skip, skip = 0, ++next;
        skip += left;
    }
    return true;
}

FileMap::FileMap(Handle file, std::size_t size) {
    if (size == 0) return;
    // Populated at once: one pass of the kernel over the pages instead of a fault for each.
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, static_cast<int>(file), 0);
    if (at == MAP_FAILED) return;
    data_ = static_cast<const std::uint8_t*>(at);
    size_ = size;
}

FileMap::~FileMap() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

bool setModifiedTime(Handle file, std::int64_t seconds) {
    // The access time is left as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return ::futimens(static_cast<int>(file), times) == 0;
}

bool writeAll(Handle file, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(static_cast<int>(file), bytes, std::min<std::size_t>(count, 1 << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool closeFile(Handle file) { return ::close(static_cast<int>(file)) == 0; }

void removeFile(const Path& path) { ::unlink(path.c_str()); }

namespace {

constexpr int maxTemporaryAttempts = 1000;

Path temporaryName(const Path& path, int attempt) { return path + formatText(".%06d.part", attempt); }

// Gives the temporary the name when no file has it; false with errno EEXIST when one has. Both
// names are relative to the directory descriptor.
bool renameNew(int directory, const Path& from, const Path& to) {
    // A hard link is never made over a file that exists. Where the file system has none, the
    // name is looked up first.
    if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) == 0) {
        ::unlinkat(directory, from.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) return false;
    if (statusAt(directory, to.c_str(), false)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(directory, from.c_str(), directory, to.c_str()) == 0;
}

// The directory part of a path, for a file made without a name in it.
Path directoryOf(const Path& path) {
    const std::size_t end = path.find_last_of('/');
    if (end == Path::npos) return ".";
    return end == 0 ? Path("/") : path.substr(0, end);
}

// A file without a name in the directory, where the system makes one and it can be named later
// through /proc (naming by the descriptor alone needs a privilege).
Handle createUnnamed([[maybe_unused]] int in, [[maybe_unused]] const Path& directory) {
#ifdef O_TMPFILE
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    if (linkable) return ::openat(in, directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
    return noHandle;
}

bool linkUnnamed(Handle file, int directory, const Path& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    return ::linkat(AT_FDCWD, self.c_str(), directory, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool NewFile::create(const Path& path) {
    abandon();
    directory_ = noHandle;
    path_ = path;
    return make();
}

bool NewFile::create(const Directory& in, const Path& name) {
    abandon();
    if (!in.isOpen()) {
        errno = EBADF;  // never the current directory in its place
        return false;
    }
    directory_ = in.handle_;
    path_ = name;
    return make();
}

bool NewFile::make() {
    const int in = descriptorOf(directory_);
    handle_ = createUnnamed(in, directoryOf(path_));
    if (handle_ != noHandle) return true;
    for (int attempt = 0; attempt < maxTemporaryAttempts; ++attempt) {
        temporary_ = temporaryName(path_, attempt);
        handle_ = ::openat(in, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle_ != noHandle || errno != EEXIST) break;
    }
    if (handle_ == noHandle) temporary_.clear();
    return handle_ != noHandle;
}

void NewFile::removeTemporary() const { ::unlinkat(descriptorOf(directory_), temporary_.c_str(), 0); }

bool NewFile::commit(bool replace) {
    const int in = descriptorOf(directory_);
    if (temporary_.empty()) {
        // Without a name: linked under its own when no file has it, else under a temporary name
        // that is then renamed over the file, or refused.
        if (linkUnnamed(handle_, in, path_)) {
            if (closeFile(std::exchange(handle_, noHandle))) return true;
            const int error = errno;
            ::unlinkat(in, path_.c_str(), 0);
            errno = error;
            return false;
        }
        if (errno != EEXIST) return abandon(), false;
        if (!replace) return abandon(), errno = EEXIST, false;
        for (int attempt = 0; attempt < maxTemporaryAttempts && temporary_.empty(); ++attempt) {
            const Path candidate = temporaryName(path_, attempt);
            if (linkUnnamed(handle_, in, candidate)) temporary_ = candidate;
            else if (errno != EEXIST) break;
        }
        if (temporary_.empty()) return abandon(), false;
    }
    const bool closed = closeFile(std::exchange(handle_, noHandle));
    int error = errno;
    bool named = false;
    if (closed) {
        named = replace ? ::renameat(in, temporary_.c_str(), in, path_.c_str()) == 0 : renameNew(in, temporary_, path_);
        error = errno;
    }
    if (!named) removeTemporary();
    temporary_.clear();
    errno = error;
    return named;
}

namespace {

// A directory's descriptor serves the calls relative to it alone: where the system has O_PATH,
// no read permission is asked for it. Listing and locking open the directory again to read it.
#ifdef O_PATH
constexpr int directoryAccess = O_PATH;
#else
constexpr int directoryAccess = O_RDONLY;
#endif

// Why a directory could not be opened under name: a link or something else standing there.
void explainNotDirectory(int parent, const char* name) {
    const int error = errno;
    const auto status = statusAt(parent, name, false);
    errno = !status ? error : status->kind == FileKind::link ? ELOOP : status->kind != FileKind::directory ? ENOTDIR : error;
}

}  // namespace

bool Directory::open(const Path& path) {
    close();
    handle_ = ::open(path.c_str(), directoryAccess | O_DIRECTORY | O_CLOEXEC);
    return handle_ != noHandle;
}

bool Directory::open(const Directory& parent, const Path& name, Make make) {
    close();
    const int in = static_cast<int>(parent.handle_);
    if (make != Make::no && ::mkdirat(in, name.c_str(), 0777) != 0 && (errno != EEXIST || make == Make::fresh)) {
        return false;
    }
    handle_ = ::openat(in, name.c_str(), directoryAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle_ == noHandle) explainNotDirectory(in, name.c_str());
    return handle_ != noHandle;
}

void Directory::close() {
    const int error = errno;
    if (lock_ != noHandle) ::close(static_cast<int>(std::exchange(lock_, noHandle)));
    if (handle_ != noHandle) ::close(static_cast<int>(std::exchange(handle_, noHandle)));
    errno = error;
}

std::optional<FileStatus> Directory::statusOf(const Path& name, bool followLink) const {
    return statusAt(static_cast<int>(handle_), name.c_str(), followLink);
}

bool Directory::list(std::vector<Entry>& entries) const {
    entries.clear();
    const int readable = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return false;
    // Closed however the listing ends, a name that finds no memory included.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(readable), ::closedir);
    if (listing == nullptr) {
        const int error = errno;
        ::close(readable);
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FileKind kind = FileKind::other;
        switch (entry->d_type) {
            case DT_REG: kind = FileKind::regular; break;
            case DT_DIR: kind = FileKind::directory; break;
            case DT_LNK: kind = FileKind::link; break;
            case DT_FIFO: kind = FileKind::fifo; break;
            case DT_CHR:
            case DT_BLK: kind = FileKind::device; break;
            case DT_UNKNOWN:
                // Some file systems do not say: asked of the entry itself.
                if (const auto status = statusAt(readable, entry->d_name, false)) kind = status->kind;
                break;
            default: break;
        }
        entries.push_back({Path(name), kind});
        errno = 0;
    }
    const int error = errno;
    listing.reset();
    errno = error;
    return error == 0;
}

Handle Directory::openForReading(const Path& name) const {
    return ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool Directory::rename(const Path& name, const Directory& to, const Path& toName, bool replace) const {
    const int from = static_cast<int>(handle_), into = static_cast<int>(to.handle_);
    if (replace) return ::renameat(from, name.c_str(), into, toName.c_str()) == 0;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(from, name.c_str(), into, toName.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // Where the file system cannot refuse by itself, the name is looked up first.
    if (statusAt(into, toName.c_str(), false)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(from, name.c_str(), into, toName.c_str()) == 0;
}

bool Directory::removeFile(const Path& name) const { return ::unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0; }

bool Directory::removeDirectory(const Path& name) const {
    return ::unlinkat(static_cast<int>(handle_), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Directory::lock(const std::function<void()>& waiting) {
    if (lock_ == noHandle) {
        lock_ = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock_ == noHandle) return false;
    }
    const int held = static_cast<int>(lock_);
    if (::flock(held, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    waiting();
    for (;;) {
        if (::flock(held, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

std::string bytesOfPath(const Path& path) { return path; }

std::string pathUtf8(std::string_view bytes) { return std::string(bytes); }

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

int terminalWidth(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

struct Gate::State {
    std::mutex mutex;
    std::condition_variable condition;
};

Gate::Gate() : state(std::make_unique<State>()) {}
Gate::~Gate() = default;
void Gate::lock() { state->mutex.lock(); }
void Gate::unlock() { state->mutex.unlock(); }
void Gate::waitFor(int milliseconds) {
    std::unique_lock<std::mutex> held(state->mutex, std::adopt_lock);
    state->condition.wait_for(held, std::chrono::milliseconds(milliseconds));
    held.release();
}
void Gate::notifyAll() { state->condition.notify_all(); }

int runThreads(int count, const std::function<void(int)>& work, const std::function<void()>& whileRunning) {
    std::vector<std::thread> threads;
    // Room first, so that no thread is started that a vector growing could not hold.
    threads.reserve(static_cast<std::size_t>(std::max(count, 0)));
    try {
        for (int index = 0; index < count; ++index) threads.emplace_back(work, index);
    } catch (const std::system_error&) {
        // No more threads to be had (or no memory for one): those started do the work.
    } catch (const std::bad_alloc&) {
    }
    if (threads.empty()) return 0;
    whileRunning();
    for (std::thread& thread : threads) thread.join();
    return static_cast<int>(threads.size());
}

int processorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace platform
