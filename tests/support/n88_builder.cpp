/*
 * Builds N88 disks for the three variants in a layout table. n88Disk formats the tracks and
 * prepares an empty directory and three FAT copies on the system track, and addN88File then stores
 * the data, links the clusters and appends a directory entry. Sector access goes through
 * n88Sector, which throws when the sector does not exist. The slot counter in N88Disk makes
 * successive entries land one after another.
 */
#include "n88_builder.h"

#include <algorithm>
#include <stdexcept>

namespace d88test {

// The table is static, so the returned reference stays valid; an unknown variant throws.
const N88Layout& n88Layout(std::string_view variant) {
    static const N88Layout layouts[] = {
        {"2D", 40, 16, 18, 1, 12, 8, 160, {74, 75}, 0x00},
        {"2DD", 80, 16, 40, 0, 12, 16, 160, {80}, 0x10},
        {"2HD", 77, 26, 35, 0, 22, 26, 154, {0, 1, 70}, 0x20},
    };
    for (const N88Layout& layout : layouts) {
        if (layout.variant == variant) return layout;
    }
    throw std::invalid_argument("no such N88 variant");
}

N88Sector n88ClusterSector(const N88Layout& layout, int cluster, int index) {
    // Clusters run through the disk by cylinder, head and sector. With 16 sectors a track and 8 a
    // cluster, cluster 74 starts at linear 592: cylinder 592 / 32 = 18, head 37 % 2 = 1, sector 1.
    const int linear = cluster * layout.clusterSectors + index;
    const int spt = layout.sectorsPerTrack;
    return {linear / (2 * spt), linear / spt % 2, linear % spt + 1};
}

N88Disk n88Disk(std::string_view variant) {
    N88Disk built{n88Layout(variant), {}, 0};
    const N88Layout& layout = built.layout;
    built.disk.media = layout.media;
    for (int c = 0; c < layout.cylinders; ++c) {
        for (int h = 0; h < 2; ++h) {
            // On 2HD the very first track is FM with 128-byte sectors, half the 256 bytes that
            // writeN88Cluster copies, so files must stay off it; its cluster, 0, is among the
            // reserved ones.
            const bool fm = layout.variant == "2HD" && c == 0 && h == 0;
            Track& track = built.disk.tracks[c * 2 + h];
            for (int r = 1; r <= layout.sectorsPerTrack; ++r) {
                Sector sector;
                sector.c = static_cast<std::uint8_t>(c);
                sector.h = static_cast<std::uint8_t>(h);
                sector.r = static_cast<std::uint8_t>(r);
                sector.n = fm ? 0 : 1;
                sector.density = fm ? 0x40 : 0x00;
                sector.data.assign(fm ? 128 : 256, 0);
                track.sectors.push_back(std::move(sector));
            }
        }
    }
    for (int r = 1; r <= layout.directorySectors; ++r) {
        Bytes& sector = n88Sector(built, layout.systemCylinder, layout.systemHead, r);
        std::fill(sector.begin(), sector.end(), 0xFF);
    }
    for (int copy = 0; copy < 3; ++copy) {
        Bytes& fat = n88FatCopy(built, copy);
        std::fill(fat.begin(), fat.end(), 0xFF);
        // Must follow the 0xFF fill, which would otherwise wipe the reserved marks.
        for (const int cluster : layout.reserved) fat[static_cast<std::size_t>(cluster)] = 0xFE;
    }
    return built;
}

Bytes& n88Sector(N88Disk& disk, int c, int h, int r) {
    Sector* sector = findSector(disk.disk, c * 2 + h, r);
    if (sector == nullptr) throw std::out_of_range("no such sector on the N88 disk");
    return sector->data;
}

Bytes& n88FatCopy(N88Disk& disk, int copy) {
    const N88Layout& layout = disk.layout;
    // The copies come after the directory with one sector between: with 12 directory sectors,
    // copies 0 to 2 are sectors 14 to 16.
    return n88Sector(disk, layout.systemCylinder, layout.systemHead, layout.directorySectors + 2 + copy);
}

void setN88Fat(N88Disk& disk, int cluster, std::uint8_t value) {
    for (int copy = 0; copy < 3; ++copy) n88FatCopy(disk, copy).at(static_cast<std::size_t>(cluster)) = value;
}

Bytes n88Entry(std::string_view name, std::string_view ext, std::uint8_t attribute, std::uint8_t firstCluster) {
    Bytes entry(16, 0x20);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 6), entry.begin());
    std::copy_n(ext.begin(), std::min<std::size_t>(ext.size(), 3), entry.begin() + 6);
    entry[9] = attribute;
    entry[10] = firstCluster;
    std::fill(entry.begin() + 11, entry.end(), 0x00);
    return entry;
}

void addN88Entry(N88Disk& disk, const Bytes& entry) {
    const int slot = disk.nextSlot++;
    // A 256-byte sector holds 16 entries, so slot 17 goes to sector 2 at byte 16. Slots are handed
    // out in call order and not reused.
    Bytes& sector = n88Sector(disk, disk.layout.systemCylinder, disk.layout.systemHead, 1 + slot / 16);
    std::copy_n(entry.begin(), std::min<std::size_t>(entry.size(), 16), sector.begin() + (slot % 16) * 16);
}

// Stops where the bytes end, leaving later sectors of the cluster untouched; bytes beyond one
// cluster are ignored.
void writeN88Cluster(N88Disk& disk, int cluster, const Bytes& bytes) {
    for (int index = 0; index < disk.layout.clusterSectors; ++index) {
        const std::size_t at = static_cast<std::size_t>(index) * 256;
        if (at >= bytes.size()) return;
        const N88Sector place = n88ClusterSector(disk.layout, cluster, index);
        Bytes& sector = n88Sector(disk, place.c, place.h, place.r);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(256, bytes.size() - at),
                    sector.begin());
    }
}

void addN88File(N88Disk& disk, std::string_view name, std::string_view ext, std::uint8_t attribute,
                const Bytes& bytes, const std::vector<int>& clusters) {
    const std::size_t clusterBytes = static_cast<std::size_t>(disk.layout.clusterSectors) * 256;
    // An empty file still counts as one sector, so its last FAT value becomes 0xC1.
    int sectors = std::max(1, static_cast<int>((bytes.size() + 255) / 256));
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::size_t from = std::min(bytes.size(), i * clusterBytes);
        writeN88Cluster(disk, clusters[i],
                        Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + clusterBytes))));
        const int here = std::min(sectors, disk.layout.clusterSectors);
        sectors -= here;
        const bool last = i + 1 == clusters.size();
        // A cluster's FAT value is the next cluster's number, or for the last one 0xC0 plus the
        // sectors used in it. With 8-sector clusters, 3000 bytes need 12 sectors: the first
        // cluster takes 8 and the second ends the chain with 0xC4.
        setN88Fat(disk, clusters[i], static_cast<std::uint8_t>(last ? 0xC0 + here : clusters[i + 1]));
    }
    // With no clusters at all, at(0) throws before a directory slot is taken.
    addN88Entry(disk, n88Entry(name, ext, attribute, static_cast<std::uint8_t>(clusters.at(0))));
}

Bytes n88Image(const N88Disk& disk) { return buildImage({disk.disk}); }

}  // namespace d88test
