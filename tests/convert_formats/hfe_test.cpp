/*
 * Checks the HFE writer and reader against each other and against bytes worked out by hand. Disks
 * are built sector by sector as d88test::Disk, turned into the converter's model by modelOf,
 * written by written() and read again by readsBack(), and differences() then compares the two
 * models. hfeLosses is held to the same standard: a disk it reports no loss for must come back
 * equal, and one it does report must still be written and read. The model's sectors point into the
 * disk they were built from, so that disk has to outlive each use of the model.
 */
#include "hfe.h"

#include <gtest/gtest.h>

#include <functional>

#include "model_fixtures.h"
#include "track_encoding.h"

using namespace convert;
using d88test::Bytes;

namespace {

// Picks by position, entry r - 1 of the track's list, and does not search for the R. Nothing
// checks the range, so r runs from 1 to the number of sectors on the track.
d88test::Sector& at(d88test::Disk& d, int track, int r) { return d.tracks[track].sectors[static_cast<std::size_t>(r - 1)]; }

Bytes written(const convert::Disk& disk) {
    // writeHfe takes a span of disks, so the single disk is passed as a span of length one.
    Bytes out;
    writeHfe(std::span(&disk, 1), out);
    return out;
}

// Low byte first: the bytes A8 61 give 0x61A8, which is 25,000.
std::size_t le16(const Bytes& b, std::size_t at) { return b[at] | std::size_t{b[at + 1]} << 8; }

::testing::AssertionResult readsBack(const Bytes& bytes, Image& image) {
    std::string reason;
    if (!readHfe(bytes, ReadOptions{}, image, reason)) return ::testing::AssertionFailure() << reason;
    // The tests go on to use disks[0], so anything but exactly one disk has to fail here.
    if (image.disks.size() != 1) return ::testing::AssertionFailure() << image.disks.size() << " disks";
    return ::testing::AssertionSuccess();
}

// A 2D disk of 40 cylinders, 16 x 256 MFM, an FM track 0, and every mark and error HFE holds.
d88test::Disk keptDisk() {
    // Track indexes are 2 x cylinder + head, so 80 tracks make 40 cylinders of two sides. The
    // edits below pair deleted with status as the loss check wants them: a deleted sector has
    // status 0x10, or 0xB0 with a data error, and a sector without data has 0xF0 or, in FM track
    // 0, 0xA0.
    d88test::Disk built;
    built.media = 0x00;
    for (int t = 0; t < 80; ++t) built.tracks[t] = convtest::patternTrack(t, 16, 1);
    built.tracks[0] = convtest::patternTrack(0, 16, 0, true);
    at(built, 1, 2).deleted = 0x10, at(built, 1, 2).status = 0x10;
    at(built, 1, 3).status = 0xB0;
    at(built, 1, 4).deleted = 0x10, at(built, 1, 4).status = 0xB0;
    at(built, 1, 5).status = 0xF0, at(built, 1, 5).data.clear();
    at(built, 1, 6).status = 0xA0;
    at(built, 0, 7).status = 0xA0, at(built, 0, 7).data.clear();
    at(built, 0, 8).deleted = 0x10, at(built, 0, 8).status = 0xB0;
    at(built, 2, 1).c = 40, at(built, 2, 1).h = 3;
    // Copying sector 10 over sector 9 leaves two sectors with the same ID on the track, so a
    // reader that looked sectors up by ID would lose one.
    at(built, 2, 9) = at(built, 2, 10);
    built.tracks.erase(77);  // an unformatted track
    return built;
}

TEST(Hfe, WritesTheHeaderAndTrackListOfAVersionOneImage) {
    // The temporary disk lives until the end of this statement, and so until written() has
    // returned. Keeping the model in a variable would leave its sectors pointing into a disk that
    // is gone.
    Bytes hfe = written(convtest::modelOf(keptDisk()));
    ASSERT_GE(hfe.size(), 1024u);
    EXPECT_EQ(Bytes(hfe.begin(), hfe.begin() + 26),
              (Bytes{'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0, 40, 2, 0,  // revision, cylinders, sides, IBM MFM
                     250 & 0xFF, 0, 300 & 0xFF, 300 >> 8, 7, 1, 1, 0,       // rate, rpm, Shugart DD, track list
                     0xFF, 0xFF, 0x00, 2, 0xFF, 0xFF}));                     // writable, single step, FM track 0 side 0
    // The count equals the length of the range, so the rest of the 512-byte header must be 0xFF
    // throughout.
    EXPECT_EQ(std::count(hfe.begin() + 26, hfe.begin() + 512, 0xFF), 512 - 26);
    // 12,500 cell bytes of a turn a side, rounded up to 49 whole halves of blocks, both sides
    // interleaved half by half.
    for (std::size_t c = 0; c < 40; ++c) {
        // Offsets count 512-byte blocks. Block 0 is the header and block 1 the track list, so
        // cylinder 0 starts at block 2 and each next one 49 blocks later. The list has four bytes
        // a cylinder, the offset and then the length in bytes of both sides together.
        EXPECT_EQ(le16(hfe, 512 + 4 * c), 2 + 49 * c);
        EXPECT_EQ(le16(hfe, 512 + 4 * c + 2), 49 * 512u);
    }
    EXPECT_EQ(hfe.size(), (2 + 40 * 49) * 512u);
    // Cylinder 1, side 1 begins at its second half-block: 4E in MFM, first cell low.
    EXPECT_EQ(hfe[(2 + 49) * 512 + 256], 0x49);
    // 4E after a 0 bit gives the cells 10010010 01010100, or 92 54. With the first cell in the
    // lowest bit each byte is mirrored, which makes 49 2A.
    EXPECT_EQ(hfe[(2 + 49) * 512 + 257], 0x2A);
}

TEST(Hfe, ADiskItHoldsReadsBackTheSame) {
    d88test::Disk dd;  // 2DD, 9 x 512
    dd.media = 0x10;
    dd.protect = 0x10;
    // An odd step visits both heads and leaves gaps, so tracks that are absent must come back
    // absent too.
    for (int t = 0; t < 160; t += 7) dd.tracks[t] = convtest::patternTrack(t, 9, 2);
    d88test::Disk hd;  // PC-98 2HD at 360 rpm with an N88-BASIC FM track 0
    hd.media = 0x20;
    for (int t = 0; t < 154; t += 5) hd.tracks[t] = convtest::patternTrack(t, 8, 3);
    hd.tracks[0] = convtest::patternTrack(0, 26, 0, true);
    hd.tracks[1] = convtest::patternTrack(1, 26, 1);
    d88test::Disk single;  // 1D, one side
    single.media = 0x30;
    single.tracks[0] = convtest::patternTrack(0, 16, 1);
    // Track 78 is side 0 of cylinder 39, and both tracks are even, so side 1 stays empty as
    // single-sided media needs.
    single.tracks[78] = convtest::patternTrack(78, 16, 1);
    d88test::Disk fm;  // all FM
    fm.media = 0x00;
    fm.tracks[0] = convtest::patternTrack(0, 16, 0, true);
    fm.tracks[3] = convtest::patternTrack(3, 16, 0, true);
    struct Case {
        const char* name;
        d88test::Disk disk;
        std::size_t rate, rpm;
    } cases[] = {{"2D", keptDisk(), 250, 300}, {"2DD", dd, 250, 300}, {"2HD", hd, 500, 360},
                 {"1D", single, 250, 300}, {"FM", fm, 250, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        convert::Disk model = convtest::modelOf(c.disk);
        EXPECT_EQ(convtest::describe(hfeLosses(model)), "");
        Bytes bytes = written(model);
        EXPECT_EQ(le16(bytes, 12), c.rate);
        EXPECT_EQ(le16(bytes, 14), c.rpm);
        Image image;
        ASSERT_TRUE(readsBack(bytes, image));
        EXPECT_EQ(convtest::differences(model, image.disks[0]), "");
        // Writing the disk that was read must give the same bytes, so the reader may not drop
        // anything the writer depends on.
        EXPECT_EQ(written(image.disks[0]), bytes);
    }
}

TEST(Hfe, ADiskOfOnePointFourFourMegabytesTurnsAtThreeHundredRpm) {
    d88test::Disk hd;
    // The media byte is the one of the 2HD case above that expects 360 rpm, so it cannot settle
    // the speed by itself.
    hd.media = 0x20;
    hd.tracks[0] = convtest::patternTrack(0, 18, 2);
    // Track 159 is on cylinder 79, which brings the cylinder count in byte 9 to 80.
    hd.tracks[159] = convtest::patternTrack(159, 18, 2);
    convert::Disk model = convtest::modelOf(hd);
    EXPECT_EQ(convtest::describe(hfeLosses(model)), "");
    Bytes bytes = written(model);
    EXPECT_EQ(bytes[9], 80);
    EXPECT_EQ(le16(bytes, 14), 300u);
    // 500 kbit/s is 1,000,000 cells a second, or 25,000 bytes in the 0.2 s of a turn. That is 97.7
    // halves of 256 bytes, so 98 a side.
    EXPECT_EQ(le16(bytes, 512 + 2), 2 * 98 * 256u);  // 25,000 cell bytes a side, in whole halves
    Image image;
    ASSERT_TRUE(readsBack(bytes, image));
    EXPECT_EQ(convtest::differences(model, image.disks[0]), "");
}

TEST(Hfe, RefusesWhatIsNoVersionOneImageAndEveryCutOfOne) {
    d88test::Disk small;
    small.media = 0x00;
    small.tracks[1] = convtest::patternTrack(1, 16, 1);
    Bytes good = written(convtest::modelOf(small));
    good[9] = 1;  // one cylinder, so the file ends with it
    // Header, track list and the 49 blocks of cylinder 0 make 26,112 bytes with nothing after
    // them, so that each shorter length cuts into something the reader needs.
    good.resize(2 * 512 + 49 * 512);
    Image image;
    ASSERT_TRUE(readsBack(good, image));
    ASSERT_EQ(image.disks[0].tracks.size(), 1u);

    // Copies the good image before patching one byte, so the cases do not affect each other.
    auto changed = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // The patches are sized against a file of 51 blocks. Track list block 200 lies past its end,
    // and cylinder 0 moved to block 3 would end at block 52. The overlap row adds a second
    // cylinder that starts at block 2 as well, 25,000 bytes long, so it fits the file but lies on
    // the first.
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"version 3", changed(7, '3'), "not an HFE image (it does not begin with \"HXCPICFE\")"},
        {"revision", changed(8, 1), "an HFE of an unknown revision"},
        {"sides", changed(10, 3), "an HFE of 3 sides"},
        {"track list", changed(18, 200), "the HFE track list runs past the end"},
        {"track", changed(512, 3), "track 0 runs past the end of the HFE"},
        {"overlap", [&] { Bytes b = changed(9, 2); b[516] = 2, b[518] = 0xA8, b[519] = 0x61; return b; }(),
         "the HFE's tracks overlap or run past its end"},
    };
    Bytes v3 = good;
    std::copy_n("HXCHFEV3", 8, v3.begin());
    // The reader writes its reason into the first row, replacing that row's text. The loop below
    // therefore checks only that this row is refused and compares reasons for the others.
    EXPECT_FALSE(readHfe(v3, ReadOptions{}, image, cases[0].reason));
    EXPECT_EQ(cases[0].reason, "an HFE of version 3, which is not read");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image none;
        std::string reason;
        EXPECT_FALSE(readHfe(c.bytes, ReadOptions{}, none, reason));
        if (std::string(c.name) != "version 3") {
            EXPECT_EQ(reason, c.reason);
        }
    }
    const std::size_t whole = 2 * 512 + 49 * 512;
    // Steps by single bytes through the header, the track list and the last 100 bytes, and by 61
    // through the cells between. The length stays below whole, so each cut must be refused with a
    // reason.
    for (std::size_t length = 0; length < good.size(); length += length < 1100 || length > whole - 100 ? 1 : 61) {
        Image cut;
        std::string reason;
        EXPECT_EQ(readHfe(std::span(good).first(length), ReadOptions{}, cut, reason), length >= whole) << length;
        EXPECT_EQ(reason.empty(), length >= whole);
    }
}

