#include "info_program.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <new>
#include <string>
#include <vector>

#include "image_source.h"
#include "info.h"
#include "picture.h"
#include "platform.h"
#include "text_output.h"

namespace {

using Json = nlohmann::ordered_json;

// The one usage, for a wrong command line with a pointer to the rest.
const char* usageText =
    "Usage: %s [--json] [--svg=DIR] IMAGE...\r\n"
    "Try '%s --help' for more.\r\n";

// What --help and --version print: the usage and what it does.
const char* helpText =
    "Usage: %s [--json] [--svg=DIR] IMAGE...\r\n"
    "Shows each disk of each D88 image: name, media byte, size, tracks present, which extractor\r\n"
    "(d88lsn or d88ts) reads its directory, the files of every layout the disk fits (name,\r\n"
    "start, length and whether all their sectors are there), and a map of the sectors of every\r\n"
    "track. --json prints the same as one JSON document, with several images one a line.\r\n"
    "--svg=DIR also writes a picture of the sectors of each disk into DIR, named\r\n"
    "IMAGE.diskN.svg. --diskdefs=FILE adds CP/M disk definitions in cpmtools' diskdefs format,\r\n"
    "tried before the built-in ones. --help prints this text, --version the version and this text.\r\n";

struct Options {
    bool json = false;
    bool help = false;
    bool version = false;
    bool pictures = false;
    std::string pictureDirectory;
    std::string diskdefs;  // a file of CP/M disk definitions, or empty
    std::vector<std::string> images;
    std::string unknownOption;  // the first one given, when any
};

// False for a wrong command line. Words that are not options are the images, in their order;
// a word after "--" is always an image, and so is one that starts with a single '-', as it
// always was.
bool parseCommandLine(int argc, char** argv, Options& options) {
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    // Counts are asked of the options themselves: CLI11's lookup by name allocates where no
    // exception may leave it, so that running out of memory there would abort the program.
    CLI::Option* json = app.add_flag("--json", options.json)->disable_flag_override();
    app.add_flag("--help", options.help)->disable_flag_override();
    app.add_flag("--version", options.version)->disable_flag_override();
    CLI::Option* svg = app.add_option("--svg", options.pictureDirectory);
    CLI::Option* diskdefs = app.add_option("--diskdefs", options.diskdefs);
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        // The library would take the next word as DIR, even an option.
        if (std::strcmp(argv[i], "--svg=") == 0) return false;
        if (std::strcmp(argv[i], "--svg") == 0 && i + 1 < argc && argv[i + 1][0] == '-') return false;
        if (std::strcmp(argv[i], "--diskdefs=") == 0) return false;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        return false;
    }
    if (options.help || options.version) return true;
    options.pictures = svg->count() > 0;
    if (json->count() > 1 || (options.pictures && options.pictureDirectory.empty())) return false;
    if (diskdefs->count() > 1 || (diskdefs->count() == 1 && options.diskdefs.empty())) return false;
    bool onlyImages = false;
    for (const std::string& word : app.remaining()) {
        if (!onlyImages && word == "--") {
            onlyImages = true;
        } else if (!onlyImages && word.starts_with("--")) {
            options.unknownOption = word.substr(0, word.find('='));
            return false;
        } else {
            options.images.push_back(word);
        }
    }
    return !options.images.empty();
}

// One run of d88info: its options, its status so far and the pictures it has named.
struct ReportRun {
    explicit ReportRun(const Options& chosen) : options(chosen) {}

    const Options& options;
    int status = 0;
    bool outputFailed = false;
    enum { notYet, ready, failed } pictureDirectory = notYet;  // made at the first picture
    std::map<std::string, std::string> pictureBases;  // picture name base -> the image it is for
    std::set<platform::FileIdentity> images;          // every image of the run, never replaced
    filesys::Options fileSystems;                     // what the user tells the file systems
};

void note(const std::string& text) {
    std::fflush(stdout);  // so that a note follows the report lines before it when both are joined
    platform::writeText(stderr, "d88info: " + text + "\r\n");
}

// Standard output; after its first failure nothing more is written and the run ends.
bool out(ReportRun& run, const std::string& text) {
    if (run.outputFailed) return false;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
    run.outputFailed = true;
    note(formatText("cannot write the report: %s", platform::errorText(errno).c_str()));
    return false;
}

std::string inQuotes(const std::string& name) { return quotedText(name); }

// Names decoded for the report's text (the console's encoding) and for JSON and pictures (UTF-8).
const CharacterDecoder textDecoder = platform::shiftJisToOutputText;
const CharacterDecoder utf8Decoder = platform::shiftJisToUtf8;

std::string fileNameOf(const std::string& path) { return std::string(platform::fileNameOf(path)); }

// Pictures are named after the image's file name. Another image of the same file name in the
// same run gets "~2", "~3", ... after it, so that no picture of this run replaces another.
std::string pictureBase(ReportRun& run, const std::string& imagePath) {
    const std::string fileName = fileNameOf(imagePath);
    std::string base = fileName;
    for (int copy = 2;; ++copy) {
        const auto [known, isNew] = run.pictureBases.try_emplace(base, imagePath);
        if (isNew || known->second == imagePath) break;
        base = fileName + "~" + std::to_string(copy);
    }
    if (base != fileName) note(formatText("pictures of %s are named %s: an earlier image has its name",
                                          inQuotes(imagePath).c_str(), inQuotes(base).c_str()));
    return base;
}

