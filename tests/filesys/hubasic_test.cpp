/*
 * Checks Hu-BASIC recognition, listing and reading against disks built in memory for the 2D, 2DD
 * and 2HD variants. A test writes clusters, FAT values and directory entries into a HuDisk, open()
 * takes the image through the D88 reader to the recogniser, and the volume it yields lists entries
 * that can be passed back to read. Expected results follow from clusters of 16 sectors numbered
 * from the start of the disk. The cases cover names and dates, text length, fragmented chains, the
 * FAT split over two sectors, nested directories, and damage that must end in a partial read
 * instead of a wrong one.
 */
#include "hubasic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "basic_builders.h"
#include "d88_builder.h"

using namespace d88test;

namespace {

// A disk opened and recognised as Hu-BASIC; the volume reads through the reader held here.
struct Opened {
    // The bytes are declared first and the recognition last, so that on destruction the volume is
    // gone before the sectors, reader and image it was built on.
    Bytes image;
    d88::D88Image reader;
    std::unique_ptr<DiskSectors> sectors;
    filesys::Recognition recognition;

    // Needs a recognised disk, as the volume is null for a score of 0.
    std::vector<filesys::Entry> list() { return recognition.volume->list(); }
};

std::unique_ptr<Opened> open(const Disk& disk) {
    auto opened = std::make_unique<Opened>();
    opened->image = buildImage({disk});
    // Throws so that a badly built test image fails loudly and is not mistaken for a disk that
    // Hu-BASIC declined.
    if (!opened->reader.openBytes(opened->image.data(), opened->image.size())) throw std::runtime_error("image does not open");
    opened->sectors = std::make_unique<DiskSectors>(opened->reader, 0);
    opened->recognition = hubasicFileSystem.recognise(*opened->sectors, {});
    return opened;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A disk holding one BASIC file of 300 bytes in cluster 3.
HuDisk withOneFile(HuDisk::Variant variant = HuDisk::twoD) {
    // The data and the entry must agree: the entry records 300 bytes and cluster 3, where the data
    // lies. Mode 02 marks the file as BASIC.
    HuDisk hu(variant);
    hu.writeFile({3}, patternBytes(300, 1));
    hu.addEntry(huEntry(0x02, "PROGRAM", "Bas", 300, 3));
    return hu;
}

Disk randomDisk(std::uint32_t seed, int cylinders, int spt, int sizeCode) {
    Lcg lcg{seed};
    // The sector count is widened before the shift by 7 + sizeCode, which multiplies it by the
    // sector size: 77 x 2 x 26 sectors of 256 bytes make 1025024 bytes.
    Bytes raw(static_cast<std::size_t>(cylinders * 2 * spt) << (7 + sizeCode));
    for (std::uint8_t& b : raw) b = static_cast<std::uint8_t>(lcg.next());
    return diskFromRaw(raw, cylinders, 2, spt, sizeCode, 0);
}

Disk filledDisk(std::uint8_t fill, int cylinders, int spt, int sizeCode) {
    return diskFromRaw(Bytes(static_cast<std::size_t>(cylinders * 2 * spt) << (7 + sizeCode), fill), cylinders, 2, spt, sizeCode, 0);
}

}  // namespace

// Compares score, variant and volume for a table of disks. A readable file gives 75, and a system
// mark in the IPL or the directory raises that to 100. Without a readable file the score is 10, or
// 20 with the mark, and a broken rule gives 0.
TEST(HuBasic, RecognisesItsOwnDisksOnlyAndScoresByEvidence) {
    struct Case {
        std::string label;
        Disk disk;
        std::int32_t score;
        std::string variant;
    };
    std::vector<Case> cases;
    cases.push_back({"2D with a file", withOneFile().disk(), 75, "2D"});
    cases.push_back({"2DD with a file", withOneFile(HuDisk::twoDD).disk(), 75, "2DD"});
    cases.push_back({"2HD with a file", withOneFile(HuDisk::twoHD).disk(), 75, "2HD"});
    {
        HuDisk hu = withOneFile();
        // Here the text stands at offset 8, while the empty 2HD disk below has it at offset 0, so
        // recognition must not depend on one fixed position. The count of 7 leaves out the
        // literal's closing zero.
        std::copy_n("CZ8FB02", 7, hu.sector(0) + 8);
        cases.push_back({"2D, CZ8F in the IPL", hu.disk(), 100, "2D"});
    }
    {
        HuDisk hu = withOneFile(HuDisk::twoHD);
        // The file shares cluster 3 with PROGRAM, so it adds no new data. The name is what raises
        // the score from 75 to 100.
        hu.addEntry(huEntry(0x01, "SWORD", "", 10, 3));
        cases.push_back({"2HD, SWORD in the directory", hu.disk(), 100, "2HD"});
    }
    cases.push_back({"2D empty", HuDisk(HuDisk::twoD).disk(), 10, "2D"});
    {
        HuDisk hu(HuDisk::twoHD);
        std::copy_n("CZ8F", 4, hu.sector(0));
        cases.push_back({"2HD empty, CZ8F in the IPL", hu.disk(), 20, "2HD"});
    }
    {
        HuDisk hu(HuDisk::twoD);
        // The entry is legal but its chain starts on a free cluster, so it counts for no more than
        // an empty directory.
        hu.addEntry(huEntry(0x02, "LOST", "", 100, 9));  // cluster 9 is free
        cases.push_back({"2D, its only file unreadable", hu.disk(), 10, "2D"});
    }
    {
        HuDisk hu = withOneFile();
        // Its cluster holds data, so the mode alone rejects the disk, even though PROGRAM is still
        // readable.
        hu.addEntry(huEntry(0x0A, "BAD", "", 10, 3));  // mode bit 08
        cases.push_back({"a mode with bit 08", hu.disk(), 0, ""});
    }
    {
        HuDisk hu = withOneFile();
        hu.addEntry(huEntry(0x03, "BAD", "", 10, 3));  // binary and BASIC at once
        cases.push_back({"a mode of two types", hu.disk(), 0, ""});
    }
    {
        HuDisk hu = withOneFile();
        // 80 would be a legal last mark elsewhere, for a cluster with one used sector. Cluster 1
        // holds the root directory and must carry 8F, the mark for all 16 sectors.
        hu.setFat(1, 0x80);
        cases.push_back({"FAT[1] not 8F", hu.disk(), 0, ""});
    }
    {
        HuDisk hu = withOneFile();
        hu.setFat(0, 0x00);
        cases.push_back({"FAT[0] not 01", hu.disk(), 0, ""});
    }
    {
        HuDisk hu = withOneFile();
        // No file uses cluster 40, so this is found by checking the table and not by following a
        // chain. Last marks end at 8F, since a cluster has 16 sectors.
        hu.setFat(40, 0x95);
        cases.push_back({"a FAT value of 95", hu.disk(), 0, ""});
    }
    {
        HuDisk hu = withOneFile(HuDisk::twoHD);
        // On 2HD cluster 2 must carry 8F too, so the free or linked values allowed elsewhere in
        // the table are not accepted there.
        hu.setFat(2, 0x01);
        cases.push_back({"2HD with FAT[2] not 8F", hu.disk(), 0, ""});
    }
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        cases.push_back({"random 40x2x16x256 seed " + std::to_string(seed), randomDisk(seed, 40, 16, 1), 0, ""});
        cases.push_back({"random 80x2x16x256 seed " + std::to_string(seed), randomDisk(seed, 80, 16, 1), 0, ""});
        cases.push_back({"random 77x2x26x256 seed " + std::to_string(seed), randomDisk(seed, 77, 26, 1), 0, ""});
        cases.push_back({"random 80x2x9x512 seed " + std::to_string(seed), randomDisk(seed, 80, 9, 2), 0, ""});
        // With the two marker bytes in place at the start of the FAT, raw sector 14, the other
        // random values still have to reject the disk.
        HuDisk planted(HuDisk::twoD);
        Lcg lcg{seed};
        for (std::uint8_t& b : planted.raw) b = static_cast<std::uint8_t>(lcg.next());
        planted.sector(14)[0] = 0x01;
        planted.sector(14)[1] = 0x8F;
        cases.push_back({"random 2D with the FAT markers, seed " + std::to_string(seed), planted.disk(), 0, ""});
    }
    for (std::uint8_t fill : {0x00, 0xE5, 0xFF}) {
        cases.push_back({"filled 40x2x16 with " + std::to_string(fill), filledDisk(fill, 40, 16, 1), 0, ""});
        cases.push_back({"filled 77x2x26 with " + std::to_string(fill), filledDisk(fill, 77, 26, 1), 0, ""});
    }
    cases.push_back({"lsn layout", lsnDisk({lsnEntry("FILE", "DAT", 30, 2)}), 0, ""});
    cases.push_back({"ts layout", tsDisk({tsEntry("FILE", "DAT", 3, 1, 700)}), 0, ""});
    {
        // F-BASIC uses the same 2D and 2DD geometries, so geometry cannot tell the two apart and
        // the contents must decide.
        FbDisk fb;
        fb.writeFile({0}, concat({patternBytes(100, 3), Bytes{0x1A}}));
        fb.addEntry(fbEntry("PROG", 0, false, false, 0));
        cases.push_back({"F-BASIC 2D", fb.disk(), 0, ""});
        FbDisk empty(true);
        cases.push_back({"F-BASIC 2DD empty", empty.disk(), 0, ""});
    }

