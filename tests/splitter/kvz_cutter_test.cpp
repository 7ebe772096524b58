// KVZ_Cutter as a user runs it: each case shows its container and the exact bytes of standard
// output and of every file left behind. Natively the locale is C.UTF-8, so the Japanese lines are
// UTF-8; a Windows run writes them in code page 932 (programText) and shows paths as Z:\...
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kvz_builder.h"
#include "run_program.h"

using namespace d88test;

namespace {

using Files = std::map<std::string, std::string>;

// The Japanese usage lines sit inside programText so that one constant serves both kinds of run.
// The expected bytes are built once, and every test that wants the usage text compares against
// them exactly, CR LF included.
const std::string usageText = programText(
    "KVZ_Cutter [INPUT FILE] [OUT FILE] [/C] [/P]\r\n"
    "\r\n"
    "OUT FILE : 省略可能5文字以下に設定 省略時はINPUTファイル名と同一\r\n"
    "/C       : 100バイト以下のファイルも出力します（デフォルトは出力しない）\r\n"
    "/P       : 強制的にパターン2で検索します（デフォルトはパターン1で検索）\r\n");
// Expected when the second argument is longer than five characters, as with "abcdef". The similar
// text below is for a name taken from the input file, as with game01.kvz, so the two must not be
// swapped.
const std::string givenNameTooLong = programText("出力ファイル名は5文字以下で指定してください\r\n");
const std::string defaultNameTooLong = programText("出力ファイル名が5文字以上になります。変更してください。\r\n");
// One text stands for many causes: a path that cannot be used, an unreadable input, too many
// starts, a piece file that cannot be created. Tests therefore tell the causes apart by the lines
// printed before it.
const std::string failureLine = programText("何かエラーがおきました・・\r\n");
const std::string notAContainer = programText("KVZファイルではないと思います。\r\n");
const std::string nothingToCut = programText("このKVZファイルは切り出し不要です。\r\n");

// The path of the program goes through programUnderTest in one place, so the run itself and the
// Windows command line built in runCutter name the same program.
std::string cutter() { return programUnderTest(KVZ_CUTTER_PATH); }

// KVZ_Cutter reads its arguments as one text: a Windows one gets them joined with blanks, exactly.
RunResult runCutter(const std::vector<std::string>& args, RunOptions options = {}) {
    // Only an empty environment gets the default, so a test that chooses its own locale, as
    // CAndPosixLocalesWriteUtf8 does, keeps it.
    if (options.environment.empty()) options.environment = {"LC_ALL=C.UTF-8"};
    // This replaces any command line the caller put in options. A test that needs a particular one
    // must call runProgram directly, as ArgumentTextFollowsTheProgramsName does.
    options.windowsCommandLine = windowsCommandLine(cutter(), args);
    return runProgram(cutter(), args, options);
}

// Cuts container, stored as in.kvz, with the given arguments after its name.
RunResult cut(const Bytes& container, const std::vector<std::string>& more = {}, Files filesBefore = {}) {
    RunOptions options;
    options.filesBefore = std::move(filesBefore);
    // Set after the caller's files are moved in, so the container wins if filesBefore also holds
    // an in.kvz.
    options.filesBefore["in.kvz"] = toString(container);
    std::vector<std::string> args{"in.kvz"};
    args.insert(args.end(), more.begin(), more.end());
    return runCutter(args, options);
}

// The path is first turned into the form the program sees, then the whole line into the encoding
// it writes. The conversion comes last because a path may hold Japanese characters too, as the
// 表/ソ.kvz case does.
std::string targetLine(const std::string& hostPath) { return programText("Target:" + programView(hostPath) + "\r\n"); }

// The run directory is known only once the run has ended, so the expected line is built from the
// result and not in the tables of cases. The name is relative to that directory.
std::string target(const RunResult& run, const std::string& name = "in.kvz") {
    return targetLine(run.directory + "/" + name);
}

// The exit statuses: a cut, the failure line, a refusal.
constexpr int cutStatus = 0, failureStatus = 1, refusalStatus = 2;

// A host path in a note, as the program under test shows it: every byte outside printable ASCII,
// and the backslashes of a Windows path, as \xNN.
std::string notePath(const std::string& hostPath) {
    std::string shown;
    for (const char c : programText(programView(hostPath))) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && c != '\\' && c != '"') {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

// The note after the failure line: what could not be done, to which path, and why.
std::string note(const std::string& action, const std::string& hostPath, const std::string& reason) {
    return "KVZ_Cutter: " + action + " \"" + notePath(hostPath) + "\": " + reason + "\r\n";
}

}  // namespace

// A refusal cuts nothing, and says so by its status too; the texts asked for are no refusal.
TEST(KvzCutter, RefusalsEndTheRunAtOnce) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status = refusalStatus;
    } cases[] = {
        {{}, usageText},
        {{"in.kvz", "a", "b", "c", "d"}, usageText},
        {{"in.kvz       "}, usageText},
        {{"in.kvz", "abcdef"}, givenNameTooLong},
        {{"missing.kvz", "abcdef"}, givenNameTooLong},
        {{"\"/w/My", "Data/in.kvz\""}, givenNameTooLong},
        {{"\"C:\\My", "Data\\in.kvz\""}, givenNameTooLong},  // quotes do not group on Windows either
        {{"game01.kvz"}, defaultNameTooLong},
        {{"--help"}, usageText, cutStatus},
        {{"--help", "abcdef"}, usageText, cutStatus},
        {{"--version"}, "KVZ_Cutter " KVZ_CUTTER_VERSION "\r\n" + usageText, cutStatus},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.filesBefore = {{"in.kvz", toString(kvzPiece(200))}, {"game01.kvz", toString(kvzPiece(200))}};
        const RunResult run = runCutter(c.args, options);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.files.empty());
    }
}

