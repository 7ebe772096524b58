// Each file system on disks built to make it work hard, beside a normal disk of the same
// geometry: directories of entries that share one chain of every cluster, folders nested as deep
// as the disk allows, CP/M entries that each claim the longest length. A run recognises the disk
// with every row of the table, lists it and reads every entry, as the front ends do. Printed per
// disk: its time per disk byte against the normal disk's (the ratio, never a time), and per byte
// of work, where the work is the disk plus what the listing gives (bytes read and sectors listed):
// cross-linked entries make a large output, and the time must stay linear in it. A disk of tens of
// thousands of entries costs more than one of twenty files whatever they hold, so such a disk is
// also set beside a normal one of as many entries: a folder of empty files.
//   filesys_bench [--small]     --small: one run of each, a check that every case runs
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basic_builders.h"
#include "d88_builder.h"
#include "d88_image.h"
#include "disk_sectors.h"
#include "fat_builder.h"
#include "file_system.h"
#include "n88_builder.h"

using namespace d88test;

namespace {

// ---- FAT12: a PC-98 2HD disk (77 x 2 x 8 x 1024) with a BPB; two FATs of 2 sectors, 192 root
// entries, clusters of one sector from sector 11 (clusters 2..1222).
constexpr std::uint32_t lastFatCluster = 1222;
constexpr std::size_t fatSector = 1024;

Bytes fatImage(const FatDisk& fat) { return buildImage({fat.disk()}); }

std::string numbered(const char* prefix, std::size_t n, std::size_t width = 8) {
    std::string name = prefix + std::to_string(n);
    name.resize(width, ' ');
    return name + "   ";
}

// 20 files of 61 clusters each, filling the disk.
Bytes fatNormal() {
    FatDisk fat(pc98TwoHd());
    for (std::uint32_t f = 0; f < 20; ++f) {
        const std::uint32_t first = 2 + f * 61;
        fat.chain(first, first + 60);
        fat.entry(0, f, numbered("FILE", f), 0x20, first, 61 * 1024);
    }
    return fatImage(fat);
}

// Folders each in one cluster, each holding the next: as deep as the disk's clusters go.
Bytes fatDeep() {
    FatDisk fat(pc98TwoHd());
    fat.entry(0, 0, "D          ", 0x10, 2, 0);
    for (std::uint32_t c = 2; c <= lastFatCluster; ++c) {
        fat.link(c, 0xFFF);
        fat.folderLinks(c, c == 2 ? 0 : c - 1);
        if (c < lastFatCluster) fat.entry(c, 2, "D          ", 0x10, c + 1, 0);
    }
    return fatImage(fat);
}

// Folders nested as deep as the disk allows, each cluster of each folder full of empty files:
// every entry carries the names of the folders it lies in.
Bytes fatDeepFull() {
    FatDisk fat(pc98TwoHd());
    const std::uint32_t perFolder = 16;  // clusters a folder
    fat.entry(0, 0, "D          ", 0x10, 2, 0);
    for (std::uint32_t first = 2; first + perFolder - 1 <= lastFatCluster; first += perFolder) {
        fat.chain(first, first + perFolder - 1);
        fat.folderLinks(first, first == 2 ? 0 : first - perFolder);
        const std::size_t slots = perFolder * fatSector / 32;
        const bool more = first + 2 * perFolder - 1 <= lastFatCluster;
        for (std::size_t s = 2; s + 1 < slots; ++s) fat.entry(first, s, numbered("E", s), 0x20, 0, 0);
        if (more) fat.entry(first, slots - 1, "D          ", 0x10, first + perFolder, 0);
    }
    return fatImage(fat);
}

// One folder over every cluster, full of folder entries that all point back at its chain.
Bytes fatSharedFolders() {
    FatDisk fat(pc98TwoHd());
    fat.chain(2, lastFatCluster);
    fat.entry(0, 0, "BIG        ", 0x10, 2, 0);
    fat.folderLinks(2, 0);
    const std::size_t slots = (lastFatCluster - 1) * fatSector / 32;
    for (std::size_t s = 2; s < slots; ++s) fat.entry(2, s, numbered("D", s), 0x10, 2, 0);
    return fatImage(fat);
}

// The same folder full of empty files: what so many entries cost when nothing is shared.
Bytes fatManyEmpty() {
    FatDisk fat(pc98TwoHd());
    fat.chain(2, lastFatCluster);
    fat.entry(0, 0, "BIG        ", 0x10, 2, 0);
    fat.folderLinks(2, 0);
    const std::size_t slots = (lastFatCluster - 1) * fatSector / 32;
    for (std::size_t s = 2; s < slots; ++s) fat.entry(2, s, numbered("E", s), 0x20, 0, 0);
    return fatImage(fat);
}

// The root full of files that each claim the whole chain of every cluster.
Bytes fatSharedFiles() {
    FatDisk fat(pc98TwoHd());
    fat.chain(2, lastFatCluster);
    for (std::size_t s = 0; s < 64; ++s) fat.entry(0, s, numbered("F", s), 0x20, 2, (lastFatCluster - 1) * 1024);
    return fatImage(fat);
}

// ---- N88-BASIC 2D: 160 clusters of 8 sectors, a directory of 192 entries.

std::vector<int> n88DataClusters(const N88Disk& disk) {
    std::vector<int> clusters;
    for (int c = 0; c < disk.layout.clusters; ++c) {
        if (std::find(disk.layout.reserved.begin(), disk.layout.reserved.end(), c) == disk.layout.reserved.end()) clusters.push_back(c);
    }
    return clusters;
}

// 19 files of 8 clusters each.
Bytes n88Normal() {
    N88Disk disk = n88Disk("2D");
    const std::vector<int> clusters = n88DataClusters(disk);
    for (std::size_t f = 0; f < 19; ++f) {
        const std::vector<int> own(clusters.begin() + static_cast<std::ptrdiff_t>(f * 8), clusters.begin() + static_cast<std::ptrdiff_t>(f * 8 + 8));
        addN88File(disk, "F" + std::to_string(f), "", 0x80, patternBytes(8 * 2048, static_cast<std::uint8_t>(f)), own);
    }
    return n88Image(disk);
}

// One chain of every cluster, and the whole directory's entries on it, each from its own cluster.
Bytes n88Shared() {
    N88Disk disk = n88Disk("2D");
    const std::vector<int> clusters = n88DataClusters(disk);
    addN88File(disk, "ALL", "", 0x80, patternBytes(clusters.size() * 2048, 1), clusters);
    for (int slot = 1; slot < disk.layout.directorySectors * 16; ++slot) {
        addN88Entry(disk, n88Entry("S" + std::to_string(slot), "", 0x80, static_cast<std::uint8_t>(clusters[static_cast<std::size_t>(slot) % clusters.size()])));
    }
    return n88Image(disk);
}

// ---- Hu-BASIC 2HD: 250 clusters of 16 sectors, a root directory of 128 entries.

// 20 files of 12 clusters each.
Bytes huNormal() {
    HuDisk hu(HuDisk::twoHD);
    for (int f = 0; f < 20; ++f) {
        std::vector<int> own;
        for (int c = 0; c < 12; ++c) own.push_back(4 + f * 12 + c);
        hu.writeFile(own, patternBytes(12 * 4096, static_cast<std::uint8_t>(f)));
        hu.addEntry(huEntry(0x01, "F" + std::to_string(f), "BIN", 0xFFFF, HuDisk::number(own.front())));
    }
    return buildImage({hu.disk()});
}

// A folder over a chain of every data cluster, full of folder entries and empty files that all
// point at that chain.
Bytes huShared() {
    HuDisk hu(HuDisk::twoHD);
    std::vector<int> all;
    for (int c = 4; c < hu.clusters; ++c) all.push_back(c);
    hu.writeFile(all, Bytes(all.size() * 4096, 0xFF));
    hu.addEntry(huEntry(0x80, "BIG", "", 0, HuDisk::number(all.front())));
    const std::size_t slots = all.size() * 4096 / 32;
    for (std::size_t s = 0; s + 1 < slots; ++s) {
        const Bytes entry = s % 2 == 0 ? huEntry(0x80, "D" + std::to_string(s), "", 0, HuDisk::number(all.front()))
                                       : huEntry(0x01, "E" + std::to_string(s), "BIN", 0, HuDisk::number(all.front()));
        std::copy(entry.begin(), entry.end(), hu.clusterData(all.front()) + s * 32);
    }
    return buildImage({hu.disk()});
}

// A folder over the same clusters full of empty files, each of the system's last cluster.
Bytes huManyEmpty() {
    HuDisk hu(HuDisk::twoHD);
    std::vector<int> all;
    for (int c = 4; c < hu.clusters; ++c) all.push_back(c);
    hu.writeFile(all, Bytes(all.size() * 4096, 0xFF));
    hu.addEntry(huEntry(0x80, "BIG", "", 0, HuDisk::number(all.front())));
    const std::size_t slots = all.size() * 4096 / 32;
    for (std::size_t s = 0; s + 1 < slots; ++s) {
        const Bytes entry = huEntry(0x01, "E" + std::to_string(s), "BIN", 0, 2);
        std::copy(entry.begin(), entry.end(), hu.clusterData(all.front()) + s * 32);
    }
    return buildImage({hu.disk()});
}

// Folders nested one a cluster as deep as the clusters go, each full of empty files.
Bytes huDeepFull() {
    HuDisk hu(HuDisk::twoHD);
    hu.addEntry(huEntry(0x80, "D", "", 0, HuDisk::number(4)));
    for (int c = 4; c < hu.clusters; ++c) {
        hu.setFat(c, 0x8F);
        std::fill_n(hu.clusterData(c), 4096, 0xFF);
        for (int s = 0; s < 127; ++s) {
            const Bytes entry = huEntry(0x01, "E" + std::to_string(s), "BIN", 0, 2);
            std::copy(entry.begin(), entry.end(), hu.clusterData(c) + s * 32);
        }
        if (c + 1 < hu.clusters) {
            const Bytes entry = huEntry(0x80, "D", "", 0, HuDisk::number(c + 1));
            std::copy(entry.begin(), entry.end(), hu.clusterData(c) + 127 * 32);
        }
    }
    return buildImage({hu.disk()});
}

// ---- F-BASIC 2D: 152 clusters of 8 sectors, a directory of 232 entries.

Bytes fbNormal() {
    FbDisk fb;
    for (int f = 0; f < 19; ++f) {
        std::vector<int> own;
        for (int c = 0; c < 8; ++c) own.push_back(f * 8 + c);
        fb.writeFile(own, patternBytes(8 * 2048, static_cast<std::uint8_t>(f)));
        fb.addEntry(fbEntry("F" + std::to_string(f), 2, false, true, static_cast<std::uint8_t>(own.front())));
    }
    return buildImage({fb.disk()});
}

// One chain of every cluster and the whole directory on it.
Bytes fbShared() {
    FbDisk fb;
    std::vector<int> all;
    for (int c = 0; c < fb.clusters; ++c) all.push_back(c);
    fb.writeFile(all, patternBytes(all.size() * 2048, 1));
    for (int slot = 0; slot < 232; ++slot) fb.addEntry(fbEntry("S" + std::to_string(slot), 2, false, true, static_cast<std::uint8_t>(slot % fb.clusters)));
    return buildImage({fb.disk()});
}

// ---- CP/M pc98-2hd: 77 x 2 x 26 x 256, one boot cylinder, 2 KB blocks, 256 directory entries,
// 16-bit block pointers; the directory in blocks 0-3.
struct CpmDisk {
    static constexpr std::size_t area = 2 * 26 * 256, block = 2048;
    Bytes raw = Bytes(77 * 2 * 26 * 256, 0xE5);

