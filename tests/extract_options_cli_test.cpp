// The extractors' options as users run them: where the files go, which entries, whether to
// replace, and the report for scripts. Each case shows its image and the bytes it expects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "extractor_runs.h"

using namespace d88test;

namespace {

// Two disks that both hold README.TXT; the first also an entry whose first sector is not in
// the image (track 80 of 80).
const Bytes game = patternBytes(3 * 512, 1), readme1 = patternBytes(512, 2), readme2 = patternBytes(1024, 3);

// In lsnEntry the third argument is the first logical sector and the fourth the length in sectors
// of 512 bytes, so GAME.BAS takes LSN 20 to 22. README.TXT has other bytes and another length on
// each disk, which lets a case tell by content whose file survived. DATA.BIN is listed in the
// directory but no data is stored for it.
Bytes twoDisks() {
    Disk first = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("README", "TXT", 30, 1), lsnEntry("DATA", "BIN", 720, 1)});
    writeLsnFile(first, 20, game);
    writeLsnFile(first, 30, readme1);
    Disk second = lsnDisk({lsnEntry("README", "TXT", 9, 2)});
    writeLsnFile(second, 9, readme2);
    return buildImage({first, second});
}

// The listing shows where an LSN lies with 9 sectors to a track: LSN 20 is 2 * 9 + 2, so track 2
// and, counting sectors from 1, sector 3. The size is in hexadecimal, 3 * 512 = 1536 = 0x600, and
// the name is padded to 14 columns.
const std::string gameLine = "GAME.BAS      TRACK:02 SECTOR:03 SIZE:0600\r\n";
const std::string readme1Line = "README.TXT    TRACK:03 SECTOR:04 SIZE:0200\r\n";
// The track is hexadecimal too: LSN 720 / 9 is track 80, printed as 50.
const std::string dataLine = "DATA.BIN      TRACK:50 SECTOR:01 SIZE:0200\r\n";
const std::string readme2Line = "README.TXT    TRACK:01 SECTOR:01 SIZE:0400\r\n";
// Listing order is disk by disk and, within a disk, slot by slot. DATA.BIN has its line although
// its data cannot be read, since the listing tells what the directory holds and not what was
// written.
const std::string allLines = gameLine + readme1Line + dataLine + readme2Line;
// Said also when only listing.
const std::string dataUnread = "d88lsn: \"DATA.BIN\" not written: its first sector cannot be read (disk 1, slot 3)\r\n";

// The written count is of writes, not of files left at the end: a README.TXT that the second
// disk's file replaces is still counted. twoDisks() therefore gives 3 written both with
// --per-disk, where three files remain, and without it, where two do.
std::string summary(const std::string& program, int listed, int written, int notWritten) {
    return program + ": entries listed: " + std::to_string(listed) + ", files written: " + std::to_string(written) +
           ", not written: " + std::to_string(notWritten) + "\r\n";
}

// A list writes nothing, so it counts nothing as written or not.
std::string listSummary(const std::string& program, int listed) {
    return program + ": entries listed: " + std::to_string(listed) + "\r\n";
}

}  // namespace

