// The splitter's parts, called directly: command line, run settings, full path, code-page
// conversion, signature scan, piece names and report fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>

#include "kvz_builder.h"
#include "kvz_program.h"
#include "platform_posix.h"

using namespace d88test;
using namespace kvz;

namespace kvz {

// Sits in namespace kvz so that GoogleTest finds it by argument-dependent lookup; a failed
// comparison of run settings then prints readable fields instead of a dump of raw bytes. The two
// options appear only when set.
void PrintTo(const RunSettings& s, std::ostream* out) {
    *out << testing::PrintToString(s.inputPath) << " dir " << testing::PrintToString(s.outputDir) << " name "
         << testing::PrintToString(s.baseName) << (s.keepSmall ? " /C" : "") << (s.forcePattern2 ? " /P" : "");
}

}  // namespace kvz

namespace {

using Settled = std::variant<RunSettings, EarlyEnd>;

// Fills RunSettings by position, so the arguments must follow the order of its members. The last
// two are both bool: swapping them would still compile and would quietly exchange /C and /P in the
// expectations.
RunSettings settings(std::u16string path, std::u16string dir, std::u16string name, bool keepSmall = false,
                     bool forcePattern2 = false) {
    return {std::move(path), std::move(dir), std::move(name), keepSmall, forcePattern2};
}

std::u16string repeated(std::u16string_view part, int times) {
    std::u16string all;
    for (int i = 0; i < times; ++i) all += part;
    return all;
}

// Runs the windowed scan into a fresh table. Tests pass a tiny windowSize to force a signature
// across window edges; the default is the size named by scanWindowSize.
PieceTable scan(const Bytes& image, std::uint8_t pattern = kvzPattern1, std::size_t windowSize = scanWindowSize) {
    PieceTable table;
    scanPieces(ContainerBytes(image), pattern, table, windowSize);
    return table;
}

// The reference for the windowed scan: it takes no window size, so its result can't depend on
// where an edge falls.
PieceTable scanBytewise(const Bytes& image, std::uint8_t pattern) {
    PieceTable table;
    scanPiecesBytewise(image, pattern, table);
    return table;
}

}  // namespace

// Each pair of blanks becomes one blank in a single pass, and the result is not collapsed again.
// Five blanks are two pairs and one over, so three remain, and splitting at each of them leaves
// two empty tokens between the words. A tab doesn't separate, and quotes don't hold a path with
// blanks together.
TEST(CommandLine, CollapsesBlankPairsOnceThenSplitsAtEveryBlank) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> tokens;
    } cases[] = {
        {u"in.kvz", {u"in.kvz"}},
        {u"in.kvz abc", {u"in.kvz", u"abc"}},
        {u"in.kvz  abc", {u"in.kvz", u"abc"}},
        {u"in.kvz   abc", {u"in.kvz", u"", u"abc"}},
        {u"in.kvz    abc", {u"in.kvz", u"", u"abc"}},
        {u"in.kvz     abc", {u"in.kvz", u"", u"", u"abc"}},
        {u"in.kvz       ", {u"in.kvz", u"", u"", u"", u""}},
        {u"in.kvz\tabc", {u"in.kvz\tabc"}},
        {u"\"C:\\My Data\\in.kvz\"", {u"\"C:\\My", u"Data\\in.kvz\""}},
        {u" ", {u"", u""}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitTokens(c.text), c.tokens) << testing::PrintToString(c.text);
}

