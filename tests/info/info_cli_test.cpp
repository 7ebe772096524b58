// d88info as a user runs it: each case shows its images and the exact bytes of standard output
// and standard error, and every file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "fat_builder.h"
#include "info_disks.h"
#include "host_tools.h"
#include "run_program.h"

namespace {

using namespace d88test;
using nlohmann::json;
using Files = std::map<std::string, std::string>;

// The path macro goes through programUnderTest, as the extractors' macros do further down, so that
// helper alone decides how a tool under test is reached.
std::string info() { return programUnderTest(D88INFO_PATH); }

// The base of the runs of d88info in these tests. options is a copy, so a caller can set limits,
// an output or a directory, and its own object stays as it was after the files are added.
RunResult runInfoWith(const Files& files, const std::vector<std::string>& args, RunOptions options = {}) {
    // insert keeps an entry that options.filesBefore already holds under the same name; a file
    // given in both places keeps the bytes from options.
    options.filesBefore.insert(files.begin(), files.end());
    return runProgram(info(), args, options);
}

// The image is put in place as image.d88 whatever args says, so args must use that name to reach
// it. Cases with a wrong command line rely on this: the file is there even when no argument names
// it.
RunResult runInfo(const Bytes& image, const std::vector<std::string>& args = {"image.d88"}) {
    return runInfoWith({{"image.d88", toString(image)}}, args);
}

// Binary mode keeps the bytes as they are on a platform that would translate line ends. A file
// that cannot be opened gives an empty string rather than an error, so a misplaced sample shows up
// as a failed expectation in the test that uses it.
std::string readSource(const std::string& relative) {
    std::ifstream in(std::filesystem::path(D88TOOLS_SOURCE_DIR) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text for a wrong command line: the usage that --help starts with.
std::string usage() {
    // The line ends are CR LF with no platform branch, as in the other reports and messages
    // expected in these tests. The program is named as programView gives it, not by a fixed word,
    // so the text follows the path the tool is run by.
    return "Usage: " + programView(info()) + " [--json] [--svg=DIR] IMAGE...\r\nTry '" + programView(info()) +
           " --help' for more.\r\n";
}

// What --help prints: one usage, the one that works.
std::string help() {
    // Shares the first line with usage() but has no "Try ... --help" line, which would be
    // pointless in the help itself. The text is compared whole, so a change to the wording or the
    // wrapping of the tool's help must be made here too.
    return "Usage: " + programView(info()) +
           " [--json] [--svg=DIR] IMAGE...\r\n"
           "Shows each disk of each D88 image: name, media byte, size, tracks present, which extractor\r\n"
           "(d88lsn or d88ts) reads its directory, the files of every layout the disk fits (name,\r\n"
           "start, length and whether all their sectors are there), and a map of the sectors of every\r\n"
           "track. --json prints the same as one JSON document, with several images one a line.\r\n"
           "--svg=DIR also writes a picture of the sectors of each disk into DIR, named\r\n"
           "IMAGE.diskN.svg. --diskdefs=FILE adds CP/M disk definitions in cpmtools' diskdefs format,\r\n"
           "tried before the built-in ones. --help prints this text, --version the version and this text.\r\n";
}

// getline splits at LF only, so a line of a report keeps its CR; that is why expected lines below
// end in \r. A final LF adds no empty line: a single JSON document ending in CR LF counts as one
// line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

// Picks lines by their indent. Four spaces before the mark belong to notes under a track, or under
// a layout such as the one on cross-linked entries; notes on a disk or an image have two spaces
// and are not picked.
std::vector<std::string> anomalyLines(const std::string& out) {
    std::vector<std::string> found;
    for (const std::string& line : lines(out)) {
        if (line.starts_with("    ! ")) found.push_back(line);
    }
    return found;
}

}  // namespace

// The cases cover no image at all, an option given twice, a value where --json takes none, and
// --svg without its value. "--svg" followed by "image.d88" is also wrong: the value must be joined
// with "=", and the next argument is not taken for it.
TEST(D88InfoCommandLine, WrongCommandLineGetsTheUsageTextAndStatus1) {
    const std::vector<std::vector<std::string>> commandLines = {
        {}, {"--json"}, {"image.d88", "--json", "--json"},
        {"--json=1", "image.d88"}, {"--svg", "image.d88"}, {"--svg=", "image.d88"},
        {"--svg", "--json", "image.d88"}, {"image.d88", "--svg"}, {"--svg=a", "--svg=b", "image.d88"},
    };
    for (const auto& args : commandLines) {
        // A readable image is present in each case, so status 1 can come from the command line and
        // not from a file that is not there.
        const RunResult result = runInfo(buildImage({gamesDisk()}), args);
        std::string shown;
        // Joins the arguments into a label for failures; for the case without arguments the label
        // is empty.
        for (const std::string& arg : args) shown += arg + " ";
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(result.err, usage()) << shown;
        // result.files leaves out files that were there before the run and are unchanged, so it is
        // empty here although image.d88 stands in the directory. Cases with --svg=a also show that
        // no picture was begun before the command line was refused.
        EXPECT_TRUE(result.files.empty()) << shown;
    }
}

// The name in the message ends before "=", so "--bogus=1" is reported as "--bogus". The escape
// byte is shown as the four characters \x1B, which keeps an argument from sending control
// sequences to the terminal. In the last case "--text" comes after "--" and is not what gets
// named.
TEST(D88InfoCommandLine, AnUnknownOptionIsNamedBeforeTheUsage) {
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"image.d88", "--text"}, "--text"},
        {{"--bogus=1", "image.d88"}, "--bogus"},
        {{"--json", "image.d88", "--b\x1B[2J"}, "--b\\x1B[2J"},
        {{"--bogus", "--", "--text"}, "--bogus"},
    };
    // The image stands first in some cases and last in others; either way the output stays empty,
    // so the options are checked before a report goes out.
    for (const auto& c : cases) {
        const RunResult result = runInfo(buildImage({gamesDisk()}), c.args);
        EXPECT_EQ(result.status, 1) << c.named;
        EXPECT_EQ(result.out, "") << c.named;
        EXPECT_EQ(result.err, "d88info: unknown option " + c.named + "\r\n" + usage()) << c.named;
        EXPECT_TRUE(result.files.empty()) << c.named;
    }
}

// --help takes precedence over an image and --json on the same line: the output is the help alone,
// with no report. --version prints its one line and then the same help.
TEST(D88InfoCommandLine, HelpAndVersionPrintTheUsageOnStandardOutput) {
    const std::string version = "d88info " + std::string(D88TOOLS_VERSION) + "\r\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, help()},
        {{"image.d88", "--json", "--help"}, help()},
        {{"--version"}, version + help()},
    };
    for (const auto& c : cases) {
        const RunResult result = runInfo(buildImage({gamesDisk()}), c.args);
        EXPECT_EQ(result.status, 0) << c.args.front();
        EXPECT_EQ(result.out, c.out) << c.args.front();
        EXPECT_EQ(result.err, "") << c.args.front();
    }
    // An image of that name is reached as ./--help, or after "--".
    for (const std::vector<std::string>& args : {std::vector<std::string>{"./--help"}, {"--", "--help"}}) {
        // The file is literally named --help and holds 16 zero bytes, far below the 688 of a disk
        // header. A report with that complaint proves that the argument was opened as an image.
        // The report repeats the path as it was given, so args.back() is "./--help" in one run and
        // "--help" in the other.
        const RunResult result = runInfoWith({{"--help", toString(Bytes(16, 0))}}, args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, args.back() + ": 0 disks\r\n  ! not a D88 image: 16 bytes, less than a disk header\r\n");
        EXPECT_EQ(result.err, "");
    }
}

// One image that cannot be opened makes the final status 1 but does not end the run: the images
// after it still get their reports, in the order of the command line.
TEST(D88InfoCommandLine, ImagesThatCannotBeOpenedAreReportedAndTheOthersStillAre) {
    // The entry folder.d88/x exists to make folder.d88 a directory. The file -dash.d88 starts with
    // a single dash and is still taken as an image; its 10 bytes are no D88 image, yet it opens,
    // so it gets a report and no message on standard error.
    const Files files = {{"a.d88", toString(buildImage({gamesDisk()}))},
                         {"b.d88", toString(buildImage({mainDisk()}))},
                         {"folder.d88/x", ""},
                         {"-dash.d88", toString(Bytes(10, 0))}};
    const std::string missing = "d88info: cannot open \"missing.d88\": No such file or directory\r\n";
    const std::string folder = "d88info: cannot open \"folder.d88\": Is a directory\r\n";
    for (const bool asJson : {false, true}) {
        std::vector<std::string> args = {"a.d88", "missing.d88", "folder.d88", "-dash.d88", "b.d88"};
        // Puts --json between missing.d88 and folder.d88, so the option must hold for a.d88, named
        // before it, as well as for the images after it.
        if (asJson) args.insert(args.begin() + 2, "--json");
        const RunResult result = runInfoWith(files, args);
        EXPECT_EQ(result.status, 1);
        // Both messages come out in the order of the arguments, and they are the same text whether
        // the reports are plain or JSON.
        EXPECT_EQ(result.err, missing + folder);
        std::vector<std::string> reports;  // the image each report is for
        for (const std::string& line : lines(result.out)) {
            if (asJson) {
                // Under --json every line must be a document of its own; parse throws on anything
                // else, which fails the test.
                reports.push_back(json::parse(line)["image"]);
            } else if (line.front() != ' ' && !line.starts_with("disk ")) {
                // In the plain report the line of an image is the one that neither is indented nor
                // starts with "disk ". Cutting "a.d88: 1 disk" at the first ": " leaves "a.d88".
                reports.push_back(line.substr(0, line.find(": ")));
            }
        }
        EXPECT_EQ(reports, (std::vector<std::string>{"a.d88", "-dash.d88", "b.d88"})) << result.out;
        EXPECT_TRUE(result.files.empty());
    }
}