// Covers a path of two new folders, --per-disk without -C, and -C alone in its long form. Only in
// the last do the two README.TXT meet in one folder, and there the later disk's bytes must be the
// ones left.
TEST(Options, DirectoryIsCreatedAndPerDiskKeepsDisksApart) {
    struct Case {
        std::vector<std::string> args;
        // The files expected from the run itself: in.d88 and files that were put there beforehand
        // and left alone are not among them.
        Files files;
    } cases[] = {
        {{"-C", "out/sub", "--per-disk", "in.d88"},
         {{"out/sub/disk1/GAME.BAS", text(game)},
          {"out/sub/disk1/README.TXT", text(readme1)},
          {"out/sub/disk2/README.TXT", text(readme2)}}},
        {{"--per-disk", "in.d88"},
         {{"disk1/GAME.BAS", text(game)}, {"disk1/README.TXT", text(readme1)}, {"disk2/README.TXT", text(readme2)}}},
        {{"--directory=out", "in.d88"}, {{"out/GAME.BAS", text(game)}, {"out/README.TXT", text(readme2)}}},
    };
    for (const Case& c : cases) {
        const RunResult run = runOnImage(lsn(), c.args, twoDisks());
        EXPECT_EQ(run.status, 0) << c.args[0];
        EXPECT_EQ(run.out, allLines);
        // Only the end of the error output is compared, from the last summary line on, because the
        // notes before it differ between the cases: a replacement is noted only where the disks
        // share a folder. The comparison runs to the end of the text, so it also fails if anything
        // follows the summary.
        EXPECT_EQ(run.err.substr(run.err.rfind("d88lsn: entries")), summary("d88lsn", 4, 3, 1)) << run.err;
        EXPECT_EQ(run.files, c.files) << c.args[0];
    }
    // A directory that cannot be made ends the run before anything is listed.
    const RunResult blocked = runOnImage(lsn(), {"-C", "taken/out", "in.d88"}, twoDisks(), {{"taken", "a file"}});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, "");
    // The search from position 0 with rfind is a test for a prefix. The system's reason follows
    // the colon and differs between platforms, so it is left out of the check.
    EXPECT_EQ(blocked.err.rfind("d88lsn: cannot create the directory \"taken/out\": ", 0), 0u) << blocked.err;
    EXPECT_TRUE(blocked.files.empty());
}

// The whole error output is compared here. The note on DATA.BIN must therefore appear just where
// that entry is picked: with "*.txt" and "g[a-c]me.*" it is absent, since the entry is passed over
// before its data matters. These patterns also show that the case of letters is ignored, and
// "?ATA.*" with "[!R]*" that an entry matching both is listed once. No match and a disk number the
// image lacks both leave the status at 0.
TEST(Options, ListAndPatternsPickEntriesAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"--list", "in.d88"}, allLines, dataUnread + listSummary("d88lsn", 4)},
        {{"-l", "in.d88", "*.txt", "g[a-c]me.*"}, gameLine + readme1Line + readme2Line, listSummary("d88lsn", 3)},
        {{"-l", "--disk=2", "in.d88"}, readme2Line, listSummary("d88lsn", 1)},
        {{"-l", "--disk", "1", "in.d88", "?ATA.*", "[!R]*"}, gameLine + dataLine, dataUnread + listSummary("d88lsn", 2)},
        {{"-l", "in.d88", "NOTHING"}, "", listSummary("d88lsn", 0)},
        {{"-l", "--disk=2-3,5", "in.d88"}, readme2Line,
         "d88lsn: no disk 3 in the image (it holds 2)\r\n"
         "d88lsn: no disk 5 in the image (it holds 2)\r\n" +
             listSummary("d88lsn", 1)},
    };
    for (const Case& c : cases) {
        const RunResult run = runOnImage(lsn(), c.args, twoDisks());
        EXPECT_EQ(run.status, 0) << c.args[1];
        EXPECT_EQ(run.out, c.out) << c.args[1];
        EXPECT_EQ(run.err, c.err) << c.args[1];
        EXPECT_TRUE(run.files.empty()) << c.args[1];
    }
    // Patterns pick the files written as well; "--" alone is enough to give them.
    const RunResult picked = runOnImage(lsn(), {"--", "in.d88", "game.*"}, twoDisks());
    // Without -l the same choice holds for both results: one line listed and one file written,
    // though the pattern is in small letters and the entry in capitals.
    EXPECT_EQ(picked.out, gameLine);
    EXPECT_EQ(picked.files, (Files{{"GAME.BAS", text(game)}}));
}

