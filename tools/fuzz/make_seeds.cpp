// Writes the fuzz targets' seed corpora, from the same builders the tests use:
//   make_seeds DIR   ->  DIR/reader/*, DIR/info/*, DIR/d88lsn/*, DIR/d88ts/*, DIR/splitter/*, DIR/filesys/*
// The seeds are small (a few tracks) so that the fuzzer mutates them quickly.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "basic_builders.h"
#include "d88_builder.h"
#include "fat_builder.h"
#include "kvz_builder.h"
#include "n88_builder.h"

using namespace d88test;
namespace fs = std::filesystem;

namespace {

struct Seed {
    std::string name;
    Bytes bytes;
};

Bytes lsnImage() {
    Disk disk = lsnDisk({lsnEntry("HELLO", "BAS", 9, 1), lsnEntry("\xF9OLD", "", 10, 1), lsnEntry("DATA", "BIN", 10, 3),
                         lsnEntry("FAR", "", 1476, 1), lsnEntry("EMPTY", "", 9, 0)},
                        2);
    disk.name = "SEED LSN";
    writeLsnFile(disk, 9, patternBytes(512, 1));
    writeLsnFile(disk, 10, patternBytes(3 * 512, 2));
    return buildImage({disk});
}

// Names that must not become paths, Shift_JIS characters whose second byte is '\\' or '|' (SO, PO)
// and a lead byte before ':', a name given twice, and a file whose later sectors are missing.
Bytes lsnAwkwardImage() {
    Disk disk = lsnDisk({lsnEntry("../UP", "", 9, 1), lsnEntry("A\\B:C", "/X", 9, 1), lsnEntry("..", "", 9, 1),
                         lsnEntry("TWICE", "", 9, 1), lsnEntry("TWICE", "", 10, 2), lsnEntry("CUT", "", 16, 3),
                         lsnEntry("\x83\x5C\x83:", "\x83|", 9, 1)},
                        2);
    writeLsnFile(disk, 9, patternBytes(512, 3));
    writeLsnFile(disk, 10, patternBytes(1024, 4));
    return buildImage({disk});
}

// Larger than the reader's 64 KiB window, with files on both sides of it and one across it.
Bytes largeLsnImage() {
    Disk disk = lsnDisk({lsnEntry("NEAR", "", 9, 2), lsnEntry("ACROSS", "", 120, 12), lsnEntry("FAR", "", 140, 3)}, 16);
    writeLsnFile(disk, 9, patternBytes(1024, 15));
    writeLsnFile(disk, 120, patternBytes(12 * 512, 16));
    writeLsnFile(disk, 140, patternBytes(3 * 512, 17));
    return buildImage({disk});
}

Bytes twoLsnDisks() {
    Disk first = lsnDisk({lsnEntry("ONE", "", 9, 1)}, 2);
    writeLsnFile(first, 9, patternBytes(512, 5));
    Disk second = lsnDisk({lsnEntry("TWO", "TXT", 12, 2)}, 2);
    second.name = "0123456789ABCDEF";
    second.media = 0xFF;
    writeLsnFile(second, 12, patternBytes(1024, 6));
    return buildImage({first, second});
}

Bytes tsImage() {
    Disk disk = tsDisk({tsEntry("MAIN", "BAS", 2, 1, 1000), tsEntry("ABCDEF", "TXT", 2, 9, 1536),
                        tsEntry("HIGH", "", 2, 11, 100), tsEntry("NONE", "", 2, 1, 0), tsEntry("FAR", "", 200, 1, 16)},
                       3);
    disk.name = "SEED TS";
    writeTsFile(disk, 2, 1, patternBytes(1000, 7));
    writeTsFile(disk, 2, 9, patternBytes(1024, 8));  // runs on into track 3, which is absent
    return buildImage({disk});
}

Bytes tsAwkwardImage() {
    Disk disk = tsDisk({tsEntry("../UP", "", 2, 1, 512), tsEntry(".", "", 2, 1, 512), tsEntry("A:B", "\\", 2, 2, 700),
                        tsEntry("TWICE", "", 2, 1, 512), tsEntry("TWICE", "", 2, 3, 60),
                        tsEntry("\x83\x5C\x83:", "\x83|", 2, 1, 512)},
                       3);
    writeTsFile(disk, 2, 1, patternBytes(5 * 512, 9));
    return buildImage({disk});
}

// Sectors of every shape the reader meets: other size codes, a count of 0, a duplicate ID, data
// sizes that differ from the size code. Header bytes 16 to 26 steer the reader target's lengths.
Bytes oddSectors() {
    Disk disk;
    Track& track = disk.tracks[0];
    for (int r = 1; r <= 4; ++r) track.sectors.push_back({0, 0, static_cast<std::uint8_t>(r), 1, patternBytes(256, 10), {}, {}});
    track.sectors.push_back({0, 0, 5, 3, patternBytes(1024, 11), {}, {}});
    track.sectors.push_back({0, 0, 6, 2, patternBytes(100, 12), {}, {}});
    track.sectors.push_back({0, 0, 6, 2, patternBytes(512, 13), {}, {}});
    track.sectors.push_back({0, 0, 7, 2, patternBytes(512, 14), 0, {}});
    disk.tracks[1] = formattedTrack(1, 9, 2);
    disk.tracks[1].sectors[4].dataSize = 2000;  // runs into the next sector's header
    Bytes bytes = buildImage({disk});
    const std::uint8_t steering[] = {1, 9, 0x00, 0x02, 0xD0, 0x07, 37};  // range 1..9, 512, 2000, 37
    std::copy(std::begin(steering), std::end(steering), bytes.begin() + 16);
    return bytes;
}

Bytes diskSizeZero() {
    Disk disk = lsnDisk({lsnEntry("SAME", "", 9, 1)}, 2);
    disk.diskSize = 0;
    return buildImage({disk});
}

// Pieces of both patterns, small and large, a start at the very first byte, and more than 100
// pieces, whose names change form.
std::vector<Seed> splitterSeeds() {
    const Bytes pieces = concat({kvzHeader(16), kvzPiece(120, 1), kvzPiece(40, 2), kvzPiece(200, 3), kvzPiece(101, 4)});
    return {
        {"pieces.kvz", pieces},
        {"pattern-2.kvz", concat({kvzHeader(8), kvzPiece(150, 5, kvzPattern2), kvzPiece(60, 6, kvzPattern2)})},
        {"both-patterns.kvz", concat({kvzHeader(4), kvzPiece(80, 7, kvzPattern2), kvzPiece(120, 8)})},
        {"start-at-1.kvz", concat({kvzPiece(130, 9), kvzPiece(110, 10)})},
        {"only-start-at-1.kvz", kvzPiece(130, 11)},
        {"102-starts.kvz", kvzBackToBackStarts(102)},
        {"no-start.kvz", kvzFiller(64)},
    };
}

// ---- The file systems: a disk of each with a couple of files, and damaged ones. Each keeps only
// the tracks its tables and files use, so that a seed is a few kilobytes.

Disk keepTracks(Disk disk, std::initializer_list<int> tracks) {
    for (auto at = disk.tracks.begin(); at != disk.tracks.end();) {
        at = std::find(tracks.begin(), tracks.end(), at->first) == tracks.end() ? disk.tracks.erase(at) : std::next(at);
    }
    return disk;
}

// A 640 KB FAT12 disk (80 x 2 x 8 x 512) with a BPB, of which only cylinders 0 and 1 are kept:
// its tables and clusters 2 to 11.
FatDisk fatDisk() { return FatDisk(twoDd640(), 2); }

Bytes fatImage(const FatDisk& fat) { return buildImage({fat.disk()}); }

// A file of 3 clusters, a folder with a file in it, and an empty file.
FatDisk fatSeed() {
    FatDisk fat = fatDisk();
    fat.entry(0, 0, "README  TXT", 0x20, 2, 2500);
    fat.chain(2, 4);
    const Bytes text = patternBytes(2500, 20);
    std::copy(text.begin(), text.end(), fat.cluster(2));
    fat.entry(0, 1, "FOLDER     ", 0x10, 5, 0);
    fat.link(5, 0xFFF);
    fat.folderLinks(5, 0);
    fat.entry(5, 2, "INNER   BIN", 0x01, 6, 700);
    fat.link(6, 0xFFF);
    const Bytes inner = patternBytes(700, 21);
    std::copy(inner.begin(), inner.end(), fat.cluster(6));
    fat.entry(0, 2, "EMPTY      ", 0x20, 0, 0);
    return fat;
}

// The first file's chain loops back, and the folder holds itself.
Bytes fatLoop() {
    FatDisk fat = fatSeed();
    fat.link(4, 3);
    fat.entry(5, 3, "SELF       ", 0x10, 5, 0);
    return fatImage(fat);
}

// A second entry over the first file's chain, and a size beyond the disk.
Bytes fatCrossLinked() {
    FatDisk fat = fatSeed();
    fat.entry(0, 3, "ALSO    TXT", 0x20, 3, 2000);
    fat.entry(0, 4, "HUGE       ", 0x20, 2, 0xFFFFFFF0);
    return fatImage(fat);
}

// An N88-BASIC 2D disk: the system track (track 37) and clusters 0-3 (tracks 0 and 1).
N88Disk n88Seed() {
    N88Disk disk = n88Disk("2D");
    addN88File(disk, "PROG", "BAS", 0x80, patternBytes(2600, 22), {0, 1});
    addN88File(disk, "TEXT", "", 0x00, concat({Bytes(300, 'A'), Bytes{0x1A}}), {2});
    addN88File(disk, "CODE", "", 0x01, patternBytes(900, 23), {3});
    return disk;
}

Bytes n88Small(const N88Disk& disk) {
    N88Disk small = disk;
    small.disk = keepTracks(disk.disk, {0, 1, 37});
    return n88Image(small);
}

Bytes n88Loop() {
    N88Disk disk = n88Seed();
    setN88Fat(disk, 1, 0);  // PROG: 0 -> 1 -> 0
    return n88Small(disk);
}

Bytes n88CrossLinked() {
    N88Disk disk = n88Seed();
    addN88Entry(disk, n88Entry("ALSO", "BAS", 0x80, 1));
    addN88Entry(disk, n88Entry("OUT", "", 0x00, 200));
    return n88Small(disk);
}

// A Hu-BASIC 2D disk: FAT and directory on track 0 and 1, files in clusters 2-4 (tracks 2-4).
HuDisk huSeed() {
    HuDisk hu(HuDisk::twoD);
    hu.writeFile({2, 3}, patternBytes(5000, 24));
    hu.addEntry(huEntry(0x01, "GAME", "BIN", 5000, 2, 0x8000, 0x8000, {0x86, 0x31, 0x15, 0x12, 0x30}));
    hu.writeFile({4}, concat({Bytes(200, 'B'), Bytes{0x1A}}));
    hu.addEntry(huEntry(0x04, "NOTE", "TXT", 0, 4));
    // A folder in cluster 5 that holds a file in cluster 6.
    hu.addEntry(huEntry(0x80, "FOLDER", "", 0, 5));
    hu.setFat(5, 0x8F);
    std::fill_n(hu.clusterData(5), 16 * 256, 0xFF);
    const Bytes inner = huEntry(0x02, "INNER", "BAS", 100, 6);
    std::copy(inner.begin(), inner.end(), hu.clusterData(5));
    hu.writeFile({6}, patternBytes(100, 27));
    std::copy_n("CZ8FB", 5, hu.sector(0));
    return hu;
}

Bytes huImage(const HuDisk& hu) { return buildImage({keepTracks(hu.disk(), {0, 1, 2, 3, 4, 5, 6})}); }

Bytes huLoop() {
    HuDisk hu = huSeed();
    hu.setFat(3, HuDisk::number(2));
    return huImage(hu);
}

Bytes huCrossLinked() {
    HuDisk hu = huSeed();
    hu.addEntry(huEntry(0x02, "ALSO", "BAS", 4096, 3));
    hu.addEntry(huEntry(0x80, "SUB", "", 0, 2));
    hu.addEntry(huEntry(0x80, "SYSTEM", "", 0, 0));  // a folder over the system's clusters
    return huImage(hu);
}

// An F-BASIC 2D disk: ID, FAT and directory on cylinders 0 and 1, clusters 0-2 on tracks 4 and 5.
FbDisk fbSeed() {
    FbDisk fb;
    fb.writeFile({0, 1}, patternBytes(3000, 25));
    fb.addEntry(fbEntry("PROGRAM", 0, false, false, 0));
    fb.writeFile({2}, concat({Bytes(500, 'C'), Bytes{0x1A}}));
    fb.addEntry(fbEntry("DATA", 1, true, false, 2));
    return fb;
}

Bytes fbImage(const FbDisk& fb) { return buildImage({keepTracks(fb.disk(), {0, 2, 3, 4, 5})}); }

Bytes fbLoop() {
    FbDisk fb = fbSeed();
    fb.setFat(1, 0);
    return fbImage(fb);
}

Bytes fbCrossLinked() {
    FbDisk fb = fbSeed();
    fb.addEntry(fbEntry("ALSO", 2, false, true, 1));
    fb.addEntry(fbEntry("OUT", 0, false, false, 200));
    return fbImage(fb);
}

// A CP/M disk of the pc88-2d definition: 40 x 2 x 16 x 256, four boot sides, 2 KB blocks, the
// directory in blocks 0 and 1 (track 4), data from block 2 (tracks 5 and 6). Track 1 stays, for the
// sides.
Bytes cpmEntryBytes(std::uint8_t user, std::string_view name11, std::uint8_t ex, std::uint8_t rc, const Bytes& blocks) {
    Bytes entry(32, 0);
    entry[0] = user;
    std::copy(name11.begin(), name11.end(), entry.begin() + 1);
    entry[12] = ex;
    entry[15] = rc;
    std::copy(blocks.begin(), blocks.end(), entry.begin() + 16);
    return entry;
}

Bytes cpmImage(const std::vector<Bytes>& entries) {
    constexpr std::size_t side = 16 * 256, directory = 4 * side, block = 2048;
    Bytes raw(4 * 2 * side, 0xE5);
    for (std::size_t i = 0; i < entries.size(); ++i) std::copy(entries[i].begin(), entries[i].end(), raw.begin() + directory + i * 32);
    const Bytes data = patternBytes(3 * block, 26);
    std::copy(data.begin(), data.end(), raw.begin() + directory + 2 * block);
    return buildImage({keepTracks(diskFromRaw(raw, 4, 2, 16, 1, 0), {1, 4, 5, 6})});
}

std::vector<Bytes> cpmFiles() {
    return {cpmEntryBytes(0, "HELLO   COM", 0, 24, {2, 3}), cpmEntryBytes(3, "README  TXT", 0, 5, {4})};
}

Bytes cpmCrossLinked() {
    std::vector<Bytes> entries = cpmFiles();
    entries.push_back(cpmEntryBytes(1, "ALSO    TXT", 0, 16, {3, 4}));
    entries.push_back(cpmEntryBytes(0, "LONGEST    ", 31, 0x80, {2, 3, 4}));  // an extent far past its blocks
    return cpmImage(entries);
}

std::vector<Seed> fileSystemSeeds() {
    return {
        {"fat.d88", fatImage(fatSeed())}, {"fat-loop.d88", fatLoop()}, {"fat-cross-linked.d88", fatCrossLinked()},
        {"n88.d88", n88Small(n88Seed())}, {"n88-loop.d88", n88Loop()}, {"n88-cross-linked.d88", n88CrossLinked()},
        {"hubasic.d88", huImage(huSeed())}, {"hubasic-loop.d88", huLoop()}, {"hubasic-cross-linked.d88", huCrossLinked()},
        {"fbasic.d88", fbImage(fbSeed())}, {"fbasic-loop.d88", fbLoop()}, {"fbasic-cross-linked.d88", fbCrossLinked()},
        {"cpm.d88", cpmImage(cpmFiles())}, {"cpm-cross-linked.d88", cpmCrossLinked()},
    };
}

Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 1;
    }
    const fs::path dir = argv[1];
    const Bytes lsn = lsnImage(), ts = tsImage();
    const std::vector<Seed> reader{
        {"lsn.d88", lsn},
        {"ts.d88", ts},
        {"two-disks.d88", twoLsnDisks()},
        {"odd-sectors.d88", oddSectors()},
        {"disk-size-zero.d88", diskSizeZero()},
        {"cut-in-a-sector.d88", cut(lsn, 0x2B0 + 16 + 9 * 528 + 300)},
        {"header-only.d88", cut(lsn, 0x2B0)},
        {"larger-than-the-window.d88", largeLsnImage()},
    };
    const std::vector<Seed> d88lsn{
        {"lsn.d88", lsn},
        {"awkward.d88", lsnAwkwardImage()},
        {"two-disks.d88", twoLsnDisks()},
        {"disk-size-zero.d88", diskSizeZero()},
        {"larger-than-the-window.d88", largeLsnImage()},
    };
    const std::vector<Seed> d88ts{
        {"ts.d88", ts},
        {"awkward.d88", tsAwkwardImage()},
        {"cut-in-the-directory.d88", cut(ts, 0x2B0 + 10 * 528 + 5 * 272)},
    };
    bool saved = true;
    for (const auto& [target, seeds] : {std::pair{"reader", reader}, {"info", reader}, {"d88lsn", d88lsn}, {"d88ts", d88ts},
                                        {"splitter", splitterSeeds()}, {"filesys", fileSystemSeeds()}}) {
        for (const Seed& seed : seeds) saved = saveBytes((dir / target / seed.name).string(), seed.bytes) && saved;
    }
    return saved ? 0 : 1;
}
