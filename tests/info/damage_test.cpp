// What the report says of each kind of damage: one row a kind, on images made by our builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "info.h"

namespace {

using namespace d88test;

// Builds small D88 images with one known fault apiece, runs the inspection over them in memory and
// compares the lines that come out with expected text. The helpers that return a Disk spoil a
// sound one before buildImage turns it into bytes, while cutAt shortens the finished bytes, so a
// fault can sit in the structure or in the file's length. Two paths are tested: reportOf joins the
// header and disk texts into one report that hasLine searches, and the last test sets
// inspectDamage beside inspectDisk, field by field. Many expected numbers follow from the two
// constants here, so a change to the builders' layout changes those lines too.
constexpr std::uint32_t trackBytes = 9 * (16 + 512);  // a track of the lsn layout
// Offset of track 0 in a disk whose tracks follow the header directly: 0x2B0 is 688 bytes. Track t
// of an lsn disk then starts at 688 + t * 4752, which the cuts and the changed table entries below
// rely on.
constexpr std::uint32_t firstTrack = 0x2B0;

// The whole text report of an image, as d88info makes it (names without decoding).
std::string reportOf(const Bytes& bytes) {
    // The result of openBytes is not checked here, because the empty and the 300-byte file must
    // give a report as well.
    d88::D88Image image;
    image.openBytes(bytes.data(), bytes.size());
    std::string text = imageText(inspectImageHeaders(image), "image.d88");
    // One HeaderPlaces serves all disks of the image and is handed on from call to call, so
    // headers described once can be referred to later instead of being listed again.
    HeaderPlaces described;
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) text += diskText(inspectDisk(image, disk, described));
    return text;
}

// Matches a whole line only: it must begin the report or follow a newline, and end in CR LF.
// Indentation therefore counts, and a line that merely contains the text does not pass.
bool hasLine(const std::string& report, const std::string& line) {
    return report.starts_with(line + "\r\n") || report.find("\n" + line + "\r\n") != std::string::npos;
}