// A file counts as existing whether it stood there before the run or was written earlier in the
// same run. GAME.BAS is kept for the first reason, disk 1's README.TXT for the second.
TEST(Options, NoClobberKeepsEveryFileThatExists) {
    const std::string kept = "d88lsn: \"GAME.BAS\" exists: not replaced (disk 1, slot 1)\r\n";
    const RunResult first = runOnImage(lsn(), {"-n", "in.d88"}, twoDisks(), {{"GAME.BAS", "mine"}});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, allLines);
    EXPECT_EQ(first.files, (Files{{"README.TXT", text(readme1)}})) << "disk 2 does not replace disk 1's file";
    EXPECT_NE(first.err.find(kept), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("d88lsn: \"README.TXT\" exists: not replaced (disk 2, slot 1)\r\n"), std::string::npos)
        << first.err;
    // The one file written is disk 1's README.TXT. The three others are GAME.BAS and disk 2's
    // README.TXT, which exist, and DATA.BIN, which cannot be read.
    EXPECT_EQ(first.err.substr(first.err.rfind("d88lsn: entries")), summary("d88lsn", 4, 1, 3));

    // A second run over the first one's files keeps them all.
    Files before = first.files;
    // The first run's result leaves out the file it did not touch, so that file has to be added
    // again to give the second run the same starting folder.
    before["GAME.BAS"] = "mine";
    const RunResult second = runOnImage(lsn(), {"--no-clobber", "in.d88"}, twoDisks(), before);
    EXPECT_TRUE(second.files.empty());
    EXPECT_TRUE(second.removed.empty());
    EXPECT_EQ(second.err.substr(second.err.rfind("d88lsn: entries")), summary("d88lsn", 4, 0, 4));
}