// change edits a fresh keptDisk(), and losses is the text describe() gives for the result: a line
// for each kind of loss with its sector count and track indexes.
struct LossCase {
    const char* name;
    std::function<void(d88test::Disk&)> change;
    std::string losses;
};

TEST(Hfe, SaysWhatItCannotHold) {
    // keptDisk() reports no loss of its own, so each expected line comes from the row's change. In
    // the statuses row the status and the deleted mark or the data disagree: deleted without 0x10,
    // 0x10 without deleted, or no data under a good status.
    const LossCase cases[] = {
        {"mixed densities", [](auto& d) { at(d, 3, 2).density = 0x40; }, "mixed densities: 1 sectors, tracks 3\n"},
        {"short data", [](auto& d) { at(d, 4, 1).data.resize(100); }, "data sizes other than 128 << N: 1 sectors, tracks 4\n"},
        {"statuses",
         [](auto& d) { at(d, 3, 1).status = 0x20, at(d, 3, 2).deleted = 0x10, at(d, 4, 3).data.clear(), at(d, 5, 4).status = 0x10; },
         "statuses: 4 sectors, tracks 3 4 5\n"},
        {"deleted without data",
         [](auto& d) { at(d, 7, 1).deleted = 0x10, at(d, 7, 1).status = 0xF0, at(d, 7, 1).data.clear(); },
         "deleted marks without data: 1 sectors, tracks 7\n"},
        {"data of ID-only", [](auto& d) { at(d, 7, 2).status = 0xF0; }, "data of sectors with no data mark: 1 sectors, tracks 7\n"},
        {"longer than a turn", [](auto& d) { d.tracks[6] = convtest::patternTrack(6, 23, 2); },
         "tracks longer than a turn: 23 sectors, tracks 6\n"},
        {"past the 16-bit length", [](auto& d) { d.tracks[8] = convtest::patternTrack(8, 60, 2); },
         "tracks longer than a turn: 60 sectors, tracks 8\nsectors past the 16-bit track length: 32 sectors, tracks 8\n"},
        {"name", [](auto& d) { d.name = "GAME"; }, "disk names: 0 sectors, tracks\n"},
        {"single-sided media of two sides", [](auto& d) { d.media = 0x40; }, "media bytes: 0 sectors, tracks\n"},
        {"rpm flag media", [](auto& d) { d.media = 0x21; }, "media bytes: 0 sectors, tracks\n"},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        d88test::Disk built = keptDisk();
        c.change(built);
        convert::Disk model = convtest::modelOf(built);
        EXPECT_EQ(convtest::describe(hfeLosses(model)), c.losses);
        // Written anyway (as lossy), what it kept reads back.
        Image image;
        ASSERT_TRUE(readsBack(written(model), image));
        // Even a lossy write keeps each track in its place; only sectors or their details may be
        // missing.
        EXPECT_EQ(image.disks[0].tracks.size(), model.tracks.size());
    }
    const d88test::Disk kept = keptDisk();  // the model's sectors point into it
    convert::Disk placed = convtest::modelOf(kept);
    // Head 2 on cylinder 0 is reported as index 2, and cylinder 255 as 510. The header has one
    // byte for the number of cylinders, and cylinder 255 would need 256.
    placed.tracks[1].head = 2;
    placed.tracks[2].cylinder = 255;
    placed.tracks[4].cylinder = placed.tracks[3].cylinder, placed.tracks[4].head = placed.tracks[3].head;
    EXPECT_EQ(convtest::describe(hfeLosses(placed)),
              "tracks out of range: 32 sectors, tracks 2 510\nduplicate tracks: 16 sectors, tracks 3\n");
}

