/*
 * Builds small disk images in memory, some deliberately damaged, and checks how F-BASIC
 * recognition, listing and reading treat them. The tests fill a disk builder with file data and
 * directory entries, and open() carries the resulting image through the D88 reader to the
 * recogniser. A volume exists only when the score is above 0, so the tests check one or the other
 * before they list, and then hand the listed entries to read. Expected places, lengths and damage
 * phrases are worked out from the layout: FAT at raw sector 32, directory at raw sector 35, file
 * clusters from cylinder 2 on.
 */
#include "fbasic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "basic_builders.h"
#include "d88_builder.h"

using namespace d88test;

namespace {

// A disk opened and recognised as F-BASIC; the volume reads through the reader held here.
struct Opened {
    // Members are destroyed in reverse order, so the volume in recognition goes first, then the
    // sectors, the reader and last the image bytes. Keep this order when adding members, since the
    // later ones are built from the earlier ones.
    Bytes image;
    d88::D88Image reader;
    std::unique_ptr<DiskSectors> sectors;
    filesys::Recognition recognition;

    // Dereferences the volume without a check, so the caller must first make sure that the disk
    // was recognised.
    std::vector<filesys::Entry> list() { return recognition.volume->list(); }
};

std::unique_ptr<Opened> open(const Disk& disk) {
    // The object lives on the heap because the sectors are built from the reader inside it:
    // returning the unique_ptr leaves the reader at the same address, where returning an Opened by
    // value could move it.
    auto opened = std::make_unique<Opened>();
    opened->image = buildImage({disk});
    // An image that does not open means that the test's own disk is malformed, so it throws
    // instead of passing for a disk that scored 0.
    if (!opened->reader.openBytes(opened->image.data(), opened->image.size())) throw std::runtime_error("image does not open");
    opened->sectors = std::make_unique<DiskSectors>(opened->reader, 0);
    opened->recognition = fbasicFileSystem.recognise(*opened->sectors, {});
    return opened;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file's bytes as F-BASIC writes them: the data, 1A, 00 to 16 bytes, FF to the sector's end.
Bytes written(const Bytes& data) {
    // For 300 bytes of data the 1A makes 301, the zeros take it to 304 and the FFs to 512. Data of
    // 15 bytes gets no zeros, as the 1A already ends a group of 16, and data of 255 bytes gets no
    // FFs either.
    Bytes bytes = concat({data, Bytes{0x1A}});
    bytes.resize((bytes.size() + 15) / 16 * 16, 0x00);
    bytes.resize((bytes.size() + 255) / 256 * 256, 0xFF);
    return bytes;
}

// The smallest disk that earns the full score: one sequential BASIC file of two sectors, whose
// entry points at the cluster the data went to. Several cases below spoil one byte of it, so that
// byte alone explains the rejection.
FbDisk withOneFile(bool twoDD = false) {
    FbDisk fb(twoDD);
    fb.writeFile({4}, written(patternBytes(300, 1)));
    fb.addEntry(fbEntry("PROGRAM", 0, false, false, 4));
    return fb;
}

Disk randomDisk(std::uint32_t seed, int cylinders, int spt, int sizeCode) {
    Lcg lcg{seed};
    // The cast binds before the shift, so the sector count is already a size_t when it is
    // multiplied by the sector size. Size code 1 means 256 bytes: 40 x 2 x 16 sectors shifted by 8
    // give 327680 bytes. Size code 2 means 512.
    Bytes raw(static_cast<std::size_t>(cylinders * 2 * spt) << (7 + sizeCode));
    for (std::uint8_t& b : raw) b = static_cast<std::uint8_t>(lcg.next());
    return diskFromRaw(raw, cylinders, 2, spt, sizeCode, 0);
}

Disk filledDisk(std::uint8_t fill, int cylinders, int spt, int sizeCode) {
    return diskFromRaw(Bytes(static_cast<std::size_t>(cylinders * 2 * spt) << (7 + sizeCode), fill), cylinders, 2, spt, sizeCode, 0);
}

}  // namespace

// Runs a table of disks through open and compares score, variant and volume. A file that can be
// read lifts the score to 100, a well-formed disk without one stays at 10, and a broken rule gives
// 0 with an empty variant.
TEST(FBasic, RecognisesItsOwnDisksOnlyAndScoresByEvidence) {
    struct Case {
        std::string label;
        Disk disk;
        std::int32_t score;
        std::string variant;
    };
    std::vector<Case> cases;
    cases.push_back({"2D with a file", withOneFile().disk(), 100, "2D"});
    cases.push_back({"2DD with a file", withOneFile(true).disk(), 100, "2DD"});
    cases.push_back({"2D empty", FbDisk().disk(), 10, "2D"});
    cases.push_back({"2DD empty", FbDisk(true).disk(), 10, "2DD"});
    {
        FbDisk fb;
        // The entry itself is well formed, so the disk is still recognised, but a file without
        // data adds nothing: the score equals that of an empty disk.
        fb.addEntry(fbEntry("LOST", 0, false, false, 9));  // cluster 9 is free
        cases.push_back({"2D, its only file unreadable", fb.disk(), 10, "2D"});
    }
    {
        FbDisk fb = withOneFile();
        // Raw sector 2 is C0 H0 R3, whose first byte must be 'S', as the planted disks below show.
        fb.raw[2 * 256] = 'X';
        cases.push_back({"ID byte X", fb.disk(), 0, ""});
    }
    {
        FbDisk fb = withOneFile();
        fb.raw[32 * 256 + 1] = 0x00;
        cases.push_back({"FAT byte 1 not FF", fb.disk(), 0, ""});
    }
    {
        FbDisk fb = withOneFile();
        fb.raw[32 * 256] = 0xFF;
        cases.push_back({"FAT byte 0 not 00", fb.disk(), 0, ""});
    }
    {
        FbDisk fb = withOneFile();
        // Cluster 70 belongs to no file, so the bad value can be caught only by checking the FAT
        // itself, not by following the file's chain.
        fb.setFat(70, 0xD0);
        cases.push_back({"a FAT value of D0", fb.disk(), 0, ""});
    }
    {
        FbDisk fb = withOneFile();
        // A last mark is C0 plus the number of used sectors less one, so C8 would mean nine
        // sectors in a cluster of eight.
        fb.setFat(70, 0xC8);  // past the last marks of 8-sector clusters
        cases.push_back({"a FAT value of C8 on 2D", fb.disk(), 0, ""});
    }
    {
        FbDisk fb = withOneFile();
        // The entry points at cluster 4, which holds data, so nothing but the byte changed below
        // is wrong with it. One such entry rejects the disk although PROGRAM beside it is still
        // good.
        Bytes entry = fbEntry("BAD", 0, false, false, 4);
        entry[0x0C] = 0x01;
        fb.addEntry(entry);
        cases.push_back({"entry byte 0C of 01", fb.disk(), 0, ""});
    }
    {
        FbDisk fb = withOneFile();
        Bytes entry = fbEntry("BAD", 0, false, false, 4);
        entry[0x0D] = 0x80;
        fb.addEntry(entry);
        cases.push_back({"entry byte 0D of 80", fb.disk(), 0, ""});
    }
    {
        FbDisk fb = withOneFile();
        fb.addEntry(fbEntry("BAD", 3, false, false, 4));
        cases.push_back({"entry type 3", fb.disk(), 0, ""});
    }
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        cases.push_back({"random 40x2x16x256 seed " + std::to_string(seed), randomDisk(seed, 40, 16, 1), 0, ""});
        cases.push_back({"random 80x2x16x256 seed " + std::to_string(seed), randomDisk(seed, 80, 16, 1), 0, ""});
        cases.push_back({"random 80x2x9x512 seed " + std::to_string(seed), randomDisk(seed, 80, 9, 2), 0, ""});
        // The ID and the first two FAT bytes are put right on otherwise random contents, so the
        // rejection has to come from the remaining FAT values or the directory. The seeds are
        // fixed, which keeps the outcome the same from run to run.
        FbDisk planted;
        Lcg lcg{seed};
        for (std::uint8_t& b : planted.raw) b = static_cast<std::uint8_t>(lcg.next());
        planted.raw[2 * 256] = 'S';
        planted.raw[32 * 256] = 0x00;
        planted.raw[32 * 256 + 1] = 0xFF;
        cases.push_back({"random 2D with the ID and FAT bytes, seed " + std::to_string(seed), planted.disk(), 0, ""});
    }
    // The label prints the fill in decimal, so a failure with E5 shows up as 229.
    for (std::uint8_t fill : {0x00, 0xE5, 0xFF}) {
        cases.push_back({"filled 40x2x16 with " + std::to_string(fill), filledDisk(fill, 40, 16, 1), 0, ""});
        cases.push_back({"filled 80x2x16 with " + std::to_string(fill), filledDisk(fill, 80, 16, 1), 0, ""});
    }
    {
        // An all-FF disk but for the ID: the FAT's first byte is not 00.
        Bytes raw(40 * 2 * 16 * 256, 0xFF);
        raw[2 * 256] = 'S';
        cases.push_back({"all FF with the ID", diskFromRaw(raw, 40, 2, 16, 1, 0), 0, ""});
    }
    // Disks of other file systems must score 0 here, or a caller comparing scores could take them
    // for F-BASIC.
    cases.push_back({"lsn layout", lsnDisk({lsnEntry("FILE", "DAT", 30, 2)}), 0, ""});
    cases.push_back({"ts layout", tsDisk({tsEntry("FILE", "DAT", 3, 1, 700)}), 0, ""});
    {
        HuDisk hu(HuDisk::twoD);
        hu.writeFile({3}, patternBytes(300, 1));
        hu.addEntry(huEntry(0x02, "PROGRAM", "Bas", 300, 3));
        cases.push_back({"Hu-BASIC 2D", hu.disk(), 0, ""});
        cases.push_back({"Hu-BASIC 2DD empty", HuDisk(HuDisk::twoDD).disk(), 0, ""});
    }

