// KVZ_Cutter's run: its command line, the scan for pieces and their cut, over any container and
// into any sink; the console and the files are the program's (programs/splitter).
//
// Text is UTF-16 throughout; it becomes bytes of the ANSI code page only on the console and for the
// full-path call. File positions count from 1. Any failure throws RunFailure, which abandons the
// run and ends in the one handler of the main procedure.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kvz {

// Why a run failed, for the note that follows the failure line: what could not be done and why,
// in printable English, and the path or name it concerns when there is one: "cannot open",
// "/w/in.kvz", "No such file or directory".
struct RunFailure : std::exception {
    std::string action = "the run failed";
    std::optional<std::u16string> subject;
    std::string reason;

    const char* what() const noexcept override { return "KVZ_Cutter run failed"; }
};

// A failure whose reason is not known.
[[noreturn]] void fail();
[[noreturn]] void fail(std::string action, std::optional<std::u16string> subject, std::string reason);

// The exit status of each ending, so that a script can tell a cut from a run that cut nothing:
// 0 for the normal end (and --help, --version), 1 after the failure line, 2 after a refusal
// (the usage text of a wrong command line, a name refused for its length, an input without
// pieces to cut).
inline constexpr int cutStatus = 0;
inline constexpr int failureStatus = 1;
inline constexpr int refusalStatus = 2;

// ---- Console ----

// Where the lines of a run go: the console, or lines kept in memory.
class LineSink {
public:
    virtual void writeLine(std::u16string_view text) = 0;

protected:
    ~LineSink() = default;
};

// The lines kept as text, in order: for tests, fuzzing and a browser build.
class MemoryLines final : public LineSink {
public:
    void writeLine(std::u16string_view text) override { lines_.emplace_back(text); }
    const std::vector<std::u16string>& lines() const { return lines_; }

private:
    std::vector<std::u16string> lines_;
};

// ---- Command line and run settings ----

inline constexpr std::size_t maxBaseNameLength = 5;

struct RunSettings {
    std::u16string inputPath;  // full path
    std::u16string outputDir;  // inputPath up to and including its last separator
    std::u16string baseName;   // 0 to 5 characters
    bool keepSmall = false;      // /C: small pieces are written too
    bool forcePattern2 = false;  // /P: only the second signature pattern is scanned for

    bool operator==(const RunSettings&) const = default;
};

// The ends of a run before the input is read: the usage text for a wrong command line, or asked
// for (--help), the version and the usage text (--version), and the two name-length refusals.
enum class EarlyEnd { usage, help, version, givenNameTooLong, defaultNameTooLong };

// cutStatus for the texts asked for, refusalStatus for the others.
int statusOf(EarlyEnd end);

// Every two blanks made one in a single pass, then split at each blank, empty tokens kept.
std::vector<std::u16string> splitTokens(std::u16string_view argumentText);

// The directory part of a full path: up to and including its last separator, or empty.
std::u16string outputDirOf(std::u16string_view inputPath, char16_t separator);

// The file name before its last "."; a failure, about inputPath, when it has none.
std::u16string defaultBaseName(std::u16string_view fileName, std::u16string_view inputPath);

// The full path of a path as given, or a failure.
using ResolvePath = std::u16string (*)(std::u16string_view rawPath);

// The command line made into run settings, or the end of the run before the input is read. The
// input path is resolved by resolvePath, and the default base name derived from it. A given name
// that is a path (a separator, or "." or "..") is a failure: pieces go beside the input only.
std::variant<RunSettings, EarlyEnd> settleRunSettings(std::u16string_view argumentText, ResolvePath resolvePath,
                                                      char16_t separator);

std::vector<std::u16string_view> earlyEndLines(EarlyEnd end);
void writeEarlyEnd(LineSink& lines, EarlyEnd end);
// Whatever failed: one line, and what was written before stays.
void writeFailure(LineSink& lines);

// ---- Pieces ----

