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

// A track whose IDs repeat: a lookup by C, H, R and one by the whole ID each give the first header
// that matches, and neither takes the other's keys (an R of 0 whose N equals another sector's R).
TEST(DiskSectors, RepeatedIdsGiveTheirFirstHeaderByEitherKey) {
    Disk disk;
    const std::uint8_t ids[][4] = {{0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 2, 1}, {0, 0, 2, 2},
                                   {0, 0, 1, 1}, {5, 1, 3, 1}, {0, 0, 9, 2}};
    for (const auto& id : ids) disk.tracks[0].sectors.push_back({id[0], id[1], id[2], id[3], Bytes(128u << id[3], id[2]), {}, {}});
    disk.tracks[1] = formattedTrack(0, 1, 1);
    Bytes image = buildImage({disk});
    d88::D88Image reader;
    ASSERT_TRUE(reader.openBytes(image.data(), image.size()));
    DiskSectors sectors(reader, 0);

    const std::vector<d88::SectorInfo>& first = sectors.track(0);
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(sectors.track(1).size(), 1u);
    EXPECT_EQ(&sectors.track(0), &first);  // a track listed once stays where it is

    struct Record {
        std::int32_t c, h, r, position;
    };
    for (const Record& at : {Record{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 2, 2}, {0, 0, 9, 6}, {0, 0, 3, -1}, {5, 1, 3, -1}}) {
        SCOPED_TRACE(testing::Message() << at.c << " " << at.h << " " << at.r);
        EXPECT_EQ(sectors.find(at.c, at.h, at.r).position, at.position);
    }
    struct Id {
        std::int32_t c, h, r, n, position;
    };
    for (const Id& at : {Id{0, 0, 0, 1, 0}, {0, 0, 1, 1, 1}, {0, 0, 2, 1, 2}, {0, 0, 2, 2, 3}, {5, 1, 3, 1, 5},
                         {0, 0, 0, 2, -1}, {0, 0, 9, 1, -1}, {0, 0, 1, 2, -1}}) {
        SCOPED_TRACE(testing::Message() << at.c << " " << at.h << " " << at.r << " " << at.n);
        EXPECT_EQ(sectors.positionOf(0, at.c, at.h, at.r, at.n), at.position);
    }
    // By C, H, R the first header is the one read, with its own size.
    std::uint8_t buffer[512];
    EXPECT_FALSE(sectors.read(0, 0, 2, buffer, 512));
    ASSERT_TRUE(sectors.read(0, 0, 2, buffer, 256));
    EXPECT_EQ(buffer[0], 2);
    ASSERT_NE(sectors.header(0, 0, 2), nullptr);
    EXPECT_EQ(sectors.header(0, 0, 2)->n, 1);
}