// The plain C and POSIX locales name no UTF-8 character set, yet the Japanese lines must come out
// as the same bytes as under C.UTF-8 rather than as replacement characters.
TEST(KvzCutter, CAndPosixLocalesWriteUtf8) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "Windows takes its ANSI code page from the system, not the locale";
    for (const char* locale : {"LC_ALL=C", "LC_ALL=POSIX", "LC_ALL=C.UTF-8"}) {
        RunOptions options;
        options.environment = {locale};
        EXPECT_EQ(runCutter({}, options).out, usageText) << locale;
    }
}

// Every failure: the failure line, status 1, and one note on standard error that names the path
// (or the name given) and says why, so that a script can tell that nothing was cut.
TEST(KvzCutter, FailureLine) {
    const std::string container = toString(kvzPiece(200));
    struct Case {
        std::vector<std::string> args;
        Files filesBefore;
        bool targetLine;
        std::string action;
        std::string path;  // below the run's directory
        std::string reason;
        std::string subdirectory = "";
    } cases[] = {
        {{"gone.kvz"}, {}, true, "cannot open", "gone.kvz", "No such file or directory"},
        {{"empty.kvz"}, {{"empty.kvz", ""}}, true, "cannot cut", "empty.kvz", "it is empty"},
        {{"dir.kvz"}, {{"dir.kvz/x", "x"}}, true, "cannot open", "dir.kvz", "Is a directory"},
        // No "." to cut a default name at, here and in a name that is no file.
        {{"../x"}, {{"x", container}}, false, "cannot name the pieces of", "x",
         "its file name has no dot, so a name must be given", "work"},
        {{"readme"}, {{"readme", "x"}}, false, "cannot name the pieces of", "readme",
         "its file name has no dot, so a name must be given"},
        {{"in.kvz/"}, {{"in.kvz", container}}, false, "cannot name the pieces of", "in.kvz/",
         "its file name has no dot, so a name must be given"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.filesBefore = c.filesBefore;
        options.subdirectory = c.subdirectory;
        const RunResult run = runCutter(c.args, options);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(run.status, failureStatus) << what;
        EXPECT_EQ(run.out, (c.targetLine ? target(run, c.args[0]) : "") + failureLine) << what;
        EXPECT_EQ(run.err, note(c.action, run.directory + "/" + c.path, c.reason)) << what;
        EXPECT_TRUE(run.files.empty()) << what;
    }
}

// A failure before the input's full path is known names the argument as it was given.
TEST(KvzCutter, FailureOfAnArgumentNamesIt) {
    const std::string longName(600, 'a');
    const std::string usedAsAPath = ": it is a path, and pieces go beside the input only\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"\"\""}, "KVZ_Cutter: cannot find the full path of \"\": no path is given\r\n"},  // no input path at all
        {{longName + ".kvz", "ab"},
         "KVZ_Cutter: cannot find the full path of \"" + longName +
             ".kvz\": it cannot be resolved, or its full path is too long\r\n"},
        // A name is never a path, on either system: refused before the input is read.
        {{"in.kvz", "../x"}, "KVZ_Cutter: cannot use the name \"../x\"" + usedAsAPath},
        {{"in.kvz", "..\\x"}, "KVZ_Cutter: cannot use the name \"..\\x5Cx\"" + usedAsAPath},
        {{"in.kvz", "a/b"}, "KVZ_Cutter: cannot use the name \"a/b\"" + usedAsAPath},
        {{"in.kvz", "."}, "KVZ_Cutter: cannot use the name \".\"" + usedAsAPath},
        {{"in.kvz", ".."}, "KVZ_Cutter: cannot use the name \"..\"" + usedAsAPath},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.filesBefore = {{"in.kvz", toString(kvzPiece(200))}};
        const RunResult run = runCutter(c.args, options);
        EXPECT_EQ(run.status, failureStatus) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, failureLine) << testing::PrintToString(c.args);
        EXPECT_EQ(run.err, c.err) << testing::PrintToString(c.args);
        EXPECT_TRUE(run.files.empty()) << testing::PrintToString(c.args);
    }
}

// The path's bytes as the system takes them, each outside printable ASCII as \xNN: 表 is E8 A1 A8
// in UTF-8 and 95 5C in code page 932, where a backslash also separates.
TEST(KvzCutter, TheNoteShowsOtherBytesOfThePathAsHex) {
    RunOptions options;
    options.filesBefore = {{"表/keep", "x"}};
    const RunResult run = runCutter({"表/gone.kvz"}, options);
    const std::string shown =
        testingWindowsPrograms() ? "\\x5C\\x95\\x5C\\x5Cgone.kvz" : "/\\xE8\\xA1\\xA8/gone.kvz";
    EXPECT_EQ(run.status, failureStatus);
    EXPECT_EQ(run.err,
              "KVZ_Cutter: cannot open \"" + notePath(run.directory) + shown + "\": No such file or directory\r\n");
}

TEST(KvzCutter, CutsEveryPieceBesideTheInput) {
    const Bytes piece1 = kvzPiece(0x200, 1), piece2 = kvzPiece(0x2E0, 2), piece3 = kvzPiece(0x2A0, 3),
                piece4 = kvzPiece(0x100, 4);
    const RunResult run = cut(concat({kvzHeader(0x10), piece1, piece2, piece3, piece4}), {"DATA"});
    EXPECT_EQ(run.status, cutStatus);
    EXPECT_EQ(run.out, target(run) +
                           "FindFileCount:4\r\n"
                           "Output:DATA_01.KVZ : StartAddress:0x0011 : FileSize:0x0200\r\n"
                           "Output:DATA_02.KVZ : StartAddress:0x0211 : FileSize:0x02e0\r\n"
                           "Output:DATA_03.KVZ : StartAddress:0x04f1 : FileSize:0x02a0\r\n"
                           "Output:DATA_04.KVZ : StartAddress:0x0791 : FileSize:0x00ff\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.files, (Files{{"DATA_01.KVZ", toString(piece1)},
                                {"DATA_02.KVZ", toString(piece2)},
                                {"DATA_03.KVZ", toString(piece3)},
                                {"DATA_04.KVZ", toString(piece4)}}));
}