// The command line holds at most four tokens, empty ones included; a fifth ends in usage. Later
// words override earlier ones, so the last name counts, and an empty token puts the default name
// back: "abc" followed by three blanks and /C settles on "in". Quotes are dropped from the path
// but stay part of a given name. The limit of five counts characters, not bytes, so five Japanese
// characters pass.
TEST(CommandLine, SettlesOptionsAndNames) {
    struct Case {
        std::u16string text;
        Settled settled;
    } cases[] = {
        {u"", EarlyEnd::usage},
        {u"/w/in.kvz a b c d", EarlyEnd::usage},
        {u"/w/in.kvz /C /P /C /P", EarlyEnd::usage},
        {u"/w/in.kvz       ", EarlyEnd::usage},  // seven blanks leave four empty tokens
        {u"--help", EarlyEnd::help},
        {u"--help abcdef /C", EarlyEnd::help},
        {u"--version", EarlyEnd::version},
        {u"/w/--help ab", settings(u"/w/--help", u"/w/", u"ab")},  // ./--help is a container
        {u"/w/in.kvz --help", EarlyEnd::givenNameTooLong},        // and only the first word is looked at
        {u"/w/in.kvz", settings(u"/w/in.kvz", u"/w/", u"in")},
        {u"/w/in.kvz ", settings(u"/w/in.kvz", u"/w/", u"in")},
        {u"/w/in.kvz  ", settings(u"/w/in.kvz", u"/w/", u"in")},
        {u"/w/in.kvz /c", settings(u"/w/in.kvz", u"/w/", u"in", true)},
        {u"/w/in.kvz /p", settings(u"/w/in.kvz", u"/w/", u"in", false, true)},
        {u"/w/in.kvz abc /P /C", settings(u"/w/in.kvz", u"/w/", u"abc", true, true)},
        {u"/w/in.kvz /C /c /p", settings(u"/w/in.kvz", u"/w/", u"in", true, true)},
        {u"/w/in.kvz abc def", settings(u"/w/in.kvz", u"/w/", u"def")},
        {u"/w/in.kvz abc ", settings(u"/w/in.kvz", u"/w/", u"in")},
        {u"/w/in.kvz abc   /C", settings(u"/w/in.kvz", u"/w/", u"in", true)},
        {u"/w/in.kvz \"ab\"", settings(u"/w/in.kvz", u"/w/", u"\"ab\"")},
        {u"/w/\"in\".kvz", settings(u"/w/in.kvz", u"/w/", u"in")},
        {u"/w/in.kvz abcde", settings(u"/w/in.kvz", u"/w/", u"abcde")},
        {u"/w/in.kvz abcdef", EarlyEnd::givenNameTooLong},
        {u"/w/in.kvz 日本語名前", settings(u"/w/in.kvz", u"/w/", u"日本語名前")},
        {u"/w/in.kvz 日本語名前だ", EarlyEnd::givenNameTooLong},
        {u"\"/w/My Data/in.kvz\"", EarlyEnd::givenNameTooLong},  // the rest of the path is the name
        {u"\"\" abcdef", EarlyEnd::givenNameTooLong},            // tested before the path is resolved
        {u"/w/abcde.kvz", settings(u"/w/abcde.kvz", u"/w/", u"abcde")},
        {u"/w/game01.kvz", EarlyEnd::defaultNameTooLong},
        {u"/w/game01.kvz abc", settings(u"/w/game01.kvz", u"/w/", u"abc")},
        {u"/w/sub.a.kvz", settings(u"/w/sub.a.kvz", u"/w/", u"sub.a")},
        {u"/w/.kvz", settings(u"/w/.kvz", u"/w/", u"")},
        {u"/w/./x/../in.kvz", settings(u"/w/in.kvz", u"/w/", u"in")},
        {u"/w/in.kvz/ abc", settings(u"/w/in.kvz/", u"/w/in.kvz/", u"abc")},
    };
    for (const Case& c : cases) EXPECT_EQ(settleRunSettings(c.text), c.settled) << testing::PrintToString(c.text);
}

// These inputs throw RunFailure, where the cases above return an EarlyEnd value. A given name must
// not hold a separator or be a dot name, and a slash word other than /C or /P fails as well.
// Without a given name the path needs an extension to derive one from: "/w/in.kvz/" fails here,
// yet settles once a name follows it.
TEST(CommandLine, FailuresWhileSettling) {
    for (const std::u16string text : {u"/w/readme", u"\"\"", u"\"\" abc", u"/w/in.kvz/", u"/w/in.kvz ../x",
                                      u"/w/in.kvz a/b", u"/w/in.kvz a\\b", u"/w/in.kvz .", u"/w/in.kvz ..",
                                      u"/w/in.kvz /", u"/w/in.kvz /x", u"\"\" ../x"}) {
        EXPECT_THROW(settleRunSettings(text), RunFailure) << testing::PrintToString(text);
    }
}

// Folding works on the text alone, so the directories named here need not exist. A trailing
// separator survives: "/a/b/../" gives "/a/", while "/a/b/.." gives "/a". Going up from the root
// stays at the root.
TEST(FullPath, FoldsDotsAndSeparatorsWithoutTouchingTheDisk) {
    struct Case {
        std::u16string raw, full;
    } cases[] = {
        {u"/a/b/../c.kvz", u"/a/c.kvz"}, {u"/a//b/./c.kvz", u"/a/b/c.kvz"}, {u"/..", u"/"},
        {u"/a/b/..", u"/a"},             {u"/a/", u"/a/"},                  {u"/a/b/../", u"/a/"},
    };
    for (const Case& c : cases) EXPECT_EQ(fullInputPath(c.raw), c.full) << testing::PrintToString(c.raw);
    // A relative path is put behind the current directory before folding, so "x/.." cancels out
    // although nothing named x has to be there.
    const std::u16string current = *platform::fromAnsi(std::filesystem::current_path().native());
    EXPECT_EQ(fullInputPath(u"x/../in.kvz"), current + u"/in.kvz");
}