// One image brings about each result: written, partial, and notWritten with the reasons notRead,
// unusableName, exists and, in a second run, listOnly; empty has an image of its own. The ".."
// entry points at LSN 30, which can be read, so its name is the sole cause of its failure.
TEST(Options, JsonTellsWhatBecameOfEachEntry) {
    Disk first = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("\x83\x51\x81\x5B\x83\x80", "", 30, 1),
                          lsnEntry("CUT", "", 40, 2), lsnEntry("DATA", "BIN", 720, 1), lsnEntry("..", "", 30, 1)});
    writeLsnFile(first, 20, game);
    writeLsnFile(first, 30, readme1);
    writeLsnFile(first, 40, patternBytes(512, 4));  // LSN 41 is missing
    // LSN 41 is 4 * 9 + 5: track 4, sixth sector, index 5. The entry CUT starts one sector
    // earlier, so its first sector is found and its second is not, which makes it partial and not
    // unread.
    first.tracks[4].sectors.erase(first.tracks[4].sectors.begin() + 5);
    Disk second = lsnDisk({lsnEntry("GAME", "BAS", 9, 2)});
    writeLsnFile(second, 9, readme2);
    const RunResult run = runOnImage(lsn(), {"--json", "-n", "-C", "out", "in.d88"}, buildImage({first, second}));
    EXPECT_EQ(run.status, 0);
    // Must stop the test on failure: with fewer than two bytes, size() - 2 in the next check would
    // wrap round to a huge position.
    ASSERT_GE(run.out.size(), 2u);
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
    // The parser throws on text after the document, so this also proves that no listing lines are
    // mixed into standard output when --json is given.
    const nlohmann::json document = nlohmann::json::parse(run.out);
    // Holds the fields that come from the directory alone; path, result and what belongs to the
    // result are added for each entry below. Track, sector and size are plain numbers here, not
    // the listing's hexadecimal text.
    const auto entry = [](int slot, const char* name, const char* hex, int track, int sector, int size) {
        return nlohmann::json{{"slot", slot}, {"name", name}, {"nameHex", hex}, {"track", track},
                              {"sector", sector}, {"size", size}};
    };
    nlohmann::json game1 = entry(1, "GAME.BAS", "47414d452e424153", 2, 3, 1536);
    game1.update({{"path", "out/GAME.BAS"}, {"result", "written"}});
    // ゲーム, its bytes in Shift_JIS.
    nlohmann::json japanese = entry(2, "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "8351815b8380", 3, 4, 512);
    // The path is decoded like the name, since JSON text is Unicode. The exact bytes of the
    // entry's name are to be found in nameHex alone.
    japanese.update({{"path", "out/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"}, {"result", "written"}});
    nlohmann::json cut = entry(3, "CUT", "435554", 4, 5, 1024);
    // A partial file is still a file written: with GAME.BAS and the Japanese name it makes up the
    // 3 in "written" below. The 512 bytes read are the one sector left of 1024 bytes.
    cut.update({{"path", "out/CUT"}, {"result", "partial"}, {"bytesRead", 512}});
    nlohmann::json data = entry(4, "DATA.BIN", "444154412e42494e", 80, 1, 512);
    data.update({{"path", nullptr}, {"result", "notWritten"}, {"reason", "notRead"}});
    nlohmann::json dots = entry(5, "..", "2e2e", 3, 4, 512);
    dots.update({{"path", nullptr}, {"result", "notWritten"}, {"reason", "unusableName"}});
    nlohmann::json game2 = entry(1, "GAME.BAS", "47414d452e424153", 1, 1, 1024);
    // Here the path is not null, unlike with the other reasons in this report: the entry had a
    // usable target, and the path tells which file was in the way.
    game2.update({{"path", "out/GAME.BAS"}, {"result", "notWritten"}, {"reason", "exists"}});
    // In a brace list, pairs that each begin with a string become an object and anything else an
    // array, so "disks" and "entries" are arrays of objects. Arrays compare in order, which fixes
    // the order of disks and slots; the order of keys in an object does not matter.
    const nlohmann::json expected = {
        {"image", "in.d88"},
        {"disks",
         {{{"disk", 1}, {"entries", {game1, japanese, cut, data, dots}}}, {{"disk", 2}, {"entries", {game2}}}}},
        {"listed", 6},
        {"written", 3},
        {"notWritten", 3},
    };
    EXPECT_EQ(document, expected) << document.dump(1);
    EXPECT_EQ(run.err.substr(run.err.rfind("d88lsn: entries")), summary("d88lsn", 6, 3, 3));
    // Disk 2's entry has the same name and other bytes, so the content proves that -n kept the
    // file from disk 1.
    EXPECT_EQ(run.files.at("out/GAME.BAS"), text(game));

    // With --list nothing is written, and each entry says so.
    const RunResult listed = runOnImage(lsn(), {"--json", "--list", "--disk=2", "in.d88"}, buildImage({first, second}));
    // A disk left out by --disk has no element in "disks" at all, and the one that is picked keeps
    // its number in the image, 2, instead of being counted anew.
    nlohmann::json onlyListed = entry(1, "GAME.BAS", "47414d452e424153", 1, 1, 1024);
    onlyListed.update({{"path", nullptr}, {"result", "notWritten"}, {"reason", "listOnly"}});
    EXPECT_EQ(nlohmann::json::parse(listed.out),
              (nlohmann::json{{"image", "in.d88"},
                              {"disks", {{{"disk", 2}, {"entries", {onlyListed}}}}},
                              {"listed", 1},
                              {"written", 0},
                              {"notWritten", 1}}));
    EXPECT_TRUE(listed.files.empty());

    // An entry of length 0 is empty, whether written or listed: no file is its rule.
    Disk withEmpty = lsnDisk({lsnEntry("NOTHING", "", 9, 0)});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "-C", "out", "in.d88"},
                                                 std::vector<std::string>{"--json", "--list", "in.d88"}}) {
        const RunResult run = runOnImage(lsn(), args, buildImage({withEmpty}));
        nlohmann::json nothing = entry(1, "NOTHING", "4e4f5448494e47", 1, 1, 0);
        nothing.update({{"path", nullptr}, {"result", "empty"}});
        // Spelled json::array so that a single element still gives an array; a brace list around
        // one JSON value can be taken for a copy of that value. An empty entry has neither a
        // reason nor a byte count, so the comparison also fails if one is added.
        EXPECT_EQ(nlohmann::json::parse(run.out)["disks"][0]["entries"], nlohmann::json::array({nothing})) << args[1];
        EXPECT_EQ(run.status, 0);
    }
}

