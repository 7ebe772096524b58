// The extractors' options as functions: patterns, disk lists, name decoding, the command line.
#include <gtest/gtest.h>

#include "options.h"
#include "patterns.h"
#include "platform.h"

// Tables of inputs and expected results pin down the functions that turn an extractor's arguments
// into settings: matching names against patterns, reading disk lists, decoding Shift_JIS and
// parsing the command line. Nothing here starts a program or touches a disk; each function is
// called directly and its returned value compared. The command-line tests go through one helper
// that puts the program's name in front, then look at the result: either options is set, or
// status, out and err hold what the run would report. Those messages are compared to the byte, CR
// LF included.
TEST(Patterns, MatchAsShellPatternsWithoutRegardToCase) {
    // One row: whether pattern must match the whole of name. In brackets, a ']' that comes first
    // is a member, so "[]]x" matches "]x", and a '[' without its ']' is a plain character, so
    // "[abc" matches "[ABC" but not "a".
    struct Case {
        std::string pattern, name;
        bool matches;
    } cases[] = {
        {"*.BAS", "GAME.BAS", true},
        {"*.bas", "GAME.BAS", true},
        {"game.bas", "GAME.BAS", true},
        {"*.BAS", "GAME.BAT", false},
        {"G?ME*", "game.txt", true},
        {"G?ME", "GME", false},
        {"*", "", true},
        {"", "", true},
        {"", "A", false},
        {"?", "", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"*a*a*a*a*b", "aaaaaaaaaaaa", false},
        {"**X", "ABX", true},
        {"[A-C]*", "bar", true},
        {"[A-C]*", "DAR", false},
        {"[!A-C]*", "bar", false},
        {"[^A-C]*", "DAR", true},
        {"[xyz].*", "Y.TXT", true},
        {"[]]x", "]x", true},
        {"[*]", "*", true},
        {"[*]", "a", false},
        {"[a-]", "-", true},
        {"[abc", "[ABC", true},
        {"[abc", "a", false},
        // Bytes from 0x80 up are never letters.
        {"\xA1", "\xA1", true},
        {"\xE1", "\xC1", false},
        // A Shift_JIS character is one character, and its second byte never folds: "ア" is not "ヂ".
        {"?", "\x83\x41", true},
        {"??", "\x83\x41", false},
        {"\x83\x41*", "\x83\x61X", false},
        {"\x83\x41*", "\x83\x41X", true},
        {"*\x83\x41", "X\x83\x41", true},
        {"[\x83\x40-\x83\x45]", "\x83\x41", true},
        {"[\x83\x40-\x83\x45]", "\x83\x46", false},
        {"?A", "\x83" "A", false},  // a lone lead byte at the end still stands alone
        // A lead byte before a byte that cannot end its character stands alone.
        {"*.BAS", "\x83.BAS", true},
        {"?", "\x83\x7F", false},
    };
    // All rows run as Shift_JIS. There 0x83 0x41 is one character and fits "?", while 0x83 0x7F
    // counts as two and does not.
    for (const Case& c : cases) {
        EXPECT_EQ(matchesPattern(c.pattern, c.name, NameEncoding::shiftJis), c.matches)
            << c.pattern << " on " << c.name;
    }
    // In UTF-8 a character is its whole sequence.
    EXPECT_TRUE(matchesPattern("?", "\xE3\x82\xA2", NameEncoding::utf8));
    // The first three bytes match literally, '*' takes the three bytes of the second character,
    // and ".bas" matches ".BAS" by folding.
    EXPECT_TRUE(matchesPattern("\xE3\x82\xA2*.bas", "\xE3\x82\xA2\xE3\x82\xA4.BAS", NameEncoding::utf8));
    // Three bytes, but only one character, so three question marks ask for too much.
    EXPECT_FALSE(matchesPattern("???", "\xE3\x82\xA2", NameEncoding::utf8));
}

TEST(DiskLists, NumbersAndRangesFromOne) {
    // The result is sorted and holds no duplicates, whatever the order of the list: "3,1,3" gives
    // 1, 3 and "4-4,1-2" gives 1, 2, 4.
    struct Case {
        std::string list;
        std::vector<std::int32_t> disks;
    } good[] = {
        {"1", {1}}, {"1,3", {1, 3}}, {"2-4", {2, 3, 4}}, {"3,1,3", {1, 3}}, {"4-4,1-2", {1, 2, 4}}, {"64", {64}},
    };
    for (const Case& c : good) {
        std::vector<std::int32_t> disks;
        EXPECT_EQ(parseDiskList(c.list, disks), std::nullopt) << c.list;
        EXPECT_EQ(disks, c.disks) << c.list;
    }
    // Each list breaks one rule: numbers lie within 1 to 64, no item or range end is empty, digits
    // stand without sign, space or letter, and ranges run upwards. The last number does not fit 32
    // bits and must be refused, not wrapped into range.
    for (const std::string list : {"", "0", "65", "1,", ",1", "a", "1a", "+1", " 1", "4-2", "1-", "-2", "1--2", "99999999999"}) {
        std::vector<std::int32_t> disks;
        EXPECT_NE(parseDiskList(list, disks), std::nullopt) << list;
    }
    std::vector<std::int32_t> disks;
    // Both ends are valid disk numbers here, so the message is about their order; an item out of
    // range gets the other message.
    EXPECT_EQ(parseDiskList("4-2", disks), "the range '4-2' runs backwards");
    EXPECT_EQ(parseDiskList("0", disks), "'0' is not a disk number from 1 to 64");
}

