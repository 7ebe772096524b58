// d88conv: reads the inputs into disks, finds what the output's format would lose before writing
// anything, and writes the output whole under a temporary name.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "d88_format.h"
#include "escaped_text.h"
#include "formats.h"
#include "image_source.h"
#include "platform.h"
#include "text_output.h"

namespace {

// Turns a command line into one conversion: main parses it into Options, settingsOf checks these
// into Settings, and convertImages reads the inputs, picks and edits the disks, reports losses and
// hands the result to writeDisks. The inputs stay open until the end, since the pieces written may
// point straight into their bytes. Notes gather in Run and reach standard error together when the
// conversion has ended. The checks on disks, losses and output names all come before the first
// write.
constexpr char programName[] = "d88conv";

constexpr char helpText[] =
    "Converts floppy-disk images between D88, raw sector images, ImageDisk (IMD) and HxC (HFE),\n"
    "and edits D88 headers. Several inputs are joined into one multi-disk D88 output;\n"
    "a format of one disk a file gets one file a disk, OUTPUT.diskN.EXT. Formats go by extension\n"
    "(any case): D88 .d88 .d77 .d68 .88d .d98; raw .2d .2dd .2hd .hdm .xdf .img .dsk .tfd;\n"
    "IMD .imd; HFE .hfe.\n"
    "\n"
    "      --from=FMT       read every input as FMT (d88, raw, imd, hfe), whatever its extension\n"
    "      --to=FMT         write OUTPUT as FMT\n"
    "      --geometry=C,H,S,SIZE  a raw input's cylinders, heads, sectors a track and sector\n"
    "                       size, for a size that is not a standard one\n"
    "      --media=2d|2dd|2hd|1d|1dd  the media byte of the disks written (and of a raw input)\n"
    "      --disk=LIST      only these disks of the inputs, counted from 1 over all of them in\n"
    "                       order: N, N-M, and lists of them (1,3-4)\n"
    "      --name=TEXT      the disks' name: at most 16 bytes, written as given (Shift_JIS bytes)\n"
    "      --protect        mark the disks written write-protected\n"
    "      --no-protect     mark them not write-protected\n"
    "      --lossy          convert even what the output cannot hold or a damaged input: each\n"
    "                       kind of loss becomes a note\n"
    "      --help           show this text\n"
    "      --version        show the version\n"
    "\n"
    "What the output's format cannot hold (deleted marks, statuses, missing sectors, ...) is\n"
    "found before anything is written and refused, one line a kind. A D88 disk converted to D88\n"
    "with no edit is copied byte for byte. Exit status: 0, or 1 when nothing was written.\n";

// Carries its own CR LF, unlike helpText, which main passes through crLf; so the two are joined
// only after that call.
const std::string usageLine = "Usage: d88conv [OPTIONS] INPUT... OUTPUT\r\n";

// Filled by CLI11 through references while it parses. An empty string means the option was not
// given; only the name is judged by its count instead.
struct Options {
    std::vector<std::string> paths;  // the inputs, then the output
    std::string from, to, geometry, media, disks, name;
    bool protect = false, noProtect = false, lossy = false, help = false, version = false;
    // Points to an option that the CLI::App in main owns, so it may be used only while that app
    // lives.
    CLI::Option* nameOption = nullptr;
};

// Collects the notes of a conversion. It outlives the try block in main, so that what was noted
// before memory ran out is still shown.
struct Run {
    int status = 0;
    std::string err;  // what goes to standard error at the end, in order