inline constexpr std::uint8_t pattern1 = 0x06;  // the byte after "01 00" (or "02 00") of a start
inline constexpr std::uint8_t pattern2 = 0x05;
inline constexpr std::size_t maxPieceCount = 32767;
inline constexpr std::int32_t smallPieceLimit = 99;  // pieces of this size or less are small

// 1-based start positions, ascending.
using PieceTable = std::vector<std::int32_t>;

// The scan reads the container a window at a time, so that its memory does not grow with it.
inline constexpr std::size_t scanWindowSize = std::size_t{4} << 20;
// Bytes of a piece that are not copied by the system itself go through a buffer of this size.
inline constexpr std::size_t copyChunkSize = std::size_t{1} << 20;

// The container's bytes, read a part at a time: the input file, or bytes in memory.
class Container {
public:
    virtual std::int64_t length() const = 0;
    // bytes.size() bytes from the 1-based position, all of them or a failure.
    virtual void readAt(std::int64_t position, std::span<std::uint8_t> bytes) const = 0;

protected:
    ~Container() = default;
};

// Bytes in memory that the caller owns and keeps while the object is used.
class ContainerBytes final : public Container {
public:
    explicit ContainerBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int64_t length() const override { return static_cast<std::int64_t>(bytes_.size()); }
    void readAt(std::int64_t position, std::span<std::uint8_t> bytes) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// Appends every start of the pattern to the table; the 32,768th start is a failure. Reads the
// container a window of windowSize bytes at a time.
void scanPieces(const Container& container, std::uint8_t pattern, PieceTable& table,
                std::size_t windowSize = scanWindowSize);
// The same on bytes in memory by testing every position in turn: slow, and the oracle for
// scanPieces' tests.
void scanPiecesBytewise(std::span<const std::uint8_t> image, std::uint8_t pattern, PieceTable& table);

// The first pattern, and the second only when the first finds nothing or it is forced.
PieceTable findPieces(const Container& container, bool forcePattern2, std::size_t windowSize = scanWindowSize);

// baseName_NN.KVZ: two digits up to piece 100 (which is _00), the full number after it.
std::u16string pieceFileName(std::u16string_view baseName, std::size_t pieceNumber);

// The low 16 bits as four lower-case hexadecimal digits.
std::u16string hex4(std::int32_t value);

std::u16string reportLine(bool written, std::u16string_view fileName, std::int32_t start, std::int32_t pieceSize);

// Where the written pieces go.
class PieceSink {
public:
    // The piece named name: count bytes of the container from the 1-based position. A piece
    // that cannot be written ends the run.
    virtual void writePiece(std::u16string_view name, std::int64_t position, std::int64_t count) = 0;

protected:
    ~PieceSink() = default;
};

// The pieces kept in memory in the order written, read from a container that outlives the sink:
// for tests, fuzzing and a browser build.
class PiecesInMemory final : public PieceSink {
public:
    struct Piece {
        std::u16string name;
        std::vector<std::uint8_t> bytes;
    };

    explicit PiecesInMemory(const Container& container) : container_(container) {}
    void writePiece(std::u16string_view name, std::int64_t position, std::int64_t count) override;
    const std::vector<Piece>& pieces() const { return pieces_; }

private:
    const Container& container_;
    std::vector<Piece> pieces_;
};

// The scan, the report lines and the pieces, which go to lines and sink; no file is touched here.
// False when the run ends with one of its refusals.
bool cutPieces(LineSink& lines, const Container& container, PieceSink& sink, const RunSettings& settings);

// The whole run on a container that is no file of its own (a browser's), named fileName, with the
// given name (empty for the default) and the options of the command line: the program's lines,
// the Target line naming fileName alone, and its failure line when the run fails. Never throws.
void cutNamedContainer(LineSink& lines, const Container& container, PieceSink& sink, std::u16string_view fileName,
                       std::u16string_view givenName, bool keepSmall, bool forcePattern2);

}  // namespace kvz