    for (const Case& c : cases) {
        auto opened = open(c.disk);
        EXPECT_EQ(opened->recognition.fit.score, c.score) << c.label << ": " << opened->recognition.fit.evidence;
        EXPECT_EQ(opened->recognition.fit.variant, c.variant) << c.label;
        // A disk that scores 0 must not leave a volume behind, and one that scores higher must
        // supply it.
        EXPECT_EQ(opened->recognition.volume != nullptr, c.score > 0) << c.label;
    }
}

TEST(HuBasic, ListsEachTypeWithItsFactsNameAndDate) {
    HuDisk hu(HuDisk::twoD);
    const Bytes program = patternBytes(700, 2), basic = patternBytes(40, 3);
    hu.writeFile({2}, program);
    // The date bytes hold year, month, day, hour and minute. The digits are read as decimal pairs,
    // so 86 is 1986 and 21 is day 21, while the month is the high half of the second byte: 35
    // gives 3. No seconds are stored, so 0 is expected.
    hu.addEntry(huEntry(0x01, "LOADER", "Bin", 700, 2, 0x3000, 0xC00F, {0x86, 0x35, 0x21, 0x13, 0x45}));
    hu.writeFile({3}, basic);
    // Mode 52 is 02 for BASIC plus the bits 10 and 40, which together give "hidden read-only". The
    // month C in C1 is 12. The two addresses passed here must not appear in the facts, as they are
    // listed for binary files only.
    hu.addEntry(huEntry(0x52, "\x83\x51\x81\x5B\x83\x80", "", 40, 3, 0x1234, 0x5678, {0x02, 0xC1, 0x31, 0x23, 0x59}));
    hu.addEntry(Bytes(32, 0x00));  // a deleted entry is skipped
    hu.writeFile({4}, basic);
    hu.addEntry(huEntry(0x24, "NOTES", "Asc", 0, 4, 0, 0, {0x86, 0xD5, 0x21, 0x13, 0x45}));  // month 13: no date
    hu.writeFile({5}, basic);
    // The day's low digit A is not a decimal digit, so the whole date is dropped while the file
    // itself stays listed without damage.
    hu.addEntry(huEntry(0x02, "A B", "X", 40, 5, 0, 0, {0x86, 0x35, 0x2A, 0x13, 0x45}));  // day 2A: no date
    hu.writeFile({6}, basic);
    hu.addEntry(huEntry(0x02, "AFTER END", "", 40, 6));
    // Counting the deleted entry as slot 2, AFTER END took slot 5. Setting its first byte to FF
    // turns that very slot into the end mark, although the rest of the entry is still there.
    hu.sector(hu.directorySector())[5 * 32] = 0xFF;  // the end mark hides the entry after it
    auto opened = open(hu.disk());
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    ASSERT_EQ(entries.size(), 4u);

    // The extension is joined with a dot, and the next entry shows that an empty one adds no dot.
    // A space inside a name, as in "A B.X", is kept.
    EXPECT_EQ(entries[0].name, "LOADER.Bin");
    EXPECT_EQ(entries[0].size, 700);
    EXPECT_EQ(entries[0].facts, (std::vector<std::pair<std::string, std::string>>{{"type", "binary"}, {"load", "0x3000"}, {"exec", "0xC00F"}}));
    ASSERT_TRUE(entries[0].modified);
    EXPECT_EQ(entries[0].modified->year, 1986);
    EXPECT_EQ(entries[0].modified->month, 3);
    EXPECT_EQ(entries[0].modified->day, 21);
    EXPECT_EQ(entries[0].modified->hour, 13);
    EXPECT_EQ(entries[0].modified->minute, 45);
    EXPECT_EQ(entries[0].modified->second, 0);

    EXPECT_EQ(entries[1].name, "\x83\x51\x81\x5B\x83\x80");
    EXPECT_EQ(entries[1].facts, (std::vector<std::pair<std::string, std::string>>{{"type", "BASIC"}, {"attributes", "hidden read-only"}}));
    ASSERT_TRUE(entries[1].modified);
    EXPECT_EQ(entries[1].modified->year, 2002);
    EXPECT_EQ(entries[1].modified->month, 12);
    EXPECT_EQ(entries[1].modified->hour, 23);

    EXPECT_EQ(entries[2].name, "NOTES.Asc");
    EXPECT_EQ(entries[2].facts, (std::vector<std::pair<std::string, std::string>>{{"type", "ASCII"}, {"attributes", "verify"}}));
    EXPECT_FALSE(entries[2].modified);
    EXPECT_EQ(entries[3].name, "A B.X");
    EXPECT_FALSE(entries[3].modified);

    for (const filesys::Entry& entry : entries) {
        EXPECT_TRUE(entry.damage.empty()) << entry.name;
        EXPECT_TRUE(entry.folder.empty());
        EXPECT_FALSE(entry.directory);
    }
    // The entry's size of 700 cuts the read inside its third sector, so nothing from the sector's
    // remainder may follow.
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::whole);
    EXPECT_EQ(read.bytesRead, 700);
    EXPECT_EQ(read.bytes, program);
    EXPECT_EQ(opened->recognition.volume->read(entries[1]).bytes, basic);
}

