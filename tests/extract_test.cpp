// d88lsn and d88ts as a user runs them: each case shows its image, and the exact bytes of
// standard output, standard error and every file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "extractor_runs.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

RunResult runOn(const std::string& program, const Bytes& image, const Files& more = {}) {
    return runOnImage(program, {"in.d88"}, image, more);
}

std::string repeat(const std::string& line, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += line;
    return all;
}

const std::string openFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB"
    "\x82\xDC\x82\xB9\x82\xF1\r\n";

std::string noEntryFits(const std::string& program, int disk) {
    return program + ": disk " + std::to_string(disk) + ": no entry of its directory could be read in the layout of " +
           program + "; d88info tells which layout fits\r\n";
}

}  // namespace

TEST(Extractors, CommandLineErrors) {
    // And a name that holds a double quote as not a name.
    const std::string quoteReason = testingWindowsPrograms() ? "Invalid argument" : "No such file or directory";
    for (const std::string& program : {lsn(), ts()}) {
        const std::string name = fs::path(program).stem().string();
        const std::string usage = "Usage: " + programView(program) + " [d88file]\r\n";
        struct Case {
            std::vector<std::string> args;
            std::string err;
        } cases[] = {
            {{}, usage},
            {{"a.d88", "b.d88"}, usage},
            {{"missing.d88"}, openFailure + name + ": cannot open \"missing.d88\": No such file or directory\r\n"},
            {{"."}, openFailure + name + ": cannot open \".\": Is a directory\r\n"},
            {{"\x1b[2J\"x\""}, openFailure + name + ": cannot open \"\\x1B[2J\\x22x\\x22\": " + quoteReason + "\r\n"},
        };
        for (const Case& c : cases) {
            const RunResult run = runProgram(program, c.args);
            EXPECT_EQ(run.status, 1) << program;
            EXPECT_EQ(run.err, c.err) << program;
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.files.empty());
        }
    }
}

// --help alone asks for the help text (see the options' tests); an image of that name is still
// reached in the one-argument form.
TEST(Extractors, ImageNamedLikeAnOption) {
    Disk disk = lsnDisk({lsnEntry("ONE", "", 10, 1)});
    RunOptions options;
    options.filesBefore = {{"--help", text(buildImage({disk}))}};
    const RunResult run = runProgram(lsn(), {"./--help"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ONE           TRACK:01 SECTOR:02 SIZE:0200\r\n");
    EXPECT_EQ(run.files, (Files{{"ONE", std::string(512, '\0')}}));
}

// The listing is as it always was, and one note says why it is empty.
TEST(Extractors, ImageWithoutWholeDiskHeaderListsNothing) {
    for (const char* name : {"d88lsn", "d88ts"}) {
        const std::string program = std::string(name) == "d88lsn" ? lsn() : ts();
        for (const Bytes& image : {Bytes(600, 0xFF), Bytes(), Bytes(0x2AF, 0)}) {
            const RunResult run = runOn(program, image);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, std::string(name) + ": \"in.d88\" holds no disk: not a D88 image\r\n") << image.size();
            EXPECT_TRUE(run.files.empty());
        }
    }
}

TEST(Extractors, ImageWhoseFirstHeaderIsNoD88OneIsSaidSo) {
    Bytes image = buildImage({lsnDisk({lsnEntry("A", "", 9, 1)})});
    image[27] = 0x77;  // no media byte of the format
    const RunResult run = runOn(lsn(), image);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "A             TRACK:01 SECTOR:01 SIZE:0200\r\n");
    EXPECT_EQ(run.err.substr(0, run.err.find("\r\n") + 2),
              "d88lsn: \"in.d88\" is not a D88 image: its first disk header is not one\r\n");
}

// A header of 160 track entries (672 bytes), as older tools write it: the first sector's bytes
// where entries 160-163 would be make no note, and the files come out as from any image.
TEST(Extractors, ImageOfTheOlderHeaderIsAD88Image) {
    const Bytes file = patternBytes(512, 7);
    Disk lsnOld = lsnDisk({lsnEntry("A", "", 9, 1)}, 4);
    writeLsnFile(lsnOld, 9, file);
    Disk tsOld = tsDisk({tsEntry("B", "", 2, 1, 512)}, 4);
    writeTsFile(tsOld, 2, 1, file);
    for (Disk* disk : {&lsnOld, &tsOld}) disk->olderHeader = true;
    const RunResult byLsn = runOn(lsn(), buildImage({lsnOld}));
    EXPECT_EQ(byLsn.status, 0);
    EXPECT_EQ(byLsn.out, "A             TRACK:01 SECTOR:01 SIZE:0200\r\n");
    EXPECT_EQ(byLsn.err, "");
    EXPECT_EQ(byLsn.files, (Files{{"A", text(file)}}));
    const RunResult byTs = runOn(ts(), buildImage({tsOld}));
    EXPECT_EQ(byTs.status, 0);
    EXPECT_EQ(byTs.err, "");
    EXPECT_EQ(byTs.files, (Files{{"B", text(file)}}));
}