TEST(D88InfoCommandLine, NotesShowAPathsOtherBytesAsHex) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "wine hands a Windows program its arguments in the ANSI code page";
    // No file is put in place, so the path can only fail to open. The message shows the two bytes
    // 0x1B and 0xFF as \x1B and \xFF with capital digits, while the printable "[2J" between them
    // stays as it is.
    const RunResult result = runInfoWith({}, {"bad\x1b[2J\xff.d88"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "d88info: cannot open \"bad\\x1B[2J\\xFF.d88\": No such file or directory\r\n");
}

// Compares a whole report byte for byte, so any change to wording, spacing or order must be made
// here as well. Both disks hold a directory but not the tracks their files start on, which is why
// the files are listed with "first sector missing".
TEST(D88InfoReport, ShowsEveryDiskWithItsLayoutFilesAndSectorMap) {
    const RunResult result = runInfo(buildImage({gamesDisk(), mainDisk()}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.files.empty());
    // The sizes follow from the format: 688 bytes of disk header, and 16 bytes of header for each
    // sector. Disk 1 has 18 sectors of 512 bytes: 688 + 18 x 528 = 10192. Disk 2 has 20 of 512 and
    // 16 of 256: 688 + 20 x 528 + 16 x 272 = 15600. Each entry of a track line is C H R N in hex;
    // track 02 shows C 1 and H 0, as the index C x 2 + H says.
    EXPECT_EQ(result.out,
              "image.d88: 2 disks\r\n"
              "disk 1: \"GAMES\", media 0x10, 10192 bytes, 2 tracks present\r\n"
              "  2DD, header 688 bytes, tracks indexed C x 2 + H, not write-protected, content SHA-1 94b11a1779c298045e64039731311108fae37a87\r\n"
              "  layout lsn, 2 files: run d88lsn\r\n"
              "    \"GAME.BAS\" at track 02 sector 03, 1536 bytes: first sector missing\r\n"
              "    \"README\" at track 03 sector 04, 512 bytes: first sector missing\r\n"
              "  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, "
              "00 00 06 02, 00 00 07 02, 00 00 08 02, 00 00 09 02\r\n"
              "  track 01: 00 01 01 02, 00 01 02 02, 00 01 03 02, 00 01 04 02, 00 01 05 02, "
              "00 01 06 02, 00 01 07 02, 00 01 08 02, 00 01 09 02\r\n"
              "disk 2: \"\", media 0x00, 15600 bytes, 3 tracks present\r\n"
              "  2D, header 688 bytes, tracks indexed C x 2 + H, not write-protected, content SHA-1 "
              "6e5e1bd9adccb75299dfe54cbaea662ad9185f67\r\n"
              "  layout ts, 1 file: run d88ts\r\n"
              "    \"MAIN.BAS\" at track 04 sector 01, 1000 bytes: first sector missing\r\n"
              "  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, "
              "00 00 06 02, 00 00 07 02, 00 00 08 02, 00 00 09 02, 00 00 0a 02\r\n"
              "  track 01: 00 01 01 01, 00 01 02 01, 00 01 03 01, 00 01 04 01, 00 01 05 01, "
              "00 01 06 01, 00 01 07 01, 00 01 08 01, 00 01 09 01, 00 01 0a 01, 00 01 0b 01, "
              "00 01 0c 01, 00 01 0d 01, 00 01 0e 01, 00 01 0f 01, 00 01 10 01\r\n"
              "  track 02: 01 00 01 02, 01 00 02 02, 01 00 03 02, 01 00 04 02, 01 00 05 02, "
              "01 00 06 02, 01 00 07 02, 01 00 08 02, 01 00 09 02, 01 00 0a 02\r\n");
}

// Covers the states an entry can be reported in here: whole, partial, first sector missing and
// empty. The entry whose name starts with 0xF9 is not listed, so seven entries give six files.
TEST(D88InfoReport, EachFileTellsWhetherItsSectorsAreAllThere) {
    // lsnEntry takes name, extension, first LSN and length in sectors. With nine sectors a track,
    // counted from 0, LSN 20 is 2 x 9 + 2: track 2, sector 3. FAR's 1475 is 163 x 9 + 8: track a3,
    // sector 9, far beyond the four tracks made here.
    Disk disk = lsnDisk({lsnEntry("WHOLE", "BIN", 9, 2), lsnEntry("CUT", "", 20, 3), lsnEntry("GONE", "", 30, 1),
                         lsnEntry("FAR", "", 1475, 1), lsnEntry("\xF9OLD", "", 9, 1), lsnEntry("EMPTY", "", 9, 0),
                         lsnEntry("\x83Q\x81[", "\xff", 11, 1)},
                        4);
    auto& track2 = disk.tracks[2].sectors;
    // CUT covers LSN 20 to 22. Without 21 the file is read up to the gap, so 512 of its 1536 bytes
    // count, although the sector for LSN 22 is still on the disk.
    track2.erase(track2.begin() + 3);  // LSN 21 (track 2, R=4)
    // The sector keeps its C, H and R, but the file looks for size code 2; one with another code
    // counts as missing, not as a sector of odd length.
    findSector(disk, 3, 4)->n = 3;     // LSN 30 (track 3, R=4) has another size code
    const RunResult result = runInfo(buildImage({disk}));
    EXPECT_EQ(result.status, 0);
    // Decoded to the output's text: UTF-8 here, the console's code page 932 on Windows.
    const std::string decodedName = testingWindowsPrograms() ? "\x83Q\x81[" : "\xE3\x82\xB2\xE3\x83\xBC";
    const std::vector<std::string> all = lines(result.out);
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.begin() + 10),
              (std::vector<std::string>{
                  "  layout lsn, 6 files: run d88lsn\r",
                  "    \"WHOLE.BIN\" at track 01 sector 01, 1024 bytes: whole\r",
                  "    \"CUT\" at track 02 sector 03, 1536 bytes: partial, 512 bytes read\r",
                  "    \"GONE\" at track 03 sector 04, 512 bytes: first sector missing\r",
                  "    \"FAR\" at track a3 sector 09, 512 bytes: first sector missing\r",
                  "    \"EMPTY\" at track 01 sector 01, 0 bytes: empty\r",
                  "    \"" + decodedName + ".\\xFF\" at track 01 sector 03, 512 bytes: whole\r",
              }));
}

// Entries over the same sectors (cross-linked): each says how many of its sectors another holds
// too, and the directory how many entries share; an entry of length 0 shares nothing.
TEST(D88InfoReport, EntriesThatShareSectorsAreSaidSo) {
    const Disk disk = lsnDisk({lsnEntry("A", "", 9, 3), lsnEntry("B", "", 10, 1), lsnEntry("C", "", 14, 1),
                               lsnEntry("D", "", 9, 0), lsnEntry("E", "", 11, 2)},
                              3);
    const RunResult result = runInfo(buildImage({disk}));
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> all = lines(result.out);
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.begin() + 10),
              (std::vector<std::string>{
                  "  layout lsn, 5 files: run d88lsn\r",
                  "    ! 3 entries share sectors with another (cross-linked)\r",
                  "    \"A\" at track 01 sector 01, 1536 bytes: whole; 2 sectors shared with other entries\r",
                  "    \"B\" at track 01 sector 02, 512 bytes: whole; 1 sector shared with other entries\r",
                  "    \"C\" at track 01 sector 06, 512 bytes: whole\r",
                  "    \"D\" at track 01 sector 01, 0 bytes: empty\r",
                  "    \"E\" at track 01 sector 03, 1024 bytes: whole; 1 sector shared with other entries\r",
              }));
    // The same disk again as JSON, where the figures must agree with the text: crossLinked counts
    // entries, sharedSectors counts the sectors of one entry.
    const json fit = json::parse(runInfo(buildImage({disk}), {"--json", "image.d88"}).out)["disks"][0]["layouts"][0];
    EXPECT_EQ(fit["crossLinked"], 3);
    EXPECT_EQ(fit["entries"][0]["sharedSectors"], 2);
    // C shares nothing, and the key is then absent rather than 0; a reader of the JSON has to
    // allow for that.
    EXPECT_FALSE(fit["entries"][2].contains("sharedSectors"));
}

