/*
 * Builds raw sector images of two BASIC disk formats in memory and hands them to diskFromRaw as
 * D88 test disks. Each constructor sizes the image and lays down an empty FAT and directory.
 * Writing file data and adding a directory entry are separate steps: writeFile fills clusters and
 * their FAT chain, while addEntry copies in 32 bytes made by huEntry or fbEntry. Nothing ties the
 * two together, so the caller passes the matching first cluster to both.
 */
#include "basic_builders.h"

#include <algorithm>
#include <functional>

namespace d88test {

namespace {

// Pads the whole field with spaces first, so a short name leaves no old bytes; a longer one is cut
// at size.
void copyName(Bytes& entry, std::size_t at, std::string_view name, std::size_t size) {
    std::fill_n(entry.begin() + static_cast<std::ptrdiff_t>(at), size, 0x20);
    std::copy_n(name.begin(), std::min(size, name.size()), entry.begin() + static_cast<std::ptrdiff_t>(at));
}

// Walks the list in order and leaves the FAT encoding to the callbacks: next gets a cluster and
// its successor, last gets the final cluster and its used sectors. An empty list calls neither.
void chain(const std::vector<int>& clusterList, std::size_t bytes, std::size_t clusterBytes,
           const std::function<void(int, int)>& next, const std::function<void(int, int)>& last) {
    std::size_t left = bytes;
    for (std::size_t i = 0; i < clusterList.size(); ++i) {
        if (i + 1 < clusterList.size()) {
            next(clusterList[i], clusterList[i + 1]);
            // The min stops the unsigned count at 0 when the list has more clusters than the bytes
            // need.
            left -= std::min(left, clusterBytes);
        } else {
            // Rounds up to whole sectors: 5000 bytes over two 4096-byte clusters leave 904, so 4
            // sectors. With nothing left the count is still 1.
            last(clusterList[i], std::max<int>(1, static_cast<int>((left + 255) / 256)));
        }
    }
}

}  // namespace

HuDisk::HuDisk(Variant variant) : variant(variant) {
    cylinders = variant == twoD ? 40 : variant == twoDD ? 80 : 77;
    spt = variant == twoHD ? 26 : 16;
    // Whole 16-sector clusters only: 2HD has 77 * 2 * 26 = 4004 sectors, giving 250 clusters and 4
    // sectors over.
    clusters = variant == twoD ? 80 : variant == twoDD ? 160 : 250;
    raw.assign(static_cast<std::size_t>(cylinders * 2 * spt) * 256, 0);
    std::fill_n(sector(directorySector()), 16 * 256, 0xFF);
    // These entries cover the clusters that hold the FAT and directory themselves; on 2HD the
    // directory starts at sector 32, which is cluster 2, hence the third mark.
    setFat(0, 0x01);
    setFat(1, 0x8F);
    if (variant == twoHD) setFat(2, 0x8F);
}

void HuDisk::setFat(int cluster, std::uint16_t value) {
    if (variant == twoD) {
        sector(fatSector())[cluster] = static_cast<std::uint8_t>(value);
        return;
    }
    // Each FAT sector serves 128 clusters, low bytes in the first half and high bytes in the
    // second. Cluster 200 linked as 328 (0x148) puts 0x48 and 0x01 in its slot.
    std::uint8_t* fat = sector(fatSector() + cluster / 128);
    fat[cluster % 128] = static_cast<std::uint8_t>(value);
    fat[128 + cluster % 128] = static_cast<std::uint8_t>(value >> 8);
}

void HuDisk::writeFile(const std::vector<int>& clusterList, const Bytes& bytes) {
    for (std::size_t i = 0; i < clusterList.size(); ++i) {
        const std::size_t from = i * 4096;
        // Clusters past the end of the data keep their contents but are still chained below.
        if (from >= bytes.size()) break;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), std::min<std::size_t>(4096, bytes.size() - from), clusterData(clusterList[i]));
    }
    chain(clusterList, bytes.size(), 4096, [this](int c, int n) { setFat(c, number(n)); },
          [this](int c, int sectors) { setFat(c, static_cast<std::uint16_t>(0x80 + sectors - 1)); });
}