// The size passed in counts the terminating NUL. "/abcdef" takes 7 + 1 = 8 bytes and just fits;
// "/abcdefg" would need 9. The caller gets no error through the buffer: it stays as it was, which
// is how a path that is too long, or an empty one, shows.
TEST(FullPath, WritesNothingUnlessPathAndNulFit) {
    char buffer[8];
    // A known filling makes even a partial write visible, since the whole buffer is compared and
    // not just the text up to a NUL.
    std::memset(buffer, '#', sizeof buffer);
    platform::fullPathName("/abcdefg", sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
    platform::fullPathName("", sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
    platform::fullPathName("/abcdef", sizeof buffer, buffer);
    // The explicit length 8 keeps the NUL in the expected string; built from the literal alone, it
    // would stop at seven characters and the comparison would fail.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("/abcdef\0", 8));
}

TEST(FullPath, AtMost511BytesFitTheBuffer) {
    // An assertion rather than an expectation, because the byte counts below hold only in UTF-8;
    // in another code page the later results would mean nothing.
    ASSERT_EQ(platform::localeCodeset(), "UTF-8");  // the tests run with LC_ALL=C.UTF-8
    EXPECT_EQ(fullInputPath(u"/" + std::u16string(510, u'a')).size(), 511u);
    EXPECT_THROW(fullInputPath(u"/" + std::u16string(511, u'a')), RunFailure);
    // The limit counts bytes of the code page, not characters: here three bytes each.
    const std::u16string wide = u"/" + repeated(u"あ", 170);
    // One byte for the slash and 170 * 3 = 510 for the rest make 511, though the string has only
    // 171 characters. One more letter makes 512 and must fail.
    EXPECT_EQ(fullInputPath(wide), wide);
    EXPECT_THROW(fullInputPath(wide + u"a"), RunFailure);
}

// The directory keeps its final separator, so a file name can be appended directly, and a path
// without a separator gives an empty directory. Only the separator passed in counts: with a
// backslash, the slash in "C:\a/b.kvz" is an ordinary character and the directory ends after
// "C:\".
TEST(OutputDir, EndsAtTheLastSeparator) {
    struct Case {
        std::u16string path;
        char16_t separator;
        std::u16string dir;
    } cases[] = {
        {u"/w/in.kvz", u'/', u"/w/"},
        {u"in.kvz", u'/', u""},
        {u"C:\\a\\b.kvz", u'\\', u"C:\\a\\"},
        {u"C:\\a/b.kvz", u'\\', u"C:\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(outputDirOf(c.path, c.separator), c.dir) << testing::PrintToString(c.path);
    // 表 is 0x95 0x5C in code page 932: its second byte is a backslash, the character is not.
    const std::optional<std::u16string> path = platform::decodeText("C:\\\x95\x5C\\a.kvz", "CP932");
    // Stops the test here if decoding fails, since the lines below dereference the optional.
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, u"C:\\表\\a.kvz");
    EXPECT_EQ(outputDirOf(*path, u'\\'), u"C:\\表\\");
}

// A character without a code in the target becomes one question mark, also when it takes two code
// units, as the emoji does. Units that stand for an undecoded byte are the exception and turn back
// into that byte. Some literals are split in two because a hex escape would otherwise swallow the
// letter b that follows it.
TEST(CodePage, EncodesToCp932) {
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"何かエラーがおきました・・\r\n",
         "\x89\xBD\x82\xA9\x83\x47\x83\x89\x81\x5B\x82\xAA\x82\xA8\x82\xAB\x82\xDC\x82\xB5\x82\xBD\x81\x45\x81\x45\r\n"},
        {u"Target:C:\\a\\b.kvz\r\n", "Target:C:\\a\\b.kvz\r\n"},
        {u"日本語名前", "\x93\xFA\x96\x7B\x8C\xEA\x96\xBC\x91\x4F"},
        {u"（）", "\x81\x69\x81\x6A"},
        {u"a\u00E9b", "a?b"},                  // no é in code page 932
        {u"a\U0001F600b", "a?b"},              // one character, two code units
        {u"a\xD800" u"b", "a?b"},              // a lone surrogate
        {u"a\xDC83" u"b", "a\x83" "b"},        // a byte that did not decode
        {u"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::encodeText(c.text, "CP932"), c.bytes) << testing::PrintToString(c.text);
    }
    // Thirteen characters of two bytes each, then CR and LF: 13 * 2 + 2 = 28.
    EXPECT_EQ(platform::encodeText(u"何かエラーがおきました・・\r\n", "CP932")->size(), 28u);
}

// Both characters end in 0x5C, the code of a backslash, and must still come out as one character
// each. An unknown code page yields an empty optional and not an exception.
TEST(CodePage, DecodesFromCp932) {
    EXPECT_EQ(platform::decodeText("\x83\x5C\x95\x5C", "CP932"), u"ソ表");
    EXPECT_EQ(platform::decodeText("abc", "NO-SUCH-CODESET"), std::nullopt);
}

// A byte that does not decode is one code unit U+DC00 + byte, and turns back into the byte.
TEST(CodePage, BytesThatDoNotDecodeComeBackUnchanged) {
    struct Case {
        std::string bytes, codeset;
        std::u16string text;
    } cases[] = {
        {"ab\x83", "CP932", u"ab\xDC83"},  // a lead byte cut off
        {"bad\xFF\xFE/g.kvz", "UTF-8", u"bad\xDCFF\xDCFE/g.kvz"},
        {"\xE3\x81" "A\xE3\x81\x82", "UTF-8", u"\xDCE3\xDC81" u"Aあ"},  // a character cut short, then a whole one
        {"\x83\x5C.kvz", "UTF-8", u"\xDC83\\.kvz"},                    // Shift_JIS in a UTF-8 locale
    };
    // Checked in both directions, because a decoded path has to lead back to the same file name on
    // disk.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::decodeText(c.bytes, c.codeset), c.text) << c.bytes;
        EXPECT_EQ(platform::encodeText(c.text, c.codeset), c.bytes) << c.bytes;
    }
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(5);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % 12, '\0');
        // About a quarter of the bytes are forced to 0xE3, the lead byte of a three-byte
        // character. Plain random bytes would seldom give sequences that start properly and then
        // break off, which is where a decoder can lose a byte.
        for (char& byte : bytes) byte = static_cast<char>(random() % 4 == 0 ? 0xE3 : random());
        const std::optional<std::u16string> text = platform::decodeText(bytes, "UTF-8");
        ASSERT_TRUE(text);
        // The bytes can come back unambiguously because valid UTF-8 never encodes a surrogate: a
        // unit from U+DC80 to U+DCFF standing alone can only mean an undecoded byte.
        ASSERT_EQ(platform::encodeText(*text, "UTF-8"), bytes) << testing::PrintToString(bytes);
    }
}