// The first layout named is the one the disk is said to have, with the tool to run; a further fit
// follows as "also layout", even when it holds no files.
TEST(D88InfoReport, ADiskThatFitsBothLayoutsListsTheFilesOfEach) {
    Disk disk = tsDisk({tsEntry("MAIN", "BAS", 4, 1, 1000), tsEntry("SUB", "", 5, 1, 10)}, 6);
    // Sector 2 of track 0 is where the lsn directory begins, and offset 16 is the start of slot 1,
    // the number JSON gives a disk's first file. The end mark there closes the directory before
    // any entry.
    findSector(disk, 0, 2)->data[16] = 0xFF;  // an empty lsn directory as well
    const RunResult result = runInfo(buildImage({disk}));
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> all = lines(result.out);
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.begin() + 7),
              (std::vector<std::string>{
                  "  layout ts, 2 files: run d88ts\r",
                  "    \"MAIN.BAS\" at track 04 sector 01, 1000 bytes: whole\r",
                  "    \"SUB\" at track 05 sector 01, 10 bytes: whole\r",
                  "  also layout lsn, 0 files: d88lsn reads it too\r",
              }));
    // The sector map follows straight after the last layout, so no further fit was listed.
    EXPECT_EQ(all[7].substr(0, 11), "  track 00:");
}

// The layout is that of the directory as its extractor reads it: a sector of the directory's track
// that the directory does not take (renumbered, as on protected disks, or a boot sector of another
// size) is damage of that track, and a disk from which d88lsn or d88ts writes a file has a layout.
// Each disk: what d88info names, the damage it shows, and the files each extractor writes.
TEST(D88InfoReport, TheLayoutIsJudgedByTheDirectoryAsTheExtractorReadsIt) {
    // Three different seeds, so a file written under the wrong name or from the wrong sectors does
    // not compare equal. The sizes fit the entries below: one sector, three sectors, and 300 bytes
    // that need two sectors of 256.
    const Bytes hello = patternBytes(512, 1), data = patternBytes(1536, 2), prog = patternBytes(300, 3);
    Disk lsnGood = lsnDisk({lsnEntry("HELLO", "BAS", 9, 1), lsnEntry("DATA", "BIN", 20, 3)}, 4);
    writeLsnFile(lsnGood, 9, hello);
    writeLsnFile(lsnGood, 20, data);
    Disk tsGood = tsDisk({tsEntry("PROG", "", 2, 1, 300)}, 3);
    writeTsFile(tsGood, 2, 1, prog);
    // Takes the disk by value and hands back the altered copy, so lsnGood and tsGood stay whole
    // for the rows that follow. The sector must exist, since the result of findSector is used
    // unchecked. change is a plain function pointer, which is why the lambdas passed in capture
    // nothing.
    const auto changed = [](Disk disk, int track, int r, void (*change)(Sector&)) {
        change(*findSector(disk, track, r));
        return disk;
    };
    // Removes the sector by its record number, not its position, so the others keep their numbers
    // and the track shows a gap. This too works on a copy.
    const auto without = [](Disk disk, int track, int r) {
        std::erase_if(disk.tracks[track].sectors, [r](const Sector& sector) { return sector.r == r; });
        return disk;
    };
    const Files lsnFiles = {{"HELLO.BAS", toString(hello)}, {"DATA.BIN", toString(data)}};
    const Files tsFiles = {{"PROG", toString(prog)}};
    // Each row pairs a disk with what the three programs must make of it. A renumbered sector
    // leaves a gap up to its new number: sector 9 turned into 0xF5 is reported as "R 09-f4
    // missing", and on the ts disk 16 turned into 0x20 as "R 10-1f missing".
    const struct {
        const char* what;
        Disk disk;
        std::string layoutLine;
        std::vector<std::string> damage;  // every "    ! " line of the report
        std::string layout;               // in the JSON
        // A json value and not an int, because a disk without a layout has null here, which
        // differs from a fit with 0 files.
        json files;
        // What d88lsn and d88ts leave behind. An empty map means that the tool writes nothing; it
        // still ends with status 0, as the checks below ask for every row.
        Files byLsn, byTs;
    } cases[] = {
        {"lsn", lsnGood, "  layout lsn, 2 files: run d88lsn", {}, "lsn", 2, lsnFiles, {}},
        {"lsn, sector 9 of the directory's track renumbered",
         changed(lsnGood, 0, 9, [](Sector& s) { s.r = 0xF5; }),
         "  layout lsn, 2 files: run d88lsn", {"    ! R 09-f4 missing\r"}, "lsn", 2, lsnFiles, {}},
        {"lsn, a boot sector of 256 bytes",
         changed(lsnGood, 0, 1, [](Sector& s) { s.n = 1, s.data.resize(256); }),
         "  layout lsn, 2 files: run d88lsn", {"    ! sector 1 (00 00 01 01): N differs from the track's 02\r"}, "lsn",
         2, lsnFiles, {}},
        // The read stops at sector 4, after the entries and their end mark.
        {"lsn, directory sector 4 missing", without(lsnGood, 0, 4), "  layout lsn, 2 files: run d88lsn",
         {"    ! R 04 missing\r"}, "lsn", 2, lsnFiles, {}},
        // Nothing of the directory is read: d88lsn lists 191 zero slots and writes nothing.
        {"lsn, directory sector 2 missing", without(lsnGood, 0, 2),
         "  layout unknown: no directory that d88lsn or d88ts reads, and no other file system fits", {"    ! R 02 missing\r"}, "unknown", nullptr, {},
         {}},
        // The read stops at once, but leaves the short sector's bytes, which hold the entries.
        {"lsn, directory sector 2 of 128 bytes", changed(lsnGood, 0, 2, [](Sector& s) { s.data.resize(128); }),
         "  layout lsn, 2 files: run d88lsn", {"    ! sector 2 (00 00 02 02): 128 data bytes, not 512\r"}, "lsn", 2,
         lsnFiles, {}},
        {"ts", tsGood, "  layout ts, 1 file: run d88ts", {}, "ts", 1, {}, tsFiles},
        {"ts, sector 16 of the directory's track renumbered", changed(tsGood, 1, 16, [](Sector& s) { s.r = 0x20; }),
         "  layout ts, 1 file: run d88ts", {"    ! R 10-1f missing\r"}, "ts", 1, {}, tsFiles},
        {"ts, directory sector 5 missing", without(tsGood, 1, 5), "  layout ts, 1 file: run d88ts",
         {"    ! R 05 missing\r"}, "ts", 1, {}, tsFiles},
        {"ts, directory sector 1 of 64 bytes", changed(tsGood, 1, 1, [](Sector& s) { s.data.resize(64); }),
         "  layout ts, 1 file: run d88ts", {"    ! sector 1 (00 01 01 01): 64 data bytes, not 256\r"}, "ts", 1, {},
         tsFiles},
    };
    for (const auto& c : cases) {
        const Bytes image = buildImage({c.disk});
        const RunResult report = runInfo(image);
        EXPECT_EQ(report.status, 0) << c.what;
        const std::vector<std::string> all = lines(report.out);
        ASSERT_GE(all.size(), 4u) << c.what;
        EXPECT_EQ(all[3], c.layoutLine + "\r") << c.what << "\n" << report.out;
        std::vector<std::string> damage;
        for (const std::string& line : all) {
            if (line.starts_with("    ! ")) damage.push_back(line);
        }
        EXPECT_EQ(damage, c.damage) << c.what << "\n" << report.out;
        const RunResult asJson = runInfo(image, {"--json", "image.d88"});
        const json disk = json::parse(asJson.out)["disks"][0];
        EXPECT_EQ(disk["layout"], c.layout) << c.what;
        // Must equal the count in the text line, or be null when no layout is found.
        EXPECT_EQ(disk["files"], c.files) << c.what;
        RunOptions options;
        options.filesBefore["image.d88"] = toString(image);
        // Both extractors run on the same image, so a row also pins that the tool for the other
        // layout finds nothing to write. The pairs hold pointers to the maps of the row, which
        // avoids copying the file contents.
        for (const auto& [program, files] : {std::pair{D88LSN_PATH, &c.byLsn}, std::pair{D88TS_PATH, &c.byTs}}) {
            const RunResult run = runProgram(programUnderTest(program), {"image.d88"}, options);
            EXPECT_EQ(run.status, 0) << c.what << ": " << program;
            // Compares names and contents together: a file too many, one left out or a changed
            // byte all fail here.
            EXPECT_EQ(run.files, *files) << c.what << ": " << program;
        }
    }
}

// 0x2AF is 687, one byte short of the 688 of a disk header, and the second run has no bytes at
// all. Neither is an error of the run: the status is 0, and the problem is part of the report.
TEST(D88InfoReport, ImageWithoutAWholeDiskHeaderShowsNoDisks) {
    const RunResult text = runInfo(Bytes(0x2AF, 0));
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "image.d88: 0 disks\r\n  ! not a D88 image: 687 bytes, less than a disk header\r\n");
    const RunResult asJson = runInfo({}, {"--json", "image.d88"});
    EXPECT_EQ(asJson.status, 0);
    // Compared as text and not parsed, which also pins the order of the keys, the lack of spaces
    // and the CR LF at the end. The empty lists and the size 0 are written out rather than
    // dropped.
    EXPECT_EQ(asJson.out, "{\"image\":\"image.d88\",\"size\":0,\"problems\":[{\"kind\":\"notD88\"}],\"disks\":[]}\r\n");
    EXPECT_EQ(text.err + asJson.err, "");
}

