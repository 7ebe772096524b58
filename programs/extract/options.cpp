/*
 * Reads the command line into options, or into a text and an exit status that end the program. A
 * lone word is taken as the image without any option parsing, several words without a dash get a
 * short usage line, and the rest goes through CLI11. Disk lists are gathered as text first and
 * read after the parse, so that their errors come out in the same form as the others.
 */
#include "options.h"

#include <algorithm>
#include <charconv>

#include <CLI/CLI.hpp>

#include "names.h"
#include "platform.h"
#include "text_output.h"

namespace {

// Lines end in a bare \n here; crLf converts them when the help is printed.
constexpr char helpText[] =
    "Lists every file on the disks of a D88 image and copies each one out.\n"
    "With IMAGE alone, the files go into the current directory, replacing files of the same name.\n"
    "Give NAME patterns after an option or after --: two or more words without any option are\n"
    "answered by a usage line alone, as they always were.\n"
    "\n"
    "  -C, --directory=DIR  write into DIR (created when missing)\n"
    "      --per-disk       each disk's files into a subdirectory: disk1, disk2, ...\n"
    "  -l, --list           list only; write nothing\n"
    "  -n, --no-clobber     never replace a file that exists\n"
    "      --disk=LIST      only these disks, counted from 1: for example 1,3 or 2-4\n"
    "      --utf8-names     names decoded from Shift_JIS to UTF-8, for the files and the\n"
    "                       listing (POSIX; on Windows names are Shift_JIS already)\n"
    "      --json           the listing as one JSON document, with what became of each file\n"
    "      --strict         exit status 2 when a listed entry was not written whole\n"
    "      --help           show this text\n"
    "      --version        show the version\n"
    "  NAME                 only entries whose name matches one of these patterns: * any\n"
    "                       characters, ? one, [...] one of a set; case does not matter\n"
    "\n"
    "With any option, one note at the end on standard error counts the entries listed and,\n"
    "unless --list, the files written and not written. Exit status: 0, 1 for a wrong command\n"
    "line or an image that cannot be opened, 2 (with --strict only) as above.\n";

// The forms that work: patterns only after an option or "--", since two bare words keep the
// answer they always had.
std::string usageText(const char* programName) {
    return formatText("Usage: %s IMAGE\r\n"
                      "       %s OPTION... IMAGE [NAME...]\r\n"
                      "       %s [OPTION...] -- IMAGE [NAME...]\r\n",
                      programName, programName, programName);
}

// Every error found among options ends here: status 1, nothing for standard output, and a note,
// the usage and a hint for standard error. The message may quote words of the command line, hence
// printableText.
CommandLine usageError(const char* programName, std::string_view what) {
    return {std::nullopt, 1, "",
            noteLine(programName, printableText(what)) + usageText(programName) +
                formatText("Try '%s --help' for the options.\r\n", programName)};
}

bool startsWithDash(const char* word) { return word != nullptr && word[0] == '-'; }

CommandLine parseOptions(const char* programName, const char* version, int argc, const char* const* argv) {
    ExtractorOptions options;
    options.optionsGiven = true;
    bool help = false;
    bool showVersion = false;
    std::vector<std::string> diskLists;
    CLI::App app{"", programName};
    // Without a name this removes CLI11's built-in help, so that --help can be an ordinary flag
    // answered below.
    app.set_help_flag();
    // Unknown options are left over, to be told in our words.
    app.allow_extras();
    // Otherwise a Windows build would take an image path such as /d/a.d88 for an option.
    app.allow_windows_style_options(false);
    // Counts are asked of the options themselves: CLI11's lookup by name allocates where no
    // exception may leave it, so that running out of memory there would abort the program.
    CLI::Option* directory = app.add_option("-C,--directory", options.directory)->type_name("DIR");
    app.add_flag("--per-disk", options.perDisk);
    app.add_flag("-l,--list", options.listOnly);
    app.add_flag("-n,--no-clobber", options.noClobber);
    // One value for each --disk: a vector option would otherwise also take the words after it, the
    // image among them. The option may still be repeated.
    app.add_option("--disk", diskLists)->type_name("LIST")->allow_extra_args(false);
    app.add_flag("--utf8-names", options.utf8Names);
    app.add_flag("--json", options.json);
    app.add_flag("--strict", options.strict);
    app.add_flag("--help", help);
    app.add_flag("--version", showVersion);
    // Bare words are filled in this order: the first is the image, the others are patterns.
    app.add_option("IMAGE", options.image);
    app.add_option("NAME", options.patterns);
    // CLI11 would take the word after "--directory=" for its value.
    const auto end = std::find(argv + 1, argv + argc, std::string_view("--"));
    // The search ends at "--", since a word of this spelling after it is an image or a pattern.
    if (std::find(argv + 1, end, std::string_view("--directory=")) != end) {
        return usageError(programName, "--directory: the directory name is empty");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return usageError(programName, error.what());
    }
    // NAME takes every other word, so what is left is options, and the "--" before the image.
    for (const std::string& word : app.remaining()) {
        // Only the part before '=' is told: "--foo=1" gives "unknown option --foo".
        if (word != "--") return usageError(programName, "unknown option " + word.substr(0, word.find('=')));
    }
    // Where names are not UTF-8 (Windows: its ANSI code page, Shift_JIS on the systems these
    // disks come from), they are written as they are.
    options.utf8Names = options.utf8Names && platform::namesAreUtf8;
    // Help and version come after the unknown options, which are still refused, but before the
    // checks of disks and image, so they need no IMAGE.
    if (help) return {std::nullopt, 0, usageText(programName) + "\r\n" + crLf(helpText), ""};
    if (showVersion) return {std::nullopt, 0, formatText("%s %s\r\n", programName, version), ""};
    for (const std::string& list : diskLists) {
        // Each list adds to the same vector: --disk=3 with --disk=1-2 gives 1, 2, 3.
        if (const auto wrong = parseDiskList(list, options.disks)) return usageError(programName, "--disk: " + *wrong);
    }
    // The count tells an empty value from an option left out, as both leave the text empty.
    if (directory->count() > 0 && options.directory.empty()) {
        return usageError(programName, "--directory: the directory name is empty");
    }
    if (options.image.empty()) return usageError(programName, "no IMAGE given");
    return {std::move(options), 0, "", ""};
}

}  // namespace