    for (const Case& c : cases) {
        auto opened = open(c.disk);
        EXPECT_EQ(opened->recognition.fit.score, c.score) << c.label << ": " << opened->recognition.fit.evidence;
        EXPECT_EQ(opened->recognition.fit.variant, c.variant) << c.label;
        // Ties the volume to the score: it is null exactly when the score is 0, which is what the
        // other tests rely on before they list.
        EXPECT_EQ(opened->recognition.volume != nullptr, c.score > 0) << c.label;
    }
}

TEST(FBasic, ListsEachTypeWithItsFacts) {
    struct Case {
        std::uint8_t type;
        bool ascii, random;
        std::vector<std::pair<std::string, std::string>> facts;
    };
    const std::vector<Case> cases = {
        {0, false, false, {{"type", "BASIC"}, {"format", "binary"}, {"access", "sequential"}}},
        {0, true, false, {{"type", "BASIC"}, {"format", "ASCII"}, {"access", "sequential"}}},
        {1, true, true, {{"type", "data"}, {"format", "ASCII"}, {"access", "random"}}},
        {2, false, false, {{"type", "machine"}, {"format", "binary"}, {"access", "sequential"}}},
    };
    FbDisk fb;
    // File i goes to cluster 10 + i, so a wrong start cluster in the listing shows which entry was
    // mixed up.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        fb.writeFile({static_cast<int>(10 + i)}, written(patternBytes(40, static_cast<std::uint8_t>(i))));
        fb.addEntry(fbEntry("FILE" + std::to_string(i), cases[i].type, cases[i].ascii, cases[i].random, static_cast<std::uint8_t>(10 + i)));
    }
    fb.addEntry(Bytes(32, 0x00));  // a deleted entry is skipped
    // Bytes above 7F and a space inside the name must come back unchanged. The entry shares
    // cluster 10 with FILE0, which does not stop either from being listed.
    fb.addEntry(fbEntry("\x83\x51\x81\x5B\x20\x41", 0, false, false, 10));
    fb.addEntry(Bytes(32, 0xFF));
    fb.addEntry(fbEntry("HIDDEN", 0, false, false, 10));  // after the end mark
    auto opened = open(fb.disk());
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    // Of the eight slots written, the four cases and the name with high bytes count. The deleted
    // slot is passed over, while the FF slot ends the listing before HIDDEN.
    ASSERT_EQ(entries.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(entries[i].name, "FILE" + std::to_string(i));
        // The facts are compared as a vector, so their order matters as well as their values.
        EXPECT_EQ(entries[i].facts, cases[i].facts) << i;
        EXPECT_EQ(entries[i].start, 10 + i);
        EXPECT_FALSE(entries[i].modified);
        EXPECT_TRUE(entries[i].damage.empty());
    }
    EXPECT_EQ(entries.back().name, "\x83\x51\x81\x5B\x20\x41");
}