TEST(D88InfoReport, DiskNameIsShownWithControlBytesEscaped) {
    Disk disk = formattedDisk(1, 1, 0);
    // Control bytes are not the only ones shown as \xNN: the quote becomes \x22 and the backslash
    // \x5C, so neither can be mistaken for the closing quote or for the start of an escape. The
    // pair 0x83 0x51 is one Shift_JIS character and is decoded, and "~" stays.
    disk.name = "A\x01\"\\\x7f\x1b[2J\x83\x51~";
    const RunResult result = runInfo(buildImage({disk}));
    EXPECT_EQ(result.status, 0);
    const std::string decoded = testingWindowsPrograms() ? "\x83\x51" : "\xE3\x82\xB2";
    // The size is 688 + 16 + 128 = 832: one track with one sector of size code 0. Only the start
    // of the report is compared, since the rest does not depend on the name.
    EXPECT_TRUE(result.out.starts_with("image.d88: 1 disk\r\n"
                                       "disk 1: \"A\\x01\\x22\\x5C\\x7F\\x1B[2J" + decoded + "~\", media 0x00, "
                                       "832 bytes, 1 track present\r\n"))
        << result.out;
}

// Track 1 (C 0, H 1) of four 256-byte sectors, changed by each case.
TEST(D88InfoReport, FlagsEachAnomalyOfATrack) {
    struct Case {
        const char* what;
        // Works directly on the sectors of the track. Positions count from 0 here, so s[3] is
        // "sector 4" in the expected line. With its R set to 2 the numbers are 1, 2, 3, 2, and no
        // "R 04 missing" follows: gaps are reported below the highest number found, not against an
        // expected count.
        void (*change)(std::vector<Sector>&);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a well-formed track", [](std::vector<Sector>&) {}, {}},
        {"a record number missing",
         [](std::vector<Sector>& s) { s.erase(s.begin() + 2); },
         {"    ! R 03 missing\r"}},
        {"two record numbers missing",
         [](std::vector<Sector>& s) { s.erase(s.begin() + 1, s.begin() + 3); },
         {"    ! R 02-03 missing\r"}},
        {"a duplicate ID",
         [](std::vector<Sector>& s) { s[3].r = 2; },
         {"    ! sector 4 (00 01 02 01): same ID as sector 2\r"}},
        {"an N that differs",
         [](std::vector<Sector>& s) {
             // N and the data size are changed together, so the sector is consistent in itself and
             // differs from the track only in N. Changing n alone would add a second line on the
             // data size.
             s[2].n = 2;
             s[2].data.resize(512);
         },
         {"    ! sector 3 (00 01 03 02): N differs from the track's 01\r"}},
        {"half the track with another N: the first N recorded counts",
         [](std::vector<Sector>& s) {
             // Two sectors with N 1 and two with N 2 give no majority; the code of the first
             // sector wins, so sectors 3 and 4 are the odd ones. They stand side by side and
             // become one line, without an ID because their IDs differ.
             for (int i : {2, 3}) {
                 s[i].n = 2;
                 s[i].data.resize(512);
             }
         },
         {"    ! sectors 3-4: N differs from the track's 01\r"}},
        {"a data size that is not 128 x 2^N",
         [](std::vector<Sector>& s) { s[1].data.resize(200); },
         {"    ! sector 2 (00 01 02 01): 200 data bytes, not 256\r"}},
        {"an N far too large for any data size",
         [](std::vector<Sector>& s) { s[1].n = 0xFF; },
         {"    ! sector 2 (00 01 02 ff): N differs from the track's 01\r",
          "    ! sector 2 (00 01 02 ff): 256 data bytes, not 128 x 2^255\r"}},
        {"a cylinder or head that differs from the track's",
         [](std::vector<Sector>& s) {
             // Two of the four sectors still have C 0 and H 1, and those count as the track's.
             // Sector 1 differs in H and sector 4 in C; they are not neighbours, so each gets its
             // own line.
             s[0].h = 0;
             s[3].c = 1;
         },
         {"    ! sector 1 (00 00 01 01): C H differ from 00 01\r",
          "    ! sector 4 (01 01 04 01): C H differ from 00 01\r"}},
    };
    for (const Case& c : cases) {
        Disk disk;
        // The track is number 1 and the disk has no other, so the lines found below can only
        // belong to it.
        disk.tracks[1] = formattedTrack(1, 4, 1);
        c.change(disk.tracks[1].sectors);
        const RunResult result = runInfo(buildImage({disk}));
        EXPECT_EQ(result.status, 0) << c.what;
        EXPECT_EQ(anomalyLines(result.out), c.expected) << c.what << "\n" << result.out;
    }
}

// Sector 2 of 200 data bytes, recorded four times in a row, then once more with 100: the four
// are one entry of the map, one object and one box, and each anomaly of sectors in a row is one
// line, with their ID when they hold one (the other N in the case above shows none).
TEST(D88InfoReport, SectorsOfOneIdInARowAreDescribedOnce) {
    Disk disk;
    disk.tracks[1] = formattedTrack(1, 4, 1);
    std::vector<Sector>& sectors = disk.tracks[1].sectors;
    sectors[1].data.resize(200);
    // Three copies placed after the second sector make four alike in a row, at positions 1 to 4.
    sectors.insert(sectors.begin() + 2, 3, sectors[1]);
    // insert returns the new sector, so just this fifth copy is shortened to 100 bytes. The track
    // now has eight sectors: R 1, five times R 2, then R 3 and R 4.
    sectors.insert(sectors.begin() + 5, sectors[1])->data.resize(100);
    const RunResult result = runInfoWith({{"image.d88", toString(buildImage({disk}))}}, {"--svg=p", "image.d88"});
    ASSERT_EQ(result.status, 0);
    const std::vector<std::string> text = lines(result.out);
    EXPECT_NE(std::find(text.begin(), text.end(),
                        "  track 01: 00 01 01 01, 00 01 02 01 x4, 00 01 02 01, 00 01 03 01, 00 01 04 01\r"),
              text.end())
        << result.out;
    // The two kinds of damage run over different ranges. The size of 200 holds for sectors 2 to 5,
    // while the repeated ID starts at the second copy and goes on through the shorter sector: 3 to
    // 6. The lines are ordered by the first sector of their range.
    EXPECT_EQ(anomalyLines(result.out), (std::vector<std::string>{
                                            "    ! sectors 2-5 (00 01 02 01): 200 data bytes, not 256\r",
                                            "    ! sectors 3-6 (00 01 02 01): same ID as sector 2\r",
                                            "    ! sector 6 (00 01 02 01): 100 data bytes, not 256\r",
                                        }));

    const json track = json::parse(runInfo(buildImage({disk}), {"--json", "image.d88"}).out)["disks"][0]["tracks"][0];
    // Eight sectors become five objects: the four equal ones share one with a count of 4, and the
    // one of 100 bytes has its own, without a count.
    EXPECT_EQ(track["sectors"].size(), 5u);
    EXPECT_EQ(track["sectors"][1], json::parse(R"({"c":0,"h":1,"r":2,"n":1,"size":200,"count":4})"));
    EXPECT_EQ(track["sectors"][2], json::parse(R"({"c":0,"h":1,"r":2,"n":1,"size":100})"));
    // JSON counts sectors from 0 where the text counts from 1: sector 1 with count 4 is "sectors
    // 2-5", and sameAs 1 is "sector 2". The numbers are places among the recorded sectors, not
    // among the five objects above.
    EXPECT_EQ(track["anomalies"], json::parse(R"([
        {"kind":"otherDataSize","sector":1,"count":4},
        {"kind":"duplicateId","sector":2,"count":4,"sameAs":1},
        {"kind":"otherDataSize","sector":5}])"));

    const std::string& svg = result.files.at("p/image.d88.disk1.svg");
    // The ids in the picture count from 1 like the text. The first sector of R 2 is no duplicate,
    // so its class names the data size.
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track1-sector2']/@class)"), "otherDataSize");
    // This box has two anomalies, a repeated ID and a wrong size; the class can show one, and the
    // duplicate goes first. The title further down names both.
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track1-sector3']/@class)"), "duplicateId");
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track1-sector3']/*[local-name()='rect']/@width)"), "94");
    // The first of the four equal sectors is drawn apart because it is not a duplicate, so the box
    // after it stands for three, not four.
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track1-sector3']/*[@class='record'])"), "02 x3");
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track1-sector3']//*[local-name()='title'])"),
              "track 01, sectors 3-5: 00 01 02 01, 200 data bytes; same ID as sector 2; data size not 128 x 2^N");
    // A box for several sectors has the id of the first; sectors 4 and 5 lie within track1-sector3
    // and have no element of their own.
    EXPECT_EQ(xpathValue(svg, "count(//*[@id='track1-sector4' or @id='track1-sector5'])"), "0");
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track1-sector6']/@class)"), "duplicateId");
}

