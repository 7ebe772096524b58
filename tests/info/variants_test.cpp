// What the report says of each variant of the disk header and the sector header that real
// images carry: one row a variant, on images made by our builders.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "d88_builder.h"
#include "info.h"
#include "sha1.h"
#include "sha1_hash.h"

namespace {

using namespace d88test;
using Json = nlohmann::ordered_json;

// The system's SHA-1 (OpenSSL's, or Windows' own): the hash's definition checked against another make.
std::string sha1HexOf(const Bytes& bytes) { return platform::sha1Hex(bytes); }

// One image's report in the forms the tests look at. An entry of disks and the entry of json at
// the same index describe the same disk.
struct Report {
    std::string text;
    Json json;  // the disks' objects, as d88info writes them
    std::vector<DiskInfo> disks;
};

// Runs the inspection over a built image: the image's header text first, then for each disk in
// order its record, its text and its JSON, the last two made from that same record.
Report reportOf(const Bytes& bytes) {
    d88::D88Image image;
    image.openBytes(bytes.data(), bytes.size());
    Report report;
    // The name is fixed because rows match it, as in "image.d88: 1 disk".
    report.text = imageText(inspectImageHeaders(image), "image.d88");
    // Starts as an array so that an image without disks yields [] and not null.
    report.json = Json::array();
    // Declared outside the loop because one object is handed to inspectDisk for disk after disk;
    // declaring it inside would start each disk afresh.
    HeaderPlaces described;
    for (std::int32_t disk = 0; disk < image.diskCount(); ++disk) {
        report.disks.push_back(inspectDisk(image, disk, described));
        report.text += diskText(report.disks.back());
        report.json.push_back(diskJson(report.disks.back()));
    }
    return report;
}

// Whole lines, one after another when the text holds several.
bool hasLines(const std::string& report, const std::string& lines) {
    // The text must start the report or follow a line feed, and must end at CR LF, so part of a
    // longer line does not match. A group is joined by "\r\n" inside lines and must appear with
    // nothing between its lines.
    return report.starts_with(lines + "\r\n") || report.find("\n" + lines + "\r\n") != std::string::npos;
}

// A disk of 2D tracks 0-1, nine 512-byte sectors each, changed by change.
Disk twoTracks(const std::function<void(Disk&)>& change) {
    // N 2 gives 128 << 2 = 512 bytes a sector.
    Disk disk = formattedDisk(2, 9, 2);
    change(disk);
    return disk;
}

// Returns a reference into disk, so an assignment through it changes the image built later. The
// sector must exist, as the result of the search is dereferenced unchecked, and erasing sectors of
// the track invalidates the reference.
Sector& sectorOf(Disk& disk, int track, int r) { return *findSector(disk, track, r); }

// Tracks 0-3 of one side: track t holds C = t, H = 0, stored at entry at(t).
Disk singleSided(std::uint8_t media, int (*at)(int)) {
    Disk disk;
    disk.media = media;
    for (int t = 0; t < 4; ++t) {
        // The even index makes headers of side 0. Where the track is stored is decided apart from
        // that, by at(t), so the IDs stay the same in both arrangements.
        Track track = formattedTrack(2 * t, 9, 2);
        for (Sector& sector : track.sectors) sector.c = static_cast<std::uint8_t>(t);
        disk.tracks[at(t)] = track;
    }
    return disk;
}

int byCylinder(int t) { return t; }
// Tracks 0-3 go to entries 0, 2, 4 and 6, which is C x 2 + H with H = 0; the odd entries stay
// unused.
int evenSlots(int t) { return 2 * t; }

// A file of three sectors from LSN 9 (track 1, R 1-3), the dump's marks on R 2 and 3.
Disk markedFile(bool partial) {
    Disk disk = lsnDisk({lsnEntry("MARKED", "BIN", 9, 3)}, 4);
    // R 2 gets the status alone, R 3 the status and the deleted mark, so that counts by status and
    // by mark come out different: 2 and 1.
    sectorOf(disk, 1, 2).status = 0xB0;
    sectorOf(disk, 1, 3).status = 0xB0;
    sectorOf(disk, 1, 3).deleted = 0x10;
    // Index 1 is R 2, the middle of the file. Reading then stops after R 1, hence 512 of 1536
    // bytes, although R 3 is still on the track. This comes after the marks because sectorOf needs
    // R 2 to be there.
    if (partial) disk.tracks[1].sectors.erase(disk.tracks[1].sectors.begin() + 1);
    return disk;
}

}  // namespace