TEST(KvzCutter, InputPathIsResolvedAndPiecesGoBesideIt) {
    const Bytes piece = kvzPiece(200);
    const Bytes container = concat({kvzHeader(4), piece});
    struct Case {
        std::string arg, subdirectory, target, file;
    } cases[] = {
        {"in.kvz", "", "in.kvz", "in_01.KVZ"},
        {"./x/../in.kvz", "", "in.kvz", "in_01.KVZ"},
        {"../in.kvz", "work", "in.kvz", "in_01.KVZ"},
        {"sub/s.kvz", "", "sub/s.kvz", "sub/s_01.KVZ"},
        // In code page 932 the second byte of 表 and of ソ is a backslash (95 5C, 83 5C).
        {"表/ソ.kvz", "", "表/ソ.kvz", "表/ソ_01.KVZ"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.filesBefore = {{"in.kvz", toString(container)}, {"sub/s.kvz", toString(container)},
                               {"表/ソ.kvz", toString(container)}};
        options.subdirectory = c.subdirectory;
        const RunResult run = runCutter({c.arg}, options);
        EXPECT_EQ(run.out, target(run, c.target) +
                               programText("FindFileCount:1\r\n"
                                           "Output:" + std::filesystem::path(c.file).filename().string() +
                                           " : StartAddress:0x0005 : FileSize:0x00c7\r\n"))
            << c.arg;
        EXPECT_EQ(run.files, (Files{{c.file, toString(piece)}})) << c.arg;
    }
    RunOptions options;
    options.filesBefore = {{"in.kvz", toString(container)}};
    const RunResult absolute = runCutter({"/tmp/../nonexistent-kvz-dir/in.kvz"}, options);
    EXPECT_EQ(absolute.status, failureStatus);
    EXPECT_EQ(absolute.out, targetLine("/nonexistent-kvz-dir/in.kvz") + failureLine);
    EXPECT_EQ(absolute.err, note("cannot open", "/nonexistent-kvz-dir/in.kvz", "No such file or directory"));
}

// The limit applies to the size as shown, and sizes below 100 are skipped. A middle piece of 100
// bytes shows 0x0064 and is written. A last piece of 100 bytes shows 0x0063 and is skipped, and
// one of 101 bytes shows 0x0064 and is kept. Skipped pieces still use up their number, so the
// first file of the first case is in_02.KVZ.
TEST(KvzCutter, SmallPiecesAreSkippedUnlessKept) {
    const Bytes p99 = kvzPiece(99, 1), p100 = kvzPiece(100, 2), p101 = kvzPiece(101, 3), last101 = kvzPiece(101, 4),
                last100 = kvzPiece(100, 5);
    // Addresses follow from the sizes: 0x0011 + 99 is 0x0074, + 100 is 0x00d8, + 101 is 0x013d.
    // The same container serves the /C case, where only the first line and the set of files
    // differ.
    const Bytes middle = concat({kvzHeader(16), p99, p100, p101, last101});
    const Bytes lastSmall = concat({kvzHeader(16), p100, last100});
    struct Case {
        const char* name;
        Bytes container;
        std::vector<std::string> args;
        std::string lines;
        Files files;
    } cases[] = {
        {"middle pieces and a last one of 101 bytes", middle, {},
         "FindFileCount:4\r\n"
         "Skip  :in_01.KVZ : StartAddress:0x0011 : FileSize:0x0063\r\n"
         "Output:in_02.KVZ : StartAddress:0x0074 : FileSize:0x0064\r\n"
         "Output:in_03.KVZ : StartAddress:0x00d8 : FileSize:0x0065\r\n"
         "Output:in_04.KVZ : StartAddress:0x013d : FileSize:0x0064\r\n",
         {{"in_02.KVZ", toString(p100)}, {"in_03.KVZ", toString(p101)}, {"in_04.KVZ", toString(last101)}}},
        {"a last piece of 100 bytes", lastSmall, {},
         "FindFileCount:2\r\n"
         "Output:in_01.KVZ : StartAddress:0x0011 : FileSize:0x0064\r\n"
         "Skip  :in_02.KVZ : StartAddress:0x0075 : FileSize:0x0063\r\n",
         {{"in_01.KVZ", toString(p100)}}},
        {"/C keeps them all", middle, {"/c"},
         "FindFileCount:4\r\n"
         "Output:in_01.KVZ : StartAddress:0x0011 : FileSize:0x0063\r\n"
         "Output:in_02.KVZ : StartAddress:0x0074 : FileSize:0x0064\r\n"
         "Output:in_03.KVZ : StartAddress:0x00d8 : FileSize:0x0065\r\n"
         "Output:in_04.KVZ : StartAddress:0x013d : FileSize:0x0064\r\n",
         {{"in_01.KVZ", toString(p99)}, {"in_02.KVZ", toString(p100)}, {"in_03.KVZ", toString(p101)}, {"in_04.KVZ", toString(last101)}}},
    };
    for (const Case& c : cases) {
        const RunResult run = cut(c.container, c.args);
        EXPECT_EQ(run.out, target(run) + c.lines) << c.name;
        EXPECT_EQ(run.files, c.files) << c.name;
    }
}

TEST(KvzCutter, ContainersWithoutPiecesToCut) {
    const Bytes pattern1Only = concat({kvzHeader(8), kvzPiece(200)});
    struct Case {
        const char* name;
        Bytes container;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"1 byte", {0x01}, {}, notAContainer},
        {"2 bytes", {0x01, 0x00}, {}, notAContainer},
        {"3 bytes", {0x01, 0x00, 0x06}, {}, notAContainer},
        {"4 bytes", {0x01, 0x00, 0x06, 0x00}, {}, notAContainer},
        {"no signature", kvzFiller(300), {}, notAContainer},
        {"pattern 1 only, with /P", pattern1Only, {"/P"}, notAContainer},
        {"one piece from position 1", kvzPiece(300), {}, nothingToCut},
        {"one pattern-2 piece from position 1", kvzPiece(300, 0, kvzPattern2), {}, nothingToCut},
    };
    for (const Case& c : cases) {
        const RunResult run = cut(c.container, c.args);
        EXPECT_EQ(run.status, refusalStatus) << c.name;
        EXPECT_EQ(run.out, target(run) + c.line) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_TRUE(run.files.empty()) << c.name;
    }
}