// Anything past the first 256 sectors of a track is left out of the map and of the anomalies, and
// one line says so.
TEST(D88InfoReport, TrackOfMoreSectorsThanShownIsCut) {
    Disk disk;
    for (int i = 0; i < 300; ++i) {
        Sector sector;
        // The numbers run from 1 to 250 and start again, so sector 251 is the first to repeat an
        // ID. Among the 256 shown that gives six duplicates, 251 to 256, and with the line on the
        // cut seven notes. At most 250 goes into the byte, so the cast loses nothing.
        sector.r = static_cast<std::uint8_t>(i % 250 + 1);
        sector.n = 0;
        // 128 bytes are what size code 0 stands for; another length would add a note on the data
        // size to the seven expected.
        sector.data.assign(128, 0);
        disk.tracks[0].sectors.push_back(sector);
    }
    const RunResult result = runInfo(buildImage({disk}));
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> anomalies = anomalyLines(result.out);
    ASSERT_EQ(anomalies.size(), 7u);
    EXPECT_EQ(anomalies[0], "    ! sector 251 (00 00 01 00): same ID as sector 1\r");
    EXPECT_EQ(anomalies[5], "    ! sector 256 (00 00 06 00): same ID as sector 6\r");
    EXPECT_EQ(anomalies[6], "    ! more than 256 sectors; the first 256 are shown\r");
    const std::size_t trackLine = result.out.find("  track 00: ");
    const std::string line = result.out.substr(trackLine, result.out.find('\n', trackLine) - trackLine);
    // The entries of a track line are separated by commas, so one more than the commas is their
    // number. Neighbours have different record numbers here, so none are merged into an "x2" entry
    // that would lower it.
    EXPECT_EQ(std::count(line.begin(), line.end(), ',') + 1, 256);
}

TEST(D88InfoReport, TruncatedImageShowsTheSectorsWhoseHeadersAreWhole) {
    Bytes image = buildImage({gamesDisk()});
    // After the disk header come twelve whole sectors of 16 + 512 bytes: nine of track 0 and three
    // of track 1. The next 20 bytes are the header of the fourth and 4 bytes of its data. In all
    // 688 + 6336 + 20 = 7044, the figure in the report.
    image.resize(0x2B0 + 12 * 528 + 20);  // inside the data of track 1's fourth sector
    const RunResult result = runInfo(image);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The cut is told three times, at the level it concerns: the image, the disk and the sector.
    // The disk keeps the size its header claims, and the directory on track 0 is untouched, so the
    // layout and its files are as on the whole image.
    EXPECT_EQ(result.out,
              "image.d88: 1 disk\r\n"
              "  ! cut off: the disk headers claim 10192 bytes, the file holds 7044\r\n"
              "disk 1: \"GAMES\", media 0x10, 10192 bytes, 2 tracks present\r\n"
              "  2DD, header 688 bytes, tracks indexed C x 2 + H, not write-protected, content SHA-1 f072d4bae1280e1989f49e6544cbc102e5221345\r\n"
              "  ! cut off: the file ends before the disk's size\r\n"
              "  layout lsn, 2 files: run d88lsn\r\n"
              "    \"GAME.BAS\" at track 02 sector 03, 1536 bytes: first sector missing\r\n"
              "    \"README\" at track 03 sector 04, 512 bytes: first sector missing\r\n"
              "  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, "
              "00 00 06 02, 00 00 07 02, 00 00 08 02, 00 00 09 02\r\n"
              "  track 01: 00 01 01 02, 00 01 02 02, 00 01 03 02, 00 01 04 02\r\n"
              "    ! sector 4 (00 01 04 02): only 4 of its 512 data bytes are in the file\r\n");
}

// One disk with a layout and one without, so the fields that turn into null or an empty list are
// checked next to their filled form.
TEST(D88InfoJson, OneImageIsOneDocumentThatParsesBackToTheSameFacts) {
    Disk games = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("README", "", 30, 2)}, 4);
    games.name = "\x83\x51\x81\x5B";  // Shift_JIS, not UTF-8
    games.media = 0x10;
    auto& track3 = games.tracks[3].sectors;
    // Position 4 on track 3 is R 5, LSN 31. README covers 30 and 31, so it keeps its first sector
    // and is partial with 512 of 1024 bytes.
    track3.erase(track3.begin() + 4);  // README's second sector
    Disk odd;
    odd.name = "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF";  // UTF-8
    odd.media = 0xFF;
    odd.tracks[5] = formattedTrack(5, 5, 1);
    // Track 5 starts with R 1 to 5. The fourth becomes a second R 2 and the third is removed,
    // which leaves 1, 2, 2, 5: a duplicate pair side by side and a gap from 3 to 4, as the
    // anomalies at the end expect. The order matters, since the erase moves the positions after
    // it.
    odd.tracks[5].sectors[3].r = 2;
    odd.tracks[5].sectors.erase(odd.tracks[5].sectors.begin() + 2);

    const RunResult result = runInfo(buildImage({games, odd}), {"image.d88", "--json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(result.out.ends_with("}\r\n"));
    EXPECT_EQ(lines(result.out).size(), 1u);
    EXPECT_TRUE(std::all_of(result.out.begin(), result.out.end(),
                            [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }));
    const json document = json::parse(result.out);
    EXPECT_EQ(document["image"], "image.d88");
    ASSERT_EQ(document["disks"].size(), 2u);

    const json& first = document["disks"][0];
    EXPECT_EQ(first["index"], 1);
    EXPECT_EQ(first["name"], "\xE3\x82\xB2\xE3\x83\xBC");  // decoded from Shift_JIS, on every platform
    // nameHex holds the raw bytes as recorded, so the name can be recovered exactly even where the
    // decoded text shows escapes.
    EXPECT_EQ(first["nameHex"], "8351815b");
    EXPECT_EQ(first["media"], 0x10);
    // Four tracks of nine sectors less the one removed are 35, each of 16 + 512 bytes, after the
    // header of 0x2B0.
    EXPECT_EQ(first["size"], 0x2B0 + 35 * 528);
    EXPECT_EQ(first["tracksPresent"], 4);
    EXPECT_EQ(first["layout"], "lsn");
    EXPECT_EQ(first["extractor"], "d88lsn");
    EXPECT_EQ(first["files"], 2);
    // The slots are numbered from 1. "size" is what the directory says and "bytesRead" what the
    // sectors gave, so the two differ for README alone.
    EXPECT_EQ(first["layouts"], json::parse(R"([{"layout":"lsn","extractor":"d88lsn","files":2,"oddEntries":0,"entries":[
        {"slot":1,"name":"GAME.BAS","nameHex":"47414d452e424153","track":2,"sector":3,"size":1536,
         "state":"whole","bytesRead":1536},
        {"slot":2,"name":"README","nameHex":"524541444d45","track":3,"sector":4,"size":1024,
         "state":"partial","bytesRead":512}]}])"));
    ASSERT_EQ(first["tracks"].size(), 4u);
    EXPECT_EQ(first["tracks"][1]["track"], 1);
    EXPECT_EQ(first["tracks"][1]["sectors"].size(), 9u);
    EXPECT_EQ(first["tracks"][1]["sectors"][8], json::parse(R"({"c":0,"h":1,"r":9,"n":2,"size":512})"));
    EXPECT_EQ(first["tracks"][1]["anomalies"], json::array());

    const json& second = document["disks"][1];
    EXPECT_EQ(second["index"], 2);
    // UTF-8 bytes read as Shift_JIS, as every name is: 0x87 0xE3 is no character, so 0x87 stays a byte.
    const std::string secondName = "\xE7\xB9\x9D\\x87\xE7\xB9\xA7\xEF\xBD\xA3\xE7\xB9\xA7\xEF\xBD\xB9\xE7\xB9\xA7\xEF\xBD\xAF";
    // The remaining bytes do decode: 0xE3 0x83 and 0xE3 0x82 are two-byte characters, and 0xA3,
    // 0xB9 and 0xAF are half-width katakana of one byte each.
    EXPECT_EQ(second["name"], secondName);
    EXPECT_EQ(second["nameHex"], "e38387e382a3e382b9e382af");
    EXPECT_EQ(second["media"], 255);
    EXPECT_EQ(second["tracksPresent"], 1);
    EXPECT_EQ(second["layout"], "unknown");
    // The keys stay in the document with null when no layout fits, whereas "layouts" is an empty
    // list. A reader can rely on all three being there.
    EXPECT_TRUE(second["extractor"].is_null());
    EXPECT_TRUE(second["files"].is_null());
    EXPECT_EQ(second["layouts"], json::array());
    EXPECT_EQ(second["tracks"][0]["track"], 5);
    // Sectors 1 and 2 (from 0) hold one ID in a row: one object stands for both.
    EXPECT_EQ(second["tracks"][0]["sectors"][1], json::parse(R"({"c":2,"h":1,"r":2,"n":1,"size":256,"count":2})"));
    EXPECT_EQ(second["tracks"][0]["anomalies"], json::parse(R"([
        {"kind":"duplicateId","sector":2,"sameAs":1},
        {"kind":"missingRecords","firstRecord":3,"lastRecord":4}])"));
}