TEST(Lsn, ListsAndCopiesEveryDiskInOrder) {
    const Bytes game = patternBytes(3 * 512, 1), text1 = patternBytes(512, 2), other = patternBytes(1024, 3);
    Disk first = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("README", "TXT", 30, 1)});
    writeLsnFile(first, 20, game);
    writeLsnFile(first, 30, text1);
    Disk second = lsnDisk({lsnEntry("OTHER", "", 9, 2)});
    writeLsnFile(second, 9, other);
    const RunResult run = runOn(lsn(), buildImage({first, second}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "GAME.BAS      TRACK:02 SECTOR:03 SIZE:0600\r\n"
              "README.TXT    TRACK:03 SECTOR:04 SIZE:0200\r\n"
              "OTHER         TRACK:01 SECTOR:01 SIZE:0400\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.files, (Files{{"GAME.BAS", text(game)}, {"README.TXT", text(text1)}, {"OTHER", text(other)}}));
}

TEST(Lsn, SlotStatusBytes) {
    Disk disk = lsnDisk({lsnEntry("\xF9GONE", "", 10, 1), lsnEntry("KEPT", "", 11, 1), endMark(),
                         lsnEntry("AFTER", "", 12, 1)});
    writeRun(disk, 0, 2, 1, 9, endMark());  // an end mark in slot 0 is never looked at
    Disk endAtSlot1 = lsnDisk({});
    const RunResult run = runOn(lsn(), buildImage({disk, endAtSlot1}));
    EXPECT_EQ(run.out, "KEPT          TRACK:01 SECTOR:03 SIZE:0200\r\n");
    EXPECT_EQ(run.files, (Files{{"KEPT", std::string(512, '\0')}}));
}

TEST(Lsn, StartAndSizeFields) {
    const Bytes big = patternBytes(255 * 512, 4);
    Disk disk = lsnDisk({lsnEntry("EMPTY", "", 10, 0), lsnEntry("BIG", "", 10, 255),
                         lsnEntry("FAR", "", 1476, 1), lsnEntry("LAST", "", 65535, 1)});
    writeLsnFile(disk, 10, big);
    const RunResult run = runOn(lsn(), buildImage({disk}));
    EXPECT_EQ(run.out,
              "EMPTY         TRACK:01 SECTOR:02 SIZE:0000\r\n"
              "BIG           TRACK:01 SECTOR:02 SIZE:1fe00\r\n"
              "FAR           TRACK:a4 SECTOR:01 SIZE:0200\r\n"
              "LAST          TRACK:1c71 SECTOR:07 SIZE:0200\r\n");
    EXPECT_EQ(run.err,
              "d88lsn: \"FAR\" not written: its first sector cannot be read (disk 1, slot 3)\r\n"
              "d88lsn: \"LAST\" not written: its first sector cannot be read (disk 1, slot 4)\r\n");
    EXPECT_EQ(run.files, (Files{{"BIG", text(big)}}));
}

TEST(Lsn, FilesRunAcrossTrackAndHeadEnds) {
    const Bytes overHead0 = patternBytes(3 * 512, 5), overHead1 = patternBytes(4 * 512, 6);
    Disk disk = lsnDisk({lsnEntry("H0", "", 7, 3), lsnEntry("H1", "", 16, 4)});
    writeLsnFile(disk, 7, overHead0);   // track 0 R8..9, track 1 (C0 H1) R1
    writeLsnFile(disk, 16, overHead1);  // track 1 R8..9, track 2 (C1 H0) R1..2
    const RunResult run = runOn(lsn(), buildImage({disk}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.files, (Files{{"H0", text(overHead0)}, {"H1", text(overHead1)}}));
}

TEST(Lsn, PartialReadKeepsZeroTailAndWarns) {
    const Bytes longer = patternBytes(4 * 512, 7), cut = patternBytes(3 * 512, 8);
    Disk disk = lsnDisk({lsnEntry("LONG", "", 10, 4), lsnEntry("CUT", "", 20, 3)});
    writeLsnFile(disk, 10, longer);
    writeLsnFile(disk, 20, cut);
    auto& track2 = disk.tracks[2].sectors;
    track2.erase(track2.begin() + 3);  // LSN 21 (track 2, R=4) is missing
    const RunResult run = runOn(lsn(), buildImage({disk}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "LONG          TRACK:01 SECTOR:02 SIZE:0800\r\n"
              "CUT           TRACK:02 SECTOR:03 SIZE:0600\r\n");
    EXPECT_EQ(run.err, "d88lsn: \"CUT\": only 512 of 1536 bytes could be read; the rest is zero bytes\r\n");
    EXPECT_EQ(run.files.at("CUT"), text(concat({Bytes(cut.begin(), cut.begin() + 512), Bytes(1024, 0)})));
}

// A sector shorter than 512 bytes ends the read, and its bytes stay in the file, as the reader
// copied them.
TEST(Lsn, ShortSectorEndsTheRead) {
    const Bytes cut = patternBytes(3 * 512, 9);
    Disk disk = lsnDisk({lsnEntry("SHORT", "", 20, 3)});
    writeLsnFile(disk, 20, cut);
    findSector(disk, 2, 4)->data.resize(128);
    const RunResult run = runOn(lsn(), buildImage({disk}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "d88lsn: \"SHORT\": only 512 of 1536 bytes could be read whole; the rest is the start of "
                       "a short sector, then zero bytes\r\n");
    EXPECT_EQ(run.files.at("SHORT"), text(concat({Bytes(cut.begin(), cut.begin() + 640), Bytes(896, 0)})));
}

TEST(Lsn, NamesNeverBecomePaths) {
    Disk disk = lsnDisk({lsnEntry("../UP", "", 10, 1), lsnEntry("A\\B:C", "/X", 11, 1),
                         lsnEntry("..", "", 12, 1), lsnEntry(".", "", 12, 1), lsnEntry(" ", " ", 12, 1),
                         lsnEntry("MISSING", "", 720, 1)});
    writeLsnFile(disk, 10, patternBytes(512, 1));
    writeLsnFile(disk, 11, patternBytes(512, 2));
    const RunResult run = runOn(lsn(), buildImage({disk}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "../UP         TRACK:01 SECTOR:02 SIZE:0200\r\n"
              "A\\B:C./X      TRACK:01 SECTOR:03 SIZE:0200\r\n"
              "..            TRACK:01 SECTOR:04 SIZE:0200\r\n"
              ".             TRACK:01 SECTOR:04 SIZE:0200\r\n"
              "              TRACK:01 SECTOR:04 SIZE:0200\r\n"
              "MISSING       TRACK:50 SECTOR:01 SIZE:0200\r\n");
    EXPECT_EQ(run.err,
              "d88lsn: \"../UP\" written as \".._UP\"\r\n"
              "d88lsn: \"A\\x5CB:C./X\" written as \"A_B_C._X\"\r\n"
              "d88lsn: \"..\" not written: not a usable file name (disk 1, slot 3)\r\n"
              "d88lsn: \".\" not written: not a usable file name (disk 1, slot 4)\r\n"
              "d88lsn: \"\" not written: not a usable file name (disk 1, slot 5)\r\n"
              "d88lsn: \"MISSING\" not written: its first sector cannot be read (disk 1, slot 6)\r\n");
    EXPECT_EQ(run.files, (Files{{".._UP", text(patternBytes(512, 1))}, {"A_B_C._X", text(patternBytes(512, 2))}}));
}

TEST(Lsn, UncreatableFileIsReportedAndTheRunGoesOn) {
    Disk disk = lsnDisk({lsnEntry("BUSY", "", 10, 1), lsnEntry("NEXT", "", 11, 1), lsnEntry("NEXT", "", 12, 1)});
    writeLsnFile(disk, 11, patternBytes(512, 1));
    writeLsnFile(disk, 12, patternBytes(512, 2));
    // A directory of the same name stands where the file would go.
    const RunResult run = runOn(lsn(), buildImage({disk}), {{"BUSY/keep", "x"}});
    EXPECT_EQ(run.status, 0);
    // Windows refuses to open a directory for writing as a denied access.
    const std::string reason = testingWindowsPrograms() ? "Permission denied" : "Is a directory";
    EXPECT_EQ(run.err, "d88lsn: cannot write \"BUSY\": " + reason + "\r\n");
    EXPECT_EQ(run.files, (Files{{"NEXT", text(patternBytes(512, 2))}})) << "the later entry replaces the earlier";
}

TEST(Lsn, UnreadableDirectoriesListZeroSlots) {
    const std::string zeroSlot = std::string(14, ' ') + "TRACK:00 SECTOR:01 SIZE:0000\r\n";
    Disk noTrack0 = lsnDisk({});
    noTrack0.tracks.erase(0);
    Disk listed = lsnDisk({lsnEntry("ONE", "", 10, 1)});
    Disk shortDirectory = lsnDisk({lsnEntry("TWO", "", 10, 1)});
    shortDirectory.tracks[0].sectors.erase(shortDirectory.tracks[0].sectors.begin() + 1);  // R=2
    const RunResult run = runOn(lsn(), buildImage({noTrack0, listed, shortDirectory}));
    // The third disk does not repeat the second disk's directory.
    EXPECT_EQ(run.out, repeat(zeroSlot, 191) + "ONE           TRACK:01 SECTOR:02 SIZE:0200\r\n" + repeat(zeroSlot, 191));
    EXPECT_EQ(run.err, noEntryFits("d88lsn", 1) + noEntryFits("d88lsn", 3));
    EXPECT_EQ(run.files, (Files{{"ONE", std::string(512, '\0')}}));
}

TEST(Ts, ListsAndCopiesFiles) {
    const Bytes main = patternBytes(1000, 1), wide = patternBytes(65535, 2), flag = patternBytes(512, 3);
    Disk disk = tsDisk({tsEntry("MAIN", "BAS", 4, 1, 1000), tsEntry("ABCDEF", "TXT", 6, 1, 65535),
                        tsEntry("\xF9" "FLAG", "", 3, 5, 512), tsEntry("NONE", "", 3, 1, 0)});
    writeTsFile(disk, 4, 1, main);
    writeTsFile(disk, 6, 1, wide);
    writeTsFile(disk, 3, 5, flag);
    const RunResult run = runOn(ts(), buildImage({disk}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "MAIN.BAS   TRACK:04 SECTOR:01 SIZE:03e8\r\n"
              "ABCDEF.TXT  TRACK:06 SECTOR:01 SIZE:ffff\r\n"
              "\xF9" "FLAG      TRACK:03 SECTOR:05 SIZE:0200\r\n"
              "NONE       TRACK:03 SECTOR:01 SIZE:0000\r\n");
    EXPECT_EQ(run.err, "");
    // Windows takes name bytes in the ANSI code page: F9 46 is one character of code page 932
    // (user-defined area, U+E6A2), which the host's file system shows in UTF-8.
    const std::string flagFile = testingWindowsPrograms() ? "\xEE\x9A\xA2" "LAG" : "\xF9" "FLAG";
    EXPECT_EQ(run.files, (Files{{"MAIN.BAS", text(main)}, {"ABCDEF.TXT", text(wide)}, {flagFile, text(flag)}}));
}

TEST(Ts, EndMarkInSlotZeroListsNothing) {
    const RunResult run = runOn(ts(), buildImage({tsDisk({})}));
    EXPECT_EQ(run.out + run.err, "");
}

TEST(Ts, DirectoryWithoutEndMarkAndUnreadableDirectory) {
    const std::string zeroSlot = std::string(11, ' ') + "TRACK:00 SECTOR:00 SIZE:0000\r\n";
    std::vector<Bytes> full(160, tsEntry("F", "", 200, 1, 16));
    Disk noEnd = tsDisk({});
    Bytes directory;
    for (const Bytes& entry : full) directory.insert(directory.end(), entry.begin(), entry.end());
    writeRun(noEnd, 1, 1, 1, 10, directory);
    Disk noTrack1 = tsDisk({});
    noTrack1.tracks.erase(1);
    const RunResult run = runOn(ts(), buildImage({noTrack1, noEnd}));
    EXPECT_EQ(run.out, repeat(zeroSlot, 256) + repeat("F          TRACK:c8 SECTOR:01 SIZE:0010\r\n", 160) +
                           repeat(zeroSlot, 96));
    std::string unreadable;
    for (int slot = 1; slot <= 160; ++slot) {
        unreadable += "d88ts: \"F\" not written: its first sector cannot be read (disk 2, slot " + std::to_string(slot) + ")\r\n";
    }
    EXPECT_EQ(run.err, noEntryFits("d88ts", 1) + unreadable + noEntryFits("d88ts", 2));
    EXPECT_TRUE(run.files.empty());
}

TEST(Ts, StartFields) {
    const Bytes across = patternBytes(3 * 512, 4), high = patternBytes(512, 5);
    Disk disk = tsDisk({tsEntry("T164", "", 164, 1, 512), tsEntry("T255", "", 255, 1, 512),
                        tsEntry("S11", "", 5, 11, 1024), tsEntry("S12", "", 5, 12, 512),
                        tsEntry("ACROSS", "", 3, 10, 3 * 512)});
    Sector extra;  // track 5 also holds a sector 11, but no 12
    extra.c = 2;
    extra.h = 1;
    extra.r = 11;
    extra.data = high;
    disk.tracks[5].sectors.push_back(extra);
    writeTsFile(disk, 3, 10, across);  // track 3 (C1 H1) R10, then track 4 (C2 H0) R1..2
    const RunResult run = runOn(ts(), buildImage({disk}));
    EXPECT_EQ(run.out,
              "T164       TRACK:a4 SECTOR:01 SIZE:0200\r\n"
              "T255       TRACK:ff SECTOR:01 SIZE:0200\r\n"
              "S11        TRACK:05 SECTOR:0b SIZE:0400\r\n"
              "S12        TRACK:05 SECTOR:0c SIZE:0200\r\n"
              "ACROSS     TRACK:03 SECTOR:0a SIZE:0600\r\n");
    EXPECT_EQ(run.err,
              "d88ts: \"T164\" not written: its first sector cannot be read (disk 1, slot 1)\r\n"
              "d88ts: \"T255\" not written: its first sector cannot be read (disk 1, slot 2)\r\n"
              "d88ts: \"S11\": only 512 of 1024 bytes could be read; the rest is zero bytes\r\n"
              "d88ts: \"S12\" not written: its first sector cannot be read (disk 1, slot 4)\r\n");
    EXPECT_EQ(run.files, (Files{{"S11", text(concat({high, Bytes(512, 0)}))}, {"ACROSS", text(across)}}));
}

TEST(Ts, PartialReadAfterLongerFileHasZeroTail) {
    const Bytes longer = patternBytes(2048, 6), cut = patternBytes(1536, 7);
    Disk disk = tsDisk({tsEntry("LONG", "", 4, 1, 2048), tsEntry("CUT", "", 6, 1, 1536)});
    writeTsFile(disk, 4, 1, longer);
    writeTsFile(disk, 6, 1, cut);
    disk.tracks[6].sectors.erase(disk.tracks[6].sectors.begin() + 1);
    const RunResult run = runOn(ts(), buildImage({disk}));
    EXPECT_EQ(run.files.at("LONG"), text(longer));
    EXPECT_EQ(run.files.at("CUT"), text(concat({Bytes(cut.begin(), cut.begin() + 512), Bytes(1024, 0)})));
}

// The image is never replaced by one of its files: not under its own name, not through a hard
// link and, where names differ only in case for the file system, not under another case.
TEST(Names, TheImageIsNeverReplaced) {
    Disk disk = lsnDisk({lsnEntry("odd", "d88", 10, 1), lsnEntry("LINK", "D88", 10, 1), lsnEntry("ODD", "D88", 11, 1)});
    writeLsnFile(disk, 10, patternBytes(512, 1));
    writeLsnFile(disk, 11, patternBytes(512, 2));
    const std::string image = text(buildImage({disk}));
    RunOptions options;
    options.directory = freshRunDirectory();
    std::ofstream(fs::path(options.directory) / "odd.d88", std::ios::binary) << image;
    fs::create_hard_link(fs::path(options.directory) / "odd.d88", fs::path(options.directory) / "LINK.D88");
    options.filesBefore = {{"odd.d88", image}, {"LINK.D88", image}};
    const RunResult run = runProgram(lsn(), {"odd.d88"}, options);
    EXPECT_EQ(run.status, 0);
    const std::string refused = ": that file is the image being read (disk 1, slot ";
    EXPECT_EQ(run.err, "d88lsn: \"odd.d88\" not written" + refused + "1)\r\nd88lsn: \"LINK.D88\" not written" + refused +
                           "2)\r\n" + (testingWindowsPrograms() ? "d88lsn: \"ODD.D88\" not written" + refused + "3)\r\n" : ""));
    const Files written = testingWindowsPrograms() ? Files{} : Files{{"ODD.D88", text(patternBytes(512, 2))}};
    EXPECT_EQ(run.files, written);
    EXPECT_TRUE(run.removed.empty());
}

// A file of one disk written again from another is replaced, as the later entry wins, and said so;
// entries of one disk replace one another without a word.
TEST(Names, FileFromAnotherDiskIsReplacedAndSaidSo) {
    const Bytes a = patternBytes(512, 1), b = patternBytes(512, 2), c = patternBytes(1024, 3), d = patternBytes(512, 4);
    Disk first = lsnDisk({lsnEntry("README", "TXT", 10, 1), lsnEntry("GAME", "", 11, 1), lsnEntry("GAME", "", 11, 1)});
    writeLsnFile(first, 10, a);
    writeLsnFile(first, 11, b);
    Disk second = lsnDisk({lsnEntry("GAME", "", 12, 2), lsnEntry("readme", "txt", 14, 1)});
    writeLsnFile(second, 12, c);
    writeLsnFile(second, 14, d);
    const RunResult run = runOn(lsn(), buildImage({first, second}));
    EXPECT_EQ(run.status, 0);
    const std::string game = "d88lsn: \"GAME\" (disk 2, slot 1) replaces \"GAME\" written from disk 1\r\n";
    if (testingWindowsPrograms()) {
        EXPECT_EQ(run.err, game + "d88lsn: \"readme.txt\" (disk 2, slot 2) replaces \"README.TXT\" written from disk 1\r\n");
        // The host keeps the name that the file had first.
        EXPECT_EQ(run.files, (Files{{"GAME", text(c)}, {"README.TXT", text(d)}}));
    } else {
        EXPECT_EQ(run.err, game);
        EXPECT_EQ(run.files, (Files{{"README.TXT", text(a)}, {"GAME", text(c)}, {"readme.txt", text(d)}}));
    }
}

// Names that Windows takes for devices or refuses become plain file names there, and a note gives
// the name written. Elsewhere they are written as they are.
TEST(Names, WindowsNames) {
    struct Case {
        std::string name, ext;
        std::string built;        // the name the entry gives, and the file's name elsewhere
        std::string windowsName;  // the file's name on Windows
        std::string shown;        // the name in the note
        // On Windows, the name written as the note shows it, and as this host reads it back;
        // windowsName when empty.
        std::string windowsShown = "", windowsOnHost = "";
    } cases[] = {
        {"CON", "", "CON", "_CON", "CON"},
        {"aux", "bas", "aux.bas", "_aux.bas", "aux.bas"},
        {"Nul", "", "Nul", "_Nul", "Nul"},
        {"COM1", "TXT", "COM1.TXT", "_COM1.TXT", "COM1.TXT"},
        {"lpt9", "", "lpt9", "_lpt9", "lpt9"},
        {"CONOUT$", "", "CONOUT$", "_CONOUT$", "CONOUT$"},
        {"COM0", "", "COM0", "_COM0", "COM0"},
        // LPT and superscript 1 in Windows-1252; in code page 932 the katakana KE (U+FF79 in UTF-8).
        {"LPT\xB9", "", "LPT\xB9", "_LPT\xB9", "LPT\\xB9", "_LPT\\xB9", "_LPT\xEF\xBD\xB9"},
        {"CONX", "", "CONX", "CONX", ""},
        {"ABC", std::string(1, '\0'), "ABC.", "ABC_", "ABC."},
        {"A<B>C", "", "A<B>C", "A_B_C", "A<B>C"},
        {"Q\"|?*", "", "Q\"|?*", "Q____", "Q\\x22|?*"},
        {"\x01" "BEL", "", "\x01" "BEL", "_BEL", "\\x01BEL"},
    };
    std::vector<Bytes> entries;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        entries.push_back(lsnEntry(cases[i].name, cases[i].ext, static_cast<std::uint16_t>(10 + i), 1));
    }
    Disk disk = lsnDisk(entries);
    std::string notes;
    Files files;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Bytes bytes = patternBytes(512, static_cast<std::uint8_t>(i));
        writeLsnFile(disk, static_cast<int>(10 + i), bytes);
        const bool renamed = testingWindowsPrograms() && c.windowsName != c.built;
        const std::string& onHost = c.windowsOnHost.empty() ? c.windowsName : c.windowsOnHost;
        files[renamed ? onHost : c.built] = text(bytes);
        const std::string& written = c.windowsShown.empty() ? c.windowsName : c.windowsShown;
        if (renamed) notes += "d88lsn: \"" + c.shown + "\" written as \"" + written + "\"\r\n";
    }
    const RunResult run = runOn(lsn(), buildImage({disk}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, notes);
    EXPECT_EQ(run.files, files);
}

// A Shift_JIS character whose second byte is 0x5C ('\\') or 0x7C ('|') is written whole, by both
// programs; a separator that stands alone is mapped, also after a lead byte that it leaves alone.
// The Windows programs (code page 932) name the same characters, which the host shows in UTF-8.
TEST(Names, ShiftJisNamesAreWrittenWhole) {
    struct Case {
        std::string name, ext;
        std::string written;  // the file's name natively, its bytes
        std::string onHost;   // the Windows program's file as the host shows it
        std::string shown = "";  // when the name is changed: the note's entry and name written
    } cases[] = {
        {"\x83\x5C\x83\x74\x83\x67", "BAS", "\x83\x5C\x83\x74\x83\x67.BAS",
         "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.BAS"},                                        // ソフト.BAS
        {"\x95\x5C\x83\x5C", "DAT", "\x95\x5C\x83\x5C.DAT", "\xE8\xA1\xA8\xE3\x82\xBD.DAT"},  // 表ソ.DAT
        {"\x8F\x5C\x94\x5C\x97\x5C", "", "\x8F\x5C\x94\x5C\x97\x5C",
         "\xE5\x8D\x81\xE8\x83\xBD\xE4\xBA\x88"},                                            // 十能予
        {"\x83\x7C", "", "\x83\x7C", "\xE3\x83\x9D"},                                          // ポ
        // ソ and a '\\' after it, which stands alone.
        {"\x83\x5C\\", "", "\x83\x5C_", "\xE3\x82\xBD_", "\"\\x83\\x5C\\x5C\" written as \"\\x83\\x5C_\""},
        // A lead byte before ':' stands alone; the '_' after it then reads as ダ (0x83 0x5F).
        {"\x83:", "", "\x83_", "\xE3\x83\x80", "\"\\x83:\" written as \"\\x83_\""},
    };
    for (const bool lsnLayout : {true, false}) {
        const std::string program = lsnLayout ? lsn() : ts();
        const std::string name = lsnLayout ? "d88lsn" : "d88ts";
        std::vector<Bytes> entries;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto at = static_cast<std::uint16_t>(i);
            const Case& c = cases[i];
            entries.push_back(lsnLayout ? lsnEntry(c.name, c.ext, 10 + at, 1)
                                        : tsEntry(c.name, c.ext, static_cast<std::uint8_t>(4 + at), 1, 512));
        }
        Disk disk = lsnLayout ? lsnDisk(entries) : tsDisk(entries);
        std::string listing, notes;
        Files files;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const Bytes bytes = patternBytes(512, static_cast<std::uint8_t>(i));
            const int at = static_cast<int>(i);
            if (lsnLayout) {
                writeLsnFile(disk, 10 + at, bytes);
            } else {
                writeTsFile(disk, 4 + at, 1, bytes);
            }
            const std::string built = c.ext.empty() ? c.name : c.name + "." + c.ext;
            char line[64];
            std::snprintf(line, sizeof line, lsnLayout ? "%-12s  TRACK:01 SECTOR:%02x SIZE:0200\r\n"
                                                       : "%-9s  TRACK:%02x SECTOR:01 SIZE:0200\r\n",
                          built.c_str(), lsnLayout ? 2 + at : 4 + at);
            listing += line;
            if (!c.shown.empty()) notes += name + ": " + c.shown + "\r\n";
            files[testingWindowsPrograms() ? c.onHost : c.written] = text(bytes);
        }
        const RunResult run = runOn(program, buildImage({disk}));
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, listing) << name;
        EXPECT_EQ(run.err, notes) << name;
        EXPECT_EQ(run.files, files) << name;
    }
}

// A Windows whose ANSI code page is not 932 reads 0x5C as a backslash wherever it stands: there
// every byte stands alone, and a second byte 0x5C or 0x7C is mapped. Wine in the C locale has
// code page 1252, where 0x83 is the letter f with a hook (U+0192).
TEST(Names, WindowsOfAnotherCodePageMapsEveryByte) {
    if (!testingWindowsPrograms()) GTEST_SKIP() << "a Windows code page";
    Disk disk = lsnDisk({lsnEntry("\x83\x5C\x83\x74\x83\x67", "BAS", 10, 1), lsnEntry("\x83\x7C", "", 11, 1)});
    writeLsnFile(disk, 10, patternBytes(512, 1));
    writeLsnFile(disk, 11, patternBytes(512, 2));
    RunOptions options;
    options.filesBefore = {{"in.d88", text(buildImage({disk}))}};
    options.windowsLocale = "C.UTF-8";
    const RunResult run = runProgram(lsn(), {"in.d88"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "d88lsn: \"\\x83\\x5C\\x83t\\x83g.BAS\" written as \"\\x83_\\x83t\\x83g.BAS\"\r\n"
              "d88lsn: \"\\x83|\" written as \"\\x83_\"\r\n");
    EXPECT_EQ(run.files, (Files{{"\xC6\x92_\xC6\x92t\xC6\x92g.BAS", text(patternBytes(512, 1))},
                                {"\xC6\x92_", text(patternBytes(512, 2))}}));
}

// Every note is one line of printable ASCII, whatever bytes the names hold.
TEST(Names, NotesAreOneLineOfPrintableAscii) {
    Disk disk = lsnDisk({lsnEntry("\x1b[31m", "", 1476, 1), lsnEntry("LF\nCR\r", "", 1476, 1),
                         lsnEntry("\x83\x5c\x83\x74\x83\x67", "", 1476, 1), lsnEntry("Q\"\\", "\x7f\xff", 1476, 1),
                         lsnEntry("A/\x1b", "", 10, 1)});
    writeLsnFile(disk, 10, patternBytes(512, 1));
    const RunResult run = runOn(lsn(), buildImage({disk}));
    const std::string unread = " not written: its first sector cannot be read (disk 1, slot ";
    EXPECT_EQ(run.err, "d88lsn: \"\\x1B[31m\"" + unread + "1)\r\n"
                       "d88lsn: \"LF\\x0ACR\\x0D\"" + unread + "2)\r\n"
                       "d88lsn: \"\\x83\\x5C\\x83t\\x83g\"" + unread + "3)\r\n"
                       "d88lsn: \"Q\\x22\\x5C.\\x7F\\xFF\"" + unread + "4)\r\n"
                       "d88lsn: \"A/\\x1B\" written as \"A_" + (testingWindowsPrograms() ? "_" : "\\x1B") + "\"\r\n");
}

TEST(Extractors, ImageOfMoreThan64Disks) {
    const std::vector<Disk> disks(65, lsnDisk({}, 1));
    const RunResult run = runOn(lsn(), buildImage(disks));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "d88lsn: the image holds more than 64 disks; only the first 64 are read\r\n");
}

// Each program on an image of the other layout lists the zero slots it finds and says why.
TEST(Extractors, DisksOfTheOtherLayout) {
    Disk lsnImage = lsnDisk({lsnEntry("ONE", "", 10, 1)});
    Disk tsImage = tsDisk({tsEntry("ONE", "", 4, 1, 512)});
    const RunResult lsnOnTs = runOn(lsn(), buildImage({tsImage}));
    EXPECT_EQ(lsnOnTs.out, repeat(std::string(14, ' ') + "TRACK:00 SECTOR:01 SIZE:0000\r\n", 191));
    EXPECT_EQ(lsnOnTs.err, noEntryFits("d88lsn", 1));
    const RunResult tsOnLsn = runOn(ts(), buildImage({lsnImage}));
    EXPECT_EQ(tsOnLsn.out, repeat(std::string(11, ' ') + "TRACK:00 SECTOR:00 SIZE:0000\r\n", 256));
    EXPECT_EQ(tsOnLsn.err, noEntryFits("d88ts", 1));
    EXPECT_TRUE(lsnOnTs.files.empty() && tsOnLsn.files.empty());
    // With options too, unless patterns pick only some entries.
    const RunResult listed = runOnImage(lsn(), {"-l", "in.d88"}, buildImage({tsImage}));
    EXPECT_EQ(listed.err.substr(0, noEntryFits("d88lsn", 1).size()), noEntryFits("d88lsn", 1)) << listed.err;
}

// The manual pages state the open-failure text byte by byte: those are the programs' bytes.
TEST(Extractors, ManualPagesStateTheOpenFailureBytes) {
    for (const std::string& program : {lsn(), ts()}) {
        const std::string name = fs::path(program).stem().string();
        std::ifstream in(fs::path(D88TOOLS_SOURCE_DIR) / "man" / (name + ".1"), std::ios::binary);
        const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The bytes stand in the example block after the sentence that counts them.
        const std::size_t counted = page.find("28 Shift_JIS bytes followed by CR LF");
        ASSERT_NE(counted, std::string::npos) << name;
        const std::size_t begin = page.find(".EX\n", counted), end = page.find(".EE\n", begin);
        ASSERT_NE(end, std::string::npos) << name;
        std::istringstream hex(page.substr(begin + 4, end - begin - 4));
        std::string stated;
        for (std::string byte; hex >> byte;) stated += static_cast<char>(std::stoi(byte, nullptr, 16));
        EXPECT_EQ(stated.size(), 28u);
        const RunResult run = runProgram(program, {"missing.d88"});
        EXPECT_EQ(run.err.substr(0, 30), stated + "\r\n") << name;
    }
}

namespace {

// A POSIX shell runs the program, so that its streams and limits are the shell's to set; a run
// under wine cannot take that.
const char needsPosixShell[] = "the shell sets the program's streams and limits";

RunResult runInShell(const std::string& script, const std::string& program, const Bytes& image) {
    RunOptions options;
    options.filesBefore = {{"in.d88", text(image)}};
    return runProgram("/bin/sh", {"-c", script, program}, options);
}

// One readable file and 189 empty entries on each of 20 disks: 160 KiB of listing, more than a
// pipe holds.
Bytes longListing(Files& written) {
    std::vector<Disk> disks;
    for (int i = 0; i < 20; ++i) {
        std::vector<Bytes> entries{lsnEntry("D" + std::to_string(i), "", 9, 1)};
        entries.resize(190, lsnEntry("EMPTY", "", 9, 0));
        disks.push_back(lsnDisk(entries, 2));
        writeLsnFile(disks.back(), 9, patternBytes(512, static_cast<std::uint8_t>(i)));
        written["D" + std::to_string(i)] = text(patternBytes(512, static_cast<std::uint8_t>(i)));
    }
    return buildImage(disks);
}

}  // namespace

// Joined into one stream, each note follows the listing line of its entry.
TEST(Extractors, NotesKeepTheirPlaceInTheListing) {
    if (testingWindowsPrograms()) GTEST_SKIP() << needsPosixShell;
    Disk disk = lsnDisk({lsnEntry("ONE", "", 10, 1), lsnEntry("LOST", "", 1476, 1), lsnEntry("TWO", "", 11, 1)});
    const RunResult run = runInShell("exec \"$0\" in.d88 2>&1", lsn(), buildImage({disk}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "ONE           TRACK:01 SECTOR:02 SIZE:0200\r\n"
              "LOST          TRACK:a4 SECTOR:01 SIZE:0200\r\n"
              "d88lsn: \"LOST\" not written: its first sector cannot be read (disk 1, slot 2)\r\n"
              "TWO           TRACK:01 SECTOR:03 SIZE:0200\r\n");
}

// A listing that cannot be written is said once; every file is written all the same, and the
// status tells.
TEST(Extractors, ListingThatCannotBeWritten) {
    if (testingWindowsPrograms()) GTEST_SKIP() << needsPosixShell;
    Files written;
    const Bytes image = longListing(written);
    const std::string lost = "d88lsn: the listing could not be written to standard output: ";
    const RunResult full = runInShell("exec \"$0\" in.d88 >/dev/full", lsn(), image);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, lost + "No space left on device\r\n");
    EXPECT_EQ(full.files, written);
    // With options as well, the JSON document in the listing's place.
    const RunResult json = runInShell("exec \"$0\" --json in.d88 >/dev/full", lsn(), image);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err.substr(0, lost.size()), lost) << json.err;
    EXPECT_EQ(json.files, written);
    // The reader of the pipe is gone after its first byte.
    const RunResult closed = runInShell("{ \"$0\" in.d88; echo $? >status; } | head -c 1 >/dev/null", lsn(), image);
    EXPECT_EQ(closed.err, lost + "Broken pipe\r\n");
    written["status"] = "1\n";
    EXPECT_EQ(closed.files, written);
}

namespace {

// Both programs on one image shape: SMALL (512 bytes), BIG (1,536 bytes), AFTER (512 bytes).
struct FaultImage {
    std::string name;  // as the program names itself in its messages
    std::string program;
    Bytes image;
    std::string listing;
    Files written;  // what a run without faults leaves
};

std::vector<FaultImage> faultImages() {
    const Bytes small = patternBytes(512, 1), big = patternBytes(1536, 2), after = patternBytes(512, 3);
    const Files written{{"SMALL", text(small)}, {"BIG", text(big)}, {"AFTER", text(after)}};
    Disk lsn = lsnDisk({lsnEntry("SMALL", "", 10, 1), lsnEntry("BIG", "", 11, 3), lsnEntry("AFTER", "", 14, 1)});
    writeLsnFile(lsn, 10, small);
    writeLsnFile(lsn, 11, big);
    writeLsnFile(lsn, 14, after);
    Disk ts = tsDisk({tsEntry("SMALL", "", 4, 1, 512), tsEntry("BIG", "", 5, 1, 1536), tsEntry("AFTER", "", 6, 1, 512)});
    writeTsFile(ts, 4, 1, small);
    writeTsFile(ts, 5, 1, big);
    writeTsFile(ts, 6, 1, after);
    return {
        {"d88lsn", d88test::lsn(), buildImage({lsn}),
         "SMALL         TRACK:01 SECTOR:02 SIZE:0200\r\n"
         "BIG           TRACK:01 SECTOR:03 SIZE:0600\r\n"
         "AFTER         TRACK:01 SECTOR:06 SIZE:0200\r\n",
         written},
        {"d88ts", d88test::ts(), buildImage({ts}),
         "SMALL      TRACK:04 SECTOR:01 SIZE:0200\r\n"
         "BIG        TRACK:05 SECTOR:01 SIZE:0600\r\n"
         "AFTER      TRACK:06 SECTOR:01 SIZE:0200\r\n",
         written},
    };
}

// The faults are made with a POSIX file-size limit and user, which a run under wine cannot take.
const char faultsNeedPosix[] = "the faults are made with a POSIX file-size limit and user";

}  // namespace

TEST(Faults, WithoutFaultsEveryFileIsWritten) {
    for (const FaultImage& f : faultImages()) {
        // A file named like the first temporary for SMALL is someone else's: it is left alone.
        const RunResult run = runOn(f.program, f.image, {{"BIG", "an older BIG"}, {"SMALL.000000.part", "mine"}});
        EXPECT_EQ(run.out, f.listing);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.files, f.written) << "no temporary file is left";
        EXPECT_TRUE(run.removed.empty());
    }
}