    // text is printable already: paths within it go through quotedText.
    void note(std::string_view text) { err += noteLine(programName, text); }
};

struct Usage {
    std::string text;
};

// what: printable already.
Usage usageError(std::string_view what) {
    return {noteLine(programName, what) + usageLine + "Try 'd88conv --help' for the options.\r\n"};
}

// The settings of the run, or why the command line is wrong.
struct Settings {
    const convert::Format* from = nullptr;  // nullptr: by each input's extension
    const convert::Format* to = nullptr;
    convert::ReadOptions read;
    // Without a value, every disk of the inputs is taken, in order; else the disks are taken in
    // the order of this list.
    std::optional<std::vector<std::int32_t>> disks;
    convert::Edits edits;
};

// Stops at the first thing wrong and returns its message; no value means that settings is
// complete, with to set. The count of paths is checked first because the output's extension is
// read from paths.back() below.
std::optional<Usage> settingsOf(const Options& options, Settings& settings) {
    if (options.paths.size() < 2) return usageError("give one input or more, then the output");
    if (!options.from.empty() && !(settings.from = convert::formatNamed(options.from))) {
        return usageError("--from: no format " + quotedText(options.from));
    }
    if (!options.to.empty() && !(settings.to = convert::formatNamed(options.to))) {
        return usageError("--to: no format " + quotedText(options.to));
    }
    // An explicit --to wins; the extension is looked at only without one. After this line
    // settings.to is never nullptr, which convertImages relies on when it dereferences it.
    if (!settings.to && !(settings.to = convert::formatOfPath(options.paths.back()))) {
        return usageError("the output's format is not known by its extension: give --to=FMT");
    }
    if (!options.geometry.empty()) {
        const auto geometry = convert::parseGeometry(options.geometry);
        if (!geometry) return usageError("--geometry: not C,H,S,SIZE (cylinders 1-255, heads 1-2, sectors 1-255, SIZE 128-16384, a power of 2)");
        settings.read.geometry = *geometry;
    }
    // One option with two uses: the reader gets it for a raw input, and the edits put it on the
    // disks written.
    if (!options.media.empty()) {
        const auto media = convert::parseMedia(options.media);
        if (!media) return usageError("--media: not one of 2d, 2dd, 2hd, 1d, 1dd");
        settings.read.media = *media;
        settings.edits.media = *media;
    }
    if (!options.disks.empty()) {
        settings.disks = convert::parseDiskList(options.disks);
        if (!settings.disks) return usageError("--disk: not a list of disk numbers 1-64 (1,3-4)");
    }
    // Asked by count, not by the text, so that an empty name that was given is told apart from no
    // --name at all.
    if (options.nameOption->count() > 0) {
        if (options.name.size() > 16) return usageError("--name: more than 16 bytes");
        settings.edits.name = options.name;
    }
    if (options.protect && options.noProtect) return usageError("--protect and --no-protect both given");
    // Set only when one of the flags is given. Both together were refused above, so protect alone
    // tells which: --no-protect stores false, while neither leaves the edit without a value.
    if (options.protect || options.noProtect) settings.edits.writeProtected = options.protect;
    return {};
}

// An input with the file it was read from. MappedImage can be neither copied nor moved, so neither
// can an Input: it has to be made where it will stay.
struct Input {
    std::string path;
    MappedImage file;
    convert::Image image;
};

bool readInput(Run& run, const Settings& settings, Input& input) {
    // --from applies to every input alike; without it each input goes by its own extension, so one
    // run can mix formats.
    const convert::Format* format = settings.from ? settings.from : convert::formatOfPath(input.path);
    if (!format) {
        run.note(quotedText(input.path) + ": its format is not known by its extension: give --from=FMT");
        return false;
    }
    const std::string failure = input.file.open(input.path.c_str());
    std::string reason = failure;
    // A failed open skips the reader and leaves its text in reason; a failed read puts its own
    // there. One note below serves both.
    if (failure.empty() && format->read(input.file.bytes(), settings.read, input.image, reason)) return true;
    run.note("cannot read " + quotedText(input.path) + ": " + printableText(reason));
    return false;
}

// An output that is one of the inputs, by any name or link, would be lost as it is read.
bool isAnInput(const std::vector<Input>& inputs, const std::string& path) {
    // Compared by identity, not by spelling, so that another path to the same file is caught.
    // Without an identity for the output there is nothing to compare, and it counts as no input.
    const auto output = platform::identityOf(platform::pathOfBytes(path), true);
    if (!output) return false;
    for (const Input& input : inputs) {
        if (platform::identityOf(platform::pathOfBytes(input.path), true) == output) return true;
    }
    return false;
}

// The input file a piece lies in, whole, or nullptr.
const Input* inputHolding(const std::vector<Input>& inputs, std::span<const std::uint8_t> piece) {
    for (const Input& input : inputs) {
        const std::span<const std::uint8_t> bytes = input.file.bytes();
        // std::less orders pointers into unrelated buffers, which a plain < does not promise. The
        // piece must begin no earlier and end no later than the input: for bytes at 1000 to 5000,
        // a piece from 4900 to 5100 is not held.
        const std::less<> before;
        if (!piece.empty() && !before(piece.data(), bytes.data()) && !before(bytes.data() + bytes.size(), piece.data() + piece.size()))
            return &input;
    }
    return nullptr;
}

// Writes the pieces in order, many to a call; a long run of an input's bytes (a disk copied as it
// stands) is copied by the system from file to file where it can, never through this process.
bool writePieces(const std::vector<Input>& inputs, platform::Handle to, std::span<const std::span<const std::uint8_t>> pieces) {
    constexpr std::size_t longRun = std::size_t{1} << 16;
    // Pieces wait here until a long run or the end of the list. With sizes 32, 688, 100000 and 16,
    // the third being input bytes, k = 2 writes the first two together, copies the third and sets
    // from to 3; the last line writes the fourth.
    std::size_t from = 0;  // the first piece not yet written
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        std::span<const std::uint8_t> piece = pieces[k];
        // Shorter pieces are not looked up at all: they go out gathered, even when they lie in an
        // input.
        const Input* input = piece.size() >= longRun ? inputHolding(inputs, piece) : nullptr;
        if (!input) continue;
        // The waiting pieces stand before this run in the output, so they must be written before
        // the copy appends to the same file.
        if (!platform::writeGathered(to, pieces.subspan(from, k - from))) return false;
        // bytes() begins with the file's first byte, so the distance between the pointers is the
        // offset in the input file.
        const auto copied = platform::copyFileRange(input->file.handle(), piece.data() - input->file.bytes().data(), to,
                                                    static_cast<std::int64_t>(piece.size()));
        // The copy may stop short; the rest is written from memory. If 40000 of 100000 bytes were
        // copied, the remaining 60000 follow here, and a result of 0 means that all of them do.
        piece = piece.subspan(static_cast<std::size_t>(copied));
        if (!platform::writeAll(to, piece.data(), piece.size())) return false;
        from = k + 1;
    }
    return platform::writeGathered(to, pieces.subspan(from));
}