// Both extractors number slots alike, from 1: the first entry of either scan is slot 1, in the
// JSON and in the notes (d88lsn's scan leaves out the directory's first 16 bytes).
TEST(Options, SlotsAreNumberedFromOneInEitherLayout) {
    // The first entry must fail in both layouts, as the note is where its slot number shows: LSN
    // 720 is track 80, and the other layout's entry names track 200 directly. The second entry is
    // readable and proves that the count goes on from there.
    Disk lsnImage = lsnDisk({lsnEntry("GONE", "", 720, 1), lsnEntry("HERE", "", 9, 1)});
    writeLsnFile(lsnImage, 9, readme1);
    Disk tsImage = tsDisk({tsEntry("GONE", "", 200, 1, 512), tsEntry("HERE", "", 2, 1, 512)});
    writeTsFile(tsImage, 2, 1, readme1);
    const struct {
        std::string program;
        std::string name;
        Disk disk;
    } cases[] = {{lsn(), "d88lsn", lsnImage}, {ts(), "d88ts", tsImage}};
    for (const auto& c : cases) {
        const RunResult run = runOnImage(c.program, {"--json", "in.d88"}, buildImage({c.disk}));
        EXPECT_EQ(run.status, 0) << c.name;
        const nlohmann::json entries = nlohmann::json::parse(run.out)["disks"][0]["entries"];
        ASSERT_EQ(entries.size(), 2u) << c.name;
        EXPECT_EQ(entries[0]["slot"], 1) << c.name;
        EXPECT_EQ(entries[1]["slot"], 2) << c.name;
        EXPECT_EQ(run.err, c.name + ": \"GONE\" not written: its first sector cannot be read (disk 1, slot 1)\r\n" +
                               summary(c.name, 2, 1, 1));
        EXPECT_EQ(run.files, (Files{{"HERE", text(readme1)}})) << c.name;
    }
}

// With options too the image is never replaced by one of its files.
TEST(Options, TheImageIsNeverReplaced) {
    // The entry's name and extension join to "in.d88", the name of the image itself. With -C "."
    // the target is spelled "./in.d88" while the image was given as "in.d88", so comparing the two
    // paths as text would not find them equal.
    Disk disk = lsnDisk({lsnEntry("in", "d88", 20, 1)});
    writeLsnFile(disk, 20, readme1);
    const Bytes image = buildImage({disk});
    const RunResult run = runOnImage(lsn(), {"--json", "-C", ".", "in.d88"}, image);
    EXPECT_EQ(run.status, 0);
    const nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["disks"][0]["entries"][0]["reason"], "isTheImage") << document.dump(1);
    EXPECT_EQ(run.err, "d88lsn: \"./in.d88\" not written: that file is the image being read (disk 1, slot 1)\r\n" +
                           summary("d88lsn", 1, 0, 1));
    EXPECT_TRUE(run.files.empty());
}

// Status 2 is kept for this and is distinct from 1, which the errors in options and directories
// give. What counts is the entries picked: with "*.TXT" the unreadable DATA.BIN is not among them,
// and a README.TXT replaced by the second disk's was still written whole, so the status is 0.
TEST(Options, StrictFailsWhenAListedEntryWasNotWrittenWhole) {
    Disk whole = lsnDisk({lsnEntry("GAME", "BAS", 20, 3)});
    writeLsnFile(whole, 20, game);
    Disk cut = lsnDisk({lsnEntry("CUT", "", 40, 2)});
    writeLsnFile(cut, 40, patternBytes(1024, 4));
    // Taken away after both sectors were filled: LSN 41 is index 5 of track 4, so 512 of the 1024
    // bytes remain readable.
    cut.tracks[4].sectors.erase(cut.tracks[4].sectors.begin() + 5);
    Disk empty = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("NOTHING", "", 9, 0)});
    writeLsnFile(empty, 20, game);
    struct Case {
        std::vector<std::string> args;
        Bytes image;
        int status;
    } cases[] = {
        {{"--strict", "in.d88"}, twoDisks(), 2},  // DATA.BIN cannot be read
        {{"-C", "out", "in.d88"}, twoDisks(), 0},
        {{"--strict", "in.d88", "*.TXT"}, twoDisks(), 0},
        {{"--strict", "in.d88"}, buildImage({whole}), 0},
        {{"--strict", "in.d88"}, buildImage({cut}), 2},
        {{"--strict", "-l", "in.d88"}, buildImage({whole}), 0},  // listing only: could each be read whole?
        {{"--strict", "-l", "in.d88"}, buildImage({cut}), 2},
        {{"--strict", "-n", "in.d88"}, buildImage({whole}), 2},  // GAME.BAS is there already
        {{"--strict", "-C", "out", "in.d88"}, buildImage({empty}), 0},  // an empty entry has no file to write
        {{"--strict", "-l", "in.d88"}, buildImage({empty}), 0},
    };
    for (const Case& c : cases) {
        // GAME.BAS stands in the folder before each case, but only the one with -n fails by it.
        // Without -n it is replaced, with -C the target is out/GAME.BAS, and with -l nothing is
        // written.
        const RunResult run = runOnImage(lsn(), c.args, c.image, {{"GAME.BAS", "mine"}});
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << "\n" << run.err;
    }
}