// A full disk: BIG cannot be written whole. The file that stood under its name is left as it
// was, no temporary is left, and the run goes on with AFTER.
TEST(Faults, FileTooLargeLeavesNoCutFile) {
    if (testingWindowsPrograms()) GTEST_SKIP() << faultsNeedPosix;
    for (const FaultImage& f : faultImages()) {
        RunOptions options;
        options.filesBefore = {{"in.d88", text(f.image)}, {"BIG", "an older BIG"}};
        options.fileSizeLimit = 1024;
        const RunResult run = runProgram(f.program, {"in.d88"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, f.listing);
        EXPECT_EQ(run.err, f.name + ": cannot write \"BIG\": File too large\r\n");
        EXPECT_EQ(run.files, (Files{{"SMALL", f.written.at("SMALL")}, {"AFTER", f.written.at("AFTER")}}));
        EXPECT_TRUE(run.removed.empty()) << "the older BIG is still there";
    }
}

// The same under a limit that the shell sets, with the signal that it sends at its default.
TEST(Faults, FileSizeLimitIsAWriteError) {
    if (testingWindowsPrograms()) GTEST_SKIP() << needsPosixShell;
    // Without the program's own care, the limit ends a run.
    const RunResult unguarded = runInShell("ulimit -f 2; exec head -c 2000 /dev/zero >copy", lsn(), {});
    ASSERT_EQ(unguarded.status, -1) << "SIGXFSZ is ignored before the run; the case shows nothing";
    for (const FaultImage& f : faultImages()) {
        const RunResult run = runInShell("ulimit -f 2; exec \"$0\" in.d88", f.program, f.image);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, f.listing);
        EXPECT_EQ(run.err, f.name + ": cannot write \"BIG\": File too large\r\n");
        EXPECT_EQ(run.files, (Files{{"SMALL", f.written.at("SMALL")}, {"AFTER", f.written.at("AFTER")}}));
    }
}