// The directory entry gives no byte length, so the size is derived from the data: whole sectors
// before the last one, plus the offset of the last 1A in that one. Without a 1A there, or for a
// random file, the last sector counts in full.
TEST(FBasic, LengthEndsBeforeTheLast1AOfTheLastSectorUnlessRandom) {
    struct Case {
        std::string label;
        Bytes bytes;  // written from the cluster's first sector on
        bool random;
        std::int64_t size;
    };
    // The parts add up to 8 + 1 + 247 = 256 bytes, exactly one sector, so whatever a case appends
    // begins in the second one.
    const Bytes first = concat({text("10 PRINT"), Bytes{0x1A}, Bytes(247, 0x41)});  // a 1A before the last sector counts for nothing
    // These 15 bytes hold 1A at offsets 5 and 7, and written() adds one at offset 15. The search
    // has to run from the end to give 15; from the start it would give 5.
    const Bytes machine = concat({Bytes{0x00, 0x00, 0x05, 0x60, 0x00}, Bytes{0x1A, 0x3E, 0x1A, 0xC9, 0x00}, Bytes{0xFF, 0x00, 0x00, 0x60, 0x00}});
    const std::vector<Case> cases = {
        {"1A, 00 to 16 bytes, FF", written(concat({first, text("20 END\r\n")})), false, 256 + 8},
        {"data holding 1A", written(machine), false, 15},
        {"1A last in the sector", concat({first, Bytes(255, 0x41), Bytes{0x1A}}), false, 256 + 255},
        {"no 1A in the last sector", concat({first, Bytes(256, 0x41)}), false, 512},
        {"random file", written(machine), true, 256},
        {"random file of two sectors", concat({first, Bytes(3, 0x42)}), true, 512},
    };
    for (const Case& c : cases) {
        FbDisk fb;
        fb.writeFile({7}, c.bytes);
        // The type stays 1 throughout, so the random flag alone accounts for the difference
        // between 15 and 256 bytes for the same data.
        fb.addEntry(fbEntry("FILE", 1, false, c.random, 7));
        auto opened = open(fb.disk());
        ASSERT_TRUE(opened->recognition.volume) << c.label;
        const std::vector<filesys::Entry> entries = opened->list();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size, c.size) << c.label;
        filesys::FileRead read = opened->recognition.volume->read(entries[0]);
        EXPECT_EQ(read.state, filesys::ReadState::whole) << c.label;
        Bytes expected(c.bytes.begin(), c.bytes.begin() + std::min<std::int64_t>(c.size, static_cast<std::int64_t>(c.bytes.size())));
        // Matters for the last case only: 259 bytes were written but the size is 512, and the
        // remaining 253 bytes are expected as zeros.
        expected.resize(static_cast<std::size_t>(c.size), 0x00);
        EXPECT_EQ(read.bytes, expected) << c.label;
    }
}

