/*
 * Builds a FAT12 volume as one flat run of sectors and converts it to a D88 disk at the end. The
 * constructor writes the boot sector and the start of both FATs; after that, links, directory
 * entries and file contents are written independently, straight into raw. A file thus needs an
 * entry, a chain and its data, and the caller keeps the three consistent, or inconsistent where a
 * test wants damage.
 */
#include "fat_builder.h"

#include <algorithm>

namespace d88test {

const FatGeometry& pc98TwoHd() {
    static const FatGeometry geometry{1024, 8, 2, 77, 1, 2, 192, 0xFE, 0x20};
    return geometry;
}

const FatGeometry& twoDd640() {
    static const FatGeometry geometry{512, 8, 2, 80, 2, 2, 112, 0xFB, 0x10};
    return geometry;
}

// this-> picks the member, already resolved from 0 to the full count, rather than the parameter of
// the same name. The BPB's total still counts all cylinders when fewer are kept.
FatDisk::FatDisk(const FatGeometry& geometry, std::uint32_t keptCylinders)
    : geometry(geometry), keptCylinders(keptCylinders == 0 ? geometry.cylinders : keptCylinders),
      raw(std::size_t{this->keptCylinders} * geometry.heads * geometry.trackSectors * geometry.sectorSize, 0) {
    const std::uint32_t total = geometry.cylinders * geometry.heads * geometry.trackSectors;
    Bytes boot = {0xEB, 0x1C, 0x90, 'B', 'U', 'I', 'L', 'T', ' ', ' ', ' '};
    auto byte = [&boot](std::uint32_t v) { boot.push_back(static_cast<std::uint8_t>(v)); };
    auto le16 = [&byte](std::uint32_t v) { byte(v), byte(v >> 8); };
    le16(geometry.sectorSize), byte(geometry.clusterSectors), le16(1), byte(2), le16(geometry.rootEntries), le16(total);
    byte(geometry.media), le16(geometry.fatSectors), le16(geometry.trackSectors), le16(geometry.heads);
    std::copy(boot.begin(), boot.end(), raw.begin());
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        std::uint8_t* fat = raw.data() + std::size_t{1 + copy * geometry.fatSectors} * geometry.sectorSize;
        // These three bytes are FAT entries 0 and 1: media 0xFE gives 0xFFE and 0xFFF. Entries
        // from cluster 2 on start as zero, which means free.
        fat[0] = geometry.media, fat[1] = 0xFF, fat[2] = 0xFF;
    }
}

void FatDisk::link(std::uint32_t cluster, std::uint32_t value) {
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        // Two 12-bit entries share three bytes, so the half byte of the neighbour must be kept.
        // Linking 2 to 3 and ending 3 with 0xFFF makes bytes 3 to 5 of the FAT 03 F0 FF.
        std::uint8_t* at = raw.data() + std::size_t{1 + copy * geometry.fatSectors} * geometry.sectorSize + cluster * 3 / 2;
        if (cluster % 2 == 0) {
            at[0] = static_cast<std::uint8_t>(value);
            at[1] = static_cast<std::uint8_t>((at[1] & 0xF0) | (value >> 8 & 0x0F));
        } else {
            at[0] = static_cast<std::uint8_t>((at[0] & 0x0F) | (value << 4 & 0xF0));
            at[1] = static_cast<std::uint8_t>(value >> 4);
        }
    }
}

void FatDisk::chain(std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t c = first; c < last; ++c) link(c, c + 1);
    link(last, 0xFFF);
}

// Cluster numbers start at 2. On pc98TwoHd the root takes sectors 5 to 10, so cluster 2 begins at
// sector 11, byte 11264.
std::uint8_t* FatDisk::cluster(std::uint32_t n) {
    return raw.data() + std::size_t{geometry.dataStart() + (n - 2) * geometry.clusterSectors} * geometry.sectorSize;
}

void FatDisk::entry(std::uint32_t folderCluster, std::size_t slot, std::string_view name11, std::uint8_t attribute,
                    std::uint32_t start, std::uint32_t size) {
    // Slots past a folder's first cluster run on into the next cluster number without consulting
    // the FAT.
    std::uint8_t* e = (folderCluster == 0 ? raw.data() + std::size_t{geometry.rootStart()} * geometry.sectorSize : cluster(folderCluster)) + slot * 32;
    std::fill_n(e, 32, 0);
    std::copy(name11.begin(), name11.end(), e);
    e[11] = attribute;
    e[0x16] = 0x00, e[0x17] = 0x60;  // 12:00:00
    e[0x18] = 0x21, e[0x19] = 0x1A;  // 1993-01-01
    e[0x1A] = static_cast<std::uint8_t>(start), e[0x1B] = static_cast<std::uint8_t>(start >> 8);
    for (int i = 0; i < 4; ++i) e[0x1C + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

void FatDisk::folderLinks(std::uint32_t folderCluster, std::uint32_t parent) {
    entry(folderCluster, 0, ".          ", 0x10, folderCluster, 0);
    entry(folderCluster, 1, "..         ", 0x10, parent, 0);
}

Disk FatDisk::disk() const {
    int sizeCode = 0;
    while ((128u << sizeCode) < geometry.sectorSize) ++sizeCode;
    return diskFromRaw(raw, static_cast<int>(keptCylinders), static_cast<int>(geometry.heads), static_cast<int>(geometry.trackSectors),
                       sizeCode, geometry.d88Media);
}

FatDisk folderFatDisk() {
    FatDisk fat(pc98TwoHd());
    fat.entry(0, 0, "README  TXT", 0x20, 2, 1500);
    fat.chain(2, 3);
    const Bytes readme = patternBytes(1500, 41);
    // One copy can fill both clusters because 2 and 3 are adjacent in raw: 1024 bytes, then 476.
    std::copy(readme.begin(), readme.end(), fat.cluster(2));
    fat.entry(0, 1, "SUB        ", 0x10, 4, 0);
    fat.chain(4, 4);
    fat.folderLinks(4, 0);
    fat.entry(4, 2, "DEEP    BIN", 0x01, 5, 100);
    fat.chain(5, 5);
    const Bytes deep = patternBytes(100, 42);
    std::copy(deep.begin(), deep.end(), fat.cluster(5));
    return fat;
}

}  // namespace d88test