// The fixed seed and the generator's standardised sequence give the same bytes in each run, so the
// report lines expected of them stay stable. The cast keeps the low byte of each number.
Bytes randomBytes(std::size_t size) {
    std::mt19937 random(21);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Takes its bytes by value, so the caller's full image stays whole and can be cut again at another
// place. A size beyond the image would lengthen it with zeros instead.
Bytes cutAt(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The file claims four sectors, LSN 16 to 19: two end track 1 and two begin track 2. The zero in
// track 2's first header keeps a lookup from reaching the last two, so 1024 of the 2048 bytes are
// read.
Disk withFirstCountZero() {
    Disk disk = lsnDisk({lsnEntry("CUT", "BIN", 16, 4)}, 4);  // LSN 16: track 1 R 8, on into track 2
    disk.tracks[2].sectors[0].count = 0;
    return disk;
}

// The position counts from 0, unlike the sector numbers in the report: position 4 spoils the fifth
// header, and sectors 5-9 are reported as out of reach. It must stay below 9.
Disk withCountZeroAt(int position) {
    Disk disk = formattedDisk(2, 9, 2);
    disk.tracks[1].sectors[static_cast<std::size_t>(position)].count = 0;
    return disk;
}

// Track 1 starts at track 0's fifth header, or further on, inside that sector's data.
Disk withTrackInsideAnother(std::uint32_t further) {
    // Only the table entry moves; the sectors of both tracks stay where the builder puts them.
    // With further = 0, track 1 starts at 688 + 4 * 528 = 2800, runs through sectors 5-9 of track
    // 0 and goes on into the first four of its own. With 100 it starts 84 bytes into the fifth
    // sector's data, where no header begins.
    Disk disk = formattedDisk(2, 9, 2);
    disk.trackOffsets[1] = firstTrack + 4 * 528 + further;
    return disk;
}

// The table entries 1 to 79 all point at track 0's first header, so 80 tracks share nine sectors.
Disk withEveryTrackOnOneChain() {
    Disk disk = formattedDisk(80, 9, 2);
    for (int t = 1; t < 80; ++t) disk.trackOffsets[t] = firstTrack;
    return disk;
}

// Four tracks end at 688 + 4 * 4752 = 19696, and track 3's entry is set to 20696, 1000 bytes
// beyond the disk's own size.
Disk withEntryPastTheDisk() {
    Disk disk = lsnDisk({}, 4);
    disk.trackOffsets[3] = firstTrack + 4 * trackBytes + 1000;
    return disk;
}

// Sector 1 stays as built and serves as the reference; the other four are each made odd in one
// way. The inspection of damage must find nothing here, since these are oddities of format and not
// losses.
Disk withOddSectors() {
    Disk disk = formattedDisk(1, 5, 2);
    auto& sectors = disk.tracks[0].sectors;
    sectors[1] = sectors[0];             // R 1 twice, R 2 missing
    sectors[2].n = 1;                    // another size code
    sectors[3].dataSize = 128;           // a data size not 128 x 2^N
    // The data shrinks along with the size its header gives, so the next header is still found
    // where the walk looks for it.
    sectors[3].data.resize(128);
    sectors[4].c = 7;                    // C H not the track's
    return disk;
}

}  // namespace

// Each listed line must be in the report, but further lines are allowed, so a row does not pin the
// whole text. Track numbers in the report are hexadecimal: 27 is track 39 and 4f is track 79.
TEST(DamagedImages, TheReportNamesEachKindOfDamage) {
    // 688 + 40 * 4752 = 190768 bytes. The cut at 26064 leaves tracks 0 to 4, which end at 24448,
    // and 1616 bytes of track 5: three sectors of 528, then a 16-byte header and 16 bytes of data.
    // The cut at firstTrack + trackBytes + 8 falls eight bytes into the header that follows track
    // 0.
    const Bytes forty = buildImage({lsnDisk({}, 40)});
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> lines;  // each a whole line of the report
    } cases[] = {
        {"empty file", {}, {"image.d88: 0 disks", "  ! not a D88 image: 0 bytes, less than a disk header"}},
        {"tiny file", Bytes(300, 0x20), {"image.d88: 0 disks", "  ! not a D88 image: 300 bytes, less than a disk header"}},
        {"random bytes", randomBytes(300000),
         {"image.d88: 1 disk", "  ! not a D88 image: its first disk header is not one", "  ! its header is not one of a D88 image"}},
        {"a control byte in a name, and a file d88lsn writes",
         buildImage({lsnDisk({lsnEntry("A\x01", "", 9, 1), lsnEntry("B", "", 10, 1)}, 2)}),
         {"  layout lsn, 2 files: run d88lsn", "    ! 1 entry no real directory holds (a control byte, or a start off the disk)",
          "    \"A\\x01\" at track 01 sector 01, 512 bytes: whole"}},
        {"a track whose first header counts 0 sectors", buildImage({withFirstCountZero()}),
         {"    \"CUT.BIN\" at track 01 sector 08, 2048 bytes: partial, 1024 bytes read",
          "    ! sectors 1-9: a lookup does not reach them (a header before them counts 0 sectors)"}},
        {"a header counting 0 sectors within a track", buildImage({withCountZeroAt(4)}),
         {"    ! sectors 5-9: a lookup does not reach them (a header before them counts 0 sectors)"}},
        {"cut off inside a track's fourth sector", cutAt(forty, 26064),
         {"  ! cut off: the disk headers claim 190768 bytes, the file holds 26064",
          "  ! cut off: the file ends before the disk's size",
          "  ! tracks 06-27: the track table points past the end of the file",
          "    ! sector 4 (02 01 04 02): only 16 of its 512 data bytes are in the file"}},
        {"cut off inside a header", cutAt(forty, firstTrack + trackBytes + 8),
         {"    ! the file ends inside the header after sector 9"}},
        {"bytes after the last disk", concat({buildImage({formattedDisk(1, 1, 0)}), Bytes(10, 0)}),
         {"  ! 10 bytes after the last disk"}},
        {"a track that starts at another's header", buildImage({withTrackInsideAnother(0)}),
         {"  track 01: (sectors 5-9 of track 00), 00 01 01 02, 00 01 02 02, 00 01 03 02, 00 01 04 02"}},
        {"a track that starts inside another's data", buildImage({withTrackInsideAnother(100)}),
         {"    ! it starts inside the headers and data of track 00",
          "    ! more than 256 sectors; the first 256 are shown"}},
        {"every track on one chain", buildImage({withEveryTrackOnOneChain()}),
         {"  track 01: (sectors 1-9 of track 00)", "  track 4f: (sectors 1-9 of track 00)"}},
        {"a table entry past the disk's size", buildImage({withEntryPastTheDisk()}),
         {"  ! track 03: the track table points past the disk's size"}},
        {"the kinds of the picture's legend", buildImage({withOddSectors()}),
         {"    ! sector 2 (00 00 01 02): same ID as sector 1", "    ! sector 3 (00 00 03 01): N differs from the track's 02",
          "    ! sector 4 (00 00 04 02): 128 data bytes, not 512", "    ! sector 5 (07 00 05 02): C H differ from 00 00",
          "    ! R 02 missing"}},
    };
    for (const Case& c : cases) {
        const std::string report = reportOf(c.image);
        for (const std::string& line : c.lines) EXPECT_TRUE(hasLine(report, line)) << c.what << ": " << line << "\n" << report;
    }
}