// Each row checks three things in the whole report: how a line of header fields begins, which
// whole lines appear, and which strings appear nowhere. An absent "!" therefore means no anomaly
// was reported for any disk of the image.
TEST(HeaderVariants, TheReportSaysWhatEachFieldHolds) {
    Disk older = lsnDisk({lsnEntry("OLD", "BIN", 9, 1)}, 4);
    // The table has 160 entries of 4 bytes after 32 bytes of other fields: 32 + 640 = 672. Read as
    // a table of 164, the first 16 bytes of sector data area would pass for entries 160-163. The
    // size becomes 672 + 4 * 9 * 528 = 19680 bytes.
    older.olderHeader = true;
    Disk atEnd = lsnDisk({}, 4);
    // Entries 4-163 point just past the last sector: 688 + 4 * 9 * (16 + 512) = 19696, the disk's
    // own size. They are not zero, yet the row expects only 4 tracks present and no anomaly.
    for (int t = 4; t < 164; ++t) atEnd.trackOffsets[t] = 0x2B0 + 4 * 9 * (16 + 512);
    Disk empty672;
    empty672.olderHeader = true;
    // Holds finished image bytes and not a Disk, since a row may need several disks in one image.
    struct Case {
        const char* what;
        Bytes image;
        std::string fields;               // the start of the disk's line of header fields
        std::vector<std::string> lines;   // whole lines of the report, a group one after another
        std::vector<std::string> absent;  // what no line holds
    } cases[] = {
        {"a 688-byte header, the default", buildImage({formattedDisk(1, 9, 2)}),
         "2D, header 688 bytes, tracks indexed C x 2 + H, not write-protected, content SHA-1 ", {}, {"!"}},
        {"a 672-byte header of 160 entries: its first sector's bytes are no track", buildImage({older}),
         "2D, header 672 bytes, ",
         {"image.d88: 1 disk\r\ndisk 1: \"\", media 0x00, 19680 bytes, 4 tracks present",
          "  layout lsn, 1 file: run d88lsn\r\n    \"OLD.BIN\" at track 01 sector 01, 512 bytes: whole"},
         {"not a D88 image", "header is not one", "track a", "starts inside"}},
        // Alone it is less than the reader takes for a disk header: the extractors' reader is kept.
        {"an unformatted 672-byte header, another disk after it", buildImage({empty672, formattedDisk(1, 1, 0)}),
         "2D, header 672 bytes, tracks indexed C x 2 + H, not write-protected, content SHA-1 "
         "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         {}, {"not a D88 image", "header is not one"}},
        {"unused entries pointing at the disk's end", buildImage({atEnd}), "2D, header 688",
         {"disk 1: \"\", media 0x00, 19696 bytes, 4 tracks present"}, {"!"}},
        {"write-protect 0x10", buildImage({twoTracks([](Disk& d) { d.protect = 0x10; })}), "2D, header 688",
         {}, {"not write-protected", "(byte"}},
        {"write-protect of another value", buildImage({twoTracks([](Disk& d) { d.protect = 0x01; })}),
         "2D, header 688 bytes, tracks indexed C x 2 + H, write-protected (byte 01), content", {}, {}},
        {"media 2HD", buildImage({twoTracks([](Disk& d) { d.media = 0x20; })}), "2HD, header 688", {}, {"!"}},
        {"a media byte of no type", buildImage({twoTracks([](Disk& d) { d.media = 0x21; })}), "media unknown, header 688",
         {"  ! its header is not one of a D88 image"}, {}},
        {"single-sided 1DD indexed by cylinder", buildImage({singleSided(0x40, byCylinder)}),
         "1DD, header 688 bytes, tracks indexed by cylinder", {}, {"!", "C H differ"}},
        {"single-sided 1D indexed by cylinder", buildImage({singleSided(0x30, byCylinder)}),
         "1D, header 688 bytes, tracks indexed by cylinder", {}, {"!"}},
        {"single-sided 1DD in the even entries", buildImage({singleSided(0x40, evenSlots)}),
         "1DD, header 688 bytes, tracks indexed C x 2 + H", {}, {"!"}},
        {"a 2D disk is always C x 2 + H", buildImage({singleSided(0x00, byCylinder)}),
         "2D, header 688 bytes, tracks indexed C x 2 + H",
         {"    ! sectors 1-9: C H differ from 00 01", "    ! sectors 1-9: C H differ from 01 01"}, {}},
    };
    for (const Case& c : cases) {
        const std::string report = reportOf(c.image).text;
        // The line feed and two spaces tie the match to the start of a line, while its end stays
        // open, so a row can stop before the hash or earlier.
        EXPECT_NE(report.find("\n  " + c.fields), std::string::npos) << c.what << "\n" << report;
        for (const std::string& lines : c.lines) EXPECT_TRUE(hasLines(report, lines)) << c.what << ": " << lines << "\n" << report;
        // Searches for a bare substring, unlike hasLines, so a short string such as "(byte" rules
        // out each line that contains it.
        for (const std::string& text : c.absent) EXPECT_EQ(report.find(text), std::string::npos) << c.what << ": " << text << "\n" << report;
    }
}

// Each row changes one disk and lists the lines that must result. Lines a row does not list are
// not checked, so other anomalies may stand beside them.
TEST(SectorVariants, TheReportSaysWhatEachSectorHeaderHolds) {
    struct Case {
        const char* what;
        Disk disk;
        std::vector<std::string> lines;  // whole lines of the report, a group one after another
    } cases[] = {
        {"a track of FM sectors", twoTracks([](Disk& d) { for (Sector& s : d.tracks[0].sectors) s.density = 0x40; }),
         {"  track 00 (FM): 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, 00 00 06 02, 00 00 07 02, "
          "00 00 08 02, 00 00 09 02"}},
        {"one FM sector among MFM ones", twoTracks([](Disk& d) { sectorOf(d, 0, 2).density = 0x40; }),
         {"  track 00: 00 00 01 02, 00 00 02 02 FM, 00 00 03 02, 00 00 04 02, 00 00 05 02, 00 00 06 02, 00 00 07 02, "
          "00 00 08 02, 00 00 09 02"}},
        {"the deleted-data mark", twoTracks([](Disk& d) { sectorOf(d, 0, 2).deleted = 0x10; }),
         {"    ! sector 2 (00 00 02 02): deleted-data mark"}},
        {"each status the dump records, and one of no meaning",
         twoTracks([](Disk& d) {
             // Sectors 1, 7 and 8 share status b0, but only the neighbours 7 and 8 are joined in
             // one line; sector 1 keeps its own, with its ID. Sector 9 is left unmarked.
             sectorOf(d, 0, 1).status = 0xB0;
             sectorOf(d, 0, 2).status = 0xA0;
             sectorOf(d, 0, 3).status = 0xE0;
             sectorOf(d, 0, 4).status = 0xF0;
             sectorOf(d, 0, 5).status = 0x10;
             // A value without a known meaning must still be reported, as the bare number.
             sectorOf(d, 0, 6).status = 0x35;
             sectorOf(d, 0, 7).status = 0xB0;
             sectorOf(d, 0, 8).status = 0xB0;
         }),
         {"    ! sector 1 (00 00 01 02): the dump's status b0: data CRC error",
          "    ! sector 2 (00 00 02 02): the dump's status a0: ID CRC error",
          "    ! sector 3 (00 00 03 02): the dump's status e0: no ID address mark",
          "    ! sector 4 (00 00 04 02): the dump's status f0: no data address mark",
          "    ! sector 5 (00 00 05 02): the dump's status 10: control mark (deleted data read)",
          "    ! sector 6 (00 00 06 02): the dump's status 35", "    ! sectors 7-8: the dump's status b0: data CRC error"}},
        {"a data size other than 128 << N, and none", twoTracks([](Disk& d) {
             // N stays 2 in the ID, which calls for 128 << 2 = 512 bytes, while the header's size
             // follows the shortened data.
             sectorOf(d, 0, 2).data.resize(256);
             sectorOf(d, 0, 3).data.clear();
         }),
         {"    ! sector 2 (00 00 02 02): 256 data bytes, not 512", "    ! sector 3 (00 00 03 02): 0 data bytes, not 512"}},
        {"a count that one header states otherwise, and that ends the walk",
         twoTracks([](Disk& d) { sectorOf(d, 0, 5).count = 5; }),
         {"  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02\r\n"
          "    ! sector 5 (00 00 05 02): counts 5 sectors, the track's first header 9\r\n"
          "    ! sector 5 (00 00 05 02): its count ends the walk, and 4 headers of the track follow it"}},
        {"counts that headers in a row state otherwise, each its own", twoTracks([](Disk& d) {
             // Equal counts in a row are joined, so sectors 2 and 3 share a line and sector 4 with
             // 10 gets another. Each count is larger than the sector's position, so none of them
             // ends the walk early.
             sectorOf(d, 0, 2).count = 12;
             sectorOf(d, 0, 3).count = 12;
             sectorOf(d, 0, 4).count = 10;
         }),
         {"    ! sectors 2-3: counts 12 sectors, the track's first header 9",
          "    ! sector 4 (00 00 04 02): counts 10 sectors, the track's first header 9"}},
        {"a count that every header states, too small", twoTracks([](Disk& d) { for (Sector& s : d.tracks[0].sectors) s.count = 7; }),
         {"  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, 00 00 06 02, 00 00 07 02\r\n"
          "    ! sector 7 (00 00 07 02): its count ends the walk, and 2 headers of the track follow it"}},
        {"a count stored byte-swapped", twoTracks([](Disk& d) {
             for (auto& [t, track] : d.tracks) {
                 // 0x0900 is 2304, and 0x0009 with its bytes swapped. No header ends the walk at
                 // 9, so it runs on from track 0 into track 1, whose nine headers show up as
                 // sectors 10-18 with C H 00 01. That is why both tracks are changed.
                 for (Sector& s : track.sectors) s.count = 0x0900;
             }
         }),
         {"  track 00: 00 00 01 02, 00 00 02 02, 00 00 03 02, 00 00 04 02, 00 00 05 02, 00 00 06 02, 00 00 07 02, "
          "00 00 08 02, 00 00 09 02, 00 01 01 02, 00 01 02 02, 00 01 03 02, 00 01 04 02, 00 01 05 02, 00 01 06 02, "
          "00 01 07 02, 00 01 08 02, 00 01 09 02\r\n"
          "    ! sectors 10-18: C H differ from 00 00\r\n"
          "    ! its headers' count 2304 (0900) reads right only byte-swapped, as 9 sectors"}},
        {"a track on another's headers keeps the gaps among its own records",
         twoTracks([](Disk& d) {
             d.tracks[0].sectors.erase(d.tracks[0].sectors.begin() + 2);  // R 3
             // 0x2B0 is 688, the end of the header and the place of track 0's first sector. Entry
             // 1 now leads to track 0's eight remaining headers, R 1, 2 and 4-9, so track 1 must
             // report the missing R 03 too.
             d.trackOffsets[1] = 0x2B0;
         }),
         {"  track 01: (sectors 1-8 of track 00)\r\n    ! R 03 missing"}},
        {"a file whose sectors the dump marked", markedFile(false),
         {"    \"MARKED.BIN\" at track 01 sector 01, 1536 bytes: whole; the dump marked 2 sectors of it: 2 status b0 "
          "(data CRC error), 1 deleted"}},
        {"a partial file whose sectors the dump marked", markedFile(true),
         {"    \"MARKED.BIN\" at track 01 sector 01, 1536 bytes: partial, 512 bytes read"}},
    };
    for (const Case& c : cases) {
        const std::string report = reportOf(buildImage({c.disk})).text;
        // Each string is looked up on its own, so the order of a row's separate strings is not
        // checked; only a group joined by "\r\n" fixes an order.
        for (const std::string& lines : c.lines) EXPECT_TRUE(hasLines(report, lines)) << c.what << ": " << lines << "\n" << report;
    }
}

// Optional keys appear only where a sector departs from the ordinary: density for FM, deleted and
// status for marks. As Json keeps the order of its keys, comparing objects also checks that order.
TEST(SectorVariants, TheJsonHoldsEachFieldWhereItIsNotTheUsualOne) {
    Disk disk = markedFile(false);
    disk.protect = 0x10;
    sectorOf(disk, 0, 1).density = 0x40;
    const Report report = reportOf(buildImage({disk}));
    // A reference is enough here because report is a named object that lives to the end of the
    // test.
    const Json& json = report.json[0];
    EXPECT_EQ(json["headerSize"], 688);
    EXPECT_EQ(json["writeProtected"], true);
    EXPECT_EQ(json["mediaName"], "2D");
    EXPECT_EQ(json["trackIndex"], "cylinderHead");
    EXPECT_EQ(json["contentSha1"], report.disks[0].contentSha1);
    EXPECT_EQ(json["tracks"][0]["sectors"][0], Json::parse(R"({"c":0,"h":0,"r":1,"n":2,"size":512,"density":"FM"})"));
    // An ordinary MFM sector carries none of the optional keys, and an extra one would fail the
    // comparison.
    EXPECT_EQ(json["tracks"][1]["sectors"][0], Json::parse(R"({"c":0,"h":1,"r":1,"n":2,"size":512})"));
    // Index 2 is R 3, the sector with both marks; 176 is status 0xB0 in decimal.
    EXPECT_EQ(json["tracks"][1]["sectors"][2],
              Json::parse(R"({"c":0,"h":1,"r":3,"n":2,"size":512,"deleted":true,"status":176})"));
    const Json& entry = json["layouts"][0]["entries"][0];
    // R 2 and R 3 both have status b0, which gives 2. In dumpMarks R 3 is counted under the status
    // and again under deleted, so those counts add up to 3 for two sectors.
    EXPECT_EQ(entry["dumpErrors"], 2);
    EXPECT_EQ(entry["dumpMarks"], Json::parse(R"([{"status":176,"meaning":"data CRC error","sectors":2},
                                                  {"deleted":true,"sectors":1}])"));
    // Here sector counts from 0, unlike the text, which counts from 1: sector 1 with count 2 means
    // R 2 and R 3. An anomaly of a single sector has no count key.
    EXPECT_EQ(json["tracks"][1]["anomalies"],
              Json::parse(R"([{"kind":"dumpStatus","sector":1,"count":2,"status":176,"meaning":"data CRC error"},
                              {"kind":"deletedMark","sector":2}])"));

    // Taken by value: the report is a temporary, and a reference to its json[0] would dangle after
    // this statement.
    const Json older = reportOf(buildImage({[] {
                                     Disk d = formattedDisk(2, 9, 2);
                                     d.olderHeader = true;
                                     return d;
                                 }()}))
                           .json[0];
    EXPECT_EQ(older["headerSize"], 672);
    EXPECT_EQ(older["writeProtected"], false);
    EXPECT_EQ(older["tracksPresent"], 2);
}

// The content hash: the sector data a lookup reaches, in track order and then the order on the
// track, each sector once; nothing of the disk header.
TEST(ContentHash, IsTheSha1OfTheSectorDataALookupReaches) {
    // Three tracks of four sectors, 128 << 1 = 256 bytes each.
    Disk disk = formattedDisk(3, 4, 1);
    for (auto& [t, track] : disk.tracks) {
        // Gives each sector a seed of its own, from 1 for track 0 R 1 to 36 for track 2 R 4, so
        // that a sector left out, repeated or moved can show in the hash.
        for (Sector& sector : track.sectors) sector.data = patternBytes(sector.data.size(), static_cast<std::uint8_t>(16 * t + sector.r));
    }
    // Returns a copy and reads disk itself, so the changed copies made below do not alter the
    // expected data.
    const auto dataOf = [&disk](int t, int r) { return sectorOf(disk, t, r).data; };
    const std::string plain = reportOf(buildImage({disk})).disks[0].contentSha1;
    EXPECT_EQ(plain, sha1HexOf(concat({dataOf(0, 1), dataOf(0, 2), dataOf(0, 3), dataOf(0, 4), dataOf(1, 1), dataOf(1, 2),
                                       dataOf(1, 3), dataOf(1, 4), dataOf(2, 1), dataOf(2, 2), dataOf(2, 3), dataOf(2, 4)})));

    // Only header fields differ from disk, so the hash must stay equal.
    Disk renamed = disk;
    renamed.name = "OTHER NAME";
    renamed.protect = 0x10;
    renamed.media = 0x10;
    Disk oneByte = disk;
    // The last byte of the last sector, to show that the hash runs to the very end of the data.
    ++sectorOf(oneByte, 2, 4).data.back();
    EXPECT_EQ(reportOf(buildImage({renamed})).disks[0].contentSha1, plain);
    EXPECT_NE(reportOf(buildImage({oneByte})).disks[0].contentSha1, plain);

    // A second sector of an ID, and one past a header that counts 0 sectors, are not reached;
    // a track on another's headers reaches the same sectors, counted once.
    Disk odd = disk;
    // Overwrites R 2 with a copy of R 1's header, so a lookup of that ID stops at the first one
    // and R 2 no longer exists.
    odd.tracks[0].sectors[1] = odd.tracks[0].sectors[0];
    // Different data under the repeated ID: hashing the second sector, or it in place of the
    // first, would change the result.
    odd.tracks[0].sectors[1].data = patternBytes(256, 99);
    // The header that counts 0 is itself not reached, nor is R 4 after it, which leaves R 1 and R
    // 2 of track 1.
    odd.tracks[1].sectors[2].count = 0;
    // Entry 2 leads to track 0's headers, so track 2's own data drops out and track 0's must not
    // be added again. Five sectors remain, 1280 bytes.
    odd.trackOffsets[2] = 0x2B0;
    EXPECT_EQ(reportOf(buildImage({odd})).disks[0].contentSha1,
              sha1HexOf(concat({dataOf(0, 1), dataOf(0, 3), dataOf(0, 4), dataOf(1, 1), dataOf(1, 2)})));
    // The same disk second in an image, after one that shares nothing with it.
    EXPECT_EQ(reportOf(buildImage({formattedDisk(1, 1, 0), disk})).disks[1].contentSha1, plain);
}

// Our SHA-1 against the system's, fed in parts that cross its 64-byte blocks every way.
TEST(ContentHash, Sha1IsTheSystemsOnEveryLength) {
    // Padding needs one byte and an 8-byte length: 55 bytes just fill a block (55 + 1 + 8 = 64),
    // 56 need a second. 119 and 120 are the same edge one block later, and 63, 64 and 65 surround
    // the block itself.
    for (const std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 70000}) {
        // The seed is the length modulo 256, so 1000 gives 232 and 70000 gives 112.
        const Bytes bytes = patternBytes(length, static_cast<std::uint8_t>(length));
        // Parts of 7 straddle the blocks, as 64 = 9 * 7 + 1; parts of 64 match them; 100000
        // exceeds the longest input and feeds it in one call.
        for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{100000}}) {
            // A fresh object for each part size, because add accumulates.
            Sha1 sha1;
            // The last part is cut to what remains. For length 0 the loop does not run, so hex is
            // asked without any add before it.
            for (std::size_t at = 0; at < length; at += part) sha1.add(bytes.data() + at, std::min(part, length - at));
            EXPECT_EQ(sha1.hex(), sha1HexOf(bytes)) << length << " bytes in parts of " << part;
        }
    }
}