// An entry's name is one text in every JSON: d88info's and the extractors' show it alike, each
// Shift_JIS character decoded to UTF-8 and every other byte, '\' and '"' as \xNN.
TEST(D88InfoJson, NamesAreShownAsTheExtractorsShowThem) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"A\x01" "B", "A\\x01B"},
        {"LF\n", "LF\\x0A"},
        {"Q\"\\", "Q\\x22\\x5C"},
        {"\x83Q\x81[", "\xE3\x82\xB2\xE3\x83\xBC"},  // ゲー
        {"\x83\x5C", "\xE3\x82\xBD"},                // ソ, whose second byte is a backslash's
        {"X\xFF\x83", "X\\xFF\\x83"},                  // bytes that are no character
    };
    for (const auto& c : cases) {
        Disk lsn = lsnDisk({lsnEntry(c.name, "", 9, 1)}, 2);
        Disk ts = tsDisk({tsEntry(c.name, "", 2, 1, 10)}, 3);
        for (const auto& [program, disk] : {std::pair{D88LSN_PATH, &lsn}, std::pair{D88TS_PATH, &ts}}) {
            const Bytes image = buildImage({*disk});
            const RunResult report = runInfo(image, {"--json", "image.d88"});
            const json infoEntries = json::parse(report.out)["disks"][0]["layouts"][0]["entries"];
            // Ends the test before entry 0 is taken from an empty list, and shows the document
            // that lacked it.
            ASSERT_FALSE(infoEntries.empty()) << c.shown << ": " << report.out;
            EXPECT_EQ(infoEntries[0]["name"], c.shown) << program;
            RunOptions options;
            options.filesBefore["image.d88"] = toString(image);
            const RunResult run = runProgram(programUnderTest(program), {"--json", "--list", "image.d88"}, options);
            const json entries = json::parse(run.out)["disks"][0]["entries"];
            ASSERT_FALSE(entries.empty()) << c.shown << ": " << run.out;
            EXPECT_EQ(entries[0]["name"], c.shown) << program;
            // The raw bytes must agree as well, so that equal texts cannot hide a difference in
            // which bytes of the slot are taken as the name.
            EXPECT_EQ(entries[0]["nameHex"], infoEntries[0]["nameHex"]) << program;
        }
    }
}

