#include "disk_sectors.h"

#include <gtest/gtest.h>

#include "d88_builder.h"

using namespace d88test;

TEST(DiskSectors, FindsSectorsByIdOnTheirTrackAndReadsWholeOnesOnly) {
    Bytes raw = patternBytes(2 * 2 * 4 * 256, 7);
    Disk disk = diskFromRaw(raw, 2, 2, 4, 1, 0x00);
    findSector(disk, 3, 2)->data.resize(100);  // C1 H1 R2 holds less than 256 bytes
    Bytes image = buildImage({disk});
    d88::D88Image reader;
    ASSERT_TRUE(reader.openBytes(image.data(), image.size()));
    DiskSectors sectors(reader, 0);

    std::uint8_t buffer[256];
    ASSERT_TRUE(sectors.read(1, 0, 3, buffer, 256));
    EXPECT_TRUE(std::equal(buffer, buffer + 256, raw.begin() + ((1 * 2 + 0) * 4 + 2) * 256));
    EXPECT_FALSE(sectors.read(1, 1, 2, buffer, 256));
    EXPECT_TRUE(sectors.read(1, 1, 2, buffer, 100));
    EXPECT_FALSE(sectors.read(0, 0, 5, buffer, 1));
    EXPECT_FALSE(sectors.read(9, 0, 1, buffer, 1));
    SectorPlace place = sectors.find(1, 1, 4);
    EXPECT_EQ(place.track, 3);
    EXPECT_EQ(place.position, 3);
    EXPECT_EQ(sectors.find(1, 1, 9).position, -1);
    EXPECT_EQ(rawFromDisk(diskFromRaw(raw, 2, 2, 4, 1, 0), 2, 2, 4, 1), raw);
}