// Help and version go to standard output with status 0; a wrong option gives status 1, an empty
// standard output, and the message followed by the usage on standard error.
TEST(Options, HelpVersionAndErrors) {
    for (const std::string& program : {lsn(), ts()}) {
        const std::string name = program == lsn() ? "d88lsn" : "d88ts";
        const std::string usage = "Usage: " + name + " IMAGE\r\n       " + name + " OPTION... IMAGE [NAME...]\r\n       " +
                                  name + " [OPTION...] -- IMAGE [NAME...]\r\n";
        const RunResult help = runProgram(program, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.substr(0, usage.size()), usage);
        EXPECT_NE(help.out.find("  -n, --no-clobber     never replace a file that exists\r\n"), std::string::npos);
        EXPECT_EQ(help.err, "");
        const RunResult version = runProgram(program, {"--version"});
        EXPECT_EQ(version.status, 0);
        // Only the program's name and the line end are checked, so a change of version number does
        // not touch this test.
        EXPECT_EQ(version.out.rfind(name + " ", 0), 0u);
        EXPECT_EQ(version.out.substr(version.out.size() - 2), "\r\n");

        // One bad number spoils the whole list: disk 1 is valid and in the image, yet nothing is
        // listed or written.
        const RunResult wrong = runOnImage(program, {"--disk=1,0", "in.d88"}, twoDisks());
        EXPECT_EQ(wrong.status, 1);
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(wrong.err, name + ": --disk: '0' is not a disk number from 1 to 64\r\n" + usage + "Try '" + name +
                                 " --help' for the options.\r\n");
        EXPECT_TRUE(wrong.files.empty());
        const RunResult unknown = runOnImage(program, {"--bogus", "in.d88"}, twoDisks());
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.out, "");
        EXPECT_EQ(unknown.err, name + ": unknown option --bogus\r\n" + usage + "Try '" + name + " --help' for the options.\r\n");
        EXPECT_TRUE(unknown.files.empty());
        // An image named like an option is reached after "--".
        const RunResult dashed = runOnImage(program, {"-l", "--", "--help"}, {}, {{"--help", text(twoDisks())}});
        // The status is all that is checked, because d88ts is given an image of the other layout
        // here and its listing would not be that of d88lsn.
        EXPECT_EQ(dashed.status, 0) << dashed.err;
    }
}

// Each form that the usage shows runs, with -l for OPTION and a pattern for NAME.
TEST(Options, EveryFormTheUsageShowsWorks) {
    // The arguments are built from the help text itself, so the usage and the option parser cannot
    // drift apart unnoticed. The line "d88lsn OPTION... IMAGE [NAME...]", for one, becomes the
    // arguments -l, in.d88 and GAME.*.
    const RunResult help = runProgram(lsn(), {"--help"});
    std::istringstream lines(help.out);
    int forms = 0;
    // The forms end at the first empty line. getline removes the '\n' and leaves the '\r' of the
    // line end, so an empty line reads as "\r".
    for (std::string line; std::getline(lines, line) && line != "\r";) {
        // Skips "Usage: " or the indent along with the program's name; 7 is the length of "d88lsn
        // " with its blank. The '\r' at the end is white space to the stream and never becomes a
        // word.
        std::istringstream words(line.substr(line.find("d88lsn ") + 7));
        std::vector<std::string> args;
        bool listOnly = false, picked = false;
        for (std::string word; words >> word;) {
            if (word == "IMAGE" || word == "--") {
                args.push_back(word == "--" ? word : "in.d88");
            } else if (word == "OPTION..." || word == "[OPTION...]") {
                listOnly = true;
                args.push_back("-l");
            } else {
                // A placeholder that is not handled above fails here, so a new one in the usage
                // needs its own branch.
                EXPECT_EQ(word, "[NAME...]") << line;
                picked = true;
                args.push_back("GAME.*");
            }
        }
        const RunResult run = runOnImage(lsn(), args, twoDisks());
        EXPECT_EQ(run.status, 0) << line;
        EXPECT_EQ(run.out, picked ? gameLine : allLines) << line;
        // Files must appear exactly when the form has no option, since -l is what stands in for
        // one.
        EXPECT_EQ(run.files.empty(), listOnly) << line;
        ++forms;
    }
    // Without this count the test would pass if the loop found no form at all. A form added to the
    // usage needs the number raised.
    EXPECT_EQ(forms, 3) << help.out;
}

