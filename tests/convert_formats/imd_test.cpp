/*
 * Checks the IMD writer and reader, first against a file spelled out byte by byte and then against
 * each other. Disks are built as d88test::Disk, turned into the model by modelOf, written by
 * written() and read by readsBack(), and differences() compares the models. What imdLosses reports
 * decides how much must survive: no loss means an equal disk, a loss means an image that can still
 * be read. Two lifetimes matter: a model points into the disk it was built from, and a disk that
 * was read points into the file's bytes for its uncompressed sectors.
 */
#include "imd.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "model_fixtures.h"

using namespace convert;
using d88test::Bytes;
using d88test::concat;

namespace {

// Takes the characters without the literal's closing zero, so the track bytes that follow in
// concat() join on directly.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// Picks by position in the track's list, entry r - 1, whatever R that sector carries. After the
// swap at the end of keptDisk(), r = 1 therefore gives the sector that was sixth.
d88test::Sector& at(d88test::Disk& d, int track, int r) { return d.tracks[track].sectors[static_cast<std::size_t>(r - 1)]; }

Bytes written(const convert::Disk& disk) {
    Bytes out;
    writeImd(std::span(&disk, 1), out);
    return out;
}

TEST(Imd, WritesHeaderCommentMapsAndRecords) {
    d88test::Disk built;
    built.name = "GAME";
    built.tracks[0] = convtest::patternTrack(0, 3, 1);
    at(built, 0, 2).data = filled(256, 0xE5);                   // compressed
    at(built, 0, 3).deleted = 0x10, at(built, 0, 3).status = 0xB0;  // deleted, data error
    // Index 3 is cylinder 1, head 1. The second sector's ID says C 7 and H 0, which differ from
    // that place, so the track needs both maps; track 0 needs neither.
    built.tracks[3].sectors = {convtest::sectorOf(1, 1, 1, 0, {}, 0x40, 0xF0), convtest::sectorOf(7, 0, 9, 0, filled(128, 0), 0x40)};
    // The time stamp is a constant, so the same disk gives the same bytes each time. A track
    // begins with mode, cylinder, head, sector count and size code, then the map of R, then those
    // of C (flag 0x80) and H (flag 0x40). Each record starts with its type: 0 has no data, 1 is
    // followed by all of it, 2 by one fill byte, and 7 is deleted data with an error.
    Bytes expected = concat({text("IMD 1.18: 01/01/1980 00:00:00\r\nGAME\x1A"),
                             // MFM 250 kbit/s, cylinder 0, head 0, 3 sectors of 256, numbering map
                             {5, 0, 0, 3, 1, 1, 2, 3},
                             {1}, at(built, 0, 1).data, {2, 0xE5}, {7}, at(built, 0, 3).data,
                             // FM 250 kbit/s, cylinder 1, head 1 with both maps, 2 sectors of 128
                             {2, 1, 1 | 0x80 | 0x40, 2, 0, 1, 9, 1, 7, 1, 0},
                             {0}, {2, 0}});
    EXPECT_EQ(written(convtest::modelOf(built)), expected);
}

// The disk read back from the bytes, or a failure with the reader's reason.
::testing::AssertionResult readsBack(const Bytes& bytes, Image& image) {
    std::string reason;
    if (!readImd(bytes, ReadOptions{}, image, reason)) return ::testing::AssertionFailure() << reason;
    // Callers use disks[0] next, so exactly one disk is required here.
    if (image.disks.size() != 1) return ::testing::AssertionFailure() << image.disks.size() << " disks";
    return ::testing::AssertionSuccess();
}

// A 2D disk that IMD holds whole: every record type, maps, an FM track, a name.
d88test::Disk keptDisk() {
    d88test::Disk built;
    built.name = "\x83\x51\x81\x5B\x83\x80 DISK";  // Shift_JIS
    built.media = 0x00;
    for (int t = 0; t < 8; ++t) built.tracks[t] = convtest::patternTrack(t, 16, 1);
    built.tracks[0] = convtest::patternTrack(0, 16, 0, true);
    // Deleted sectors carry status 0x10, or 0xB0 with a data error, and a sector without data has
    // 0xF0. Other pairings would be reported as losses.
    at(built, 1, 2).deleted = 0x10, at(built, 1, 2).status = 0x10;
    at(built, 1, 3).status = 0xB0;
    at(built, 1, 4).deleted = 0x10, at(built, 1, 4).status = 0xB0;
    at(built, 1, 5).status = 0xF0, at(built, 1, 5).data.clear();
    // Sectors of one repeated byte take the compressed record types, here plain, deleted and with
    // a data error.
    at(built, 1, 6).data = filled(256, 0x00);
    at(built, 1, 7).data = filled(256, 0xE5), at(built, 1, 7).deleted = 0x10, at(built, 1, 7).status = 0x10;
    at(built, 1, 8).data = filled(256, 0xE5), at(built, 1, 8).status = 0xB0;
    at(built, 2, 1).c = 40, at(built, 2, 1).h = 3;  // IDs of another place
    at(built, 2, 9) = at(built, 2, 10);            // a duplicate ID
    // Puts the sixth sector first, so a reader or writer that sorted by R would fail the
    // comparison.
    for (auto& [index, track] : built.tracks) std::swap(track.sectors[0], track.sectors[5]);  // rotation order kept
    return built;
}

TEST(Imd, ADiskItHoldsReadsBackTheSame) {
    d88test::Disk built = keptDisk();
    convert::Disk model = convtest::modelOf(built);
    // The disk has to be free of losses, or the equality below would not be owed.
    EXPECT_TRUE(imdLosses(model).empty());
    Image image;
    Bytes bytes = written(model);
    ASSERT_TRUE(readsBack(bytes, image));
    EXPECT_EQ(convtest::differences(model, image.disks[0]), "");
    // Writing the disk that was read must give the same file, including the choice of compressed
    // records and maps.
    EXPECT_EQ(written(image.disks[0]), bytes);

    d88test::Disk dd;  // 2DD, and 2HD at 500 kbit/s, from the rate and the cylinders
    dd.media = 0x10;
    dd.tracks[0] = convtest::patternTrack(0, 9, 2);
    dd.tracks[159] = convtest::patternTrack(159, 9, 2);
    // Both disks have the same sectors and differ only in the media byte. IMD has no field for it,
    // so it has to come back from the mode of the tracks and the number of cylinders.
    d88test::Disk hd = dd;
    hd.media = 0x20;
    for (const d88test::Disk& disk : {dd, hd}) {
        convert::Disk m = convtest::modelOf(disk);
        EXPECT_TRUE(imdLosses(m).empty());
        Image back;
        Bytes imd = written(m);  // uncompressed sectors point into it
        ASSERT_TRUE(readsBack(imd, back));
        EXPECT_EQ(convtest::differences(m, back.disks[0]), "");
    }
}

TEST(Imd, ReadsTracksInAnyOrderAndSizeTables) {
    // Cylinder 1 comes before cylinder 0 in the file, and the result must be in order. Size code
    // 0xFF announces a table of 16-bit sizes after the map of R, low byte first: 00 01 is 256, so
    // N 1, and 80 00 is 128, so N 0.
    Bytes bytes = concat({text("IMD 1.17: 02/03/2004 05:06:07\r\nA long comment line of another tool\r\nmore\x1A"),
                          {5, 1, 0, 1, 1, 1, 2, 0x11},
                          {5, 0, 1, 0, 1},                     // unformatted: left out
                          {3, 0, 0, 2, 0xFF, 1, 2, 0x00, 0x01, 0x80, 0x00, 2, 0x22, 1},
                          filled(128, 0x33)});
    Image image;
    ASSERT_TRUE(readsBack(bytes, image));
    const convert::Disk& disk = image.disks[0];
    // The name is the comment's first line after the signature line, cut to 16 bytes.
    EXPECT_EQ(disk.name, "A long comment l");
    // Mode 3 is MFM at 500 kbit/s. Its track makes this 0x20 although the other track has mode 5.
    EXPECT_EQ(disk.media, 0x20);
    ASSERT_EQ(disk.tracks.size(), 2u);
    EXPECT_EQ(disk.tracks[0].cylinder, 0);
    ASSERT_EQ(disk.tracks[0].sectors.size(), 2u);
    EXPECT_EQ(disk.tracks[0].sectors[0].n, 1);
    EXPECT_EQ(disk.tracks[0].sectors[0].data.size(), 256u);
    EXPECT_EQ(disk.tracks[0].sectors[0].data[255], 0x22);
    EXPECT_EQ(disk.tracks[0].sectors[1].n, 0);
    EXPECT_EQ(disk.tracks[0].sectors[1].data.size(), 128u);
    EXPECT_EQ(disk.tracks[1].cylinder, 1);
    EXPECT_EQ(disk.tracks[1].sectors[0].data.size(), 256u);
    EXPECT_EQ(std::count(disk.tracks[1].sectors[0].data.begin(), disk.tracks[1].sectors[0].data.end(), 0x11), 256);
}

TEST(Imd, CompressedSectorsShareOneRunAFillByte) {
    // 200 tracks of 255 compressed 8 KiB sectors take one 8 KiB run, not 400 MiB.
    Bytes bytes = text("IMD 1.18: 01/01/1980 00:00:00\r\n\x1A");
    // Size code 6 is 128 << 6 = 8192 bytes. Each track takes 5 + 255 + 255 x 2 = 770 bytes of the
    // file but stands for about 2 MB of data.
    for (int t = 0; t < 200; ++t) {
        Bytes track = {5, static_cast<std::uint8_t>(t / 2), static_cast<std::uint8_t>(t % 2), 255, 6};
        for (int r = 0; r < 255; ++r) track.push_back(static_cast<std::uint8_t>(r));
        for (int r = 0; r < 255; ++r) track.insert(track.end(), {2, 0xE5});
        bytes = concat({bytes, track});
    }
    Image image;
    ASSERT_TRUE(readsBack(bytes, image));
    // The sectors share the fill byte 0xE5, so the store needs one run of the largest size, and
    // each sector's data is a view of it.
    EXPECT_EQ(image.store.size(), 8192u);
    const Sector& last = image.disks[0].tracks.back().sectors.back();
    EXPECT_EQ(last.data.size(), 8192u);
    EXPECT_EQ(last.data[8191], 0xE5);
}

TEST(Imd, RefusesWhatIsNoImdAndEveryCutOfOne) {
    const Bytes good = written(convtest::modelOf(keptDisk()));
    // "IMD " and 0x1A take five bytes, which is why the reasons name byte 5 as the start of the
    // track.
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"no signature", text("IMG 1.18: \x1A"), "not an IMD image (it does not begin with \"IMD \")"},
        {"no comment end", text("IMD 1.18: 01/01/1980"), "the IMD comment has no end (0x1A)"},
        {"mode", concat({text("IMD \x1A"), {6, 0, 0, 0, 0}}), "the track at byte 5 has an unknown mode"},
        {"head", concat({text("IMD \x1A"), {5, 0, 2, 0, 0}}), "the track at byte 5 has a head other than 0 and 1"},
        {"size code", concat({text("IMD \x1A"), {5, 0, 0, 0, 7}}), "the track at byte 5 has an unknown size code"},
        {"record type", concat({text("IMD \x1A"), {5, 0, 0, 1, 0, 1, 9}}),
         "a sector of the track at byte 5 has an unknown type"},
        {"twice", concat({text("IMD \x1A"), {5, 0, 1, 1, 0, 1, 0}, {5, 0, 1, 1, 0, 1, 0}}),
         "two tracks at cylinder 0 head 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        std::string reason;
        EXPECT_FALSE(readImd(c.bytes, ReadOptions{}, image, reason));
        EXPECT_EQ(reason, c.reason);
    }
    // Every cut ends in a track: only cuts at a track's end read, as fewer tracks.
    std::size_t readable = 0;
    // The full length is left out, so a cut that reads must have fewer than the eight tracks of
    // the whole disk. A comment with no track after it still counts as a readable image.
    for (std::size_t length = 0; length < good.size(); ++length) {
        Image image;
        std::string reason;
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        if (readImd(cut, ReadOptions{}, image, reason)) {
            ++readable;
            EXPECT_LT(image.disks[0].tracks.size(), 8u);
        } else {
            EXPECT_FALSE(reason.empty());
        }
    }
    EXPECT_EQ(readable, 8u);  // after the comment, and after each of the first seven tracks
}