    void entry(std::size_t slot, std::uint8_t user, const std::string& name11, std::uint8_t s2, std::uint8_t ex, std::uint8_t rc,
               const std::vector<std::uint16_t>& blocks) {
        std::uint8_t* e = raw.data() + area + slot * 32;
        std::fill_n(e, 32, 0);
        e[0] = user;
        std::copy(name11.begin(), name11.end(), e + 1);
        e[12] = ex, e[14] = s2, e[15] = rc;
        for (std::size_t i = 0; i < blocks.size(); ++i) e[16 + 2 * i] = static_cast<std::uint8_t>(blocks[i]), e[17 + 2 * i] = static_cast<std::uint8_t>(blocks[i] >> 8);
    }
    Bytes image() const { return buildImage({diskFromRaw(raw, 77, 2, 26, 1, 0x20)}); }
};

// 32 files of one extent, 8 blocks each.
Bytes cpmNormal() {
    CpmDisk cpm;
    for (std::size_t f = 0; f < 32; ++f) {
        std::vector<std::uint16_t> blocks;
        for (std::uint16_t b = 0; b < 8; ++b) blocks.push_back(static_cast<std::uint16_t>(4 + f * 8 + b));
        cpm.entry(f, 0, numbered("F", f), 0, 0, 0x80, blocks);
    }
    return cpm.image();
}

// One file of every extent the directory holds, each over the same blocks.
Bytes cpmExtents() {
    CpmDisk cpm;
    for (std::size_t s = 0; s < 256; ++s) cpm.entry(s, 0, "MANY       ", static_cast<std::uint8_t>(s / 32), static_cast<std::uint8_t>(s % 32), 0x80, {4, 5, 6, 7, 8, 9, 10, 11});
    return cpm.image();
}

// The whole directory of files that each claim the longest length, over the same blocks.
Bytes cpmLongest() {
    CpmDisk cpm;
    for (std::size_t s = 0; s < 256; ++s) cpm.entry(s, 0, numbered("L", s), 63, 31, 0x80, {4, 5, 6, 7, 8, 9, 10, 11});
    return cpm.image();
}

// ---- The runs

struct Work {
    std::int64_t diskBytes = 0, output = 0, entries = 0;
};

// Every row of the table on the disk, each fit listed and every entry read, as the front ends do.
Work runTable(const Bytes& bytes, const filesys::Options& options) {
    d88::D88Image image;
    image.openBytes(bytes.data(), bytes.size());
    DiskSectors disk(image, 0);
    Work work;
    for (std::int32_t t = 0; t < d88::D88Image::trackCount; ++t) {
        for (const d88::SectorInfo& sector : disk.track(t)) work.diskBytes += sector.dataSize;
    }
    const std::int64_t sectorBytes = disk.track(0).empty() ? 256 : disk.track(0).back().dataSize;
    for (const filesys::FileSystem& system : filesys::fileSystems()) {
        filesys::Recognition recognition = system.recognise(disk, options);
        if (!recognition.volume) continue;
        for (const filesys::Entry& entry : recognition.volume->list()) {
            const filesys::FileRead read = recognition.volume->read(entry);
            work.output += static_cast<std::int64_t>(read.bytes.size()) + static_cast<std::int64_t>(entry.sectors.size()) * sectorBytes;
            ++work.entries;
        }
    }
    return work;
}

struct Timed {
    double seconds;  // of one run
    Work work;
};

Timed timeRuns(const Bytes& image, const filesys::Options& options, bool small) {
    const auto start = std::chrono::steady_clock::now();
    std::int64_t runs = 0;
    Work work;
    double elapsed = 0;
    do {
        work = runTable(image, options);
        ++runs;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (!small && elapsed < 0.3);
    return {elapsed / static_cast<double>(runs), work};
}

struct Case {
    const char* system;
    const char* hostile;
    Bytes (*normal)();
    Bytes (*build)();
    const char* cpmDefinition = "";  // forced, as --layout=cpm:NAME does: damaged directories fit only so
};

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    const Case cases[] = {
        {"fat", "folders nested 1221 deep", fatNormal, fatDeep},
        {"fat", "39070 folder entries on one chain", fatNormal, fatSharedFolders},
        {"fat", "the same, beside a folder of 39070 empty files", fatManyEmpty, fatSharedFolders},
        {"fat", "folders 16 clusters each, nested, full of empty files", fatManyEmpty, fatDeepFull},
        {"fat", "64 files sharing a chain of all clusters", fatNormal, fatSharedFiles},
        {"n88", "192 entries on a chain of all clusters", n88Normal, n88Shared},
        {"hubasic", "31488 entries on a folder's chain of all clusters", huNormal, huShared},
        {"hubasic", "the same, beside a folder of 31488 empty files", huManyEmpty, huShared},
        {"hubasic", "folders nested 246 deep, each full of empty files", huManyEmpty, huDeepFull},
        {"fbasic", "232 entries on a chain of all clusters", fbNormal, fbShared},
        {"cpm", "256 extents of one file over the same blocks", cpmNormal, cpmExtents, "pc98-2hd"},
        {"cpm", "256 files of the longest length", cpmNormal, cpmLongest, "pc98-2hd"},
    };
    std::printf("%-8s %-52s %8s %14s %14s\n", "system", "hostile disk", "entries", "x per disk B", "x per work B");
    for (const Case& c : cases) {
        filesys::Options options;
        options.cpmDefinition = c.cpmDefinition;
        const Timed normal = timeRuns(c.normal(), options, small), hostile = timeRuns(c.build(), options, small);
        const double perDisk = (hostile.seconds / static_cast<double>(hostile.work.diskBytes)) /
                               (normal.seconds / static_cast<double>(normal.work.diskBytes));
        const double perWork = (hostile.seconds / static_cast<double>(hostile.work.diskBytes + hostile.work.output)) /
                               (normal.seconds / static_cast<double>(normal.work.diskBytes + normal.work.output));
        std::printf("%-8s %-52s %8lld %14.2f %14.2f\n", c.system, c.hostile, static_cast<long long>(hostile.work.entries), perDisk, perWork);
    }
    return 0;
}