// Sizes in this layout are exact byte counts, not whole sectors: 1000 is 03e8 and 600 is 0258, and
// the files must end at that byte. Both disks hold a MAIN.BAS with different bytes, so --per-disk
// is needed to keep the two, and "*.bas" must leave NOTES.TXT out of the listing, the files and
// the counts.
TEST(Options, TrackSectorLayoutTakesTheSameOptions) {
    const Bytes main = patternBytes(1000, 1), notes = patternBytes(600, 2);
    Disk first = tsDisk({tsEntry("MAIN", "BAS", 4, 1, 1000), tsEntry("NOTES", "TXT", 5, 1, 600)});
    writeTsFile(first, 4, 1, main);
    writeTsFile(first, 5, 1, notes);
    Disk second = tsDisk({tsEntry("MAIN", "BAS", 6, 1, 600)});
    writeTsFile(second, 6, 1, notes);
    const RunResult run = runOnImage(ts(), {"-C", "out", "--per-disk", "in.d88", "*.bas"}, buildImage({first, second}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "MAIN.BAS   TRACK:04 SECTOR:01 SIZE:03e8\r\nMAIN.BAS   TRACK:06 SECTOR:01 SIZE:0258\r\n");
    EXPECT_EQ(run.err, summary("d88ts", 2, 2, 0));
    EXPECT_EQ(run.files, (Files{{"out/disk1/MAIN.BAS", text(main)}, {"out/disk2/MAIN.BAS", text(notes)}}));
}

TEST(Options, Utf8NamesDecodeShiftJis) {
    const Bytes one = patternBytes(512, 1), two = patternBytes(512, 2), three = patternBytes(512, 3);
    // ゲーム.BAS; ソ, whose second byte is '\'; a name that is not Shift_JIS.
    Disk disk = lsnDisk({lsnEntry("\x83\x51\x81\x5B\x83\x80", "BAS", 10, 1), lsnEntry("\x83\x5C", "", 11, 1),
                         lsnEntry("\x80X", "", 12, 1)});
    writeLsnFile(disk, 10, one);
    writeLsnFile(disk, 11, two);
    writeLsnFile(disk, 12, three);
    const RunResult run = runOnImage(lsn(), {"--utf8-names", "in.d88"}, buildImage({disk}));
    EXPECT_EQ(run.status, 0);
    // Everything after this branch expects UTF-8 file names, so the Windows programs are only
    // compared with a run without the option and the test ends there.
    if (testingWindowsPrograms()) {
        // Windows takes names in its ANSI code page, Shift_JIS already: the option changes nothing.
        const RunResult plain = runOnImage(lsn(), {"-C", ".", "in.d88"}, buildImage({disk}));
        EXPECT_EQ(run.out, plain.out);
        EXPECT_EQ(run.files, plain.files);
        EXPECT_EQ(run.files.size(), 3u);
        return;
    }
    // The name keeps the columns it takes: one for each Shift_JIS byte.
    EXPECT_EQ(run.out,
              "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.BAS    TRACK:01 SECTOR:02 SIZE:0200\r\n"
              "\xE3\x82\xBD            TRACK:01 SECTOR:03 SIZE:0200\r\n"
              "\x80X            TRACK:01 SECTOR:04 SIZE:0200\r\n");
    // A name that cannot be decoded is neither refused nor altered: 0x80 leads no Shift_JIS
    // character, and the file keeps the two bytes as they are.
    EXPECT_EQ(run.files, (Files{{"\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.BAS", text(one)},
                                {"\xE3\x82\xBD", text(two)},
                                {"\x80X", text(three)}}));
    // Without the option the bytes are kept, ソ's second byte too.
    const RunResult raw = runOnImage(lsn(), {"-C", ".", "in.d88"}, buildImage({disk}));
    EXPECT_EQ(raw.files.count("\x83\x5C"), 1u);
    // Patterns match the decoded name.
    const RunResult picked = runOnImage(lsn(), {"--utf8-names", "-l", "in.d88", "\xE3\x82\xB2*"}, buildImage({disk}));
    // The pattern begins with the UTF-8 byte 0xE3 while the entry's own first byte is 0x83, so it
    // could not match the undecoded name.
    EXPECT_EQ(picked.out, "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.BAS    TRACK:01 SECTOR:02 SIZE:0200\r\n");
}

// A -C path longer than Windows' old 260-character limit, the files of both disks below it.
TEST(Options, ADeepDirectoryTakesAnyPathLength) {
    // Each turn adds 41 characters, a slash and a name of 40: 3 + 8 * 41 = 331 is the first length
    // above 300. The single names stay short, so only the length of the whole path is put to the
    // test.
    std::string deep = "out";
    while (deep.size() <= 300) deep += "/" + std::string(40, 'd');
    const RunResult run = runOnImage(lsn(), {"-C", deep, "--per-disk", "in.d88"}, twoDisks());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, allLines);
    EXPECT_EQ(run.files, (Files{{deep + "/disk1/GAME.BAS", text(game)},
                                {deep + "/disk1/README.TXT", text(readme1)},
                                {deep + "/disk2/README.TXT", text(readme2)}}));
}

