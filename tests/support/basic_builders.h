// Builds Hu-BASIC and F-BASIC disks in code (no tool writes them), so that a test shows the
// bytes of its FAT and directory entries where it uses them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "d88_builder.h"

namespace d88test {

// A Sharp X1 Hu-BASIC disk: clusters of 16 sectors of 256 bytes, the FAT markers 01 8F (8F),
// a directory of FF. Clusters are given by their place on the disk (0, 1, ... in sector order);
// the FAT and the entries number them as the FAT does (past 127: the place + 128 on 2HD/2DD).
struct HuDisk {
    enum Variant { twoD, twoDD, twoHD };
    explicit HuDisk(Variant variant);

    Variant variant;
    int cylinders, spt, clusters;
    Bytes raw;  // the sectors in C, H, R order

    static std::uint16_t number(int cluster) { return static_cast<std::uint16_t>(cluster < 128 ? cluster : cluster + 128); }
    // Stores a FAT value for the cluster: a number of the next cluster, or 0x80 + sectors - 1.
    void setFat(int cluster, std::uint16_t value);
    // Writes the bytes over the clusters, in order, and chains them; the last one's count is
    // the sectors the bytes reach (one at least).
    void writeFile(const std::vector<int>& clusterList, const Bytes& bytes);
    // Puts the entry in the next free slot of the directory of 16 sectors from its first.
    void addEntry(const Bytes& entry);
    std::uint8_t* sector(int linear) { return raw.data() + static_cast<std::size_t>(linear) * 256; }
    std::uint8_t* clusterData(int cluster) { return sector(cluster * 16); }
    int fatSector() const { return variant == twoHD ? 28 : 14; }
    int directorySector() const { return variant == twoHD ? 32 : 16; }
    Disk disk() const;

private:
    int entries = 0;
};

// A 32-byte Hu-BASIC entry: name (13) and ext (3) filled with spaces, password none, date and
// time as the five BCD bytes given.
Bytes huEntry(std::uint8_t mode, std::string_view name, std::string_view ext, std::uint16_t size, std::uint16_t start,
              std::uint16_t load = 0, std::uint16_t exec = 0, std::array<std::uint8_t, 5> date = {});

// A Fujitsu FM-7 F-BASIC disk: ID byte 'S' (2D, 8-sector clusters, 152) or 'E' (2DD,
// 16-sector clusters, 156), a FAT of free clusters after 00 FF, a directory of FF.
struct FbDisk {
    explicit FbDisk(bool twoDD = false);

    bool twoDD;
    int cylinders, clusterSectors, clusters;
    Bytes raw;  // the sectors in C, H, R order

    void setFat(int cluster, std::uint8_t value) { raw[32 * 256 + 5 + static_cast<std::size_t>(cluster)] = value; }
    // Writes the bytes over the clusters and chains them; the last one's mark is C0 + sectors - 1.
    void writeFile(const std::vector<int>& clusterList, const Bytes& bytes);
    void addEntry(const Bytes& entry);
    std::uint8_t* clusterData(int cluster) { return raw.data() + (64 + static_cast<std::size_t>(cluster * clusterSectors)) * 256; }
    Disk disk() const;

private:
    int entries = 0;
};

// A 32-byte F-BASIC entry: name (8) filled with spaces, type 0 BASIC / 1 data / 2 machine,
// ascii and random as FF or 00, the first cluster, 00 to byte 16, then FF.
Bytes fbEntry(std::string_view name, std::uint8_t type, bool ascii, bool random, std::uint8_t first);

}  // namespace d88test