TEST(Faults, UnwritableDirectoryReportsEveryFile) {
    if (testingWindowsPrograms()) GTEST_SKIP() << faultsNeedPosix;
    for (const FaultImage& f : faultImages()) {
        RunOptions options;
        options.filesBefore = {{"in.d88", text(f.image)}};
        options.modes = {{".", std::filesystem::perms(0555)}};
        options.unprivileged = true;
        const RunResult run = runProgram(f.program, {"in.d88"}, options);
        const std::string prefix = f.name + ": cannot write \"";
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, f.listing);
        EXPECT_EQ(run.err, prefix + "SMALL\": Permission denied\r\n" + prefix + "BIG\": Permission denied\r\n" +
                               prefix + "AFTER\": Permission denied\r\n");
        EXPECT_TRUE(run.files.empty());
    }
}

TEST(Faults, UnreadableImageIsAnOpenFailure) {
    if (testingWindowsPrograms()) GTEST_SKIP() << faultsNeedPosix;
    for (const FaultImage& f : faultImages()) {
        RunOptions options;
        options.filesBefore = {{"in.d88", text(f.image)}};
        options.modes = {{"in.d88", std::filesystem::perms::none}};
        options.unprivileged = true;
        const RunResult run = runProgram(f.program, {"in.d88"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, openFailure + f.name + ": cannot open \"in.d88\": Permission denied\r\n");
        EXPECT_TRUE(run.files.empty());
    }
}