TEST(Hfe, ALongTrackIsWrittenWholeUpToTheSixteenBitLength) {
    d88test::Disk built = keptDisk();
    built.tracks[6] = convtest::patternTrack(6, 23, 2);
    built.tracks[8] = convtest::patternTrack(8, 60, 2);
    convert::Disk model = convtest::modelOf(built);
    Bytes bytes = written(model);
    EXPECT_EQ(le16(bytes, 512 + 4 * 3 + 2), 2 * 105 * 256u);  // 2 x (146 + 23 x 574) cell bytes, in whole halves
    // 128 halves a side would make 65,536 bytes for both, one more than the 16-bit length holds,
    // so 127 is the most.
    EXPECT_EQ(le16(bytes, 512 + 4 * 4 + 2), 2 * 127 * 256u);
    Image image;
    ASSERT_TRUE(readsBack(bytes, image));
    EXPECT_EQ(image.disks[0].tracks[6].sectors.size(), 23u);
    // 28 whole sectors in 32,512 cell bytes, then the ID of one whose data field was cut off.
    ASSERT_EQ(image.disks[0].tracks[8].sectors.size(), 29u);
    EXPECT_EQ(image.disks[0].tracks[8].sectors[27].status, 0x00);
    EXPECT_EQ(image.disks[0].tracks[8].sectors[28].status, 0xF0);
}

}  // namespace

