/*
 * Turns the argument list into either the options of a run or a finished text with its exit
 * status; nothing is printed here, main writes the texts. CLI11 fills the fields of the options
 * directly while it parses. What depends on the whole line is settled after that: the help, then
 * the version, then an empty directory name or a missing path.
 */
#include <CLI/CLI.hpp>

#include "archive.h"
#include "file_system.h"
#include "names.h"
#include "platform.h"
#include "text_output.h"

namespace {

constexpr char programName[] = "d88extract";

// Written by hand, as CLI11's own help is switched off: a new option needs its lines here as well
// as in the parser. The line ends are plain "\n" and pass through crLf when shown, while usageLine
// has its "\r\n" already.
constexpr char helpText[] =
    "Copies out the files of every disk of D88 images, each disk in the file system that fits it.\n"
    "Each PATH is an image or a folder, searched with its subfolders for images (.d88 .d77 .88d\n"
    ".d68 .d98, any case). Each image gets a folder, named by its path below PATH without the\n"
    "extension, holding one folder a disk: disk1, disk2, ...\n"
    "\n"
    "  -C, --directory=DIR  write into DIR (created when missing)\n"
    "      --layout=NAME    read every disk in this file system: lsn, ts (d88lsn's and d88ts's\n"
    "                       layouts) or another that d88info names; cpm:DEF for that CP/M\n"
    "                       disk definition\n"
    "      --diskdefs=FILE  CP/M disk definitions in cpmtools' diskdefs format, besides the\n"
    "                       built-in ones\n"
    "      --all-files      take every file in the folders, not only those named as images\n"
    "  -n, --no-clobber     leave the folder of an image that was completed before as it is\n"
    "      --resume         the same as --no-clobber\n"
    "      --json           one JSON record a line: each file, with its CRC-32 and SHA-1, and each\n"
    "                       disk or image that could not be read\n"
    "  -j, --jobs=N         read N images at a time (default: the machine's processors)\n"
    "      --utf8-names     names decoded from Shift_JIS to UTF-8, for the files (POSIX; on\n"
    "                       Windows names are Shift_JIS already)\n"
    "      --strict         exit status 2 when a listed entry was not written whole\n"
    "      --help           show this text\n"
    "      --version        show the version\n"
    "\n"
    "A note at the end on standard error counts the images, disks and files; on a terminal a\n"
    "progress line shows meanwhile. Exit status: 0, 1 for a wrong command line, an image that\n"
    "cannot be read or a file that cannot be written, 2 (with --strict only) as above.\n";

const std::string usageLine = "Usage: d88extract [OPTIONS] PATH...\r\n";

// The message can quote what the user typed, hence printableText.
ArchiveCommandLine usageError(std::string_view what) {
    return {std::nullopt, 1, "",
            noteLine(programName, printableText(what)) + usageLine + "Try 'd88extract --help' for the options.\r\n"};
}

}  // namespace

ArchiveCommandLine parseArchiveCommandLine(int argc, const char* const* argv) {
    ArchiveOptions options;
    bool help = false;
    bool showVersion = false;
    bool noClobber = false;
    CLI::App app{"", programName};
    // Called without a name, this removes CLI11's built-in help flag. That flag makes parse throw
    // a ParseError, which the catch below would turn into a usage error.
    app.set_help_flag();
    // Otherwise a Windows build would take a path such as /d/archive for an option.
    app.allow_windows_style_options(false);
    // Counts are asked of the options themselves: CLI11's lookup by name allocates where no
    // exception may leave it, so that running out of memory there would abort the program.
    CLI::Option* directory = app.add_option("-C,--directory", options.directory)->type_name("DIR");
    // An empty text accepts the name; any other makes parse throw with it as the message.
    app.add_option("--layout", options.layout)->check([](const std::string& name) -> std::string {
        // "cpm:" alone is 4 characters, so a definition's name must follow. Whether that
        // definition exists is not checked here.
        if (name.starts_with("cpm:") && name.size() > 4 && filesys::findFileSystem("cpm") != nullptr) return {};
        if (filesys::findFileSystem(name) != nullptr) return {};
        return "no file system is named " + name;
    });
    app.add_option("--diskdefs", options.diskdefs)->type_name("FILE");
    app.add_flag("--all-files", options.allFiles);
    app.add_flag("-n,--no-clobber", noClobber);
    app.add_flag("--resume", options.resume);
    app.add_flag("--json", options.json);
    // Both ends are included, so --jobs=0 is refused and 0 can only mean that the option was not
    // given.
    app.add_option("-j,--jobs", options.jobs)->check(CLI::Range(1, 1024));
    app.add_flag("--utf8-names", options.utf8Names);
    app.add_flag("--strict", options.strict);
    app.add_flag("--help", help);
    app.add_flag("--version", showVersion);
    // Not marked as required, so that --help or --version parses without a path.
    app.add_option("PATH", options.paths);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return usageError(error.what());
    }
    // Where names are not UTF-8 (Windows: its ANSI code page), they are written as they are.
    options.utf8Names = options.utf8Names && platform::namesAreUtf8;
    options.resume = options.resume || noClobber;
    // Reached only when the whole line parsed: --help beside an unknown option still ends in the
    // usage error.
    if (help) return {std::nullopt, 0, usageLine + crLf(helpText), ""};
    if (showVersion) return {std::nullopt, 0, formatText("%s %s\r\n", programName, D88TOOLS_VERSION), ""};
    // The count tells an empty name that was given from no option at all, since "" stands for the
    // current directory.
    if (directory->count() > 0 && options.directory.empty()) {
        return usageError("--directory: the directory name is empty");
    }
    if (options.paths.empty()) return usageError("no PATH given");
    return {std::move(options), 0, "", ""};
}