// An ASCII entry may record a size of 0, so the length comes from the data: the sectors before the
// last one plus the offset of the first 1A in that last one, or the full sector if it has none.
TEST(HuBasic, AsciiFilesEndAtTheFirst1AOfTheirLastSector) {
    struct Case {
        std::string label;
        Bytes bytes;  // written from the cluster's first sector on
        std::int64_t size;
    };
    // The three parts make 8 + 1 + 247 = 256 bytes, so the text a case appends starts the second
    // sector.
    const Bytes first = concat({text("10 PRINT"), Bytes{0x1A}, patternBytes(247, 4)});  // a 1A before the last sector counts for nothing
    // In the first case 1A stands at offsets 8 and 9 of the last sector, and the first of them
    // gives 256 + 8. A 1A at offset 0 leaves nothing of that sector, so the size is exactly 256.
    const std::vector<Case> cases = {
        {"1A in the last sector", concat({first, text("20 END\r\n"), Bytes{0x1A, 0x1A, 0x41}}), 256 + 8},
        {"1A first in the last sector", concat({first, Bytes{0x1A, 0x33}}), 256},
        {"no 1A in the last sector", concat({first, Bytes(256, 0x41)}), 512},
        {"one sector", concat({text("AB"), Bytes{0x1A}}), 2},
    };
    for (const Case& c : cases) {
        HuDisk hu(HuDisk::twoD);
        hu.writeFile({7}, c.bytes);
        // Mode 04 is what selects the search for 1A. A BASIC or binary entry takes its size from
        // the directory instead.
        hu.addEntry(huEntry(0x04, "TEXT", "Asc", 0, 7));  // the size is written as 0
        auto opened = open(hu.disk());
        ASSERT_TRUE(opened->recognition.volume) << c.label;
        const std::vector<filesys::Entry> entries = opened->list();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size, c.size) << c.label;
        filesys::FileRead read = opened->recognition.volume->read(entries[0]);
        EXPECT_EQ(read.state, filesys::ReadState::whole) << c.label;
        EXPECT_EQ(read.bytes, Bytes(c.bytes.begin(), c.bytes.begin() + c.size)) << c.label;
    }
}