TEST(FBasic, FollowsAFragmentedChainAndListsItsSectorsInFileOrder) {
    FbDisk fb;
    const Bytes bytes = written(patternBytes(2 * 2048 + 700, 6));  // the last cluster uses 3 sectors
    fb.writeFile({10, 3, 7}, bytes);
    fb.addEntry(fbEntry("BIG", 2, false, false, 10));
    // Checks the builder before the reader is judged by it. Cluster c has its FAT byte at offset 5
    // + c, so 10 leads to 3, 3 to 7, and 7 holds C2, the last mark for three sectors.
    EXPECT_EQ(fb.raw[32 * 256 + 5 + 10], 3);
    EXPECT_EQ(fb.raw[32 * 256 + 5 + 3], 7);
    EXPECT_EQ(fb.raw[32 * 256 + 5 + 7], 0xC2);
    auto opened = open(fb.disk());
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].sectors.size(), 8u + 8u + 3u);
    // 2D cluster c: cylinder 2 + c / 4, head (c / 2) % 2, R 1 + 8 x (c % 2) on.
    const int chain[] = {10, 3, 7};
    for (std::size_t s = 0; s < entries[0].sectors.size(); ++s) {
        // Each cluster covers eight list positions. Position 17 falls in cluster 7 with remainder
        // 1: cylinder 2 + 1 = 3, head 1, R 1 + 8 + 1 = 10.
        const int c = chain[s / 8];
        SectorPlace expected = opened->sectors->find(2 + c / 4, c / 2 % 2, 1 + 8 * (c % 2) + static_cast<std::int32_t>(s % 8));
        // Stops on a sector the disk does not have, since comparing the listing with such a place
        // would prove nothing.
        ASSERT_GE(expected.position, 0);
        EXPECT_EQ(entries[0].sectors[s].track, expected.track) << s;
        EXPECT_EQ(entries[0].sectors[s].position, expected.position) << s;
    }
    EXPECT_EQ(entries[0].size, 2 * 2048 + 700);
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::whole);
    EXPECT_EQ(read.bytes, Bytes(bytes.begin(), bytes.begin() + 2 * 2048 + 700));
}

