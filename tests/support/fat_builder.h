// Builds FAT12 disks in code, where a fixture needs bytes no tool writes (damaged chains, folders
// that loop) or many entries: a BPB, two FAT copies, a root directory and clusters.
#pragma once

#include <cstdint>
#include <string_view>

#include "d88_builder.h"

namespace d88test {

// Where the file system lies: reserved 1 sector (the boot sector), two FAT copies, the root.
struct FatGeometry {
    std::uint32_t sectorSize, trackSectors, heads, cylinders;
    std::uint32_t clusterSectors, fatSectors, rootEntries;
    std::uint8_t media;      // the BPB's and FAT[0]'s
    std::uint8_t d88Media;   // the D88 header's

    std::uint32_t rootStart() const { return 1 + 2 * fatSectors; }
    std::uint32_t dataStart() const { return rootStart() + rootEntries * 32 / sectorSize; }
    std::uint32_t lastCluster() const {
        return (cylinders * heads * trackSectors - dataStart()) / clusterSectors + 1;
    }
};
const FatGeometry& pc98TwoHd();  // 77 x 2 x 8 x 1024, clusters of 1 sector, 192 root entries, FE
const FatGeometry& twoDd640();   // 80 x 2 x 8 x 512, clusters of 2 sectors, 112 root entries, FB

// A disk being built. Invariant: raw holds the first keptCylinders of the geometry's sectors in
// C, H, R order; its BPB and both FATs' first bytes are written.
struct FatDisk {
    explicit FatDisk(const FatGeometry& geometry, std::uint32_t keptCylinders = 0);  // 0: all

    FatGeometry geometry;
    std::uint32_t keptCylinders;
    Bytes raw;

    // Stores the FAT value of the cluster in both copies.
    void link(std::uint32_t cluster, std::uint32_t value);
    // Links first..last in order, the last ending the chain.
    void chain(std::uint32_t first, std::uint32_t last);
    std::uint8_t* cluster(std::uint32_t n);
    // The slot'th entry of the root (folderCluster 0) or from a folder's first cluster on, dated
    // 1993-01-01 12:00; name11 holds the name and extension, space-filled.
    void entry(std::uint32_t folderCluster, std::size_t slot, std::string_view name11, std::uint8_t attribute,
               std::uint32_t start, std::uint32_t size);
    // A folder's "." and ".." entries.
    void folderLinks(std::uint32_t folderCluster, std::uint32_t parent);
    Disk disk() const;
};

// A PC-98 2HD disk: README.TXT of 1500 bytes in clusters 2 and 3, and SUB (cluster 4) holding
// the read-only DEEP.BIN of 100 bytes in cluster 5.
FatDisk folderFatDisk();

}  // namespace d88test