// What tracks share is described once: the report grows by a line a track, not by their sectors.
TEST(DamagedImages, TracksOnOneChainCostALineEach) {
    const std::string one = reportOf(buildImage({formattedDisk(1, 9, 2)}));
    const std::string all = reportOf(buildImage({withEveryTrackOnOneChain()}));
    // The bound is the report of a single track, 79 lines of 39 bytes for tracks 01 to 4f, and 16
    // bytes to spare. Listing the nine shared sectors again for each track would break it.
    EXPECT_LT(all.size(), one.size() + 79 * std::string("  track 4f: (sectors 1-9 of track 00)\r\n").size() + 16);
}

// Truncation at each track's start: the tracks from there on are past the end of the file.
TEST(DamagedImages, TruncationAtEveryTrackIsReported) {
    const Bytes full = buildImage({lsnDisk({}, 6)});
    // Starting at 1 keeps track 0 whole in each cut image. The cuts fall exactly between tracks,
    // so no header or sector is split.
    for (std::uint32_t t = 1; t < 6; ++t) {
        const std::string report = reportOf(cutAt(full, firstTrack + t * trackBytes));
        // The last cut loses one track and the report then uses the singular; the others give a
        // range, such as "tracks 02-05" for t = 2.
        const std::string past = t == 5 ? "  ! track 05" : "  ! tracks " + std::string(1, '0') + std::to_string(t) + "-05";
        EXPECT_TRUE(hasLine(report, past + ": the track table points past the end of the file")) << t << "\n" << report;
        EXPECT_TRUE(hasLine(report, "  ! cut off: the file ends before the disk's size")) << t;
        // Searches for a fragment and not a whole line, so that such a message fails the test
        // whatever words follow it.
        EXPECT_TRUE(report.find("! the file ends inside") == std::string::npos) << t << report;
    }
}

namespace {

// Sets the counts of track 1's first headers, and the headers beyond the list keep the builder's
// count: {9, 9, 12, 12} changes sectors 3 and 4 only. More than nine counts would run past the
// track's sectors.
Disk withCountsOf(std::vector<std::uint16_t> counts) {
    Disk disk = formattedDisk(2, 9, 2);
    for (std::size_t s = 0; s < counts.size(); ++s) disk.tracks[1].sectors[s].count = counts[s];
    return disk;
}

// With both end iterators given, std::equal also fails on different lengths, so a missing or extra
// sector is a difference.
bool sameSectors(const std::vector<d88::SectorInfo>& a, const std::vector<d88::SectorInfo>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const d88::SectorInfo& x, const d88::SectorInfo& y) {
        return x.c == y.c && x.h == y.h && x.r == y.r && x.n == y.n && x.dataSize == y.dataSize && x.count == y.count &&
               x.density == y.density && x.deleted == y.deleted && x.status == y.status;
    });
}

// Two runs agree when they cover the same sectors and name the same origin; the disk is part of
// that origin because a run may refer to another disk of the image.
bool sameRuns(const std::vector<SharedRun>& a, const std::vector<SharedRun>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SharedRun& x, const SharedRun& y) {
        return x.first == y.first && x.count == y.count && x.from.disk == y.from.disk && x.from.track == y.from.track &&
               x.from.sector == y.from.sector;
    });
}

}  // namespace