// losses is compared through describe(), so a failure prints the kind, the sector count and the
// track indexes as text.
struct LossCase {
    const char* name;
    std::function<void(d88test::Disk&)> change;
    std::vector<Loss> losses;
};

TEST(Imd, SaysWhatItCannotHold) {
    // Each row changes a fresh keptDisk(), which has no losses itself. The name with 0x1A is lost
    // because that byte ends the comment. Media 0x10 is lost because a disk of four cylinders at
    // this rate reads back as 0x00.
    const LossCase cases[] = {
        {"mixed densities", [](auto& d) { at(d, 3, 2).density = 0x40, at(d, 5, 3).density = 0x40; },
         {{"mixed densities", 2, {3, 5}}}},
        {"mixed sizes", [](auto& d) { at(d, 2, 4).n = 2, at(d, 2, 4).data.resize(512); }, {{"mixed sizes", 1, {2}}}},
        {"short data", [](auto& d) { at(d, 4, 1).data.resize(100); }, {{"data sizes other than 128 << N", 1, {4}}}},
        {"ID CRC errors", [](auto& d) { at(d, 6, 1).status = 0xA0, at(d, 6, 2).status = 0xA0; },
         {{"ID CRC errors", 2, {6}}}},
        {"statuses", [](auto& d) { at(d, 3, 1).status = 0x20, at(d, 3, 2).deleted = 0x10, at(d, 4, 3).data.clear(); },
         {{"statuses", 3, {3, 4}}}},
        {"deleted without data",
         [](auto& d) { at(d, 7, 1).deleted = 0x10, at(d, 7, 1).status = 0xF0, at(d, 7, 1).data.clear(); },
         {{"deleted marks without data", 1, {7}}}},
        {"data of ID-only", [](auto& d) { at(d, 7, 2).status = 0xF0; }, {{"data of sectors with no data mark", 1, {7}}}},
        {"size codes above 6", [](auto& d) { d.tracks[5].sectors = {convtest::sectorOf(2, 1, 1, 7, filled(16384, 1))}; },
         {{"size codes above 6", 1, {5}}}},
        {"more than 255 sectors",
         [](auto& d) {
             d.tracks[2] = convtest::patternTrack(2, 255, 0);
             const d88test::Sector first = d.tracks[2].sectors[0];
             // Adds three copies of the first sector to the 255, the most that the one-byte count
             // can hold, so three are reported.
             d.tracks[2].sectors.resize(258, first);
         },
         {{"sectors past 255 on a track", 3, {2}}}},
        {"name", [](auto& d) { d.name = "A\x1A"; }, {{"disk names", 0, {}}}},
        {"protection", [](auto& d) { d.protect = 0x10; }, {{"write protection", 0, {}}}},
        {"single-sided media", [](auto& d) { d.media = 0x30; }, {{"media bytes", 0, {}}}},
        {"2DD media of few cylinders", [](auto& d) { d.media = 0x10; }, {{"media bytes", 0, {}}}},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        d88test::Disk built = keptDisk();
        c.change(built);
        convert::Disk model = convtest::modelOf(built);
        EXPECT_EQ(convtest::describe(imdLosses(model)), convtest::describe(c.losses));
        // Written anyway (as lossy), the rest still reads back.
        Image image;
        // Kept in a variable because the image's uncompressed sectors point into these bytes.
        Bytes imd = written(model);
        EXPECT_TRUE(readsBack(imd, image));
    }
    const d88test::Disk kept = keptDisk();  // the model's sectors point into it
    convert::Disk outOfRange = convtest::modelOf(kept);
    outOfRange.tracks[1].head = 2;
    // 256 is the first cylinder that does not fit the track's cylinder byte; it is reported as
    // index 2 x 256 = 512.
    outOfRange.tracks[2].cylinder = 256;
    outOfRange.tracks[4].cylinder = outOfRange.tracks[3].cylinder, outOfRange.tracks[4].head = outOfRange.tracks[3].head;
    EXPECT_EQ(convtest::describe(imdLosses(outOfRange)),
              "tracks out of range: 32 sectors, tracks 2 512\nduplicate tracks: 16 sectors, tracks 3\n");
    Bytes imd = written(outOfRange);  // written anyway, one track a place
    Image image;
    ASSERT_TRUE(readsBack(imd, image));
    // Eight tracks less the two out of range and the second one at cylinder 1, head 1.
    EXPECT_EQ(image.disks[0].tracks.size(), 5u);
}

}  // namespace