TEST(D88InfoJson, SeveralImagesAreOneDocumentALine) {
    const Files files = {{"a.d88", toString(buildImage({gamesDisk()}))},
                         {"b.d88", toString(Bytes(0x2AF, 0))},
                         {"c.d88", toString(buildImage({mainDisk(), gamesDisk()}))}};
    // The list holds an image that is no D88 file and names a.d88 twice: the first still gets its
    // line, and the repeat gets a second one equal to the first, with nothing carried over between
    // images.
    const RunResult result = runInfoWith(files, {"--json", "a.d88", "b.d88", "c.d88", "a.d88"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> documents = lines(result.out);
    ASSERT_EQ(documents.size(), 4u);
    EXPECT_EQ(documents[1], "{\"image\":\"b.d88\",\"size\":687,\"problems\":[{\"kind\":\"notD88\"}],\"disks\":[]}\r");
    EXPECT_EQ(documents[0], documents[3]);
    const json third = json::parse(documents[2]);
    EXPECT_EQ(third["image"], "c.d88");
    EXPECT_EQ(third["disks"].size(), 2u);
    EXPECT_EQ(third["disks"][1]["layout"], "lsn");
    // One image alone gives the same document.
    EXPECT_EQ(runInfoWith(files, {"c.d88", "--json"}).out, documents[2] + "\n");
}

// A small report may fit in the stream's buffer, so its failure can first appear when the buffer
// is flushed; a big one fails in the middle of writing. Both must end with status 1 and the
// system's reason.
TEST(D88InfoOutput, AFailedWriteOfTheReportEndsTheRunWithStatus1) {
    // 164 tracks of 26 sectors are 4264 sectors, at about 13 characters each in the map, such as
    // "00 00 01 00, ".
    Disk big = formattedDisk(164, 26, 0);  // a report of 50 KB a disk, past any stream's buffer
    const Files files = {{"small.d88", toString(buildImage({gamesDisk()}))},
                         {"big.d88", toString(buildImage({big, big}))}};
    // Under wine a pipe without a reader fails as EINVAL does.
    const std::string brokenPipe = testingWindowsPrograms() ? "Invalid argument" : "Broken pipe";
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool closedPipe;
        std::string reason;
    } cases[] = {
        {"a full disk, small report", {"small.d88"}, false, "No space left on device"},
        {"a full disk, big report", {"big.d88", "small.d88"}, false, "No space left on device"},
        {"a full disk, JSON", {"--json", "big.d88"}, false, "No space left on device"},
        {"a closed pipe, small report", {"small.d88"}, true, brokenPipe},
        {"a closed pipe, big report", {"big.d88", "big.d88"}, true, brokenPipe},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so the closed output of one case does not carry over to
        // another.
        RunOptions options;
        if (c.closedPipe) {
            options.standardOutputClosed = true;
        } else {
            // Opening /dev/full works and writing to it fails with "No space left on device",
            // which gives a full disk without filling one.
            options.standardOutputPath = "/dev/full";
        }
        const RunResult result = runInfoWith(files, c.args, options);
        EXPECT_EQ(result.status, 1) << c.what;
        // The whole of standard error is compared, so the failure is told once, even when a second
        // image was still to come.
        EXPECT_EQ(result.err, "d88info: cannot write the report: " + c.reason + "\r\n") << c.what;
    }
}

// odd.d88 brings the extremes: a disk without tracks, and a track of 300 sectors, more than are
// shown. Both must still give a picture that parses and renders.
TEST(D88InfoPictures, EachDiskGetsAPictureNamedAfterItsImageThatParsesAndRenders) {
    const Files files = {{"sample_lsn.d88", readSource("samples/sample_lsn.d88")},
                         {"sample_ts.d88", readSource("samples/sample_ts.d88")},
                         {"sample_damaged.d88", readSource("samples/sample_damaged.d88")},
                         {"odd.d88", toString(buildImage({Disk{}, formattedDisk(1, 300, 0)}))}};
    // Neither pictures nor pictures/new exists before the run, so the tool has to make the folder
    // and its parent.
    const RunResult result = runInfoWith(files, {"--svg=pictures/new", "sample_lsn.d88", "sample_ts.d88",
                                             "sample_damaged.d88", "odd.d88"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Writing pictures must not change the report: the same images without --svg give the same
    // output.
    EXPECT_EQ(result.out, runInfoWith(files, {"sample_lsn.d88", "sample_ts.d88", "sample_damaged.d88", "odd.d88"}).out);
    Files pictures;
    for (const auto& [name, bytes] : result.files) {
        ASSERT_TRUE(name.starts_with("pictures/new/")) << name;
        // "pictures/new/" is 13 characters long; the assertion above makes sure it is there before
        // it is cut off. The rest is the picture's name without its folder.
        pictures[name.substr(13)] = bytes;
    }
    std::vector<std::string> names;
    for (const auto& entry : pictures) names.push_back(entry.first);
    // The names come out sorted because Files is a std::map, not in the order of the command line.
    // Both disks of odd.d88 are among them, the empty one included.
    EXPECT_EQ(names, (std::vector<std::string>{"odd.d88.disk1.svg", "odd.d88.disk2.svg",
                                               "sample_damaged.d88.disk1.svg", "sample_lsn.d88.disk1.svg",
                                               "sample_lsn.d88.disk2.svg", "sample_ts.d88.disk1.svg"}));
    EXPECT_EQ(pictureProblems(pictures), "");
}

// What each cell shows: the class names its colour and mark, the text its record and mark.
TEST(D88InfoPictures, CellsShowWhatTheReaderFoundAndWhatTheLayoutReads) {
    const Files files = {{"sample_damaged.d88", readSource("samples/sample_damaged.d88")},
                         {"sample_ts.d88", readSource("samples/sample_ts.d88")}};
    const RunResult result = runInfoWith(files, {"--svg=p", "sample_damaged.d88", "sample_ts.d88"});
    ASSERT_EQ(result.status, 0);
    const std::string damaged = result.files.at("p/sample_damaged.d88.disk1.svg");
    const std::string ts = result.files.at("p/sample_ts.d88.disk1.svg");
    // XPath gives an empty string when nothing matches. A cell that is not drawn thus fails
    // against the class expected of it instead of ending the test with an error.
    const auto cellClass = [](const std::string& svg, const std::string& id) {
        return xpathValue(svg, "string(//*[@id='" + id + "']/@class)");
    };
    // Here the empty string is a valid answer as well: it stands for a cell without a mark. The
    // check of the class in the same row proves that the cell itself exists.
    const auto cellMark = [](const std::string& svg, const std::string& id) {
        return xpathValue(svg, "string(//*[@id='" + id + "']/*[@class='mark'])");
    };
    // The rows refer to the pictures above without copying them. Ids with "sector" count places on
    // the track, those with "missing" give the record number that is not there. The mark is D for
    // the directory and otherwise the file's number in the key.
    const struct {
        const std::string& svg;
        const char* id;
        const char* cssClass;
        const char* mark;
    } cases[] = {
        {damaged, "track0-sector1", "present", ""},
        {damaged, "track0-sector2", "present directory", "D"},
        {damaged, "track0-sector7", "present directory", "D"},
        {damaged, "track1-sector1", "present file", "1"},
        {damaged, "track1-sector4", "present file", "4"},
        {damaged, "track2-sector3", "duplicateId", ""},
        {damaged, "track2-sector4", "otherCylinderHead", ""},
        {damaged, "track2-sector9", "otherDataSize", ""},
        {damaged, "track2-missing3", "missing", ""},
        {damaged, "track3-sector4", "present file partial", "5"},  // BROKEN.BIN: its one sector read
        {damaged, "track3-sector5", "present", ""},
        {damaged, "track3-missing5", "missing", ""},
        {ts, "track1-sector10", "present directory", "D"},
        {ts, "track1-sector11", "present", ""},
        {ts, "track5-sector2", "present file", "2"},
        {ts, "track6-sector10", "present file", "3"},
        {ts, "track7-sector1", "present file", "3"},
    };
    // The rows also pin the edges of a directory: sector 1 of the damaged disk's track 0 is plain
    // and sector 2 belongs to it; on the ts disk sector 10 is still part and 11 no longer.
    for (const auto& c : cases) {
        EXPECT_EQ(cellClass(c.svg, c.id), c.cssClass) << c.id;
        EXPECT_EQ(cellMark(c.svg, c.id), c.mark) << c.id;
    }
    EXPECT_EQ(xpathValue(damaged, "string(/*[local-name()='svg']/*[local-name()='title'])"),
              "sample_damaged.d88, disk 1 \"DAMAGED\": layout lsn, 6 files: run d88lsn");
    EXPECT_EQ(xpathValue(damaged, "count(//*[@class='file'])"), "6");  // the key: a line per file
    // The brackets around the path make [6] the sixth match in the whole document; without them it
    // would mean the sixth under one parent. LOST.DAT has no sector on the disk, so the key is
    // where the picture mentions it.
    EXPECT_EQ(xpathValue(damaged, "string((//*[@class='file'])[6])"),
              "6 \"LOST.DAT\" at track 6f sector 02, 1024 bytes: first sector missing");
}

TEST(D88InfoPictures, OtherSizeCodesAbsentTracksAndOddNamesAreShown) {
    // "<", "&" and ">" have a meaning in XML, so the picture parses only if they are escaped in
    // it. Reading it back gives the plain characters, while the quote is still \x22, the tool's
    // own escape.
    Disk disk = lsnDisk({lsnEntry("A<&>\"", "", 9, 1)}, 4);
    disk.name = "<\x83\x51>&";
    // Erases the track with key 2, so tracks 0, 1 and 3 remain. An absent track gets no cells,
    // neither sectors nor missing ones.
    disk.tracks.erase(2);
    findSector(disk, 3, 2)->n = 3;
    // With "." as the folder the picture lands next to the image, and its name has no folder in
    // front.
    const RunResult result = runInfo(buildImage({disk}), {"image.d88", "--svg=."});
    ASSERT_EQ(result.status, 0);
    const std::string svg = result.files.at("image.d88.disk1.svg");
    EXPECT_EQ(pictureProblems({{"image.svg", svg}}), "");
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track3-sector2']/@class)"), "otherSizeCode");
    EXPECT_EQ(xpathValue(svg, "count(//*[starts-with(@id, 'track2-')])"), "0");
    EXPECT_EQ(xpathValue(svg, "string(/*[local-name()='svg']/*[local-name()='title'])"),
              "image.d88, disk 1 \"<\xE3\x82\xB2>&\": layout lsn, 1 file: run d88lsn");
    EXPECT_EQ(xpathValue(svg, "string(//*[@class='file'])"), "1 \"A<&>\\x22\" at track 01 sector 01, 512 bytes: whole");
}

// Damage in the picture: sectors a lookup cannot reach, data cut by the end of the file, headers
// described on another track; a disk of many tracks in a column a side; nothing of a grid on a
// disk of no tracks.
TEST(D88InfoPictures, DamageSharedHeadersAndLargeDisksAreShown) {
    Disk unreached = formattedDisk(3, 9, 2);
    // Clears the sector count in the first header of track 1. The nine headers are still there and
    // are drawn, but from the first to the last as not reached.
    unreached.tracks[1].sectors[0].count = 0;
    // 0x2B0 is the first byte after the disk header, where track 0 begins. Track 2 is then drawn
    // as one note naming those sectors of track 00, with no cells of its own that would count them
    // twice.
    unreached.trackOffsets[2] = 0x2B0;  // track 2 walks track 0's headers
    Bytes cut = buildImage({formattedDisk(2, 9, 2)});
    // Takes 100 bytes off the data of the last sector, which keeps its header and 412 of 512
    // bytes. It is drawn as cut, not as missing.
    cut.resize(cut.size() - 100);
    const Files files = {{"unreached.d88", toString(buildImage({unreached}))},
                         {"cut.d88", toString(cut)},
                         {"big.d88", toString(buildImage({formattedDisk(160, 1, 0)}))},
                         {"none.d88", toString(buildImage({Disk{}}))}};
    const RunResult result = runInfoWith(files, {"--svg=p", "unreached.d88", "cut.d88", "big.d88", "none.d88"});
    ASSERT_EQ(result.status, 0);
    const std::string& svg = result.files.at("p/unreached.d88.disk1.svg");
    EXPECT_EQ(pictureProblems({{"unreached.svg", svg}, {"big.svg", result.files.at("p/big.d88.disk1.svg")}}), "");
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track1-sector1']/@class)"), "notReached");
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track1-sector9']/@class)"), "notReached");
    EXPECT_EQ(xpathValue(svg, "string(//*[@id='track2-shared1']/*[@class='note'])"), "= sectors 1-9 of track 00");
    EXPECT_EQ(xpathValue(svg, "count(//*[starts-with(@id, 'track2-sector')])"), "0");
    EXPECT_EQ(xpathValue(result.files.at("p/cut.d88.disk1.svg"), "string(//*[@id='track1-sector9']/@class)"), "dataCut");
    // Track 0x9f on side 1 lies beside track 0x9e, not below it.
    const std::string big = result.files.at("p/big.d88.disk1.svg");
    // Track 158 is C 79, H 0 and 159 is C 79, H 1. An equal y puts the two sides of one cylinder
    // on the same row.
    EXPECT_EQ(xpathValue(big, "string(//*[@id='track158-sector1']/*[local-name()='rect']/@y)"),
              xpathValue(big, "string(//*[@id='track159-sector1']/*[local-name()='rect']/@y)"));
    const std::string none = result.files.at("p/none.d88.disk1.svg");
    EXPECT_EQ(xpathValue(none, "count(//*[@class='column'])"), "0");
}

// Two ways a picture can go astray: a name already taken, which is solved by another name and
// leaves the status 0, and a folder that cannot be made, which gives status 1.
TEST(D88InfoPictures, PicturesThatCannotBeWrittenAreReportedAndTheReportsStillGoOut) {
    const Files files = {{"a/x.d88", toString(buildImage({gamesDisk()}))},
                         {"b/x.d88", toString(buildImage({mainDisk(), mainDisk()}))},
                         {"blocked", "a file, not a directory"}};
    // The name of a picture drops the folder of its image, so a/x.d88 and b/x.d88 would both write
    // x.d88.disk1.svg. The second gets "~2" for both of its disks. a/x.d88 named again at the end
    // is the same image, so it gets no new name and no message.
    const RunResult renamed = runInfoWith(files, {"--svg=p", "a/x.d88", "b/x.d88", "a/x.d88"});
    EXPECT_EQ(renamed.status, 0);
    EXPECT_EQ(renamed.err, "d88info: pictures of \"b/x.d88\" are named \"x.d88~2\": an earlier image has its name\r\n");
    std::vector<std::string> names;
    for (const auto& entry : renamed.files) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"p/x.d88.disk1.svg", "p/x.d88~2.disk1.svg", "p/x.d88~2.disk2.svg"}));

    // "blocked" is a file, so no folder can be made below it.
    const RunResult blocked = runInfoWith(files, {"--svg=blocked/p", "a/x.d88", "b/x.d88"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(blocked.err.starts_with("d88info: cannot make the directory \"blocked/p\": ")) << blocked.err;
    // One message for the folder, not one for each image or picture that could not be written into
    // it.
    EXPECT_EQ(lines(blocked.err).size(), 1u);
    EXPECT_EQ(blocked.out, runInfoWith(files, {"a/x.d88", "b/x.d88"}).out);
    EXPECT_TRUE(blocked.files.empty());
}

TEST(D88InfoPictures, TheReadmePictureIsCurrent) {
    const RunResult result =
        runInfoWith({{"sample_damaged.d88", readSource("samples/sample_damaged.d88")}}, {"--svg=p", "sample_damaged.d88"});
    // Without this the missing picture would make at() throw below, hiding why the run failed.
    ASSERT_EQ(result.status, 0);
    // The two pictures are compared inside EXPECT_TRUE, so a failure prints the command to run and
    // not both SVG texts. Any change to the drawing makes it necessary to write the sample anew.
    EXPECT_TRUE(result.files.at("p/sample_damaged.d88.disk1.svg") == readSource("samples/sample_damaged.d88.disk1.svg"))
        << "samples/sample_damaged.d88.disk1.svg is not what d88info writes; run: "
           "d88info --svg=samples samples/sample_damaged.d88";
}

// Pictures are written as the extractors write their files: whole or not at all, never through a
// link standing under the name, never over an image of the run.
TEST(D88InfoPictures, APictureIsWrittenWholeUnderItsOwnNameOrNotAtAll) {
    const std::string image = toString(buildImage({gamesDisk()}));
    const RunResult first = runInfoWith({{"x.d88", image}}, {"--svg=p", "x.d88"});
    ASSERT_EQ(first.files.size(), 1u);  // the image's one picture
    // The name is taken from a real run and reused below, so the later parts put their obstacles
    // exactly where the tool will write.
    const std::string picture = first.files.begin()->first;
    ASSERT_TRUE(picture.starts_with("p/x.d88.disk")) << picture;

    // Another image of the run stands under the picture's name: it is kept, and said so.
    const RunResult overImage = runInfoWith({{"x.d88", image}, {picture, image}}, {"--svg=p", "x.d88", picture});
    EXPECT_EQ(overImage.status, 1);
    EXPECT_NE(overImage.err.find("d88info: cannot write \"" + picture + "\": "), std::string::npos) << overImage.err;
    EXPECT_EQ(overImage.files.count(picture), 0u) << "the image is unchanged";
    // removed would name a file that was there before the run and is gone after it; the image must
    // be neither overwritten nor deleted.
    EXPECT_TRUE(overImage.removed.empty());

    if (testingWindowsPrograms()) return;  // the limit and the link are made with POSIX calls
    // A full disk: no cut picture, the older one as it was.
    RunOptions limited;
    // The limit of 512 bytes is less than the picture needs, so the write breaks off part way,
    // with "File too large" as the reason.
    limited.fileSizeLimit = 512;
    // The older picture must survive, so the new one cannot be written straight into it: the old
    // bytes would be gone before the failure shows.
    const RunResult full = runInfoWith({{"x.d88", image}, {picture, "an older picture"}}, {"--svg=p", "x.d88"}, limited);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("d88info: cannot write \"" + picture + "\": File too large"), std::string::npos) << full.err;
    EXPECT_EQ(full.files.size(), 0u) << "no temporary, no cut picture; the older one unchanged";

    // A link under the picture's name is replaced by the picture, and what it led to is untouched.
    RunOptions linked;
    // The test picks the directory itself because the link has to be in it before the program
    // starts.
    linked.directory = freshRunDirectory();
    // The target lies beside the run directory and not in it, so it does not count among the files
    // the run leaves, and the test must remove it itself.
    const std::filesystem::path root = linked.directory, outside = root.string() + ".outside";
    // The link's folder must exist before the link can be made in it; the tool then finds p
    // already there.
    std::filesystem::create_directories(root / "p");
    { std::ofstream(outside) << "outside"; }
    std::filesystem::create_symlink(outside, root / picture);
    const RunResult throughLink = runInfoWith({{"x.d88", image}}, {"--svg=p", "x.d88"}, linked);
    std::ifstream left(outside);
    const std::string outsideBytes{std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>()};
    // Removed before the expectations, so nothing stays behind when one of them fails or at()
    // throws.
    std::filesystem::remove(outside);
    EXPECT_EQ(throughLink.status, 0) << throughLink.err;
    EXPECT_EQ(outsideBytes, "outside");
    // Equal to the picture of the first run, so the link has changed nothing in what is written.
    EXPECT_EQ(throughLink.files.at(picture), first.files.at(picture));
}

// A disk of another file system of the table: its fit, each entry with its facts, time and
// folder, a folder as a folder; JSON with the fit's score and evidence.
TEST(D88InfoReport, ADiskOfAnotherFileSystemShowsItsFitAndEntries) {
    const RunResult result = runInfo(buildImage({folderFatDisk().disk()}));
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> all = lines(result.out);
    ASSERT_GE(all.size(), 7u);
    // The first 50 characters end inside the word "fit"; the score and the evidence after it are
    // left open here. The count is 2 files although three entries follow, since the folder is not
    // counted.
    EXPECT_EQ(all[3].substr(0, 50), "  layout fat, 2 files: MS-DOS FAT12, PC-98 2HD (fi");
    EXPECT_TRUE(all[3].ends_with("); run d88extract\r")) << all[3];
    // A file in a folder is shown with its path, and the folder's own line comes before it. A
    // folder has neither a length nor a state.
    EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.begin() + 7),
              (std::vector<std::string>{
                  "    \"README.TXT\", 1500 bytes: whole; attributes archive; modified 1993-01-01 12:00:00\r",
                  "    \"SUB\", folder; modified 1993-01-01 12:00:00\r",
                  "    \"SUB/DEEP.BIN\", 100 bytes: whole; attributes read-only; modified 1993-01-01 12:00:00\r",
              }));
    const json disk = json::parse(runInfo(buildImage({folderFatDisk().disk()}), {"--json", "image.d88"}).out)["disks"][0];
    EXPECT_EQ(disk["layout"], "fat");
    EXPECT_EQ(disk["extractor"], "d88extract");
    const json& fit = disk["layouts"][0];
    EXPECT_EQ(fit["score"], 100);
    EXPECT_EQ(fit["variant"], "PC-98 2HD");
    EXPECT_FALSE(fit["evidence"].get<std::string>().empty());
    // The whole object is compared, so a folder must not carry the size, state or bytesRead that
    // files have. The time is in the ISO form with a T, unlike the text.
    EXPECT_EQ(fit["entries"][1], json::parse(R"({"name":"SUB","nameHex":"535542","directory":true,"modified":"1993-01-01T12:00:00"})"));
    // The folder is a list with one item a level, which avoids choosing a separator that a name
    // might hold.
    EXPECT_EQ(fit["entries"][2]["folder"], json::array({"SUB"}));
    EXPECT_EQ(fit["entries"][2]["facts"], json::parse(R"({"attributes":"read-only"})"));
}