TEST(FBasic, Reads2DdClustersOfATrackSide) {
    FbDisk fb(true);
    // With the 1A and the padding, 4696 bytes become 4864, or 19 sectors: the 16 of cluster 155
    // and three of cluster 5.
    const Bytes bytes = written(patternBytes(4096 + 600, 7));
    fb.writeFile({155, 5}, bytes);
    fb.addEntry(fbEntry("WIDE", 1, true, false, 155));
    EXPECT_EQ(fb.raw[32 * 256 + 5 + 5], 0xC2);
    auto opened = open(fb.disk());
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].sectors.size(), 19u);
    // 2DD cluster c: cylinder 2 + c / 2, head c % 2, R1 on; 155 is C79 H1.
    SectorPlace last = opened->sectors->find(79, 1, 1);
    SectorPlace second = opened->sectors->find(4, 1, 1);
    // Here "last" means the disk's last cluster, 155, although it comes first in the file.
    // Position 16 is where the chain steps back to cluster 5, at C4 H1.
    EXPECT_EQ(entries[0].sectors[0].track, last.track);
    EXPECT_EQ(entries[0].sectors[16].track, second.track);
    EXPECT_EQ(entries[0].sectors[16].position, second.position);
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::whole);
    EXPECT_EQ(read.bytes, Bytes(bytes.begin(), bytes.begin() + 4096 + 600));
}