namespace {

TEST(Imd, WhatAChangedImageKeepsRoundTrips) {
    const Bytes good = written(convtest::modelOf(keptDisk()));
    d88test::Lcg random{2027};
    int kept = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes bytes = good;
        // Replaces three random bytes a round, which may hit the comment, a map, a record type or
        // plain data. The seed is fixed, so the rounds repeat from run to run.
        for (int k = 0; k < 3; ++k) bytes[random.below(static_cast<std::uint32_t>(bytes.size()))] = static_cast<std::uint8_t>(random.next());
        Image image;
        std::string reason;
        if (!readImd(bytes, ReadOptions{}, image, reason)) continue;
        const convert::Disk& disk = image.disks[0];
        // A changed image may be valid and still hold something imdLosses reports, and then
        // equality is not expected of it.
        if (!imdLosses(disk).empty()) continue;
        ++kept;
        // The comparison below reads the data of back, which points into these bytes, so they must
        // outlive it; bytes does the same for disk.
        Bytes again = written(disk);
        Image back;
        ASSERT_TRUE(readsBack(again, back));
        EXPECT_EQ(convtest::differences(disk, back.disks[0]), "") << "round " << round;
    }
    // Makes sure that enough of the 400 rounds got as far as the comparison for the test to mean
    // something.
    EXPECT_GT(kept, 100);
}

}  // namespace