namespace {

TEST(Hfe, WhatAChangedImageKeepsRoundTrips) {
    d88test::Disk small;  // 2HD, so that the tracks are long and few
    small.media = 0x20;
    small.tracks[0] = convtest::patternTrack(0, 26, 0, true);
    small.tracks[1] = convtest::patternTrack(1, 8, 3);
    Bytes good = written(convtest::modelOf(small));
    good[9] = 1;  // the first cylinder only
    // 500 kbit/s at 360 rpm gives 20,833 cell bytes a side, which round up to 82 halves, so the
    // cylinder takes 82 blocks.
    good.resize(2 * 512 + 82 * 512);
    // The fixed seed repeats the same changes on each run, so a failing round number can be run
    // again.
    d88test::Lcg random{2027};
    int kept = 0;
    for (int round = 0; round < 100; ++round) {
        Bytes bytes = good;
        for (int k = 0; k < 4; ++k) bytes[random.below(static_cast<std::uint32_t>(bytes.size()))] ^= static_cast<std::uint8_t>(1u << random.below(8));
        Image image;
        std::string reason;
        if (!readHfe(bytes, ReadOptions{}, image, reason)) continue;
        const convert::Disk& disk = image.disks[0];
        // Images that are refused or that report a loss are passed over. What is left claims to be
        // held whole, so it must round-trip exactly.
        if (!hfeLosses(disk).empty()) continue;
        ++kept;
        Image back;
        ASSERT_TRUE(readsBack(written(disk), back));
        EXPECT_EQ(convtest::differences(disk, back.disks[0]), "") << "round " << round;
    }
    // Without this the test would also pass if the reader refused every changed image.
    EXPECT_GT(kept, 25);
}

}  // namespace