TEST(ShiftJis, DecodesToUtf8OrRefuses) {
    // text is nullopt when the bytes must be refused as a whole: "A\x83" does not yield the "A"
    // before the broken character.
    struct Case {
        std::string bytes;
        std::optional<std::string> text;
    } cases[] = {
        {"", ""},
        {"GAME.BAS", "GAME.BAS"},
        {"\x83\x51\x81\x5B\x83\x80", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},  // ゲーム
        {"\x83\x5C", "\xE3\x82\xBD"},                                          // ソ: its second byte is '\'
        {"\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2"},                              // half-width ｱｲ
        {"A\x01", "A\x01"},
        {"A\x83", std::nullopt},  // a lead byte without its second byte
        {"\x80", std::nullopt},
        {"\xFF", std::nullopt},
    };
    // Comparing optionals keeps the empty string, which decodes to empty text, apart from a
    // refusal.
    for (const Case& c : cases) EXPECT_EQ(platform::shiftJisToUtf8(c.bytes), c.text) << c.bytes;
}

namespace {

// Shared by the help test, which expects it at the start of out, and the error test, which expects
// it in err after the message.
const std::string usageText =
    "Usage: d88lsn IMAGE\r\n"
    "       d88lsn OPTION... IMAGE [NAME...]\r\n"
    "       d88lsn [OPTION...] -- IMAGE [NAME...]\r\n";

// Takes its arguments by value because it inserts the program's name as argv[0]: one argument
// becomes a count of 2. No null pointer follows the last argument, so the count alone marks the
// end.
CommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "d88lsn");
    return parseCommandLine("d88lsn", "1.2.3", static_cast<int>(args.size()), args.data());
}

}  // namespace

// A lone argument is the image even if it looks like an option or is "--". The exceptions are
// --help and --version, tested further down.
TEST(CommandLine, OneArgumentIsTheImageWhateverItIs) {
    for (const char* image : {"a.d88", "-l", "--", "-"}) {
        const CommandLine line = parse({image});
        ASSERT_TRUE(line.options) << image;
        EXPECT_EQ(line.options->image, image);
        EXPECT_FALSE(line.options->optionsGiven);
        EXPECT_TRUE(line.options->directory.empty() && line.options->patterns.empty() && line.options->disks.empty());
    }
}

TEST(CommandLine, ListsWithoutAnOptionKeepTheirUsageLine) {
    // The first element spells out its type so that the others can be plain brace lists. Two or
    // more names without any option get the short usage line, not the second name as a pattern.
    for (const std::vector<const char*>& args : {std::vector<const char*>{}, {"a.d88", "b.d88"}, {"a", "b", "c"}}) {
        const CommandLine line = parse(args);
        EXPECT_FALSE(line.options);
        EXPECT_EQ(line.status, 1);
        EXPECT_EQ(line.err, "Usage: d88lsn [d88file]\r\n");
        EXPECT_EQ(line.out, "");
    }
}

// -C takes the next argument as its value; the first argument that is neither an option nor a
// value is the image, and those after it are patterns.
TEST(CommandLine, ReadsEveryOption) {
    const CommandLine line = parse({"-C", "out", "--per-disk", "-l", "-n", "--disk=2-3,1", "--utf8-names", "--json",
                                    "--strict", "a.d88", "*.BAS", "X?"});
    ASSERT_TRUE(line.options) << line.err;
    const ExtractorOptions& o = *line.options;
    EXPECT_EQ(o.image, "a.d88");
    EXPECT_EQ(o.directory, "out");
    EXPECT_TRUE(o.perDisk && o.listOnly && o.noClobber && o.utf8Names && o.json && o.strict && o.optionsGiven);
    EXPECT_EQ(o.patterns, (std::vector<std::string>{"*.BAS", "X?"}));
    EXPECT_EQ(o.disks, (std::vector<std::int32_t>{1, 2, 3}));

    // The image may stand before the options. After "--" a leading dash means nothing, so "-x.d88"
    // is the image and "-y" a pattern, and a slash does not start an option: "/C" stays a pattern.
    struct Case {
        std::vector<const char*> args;
        std::string image, directory;
        std::vector<std::string> patterns;
    } forms[] = {
        {{"--directory=out", "a.d88"}, "a.d88", "out", {}},
        {{"--directory", "out", "a.d88"}, "a.d88", "out", {}},
        {{"-Cout", "a.d88"}, "a.d88", "out", {}},
        {{"a.d88", "-l", "*.BAS"}, "a.d88", "", {"*.BAS"}},
        {{"--", "-x.d88", "-y"}, "-x.d88", "", {"-y"}},
        {{"-l", "/d/a.d88", "/C"}, "/d/a.d88", "", {"/C"}},
    };
    for (const Case& c : forms) {
        const CommandLine parsed = parse(c.args);
        ASSERT_TRUE(parsed.options) << c.args[0] << ": " << parsed.err;
        EXPECT_EQ(parsed.options->image, c.image);
        EXPECT_EQ(parsed.options->directory, c.directory);
        EXPECT_EQ(parsed.options->patterns, c.patterns);
    }
}