bool writeOutput(Run& run, const std::vector<Input>& inputs, const std::string& path,
                 std::span<const std::span<const std::uint8_t>> pieces) {
    platform::NewFile file;
    // Each step runs only if the one before succeeded, and commit is called only when all pieces
    // are written. Any failure ends in the one note below, its reason taken from errno.
    bool made = file.create(platform::pathOfBytes(path)) && writePieces(inputs, file.handle(), pieces);
    if (made && file.commit(true)) return true;
    run.note("cannot write " + quotedText(path) + ": " + printableText(platform::errorText(errno)));
    return false;
}

// Writes the disks in the format to one file: as pieces of the input and of a small store where
// the format makes them, so that no buffer of the whole output is filled first.
bool writeDisks(Run& run, const std::vector<Input>& inputs, const convert::Format& to, std::span<const convert::Disk> disks,
                const std::string& path) {
    // A format without this function builds the whole file in memory instead. The store in pieces
    // must live until writeOutput returns, because the list points into it.
    if (to.pieces) {
        convert::Pieces pieces;
        to.pieces(disks, pieces);
        return writeOutput(run, inputs, path, pieces.list);
    }
    std::vector<std::uint8_t> bytes;
    to.write(disks, bytes);
    // writeOutput takes a span of spans, so the single buffer needs a named span for the outer one
    // to point at.
    const std::span<const std::uint8_t> whole(bytes);
    return writeOutput(run, inputs, path, std::span(&whole, 1));
}

// The disks picked, each with the input it came from.
struct Picked {
    // Points into the inputs vector of convertImages, which keeps its size after it is made.
    const Input* input;
    std::int32_t number;  // in its input, from 1
    convert::Disk disk;
};