// A -C path that cannot be made whole leaves none of the folders made on the way.
TEST(Options, ADirectoryMadeInPartIsTakenAwayAgain) {
    // The third part of the path is a file, so the folder "out" cannot be made below it. The
    // folders above it come from placing that file, not from the program.
    const RunResult run = runOnImage(lsn(), {"-C", "new/deeper/taken/out", "in.d88"}, twoDisks(),
                                     {{"new/deeper/taken", "a file"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("d88lsn: cannot create the directory \"new/deeper/taken/out\": ", 0), 0u) << run.err;
    EXPECT_TRUE(run.files.empty());
    EXPECT_TRUE(run.removed.empty());
    // "new" and "new/deeper" stood before the run: they stay.
    EXPECT_EQ(run.directories, (std::vector<std::string>{"new", "new/deeper"}));
    // A last name too long for any file system: "made" and "made/here" are made, then taken away.
    const RunResult fresh = runOnImage(lsn(), {"-C", "made/here/" + std::string(300, 'x'), "in.d88"}, twoDisks());
    EXPECT_EQ(fresh.status, 1);
    // front() is evaluated only if the check fails, that is, when there is a folder to name; on an
    // empty list it would be undefined.
    EXPECT_TRUE(fresh.directories.empty()) << fresh.directories.front();
}

// A diskN folder that stands as a symbolic link is not followed: its disk's files are not written.
TEST(Options, ADiskFolderThatIsALinkIsNotFollowed) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "symbolic links are made here with POSIX calls";
    RunOptions options;
    // The folder is made here and not by runProgram, because the link has to stand in it before
    // the program starts. The link's target lies beside it, so a file written through the link
    // would land outside the run's own folder.
    options.directory = freshRunDirectory();
    const std::filesystem::path run = options.directory, outside = run.parent_path() / (run.filename().string() + ".outside");
    std::filesystem::create_directory(outside);
    std::filesystem::create_directory_symlink(outside, run / "disk2");
    options.filesBefore = {{"in.d88", text(twoDisks())}};
    const RunResult result = runProgram(lsn(), {"--per-disk", "in.d88"}, options);
    // Checked before the target is removed, and with EXPECT so that a failure still lets the
    // removal run.
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing is written through the link";
    std::filesystem::remove_all(outside);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("d88lsn: cannot write \"disk2/README.TXT\": a symbolic link stands there, not followed"),
              std::string::npos)
        << result.err;
    // One disk's folder that cannot be used does not stop the others, and without --strict the
    // status stays 0.
    EXPECT_EQ(result.files.count("disk1/GAME.BAS"), 1u);
    EXPECT_EQ(result.files.count("disk2/README.TXT"), 0u);
}