TEST(HuBasic, FollowsAFragmentedChainAndListsItsSectorsInFileOrder) {
    HuDisk hu(HuDisk::twoD);
    // The size is 10250 bytes: two full clusters and 2058 bytes, which need eight sectors and ten
    // bytes of a ninth. It also fits the entry's 16-bit size field.
    const Bytes bytes = patternBytes(2 * 4096 + 2048 + 10, 6);  // the last cluster uses 9 sectors
    hu.writeFile({9, 3, 12}, bytes);
    hu.addEntry(huEntry(0x01, "BIG", "", static_cast<std::uint16_t>(bytes.size()), 9));
    // Verifies the builder's FAT first. On 2D the byte for cluster c is at offset c of raw sector
    // 14, and 88 is the last mark for nine sectors, 80 + 9 - 1.
    EXPECT_EQ(hu.sector(14)[9], 3);
    EXPECT_EQ(hu.sector(14)[3], 12);
    EXPECT_EQ(hu.sector(14)[12], 0x88);
    auto opened = open(hu.disk());
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].sectors.size(), 16u + 16u + 9u);
    // Cluster k of 2D is track k: cylinder k / 2, head k % 2.
    const int clusters[] = {9, 3, 12};
    for (std::size_t s = 0; s < entries[0].sectors.size(); ++s) {
        // Position 20 belongs to the second cluster in file order, 3, with remainder 4: cylinder
        // 1, head 1, R5.
        const int cluster = clusters[s / 16];
        SectorPlace expected = opened->sectors->find(cluster / 2, cluster % 2, static_cast<std::int32_t>(s % 16) + 1);
        EXPECT_EQ(entries[0].sectors[s].track, expected.track) << s;
        EXPECT_EQ(entries[0].sectors[s].position, expected.position) << s;
    }
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::whole);
    EXPECT_EQ(read.bytes, bytes);
}