// Returns the exit status; each refusal adds its note and returns 1. paths is taken by value
// because the output is removed from its end, leaving just the inputs.
int convertImages(Run& run, const Settings& settings, std::vector<std::string> paths, bool lossy) {
    const std::string output = paths.back();
    paths.pop_back();
    // Made at full size at once: an Input cannot move, and pointers to its elements are kept in
    // Picked.
    std::vector<Input> inputs(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
        inputs[k].path = paths[k];
        if (!readInput(run, settings, inputs[k])) return 1;
    }
    std::vector<Picked> all;
    for (Input& input : inputs) {
        for (std::size_t d = 0; d < input.image.disks.size(); ++d) {
            // Disks are counted over all inputs by their place here. With inputs of 2 and 3 disks,
            // all[3] is disk 2 of the second input. Only the disks are moved out; each image keeps
            // its damage list for the notes below.
            all.push_back({&input, static_cast<std::int32_t>(d + 1), std::move(input.image.disks[d])});
        }
    }
    std::vector<Picked> picked;
    if (settings.disks) {
        for (const std::int32_t number : *settings.disks) {
            // Just the upper end is checked here; number - 1 below needs number to be at least 1.
            if (number > static_cast<std::int32_t>(all.size())) {
                run.note(formatText("no disk %d: the inputs hold %zu", number, all.size()));
                return 1;
            }
            // Copied, not moved, so that a number standing twice in the list would find its disk
            // intact the second time.
            picked.push_back(all[static_cast<std::size_t>(number - 1)]);
        }
    } else {
        picked = std::move(all);
    }
    const convert::Format& to = *settings.to;
    // Only a format that joins disks in one file has this limit; for the others each disk gets a
    // file of its own.
    if (to.multiDisk && picked.size() > convert::maxDisks) {
        run.note(formatText("%s holds at most %d disks a file; %zu given: pick them with --disk", to.name, convert::maxDisks,
                            picked.size()));
        return 1;
    }
    if (picked.empty()) {
        run.note("the inputs hold no disk");
        return 1;
    }
    // Everything lost is said before anything is written.
    bool losing = false;
    // Damage counts for every input, even one from which no disk was picked.
    for (const Input& input : inputs) {
        for (const std::string& line : input.image.damage) run.note(quotedText(input.path) + ": " + printableText(line));
        losing = losing || !input.image.damage.empty();
    }
    const bool severalDisks = picked.size() > 1;
    for (std::size_t k = 0; k < picked.size(); ++k) {
        Picked& one = picked[k];
        // Two numberings meet in these notes: prefix counts the disks of the output, place names
        // the input and the disk's number in it. A single picked disk gets no prefix.
        const std::string prefix = severalDisks ? formatText("disk %zu: ", k + 1) : "";
        // The edits first: they change what is written, never what is damaged.
        convert::applyEdits(settings.edits, one.disk);
        std::vector<std::string> lines;
        const std::string place = formatText("%s: disk %d: ", quotedText(one.input->path).c_str(), one.number);
        if (convert::findLosses(one.disk, to, place, prefix, lines)) losing = true;
        for (const std::string& line : lines) run.note(line);
    }
    // Decided only after the loop, so that one run shows the losses of all disks. With --lossy the
    // same notes stay, and the work goes on.
    if (losing && !lossy) return 1;
    std::vector<std::string> outputs{output};
    if (!to.multiDisk && severalDisks) {
        outputs.clear();
        // Numbered by place among the picked disks, not by number in the input: --disk=3,5 gives
        // disk 1 and disk 2.
        for (std::size_t k = 0; k < picked.size(); ++k) outputs.push_back(convert::diskFileName(output, static_cast<std::int32_t>(k + 1)));
    }
    // All names are checked before the first file is written, so that a clash on a later one does
    // not leave a half-done set.
    for (const std::string& path : outputs) {
        if (isAnInput(inputs, path)) {
            run.note(quotedText(path) + " is one of the inputs: nothing written");
            return 1;
        }
    }
    // The formats take a span of Disk, so the disks are moved out of Picked into a vector of their
    // own.
    std::vector<convert::Disk> disks;
    disks.reserve(picked.size());
    for (Picked& one : picked) disks.push_back(std::move(one.disk));
    // One disk keeps the output's name as given, without a number, even in a format of one disk a
    // file.
    if (to.multiDisk || !severalDisks) return writeDisks(run, inputs, to, disks, output) ? 0 : 1;
    run.note(formatText("%s holds one disk a file: the %zu disks go to %s to %s", to.name, disks.size(),
                        quotedText(outputs.front()).c_str(), quotedText(outputs.back()).c_str()));
    for (std::size_t k = 0; k < disks.size(); ++k) {
        if (!writeDisks(run, inputs, to, std::span(disks).subspan(k, 1), outputs[k])) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::useBinaryStandardStreams();
    platform::ignoreWriteSignals();
    Options options;
    CLI::App app{"", programName};
    // Removes CLI11's built-in help flag, so that the --help added below is a plain flag whose
    // text main writes itself.
    app.set_help_flag();
    // CLI11 accepts options written /name on Windows by default; turned off, an argument that
    // begins with a slash stays a path.
    app.allow_windows_style_options(false);
    app.add_option("--from", options.from);
    app.add_option("--to", options.to);
    app.add_option("--geometry", options.geometry);
    app.add_option("--media", options.media);
    app.add_option("--disk", options.disks);
    options.nameOption = app.add_option("--name", options.name);
    app.add_flag("--protect", options.protect);
    app.add_flag("--no-protect", options.noProtect);
    app.add_flag("--lossy", options.lossy);
    app.add_flag("--help", options.help);
    app.add_flag("--version", options.version);
    app.add_option("PATH", options.paths);
    std::optional<Usage> usage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Kept, not printed at once: a usage error skips help, version and settingsOf, and leaves
        // through the one exit below.
        usage = usageError(printableText(error.what()));
    }
    // Comes before settingsOf, so that --help needs no paths; the same holds for --version.
    if (!usage && options.help) {
        platform::writeText(stdout, usageLine + crLf(helpText));
        return 0;
    }
    if (!usage && options.version) {
        platform::writeText(stdout, formatText("%s %s\r\n", programName, D88TOOLS_VERSION));
        return 0;
    }
    Settings settings;
    if (!usage) usage = settingsOf(options, settings);
    if (usage) {
        platform::writeText(stderr, usage->text);
        return 1;
    }
    Run run;
    int status = 1;
    try {
        // status is assigned only when convertImages returns, so running out of memory leaves it
        // at 1.
        status = convertImages(run, settings, options.paths, options.lossy);
    } catch (const std::bad_alloc&) {
        run.note("out of memory: nothing more written");
    }
    platform::writeText(stderr, run.err);
    return status;
}
