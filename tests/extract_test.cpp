// d88lsn and d88ts as a user runs them: each case shows its image, and the exact bytes of
// standard output, standard error and every file left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "extractor_runs.h"

using namespace d88test;

namespace {

RunResult runOn(const std::string& program, const Bytes& image, const Files& more = {}) {
    return runOnImage(program, {"in.d88"}, image, more);
}

std::string repeat(const std::string& line, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += line;
    return all;
}

const char openFailure[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB"
    "\x82\xDC\x82\xB9\x82\xF1\r\n";

}  // namespace

TEST(Extractors, CommandLineErrors) {
    for (const std::string& program : {lsn(), ts()}) {
        const std::string usage = "Usage: " + programView(program) + " [d88file]\r\n";
        struct Case {
            std::vector<std::string> args;
            std::string err;
        } cases[] = {
            {{}, usage},
            {{"a.d88", "b.d88"}, usage},
            {{"missing.d88"}, openFailure},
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

TEST(Extractors, ImageWithoutWholeDiskHeaderListsNothing) {
    for (const std::string& program : {lsn(), ts()}) {
        const RunResult run = runOn(program, Bytes(600, 0xFF));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_TRUE(run.files.empty());
    }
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
    EXPECT_EQ(run.err, "");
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
              "d88lsn: \"..\" not written: not a usable file name (disk 1, slot 3)\r\n"
              "d88lsn: \".\" not written: not a usable file name (disk 1, slot 4)\r\n"
              "d88lsn: \"\" not written: not a usable file name (disk 1, slot 5)\r\n");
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
    EXPECT_EQ(run.err, "d88ts: \"S11\": only 512 of 1024 bytes could be read; the rest is zero bytes\r\n");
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
        EXPECT_EQ(run.err, openFailure);
        EXPECT_TRUE(run.files.empty());
    }
}