// On 2HD a FAT value takes two bytes, kept 128 bytes apart in the same sector, and each FAT sector
// covers 128 clusters. The chain crosses between the two sectors in both directions, so an error
// in either conversion breaks the read.
TEST(HuBasic, Reads2HdChainsPastCluster127ThroughTheSplitFat) {
    HuDisk hu(HuDisk::twoHD);
    const Bytes bytes = patternBytes(3 * 4096, 7);
    hu.writeFile({130, 5, 249}, bytes);
    // The entry stores the number and not the physical cluster: 130 is 128 + 2, written as 0x102.
    // Passing 130 itself would name a different cluster.
    hu.addEntry(huEntry(0x01, "HIGH", "", static_cast<std::uint16_t>(bytes.size()), HuDisk::number(130)));
    // Physical cluster 130 is number 0x102: the second FAT sector (C0 H1 R4), slot 2, its high byte at +128.
    const std::uint8_t* fat2 = hu.sector(29);
    // Low byte 05 and high byte 00 lead from physical cluster 130 back to cluster 5 in the first
    // FAT sector.
    EXPECT_EQ(fat2[2], 0x05);
    EXPECT_EQ(fat2[130], 0x00);
    EXPECT_EQ(hu.sector(28)[5], 0x79);  // cluster 5 -> number 0x179 (physical 249)
    EXPECT_EQ(hu.sector(28)[133], 0x01);
    // Physical 249 is 128 + 121, so its low byte is in slot 121 and its high byte at 121 + 128 =
    // 249. 8F ends the chain with all 16 sectors used.
    EXPECT_EQ(fat2[121], 0x8F);
    EXPECT_EQ(fat2[249], 0x00);
    auto opened = open(hu.disk());
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].damage.empty());
    // Physical cluster 130 starts at linear sector 2080: cylinder 40, head 0, R1.
    ASSERT_EQ(entries[0].sectors.size(), 48u);
    // 2HD tracks have 26 sectors, so clusters do not line up with tracks: 130 x 16 = 2080 sectors,
    // divided by 52 per cylinder, gives cylinder 40 exactly.
    SectorPlace first = opened->sectors->find(40, 0, 1);
    EXPECT_EQ(entries[0].sectors[0].track, first.track);
    EXPECT_EQ(entries[0].sectors[0].position, first.position);
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::whole);
    EXPECT_EQ(read.bytes, bytes);
}

TEST(HuBasic, Reads2DdDisksTheirFatInTwoSectors) {
    HuDisk hu(HuDisk::twoDD);
    // One full cluster and 300 bytes more, so the chain goes from 150, in the second FAT sector,
    // to 60, in the first.
    const Bytes bytes = patternBytes(4096 + 300, 8);
    hu.writeFile({150, 60}, bytes);
    hu.addEntry(huEntry(0x02, "WIDE", "Bas", static_cast<std::uint16_t>(bytes.size()), HuDisk::number(150)));
    EXPECT_EQ(hu.sector(15)[150 - 128], 60);  // C0 H0 R16 holds clusters 128 on
    auto opened = open(hu.disk());
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    ASSERT_EQ(entries.size(), 1u);
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::whole);
    EXPECT_EQ(read.bytes, bytes);
}