TEST(FBasic, DamagedChainsGivePartialFilesWithAPhrase) {
    struct Case {
        std::string label;
        std::function<void(FbDisk&)> damage;  // on a disk whose file DAMAGED is random, clusters 3, 4, 5
        std::string phrase;
        filesys::ReadState state;
        std::int64_t size, bytesRead;
    };
    // The size counts the clusters reached before the fault. With FAT[5] = 3 all three are read
    // before cluster 3 comes round again, giving 6144 bytes, while FE in FAT[4] rules out cluster
    // 4 itself and leaves 2048. A 2D disk has 38 x 4 = 152 clusters, 0 to 151, so 152 is the first
    // one outside. Offset 0E of an entry is its first cluster.
    const std::vector<Case> cases = {
        {"chain loops", [](FbDisk& fb) { fb.setFat(5, 3); }, "chain loops at cluster 3", filesys::ReadState::partial, 3 * 2048, 3 * 2048},
        {"chain leaves the disk", [](FbDisk& fb) { fb.setFat(4, 0x98); }, "cluster 152 is outside the disk", filesys::ReadState::partial, 2 * 2048,
         2 * 2048},
        {"chain runs into a free cluster", [](FbDisk& fb) { fb.setFat(5, 0xFF); }, "chain runs into free cluster 5", filesys::ReadState::partial,
         2 * 2048, 2 * 2048},
        {"chain runs into a reserved cluster", [](FbDisk& fb) { fb.setFat(4, 0xFE); }, "chain runs into reserved cluster 4",
         filesys::ReadState::partial, 2048, 2048},
        {"entry out of range", [](FbDisk& fb) { fb.raw[35 * 256 + 32 + 0x0E] = 200; }, "first cluster 200 is outside the disk",
         filesys::ReadState::firstSectorMissing, 0, 0},
        {"entry on a free cluster", [](FbDisk& fb) { fb.raw[35 * 256 + 32 + 0x0E] = 90; }, "first cluster 90 is free",
         filesys::ReadState::firstSectorMissing, 0, 0},
    };
    for (const Case& c : cases) {
        FbDisk fb;
        // This intact file keeps the score at 100 whatever happens to the other one, and shows
        // that damage is reported only on the entry it concerns.
        fb.writeFile({20}, written(patternBytes(30, 1)));
        fb.addEntry(fbEntry("PROGRAM", 0, false, false, 20));
        const Bytes bytes = patternBytes(3 * 2048, 11);
        // The data fills three clusters exactly and the entry is random, so no search for a 1A
        // alters the sizes expected in the table.
        fb.writeFile({3, 4, 5}, bytes);
        fb.addEntry(fbEntry("DAMAGED", 1, false, true, 3));  // slot 1: bytes 32 on of C1 H0 R4
        c.damage(fb);
        auto opened = open(fb.disk());
        ASSERT_EQ(opened->recognition.fit.score, 100) << c.label;
        const std::vector<filesys::Entry> entries = opened->list();
        ASSERT_EQ(entries.size(), 2u) << c.label;
        EXPECT_TRUE(entries[0].damage.empty()) << c.label;
        const filesys::Entry& damaged = entries[1];
        EXPECT_EQ(damaged.damage, std::vector<std::string>{c.phrase}) << c.label;
        EXPECT_EQ(damaged.size, c.size) << c.label;
        filesys::FileRead read = opened->recognition.volume->read(damaged);
        EXPECT_EQ(read.state, c.state) << c.label;
        EXPECT_EQ(read.bytesRead, c.bytesRead) << c.label;
        // With the first sector missing bytesRead is 0, so this also checks that no bytes come
        // back.
        EXPECT_EQ(read.bytes, Bytes(bytes.begin(), bytes.begin() + c.bytesRead)) << c.label;
    }
}