namespace {

// Sides with no track hold the gaps of an empty track of their cylinder's length, whether next
// to a track, beside another such side, or after a longer cylinder.
TEST(Hfe, EachSideWithNoTrackHoldsAnEmptyTrack) {
    d88test::Disk sparse;
    sparse.media = 0x00;
    sparse.tracks[0] = convtest::patternTrack(0, 16, 1);
    sparse.tracks[8] = convtest::patternTrack(8, 60, 2);  // cylinder 4 longer than a turn
    sparse.tracks[20] = convtest::patternTrack(20, 16, 1);
    const Bytes bytes = written(convtest::modelOf(sparse));
    // The last track is on cylinder 10, yet a 2D disk is written with its full 40 cylinders.
    ASSERT_EQ(bytes[9], 40);
    int emptySides = 0;
    for (std::size_t c = 0; c < 40; ++c) {
        const std::size_t offset = le16(bytes, 512 + 4 * c) * 512, sideBytes = le16(bytes, 512 + 4 * c + 2) / 2;
        EXPECT_EQ(sideBytes, c == 4 ? 127 * 256u : 49 * 256u) << "cylinder " << c;
        for (std::size_t side = 0; side < 2; ++side) {
            if (sparse.tracks.count(static_cast<int>(2 * c + side)) != 0) continue;
            Bytes cells;
            for (std::size_t from = 0; from < sideBytes; from += 256) {
                // Collects one side from the interleaved halves. For side 1 the second half, from
                // = 256, lies at 512 + 256 = 768 from the cylinder's start.
                const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(offset + from * 2 + side * 256);
                cells.insert(cells.end(), at, at + static_cast<std::ptrdiff_t>(std::min<std::size_t>(256, sideBytes - from)));
            }
            Bytes empty;
            encodeEmptyTrack(false, sideBytes, empty);
            EXPECT_EQ(cells, empty) << "cylinder " << c << " side " << side;
            ++emptySides;
        }
    }
    // 80 sides less the three that have a track, so none was skipped by mistake.
    EXPECT_EQ(emptySides, 77);
}

}  // namespace
