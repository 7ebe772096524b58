// The layouts of d88lsn and d88ts as rows of the table: which disks they fit, and reads that
// give the bytes the extractors write.
#include "extractor_layouts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "d88_builder.h"
#include "file_system.h"

using namespace d88test;

namespace {

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
    Lcg random{seed};
    Bytes bytes(n);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random.next());
    return bytes;
}

// The name of each file system of the table that fits the disk, with its score.
std::vector<std::pair<std::string, std::int32_t>> fitsOf(const Bytes& image, std::int32_t disk = 0) {
    d88::D88Image reader;
    EXPECT_TRUE(reader.openBytes(image.data(), image.size()));
    std::vector<std::pair<std::string, std::int32_t>> fits;
    for (const filesys::FileSystem& system : filesys::fileSystems()) {
        DiskSectors sectors(reader, disk);
        const filesys::Recognition recognition = system.recognise(sectors, {});
        EXPECT_EQ(recognition.fit.score > 0, recognition.volume != nullptr) << system.name;
        if (recognition.fit) fits.emplace_back(system.name, recognition.fit.score);
    }
    return fits;
}

// Only the two layouts' rows: the other rows of the table have their own tables.
std::vector<std::pair<std::string, std::int32_t>> layoutFitsOf(const Bytes& image, std::int32_t disk = 0) {
    std::vector<std::pair<std::string, std::int32_t>> fits = fitsOf(image, disk);
    std::erase_if(fits, [](const auto& fit) { return fit.first != "lsn" && fit.first != "ts"; });
    return fits;
}

using Fits = std::vector<std::pair<std::string, std::int32_t>>;

}  // namespace

// Random bytes in the layouts' own geometries fit neither (d88lsn takes a file from most such
// disks), nor do zero bytes; the layouts' disks fit theirs, plainly when a file reads, weakly
// when none does.
TEST(ExtractorLayouts, FitOnlyDirectoriesThatCheckOut) {
    constexpr int plain = filesys::Fit::plain, weak = filesys::Fit::weak;
    struct Case {
        std::string what;
        Disk disk;
        Fits fits;
    };
    Disk lsnFiles = lsnDisk({lsnEntry("GAME", "BAS", 9, 2), lsnEntry("DATA", "", 11, 1)}, 4);
    writeLsnFile(lsnFiles, 9, patternBytes(1024, 1));
    Disk tsFiles = tsDisk({tsEntry("MAIN", "BAS", 2, 1, 700)}, 4);
    Disk lsnNoRead = lsnDisk({lsnEntry("FAR", "", 30 * 9, 1)}, 2);
    Disk damagedLsn = lsnDisk({lsnEntry("A\x01", "", 9, 1), lsnEntry("B", "", 10, 1)}, 2);
    Disk junkLsn = lsnDisk({}, 2);
    // An end mark after a slot of noise, which reads: no entry a real directory holds.
    Bytes noise = randomBytes(16, 5);
    noise[0] = 0x41;
    junkLsn = lsnDisk({noise}, 2);
    std::vector<Case> cases = {
        {"lsn files", lsnFiles, {{"lsn", plain}}},
        {"lsn, empty", lsnDisk({}, 2), {{"lsn", weak}}},
        {"lsn, no file reads", lsnNoRead, {{"lsn", weak}}},
        {"lsn, a control byte in one name", damagedLsn, {{"lsn", weak}}},
        {"lsn, one slot of noise", junkLsn, {}},
        {"ts files", tsFiles, {{"ts", plain}}},
        {"ts, empty", tsDisk({}, 3), {{"ts", weak}}},
        {"zero bytes, 9 sectors of 512", formattedDisk(160, 9, 2), {}},
        {"zero bytes, 10 sectors of 512", formattedDisk(160, 10, 2), {}},
    };
    // An end mark in a slot of other bytes: an empty directory only where the slot is fill.
    Disk markInNoise = lsnDisk({}, 2);
    const Bytes markSlot = randomBytes(16, 9);
    std::copy(markSlot.begin() + 1, markSlot.end(), findSector(markInNoise, 0, 2)->data.begin() + 17);
    cases.push_back({"lsn, an end mark in a slot of noise", markInNoise, {}});
    for (std::uint32_t seed = 1; seed <= 48; ++seed) {
        cases.push_back({"random 80x2x9x512, seed " + std::to_string(seed),
                         diskFromRaw(randomBytes(80 * 2 * 9 * 512, seed), 80, 2, 9, 2, 0x10), {}});
        Disk ts = diskFromRaw(randomBytes(80 * 2 * 10 * 512, seed + 1000), 80, 2, 10, 2, 0x10);
        ts.tracks[1] = formattedTrack(1, 16, 1);
        for (Sector& sector : ts.tracks[1].sectors) sector.data = randomBytes(256, seed * 16 + sector.r);
        cases.push_back({"random, ts geometry, seed " + std::to_string(seed), ts, {}});
        cases.push_back({"random 77x2x8x1024, seed " + std::to_string(seed),
                         diskFromRaw(randomBytes(77 * 2 * 8 * 1024, seed + 2000), 77, 2, 8, 3, 0x20), {}});
    }
    for (const Case& c : cases) EXPECT_EQ(layoutFitsOf(buildImage({c.disk})), c.fits) << c.what;
}

