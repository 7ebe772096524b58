// A small FAT12 disk held whole in memory, for the programs' tests (fat_builder.h builds disks
// of other geometries and damage): a PC-98 2HD disk of
// 77 x 2 x 8 x 1024 with the NEC boot sector, two FATs of 2 sectors from sector 1, 6 root sectors
// from sector 5, data from sector 11 in clusters of one sector. Every entry is dated 1993-01-01
// 12:00:00.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "d88_builder.h"

namespace d88test {

struct Pc98FatDisk {
    static constexpr std::size_t sector = 1024, rootStart = 5, dataStart = 11;
    Bytes raw = Bytes(77 * 2 * 8 * sector, 0);

    Pc98FatDisk() {
        const Bytes boot = {0xEB, 0x1C, 0x90, 'N', 'E', 'C', ' ', '2', '.', '0', '0', 0x00, 0x04, 0x01, 0x01, 0x00,
                            0x02, 0xC0, 0x00, 0xD0, 0x04, 0xFE, 0x02, 0x00, 0x08, 0x00, 0x02, 0x00};
        std::copy(boot.begin(), boot.end(), raw.begin());
        for (std::size_t copy : {1u, 3u}) {
            raw[copy * sector] = 0xFE;
            raw[copy * sector + 1] = 0xFF;
            raw[copy * sector + 2] = 0xFF;
        }
    }
    void link(std::uint32_t cluster, std::uint32_t value) {
        for (std::size_t copy : {1u, 3u}) {
            std::uint8_t* at = raw.data() + copy * sector + cluster * 3 / 2;
            if (cluster % 2 == 0) {
                at[0] = static_cast<std::uint8_t>(value);
                at[1] = static_cast<std::uint8_t>((at[1] & 0xF0) | (value >> 8 & 0x0F));
            } else {
                at[0] = static_cast<std::uint8_t>((at[0] & 0x0F) | (value << 4 & 0xF0));
                at[1] = static_cast<std::uint8_t>(value >> 4);
            }
        }
    }
    // Links the clusters in order, the last one ending the chain.
    void chain(std::initializer_list<std::uint32_t> clusters) {
        const std::uint32_t* c = clusters.begin();
        for (; c + 1 < clusters.end(); ++c) link(c[0], c[1]);
        link(*c, 0xFFF);
    }
    std::uint8_t* cluster(std::uint32_t n) { return raw.data() + (dataStart + n - 2) * sector; }
    // Slot of the root (inCluster 0) or of a folder's cluster.
    void entry(std::uint32_t inCluster, int slot, std::string_view name11, std::uint8_t attribute, std::uint16_t start,
               std::uint32_t size) {
        std::uint8_t* e = (inCluster == 0 ? raw.data() + rootStart * sector : cluster(inCluster)) + slot * 32;
        std::copy(name11.begin(), name11.end(), e);
        e[11] = attribute;
        e[0x16] = 0x00, e[0x17] = 0x60;  // 12:00:00
        e[0x18] = 0x21, e[0x19] = 0x1A;  // 1993-01-01
        e[0x1A] = static_cast<std::uint8_t>(start), e[0x1B] = static_cast<std::uint8_t>(start >> 8);
        for (int i = 0; i < 4; ++i) e[0x1C + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    void folderLinks(std::uint32_t n, std::uint16_t parent) {
        entry(n, 0, ".          ", 0x10, static_cast<std::uint16_t>(n), 0);
        entry(n, 1, "..         ", 0x10, parent, 0);
    }
    void put(std::uint32_t first, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), cluster(first)); }
    Disk disk() const { return diskFromRaw(raw, 77, 2, 8, 3, 0x20); }
};

// README.TXT of 1500 bytes in clusters 2 and 3, and SUB (cluster 4) holding the read-only
// DEEP.BIN of 100 bytes in cluster 5.
inline Pc98FatDisk folderFatDisk() {
    Pc98FatDisk fat;
    fat.entry(0, 0, "README  TXT", 0x20, 2, 1500);
    fat.chain({2, 3});
    fat.put(2, patternBytes(1500, 41));
    fat.entry(0, 1, "SUB        ", 0x10, 4, 0);
    fat.chain({4});
    fat.folderLinks(4, 0);
    fat.entry(4, 2, "DEEP    BIN", 0x01, 5, 100);
    fat.chain({5});
    fat.put(5, patternBytes(100, 42));
    return fat;
}

}  // namespace d88test