// Written whole under a temporary name and then renamed over the name, as the extractors write
// their files: never a cut picture, never through a link or FIFO standing there, and never over
// an image of the run.
// The bytes come from write, a part at a time.
bool writeFile(const ReportRun& run, const std::string& path, const std::function<void(const TextOutput&)>& write) {
    const platform::Path name = platform::pathOfBytes(path);
    const std::optional<platform::FileIdentity> standing = platform::identityOf(name, false);
    if (standing && run.images.contains(*standing)) {
        errno = EEXIST;
        return false;
    }
    platform::NewFile file;
    if (!file.create(name)) return false;
    bool whole = true;
    int error = 0;
    write([&](const std::string& part) {
        if (whole && !platform::writeAll(file.handle(), reinterpret_cast<const std::uint8_t*>(part.data()), part.size())) {
            whole = false;
            error = errno;
        }
    });
    if (!whole) {
        errno = error;
        return false;
    }
    return file.commit(true);
}

bool preparePictureDirectory(ReportRun& run) {
    if (run.pictureDirectory == ReportRun::notYet) {
        const bool made = platform::makeDirectories(run.options.pictureDirectory);
        run.pictureDirectory = made ? ReportRun::ready : ReportRun::failed;
        if (!made) {
            note(formatText("cannot make the directory %s: %s", inQuotes(run.options.pictureDirectory).c_str(),
                            platform::errorText(errno).c_str()));
            run.status = 1;
        }
    }
    return run.pictureDirectory == ReportRun::ready;
}

// base: the picture names' start for this image; empty when no pictures are written.
void writePicture(ReportRun& run, const DiskInfo& disk, const std::string& imagePath, const std::string& base) {
    if (base.empty()) return;
    const std::string path = run.options.pictureDirectory + formatText("/%s.disk%d.svg", base.c_str(), disk.index + 1);
    const auto picture = [&](const TextOutput& out) { writeDiskPicture(disk, fileNameOf(imagePath), utf8Decoder, out); };
    if (!writeFile(run, path, picture)) {
        note(formatText("cannot write %s: %s", inQuotes(path).c_str(), platform::errorText(errno).c_str()));
        run.status = 1;
    }
}

void noteOpenFailure(ReportRun& run, const std::string& path, int error) {
    note(formatText("cannot open %s%s%s", inQuotes(path).c_str(), error != 0 ? ": " : "",
                    error != 0 ? platform::errorText(error).c_str() : ""));
    run.status = 1;
}

void reportImage(ReportRun& run, const std::string& path) {
    d88::D88Image image;
    errno = 0;
    if (!openImage(image, path.c_str())) return noteOpenFailure(run, path, errno);
    const std::string base = run.options.pictures && preparePictureDirectory(run) ? pictureBase(run, path) : "";
    const ImageInfo info = inspectImageHeaders(image);
    HeaderPlaces described;
    if (run.options.json) {
        // A disk at a time: the image's members, then each disk's object as it is made.
        std::string head = jsonText(imageJson(info, path));
        head.pop_back();
        out(run, head + ",\"disks\":[");
        for (std::int32_t index = 0; index < image.diskCount() && !run.outputFailed; ++index) {
            const DiskInfo disk = inspectDisk(image, index, described, Findings{}, run.fileSystems);
            if (index > 0) out(run, ",");
            writeDiskJson(disk, utf8Decoder, [&run](const std::string& part) { out(run, part); });
            writePicture(run, disk, path, base);
        }
        out(run, "]}\r\n");
        return;
    }
    out(run, imageText(info, path));
    for (std::int32_t index = 0; index < image.diskCount() && !run.outputFailed; ++index) {
        const DiskInfo disk = inspectDisk(image, index, described, Findings{}, run.fileSystems);
        writeDiskText(disk, textDecoder, [&run](const std::string& part) { out(run, part); });
        writePicture(run, disk, path, base);
    }
}

int runChecked(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "d88info";
    Options options;
    if (!parseCommandLine(argc, argv, options)) {
        if (!options.unknownOption.empty()) note("unknown option " + printableText(options.unknownOption));
        platform::writeText(stderr, formatText(usageText, program, program));
        return 1;
    }
    ReportRun run{options};
    if (!options.diskdefs.empty() && !options.help && !options.version) {
        std::vector<std::uint8_t> text;
        if (const std::string why = readImageFile(options.diskdefs.c_str(), text); !why.empty()) {
            note("cannot read the disk definitions " + inQuotes(options.diskdefs) + ": " + printableText(why));
            return 1;
        }
        run.fileSystems.diskdefs.assign(text.begin(), text.end());
    }
    if (options.help || options.version) {
        if (options.version) out(run, "d88info " D88INFO_VERSION "\r\n");
        out(run, formatText(helpText, program));
    } else {
        for (const std::string& path : options.images) {
            if (const auto image = platform::identityOf(platform::pathOfBytes(path), true)) run.images.insert(*image);
        }
        for (const std::string& path : options.images) {
            try {
                reportImage(run, path);
            } catch (const std::bad_alloc&) {
                note(formatText("cannot report on %s: out of memory", inQuotes(path).c_str()));
                run.status = 1;
            }
            if (run.outputFailed) return 1;
        }
    }
    if (std::fflush(stdout) != 0 && !run.outputFailed) {
        note(formatText("cannot write the report: %s", platform::errorText(errno).c_str()));
        return 1;
    }
    return run.outputFailed ? 1 : run.status;
}

}  // namespace

int runInfo(int argc, char** argv) {
    platform::useBinaryStandardStreams();
    platform::ignoreWriteSignals();
    platform::returnFreedBlocks();
    try {
        return runChecked(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("d88info: out of memory\r\n", stderr);  // no allocation: there may be no memory for one
        return 1;
    }
}
