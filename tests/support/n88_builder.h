// Builds N88-BASIC data disks in code: a system track with the directory, an ID sector and three
// copies of the FAT, and clusters as runs of linear sectors, as the disk's description gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "d88_builder.h"

namespace d88test {

struct N88Layout {
    std::string variant;  // "2D", "2DD" or "2HD"
    int cylinders, sectorsPerTrack;
    int systemCylinder, systemHead;
    int directorySectors;  // R1..; the ID sector follows, then the three FAT copies
    int clusterSectors, clusters;
    std::vector<int> reserved;  // the clusters a fresh disk marks FE
    std::uint8_t media;
};
const N88Layout& n88Layout(std::string_view variant);

// Linear sector l of a disk: C = l / (2 x spt), H = l / spt mod 2, R = l mod spt + 1; cluster c
// is linear sectors c x k .. c x k + k - 1 for clusters of k sectors.
struct N88Sector {
    int c, h, r;
};
N88Sector n88ClusterSector(const N88Layout& layout, int cluster, int index);

// A disk being built. Invariant: disk holds every sector of the layout, 256 bytes of MFM each,
// but C0 H0 of 2HD, 26 FM sectors of 128 bytes.
struct N88Disk {
    N88Layout layout;
    Disk disk;
    int nextSlot = 0;  // the directory slot addN88Entry fills next
};

// A freshly formatted disk: directory and FATs all FF but FE at the reserved clusters, data zero.
N88Disk n88Disk(std::string_view variant);
Bytes& n88Sector(N88Disk& disk, int c, int h, int r);
Bytes& n88FatCopy(N88Disk& disk, int copy);  // copy 0, 1 or 2
void setN88Fat(N88Disk& disk, int cluster, std::uint8_t value);  // in all three copies

// A directory entry: name and extension filled with spaces (given bytes kept as they are).
Bytes n88Entry(std::string_view name, std::string_view ext, std::uint8_t attribute, std::uint8_t firstCluster);
void addN88Entry(N88Disk& disk, const Bytes& entry);
// Writes bytes into the cluster's sectors from its first, at most a cluster of them.
void writeN88Cluster(N88Disk& disk, int cluster, const Bytes& bytes);
// A file: its bytes laid into the clusters in order (as many as its sectors need, the last
// sector zero-filled), chained in the FAT with the last cluster's sector count, and its entry.
void addN88File(N88Disk& disk, std::string_view name, std::string_view ext, std::uint8_t attribute,
                const Bytes& bytes, const std::vector<int>& clusters);

Bytes n88Image(const N88Disk& disk);

}  // namespace d88test