CommandLine parseCommandLine(const char* programName, const char* version, int argc, const char* const* argv) {
    const std::string_view only = argc == 2 && argv[1] != nullptr ? argv[1] : "";
    // Any other single word is the image, even one that starts with '-', and optionsGiven stays
    // false.
    if (argc == 2 && only != "--help" && only != "--version") {
        ExtractorOptions options;
        options.image = only;
        return {std::move(options), 0, "", ""};
    }
    // argc is tested first so that argv + 1 is not used on an empty list. "--" counts as a word
    // with a dash, so "-- a.d88 B.TXT" is parsed while "a.d88 B.TXT" gets the usage line.
    if (argc < 2 || std::none_of(argv + 1, argv + argc, startsWithDash)) {
        return {std::nullopt, 1, "", formatText("Usage: %s [d88file]\r\n", argc > 0 && argv[0] ? argv[0] : "")};
    }
    return parseOptions(programName, version, argc, argv);
}

// Numbers are added to what disks already holds. On a wrong item those added before it stay,
// unsorted, so the caller must drop the result.
std::optional<std::string> parseDiskList(std::string_view list, std::vector<std::int32_t>& disks) {
    const auto number = [&](std::string_view text, std::int32_t& value) -> std::optional<std::string> {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number: "3x" stops early and is refused. from_chars accepts a
        // minus sign, so "1--2" reads its end as -2 and fails on the range.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
            value > maxDiskNumber) {
            return formatText("'%s' is not a disk number from 1 to %d", printableText(text).c_str(), maxDiskNumber);
        }
        return std::nullopt;
    };
    std::size_t at = 0;
    // Runs at least once, so an empty list is refused as an empty number. In "1," the next start
    // equals the size 2, and one more round refuses the empty item after the comma.
    do {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string_view item = list.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        std::int32_t first = 0;
        std::int32_t last = 0;
        if (auto wrong = number(item.substr(0, dash), first)) return wrong;
        if (dash == std::string_view::npos) {
            last = first;
        } else if (auto wrong = number(item.substr(dash + 1), last)) {
            return wrong;
        } else if (last < first) {
            return formatText("the range '%s' runs backwards", printableText(item).c_str());
        }
        // Both ends are at most maxDiskNumber, which bounds what one range can add.
        for (std::int32_t disk = first; disk <= last; ++disk) disks.push_back(disk);
        at = comma + 1;
    } while (at <= list.size());
    // unique drops only neighbours that are equal, so the sort must come first: "2-4,3,1" becomes
    // 1, 2, 3, 4.
    std::sort(disks.begin(), disks.end());
    disks.erase(std::unique(disks.begin(), disks.end()), disks.end());
    return std::nullopt;
}
