#include "bench_inputs.h"

#include <algorithm>
#include <cstdio>

using namespace d88test;

namespace {

// A fixed sequence, so that every run of the benchmark gets the same inputs.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next() { return state = state * 1664525u + 1013904223u, state >> 8; }
};

constexpr int lsnTracks = 80;
constexpr int lsnFirstFileSector = 7;  // after the boot sector and the six directory sectors
constexpr int lsnMaxEntries = 190;

// Files of 1 to 7 sectors from LSN 7 on, until the disk or the directory is full.
Disk fullLsnDisk(int diskIndex, Lcg& random) {
    struct File {
        std::uint16_t lsn;
        std::uint8_t sectors;
    };
    std::vector<File> files;
    std::vector<Bytes> entries;
    const int end = lsnTracks * 9;
    for (int lsn = lsnFirstFileSector; lsn < end && entries.size() < lsnMaxEntries;) {
        const int sectors = std::min<int>(1 + static_cast<int>(random.next() % 7), end - lsn);
        char name[16];
        std::snprintf(name, sizeof name, "D%02dF%03d", diskIndex, static_cast<int>(entries.size()));
        entries.push_back(lsnEntry(name, "BIN", static_cast<std::uint16_t>(lsn),
                                   static_cast<std::uint8_t>(sectors)));
        files.push_back({static_cast<std::uint16_t>(lsn), static_cast<std::uint8_t>(sectors)});
        lsn += sectors;
    }
    Disk disk = lsnDisk(entries, lsnTracks);
    for (const File& file : files) {
        writeLsnFile(disk, file.lsn,
                     patternBytes(std::size_t{file.sectors} * 512, static_cast<std::uint8_t>(file.lsn)));
    }
    return disk;
}

}  // namespace

Bytes fullLsnImage(int diskCount) {
    Lcg random{12345};
    std::vector<Disk> disks;
    for (int d = 0; d < diskCount; ++d) disks.push_back(fullLsnDisk(d, random));
    return buildImage(disks);
}