// Starts are counted from 1. In the six-byte image the signature begins at index 1, so its start
// is 2, which is also the last position tested: 6 - 4 = 2. Take away the final 0x41 and only
// position 1 is left, so the same signature no longer counts. Images of up to four bytes have no
// position to test, a case where subtracting 4 from an unsigned length would wrap round.
TEST(Scan, TestsPositionsOneToLengthMinusFour) {
    struct Case {
        Bytes image;
        PieceTable starts;
    } cases[] = {
        {{0x01}, {}},
        {{0x00, 0x01}, {}},
        {{0x00, 0x01, 0x00}, {}},
        {{0x01, 0x00, 0x06, 0x00}, {}},                // ends at the last byte
        {{0x00, 0x01, 0x00, 0x06, 0x00}, {}},          // ends at the last byte
        {{0x00, 0x01, 0x00, 0x06, 0x00, 0x41}, {2}},   // ends at the byte before the last
        {{0x01, 0x00, 0x06, 0x00, 0x41}, {1}},         // no preceding byte to test
        {{0x02, 0x00, 0x06, 0x00, 0xFF, 0x01, 0x00, 0x06, 0x00, 0x41}, {1, 6}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.image), c.starts) << testing::PrintToString(c.image);
}

// A start needs 0x00 or 0xFF before it, then 0x01 or 0x02, a zero, the pattern byte and another
// zero. The table varies three of these bytes; the two lines after the loop break one of the fixed
// zeros each.
TEST(Scan, SignatureBytesAndPrecedingByte) {
    struct Case {
        std::uint8_t before, first, third;
        bool start;
    } cases[] = {
        {0x00, 0x01, 0x06, true},  {0xFF, 0x02, 0x06, true}, {0x01, 0x01, 0x06, false},
        {0x41, 0x01, 0x06, false}, {0xFE, 0x01, 0x06, false}, {0x00, 0x03, 0x06, false},
        {0x00, 0x00, 0x06, false}, {0x00, 0x01, 0x05, false}, {0x00, 0x01, 0x07, false},
    };
    for (const Case& c : cases) {
        // The leading 0x41 puts the tested byte at position 2 and the signature at 3, so the rule
        // about the preceding byte applies; at position 1 it would be skipped. The trailing 0x41
        // is the byte that must follow a signature.
        const Bytes image{0x41, c.before, c.first, 0x00, c.third, 0x00, 0x41};
        EXPECT_EQ(scan(image), c.start ? PieceTable{3} : PieceTable{}) << testing::PrintToString(image);
    }
    EXPECT_EQ(scan({0x00, 0x01, 0x01, 0x06, 0x00, 0x41}), PieceTable{});
    EXPECT_EQ(scan({0x00, 0x01, 0x00, 0x06, 0x01, 0x41}), PieceTable{});
}

// The patterns are never mixed in one result. Without the option the first pattern is tried, and
// the second only if the first finds nothing; with it, only the second is tried. After a header of
// 8 bytes, pieces of 20 start at 9, 29 and 49, so "both" gives just 29 by default and 9 and 49
// when forced.
TEST(Scan, ChoosesThePattern) {
    const Bytes both = concat({kvzHeader(8), kvzPiece(20, 1, kvzPattern2), kvzPiece(20, 2), kvzPiece(20, 3, kvzPattern2)});
    const Bytes onlyPattern1 = concat({kvzHeader(8), kvzPiece(20), kvzPiece(20)});
    const Bytes onlyPattern2 = concat({kvzHeader(8), kvzPiece(20, 0, kvzPattern2), kvzPiece(20, 0, kvzPattern2)});
    const auto find = [](const Bytes& image, bool forcePattern2) { return findPieces(ContainerBytes(image), forcePattern2); };
    EXPECT_EQ(find(both, false), PieceTable{29});
    EXPECT_EQ(find(both, true), (PieceTable{9, 49}));
    EXPECT_EQ(find(onlyPattern2, false), (PieceTable{9, 29}));
    EXPECT_EQ(find(onlyPattern2, true), (PieceTable{9, 29}));
    EXPECT_EQ(find(onlyPattern1, false), (PieceTable{9, 29}));
    EXPECT_EQ(find(onlyPattern1, true), PieceTable{});
}

