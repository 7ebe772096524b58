// D88Image::listSectors and currentDiskSize, the reader's two queries that d88info relies on.
#include <gtest/gtest.h>

#include <vector>

#include "d88_builder.h"
#include "d88_image.h"
#include "image_file.h"
#include "image_source.h"

namespace {

using namespace d88test;
using namespace d88;

// The data length is set apart from N, so a test can record a sector whose ID implies another size
// than its data has.
Sector sector(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n, std::size_t bytes) {
    Sector result;
    result.c = c;
    result.h = h;
    result.r = r;
    result.n = n;
    result.data.assign(bytes, 0xE5);
    return result;
}

// The buffer keeps at least one element even for a maxCount of 0 or -1, so listSectors gets a real
// pointer while the limit itself is passed on unchanged. The result is then cut to the count
// returned, which must not be negative.
std::vector<SectorInfo> listAll(D88Image& image, int track, int maxCount = 64) {
    std::vector<SectorInfo> listed(static_cast<std::size_t>(maxCount > 0 ? maxCount : 1));
    listed.resize(static_cast<std::size_t>(image.listSectors(track, listed.data(), maxCount)));
    return listed;
}

// Four raw bytes a sector, zeros included, so whatever is compared with it needs an explicit
// length.
std::string idsOf(const std::vector<SectorInfo>& sectors) {
    std::string ids;
    for (const SectorInfo& s : sectors) ids += {char(s.c), char(s.h), char(s.r), char(s.n)};
    return ids;
}

std::vector<unsigned> sizesOf(const std::vector<SectorInfo>& sectors) {
    std::vector<unsigned> sizes;
    for (const SectorInfo& s : sectors) sizes.push_back(s.dataSize);
    return sizes;
}

TEST(ListSectors, GivesIdsAndDataSizesInRecordedOrderAsListSectorIdsDoes) {
    Disk disk;
    // Sizes must come from the sector headers, not from N: the third sector has N 3, which would
    // mean 1024 bytes, but holds 100. The fourth repeats the second's ID with no data and must
    // still be listed.
    disk.tracks[3].sectors = {sector(1, 1, 7, 2, 512), sector(1, 1, 1, 1, 256),
                              sector(9, 0, 2, 3, 100), sector(1, 1, 1, 1, 0)};
    const ImageFile file(buildImage({disk}));
    D88Image image;
    ASSERT_TRUE(openImage(image, file.path()));
    ASSERT_TRUE(image.selectDisk(0));

    const std::vector<SectorInfo> listed = listAll(image, 3);
    EXPECT_EQ(sizesOf(listed), (std::vector<unsigned>{512, 256, 100, 0}));
    std::uint8_t ids[64];
    const std::int32_t idBytes = image.listSectorIds(3, ids, sizeof ids);
    EXPECT_EQ(idsOf(listed), std::string(reinterpret_cast<const char*>(ids), static_cast<std::size_t>(idBytes)));
    // The length 16 is needed because the tenth byte, the third sector's H, is zero and would end
    // the string there.
    EXPECT_EQ(idsOf(listed), std::string("\x01\x01\x07\x02\x01\x01\x01\x01\x09\x00\x02\x03\x01\x01\x01\x01", 16));

    EXPECT_EQ(listAll(image, 3, 2).size(), 2u);
    EXPECT_EQ(listAll(image, 3, 0).size(), 0u);
    EXPECT_EQ(listAll(image, 3, -1).size(), 0u);
}

TEST(ListSectors, FindsNothingWhereTheTrackChecksFail) {
    Disk disk = formattedDisk(2, 3, 1);
    disk.trackOffsets[1] = 0xFFFF'0000;  // beyond the disk size
    const ImageFile file(buildImage({disk}));
    D88Image image;
    EXPECT_EQ(listAll(image, 0).size(), 0u) << "no file open";
    ASSERT_TRUE(openImage(image, file.path()));
    EXPECT_EQ(listAll(image, 0).size(), 0u) << "no disk selected";
    ASSERT_TRUE(image.selectDisk(0));
    // Track 0 lists its sectors, so the nothing from track 1 below is due to its offset; 2 and 163
    // are not recorded, -1 and 164 lie outside the track range.
    EXPECT_EQ(listAll(image, 0).size(), 3u);
    for (const int track : {-1, 1, 2, 163, 164}) EXPECT_EQ(listAll(image, track).size(), 0u) << track;
}

// Positions count from 1 and the matching header is itself listed: with counts 9, 2, 9, 9 the
// second header matches, which gives 2 sectors.
TEST(ListSectors, EndsWhereAHeaderCountEqualsItsPositionOrNoWholeHeaderIsLeft) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::uint16_t>> counts;
        std::size_t cutBytes;  // taken off the end of the image
        std::size_t expected;
    };
    // The last sector takes 16 + 128 bytes. Cutting 138 leaves 6 bytes of its header, so it is not
    // listed; cutting 100 leaves the header and 28 data bytes, so it is.
    const Case cases[] = {
        {"counts as recorded", {}, 0, 4},
        {"a count of 0 does not stop the walk", {0, 0, 0, 4}, 0, 4},
        {"the second header's count is 2", {9, 2, 9, 9}, 0, 2},
        {"counts too high: the walk runs out of headers", {9, 9, 9, 9}, 0, 4},
        {"last header cut short", {}, 128 + 10, 3},
        {"only the last header's data cut", {}, 100, 4},
    };
    for (const Case& c : cases) {
        Disk disk;
        disk.tracks[0] = formattedTrack(0, 4, 0);
        for (std::size_t i = 0; i < c.counts.size(); ++i) disk.tracks[0].sectors[i].count = c.counts[i];
        Bytes bytes = buildImage({disk});
        // Cut only after the build, so the disk header still states the full size.
        bytes.resize(bytes.size() - c.cutBytes);
        const ImageFile file(bytes);
        D88Image image;
        ASSERT_TRUE(openImage(image, file.path()));
        ASSERT_TRUE(image.selectDisk(0));
        EXPECT_EQ(listAll(image, 0).size(), c.expected) << c.what;
    }
}

TEST(CurrentDiskSize, IsTheHeaderValueOfTheSelectedDisk) {
    Disk first = formattedDisk(1, 1, 0);
    // The true length of this disk, 832 bytes, since the second disk is found right behind it.
    first.diskSize = 0x2B0 + 16 + 128;
    Disk second = formattedDisk(1, 2, 0);
    second.diskSize = 0x1234'5678;  // as stated, however far beyond the file
    const ImageFile file(buildImage({first, second}));
    D88Image image;
    ASSERT_TRUE(openImage(image, file.path()));
    ASSERT_TRUE(image.selectDisk(1));
    EXPECT_EQ(image.currentDiskSize(), 0x1234'5678u);
    ASSERT_TRUE(image.selectDisk(0));
    EXPECT_EQ(image.currentDiskSize(), 0x2B0u + 16 + 128);
    // A failed selection also drops the disk selected before, so the size goes to 0 instead of
    // staying 832.
    EXPECT_FALSE(image.selectDisk(2));
    EXPECT_EQ(image.currentDiskSize(), 0u);
}

}  // namespace