// A start at position 1 is cut like any other once a second start exists; only a lone one is
// "nothing to cut". With pieces of 150 bytes, pattern 1 finds starts at 1 and 301 (0x012d), so the
// first piece spans 300 bytes, 0x012c.
TEST(KvzCutter, PatternChoiceAndAStartAtPosition1) {
    const Bytes a = kvzPiece(150, 1), b = kvzPiece(150, 2, kvzPattern2), c = kvzPiece(150, 3);
    const Bytes container = concat({a, b, c});
    // Pattern 1 wins; b belongs to the piece that a starts.
    const RunResult first = cut(container);
    EXPECT_EQ(first.out, target(first) +
                             "FindFileCount:2\r\n"
                             "Output:in_01.KVZ : StartAddress:0x0001 : FileSize:0x012c\r\n"
                             "Output:in_02.KVZ : StartAddress:0x012d : FileSize:0x0095\r\n");
    EXPECT_EQ(first.files, (Files{{"in_01.KVZ", toString(concat({a, b}))}, {"in_02.KVZ", toString(c)}}));
    // With /P only b is a start, and what comes before it belongs to no piece.
    const RunResult second = cut(container, {"/P"});
    EXPECT_EQ(second.out, target(second) +
                              "FindFileCount:1\r\n"
                              "Output:in_01.KVZ : StartAddress:0x0097 : FileSize:0x012b\r\n");
    EXPECT_EQ(second.files, (Files{{"in_01.KVZ", toString(concat({b, c}))}}));
}

