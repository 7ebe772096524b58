// d88conv as a user runs it: each case shows its images, the exact bytes of standard error and
// every file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "run_program.h"

namespace {

using namespace d88test;
using Files = std::map<std::string, std::string>;

// Kept as a function so that each run asks programUnderTest for the path of d88conv.
std::string conv() { return programUnderTest(D88CONV_PATH); }

// Options come by value, so adding the files changes this call's copy and not the caller's. Map
// insertion keeps an entry that is already there: a name set in options.filesBefore wins over the
// same name in files.
RunResult runConv(const std::vector<std::string>& args, const Files& files, RunOptions options = {}) {
    options.filesBefore.insert(files.begin(), files.end());
    return runProgram(conv(), args, options);
}

// A shell command line in a fresh directory holding the files: how the independent tools run.
RunResult runShell(const std::string& commandLine, const Files& files = {}) {
    // The shell is started by its own path, without programUnderTest, so it is the native one.
    // That is why the tests that call this skip when testingWindowsPrograms() is true.
    RunOptions options;
    options.filesBefore = files;
    return runProgram("/bin/sh", {"-c", commandLine}, options);
}

// The runner gives file contents as strings while the builder gives Bytes; this brings both to one
// type so that they compare byte for byte, zero bytes included.
std::string text(const Bytes& bytes) { return toString(bytes); }

// Each char goes through uint8_t first: where char is signed, a byte such as 0xB0 would otherwise
// spread ones over the higher bits. The top byte becomes 32-bit unsigned before its shift, since
// 0x80 or more shifted by 24 does not fit an int. Bytes B0 13 00 00 give 0xB0 | 0x1300 = 0x13B0.
// The caller must see to it that at + 3 lies inside the string, as the index is not checked.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

// A 2DD disk of 80 x 2 x 9 sectors of 512, each sector's bytes its own.
Disk dd9Disk() {
    // 160 tracks are 80 cylinders of 2 sides, so track 2 * C + H holds cylinder C, side H. Size
    // code 2 means 128 << 2 = 512 bytes. As a raw image that makes 160 * 9 * 512 = 737,280 bytes,
    // one of the standard sizes.
    Disk disk = formattedDisk(160, 9, 2);
    disk.media = 0x10;
    // One byte of seed wraps from 255 to 0, so any 256 sectors in a row have different seeds. A
    // sector put in the wrong place of its track or of a neighbouring track therefore shows up in
    // a comparison.
    std::uint8_t seed = 1;
    for (auto& [index, track] : disk.tracks) {
        for (Sector& sector : track.sectors) sector.data = patternBytes(512, seed++);
    }
    // Returned afresh on each call, so a test can change its disk and call again for an untouched
    // one to compare with.
    return disk;
}

// Follows the message when the command line itself is wrong. Errors about the inputs come without
// it, which is how the two tables of the next test differ.
const std::string usageTail = "Usage: d88conv [OPTIONS] INPUT... OUTPUT\r\nTry 'd88conv --help' for the options.\r\n";

// The runs go from no input at all, through command lines that cannot be accepted, to well-formed
// ones whose inputs fail. Both kinds of failure must end with status 1 and leave no file.
TEST(ConvertCommandLine, HelpVersionAndWrongCommandLines) {
    const RunResult help = runProgram(conv(), {"--help"});
    EXPECT_EQ(help.status, 0);
    // Compared as a whole, with CR LF line ends, so a change to an option's help text has to be
    // made here too.
    EXPECT_EQ(help.out,
              "Usage: d88conv [OPTIONS] INPUT... OUTPUT\r\n"
              "Converts floppy-disk images between D88, raw sector images, ImageDisk (IMD) and HxC (HFE),\r\n"
              "and edits D88 headers. Several inputs are joined into one multi-disk D88 output;\r\n"
              "a format of one disk a file gets one file a disk, OUTPUT.diskN.EXT. Formats go by extension\r\n"
              "(any case): D88 .d88 .d77 .d68 .88d .d98; raw .2d .2dd .2hd .hdm .xdf .img .dsk .tfd;\r\n"
              "IMD .imd; HFE .hfe.\r\n"
              "\r\n"
              "      --from=FMT       read every input as FMT (d88, raw, imd, hfe), whatever its extension\r\n"
              "      --to=FMT         write OUTPUT as FMT\r\n"
              "      --geometry=C,H,S,SIZE  a raw input's cylinders, heads, sectors a track and sector\r\n"
              "                       size, for a size that is not a standard one\r\n"
              "      --media=2d|2dd|2hd|1d|1dd  the media byte of the disks written (and of a raw input)\r\n"
              "      --disk=LIST      only these disks of the inputs, counted from 1 over all of them in\r\n"
              "                       order: N, N-M, and lists of them (1,3-4)\r\n"
              "      --name=TEXT      the disks' name: at most 16 bytes, written as given (Shift_JIS bytes)\r\n"
              "      --protect        mark the disks written write-protected\r\n"
              "      --no-protect     mark them not write-protected\r\n"
              "      --lossy          convert even what the output cannot hold or a damaged input: each\r\n"
              "                       kind of loss becomes a note\r\n"
              "      --help           show this text\r\n"
              "      --version        show the version\r\n"
              "\r\n"
              "What the output's format cannot hold (deleted marks, statuses, missing sectors, ...) is\r\n"
              "found before anything is written and refused, one line a kind. A D88 disk converted to D88\r\n"
              "with no edit is copied byte for byte. Exit status: 0, or 1 when nothing was written.\r\n");
    EXPECT_EQ(help.err, "");
    const RunResult version = runProgram(conv(), {"--version"});
    // D88TOOLS_VERSION is a macro that expands to a string literal; the compiler joins it with its
    // neighbours, so the test follows the version of the build.
    EXPECT_EQ(version.out, "d88conv " D88TOOLS_VERSION "\r\n");
    EXPECT_EQ(version.status, 0);

    const Files files{{"in.d88", text(buildImage({dd9Disk()}))}};
    // The input in.d88 is a good image in each run, so the error can come from the command line
    // alone. Several rows sit just past a limit: a name of 17 bytes where 16 fit, disk 65 where
    // the list ends at 64, disk 0 where counting starts at 1, 3 heads, and a sector size of 500,
    // which is not a power of 2.
    struct Case {
        std::vector<std::string> args;
        // Just the first line of the error; the loop adds usageTail.
        std::string err;
    } cases[] = {
        {{}, "d88conv: give one input or more, then the output\r\n"},
        {{"in.d88"}, "d88conv: give one input or more, then the output\r\n"},
        {{"--bogus", "in.d88", "out.d88"}, "d88conv: The following argument was not expected: --bogus\r\n"},
        {{"in.d88", "out.xyz"}, "d88conv: the output's format is not known by its extension: give --to=FMT\r\n"},
        {{"--to=tape", "in.d88", "out"}, "d88conv: --to: no format \"tape\"\r\n"},
        {{"--from=tape", "in.d88", "out.d88"}, "d88conv: --from: no format \"tape\"\r\n"},
        {{"--geometry=80,3,9,512", "in.d88", "out.d88"},
         "d88conv: --geometry: not C,H,S,SIZE (cylinders 1-255, heads 1-2, sectors 1-255, SIZE 128-16384, a power of 2)\r\n"},
        {{"--geometry=80,2,9,500", "in.d88", "out.d88"},
         "d88conv: --geometry: not C,H,S,SIZE (cylinders 1-255, heads 1-2, sectors 1-255, SIZE 128-16384, a power of 2)\r\n"},
        {{"--media=3hd", "in.d88", "out.d88"}, "d88conv: --media: not one of 2d, 2dd, 2hd, 1d, 1dd\r\n"},
        {{"--disk=0", "in.d88", "out.d88"}, "d88conv: --disk: not a list of disk numbers 1-64 (1,3-4)\r\n"},
        {{"--disk=3-2", "in.d88", "out.d88"}, "d88conv: --disk: not a list of disk numbers 1-64 (1,3-4)\r\n"},
        {{"--disk=65", "in.d88", "out.d88"}, "d88conv: --disk: not a list of disk numbers 1-64 (1,3-4)\r\n"},
        {{"--name=ABCDEFGHIJKLMNOPQ", "in.d88", "out.d88"}, "d88conv: --name: more than 16 bytes\r\n"},
        {{"--protect", "--no-protect", "in.d88", "out.d88"}, "d88conv: --protect and --no-protect both given\r\n"},
    };
    for (const Case& c : cases) {
        const RunResult result = runConv(c.args, files);
        EXPECT_EQ(result.status, 1) << c.args.size();
        EXPECT_EQ(result.err, c.err + usageTail);
        EXPECT_EQ(result.out, "");
        // The input was put in the directory before the run, so an empty map here means that
        // nothing was added or changed beside it.
        EXPECT_TRUE(result.files.empty());
    }
    // Wrong inputs are found before anything is written.
    struct Refusal {
        std::vector<std::string> args;
        // The files laid out before the run. The first row leaves this empty on purpose, so that
        // opening none.d88 fails with the system's own message.
        Files files;
        // The complete error text. In the geometry row 40 * 2 * 16 * 256 = 327,680 bytes are
        // wanted and 1000 are there. In the last row --disk=2 is a valid list, so it can be
        // refused only once the inputs are read and found to hold one disk.
        std::string err;
    } refusals[] = {
        {{"none.d88", "out.img"}, {}, "d88conv: cannot read \"none.d88\": No such file or directory\r\n"},
        {{"in.dat", "out.d88"}, {{"in.dat", "x"}}, "d88conv: \"in.dat\": its format is not known by its extension: give --from=FMT\r\n"},
        {{"odd.img", "out.d88"}, {{"odd.img", std::string(1000, '\0')}},
         "d88conv: cannot read \"odd.img\": 1000 bytes is no standard size of a raw image: give --geometry=C,H,S,SIZE\r\n"},
        {{"--geometry=40,2,16,256", "odd.img", "out.d88"}, {{"odd.img", std::string(1000, '\0')}},
         "d88conv: cannot read \"odd.img\": 1000 bytes do not make 40 x 2 x 16 sectors of 256 bytes\r\n"},
        {{"--from=d88", "odd.img", "out.d88"}, {{"odd.img", std::string(1000, '\0')}},
         "d88conv: cannot read \"odd.img\": it is not a D88 image\r\n"},
        {{"--disk=2", "in.d88", "out.d88"}, files, "d88conv: no disk 2: the inputs hold 1\r\n"},
    };
    for (const Refusal& c : refusals) {
        const RunResult result = runConv(c.args, c.files);
        EXPECT_EQ(result.status, 1);
        // No usageTail here: these command lines are well formed, and the text must match to the
        // end.
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(result.files.empty());
    }
}

// Raw images of every standard size become D88 disks of the rate class's media byte, with the
// IDs of their places, and come back byte for byte.
TEST(ConvertRaw, StandardSizesGoThereAndBack) {
    struct Case {
        std::size_t size;
        std::uint8_t media;
        // The size is the product of these: for the first row 40 * 2 * 16 * (128 << 1) = 327,680.
        // A new row has to keep to this, as the expected disk is built from these numbers while
        // d88conv sees the size alone.
        int cylinders, heads, sectors, sizeCode;
    } cases[] = {
        {327'680, 0x00, 40, 2, 16, 1}, {655'360, 0x10, 80, 2, 8, 2},  {737'280, 0x10, 80, 2, 9, 2},
        {1'261'568, 0x20, 77, 2, 8, 3}, {1'228'800, 0x20, 80, 2, 15, 2}, {1'474'560, 0x20, 80, 2, 18, 2},
    };
    for (const Case& c : cases) {
        const Bytes raw = patternBytes(c.size, static_cast<std::uint8_t>(c.size));
        // The upper-case extensions check that formats are recognised in any case.
        const RunResult toD88 = runConv({"in.IMG", "out.D88"}, {{"in.IMG", text(raw)}});
        // Stops the test here on failure, because files.at below would throw if there were no
        // output.
        ASSERT_EQ(toD88.status, 0) << toD88.err;
        EXPECT_EQ(toD88.err, "");
        const std::string d88 = toD88.files.at("out.D88");
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two images of up to 1.4 MB;
        // the size names the case instead.
        EXPECT_TRUE(d88 == text(buildImage({diskFromRaw(raw, c.cylinders, c.heads, c.sectors, c.sizeCode, c.media)}))) << c.size;
        // The same .2hd extension serves each size, the 2D one of 327,680 bytes too: it says that
        // the output is raw, and the geometry comes from the disk.
        const RunResult back = runConv({"out.D88", "back.2hd"}, {{"out.D88", d88}});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_TRUE(back.files.at("back.2hd") == text(raw)) << c.size;
    }
}

// Checks header bytes at their offsets in the file instead of comparing with a built image, so
// these places are pinned without help from the builder.
TEST(ConvertRaw, GivenGeometryAndMedia) {
    // 35 cylinders of one side: single-sided media, tracks indexed by cylinder as MAME reads them.
    const Bytes raw = patternBytes(35 * 16 * 256, 7);
    // 35 * 16 * 256 = 143,360 bytes is not in the table of standard sizes, so the geometry has to
    // be given.
    const RunResult toD88 = runConv({"--geometry=35,1,16,256", "in.img", "out.d88"}, {{"in.img", text(raw)}});
    ASSERT_EQ(toD88.status, 0) << toD88.err;
    const std::string d88 = toD88.files.at("out.d88");
    // Offset 0x1B is the media byte. No --media was given, so 0x30 follows from the single head in
    // the geometry.
    EXPECT_EQ(d88[0x1B], 0x30);
    // The track table starts at 0x20 with 4 bytes an entry, so entry 1 is at 0x24. It must point
    // just past the header of 0x2B0 bytes and the first track of 16 sectors, each with a 16-byte
    // header and 256 data bytes: 688 + 4352 = 5040, or 0x13B0. Were the table indexed by 2 * C +
    // H, cylinder 1 would be at entry 2.
    EXPECT_EQ(le32(d88, 0x20 + 4 * 1), 0x2B0 + 16 * (16 + 256)) << "cylinder 1 at entry 1";
    const RunResult back = runConv({"out.d88", "back.img"}, {{"out.d88", d88}});
    EXPECT_TRUE(back.files.at("back.img") == text(raw));
    EXPECT_EQ(back.err, "");

    // By its size alone this image gets media byte 0x10, as the table of standard sizes shows, so
    // finding 0x20 below proves that --media takes precedence.
    const RunResult media = runConv({"--media=2hd", "--name=TEST DISK", "--protect", "in.img", "out.d88"},
                                    {{"in.img", text(patternBytes(737'280, 3))}});
    const std::string edited = media.files.at("out.d88");
    // The name field is 17 bytes, 16 for the text and a closing zero. The 9 letters must be
    // followed by 8 zeros, with nothing left over in the rest of the field.
    EXPECT_EQ(edited.substr(0, 17), std::string("TEST DISK") + std::string(8, '\0'));
    // Offset 0x1A is the write-protect byte; --protect writes 0x10 there.
    EXPECT_EQ(edited[0x1A], 0x10);
    EXPECT_EQ(static_cast<std::uint8_t>(edited[0x1B]), 0x20);
}

// A D88 disk converted to D88 with no edit is copied as it is, whatever its fields hold; an
// edit changes only the header's field.
TEST(ConvertD88, CopiesEachDiskByteForByte) {
    // Collects values that a reader might tidy up when it rebuilds a disk: a protect byte other
    // than 0x10, marks, statuses, a single odd density and a repeated sector. The comparison fails
    // if any of them is normalised on the way.
    Disk odd = dd9Disk();
    // Both extra bytes are above 0x7F, so the name has to be handled as raw bytes and not as ASCII
    // text.
    odd.name = "ODD\x82\xa0";
    odd.protect = 0x01;  // a byte other writers use
    odd.tracks[0].sectors[0].deleted = 0x10;
    odd.tracks[0].sectors[1].status = 0xB0;
    odd.tracks[2].sectors[3].density = 0x40;
    odd.tracks[3].sectors.push_back(odd.tracks[3].sectors[0]);
    // The table runs from 0x20 to 0x2B0, which is 164 entries of 4 bytes, so 163 is the last one.
    odd.trackOffsets[163] = 0;
    Disk older = formattedDisk(4, 16, 1);
    older.olderHeader = true;
    const Bytes image = buildImage({odd, older, formattedDisk(2, 26, 0)});
    // The extension .d77 names the D88 format too, so this still counts as D88 to D88.
    const RunResult copy = runConv({"in.d88", "out.d77"}, {{"in.d88", text(image)}});
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(copy.err, "");
    EXPECT_TRUE(copy.files.at("out.d77") == text(image));

    // The list decides the order as well as the choice: disk 3 is written first, then disk 1, and
    // the older-header disk between them is left out.
    const RunResult picked = runConv({"--disk=3,1", "in.d88", "out.d88"}, {{"in.d88", text(image)}});
    EXPECT_TRUE(picked.files.at("out.d88") == text(concat({buildDisk(formattedDisk(2, 26, 0)), buildDisk(odd)})));

    const RunResult named = runConv({"--disk=1", "--name=NEW", "--no-protect", "in.d88", "out.d88"}, {{"in.d88", text(image)}});
    ASSERT_EQ(named.status, 0) << named.err;
    // The expectation starts from the odd disk and changes just the two edited fields, so the
    // repeated sector, the marks and the table entry must have survived the edit.
    Disk expected = odd;
    expected.name = "NEW";
    // --no-protect clears the byte to 0 even though it held 0x01 and not the usual 0x10.
    expected.protect = 0;
    EXPECT_TRUE(named.files.at("out.d88") == text(buildDisk(expected)));

    // Several inputs join into one image, in order.
    const RunResult joined = runConv({"a.d88", "b.2dd", "all.d88"},
                                     {{"a.d88", text(image)}, {"b.2dd", text(patternBytes(655'360, 9))}});
    EXPECT_EQ(joined.status, 0);
    // A multi-disk D88 is its disks one after another with nothing around them, so appending the
    // built disk to the first image is the whole expected file. The raw input becomes the fourth
    // disk.
    EXPECT_TRUE(joined.files.at("all.d88") ==
                text(concat({image, buildDisk(diskFromRaw(patternBytes(655'360, 9), 80, 2, 8, 2, 0x10))})));
}

// Five files of 13 disks make 65, one more than allowed. Each file is well below 64 by itself, so
// the limit has to be applied to the sum over the inputs.
TEST(ConvertD88, MoreThan64DisksAreRefused) {
    // One track with one sector of 128 bytes keeps the 65 disks small. It also serves as the unit
    // for the size check at the end.
    const Bytes disk = buildDisk(formattedDisk(1, 1, 0));
    Files files;
    std::vector<std::string> args;
    for (int k = 0; k < 5; ++k) {
        std::vector<Disk> disks(13, formattedDisk(1, 1, 0));
        files["in" + std::to_string(k) + ".d88"] = text(buildImage(disks));
        args.push_back("in" + std::to_string(k) + ".d88");
    }
    args.push_back("out.d88");
    const RunResult result = runConv(args, files);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "d88conv: d88 holds at most 64 disks a file; 65 given: pick them with --disk\r\n");
    EXPECT_TRUE(result.files.empty());
    // 2-64 is 63 disks and the 1 makes 64, exactly the limit, so the count that matters is the one
    // after picking. The option goes to the front, before the inputs.
    args.insert(args.begin(), "--disk=2-64,1");
    const RunResult picked = runConv(args, files);
    EXPECT_EQ(picked.status, 0);
    // The disks are all alike, so their number can be read from the size of the file.
    EXPECT_EQ(picked.files.at("out.d88").size(), 64 * disk.size());
}

TEST(ConvertD88, MultiDiskToRawWritesAFileADisk) {
    Disk second = dd9Disk();
    // One sector differs between the two disks, so files that were swapped, or the first disk
    // written twice, would be noticed.
    second.tracks[5].sectors[0].data = Bytes(512, 0xAA);
    const Bytes image = buildImage({dd9Disk(), second});
    const RunResult result = runConv({"in.d88", "out.img"}, {{"in.d88", text(image)}});
    EXPECT_EQ(result.status, 0);
    // Splitting is not a loss: the line is a note, the status stays 0, and --lossy is not needed.
    EXPECT_EQ(result.err,
              "d88conv: raw holds one disk a file: the 2 disks go to \"out.disk1.img\" to \"out.disk2.img\"\r\n");
    // The whole map is compared, so a stray out.img beside the two numbered files would fail the
    // test as well.
    EXPECT_TRUE(result.files == (Files{{"out.disk1.img", text(rawFromDisk(dd9Disk(), 80, 2, 9, 2))},
                                       {"out.disk2.img", text(rawFromDisk(second, 80, 2, 9, 2))}}));
}

// Each kind of loss of a raw image: refused with its line and nothing written; with --lossy the
// same line is a note and the image is written.
TEST(ConvertLosses, EachKindIsRefusedOrANoteWithLossy) {
    // Each row starts from an untouched dd9Disk and damages it in one way, so that exactly one
    // line is expected. A change that brings about two kinds of loss does not fit this table.
    struct Case {
        const char* what;
        std::function<void(Disk&)> change;
        // Tracks are numbered in hexadecimal. Neighbours are written as a range and others as a
        // list: dropping tracks 9 and 10 gives 2 * 9 = 18 sectors, tracks 09-0a, while marks on
        // tracks 0 and 0x11 give tracks 00, 11.
        std::string line;
        // The disk whose sectors, found by ID, the raw image holds: by default the one changed.
        std::function<void(Disk&)> asWritten = [](Disk&) {};
    } cases[] = {
        {"missing", [](Disk& d) { d.tracks[3].sectors.erase(d.tracks[3].sectors.begin() + 4); },
         "raw loses missing sectors: 1 sector, track 03"},
        {"missing track", [](Disk& d) { d.tracks.erase(9); d.tracks.erase(10); },
         "raw loses missing sectors: 18 sectors, tracks 09-0a"},
        {"size", [](Disk& d) { d.tracks[4].sectors[1].n = 1; d.tracks[4].sectors[1].data.resize(256); },
         "raw loses other sizes: 1 sector, track 04"},
        {"short data", [](Disk& d) { d.tracks[4].sectors[1].data.resize(100); }, "raw loses other sizes: 1 sector, track 04"},
        {"deleted", [](Disk& d) { d.tracks[0].sectors[0].deleted = 0x10; d.tracks[0x11].sectors[8].deleted = 0x10; },
         "raw loses deleted marks: 2 sectors, tracks 00, 11"},
        {"status", [](Disk& d) { d.tracks[5].sectors[0].status = 0xB0; d.tracks[5].sectors[1].status = 0xA0; },
         "raw loses statuses: 2 sectors, track 05"},
        {"duplicate", [](Disk& d) { d.tracks[6].sectors.push_back(d.tracks[6].sectors[0]); },
         "raw loses duplicate IDs: 1 sector, track 06"},
        {"fm", [](Disk& d) { for (Sector& s : d.tracks[0].sectors) s.density = 0x40; },
         "raw loses FM tracks: 9 sectors, track 00"},
        {"extra", [](Disk& d) { d.tracks[160] = formattedTrack(160, 9, 2); d.tracks[161] = formattedTrack(161, 9, 2); },
         "raw loses extra tracks: 18 sectors, tracks a0-a1"},
        {"order", [](Disk& d) { std::swap(d.tracks[9].sectors[0], d.tracks[9].sectors[4]); },
         "raw loses sector order: 9 sectors, track 09"},
        {"other id", [](Disk& d) { d.tracks[7].sectors[2].c = 9; Sector outside;
             // Track 8 is cylinder 4 (8 / 2), so C is right for this place and R is what makes the
             // sector an outsider. The sector changed before it, on track 7, is the opposite: its
             // C of 9 is wrong, as track 7 belongs to cylinder 3.
             outside.c = 4;
             outside.r = 10;
             outside.data = Bytes(512);
             d.tracks[8].sectors.push_back(outside); },
         "raw loses other IDs: 2 sectors, tracks 07-08",
         // Its place holds the sector of another C; R 10 is past the track's 9.
         [](Disk& d) { d.tracks[7].sectors[2].c = 3; }},
    };
    for (const Case& c : cases) {
        Disk disk = dd9Disk();
        // Applied before the image is built, so both runs below read the same changed disk.
        c.change(disk);
        const Files files{{"in.d88", text(buildImage({disk}))}};
        const RunResult refused = runConv({"in.d88", "out.img"}, files);
        EXPECT_EQ(refused.status, 1) << c.what;
        // Without --lossy the line is the whole of standard error, and status 1 makes it an error;
        // the run below must print the same text with status 0.
        EXPECT_EQ(refused.err, "d88conv: " + c.line + "\r\n") << c.what;
        EXPECT_TRUE(refused.files.empty()) << c.what;
        const RunResult lossy = runConv({"--lossy", "in.d88", "out.img"}, files);
        EXPECT_EQ(lossy.status, 0) << c.what;
        EXPECT_EQ(lossy.err, "d88conv: " + c.line + "\r\n") << c.what;
        // Changes just the expectation, after both runs are done. Most rows keep the empty
        // default, since rawFromDisk already places sectors by their ID, as the comparison needs
        // for the swapped pair of the order row.
        c.asWritten(disk);
        EXPECT_TRUE(lossy.files.at("out.img") == text(rawFromDisk(disk, 80, 2, 9, 2))) << c.what;
    }
    // Kinds together: one line each, in one order; several disks say which.
    Disk both = dd9Disk();
    // The status is on track 1 and the deleted mark on track 2, yet the deleted line is expected
    // first: lines are ordered by kind and not by track.
    both.tracks[1].sectors[0].status = 0xB0;
    both.tracks[2].sectors[0].deleted = 0x10;
    // The first disk has no loss. The expected lines say disk 2, a prefix that the runs with a
    // single disk do not have.
    const RunResult two = runConv({"--lossy", "in.d88", "out.img"}, {{"in.d88", text(buildImage({dd9Disk(), both}))}});
    EXPECT_EQ(two.err,
              "d88conv: disk 2: raw loses deleted marks: 1 sector, track 02\r\n"
              "d88conv: disk 2: raw loses statuses: 1 sector, track 01\r\n"
              "d88conv: raw holds one disk a file: the 2 disks go to \"out.disk1.img\" to \"out.disk2.img\"\r\n");
    EXPECT_EQ(two.files.size(), 2u);
}

// A damaged image converts only with --lossy, its damage listed as d88info lists it.
TEST(ConvertLosses, DamagedInputIsListedAsTheReportListsIt) {
    // The intact image is 0x2B0 + 160 * 9 * (16 + 512) = 761,008 bytes, the number the header goes
    // on claiming after the cut.
    Bytes image = buildImage({dd9Disk()});
    // The cut falls in the last sector's data: 512 - 100 = 412 bytes remain. Its header is still
    // whole, so the sector can be named in the message.
    image.resize(image.size() - 100);
    const Files files{{"in.d88", text(image)}};
    RunOptions withImage;
    withImage.filesBefore = files;
    const RunResult report = runProgram(programUnderTest(D88INFO_PATH), {"in.d88"}, withImage);
    const std::string imageLine = "cut off: the disk headers claim 761008 bytes, the file holds 760908";
    const std::string diskLine = "cut off: the file ends before the disk's size";
    // The ID is C, H, R, N in hexadecimal: cylinder 79 (4f), side 1, sector 9, size code 2, the
    // last sector of track 0x9f.
    const std::string sectorLine = "sector 9 (4f 01 09 02): only 412 of its 512 data bytes are in the file";
    // The three texts are used twice: first looked for in the output of d88info, then put into the
    // lines expected from d88conv. A change of wording in just one of the programs fails here.
    for (const std::string& line : {imageLine, diskLine, sectorLine}) {
        EXPECT_NE(report.out.find("! " + line + "\r\n"), std::string::npos) << line;
    }
    // The same texts with their place in front, one step deeper each time: the file, then the
    // disk, then the track.
    const std::string expected = "d88conv: \"in.d88\": " + imageLine + "\r\nd88conv: \"in.d88\": disk 1: " + diskLine +
                                 "\r\nd88conv: \"in.d88\": disk 1: track 9f: " + sectorLine + "\r\n";
    // An unedited D88 to D88 conversion copies the disk, but damage is refused here all the same.
    const RunResult refused = runConv({"in.d88", "out.d88"}, files);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, expected);
    EXPECT_TRUE(refused.files.empty());
    const RunResult lossy = runConv({"--lossy", "in.d88", "out.d88"}, files);
    EXPECT_EQ(lossy.status, 0);
    EXPECT_EQ(lossy.err, expected);
    // What was read is written whole: a D88 that converts again without a word.
    const RunResult again = runConv({"out.d88", "again.d88"}, {{"out.d88", lossy.files.at("out.d88")}});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
}

// Tracks whose table entries lead to one chain of headers: the sectors are read once, at the
// first of them; the others are damage, left out with --lossy.
TEST(ConvertLosses, SectorsOfTwoTracksAreReadOnce) {
    Disk disk = dd9Disk();
    // Entry 1 now holds 0x2B0, the offset of track 0's first sector, so two entries lead to the
    // same headers while track 1's own sectors have no entry.
    disk.trackOffsets[1] = 0x2B0;
    const Files files{{"in.d88", text(buildImage({disk}))}};
    const std::string lines =
        "d88conv: \"in.d88\": disk 1: track 01: sectors 1-9 are track 00's sectors 1-9 again: left out\r\n";
    // The name is an edit, which sets this run apart from the plain copy that
    // CopiesEachDiskByteForByte covers.
    const RunResult refused = runConv({"--name=X", "in.d88", "out.d88"}, files);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, lines);
    EXPECT_TRUE(refused.files.empty());
    const RunResult lossy = runConv({"--lossy", "in.d88", "out.img"}, files);
    EXPECT_EQ(lossy.status, 0);
    // Two lines from two steps: first the damage found in reading the input, then what the raw
    // output lacks because of it, the 9 sectors of track 1.
    EXPECT_EQ(lossy.err, lines + "d88conv: raw loses missing sectors: 9 sectors, track 01\r\n");
    // Track 1 counts as absent from here on, so rawFromDisk gives the expected image of a disk
    // without it.
    disk.tracks.erase(1);
    EXPECT_TRUE(lossy.files.at("out.img") == text(rawFromDisk(disk, 80, 2, 9, 2)));
}

// The four names lead to the same file in different ways. Comparing the text of the paths would
// catch the first alone, and resolving links would still miss the hard link, so the check has to
// tell whether two names are one file.
TEST(ConvertOutput, AnInputIsNeverTheOutput) {
    const std::string image = text(buildImage({dd9Disk()}));
    struct Case {
        const char* output;
        // Creates the other name in the run's directory; the first two rows need none, as their
        // names already lead to in.d88.
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"in.d88", [](const std::filesystem::path&) {}},
        {"./in.d88", [](const std::filesystem::path&) {}},
        {"link.d88", [](const std::filesystem::path& dir) { std::filesystem::create_symlink("in.d88", dir / "link.d88"); }},
        {"hard.d88", [](const std::filesystem::path& dir) { std::filesystem::create_hard_link(dir / "in.d88", dir / "hard.d88"); }},
    };
    for (const Case& c : cases) {
        RunOptions options;
        // The links have to exist before the program starts, so the directory is made here and
        // filled by hand instead of through filesBefore.
        options.directory = freshRunDirectory();
        saveBytes(options.directory + "/in.d88", buildImage({dd9Disk()}));
        c.make(options.directory);
        // The edit makes sure that a write would change the bytes; with a plain copy the input
        // would look untouched even if it had been overwritten.
        const RunResult result = runConv({"--name=X", "in.d88", c.output}, {}, options);
        EXPECT_EQ(result.status, 1) << c.output;
        EXPECT_EQ(result.err, std::string("d88conv: \"") + c.output + "\" is one of the inputs: nothing written\r\n");
        // The input and its other names are all that is there, as they were.
        for (const auto& [name, bytes] : result.files) {
            EXPECT_TRUE(name == "in.d88" || name == c.output) << name;
            EXPECT_TRUE(bytes == image) << name;
        }
    }
    // Nor is a file of a disk of a split output.
    const std::string raw = text(rawFromDisk(dd9Disk(), 80, 2, 9, 2));
    // The two inputs hold one disk each, so out.img is split into out.disk1.img and out.disk2.img,
    // and the second of these is an input. The name given on the command line does not clash; the
    // derived one does.
    const RunResult split = runConv({"in.d88", "out.disk2.img", "out.img"}, {{"in.d88", image}, {"out.disk2.img", raw}});
    EXPECT_EQ(split.status, 1);
    EXPECT_EQ(split.err, "d88conv: \"out.disk2.img\" is one of the inputs: nothing written\r\n");
    // Not even out.disk1.img may appear, so the derived names have to be checked before the first
    // file is written.
    EXPECT_TRUE(split.files.empty());
}

// The output already exists with other contents, which shows two things at once: a failed write
// leaves no partial file, and it does not cost the user the old one.
TEST(ConvertOutput, AWriteThatFailsLeavesNoFile) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "a file-size limit of this system";
    RunOptions options;
    // The raw image needs 737,280 bytes, so the limit is hit partway through the write and not
    // when the file is opened.
    options.fileSizeLimit = 100'000;
    const RunResult result = runConv({"in.d88", "out.img"}, {{"in.d88", text(buildImage({dd9Disk()}))}, {"out.img", "old"}}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "d88conv: cannot write \"out.img\": File too large\r\n");
    EXPECT_TRUE(result.files.empty()) << "no part file, and what stood there stays";
    // Together with the empty map above this shows that out.img is still there and still
    // unchanged.
    EXPECT_TRUE(result.removed.empty());
}

// MAME's floptool takes every single-disk D88 that d88conv writes for one.
TEST(ConvertIndependentTools, FloptoolIdentifiesTheD88Written) {
    if (testingWindowsPrograms()) GTEST_SKIP() << "floptool runs beside the native programs";
    // 77 cylinders of 2 sides, with 26 sectors of 256 bytes a track.
    Disk fm = formattedDisk(154, 26, 1);
    fm.media = 0x20;
    // Track 0 alone becomes FM with 128-byte sectors. The size code, the density and the data
    // length change together, so the disk stays consistent with 128 << N.
    for (Sector& s : fm.tracks[0].sectors) s.n = 0, s.density = 0x40, s.data.resize(128);
    Disk marks = dd9Disk();
    marks.tracks[3].sectors[0].deleted = 0x10;
    marks.tracks[3].sectors[1].status = 0xB0;
    struct Case {
        std::string input;
        // The input's name has to be the last argument but one and the output has to be out.d88,
        // since the loop below relies on both.
        std::vector<std::string> args;
    } cases[] = {
        {text(patternBytes(327'680, 1)), {"in.2d", "out.d88"}},
        {text(patternBytes(737'280, 2)), {"--name=FLOPTOOL", "in.img", "out.d88"}},
        {text(patternBytes(1'261'568, 3)), {"in.hdm", "out.d88"}},
        {text(patternBytes(1'474'560, 4)), {"--protect", "in.img", "out.d88"}},
        {text(patternBytes(40 * 16 * 256, 5)), {"--geometry=40,1,16,256", "in.img", "out.d88"}},
        {text(buildImage({fm})), {"--name=N88", "in.d88", "out.d88"}},
        {text(buildImage({marks})), {"--media=2dd", "in.d88", "out.d88"}},
    };
    for (const Case& c : cases) {
        // The file is laid out under the name the arguments use, because its extension tells
        // d88conv how to read it.
        const std::string name = c.args[c.args.size() - 2];
        const RunResult converted = runConv(c.args, {{name, c.input}});
        ASSERT_EQ(converted.status, 0) << converted.err;
        const RunResult identified = runShell("floptool identify out.d88", {{"out.d88", converted.files.at("out.d88")}});
        EXPECT_EQ(identified.status, 0) << identified.err;
        // The pattern allows any number of spaces between the short name and the description, so
        // the width of floptool's columns does not matter.
        EXPECT_TRUE(std::regex_search(identified.out, std::regex(" - d88 +D88 disk image\n"))) << name << ": " << identified.out
                                                                                             << identified.err;
    }
}

// A FAT12 image that mtools made comes back byte for byte through D88, and d88extract takes its
// files from the D88.
TEST(ConvertIndependentTools, MtoolsImageThroughD88) {
    // The native tools beside the programs under test; the bytes converted are the same on every system.
    if (testingWindowsPrograms()) GTEST_SKIP() << "mtools runs beside the native programs";
    // DATA.BIN is 20,000 bytes, more than two tracks of 18 * 512 = 9,216, so its data crosses
    // track boundaries. The doubled backslashes leave the escapes for printf and tr to read. The
    // two images are 1,474,560 and 737,280 bytes, both standard sizes, so no geometry is given
    // later.
    const RunResult made = runShell(
        "printf 'hello from mtools\\r\\n' > HELLO.TXT && head -c 20000 /dev/zero | tr '\\0' 'x' > DATA.BIN && "
        "mformat -i fat.img -C -f 1440 -v TEST :: && mcopy -i fat.img HELLO.TXT DATA.BIN :: && "
        "mformat -i fat720.img -C -f 720 :: && mcopy -i fat720.img HELLO.TXT ::");
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* name : {"fat.img", "fat720.img"}) {
        const std::string raw = made.files.at(name);
        const RunResult toD88 = runConv({name, "fat.d88"}, {{name, raw}});
        ASSERT_EQ(toD88.status, 0) << toD88.err;
        const RunResult back = runConv({"fat.d88", "back.img"}, {{"fat.d88", toD88.files.at("fat.d88")}});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_TRUE(back.files.at("back.img") == raw) << name;
        // Reads the file with mtools again, from the image that went through D88, so the file
        // system is checked by the tool that made it.
        const RunResult listed = runShell("mtype -i back.img ::HELLO.TXT", {{"back.img", back.files.at("back.img")}});
        EXPECT_EQ(listed.out, "hello from mtools\r\n");
        // d88extract takes the same files from the D88 that mcopy put in the raw image.
        RunOptions withD88;
        withD88.filesBefore = {{"fat.d88", toD88.files.at("fat.d88")}};
        const RunResult extracted = runProgram(programUnderTest(D88EXTRACT_PATH), {"fat.d88"}, withD88);
        EXPECT_EQ(extracted.status, 0) << name;
        // Extracted files go under the image's name without its extension, then a directory for
        // the disk. The volume label TEST set by mformat is no file and must not turn up here.
        Files expected{{"fat/disk1/HELLO.TXT", made.files.at("HELLO.TXT")}};
        // DATA.BIN was copied to the larger image only. The name is turned into a string because
        // comparing the pointer would compare addresses.
        if (std::string(name) == "fat.img") expected["fat/disk1/DATA.BIN"] = made.files.at("DATA.BIN");
        // The count follows the expectation: 2 files whole for fat.img, 1 for fat720.img.
        EXPECT_EQ(extracted.err, "d88extract: images: 1, already complete: 0, disks: 1, files whole: " +
                                     std::to_string(expected.size()) + ", partial: 0, not written: 0, errors: 0\r\n")
            << name;
        EXPECT_TRUE(extracted.files == expected) << name;
    }
}

// Disks IMD and HFE hold whole: their deleted marks, CRC errors, FM tracks and odd sizes.
std::vector<Disk> disksBothHold() {
    Disk dd = dd9Disk();
    dd.tracks[3].sectors[0].deleted = 0x10;
    // Status 0x10 goes together with the deleted mark. On a sector without the mark it cannot be
    // kept by IMD, as the loss table below shows for track 08.
    dd.tracks[3].sectors[0].status = 0x10;
    dd.tracks[3].sectors[1].status = 0xB0;
    std::swap(dd.tracks[7].sectors[0], dd.tracks[7].sectors[5]);  // an interleave
    dd.tracks[9].sectors[2].c = 0x30;                              // an ID of another place
    Disk fm = formattedDisk(80, 16, 1);                            // 2D: 40 x 2 x 16 x 256
    // Size code 0, FM density and 128 data bytes change together. The seed is the sector's number,
    // so the sectors of this track differ from each other.
    for (Sector& s : fm.tracks[0].sectors) s.n = 0, s.density = 0x40, s.data = patternBytes(128, s.r);
    fm.tracks[0].sectors.resize(16);
    Disk hd = formattedDisk(154, 8, 3);  // 2HD: 77 x 2 x 8 x 1024
    hd.media = 0x20;
    // Of the three disks this one alone is write-protected, which matters to the IMD runs.
    hd.protect = 0x10;
    // A sector of one repeated byte, which IMD can store in its compressed form; it has to come
    // back at the full 1024 bytes.
    hd.tracks[20].sectors[7].data = Bytes(1024, 0xE5);
    return {dd, fm, hd};
}

// D88 -> IMD -> D88 and D88 -> HFE -> D88 give back the D88 byte for byte: every header field,
// sector ID, density, mark, status and data byte. HFE keeps write protection; IMD has no such mark.
TEST(ConvertImdHfe, D88ComesBackByteForByte) {
    // A copy that can be changed, since the last part of the test gives the first disk a name.
    std::vector<Disk> disks = disksBothHold();
    for (const char* to : {"imd", "hfe"}) {
        for (std::size_t k = 0; k < disks.size(); ++k) {
            Disk disk = disks[k];
            // Cleared before the input is built, because IMD would refuse the protected disk as a
            // loss. HFE gets the disk as it is, so there the flag must return.
            if (std::string(to) == "imd") disk.protect = 0;
            const std::string d88 = text(buildImage({disk}));
            const std::string there = std::string("disk.") + to;
            const RunResult out = runConv({"in.d88", there}, {{"in.d88", d88}});
            ASSERT_EQ(out.status, 0) << to << k << out.err;
            // Silence matters as much as the bytes: a note would mean that something was counted
            // as lost.
            EXPECT_EQ(out.err, "") << to << k;
            ASSERT_EQ(out.files.size(), 1u);
            const RunResult back = runConv({there, "back.d88"}, {{there, out.files.at(there)}});
            ASSERT_EQ(back.status, 0) << to << k << back.err;
            EXPECT_EQ(back.err, "") << to << k;
            EXPECT_TRUE(back.files.at("back.d88") == d88) << to << " disk " << k;
        }
    }
    // IMD keeps the name in its comment; a multi-disk input writes one file a disk.
    disks[0].name = "ARCHIVE";
    // These two disks are not write-protected, so IMD takes them without --lossy.
    const RunResult split = runConv({"in.d88", "out.imd"}, {{"in.d88", text(buildImage({disks[0], disks[1]}))}});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.err, "d88conv: imd holds one disk a file: the 2 disks go to \"out.disk1.imd\" to \"out.disk2.imd\"\r\n");
    const RunResult joined = runConv({"out.disk1.imd", "out.disk2.imd", "all.d88"},
                                     {{"out.disk1.imd", split.files.at("out.disk1.imd")}, {"out.disk2.imd", split.files.at("out.disk2.imd")}});
    ASSERT_EQ(joined.status, 0) << joined.err;
    // The header of the first disk must say ARCHIVE again, and the disks must be in the order in
    // which the inputs were given.
    EXPECT_TRUE(joined.files.at("all.d88") == text(buildImage({disks[0], disks[1]})));
}

// Each kind of loss of IMD and HFE through the program: refused with its exact line, nothing
// written; with --lossy a note, and the file written reads back as the disk kept.
TEST(ConvertImdHfe, EachKindIsRefusedOrANoteWithLossy) {
    struct Case {
        const char* to;
        // Makes exactly one kind of loss on a fresh dd9Disk. Where a size changes, the size code
        // and the data are changed together unless the mismatch between them is the point of the
        // row.
        std::function<void(Disk&)> change;
        std::string line;
        // Applied to the disk that was already changed, not to a fresh one. Resizing fills with
        // zeros: a sector cut to 256 bytes is expected back at 512 with its second half zero. A
        // row with nullptr checks that the file reads back without a message, but not its
        // contents.
        std::function<void(Disk&)> asKept;  // the changed disk as it comes back
    } cases[] = {
        {"imd", [](Disk& d) { d.protect = 0x10; }, "imd loses write protection", [](Disk& d) { d.protect = 0; }},
        {"imd", [](Disk& d) { d.name = "A\x1A" "B"; }, "imd loses disk names", [](Disk& d) { d.name = ""; }},
        {"imd", [](Disk& d) { d.media = 0x00; }, "imd loses media bytes", [](Disk& d) { d.media = 0x10; }},
        {"imd", [](Disk& d) { d.tracks[4].sectors[1].n = 1; d.tracks[4].sectors[1].data.resize(256); },
         "imd loses mixed sizes: 1 sector, track 04",
         [](Disk& d) { d.tracks[4].sectors[1].n = 2; d.tracks[4].sectors[1].data.resize(512); }},
        {"imd", [](Disk& d) { d.tracks[6].sectors[2].density = 0x40; d.tracks[0x21].sectors[5].density = 0x40; },
         "imd loses mixed densities: 2 sectors, tracks 06, 21",
         [](Disk& d) { d.tracks[6].sectors[2].density = 0; d.tracks[0x21].sectors[5].density = 0; }},
        {"imd", [](Disk& d) { d.tracks[5].sectors[0].data.resize(100); }, "imd loses data sizes other than 128 << N: 1 sector, track 05",
         [](Disk& d) { d.tracks[5].sectors[0].data.resize(512); }},
        {"imd", [](Disk& d) { d.tracks[2].sectors[0].status = 0xA0; }, "imd loses ID CRC errors: 1 sector, track 02",
         [](Disk& d) { d.tracks[2].sectors[0].status = 0; }},
        {"imd", [](Disk& d) { d.tracks[2].sectors[0].status = 0xE0; d.tracks[8].sectors[0].status = 0x10; },
         "imd loses statuses: 2 sectors, tracks 02, 08",
         [](Disk& d) { d.tracks[2].sectors[0].status = 0; d.tracks[8].sectors[0].status = 0; }},
        {"imd", [](Disk& d) { d.tracks[1].sectors.push_back(d.tracks[1].sectors[0]); d.tracks[1].sectors.back().n = 7;
             // The copied sector gets size code 7, so 128 << 7 = 16,384 data bytes, and then each
             // other sector of the track is removed. IMD can keep nothing of this track, which is
             // why the expectation drops the whole track.
             d.tracks[1].sectors.back().data = Bytes(16384, 1); d.tracks[1].sectors.erase(d.tracks[1].sectors.begin(), d.tracks[1].sectors.end() - 1); },
         "imd loses size codes above 6: 1 sector, track 01", [](Disk& d) { d.tracks.erase(1); }},
        {"imd", [](Disk& d) { d.tracks[1].sectors.assign(256, d.tracks[1].sectors[0]);
             // 256 copies are one more than IMD keeps on a track, so one sector is lost and 255
             // come back. They are cut to 128 bytes with size code 0 to match.
             for (Sector& s : d.tracks[1].sectors) s.n = 0, s.data.resize(128); },
         "imd loses sectors past 255 on a track: 1 sector, track 01", [](Disk& d) { d.tracks[1].sectors.resize(255); }},
        {"imd", [](Disk& d) { d.tracks[3].sectors[3].status = 0xF0; }, "imd loses data of sectors with no data mark: 1 sector, track 03",
         [](Disk& d) { d.tracks[3].sectors[3].data.clear(); }},
        {"hfe", [](Disk& d) { d.name = "NAMED"; }, "hfe loses disk names", [](Disk& d) { d.name = ""; }},
        {"hfe", [](Disk& d) { d.media = 0x40; }, "hfe loses media bytes", [](Disk& d) { d.media = 0x10; }},
        {"hfe", [](Disk& d) { d.tracks[6].sectors[2].density = 0x40; }, "hfe loses mixed densities: 1 sector, track 06", nullptr},
        {"hfe", [](Disk& d) { d.tracks[5].sectors[0].data.resize(600); },
         "hfe loses data sizes other than 128 << N: 1 sector, track 05", [](Disk& d) { d.tracks[5].sectors[0].data.resize(512); }},
        {"hfe", [](Disk& d) { d.tracks[2].sectors[0].status = 0xE0; }, "hfe loses statuses: 1 sector, track 02",
         [](Disk& d) { d.tracks[2].sectors[0].status = 0; }},
        {"hfe", [](Disk& d) { for (int k = 0; k < 9; ++k) d.tracks[0x10].sectors.push_back(d.tracks[0x10].sectors[k]); },
         "hfe loses tracks longer than a turn: 18 sectors, track 10", nullptr},
        {"hfe", [](Disk& d) { d.tracks[3].sectors[3].status = 0xF0; }, "hfe loses data of sectors with no data mark: 1 sector, track 03",
         [](Disk& d) { d.tracks[3].sectors[3].data.clear(); }},
    };
    for (const Case& c : cases) {
        Disk disk = dd9Disk();
        c.change(disk);
        const Files files{{"in.d88", text(buildImage({disk}))}};
        const std::string out = std::string("out.") + c.to;
        // The output format comes from the extension, so the row's short name both picks the
        // format and begins the expected line.
        const RunResult refused = runConv({"in.d88", out}, files);
        EXPECT_EQ(refused.status, 1) << c.line;
        EXPECT_EQ(refused.err, "d88conv: " + c.line + "\r\n");
        EXPECT_TRUE(refused.files.empty()) << c.line;
        const RunResult lossy = runConv({"--lossy", "in.d88", out}, files);
        EXPECT_EQ(lossy.status, 0) << c.line;
        EXPECT_EQ(lossy.err, "d88conv: " + c.line + "\r\n");
        // Stops before files.at, which would throw if the output were not there.
        ASSERT_EQ(lossy.files.count(out), 1u) << c.line;
        // --lossy would let a damaged file through, but it would also print notes, so the empty
        // error text below is what shows that the IMD or HFE is sound.
        const RunResult back = runConv({"--lossy", out, "back.d88"}, {{out, lossy.files.at(out)}});
        EXPECT_EQ(back.status, 0) << c.line;
        EXPECT_EQ(back.err, "") << c.line;
        if (c.asKept) {
            c.asKept(disk);
            // D88 has a place for everything kept here, so the returned image must match the
            // adjusted disk byte for byte, header included.
            EXPECT_TRUE(back.files.at("back.d88") == text(buildImage({disk}))) << c.line;
        }
    }
}

// floptool takes the IMD and HFE d88conv writes, and converts its HFE to the same sectors.
TEST(ConvertIndependentTools, FloptoolReadsTheImdAndHfeWritten) {
    // Under wine the shell runs no native tool; the bytes written are the same on every system.
    if (testingWindowsPrograms()) GTEST_SKIP() << "floptool runs beside the native programs";
    const std::string d88 = text(buildImage({dd9Disk()}));
    for (const char* out : {"out.imd", "out.hfe"}) {
        const RunResult converted = runConv({"in.d88", out}, {{"in.d88", d88}});
        ASSERT_EQ(converted.status, 0) << converted.err;
        const RunResult identified = runShell(std::string("floptool identify ") + out, {{out, converted.files.at(out)}});
        EXPECT_EQ(identified.status, 0) << identified.err;
        // Index 4 is the first letter of the extension in out.imd and out.hfe. A third format in
        // the loop would need its own branch, as anything but i is taken for HFE.
        const std::string expected = std::string(" - ") + (out[4] == 'i' ? "imd +IMD disk image" : "hfe +SDCard HxC Floppy Emulator HFE File format") + "\n";
        EXPECT_TRUE(std::regex_search(identified.out, std::regex(expected))) << out << ": " << identified.out << identified.err;
    }
    const RunResult hfe = runConv({"in.d88", "out.hfe"}, {{"in.d88", d88}});
    // floptool decodes the HFE's track data by itself and writes plain sectors, so an error that
    // d88conv made alike in writing and in reading would still be found here.
    const RunResult flat = runShell("floptool flopconvert hfe pc out.hfe out.img", {{"out.hfe", hfe.files.at("out.hfe")}});
    ASSERT_EQ(flat.status, 0) << flat.out << flat.err;
    // The flat image has to hold the 737,280 bytes of the starting disk in order of cylinder, side
    // and sector.
    EXPECT_TRUE(flat.files.at("out.img") == text(rawFromDisk(dd9Disk(), 80, 2, 9, 2)));
}

}  // namespace