// Directories are clusters of 32-byte entries, and their contents follow them in the list with the
// parent's name in folder. Three entries here lead back to clusters already listed, and each must
// be reported once without its contents being listed again.
TEST(HuBasic, ListsSubdirectoriesBeforeWhatTheyHold) {
    HuDisk hu(HuDisk::twoD);
    const Bytes inner = patternBytes(500, 9), outer = patternBytes(20, 10);
    hu.setFat(4, 0x8F);  // the subdirectory: one cluster of entries
    // FF in every unused slot acts as the end mark, so the listing of SUB stops after the two
    // entries copied in below.
    std::fill_n(hu.clusterData(4), 4096, 0xFF);
    const Bytes innerEntry = huEntry(0x01, "INNER", "Bin", 500, 6, 0x8000, 0x8000);
    const Bytes selfEntry = huEntry(0x80, "LOOP", "", 0, 4);  // the subdirectory again
    std::copy(innerEntry.begin(), innerEntry.end(), hu.clusterData(4));
    std::copy(selfEntry.begin(), selfEntry.end(), hu.clusterData(4) + 32);
    hu.writeFile({6}, inner);
    hu.addEntry(huEntry(0x80, "SUB", "", 0, 4));
    hu.writeFile({8}, outer);
    hu.addEntry(huEntry(0x02, "TOP", "", 20, 8));
    hu.addEntry(huEntry(0x80, "ROOT", "", 0, 1));  // the root directory's cluster
    // Cluster 10 is new but its chain goes on to 4, which SUB has already claimed. This is a
    // different case from LOOP and ROOT, whose first cluster is the repeated one, and it has its
    // own phrase.
    hu.setFat(10, 4);
    std::fill_n(hu.clusterData(10), 4096, 0xFF);
    hu.addEntry(huEntry(0x80, "OVER", "", 0, 10));  // its second cluster is SUB's
    auto opened = open(hu.disk());
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    // SUB, INNER, LOOP, TOP, ROOT and OVER make six. A larger count would mean that a repeated
    // directory had been entered a second time.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[4].name, "ROOT");
    EXPECT_EQ(entries[4].damage, std::vector<std::string>{"directory already listed"});
    EXPECT_EQ(entries[5].name, "OVER");
    EXPECT_EQ(entries[5].damage, std::vector<std::string>{"directory runs into one already listed"});
    EXPECT_EQ(entries[0].name, "SUB");
    EXPECT_TRUE(entries[0].directory);
    EXPECT_TRUE(entries[0].folder.empty());
    EXPECT_EQ(entries[0].size, 0);
    EXPECT_EQ(entries[1].name, "INNER.Bin");
    EXPECT_EQ(entries[1].folder, std::vector<std::string>{"SUB"});
    EXPECT_EQ(entries[2].name, "LOOP");
    EXPECT_TRUE(entries[2].directory);
    EXPECT_EQ(entries[2].folder, std::vector<std::string>{"SUB"});
    EXPECT_EQ(entries[2].damage, std::vector<std::string>{"directory already listed"});
    EXPECT_EQ(entries[3].name, "TOP");
    EXPECT_TRUE(entries[3].folder.empty());
    EXPECT_EQ(opened->recognition.volume->read(entries[1]).bytes, inner);
    EXPECT_EQ(opened->recognition.volume->read(entries[3]).bytes, outer);
    // A directory has size 0, so reading it gives the state empty and not an error.
    EXPECT_EQ(opened->recognition.volume->read(entries[0]).state, filesys::ReadState::empty);
}