// A start is tested on six bytes: the one before, the signature and one after it. Here they are
// cut by a window's edge at every place, also where the container begins or ends.
TEST(Scan, StartsAcrossAWindowsEdge) {
    const Bytes around{0x00, 0x01, 0x00, 0x06, 0x00, 0x41};
    for (const std::size_t window : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
        // Room for several edges at each window size, and for the six bytes to slide over them.
        // With windows below six, a single start is cut by more than one edge.
        const std::size_t size = 3 * window + 8;
        for (std::size_t at = 0; at + around.size() <= size; ++at) {
            // The filler 0x41 is neither a signature byte nor an accepted preceding byte, so the
            // bytes copied in form the only start.
            Bytes image(size, 0x41);
            std::copy(around.begin(), around.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
            const std::string where = "window " + std::to_string(window) + ", preceding byte at " + std::to_string(at);
            // The offset "at" counts from 0 and names the preceding byte. The signature is one
            // further on, and starts count from 1, hence at + 2.
            EXPECT_EQ(scan(image, kvzPattern1, window), PieceTable{static_cast<std::int32_t>(at + 2)}) << where;
            // Without the byte after the signature it is no start; at the very first byte it is.
            const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(at + 5));
            EXPECT_EQ(scan(cut, kvzPattern1, window), PieceTable{}) << where << ", cut after it";
            const Bytes fromSignature(image.begin() + static_cast<std::ptrdiff_t>(at + 1), image.end());
            EXPECT_EQ(scan(fromSignature, kvzPattern1, window), PieceTable{1}) << where << ", from the signature";
        }
    }
}

// Compares the windowed scan with the bytewise one on the same images, so the expectations need no
// hand-made tables. If the rules for a start change, both scans must change together.
TEST(Scan, WindowsFindWhatTestingEveryPositionFinds) {
    std::mt19937 random(2024);
    // Bytes from the signature's own alphabet, so that starts, near misses and overlaps abound.
    const std::uint8_t alphabet[] = {0x00, 0x01, 0x02, 0x05, 0x06, 0xFF, 0x41};
    const auto dense = [&](std::size_t size) {
        Bytes bytes(size);
        for (std::uint8_t& byte : bytes) byte = alphabet[random() % std::size(alphabet)];
        return bytes;
    };
    struct Case {
        Bytes image;
        std::vector<std::size_t> windows;
    };
    // The many small images run with windows down to one byte. The images of a megabyte get a list
    // of their own, as tiny windows would cost far more steps there.
    const std::vector<std::size_t> smallWindows{1, 2, 3, 4, 5, 6, 7, 9, 16, 4096};
    const std::vector<std::size_t> largeWindows{7, 64, 65536 + 3, scanWindowSize};
    std::vector<Case> cases;
    for (std::size_t size = 0; size <= 40; ++size) {
        for (int i = 0; i < 20; ++i) cases.push_back({dense(size), smallWindows});
    }
    for (std::size_t size = 1; size <= 12; ++size) {  // a start at every place, cut by the end
        for (std::size_t at = 0; at < size; ++at) {
            Bytes image(size, 0x41);
            const Bytes start{0x00, 0x01, 0x00, 0x06, 0x00};
            // The second condition drops whatever part of the start lies beyond the image, so a
            // signature cut off at each of its bytes is covered.
            for (std::size_t i = 0; i < start.size() && at + i < size; ++i) image[at + i] = start[i];
            cases.push_back({image, smallWindows});
        }
    }
    Bytes anyBytes(1 << 20);
    for (std::uint8_t& byte : anyBytes) byte = static_cast<std::uint8_t>(random());
    Bytes overlapping;  // starts with a stray pattern byte right after each
    // Each group is six bytes long with its start at the second byte. The last start is at 6 * 999
    // + 2 = 5996, exactly the last position tested in 6000 bytes, so a scan that stops one early
    // is caught too.
    for (int i = 0; i < 1000; ++i) overlapping.insert(overlapping.end(), {0x00, 0x01, 0x00, 0x06, 0x00, 0x06});
    cases.push_back({dense(1 << 20), largeWindows});
    cases.push_back({anyBytes, largeWindows});
    // A run of one byte value that matches part of a signature everywhere but never a whole one:
    // lots of candidates, no start. The zeros below do the same for the other fixed bytes.
    cases.push_back({Bytes(4096, 0x06), smallWindows});
    cases.push_back({Bytes(4096, 0x00), smallWindows});
    cases.push_back({kvzBackToBackStarts(1000), smallWindows});
    cases.push_back({overlapping, smallWindows});
    // The closing 0x41 is needed: without a byte after it, the second signature would not count as
    // a start.
    cases.push_back({concat({kvzSignature(), kvzFiller(100), Bytes{0xFF}, kvzSignature(kvzPattern2, 0x02), Bytes{0x41}}),
                     smallWindows});
    for (const Case& c : cases) {
        for (const std::uint8_t pattern : {kvzPattern1, kvzPattern2}) {
            // Computed once for each image and pattern, then held against all window sizes, since
            // the size must not change the result.
            const PieceTable expected = scanBytewise(c.image, pattern);
            for (const std::size_t window : c.windows) {
                // An assertion, so the first mismatch ends the test instead of printing table
                // after table. The pattern is converted to int below because a stream would print
                // the byte as a character.
                ASSERT_EQ(scan(c.image, pattern, window), expected)
                    << c.image.size() << " bytes, pattern " << int{pattern} << ", window " << window;
            }
        }
    }
}