// d88conv reads a D88 through the narrower inspection: the same disks, tracks and sectors, and
// the same damage lines as the whole report's, each kind of damage among the others.
TEST(DamagedImages, TheDamageInspectionFindsWhatTheReportFinds) {
    const Bytes forty = buildImage({lsnDisk({}, 40)});
    // The expected lines here come from damageLines, which puts the track in front and has no
    // indentation or "!". For the third disk cut at 17064: the first two take 5440 and 10192
    // bytes, its track 0 starts at 16320, and its second sector's data at 16864, which leaves 200
    // bytes.
    struct Case {
        const char* what;
        Bytes image;
        std::string line;  // one of the disks' damage lines; "" for none
    } cases[] = {
        {"a sound disk", buildImage({formattedDisk(2, 9, 2)}), ""},
        {"odd sectors, which are no damage", buildImage({withOddSectors()}), ""},
        {"random bytes", randomBytes(300000), "its header is not one of a D88 image"},
        {"a header counting 0 sectors", buildImage({withCountZeroAt(4)}),
         "track 01: sectors 5-9: a lookup does not reach them (a header before them counts 0 sectors)"},
        {"cut off inside a sector", cutAt(forty, 26064), "track 05: sector 4 (02 01 04 02): only 16 of its 512 data bytes are in the file"},
        {"cut off inside a header", cutAt(forty, firstTrack + trackBytes + 8), "track 00: the file ends inside the header after sector 9"},
        {"another count in a track", buildImage({withCountsOf({9, 9, 12, 12})}),
         "track 01: sectors 3-4: counts 12 sectors, the track's first header 9"},
        {"a count byte-swapped", buildImage({withCountsOf(std::vector<std::uint16_t>(9, 0x0900))}),
         "track 01: its headers' count 2304 (0900) reads right only byte-swapped, as 9 sectors"},
        {"a count that ends the walk early", buildImage({withCountsOf(std::vector<std::uint16_t>(9, 5))}),
         "track 01: sector 5 (00 01 05 02): its count ends the walk, and 4 headers of the track follow it"},
        {"a track inside another's data", buildImage({withTrackInsideAnother(100)}), "track 01: more than 256 sectors; the first 256 are shown"},
        {"every track on one chain, two disks", buildImage({withEveryTrackOnOneChain(), withEveryTrackOnOneChain()}), ""},
        {"a third disk cut off", cutAt(buildImage({formattedDisk(1, 9, 2), formattedDisk(2, 9, 2), lsnDisk({}, 4)}), 17064),
         "track 00: sector 2 (00 00 02 02): only 200 of its 512 data bytes are in the file"},
        {"a table entry past the disk", buildImage({withEntryPastTheDisk()}), "track 03: the track table points past the disk's size"},
    };
    for (const Case& c : cases) {
        d88::D88Image image;
        // Unlike reportOf, this needs an image that opens, so the table has no empty or tiny file.
        ASSERT_TRUE(image.openBytes(c.image.data(), c.image.size())) << c.what;
        std::vector<DiskInfo> damaged;
        inspectDamage(image, [&](const DiskInfo& disk) { damaged.push_back(disk); });
        // Must stop the test on failure, since the loop below indexes damaged by disk number.
        ASSERT_EQ(damaged.size(), static_cast<std::size_t>(image.diskCount())) << c.what;
        // Lives across the disks of one image and is filled in disk order, so that shared runs can
        // point back to earlier disks, as in the row with two disks on one chain.
        HeaderPlaces forReport;
        std::string all;  // every disk's damage lines
        for (std::int32_t k = 0; k < image.diskCount(); ++k) {
            const DiskInfo whole = inspectDisk(image, k, forReport, structureOnly);
            const DiskInfo& damage = damaged[static_cast<std::size_t>(k)];
            const std::vector<std::string> lines = damageLines(whole);
            // Compares the full list, order included, so the narrower inspection can neither drop
            // a line nor add one.
            EXPECT_EQ(damageLines(damage), lines) << c.what << ", disk " << k;
            for (const std::string& line : lines) all += line + "\n";
            EXPECT_EQ(damage.name, whole.name) << c.what;
            EXPECT_EQ(damage.media, whole.media) << c.what;
            EXPECT_EQ(damage.start, whole.start) << c.what;
            EXPECT_EQ(damage.size, whole.size) << c.what;
            EXPECT_EQ(damage.cutOff, whole.cutOff) << c.what;
            // Equal lengths are needed before the loop reads both track lists with one index.
            ASSERT_EQ(damage.tracks.size(), whole.tracks.size()) << c.what;
            for (std::size_t t = 0; t < whole.tracks.size(); ++t) {
                const TrackInfo& a = damage.tracks[t];
                const TrackInfo& b = whole.tracks[t];
                EXPECT_TRUE(a.track == b.track && a.cylinder == b.cylinder && a.head == b.head) << c.what << ", track " << t;
                EXPECT_TRUE(sameSectors(a.sectors, b.sectors)) << c.what << ", track " << t;
                EXPECT_TRUE(sameRuns(a.shared, b.shared)) << c.what << ", track " << t;
            }
        }
        // An empty expectation demands no damage line on any disk; it does not mean that the row
        // goes unchecked.
        if (c.line.empty()) {
            EXPECT_EQ(all, "") << c.what;
        } else {
            // The newline put before both strings lets the first line match too, and makes the
            // match cover a whole line.
            EXPECT_TRUE(("\n" + all).find("\n" + c.line + "\n") != std::string::npos) << c.what << ":\n" << all;
        }
    }
}