TEST(HuBasic, DamagedChainsGivePartialFilesWithAPhrase) {
    struct Case {
        std::string label;
        std::function<void(HuDisk&)> damage;  // on a disk whose file DAMAGED is BASIC, 9000 bytes from cluster 3
        std::vector<std::string> phrases;
        filesys::ReadState state;
        std::int64_t size, bytesRead;
    };
    // The size stays at the entry's 9000 while bytesRead follows the chain, so a chain cut short
    // also earns the second phrase. With 3 and 4 linked to each other, two clusters give 8192;
    // with 83 in FAT[4], four sectors follow the first cluster, 4096 + 1024. The 2D disk has
    // clusters 0 to 79, so 80 is outside. An ASCII file takes its size from the chain, 12288, and
    // so has one phrase.
    const std::vector<Case> cases = {
        {"chain loops", [](HuDisk& hu) { hu.setFat(3, 4), hu.setFat(4, 3); }, {"chain loops at cluster 3", "size larger than its chain"},
         filesys::ReadState::partial, 9000, 8192},
        {"chain leaves the disk", [](HuDisk& hu) { hu.setFat(3, 0x50); }, {"cluster 80 is outside the disk", "size larger than its chain"},
         filesys::ReadState::partial, 9000, 4096},
        {"chain runs into a free cluster", [](HuDisk& hu) { hu.setFat(3, 4), hu.setFat(4, 0); },
         {"chain runs into free cluster 4", "size larger than its chain"}, filesys::ReadState::partial, 9000, 4096},
        {"entry out of range", [](HuDisk& hu) { hu.sector(16)[32 + 0x1E] = 0x60; },
         {"first cluster 96 is outside the disk", "size larger than its chain"}, filesys::ReadState::firstSectorMissing, 9000, 0},
        {"entry on a free cluster", [](HuDisk& hu) { hu.sector(16)[32 + 0x1E] = 0x30; },
         {"first cluster 48 is free", "size larger than its chain"}, filesys::ReadState::firstSectorMissing, 9000, 0},
        {"size larger than its chain", [](HuDisk& hu) { hu.setFat(4, 0x83); }, {"size larger than its chain"}, filesys::ReadState::partial,
         9000, 4096 + 1024},
        {"ASCII chain loops", [](HuDisk& hu) { hu.sector(16)[32] = 0x04, hu.setFat(5, 3); }, {"chain loops at cluster 3"},
         filesys::ReadState::partial, 3 * 4096, 3 * 4096},
    };
    for (const Case& c : cases) {
        HuDisk hu(HuDisk::twoD);
        // Cluster 7 is untouched by the cases, so this file holds the score at 75 and must itself
        // stay free of damage.
        hu.writeFile({7}, patternBytes(300, 1));
        hu.addEntry(huEntry(0x02, "PROGRAM", "", 300, 7));
        // More data is written than the entry's 9000 bytes, filling the three clusters, so that
        // the ASCII case has known bytes to compare up to 12288.
        const Bytes bytes = patternBytes(3 * 4096, 11);
        hu.writeFile({3, 4, 5}, bytes);
        hu.addEntry(huEntry(0x02, "DAMAGED", "", 9000, 3));  // its entry is slot 1: bytes 32 on of C0 H1 R1
        c.damage(hu);
        auto opened = open(hu.disk());
        ASSERT_EQ(opened->recognition.fit.score, 75) << c.label;
        const std::vector<filesys::Entry> entries = opened->list();
        ASSERT_EQ(entries.size(), 2u) << c.label;
        EXPECT_TRUE(entries[0].damage.empty()) << c.label;
        const filesys::Entry& damaged = entries[1];
        EXPECT_EQ(damaged.damage, c.phrases) << c.label;
        EXPECT_EQ(damaged.size, c.size) << c.label;
        filesys::FileRead read = opened->recognition.volume->read(damaged);
        EXPECT_EQ(read.state, c.state) << c.label;
        EXPECT_EQ(read.bytesRead, c.bytesRead) << c.label;
        if (read.state == filesys::ReadState::partial) {
            // Must stop the test on a mismatch, because the two comparisons below step through the
            // buffer up to bytesRead.
            ASSERT_EQ(read.bytes.size(), static_cast<std::size_t>(c.size)) << c.label;
            EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.begin() + c.bytesRead, bytes.begin())) << c.label;
            // The part that never came from the disk is zero: with 8192 of 9000 bytes read, the
            // last 808.
            EXPECT_TRUE(std::all_of(read.bytes.begin() + c.bytesRead, read.bytes.end(), [](std::uint8_t b) { return b == 0; })) << c.label;
        } else {
            EXPECT_TRUE(read.bytes.empty()) << c.label;
        }
    }
}