// The samples keep their layouts, every disk of them.
TEST(ExtractorLayouts, SamplesKeepTheirLayouts) {
    const struct {
        const char* file;
        const char* layout;
    } samples[] = {{"sample_lsn.d88", "lsn"}, {"sample_ts.d88", "ts"}, {"sample_damaged.d88", "lsn"}};
    for (const auto& sample : samples) {
        std::ifstream in(std::string(D88TOOLS_SOURCE_DIR) + "/samples/" + sample.file, std::ios::binary);
        const Bytes image{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(image.empty()) << sample.file;
        d88::D88Image reader;
        ASSERT_TRUE(reader.openBytes(image.data(), image.size()));
        for (std::int32_t disk = 0; disk < reader.diskCount(); ++disk) {
            const Fits fits = layoutFitsOf(image, disk);
            ASSERT_FALSE(fits.empty()) << sample.file << " disk " << disk + 1;
            EXPECT_EQ(fits.front().first, sample.layout) << sample.file << " disk " << disk + 1;
        }
    }
}

// A read gives the extractor's bytes: a whole file, a file cut where its sector is missing (the
// rest zero bytes), a file whose first sector is missing, an entry of length 0.
TEST(ExtractorLayouts, ReadsGiveTheExtractorsBytes) {
    Disk disk = lsnDisk({lsnEntry("WHOLE", "BIN", 9, 2), lsnEntry("CUT", "", 18, 2), lsnEntry("GONE", "", 25, 1),
                         lsnEntry("EMPTY", "", 9, 0)},
                        4);
    const Bytes whole = patternBytes(1024, 3), cut = patternBytes(1024, 4);
    writeLsnFile(disk, 9, whole);
    writeLsnFile(disk, 18, cut);
    auto& track2 = disk.tracks[2].sectors;
    track2.erase(track2.begin() + 1);  // LSN 19
    track2.erase(track2.begin() + 6);  // LSN 25 (R 8, now the 7th)
    const Bytes image = buildImage({disk});
    d88::D88Image reader;
    ASSERT_TRUE(reader.openBytes(image.data(), image.size()));
    DiskSectors sectors(reader, 0);
    filesys::Recognition recognition = filesys::lsnFileSystem.recognise(sectors, {});
    ASSERT_NE(recognition.volume, nullptr);
    EXPECT_EQ(recognition.fit.score, filesys::Fit::plain);
    const std::vector<filesys::Entry> entries = recognition.volume->list();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "WHOLE.BIN");
    EXPECT_EQ(entries[0].slot, 1);
    EXPECT_EQ(entries[0].location, (std::vector<std::pair<std::string, std::int64_t>>{{"track", 1}, {"sector", 1}}));
    EXPECT_EQ(entries[0].sectors.size(), 2u);

    const filesys::FileRead first = recognition.volume->read(entries[0]);
    EXPECT_EQ(first.state, filesys::ReadState::whole);
    EXPECT_EQ(first.bytes, whole);
    const filesys::FileRead second = recognition.volume->read(entries[1]);
    EXPECT_EQ(second.state, filesys::ReadState::partial);
    EXPECT_EQ(second.bytesRead, 512);
    Bytes expected(cut.begin(), cut.begin() + 512);
    expected.resize(1024, 0);
    EXPECT_EQ(second.bytes, expected);
    const filesys::FileRead third = recognition.volume->read(entries[2]);
    EXPECT_EQ(third.state, filesys::ReadState::firstSectorMissing);
    EXPECT_TRUE(third.bytes.empty());
    EXPECT_EQ(recognition.volume->read(entries[3]).state, filesys::ReadState::empty);
    // The listing knows what a read gives, and says it without reading.
    for (const filesys::Entry& entry : entries) {
        const filesys::FileRead probed = recognition.volume->probe(entry), read = recognition.volume->read(entry);
        EXPECT_EQ(probed.state, read.state) << entry.name;
        EXPECT_EQ(probed.bytesRead, read.bytesRead) << entry.name;
    }
}