// Numbers up to 99 have two digits, the 100th piece is named "00", and from 101 on the full number
// appears. A uniform number format would break one of these. Piece k starts at 17 + 100 * (k - 1),
// which gives 9917, or 0x26bd, for the 100th.
TEST(KvzCutter, PiecesAfterThe100thKeepTheirWholeNumber) {
    Bytes container = kvzHeader(16);
    std::vector<Bytes> pieces;
    for (int k = 1; k <= 101; ++k) {
        // The last piece gets 101 bytes because its size is shown one lower. With 100 it would
        // show 99 and be skipped, and the run would leave 100 files instead of 101.
        pieces.push_back(kvzPiece(k == 101 ? 101 : 100, static_cast<std::uint8_t>(k)));
        container = concat({container, pieces.back()});
    }
    const RunResult run = cut(container);
    EXPECT_TRUE(run.out.starts_with(target(run) +
                                    "FindFileCount:101\r\n"
                                    "Output:in_01.KVZ : StartAddress:0x0011 : FileSize:0x0064\r\n"));
    // Each text begins with "\n" so that it matches only at the start of a line, and the three
    // cover the step from 09 to 10 and the odd name of the 100th piece.
    for (const char* line : {"\nOutput:in_09.KVZ : StartAddress:0x0331 : FileSize:0x0064\r\n",
                             "\nOutput:in_10.KVZ : StartAddress:0x0395 : FileSize:0x0064\r\n",
                             "\nOutput:in_00.KVZ : StartAddress:0x26bd : FileSize:0x0064\r\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(run.out.ends_with("\nOutput:in_101.KVZ : StartAddress:0x2721 : FileSize:0x0064\r\n"));
    // Asserted rather than expected, since the at() calls below would throw if a file were
    // missing. The count also shows that no two pieces shared a name.
    ASSERT_EQ(run.files.size(), 101u);
    EXPECT_EQ(run.files.at("in_01.KVZ"), toString(pieces[0]));
    EXPECT_EQ(run.files.at("in_99.KVZ"), toString(pieces[98]));
    EXPECT_EQ(run.files.at("in_00.KVZ"), toString(pieces[99]));
    EXPECT_EQ(run.files.at("in_101.KVZ"), toString(pieces[100]));
}

// The start at 0x10001 shows as 0x0001, and the size 0x10010, one less for the last piece, as
// 0x000f. The shortening is for display only: the piece counts as larger than the skip limit,
// although 0x000f alone is below it, and its file is complete.
TEST(KvzCutter, FieldsShowTheLow16BitsOnly) {
    const Bytes piece = kvzPiece(0x10010);
    const RunResult run = cut(concat({kvzHeader(0x10000), piece}));
    EXPECT_EQ(run.out, target(run) +
                           "FindFileCount:1\r\n"
                           "Output:in_01.KVZ : StartAddress:0x0001 : FileSize:0x000f\r\n");
    EXPECT_EQ(run.files, (Files{{"in_01.KVZ", toString(piece)}}));
}

// The older file has 5000 bytes and the new piece 120. Writing over it without shortening it would
// leave 4880 old bytes at the end, and the comparison of the whole content would fail.
TEST(KvzCutter, ReplacesALongerPieceFile) {
    const Bytes piece = kvzPiece(120);
    const RunResult run = cut(concat({kvzHeader(8), piece}), {}, {{"in_01.KVZ", std::string(5000, 'Z')}});
    EXPECT_EQ(run.files, (Files{{"in_01.KVZ", toString(piece)}}));
}

TEST(KvzCutter, PieceFileThatCannotBeCreated) {
    const Bytes piece1 = kvzPiece(120, 1);
    // A directory stands where the second piece file would go.
    const RunResult run = cut(concat({kvzHeader(8), piece1, kvzPiece(120, 2), kvzPiece(120, 3)}), {},
                              {{"in_02.KVZ/keep", "x"}});
    EXPECT_EQ(run.status, failureStatus);
    EXPECT_EQ(run.out, target(run) +
                           "FindFileCount:3\r\n"
                           "Output:in_01.KVZ : StartAddress:0x0009 : FileSize:0x0078\r\n"
                           "Output:in_02.KVZ : StartAddress:0x0081 : FileSize:0x0078\r\n" +
                           failureLine);
    EXPECT_EQ(run.err, note("cannot write", run.directory + "/in_02.KVZ", "Is a directory"));
    EXPECT_EQ(run.files, (Files{{"in_01.KVZ", toString(piece1)}}));
}

TEST(KvzCutter, AtMost32767Starts) {
    for (const int starts : {32767, 32768}) {
        const RunResult run = cut(kvzBackToBackStarts(static_cast<std::size_t>(starts)));
        EXPECT_TRUE(run.files.empty());
        if (starts == 32768) {
            EXPECT_EQ(run.status, failureStatus);
            EXPECT_EQ(run.out, target(run) + failureLine);
            EXPECT_EQ(run.err, note("cannot cut", run.directory + "/in.kvz", "it holds more than 32767 piece starts"));
            continue;
        }
        EXPECT_EQ(run.status, cutStatus);
        // Every piece is 4 bytes: all are skipped, and the run ends normally.
        const std::string head = target(run) +
                                 "FindFileCount:32767\r\n"
                                 "Skip  :in_01.KVZ : StartAddress:0x0001 : FileSize:0x0004\r\n";
        const std::string tail = "Skip  :in_32767.KVZ : StartAddress:0xfff9 : FileSize:0x0004\r\n";
        EXPECT_EQ(run.out.substr(0, head.size()), head);
        ASSERT_GE(run.out.size(), tail.size());
        EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 32767 + 2);
    }
}

TEST(KvzCutter, InputOf2To31BytesFails) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kvz-large-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path input = std::filesystem::canonical(dir) / "big.kvz";
    std::ofstream(input, std::ios::binary) << toString(concat({kvzHeader(8), kvzPiece(200), kvzPiece(200)}));
    std::filesystem::resize_file(input, std::uintmax_t{1} << 31);  // sparse: no disk space is used
    const RunResult run = runCutter({input.string()});
    EXPECT_EQ(run.status, failureStatus);
    EXPECT_EQ(run.out, targetLine(input.string()) + failureLine);
    EXPECT_EQ(run.err, note("cannot cut", input.string(), "it holds 2 GiB or more"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(dir);
}

// A container near the size limit, sparse so that it takes no disk space. The scan reads all of
// it through its windows, and the pieces, its last 40 MB, go through many copy buffers. It lies
// outside the run's directory, which the run reads back whole. Its suite's name labels it
// windows-slow in the Windows run (tests/CMakeLists.txt).
TEST(KvzCutterSlow, CutsAContainerNearTheSizeLimit) {
    // Still below 2^31 - 1, which is 2147483647, so the size alone is no reason to refuse it.
    constexpr std::int64_t length = 1'900'000'000;
    // Each start's signature, and a few marked bytes inside the pieces.
    const std::vector<std::pair<std::int64_t, Bytes>> written{
        {1'860'000'001, kvzSignature()},         {1'860'000'001 + (1 << 20), {'a', 'b'}},
        {1'889'999'999, {'c', 0x00}},            {1'890'000'001, kvzSignature(kvzPattern1, 0x02)},
        {length - 299, kvzSignature()},          {length - 200, {'d'}},
        {length - 49, kvzSignature()},           {length, {'e'}},
    };
    const std::filesystem::path dir = std::filesystem::canonical(freshRunDirectory());
    const std::filesystem::path input = dir / "big.kvz";
    {
        // The inner block closes the stream, and so flushes it, before the size is checked and the
        // program reads the file.
        std::ofstream out(input, std::ios::binary);
        for (const auto& [position, bytes] : written) {
            // Turns a position counted from 1 into a file offset. Seeking past the end and writing
            // there leaves a gap that reads as zeros.
            out.seekp(position - 1);
            out << toString(bytes);
        }
    }
    ASSERT_EQ(std::filesystem::file_size(input), static_cast<std::uintmax_t>(length));
    const RunResult run = runCutter({input.string(), "ab"});
    // The fields are again the low 16 bits: start 1860000001 shows as 0x5901 and size 30000000 as
    // 0xc380. The fourth piece has 50 bytes, is shown as 49, and is skipped.
    EXPECT_EQ(run.out, targetLine(input.string()) +
                           "FindFileCount:4\r\n"
                           "Output:ab_01.KVZ : StartAddress:0x5901 : FileSize:0xc380\r\n"
                           "Output:ab_02.KVZ : StartAddress:0x1c81 : FileSize:0x9554\r\n"
                           "Output:ab_03.KVZ : StartAddress:0xb1d5 : FileSize:0x00fa\r\n"
                           "Skip  :ab_04.KVZ : StartAddress:0xb2cf : FileSize:0x0031\r\n");
    // Each piece as the container holds it: zeros but for the bytes written above.
    const auto piece = [&written](std::int64_t start, std::int64_t size) {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        for (const auto& [position, marked] : written) {
            for (std::size_t i = 0; i < marked.size(); ++i) {
                const std::int64_t at = position + static_cast<std::int64_t>(i) - start;
                // Marks outside the piece are passed over, so the whole table can be tried for
                // each piece. For the first one, 'c' at 1889999999 lands on index 29999998 and the
                // byte after it on 29999999, the last.
                if (at >= 0 && at < size) bytes[static_cast<std::size_t>(at)] = static_cast<char>(marked[i]);
            }
        }
        return bytes;
    };
    const std::map<std::string, std::string> expected{
        {"ab_01.KVZ", piece(1'860'000'001, 30'000'000)},
        {"ab_02.KVZ", piece(1'890'000'001, 9'999'700)},
        {"ab_03.KVZ", piece(length - 299, 250)},
    };
    std::map<std::string, std::string> pieces;
    // The pieces are read here because this directory is not the run's own. Everything but the
    // input is collected, so a leftover temporary file or an ab_04.KVZ would be an extra entry and
    // fail the comparison.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path() == input) continue;
        std::string& bytes = pieces[entry.path().filename().string()];
        bytes.resize(entry.file_size());
        std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_TRUE(pieces == expected) << "pieces differ";  // 40 MB are not worth printing
    std::filesystem::remove_all(dir);
}

// The name has five characters but 15 bytes in UTF-8 and 10 in code page 932, so it passes only if
// the limit of five counts characters and not bytes.
TEST(KvzCutter, JapaneseBaseName) {
    const Bytes piece = kvzPiece(120);
    const RunResult run = cut(concat({kvzHeader(8), piece}), {"日本語名前"});
    EXPECT_EQ(run.out, target(run) + programText("FindFileCount:1\r\n"
                                                 "Output:日本語名前_01.KVZ : StartAddress:0x0009 : FileSize:0x0077\r\n"));
    EXPECT_EQ(run.files, (Files{{"日本語名前_01.KVZ", toString(piece)}}));
}

// A full disk, a directory the program may not write to, an input it may not read: each ends the
// run with the failure line, pieces finished before stay, and no cut or temporary file is left.
TEST(KvzCutter, FaultsEndTheRunWithTheFailureLine) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "the faults are made with a POSIX file-size limit and user";
    const Bytes piece1 = kvzPiece(120, 1);
    const Bytes container = concat({kvzHeader(8), piece1, kvzPiece(300, 2), kvzPiece(120, 3)});
    const std::string firstTwo =
        "FindFileCount:3\r\n"
        "Output:in_01.KVZ : StartAddress:0x0009 : FileSize:0x0078\r\n"
        "Output:in_02.KVZ : StartAddress:0x0081 : FileSize:0x012c\r\n";
    struct Case {
        const char* what;
        std::optional<unsigned long> fileSizeLimit;
        std::map<std::string, std::filesystem::perms> modes;
        std::string outAfterTarget;
        Files files;
        std::string action, file, reason;  // of the note
        bool fileSizeSignal = false;
    } cases[] = {
        {"file size limit", 200, {}, firstTwo + failureLine, {{"in_01.KVZ", toString(piece1)}},
         "cannot write", "in_02.KVZ", "File too large"},
        // As a shell leaves it: the signal would end the process, so the program ignores it.
        {"file size limit, SIGXFSZ not ignored", 200, {}, firstTwo + failureLine, {{"in_01.KVZ", toString(piece1)}},
         "cannot write", "in_02.KVZ", "File too large", true},
        {"unwritable directory", {}, {{".", std::filesystem::perms(0555)}},
         "FindFileCount:3\r\nOutput:in_01.KVZ : StartAddress:0x0009 : FileSize:0x0078\r\n" + failureLine, {},
         "cannot write", "in_01.KVZ", "Permission denied"},
        {"unreadable input", {}, {{"in.kvz", std::filesystem::perms::none}}, failureLine, {},
         "cannot open", "in.kvz", "Permission denied"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.filesBefore = {{"in.kvz", toString(container)}, {"in_02.KVZ", "an older piece"}};
        options.fileSizeLimit = c.fileSizeLimit;
        options.fileSizeSignal = c.fileSizeSignal;
        options.modes = c.modes;
        options.unprivileged = true;
        const RunResult run = runCutter({"in.kvz"}, options);
        EXPECT_EQ(run.status, failureStatus) << c.what;
        EXPECT_EQ(run.out, target(run) + c.outAfterTarget) << c.what;
        EXPECT_EQ(run.err, note(c.action, run.directory + "/" + c.file, c.reason)) << c.what;
        EXPECT_EQ(run.files, c.files) << c.what;
        EXPECT_TRUE(run.removed.empty()) << c.what << ": the older in_02.KVZ is still there";
    }
}

// The file "mine" must be neither overwritten, which would list it in run.files, nor cleaned up,
// which would list it in run.removed.
TEST(KvzCutter, AFileNamedLikeATemporaryIsLeftAlone) {
    const Bytes piece = kvzPiece(120);
    const RunResult run = cut(concat({kvzHeader(8), piece}), {}, {{"in_01.KVZ.000000.part", "mine"}});
    EXPECT_EQ(run.files, (Files{{"in_01.KVZ", toString(piece)}}));
    EXPECT_TRUE(run.removed.empty());
}

// The bare word "--help" brings up the usage text, but "./--help" is an ordinary path, and the
// Target line shows it without the "./". The name "ab" has to be given, because a default name is
// cut at a "." and this file name has none.
TEST(KvzCutter, AContainerNamedLikeAnOptionIsReachedByItsPath) {
    const Bytes piece = kvzPiece(120);
    RunOptions options;
    options.filesBefore = {{"--help", toString(concat({kvzHeader(8), piece}))}};
    const RunResult run = runCutter({"./--help", "ab"}, options);
    EXPECT_EQ(run.out, target(run, "--help") +
                           "FindFileCount:1\r\n"
                           "Output:ab_01.KVZ : StartAddress:0x0009 : FileSize:0x0077\r\n");
    EXPECT_EQ(run.files, (Files{{"ab_01.KVZ", toString(piece)}}));
}

// The input is never replaced by one of its pieces: the piece whose file is the input ends the
// run with the failure line before anything is written for it, whichever name leads to it.
TEST(KvzCutter, APieceWhoseFileIsTheInputEndsTheRun) {
    const Bytes piece1 = kvzPiece(120, 1), piece2 = kvzPiece(120, 2);
    const std::string container = toString(concat({kvzHeader(8), piece1, piece2}));
    const std::string bothLines =
        "FindFileCount:2\r\n"
        "Output:GAME_01.KVZ : StartAddress:0x0009 : FileSize:0x0078\r\n"
        "Output:GAME_02.KVZ : StartAddress:0x0081 : FileSize:0x0077\r\n";
    const std::string firstLine = bothLines.substr(0, bothLines.rfind("Output:"));
    // Windows finds a file whatever the case of its name.
    const bool caseFolds = testingWindowsPrograms();
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> links;  // more names of the input
        std::string outAfterTarget;
        Files newFiles;
        std::string refused;  // the piece file that would be the input; empty when all are cut
    } cases[] = {
        {"the input is the first piece's file", "GAME_01.KVZ", {}, firstLine + failureLine, {}, "GAME_01.KVZ"},
        {"a hard link of the input is the second piece's file", "in.kvz", {"GAME_02.KVZ"},
         bothLines + failureLine, {{"GAME_01.KVZ", toString(piece1)}}, "GAME_02.KVZ"},
        {"the input's name differs in case only", "game_01.kvz", {},
         caseFolds ? firstLine + failureLine : bothLines,
         caseFolds ? Files{} : Files{{"GAME_01.KVZ", toString(piece1)}, {"GAME_02.KVZ", toString(piece2)}},
         caseFolds ? "GAME_01.KVZ" : ""},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.directory = freshRunDirectory();
        std::ofstream(std::filesystem::path(options.directory) / c.input, std::ios::binary) << container;
        for (const std::string& link : c.links) {
            std::filesystem::create_hard_link(std::filesystem::path(options.directory) / c.input,
                                              std::filesystem::path(options.directory) / link);
        }
        const RunResult run = runCutter({c.input, "GAME"}, options);
        EXPECT_EQ(run.status, c.refused.empty() ? cutStatus : failureStatus) << c.what;
        EXPECT_EQ(run.out, target(run, c.input) + c.outAfterTarget) << c.what;
        EXPECT_EQ(run.err, c.refused.empty() ? ""
                                             : note("cannot write", run.directory + "/" + c.refused,
                                                    "it is the input, which is never replaced"))
            << c.what;
        Files expected = c.newFiles;
        expected[c.input] = container;  // made by the case, so listed: unchanged
        for (const std::string& link : c.links) expected[link] = container;
        EXPECT_EQ(run.files, expected) << c.what;
    }
}

// Natively a name is bytes: those that are no text of the locale reach the files unchanged and
// show as '?' in the lines.
TEST(KvzCutter, NameBytesThatAreNoTextOfTheLocale) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "a Windows program gets its command line as UTF-16 text";
    const Bytes piece = kvzPiece(120);
    const std::string container = toString(concat({kvzHeader(8), piece}));
    // A printf format: %s takes the name as shown, which differs from the name on disk in each
    // case with undecodable bytes.
    const std::string lines = "FindFileCount:1\r\nOutput:%s_01.KVZ : StartAddress:0x0009 : FileSize:0x0077\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string input, shownInput, shownName, piece;
    } cases[] = {
        {{"bad\xFF\xFE.kvz"}, "bad\xFF\xFE.kvz", "bad??.kvz", "bad??", "bad\xFF\xFE_01.KVZ"},
        {{"d\xFF/in.kvz"}, "d\xFF/in.kvz", "d?/in.kvz", "in", "d\xFF/in_01.KVZ"},
        {{"in.kvz", "\xFF\xFE"}, "in.kvz", "in.kvz", "??", "\xFF\xFE_01.KVZ"},
        // Shift_JIS names: 日本, and ソ, whose second byte is a backslash.
        {{"\x93\xFA\x96\x7B.kvz"}, "\x93\xFA\x96\x7B.kvz", "???{.kvz", "???{", "\x93\xFA\x96\x7B_01.KVZ"},
        {{"\x83\x5C.kvz"}, "\x83\x5C.kvz", "?\\.kvz", "?\\", "\x83\x5C_01.KVZ"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.filesBefore = {{c.input, container}};
        const RunResult run = runCutter(c.args, options);
        char expected[256];
        std::snprintf(expected, sizeof expected, lines.c_str(), c.shownName.c_str());
        EXPECT_EQ(run.out, "Target:" + run.directory + "/" + c.shownInput + "\r\n" + expected) << c.input;
        EXPECT_EQ(run.files, (Files{{c.piece, toString(piece)}})) << c.input;
    }
}

namespace {

// What the manual page's section "The texts as bytes" states: each text (a line of its example),
// and the code page 932 bytes on the indented lines below it.
std::map<std::string, std::string> manualPageBytes() {
    std::ifstream page(KVZ_CUTTER_MAN_PAGE);
    std::map<std::string, std::string> texts;
    std::string line, text;
    bool section = false, example = false;
    while (std::getline(page, line)) {
        // Tested first, because the heading itself starts with ".S" and would otherwise match the
        // branch that ends the section.
        if (line.starts_with(".SS \"The texts as bytes\"")) {
            section = true;
        } else if (section && line.starts_with(".S")) {
            break;
        } else if (section && (line == ".EX" || line == ".EE")) {
            example = line == ".EX";
        } else if (example && line.starts_with("  ")) {
            std::istringstream hex(line);
            // Bytes are appended, so a text may have several indented lines. A line "  41 42" adds
            // "AB", and reading stops at the line's end or at the first word that is not
            // hexadecimal.
            for (unsigned byte = 0; hex >> std::hex >> byte;) texts[text] += static_cast<char>(byte);
        } else if (example) {
            text = line;
        }
    }
    return texts;
}

}  // namespace

// The manual page is checked against real runs: each text it states has to appear as a whole line
// of some run. Changing a message in the program or on the page alone makes this fail.
TEST(KvzCutter, TheTextsAreTheBytesTheManualPageStates) {
    const std::map<std::string, std::string> stated = manualPageBytes();
    // Without this check, a renamed heading or a changed page layout would give an empty map, and
    // the loop at the end would pass without comparing anything.
    ASSERT_EQ(stated.size(), 8u) << "three usage lines and five messages";
    // Every line of the runs that write those texts, without its CR LF.
    std::set<std::string> lines;
    const auto collect = [&lines](const RunResult& run) {
        // Each step takes the text up to the next CR LF and goes on two bytes behind it. Text
        // after the last CR LF is not collected, so a message that lacks its line end counts as
        // absent.
        for (std::size_t at = 0, end; (end = run.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
            lines.insert(run.out.substr(at, end - at));
        }
    };
    // These six runs cover the eight texts: the first gives the three usage lines, and each of the
    // others one message. The name checks answer before the input is opened, so in.kvz and
    // game01.kvz need not exist.
    collect(runCutter({}));
    collect(runCutter({"in.kvz", "abcdef"}));
    collect(runCutter({"game01.kvz"}));
    collect(runCutter({"\"\""}));
    collect(cut(kvzFiller(300)));
    collect(cut(kvzPiece(300)));
    for (const auto& [text, bytes] : stated) {
        // Natively the locale is UTF-8: the text itself. A Windows program writes code page 932.
        EXPECT_EQ(lines.count(testingWindowsPrograms() ? bytes : text), 1u) << text;
    }
}

// ---- Cases that only a Windows run can show ----

TEST(KvzCutterOnWindows, ArgumentTextFollowsTheProgramsName) {
    if (!testingWindowsPrograms()) GTEST_SKIP() << "a Windows command line holds the program's name";
    // The command line must name the program the way Windows sees it, not by its host path.
    const std::string name = programView(cutter());
    const Bytes container = concat({kvzHeader(8), kvzPiece(120)});
    const std::string cutLines = "FindFileCount:1\r\nOutput:ab_01.KVZ : StartAddress:0x0009 : FileSize:0x0077\r\n";
    struct Case {
        std::string commandLine;
        bool usage;
    } cases[] = {
        {name + " in.kvz ab", false},
        {"\"" + name + "\"   in.kvz ab", false},  // the blanks after the name belong to it
        {"\"" + name + "\"\t in.kvz ab", false},
        {"\"" + name + "\"", true},
        {"\"" + name + "\"    ", true},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.filesBefore = {{"in.kvz", toString(container)}};
        options.windowsCommandLine = c.commandLine;
        // runProgram is called directly with no arguments, since runCutter would replace the
        // hand-written command line. Its spacing is the point of the test: extra blanks or a tab
        // after the quoted name must not count as arguments, and a name with nothing but blanks
        // behind it gives the usage text.
        const RunResult run = runProgram(cutter(), {}, options);
        EXPECT_EQ(run.out, c.usage ? usageText : target(run) + cutLines) << c.commandLine;
    }
}

namespace {

std::size_t characterCount(const std::string& utf8) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
    // once. 日 is E6 97 A5, and only E6 is counted.
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Directories of the character fill below the run directory, so that the full path of file in
// the deepest of them has exactly length characters.
std::string subdirectoryFor(const std::string& runDirectory, const std::string& fill, std::size_t length,
                            const std::string& file) {
    // The length of the path if file lay directly in the run directory. The caller's length must
    // not be below it, since the unsigned subtraction that follows would wrap to a huge number.
    const std::size_t used = characterCount(programView(runDirectory + "/" + file));
    std::size_t left = length - used;  // the directories, each with its separator
    std::string path;
    while (left > 0) {
        // A host file name holds at most 255 bytes; keep the last directory at two characters or more.
        std::size_t size = std::min<std::size_t>(left - 1, 80);
        // A remainder of 1 would leave room for a separator but no name. With left at 82, size
        // drops from 80 to 79, so 2 remain for a one-character directory and its separator.
        if (left - 1 - size == 1) --size;
        path += (path.empty() ? "" : "/");
        for (std::size_t i = 0; i < size; ++i) path += fill;
        left -= size + 1;
    }
    return path;
}

}  // namespace

TEST(KvzCutterOnWindows, FullPathOfAtMost259Characters) {
    if (!testingWindowsPrograms()) GTEST_SKIP() << "the ANSI full-path call of Windows stops at MAX_PATH";
    const Bytes piece = kvzPiece(120);
    const Bytes container = concat({kvzHeader(8), piece});
    // ab_01.KVZ is as long as piece.kvz, so the piece file's path is no longer than the input's.
    for (const std::string fill : {"a", "日"}) {
        for (const std::size_t length : {259, 260}) {
            RunOptions options;
            options.directory = freshRunDirectory();
            options.subdirectory = subdirectoryFor(options.directory, fill, length, "piece.kvz");
            const std::string input = options.subdirectory + "/piece.kvz";
            const std::string fullPath = programView(options.directory + "/" + input);
            ASSERT_EQ(characterCount(fullPath), length);
            ASSERT_LT(programText(fullPath).size(), 512u);  // Japanese: still inside the 512-byte buffer
            options.filesBefore = {{input, toString(container)}};
            const RunResult run = runCutter({"piece.kvz", "ab"}, options);
            if (length == 259) {
                EXPECT_EQ(run.out, target(run, input) +
                                       "FindFileCount:1\r\n"
                                       "Output:ab_01.KVZ : StartAddress:0x0009 : FileSize:0x0077\r\n")
                    << fill;
                EXPECT_EQ(run.files, (Files{{options.subdirectory + "/ab_01.KVZ", toString(piece)}})) << fill;
            } else {
                EXPECT_EQ(run.status, failureStatus) << fill;
                EXPECT_EQ(run.out, failureLine) << fill;
                EXPECT_EQ(run.err, "KVZ_Cutter: cannot find the full path of \"piece.kvz\": "
                                   "it cannot be resolved, or its full path is too long\r\n")
                    << fill;
                EXPECT_TRUE(run.files.empty()) << fill;
            }
        }
    }
}