TEST(HuBasic, AMissingSectorEndsTheReadThere) {
    HuDisk hu(HuDisk::twoD);
    const Bytes bytes = patternBytes(2 * 4096, 12);
    hu.writeFile({10, 11}, bytes);
    hu.addEntry(huEntry(0x01, "GAP", "", static_cast<std::uint16_t>(bytes.size()), 10));
    Disk disk = hu.disk();
    // On 2D the cluster number is also the track index, so track 11 is C5 H1, and index 2 in it is
    // R3.
    auto& track11 = disk.tracks[11].sectors;  // cluster 11, R3
    track11.erase(track11.begin() + 2);
    auto opened = open(disk);
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sectors.size(), 31u);  // the found ones
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::partial);
    // The first cluster and the sectors R1 and R2 of the second are read. The 13 sectors after the
    // gap are listed but not read, since their bytes would otherwise sit at the wrong offset or
    // hide the loss.
    EXPECT_EQ(read.bytesRead, 4096 + 512);
    EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.begin() + read.bytesRead, bytes.begin()));
}

// Bytes changed at random in the FAT, the directories and the IPL: whatever fits reads within its
// entries' lengths, and every read is whole only when all of it came.
TEST(HuBasic, MutatedTablesNeverReadPastAnEntryOrOutsideTheDisk) {
    for (HuDisk::Variant variant : {HuDisk::twoD, HuDisk::twoHD}) {
        HuDisk good(variant);
        good.writeFile({3, 9, 4}, patternBytes(9000, 1));
        good.addEntry(huEntry(0x01, "ONE", "", 9000, 3));
        good.writeFile({5}, concat({patternBytes(600, 2), Bytes{0x1A}}));
        good.addEntry(huEntry(0x04, "TWO", "", 0, 5));
        // Cluster 6 becomes a subdirectory whose one entry points back at it, so listing has to
        // stop at a repeated directory in rounds where that entry survives.
        good.setFat(6, 0x8F);
        std::fill_n(good.clusterData(6), 4096, 0xFF);
        const Bytes inner = huEntry(0x80, "SELF", "", 0, 6);
        std::copy(inner.begin(), inner.end(), good.clusterData(6));
        good.addEntry(huEntry(0x80, "SUB", "", 0, 6));
        // Both sectors depend on the variant, so they are asked of the disk instead of being
        // fixed.
        const int fatFirst = good.fatSector(), directoryFirst = good.directorySector();
        Lcg lcg{static_cast<std::uint32_t>(variant) + 7};
        int fitting = 0;
        for (int round = 0; round < 150; ++round) {
            HuDisk hu = good;
            // Each check of the condition draws a new bound, which gives one to six changes a
            // round, with small counts the more likely.
            for (int k = 0; k < 1 + static_cast<int>(lcg.below(6)); ++k) {
                const std::uint32_t where = lcg.below(4);
                // Draw 0 picks one of two sectors from the FAT's first on, draw 1 the first sector
                // of cluster 6, at 6 x 16 = 96, and draws 2 and 3 the root directory. The FAT's
                // leading markers can be hit too, and such a disk is then rejected and skipped.
                const int sector = where == 0 ? fatFirst + static_cast<int>(lcg.below(2)) : where == 1 ? 6 * 16 : directoryFirst;
                // Draw 2 stays within 128 bytes, the four slots that include the three entries in
                // use, so that half of the directory changes are sure to fall near them.
                hu.sector(sector)[lcg.below(where == 2 ? 128 : 256)] = static_cast<std::uint8_t>(lcg.next());
            }
            auto opened = open(hu.disk());
            if (!opened->recognition.volume) continue;
            ++fitting;
            for (const filesys::Entry& entry : opened->list()) {
                // An entry of size 0, as directories have, may list no sectors at all, and one of
                // 9000 bytes no more than 36.
                EXPECT_LE(static_cast<std::int64_t>(entry.sectors.size()), (entry.size + 255) / 256) << round;
                filesys::FileRead read = opened->recognition.volume->read(entry);
                EXPECT_LE(read.bytesRead, entry.size) << round;
                if (read.state == filesys::ReadState::whole) {
                    // Whole must mean that the full size was read; a shorter read has to show as
                    // another state.
                    EXPECT_EQ(read.bytesRead, entry.size) << round;
                }
                if (read.state == filesys::ReadState::whole || read.state == filesys::ReadState::partial) {
                    EXPECT_EQ(static_cast<std::int64_t>(read.bytes.size()), entry.size) << round;
                } else {
                    // States other than whole and partial, such as empty or a missing first
                    // sector, must not hand out a buffer that could pass for file data.
                    EXPECT_TRUE(read.bytes.empty()) << round;
                }
            }
        }
        EXPECT_GT(fitting, 50);  // the changes leave most disks fitting, so their damage is read
    }
}