// A user's CP/M disk definition names the disk it fits before the built-in ones; a file that is
// not there ends the run before any report.
TEST(D88InfoFileSystems, AUsersDiskDefinitionNamesTheCpmDisk) {
    // 40 cylinders, 2 sides, 16 sectors of 256 bytes. The fill of 0xE5 is what CP/M takes as an
    // unused directory entry, so the rest of the directory is empty.
    Bytes raw(40 * 2 * 16 * 256, 0xE5);
    // Four tracks are left free at the start, which must agree with "boottrk 4" in the definition
    // below. Block numbers count from here.
    const std::size_t area = 4 * 16 * 256;
    const std::string_view name = "GAME    COM";
    std::fill_n(raw.begin() + area, 32, 0);
    // The entry is cleared to zeros first, so its user number at offset 0 is 0; the name of eight
    // and the type of three characters, padded with spaces, follow at offset 1.
    std::copy(name.begin(), name.end(), raw.begin() + area + 1);
    // Offset 15 holds the number of records of 128 bytes: 24 x 128 = 3072, the length of the data
    // below. The block list starts at offset 16 and names blocks 2 and 3, with one byte each.
    raw[area + 15] = 24, raw[area + 16] = 2, raw[area + 17] = 3;
    const Bytes game = patternBytes(3072, 27);
    // With blocks of 2048 bytes the data starts at block 2, fills it and takes the first 1024
    // bytes of block 3.
    std::copy(game.begin(), game.end(), raw.begin() + area + 2 * 2048);
    const Files files = {{"in.d88", toString(buildImage({diskFromRaw(raw, 40, 2, 16, 1, 0x00)}))},
                         {"defs", "diskdef mine\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n"
                                  "  maxdir 64\n  boottrk 4\n  os 2.2\nend\n"}};
    // The run without a definition shows that a built-in one fits this disk too. Without it, the
    // next run would not prove that the user's definition is tried first.
    const RunResult builtIn = runInfoWith(files, {"in.d88"});
    EXPECT_NE(builtIn.out.find("CP/M 2.2 and 3, pc88-2d ("), std::string::npos) << builtIn.out;
    const RunResult mine = runInfoWith(files, {"--diskdefs=defs", "in.d88"});
    EXPECT_EQ(mine.status, 0);
    // Pins the score and the start of the evidence as well, so a change to how a CP/M fit is rated
    // shows up here.
    EXPECT_NE(mine.out.find("CP/M 2.2 and 3, mine (fit 49: diskdef mine: 1 files"), std::string::npos) << mine.out;
    const RunResult missing = runInfoWith(files, {"--diskdefs=nothere", "in.d88"});
    EXPECT_EQ(missing.status, 1);
    // The definitions are read before any image, so a bad path gives no report at all, unlike an
    // image that cannot be opened.
    EXPECT_EQ(missing.out, "");
    EXPECT_TRUE(missing.err.starts_with("d88info: cannot read the disk definitions \"nothere\": ")) << missing.err;
}
