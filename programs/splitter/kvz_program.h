// KVZ_Cutter as a program: the console, the input file, the pieces as files beside it.
#pragma once

#include <string>
#include <string_view>

#include "kvz_cutter.h"
#include "platform.h"

namespace kvz {

// Holds standard output for the whole run; every line of the program goes through writeLine.
class ConsoleWriter final : public LineSink {
public:
    void acquire();
    // The text and CR LF, in the ANSI code page, in one write.
    void writeLine(std::u16string_view text) override;
    void release() const;

private:
    platform::Handle handle_ = platform::noHandle;
};

// The full path, as the platform resolves it through a 512-byte buffer.
std::u16string fullInputPath(std::u16string_view rawPath);

// The command line made into run settings, with the input's path resolved by the platform.
std::variant<RunSettings, EarlyEnd> settleRunSettings(std::u16string_view argumentText);

// The open input; closed with the object. A failure to open or read it names its path.
class InputFile final : public Container {
public:
    explicit InputFile(std::u16string_view path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::int64_t length() const override;
    void readAt(std::int64_t position, std::span<std::uint8_t> bytes) const override;
    // Appends count bytes from the 1-based position to the open file; true when all arrived.
    bool copyTo(platform::Handle file, std::int64_t position, std::int64_t count) const;
    // True when path names this file itself, under any of its names.
    bool isStoredAt(const platform::Path& path) const;

private:
    std::u16string path_;
    platform::Handle handle_ = platform::noHandle;
};

// Each piece a file in outputDir, copied from the input. It is created, or replaces a file of
// its name, so that it holds exactly the piece; when that fails, a file that stood under that
// name before is left as it was. A piece whose file would be the input itself ends the run.
class PieceFiles final : public PieceSink {
public:
    PieceFiles(const InputFile& input, std::u16string outputDir) : input_(input), outputDir_(std::move(outputDir)) {}
    void writePiece(std::u16string_view name, std::int64_t position, std::int64_t count) override;

private:
    const InputFile& input_;
    std::u16string outputDir_;
};

// Opens the input and cuts it into outputDir.
bool cutContainer(LineSink& lines, const RunSettings& settings);

// Everything after acquire up to the normal end, which releases the console; the exit status of
// the ending (a failure throws).
int runSplitter(ConsoleWriter& console, std::u16string_view argumentText);

// The main procedure; the exit status: cutStatus, failureStatus or refusalStatus. A failure
// writes its line, then its note on standard error.
int splitterMain(int argc, char** argv);

}  // namespace kvz