// One start more than the table holds is a failure and not a shortened table. Starts lie four
// bytes apart, as the closing zero of one signature serves as the preceding byte of the next, so
// the last of 32767 is at 4 * 32766 + 1 = 131065. The bytewise scan has to keep the same limit to
// stay usable as a reference.
TEST(Scan, HoldsAtMost32767Starts) {
    for (const std::size_t window : {std::size_t{5}, scanWindowSize}) {
        const PieceTable full = scan(kvzBackToBackStarts(32767), kvzPattern1, window);
        ASSERT_EQ(full.size(), 32767u);
        EXPECT_EQ(full.back(), 4 * 32766 + 1);
        EXPECT_THROW(scan(kvzBackToBackStarts(32768), kvzPattern1, window), RunFailure);
    }
    EXPECT_THROW(scanBytewise(kvzBackToBackStarts(32768), kvzPattern1), RunFailure);
}

// Numbers have at least two digits: 9 gives 09 and 101 stays 101. The number 100 gives 00, which
// is still unique because counting begins at 1.
TEST(Pieces, FileNames) {
    struct Case {
        std::size_t number;
        std::u16string name;
    } cases[] = {
        {1, u"DATA_01.KVZ"},  {9, u"DATA_09.KVZ"},   {10, u"DATA_10.KVZ"},   {42, u"DATA_42.KVZ"},
        {99, u"DATA_99.KVZ"}, {100, u"DATA_00.KVZ"}, {101, u"DATA_101.KVZ"}, {32767, u"DATA_32767.KVZ"},
    };
    for (const Case& c : cases) EXPECT_EQ(pieceFileName(u"DATA", c.number), c.name) << c.number;
    // A set drops duplicates, so its size equals the number of pieces only if no two names are the
    // same.
    std::set<std::u16string> names;  // no piece takes the name of another
    for (std::size_t k = 1; k <= maxPieceCount; ++k) names.insert(pieceFileName(u"P", k));
    EXPECT_EQ(names.size(), maxPieceCount);
    EXPECT_EQ(pieceFileName(u"", 3), u"_03.KVZ");
    EXPECT_EQ(pieceFileName(u"日本語名前", 3), u"日本語名前_03.KVZ");
}