void HuDisk::addEntry(const Bytes& entry) {
    // The directory area has room for 128 entries.
    std::copy(entry.begin(), entry.end(), sector(directorySector()) + entries++ * 32);
}

Disk HuDisk::disk() const { return diskFromRaw(raw, cylinders, 2, spt, 1, variant == twoD ? 0x00 : variant == twoDD ? 0x10 : 0x20); }

Bytes huEntry(std::uint8_t mode, std::string_view name, std::string_view ext, std::uint16_t size, std::uint16_t start,
              std::uint16_t load, std::uint16_t exec, std::array<std::uint8_t, 5> date) {
    Bytes entry(32, 0);
    entry[0] = mode;
    copyName(entry, 0x01, name, 13);
    copyName(entry, 0x0E, ext, 3);
    entry[0x11] = 0x20;
    const std::uint16_t words[] = {size, load, exec};
    for (int i = 0; i < 3; ++i) {
        entry[0x12 + 2 * i] = static_cast<std::uint8_t>(words[i]);
        entry[0x13 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    std::copy(date.begin(), date.end(), entry.begin() + 0x18);
    // Stored as given, so a start cluster past 127 must already have gone through HuDisk::number.
    entry[0x1E] = static_cast<std::uint8_t>(start);
    entry[0x1F] = static_cast<std::uint8_t>(start >> 8);
    return entry;
}

FbDisk::FbDisk(bool twoDD) : twoDD(twoDD) {
    cylinders = twoDD ? 80 : 40;
    clusterSectors = twoDD ? 16 : 8;
    clusters = twoDD ? 156 : 152;
    raw.assign(static_cast<std::size_t>(cylinders * 2 * 16) * 256, 0);
    raw[2 * 256] = twoDD ? 'E' : 'S';
    std::fill_n(raw.begin() + 32 * 256, 256, 0xFF);
    raw[32 * 256] = 0x00;
    // The directory runs from sector 35 up to sector 64, where cluster 0 begins.
    std::fill_n(raw.begin() + 35 * 256, 29 * 256, 0xFF);
}

void FbDisk::writeFile(const std::vector<int>& clusterList, const Bytes& bytes) {
    const std::size_t clusterBytes = static_cast<std::size_t>(clusterSectors) * 256;
    for (std::size_t i = 0; i < clusterList.size(); ++i) {
        const std::size_t from = i * clusterBytes;
        if (from >= bytes.size()) break;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), std::min(clusterBytes, bytes.size() - from), clusterData(clusterList[i]));
    }
    chain(clusterList, bytes.size(), clusterBytes, [this](int c, int n) { setFat(c, static_cast<std::uint8_t>(n)); },
          [this](int c, int sectors) { setFat(c, static_cast<std::uint8_t>(0xC0 + sectors - 1)); });
}

void FbDisk::addEntry(const Bytes& entry) {
    std::copy(entry.begin(), entry.end(), raw.begin() + 35 * 256 + entries++ * 32);
}

Disk FbDisk::disk() const { return diskFromRaw(raw, cylinders, 2, 16, 1, twoDD ? 0x10 : 0x00); }

Bytes fbEntry(std::string_view name, std::uint8_t type, bool ascii, bool random, std::uint8_t first) {
    Bytes entry(32, 0xFF);
    copyName(entry, 0, name, 8);
    // Clears bytes 8 to 15 before the fields inside that range are set; the rest stays FF.
    std::fill_n(entry.begin() + 8, 8, 0x00);
    entry[0x0B] = type;
    entry[0x0C] = ascii ? 0xFF : 0x00;
    entry[0x0D] = random ? 0xFF : 0x00;
    entry[0x0E] = first;
    return entry;
}

}  // namespace d88test