TEST(FBasic, AMissingSectorEndsTheReadThere) {
    FbDisk fb;
    const Bytes bytes = patternBytes(2 * 2048, 12);
    fb.writeFile({10, 11}, bytes);
    fb.addEntry(fbEntry("GAP", 2, false, true, 10));
    Disk disk = fb.disk();
    // Sectors are removed from the Disk because the raw bytes cannot express a missing one. The
    // index is 2 x 4 + 1 = 9, and R11 stands at index 10 of that track.
    auto& track = disk.tracks[2 * (2 + 11 / 4) + 11 / 2 % 2].sectors;  // cluster 11: C4 H1 R9-16; R11 goes
    track.erase(track.begin() + 10);
    auto opened = open(disk);
    ASSERT_TRUE(opened->recognition.volume);
    const std::vector<filesys::Entry> entries = opened->list();
    ASSERT_EQ(entries.size(), 1u);
    // One sector of the 16 is gone, and those after the gap are still listed. The read
    // nevertheless stops at the gap, after cluster 10 and the two sectors R9 and R10.
    EXPECT_EQ(entries[0].sectors.size(), 15u);
    filesys::FileRead read = opened->recognition.volume->read(entries[0]);
    EXPECT_EQ(read.state, filesys::ReadState::partial);
    EXPECT_EQ(read.bytesRead, 2048 + 512);
    EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.begin() + read.bytesRead, bytes.begin()));
}

// Bytes changed at random in the FAT and the directory: whatever fits reads within its entries'
// lengths, and every read is whole only when all of it came.
TEST(FBasic, MutatedTablesNeverReadPastAnEntryOrOutsideTheDisk) {
    for (bool twoDD : {false, true}) {
        FbDisk good(twoDD);
        good.writeFile({3, 9, 4}, written(patternBytes(5000, 1)));
        good.addEntry(fbEntry("ONE", 2, false, false, 3));
        good.writeFile({5}, patternBytes(600, 2));
        good.addEntry(fbEntry("TWO", 1, true, true, 5));
        Lcg lcg{twoDD ? 9u : 8u};
        int fitting = 0;
        for (int round = 0; round < 150; ++round) {
            // Every round starts from a fresh copy, so the changes of one round do not pile up in
            // the next.
            FbDisk fb = good;
            // The bound is drawn anew at each check: the first pass always runs, and with below(6)
            // giving 0 to 5 there are at most six changes. Altering the number of draws alters the
            // whole sequence that follows.
            for (int k = 0; k < 1 + static_cast<int>(lcg.below(6)); ++k) {
                const bool inFat = lcg.below(2) == 0;
                // The FAT range starts at offset 2, sparing the two bytes that would reject the
                // disk by themselves. The 96 directory bytes are three slots: the two files and
                // the one after them.
                fb.raw[(inFat ? 32 * 256 + 2 : 35 * 256) + lcg.below(inFat ? 180 : 96)] = static_cast<std::uint8_t>(lcg.next());
            }
            auto opened = open(fb.disk());
            // Rejecting a changed disk is a valid outcome. The round is then left out of the count
            // checked at the end.
            if (!opened->recognition.volume) continue;
            ++fitting;
            for (const filesys::Entry& entry : opened->list()) {
                // The size rounded up to sectors bounds the list: an entry of 600 bytes may name
                // three sectors at most.
                EXPECT_LE(static_cast<std::int64_t>(entry.sectors.size()), (entry.size + 255) / 256) << round;
                filesys::FileRead read = opened->recognition.volume->read(entry);
                EXPECT_LE(read.bytesRead, entry.size) << round;
                if (read.state == filesys::ReadState::whole) {
                    EXPECT_EQ(read.bytesRead, entry.size) << round;
                }
                if (read.state == filesys::ReadState::whole || read.state == filesys::ReadState::partial) {
                    // A partial read still returns a buffer of the full entry size, with bytesRead
                    // telling how much of it came from the disk. Other states return no bytes.
                    EXPECT_EQ(static_cast<std::int64_t>(read.bytes.size()), entry.size) << round;
                } else {
                    EXPECT_TRUE(read.bytes.empty()) << round;
                }
            }
        }
        EXPECT_GT(fitting, 50);  // the changes leave most disks fitting, so their damage is read
    }
}
