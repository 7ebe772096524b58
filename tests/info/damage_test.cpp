// What the report says of each kind of damage: one row a kind, on images made by our builders.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "info.h"

namespace {

using namespace d88test;

constexpr std::uint32_t trackBytes = 9 * (16 + 512);  // a track of the lsn layout
// Offset 688, where track 0's first sector header lies. Track t of the lsn layout follows at
// firstTrack + t * trackBytes, so track 2 is at 688 + 2 * 4752 = 10192.
constexpr std::uint32_t firstTrack = 0x2B0;

// The whole text report of an image, as d88info makes it (names without decoding).
std::string reportOf(const Bytes& bytes) {
    d88::D88Image image;
    image.openBytes(bytes.data(), bytes.size());
    std::string text = imageText(inspectImageHeaders(image), "image.d88");
    HeaderPlaces described;
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) text += diskText(inspectDisk(image, disk, described));
    return text;
}

// Matches a whole line with its ending, so an expected text cannot pass as part of a longer line.
// The report's first line has no newline before it, hence the separate starts_with test.
bool hasLine(const std::string& report, const std::string& line) {
    return report.starts_with(line + "\r\n") || report.find("\n" + line + "\r\n") != std::string::npos;
}

// The fixed seed gives the same bytes on each run; the expected lines of the random row depend on
// them.
Bytes randomBytes(std::size_t size) {
    std::mt19937 random(21);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

Bytes cutAt(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The file's four sectors are track 1 R 8 and 9, then track 2 R 1 and 2. The zero count in track
// 2's first header stops the lookup there, so two sectors are read: 1024 of 2048 bytes.
Disk withFirstCountZero() {
    Disk disk = lsnDisk({lsnEntry("CUT", "BIN", 16, 4)}, 4);  // LSN 16: track 1 R 8, on into track 2
    disk.tracks[2].sectors[0].count = 0;
    return disk;
}

// The position counts from 0 but the report counts sectors from 1: position 4 is sector 5, and
// sectors 1-4 stay within reach.
Disk withCountZeroAt(int position) {
    Disk disk = formattedDisk(2, 9, 2);
    disk.tracks[1].sectors[static_cast<std::size_t>(position)].count = 0;
    return disk;
}

// Track 1 starts at track 0's fifth header, or further on, inside that sector's data.
Disk withTrackInsideAnother(std::uint32_t further) {
    Disk disk = formattedDisk(2, 9, 2);
    // Four sectors of 528 bytes past firstTrack is offset 2800. Only the table entry moves, so
    // with further = 0 the nine sectors reported are R 5-9 of track 0, then R 1-4 of track 1's own
    // data. With 100, the track starts 84 bytes into the data, after the 16 header bytes.
    disk.trackOffsets[1] = firstTrack + 4 * 528 + further;
    return disk;
}

Disk withEveryTrackOnOneChain() {
    Disk disk = formattedDisk(80, 9, 2);
    for (int t = 1; t < 80; ++t) disk.trackOffsets[t] = firstTrack;
    return disk;
}

Disk withEntryPastTheDisk() {
    Disk disk = lsnDisk({}, 4);
    // Four tracks end at 688 + 4 * 4752 = 19696, so this entry points 1000 bytes beyond the disk.
    disk.trackOffsets[3] = firstTrack + 4 * trackBytes + 1000;
    return disk;
}

Disk withOddSectors() {
    Disk disk = formattedDisk(1, 5, 2);
    auto& sectors = disk.tracks[0].sectors;
    sectors[1] = sectors[0];             // R 1 twice, R 2 missing
    sectors[2].n = 1;                    // another size code
    sectors[3].dataSize = 128;           // a data size not 128 x 2^N
    // The data shrinks along with its stated size, so sector 5's header still lies where sector
    // 4's size says.
    sectors[3].data.resize(128);
    sectors[4].c = 7;                    // C H not the track's
    return disk;
}

}  // namespace

TEST(DamagedImages, TheReportNamesEachKindOfDamage) {
    // 688 + 40 * 4752 = 190768 bytes, the size claimed in the cut row. Cutting at 26064 leaves
    // five whole tracks (23760 bytes), three whole sectors of track 5 (1584), then one header and
    // 16 data bytes.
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
    // The line is 39 bytes long, so tracks 1-79 may add 3081 bytes, with 16 to spare for small
    // differences elsewhere. Listing nine sectors again for each track would exceed that.
    EXPECT_LT(all.size(), one.size() + 79 * std::string("  track 4f: (sectors 1-9 of track 00)\r\n").size() + 16);
}

// Truncation at each track's start: the tracks from there on are past the end of the file.
TEST(DamagedImages, TruncationAtEveryTrackIsReported) {
    const Bytes full = buildImage({lsnDisk({}, 6)});
    for (std::uint32_t t = 1; t < 6; ++t) {
        // For t = 3 the cut is at 14944: tracks 0-2 are whole, and track 3's entry equals the file
        // size, which already counts as past the end.
        const std::string report = reportOf(cutAt(full, firstTrack + t * trackBytes));
        // A single lost track is reported without a range. The leading 0 pads t to two digits,
        // which holds while t stays below 10.
        const std::string past = t == 5 ? "  ! track 05" : "  ! tracks " + std::string(1, '0') + std::to_string(t) + "-05";
        EXPECT_TRUE(hasLine(report, past + ": the track table points past the end of the file")) << t << "\n" << report;
        EXPECT_TRUE(hasLine(report, "  ! cut off: the file ends before the disk's size")) << t;
        // The cut falls between two sectors, so no header or data is left half in the file.
        EXPECT_TRUE(report.find("! the file ends inside") == std::string::npos) << t << report;
    }
}