TEST(CommandLine, HelpAndVersion) {
    const CommandLine help = parse({"--help"});
    // Empty options do not mean failure by themselves: help and version leave them empty too, with
    // status 0 and their text in out.
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 can match only there, so this asks whether out begins with the usage.
    EXPECT_EQ(help.out.rfind(usageText, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--no-clobber"), std::string::npos);
    EXPECT_EQ(help.out.find('\n', help.out.size() - 1), help.out.size() - 1);
    // Visits each LF and wants a CR before it, so one bare LF in the help text fails.
    for (std::size_t at = help.out.find('\n'); at != std::string::npos; at = help.out.find('\n', at + 1)) {
        EXPECT_EQ(help.out[at - 1], '\r');
    }
    EXPECT_EQ(parse({"a.d88", "--help"}).out, help.out);
    const CommandLine version = parse({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "d88lsn 1.2.3\r\n");
}

TEST(CommandLine, ErrorsSayWhatIsWrongAndShowTheUsage) {
    // what is the message before the usage. Short options can be joined, so "-lx" complains of -x
    // alone; -C is reported under its long name; --disk takes "a.d88" as its value; and a wrong
    // option before --help still wins.
    struct Case {
        std::vector<const char*> args;
        std::string what;
    } cases[] = {
        {{"--disk=0", "a.d88"}, "d88lsn: --disk: '0' is not a disk number from 1 to 64\r\n"},
        {{"--disk", "1,x", "a.d88"}, "d88lsn: --disk: 'x' is not a disk number from 1 to 64\r\n"},
        {{"-l", "-n"}, "d88lsn: no IMAGE given\r\n"},
        {{"--disk", "a.d88"}, "d88lsn: --disk: 'a.d88' is not a disk number from 1 to 64\r\n"},
        {{"a.d88", "-C"}, "d88lsn: --directory: 1 required DIR missing\r\n"},
        {{"--directory=", "a.d88"}, "d88lsn: --directory: the directory name is empty\r\n"},
        {{"-C", "", "a.d88"}, "d88lsn: --directory: the directory name is empty\r\n"},
        {{"--bogus", "a.d88"}, "d88lsn: unknown option --bogus\r\n"},
        {{"--bogus=3", "a.d88"}, "d88lsn: unknown option --bogus\r\n"},
        {{"-lx", "a.d88"}, "d88lsn: unknown option -x\r\n"},
        {{"a.d88", "G*", "-q", "--", "-r"}, "d88lsn: unknown option -q\r\n"},
        {{"--bogus", "--help"}, "d88lsn: unknown option --bogus\r\n"},
        {{"--b\xFF\n", "a.d88"}, "d88lsn: unknown option --b\\xFF\\x0A\r\n"},
    };
    const std::string usage = usageText + "Try 'd88lsn --help' for the options.\r\n";
    for (const Case& c : cases) {
        const CommandLine line = parse(c.args);
        EXPECT_FALSE(line.options) << c.args[0];
        EXPECT_EQ(line.status, 1);
        EXPECT_EQ(line.out, "");
        // Stops the test before the subtractions below, which are unsigned and would wrap if err
        // were shorter than the usage.
        ASSERT_GT(line.err.size(), usage.size());
        EXPECT_EQ(line.err.substr(line.err.size() - usage.size()), usage);
        const std::string what = line.err.substr(0, line.err.size() - usage.size());
        // A row with an empty what would be checked only for the shape of its message.
        if (!c.what.empty()) {
            EXPECT_EQ(what, c.what);
        }
        // One line: the program's name, then printable ASCII.
        EXPECT_EQ(what.rfind("d88lsn: ", 0), 0u) << what;
        // Leaves out the closing CR LF. Adding 2 to i, rather than subtracting it from the size,
        // keeps a very short message from wrapping.
        for (std::size_t i = 0; i + 2 < what.size(); ++i) EXPECT_TRUE(what[i] >= 0x20 && what[i] <= 0x7E) << what;
    }
    EXPECT_NE(parse({"--b\xFF", "a.d88"}).err.find("--b\\xFF"), std::string::npos);
}