// Lower-case, padded to four digits, and reduced modulo 0x10000: 0x12345 is shown as 2345. For
// large containers the report therefore can't be used to recover an address or size.
TEST(Pieces, Hex4KeepsTheLow16Bits) {
    struct Case {
        std::int32_t value;
        std::u16string field;
    } cases[] = {
        {0, u"0000"},         {0x1A2, u"01a2"},     {0xFFFF, u"ffff"},
        {0x10000, u"0000"},   {0x12345, u"2345"},   {0x7FFFFFFF, u"ffff"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex4(c.value), c.field) << c.value;
}

// "Skip" is padded to the width of "Output" so that the columns line up. The numbers fit together
// as in a real report: 0x4f1 + 0x2a0 = 0x791, the address of the next piece.
TEST(Pieces, ReportLines) {
    EXPECT_EQ(reportLine(true, u"DATA_03.KVZ", 0x4F1, 0x2A0), u"Output:DATA_03.KVZ : StartAddress:0x04f1 : FileSize:0x02a0");
    EXPECT_EQ(reportLine(false, u"DATA_04.KVZ", 0x791, 0x63), u"Skip  :DATA_04.KVZ : StartAddress:0x0791 : FileSize:0x0063");
}

// After 10 header bytes the pieces start at 11, 161 and 201, shown as 0x000b, 0x00a1 and 0x00c9.
// The last one has 101 bytes, but its line says 0x0064, that is 100: the container's length 301
// minus the start 201. Its contents are still expected whole. A skipped piece uses up its number,
// so ab_03 follows ab_01.
TEST(Pieces, CutIntoMemory) {
    const Bytes piece1 = kvzPiece(150, 1), piece2 = kvzPiece(40, 2), piece3 = kvzPiece(101, 3);
    const Bytes bytes = concat({kvzHeader(10), piece1, piece2, piece3});
    using Pieces = std::vector<std::pair<std::u16string, Bytes>>;
    struct Case {
        Bytes container;
        bool keepSmall;
        std::vector<std::u16string> lines;
        Pieces pieces;
    } cases[] = {
        {bytes, false,
         {u"FindFileCount:3", u"Output:ab_01.KVZ : StartAddress:0x000b : FileSize:0x0096",
          u"Skip  :ab_02.KVZ : StartAddress:0x00a1 : FileSize:0x0028",
          u"Output:ab_03.KVZ : StartAddress:0x00c9 : FileSize:0x0064"},
         {{u"ab_01.KVZ", piece1}, {u"ab_03.KVZ", piece3}}},
        {bytes, true,
         {u"FindFileCount:3", u"Output:ab_01.KVZ : StartAddress:0x000b : FileSize:0x0096",
          u"Output:ab_02.KVZ : StartAddress:0x00a1 : FileSize:0x0028",
          u"Output:ab_03.KVZ : StartAddress:0x00c9 : FileSize:0x0064"},
         {{u"ab_01.KVZ", piece1}, {u"ab_02.KVZ", piece2}, {u"ab_03.KVZ", piece3}}},
        {kvzPiece(300), false, {u"このKVZファイルは切り出し不要です。"}, {}},
        {kvzFiller(300), false, {u"KVZファイルではないと思います。"}, {}},
    };
    for (const Case& c : cases) {
        const ContainerBytes container(c.container);
        MemoryLines lines;
        PiecesInMemory sink(container);
        // The return value tells whether anything was cut. It is false both for a container that
        // is a single piece from its first byte and for one without a start; these two give a
        // message and no count line.
        EXPECT_EQ(cutPieces(lines, container, sink, settings(u"", u"", u"ab", c.keepSmall)), !c.pieces.empty());
        EXPECT_EQ(lines.lines(), c.lines);
        Pieces pieces;
        for (const PiecesInMemory::Piece& piece : sink.pieces()) pieces.emplace_back(piece.name, piece.bytes);
        EXPECT_EQ(pieces, c.pieces);
    }
    const ContainerBytes empty({});
    MemoryLines lines;
    PiecesInMemory sink(empty);
    EXPECT_THROW(cutPieces(lines, empty, sink, settings(u"", u"", u"ab")), RunFailure);
}

// Here failures come out as lines and no exception leaves the call. The order shows how far a run
// got: a bad name is reported before "Target:" is written, while an empty container fails after
// it.
TEST(Pieces, ARunOnANamedContainer) {
    const Bytes piece1 = kvzPiece(150, 1), piece2 = kvzPiece(120, 2);
    const Bytes bytes = concat({kvzHeader(10), piece1, piece2});
    const std::u16string failed = u"何かエラーがおきました・・";
    struct Case {
        Bytes container;
        std::u16string fileName, givenName;
        std::vector<std::u16string> lines;
        std::vector<std::u16string> pieces;
    } cases[] = {
        {bytes, u"game.kvz", u"",
         {u"Target:game.kvz", u"FindFileCount:2", u"Output:game_01.KVZ : StartAddress:0x000b : FileSize:0x0096",
          u"Output:game_02.KVZ : StartAddress:0x00a1 : FileSize:0x0077"},
         {u"game_01.KVZ", u"game_02.KVZ"}},
        {bytes, u"sample.kvz", u"X",
         {u"Target:sample.kvz", u"FindFileCount:2", u"Output:X_01.KVZ : StartAddress:0x000b : FileSize:0x0096",
          u"Output:X_02.KVZ : StartAddress:0x00a1 : FileSize:0x0077"},
         {u"X_01.KVZ", u"X_02.KVZ"}},
        {bytes, u"sample.kvz", u"", {u"出力ファイル名が5文字以上になります。変更してください。"}, {}},
        {bytes, u"in.kvz", u"TOOLONG", {u"出力ファイル名は5文字以下で指定してください"}, {}},
        {bytes, u"noextension", u"", {failed}, {}},
        {bytes, u"in.kvz", u"a/b", {failed}, {}},
        {bytes, u"in.kvz", u"..", {failed}, {}},
        {{}, u"in.kvz", u"", {u"Target:in.kvz", failed}, {}},
        {kvzFiller(300), u"in.kvz", u"", {u"Target:in.kvz", u"KVZファイルではないと思います。"}, {}},
    };
    for (const Case& c : cases) {
        const ContainerBytes container(c.container);
        MemoryLines lines;
        PiecesInMemory sink(container);
        cutNamedContainer(lines, container, sink, c.fileName, c.givenName, false, false);
        EXPECT_EQ(lines.lines(), c.lines) << testing::PrintToString(c.fileName + u" " + c.givenName);
        std::vector<std::u16string> names;
        for (const PiecesInMemory::Piece& piece : sink.pieces()) names.push_back(piece.name);
        EXPECT_EQ(names, c.pieces);
    }
    // The options reach the cut: /C keeps a small piece, /P scans for the second pattern only.
    const Bytes small = concat({kvzHeader(10), piece1, kvzPiece(40, 3)});
    const ContainerBytes container(small);
    MemoryLines lines;
    PiecesInMemory sink(container);
    // Forcing the second pattern finds nothing in this container, so the sink stays empty. That is
    // why the same sink can serve the next call and hold exactly its two pieces.
    cutNamedContainer(lines, container, sink, u"in.kvz", u"", true, true);
    EXPECT_EQ(lines.lines(), (std::vector<std::u16string>{u"Target:in.kvz", u"KVZファイルではないと思います。"}));
    cutNamedContainer(lines, container, sink, u"in.kvz", u"", true, false);
    ASSERT_EQ(sink.pieces().size(), 2u);
    // Forty bytes are skipped by default, so finding this piece proves that the keepSmall argument
    // arrived.
    EXPECT_EQ(sink.pieces()[1].bytes, kvzPiece(40, 3));
}

// Gives each test an empty directory of its own and removes it with its contents afterwards, also
// when an expectation failed.
class PieceFileTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // An empty name gives the directory with a trailing separator, the form PieceFiles is given as
    // its output directory.
    std::u16string path(const std::string& name) const { return *platform::fromAnsi((dir / name).native()); }
    // A file that can't be opened reads as an empty string, so comparing with "" would not show
    // that a file exists.
    std::string contents(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const std::filesystem::path& file, const std::string& bytes) {
        // The stream is a temporary and closes at the end of the statement, so the bytes are on
        // file before a test opens it. An existing file is cut to nothing first.
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kvz-unit-" + std::to_string(getpid()));
};

// Offsets count from 1, like the starts of a scan: two bytes at 2 are b and c. A read beyond the
// end throws and doesn't return a short result: from 5 on, only two of the three bytes asked for
// are there. A missing file already fails in the constructor.
TEST_F(PieceFileTest, ReadFromTheInput) {
    put(dir / "in.kvz", "abcdef");
    const InputFile input(path("in.kvz"));
    EXPECT_EQ(input.length(), 6);
    Bytes two(2);
    input.readAt(2, two);
    EXPECT_EQ(two, (Bytes{'b', 'c'}));
    Bytes beyond(3);
    EXPECT_THROW(input.readAt(5, beyond), RunFailure);
    EXPECT_THROW(InputFile(path("missing.kvz")), RunFailure);
}

TEST_F(PieceFileTest, TheWriterCopiesEachPiecesRangeOfTheInput) {
    // More than one chunk of the copy buffer, and a part of the last one.
    std::string bytes(copyChunkSize * 2 + 1000, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes) byte = static_cast<char>(random());
    // From another file system (when /dev/shm is one) the system's copy refuses: the buffer copies.
    std::vector<std::filesystem::path> inputs{dir / "in.kvz"};
    const std::filesystem::path shm = "/dev/shm/kvz-unit-" + std::to_string(getpid()) + ".kvz";
    if (std::filesystem::is_directory("/dev/shm")) inputs.push_back(shm);
    for (const std::filesystem::path& file : inputs) {
        put(file, bytes);
        put(dir / "old.KVZ", std::string(5000, 'Z'));
        const InputFile input(*platform::fromAnsi(file.native()));
        PieceFiles writer(input, path(""));
        // Starts at the third byte and stops one short of the end, so an extra byte copied at
        // either side would show. Position 3 is index 2 in the expected substring.
        writer.writePiece(u"new.KVZ", 3, static_cast<std::int64_t>(bytes.size()) - 3);
        EXPECT_EQ(contents("new.KVZ"), bytes.substr(2, bytes.size() - 3)) << file;
        // The file already holds 5000 bytes and gets 2. Overwriting it in place without shortening
        // it would leave the rest of the old contents behind.
        writer.writePiece(u"old.KVZ", 1, 2);
        EXPECT_EQ(contents("old.KVZ"), bytes.substr(0, 2)) << file;
        // The next round has to create the file anew; otherwise a copy that wrote nothing could
        // pass on the result of the round before.
        std::filesystem::remove(dir / "new.KVZ");
    }
    // This file lies outside the fixture's directory, so TearDown would not remove it. If it was
    // never made, the call does nothing.
    std::filesystem::remove(shm);
}

// Covers three failures: over an existing file, under a new name, and onto a directory. The first
// two ask for bytes 4 to 7 of a six-byte input, so they fail during the copy; the third asks for a
// valid range and fails only because of its target.
TEST_F(PieceFileTest, AFailedPieceLeavesTheOldFileAndNoTemporary) {
    put(dir / "in.kvz", "abcdef");
    put(dir / "p.KVZ", "old");
    std::filesystem::create_directory(dir / "d.KVZ");
    const InputFile input(path("in.kvz"));
    PieceFiles writer(input, path(""));
    EXPECT_THROW(writer.writePiece(u"p.KVZ", 4, 4), RunFailure);  // the input ends first
    EXPECT_THROW(writer.writePiece(u"n.KVZ", 4, 4), RunFailure);
    EXPECT_THROW(writer.writePiece(u"d.KVZ", 1, 1), RunFailure);  // a directory stands there
    EXPECT_EQ(contents("p.KVZ"), "old");
    std::vector<std::string> left;
    // Lists the whole directory so that a leftover temporary shows up whatever its name, as would
    // a half-written n.KVZ. Sorting is needed because the iterator's order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"d.KVZ", "in.kvz", "p.KVZ"}));
}
