// Writes the fuzz targets' seed corpora, from the same builders the tests use:
//   make_seeds DIR   ->  DIR/reader/*, DIR/info/*, DIR/d88lsn/*, DIR/d88ts/*, DIR/filesys/*, DIR/splitter/*
// The seeds are small (a few tracks) so that the fuzzer mutates them quickly.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "basic_builders.h"
#include "d88_builder.h"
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

// A PC 160 KB FAT12 disk (40 x 1 x 8 x 512: BPB, two FATs of one sector, 4 root sectors, data
// from sector 7 in clusters of one sector) holding A.TXT in clusters 2 and 3 and the folder SUB
// (cluster 4) with B.BIN in cluster 5; with looped, cluster 5 leads to itself.
Bytes fatImage(bool looped) {
    constexpr std::size_t sector = 512;
    Bytes raw(40 * 8 * sector, 0);
    const Bytes boot = {0xEB, 0x3C, 0x90, 'M',  'S',  'D',  'O',  'S',  '5',  '.',  '0',  0x00, 0x02, 0x01,
                        0x01, 0x00, 0x02, 0x40, 0x00, 0x40, 0x01, 0xFE, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00};
    std::copy(boot.begin(), boot.end(), raw.begin());
    raw[510] = 0x55, raw[511] = 0xAA;
    const auto link = [&](std::uint32_t cluster, std::uint32_t value) {
        for (std::size_t copy : {1u, 2u}) {
            std::uint8_t* at = raw.data() + copy * sector + cluster * 3 / 2;
            if (cluster % 2 == 0) {
                at[0] = static_cast<std::uint8_t>(value);
                at[1] = static_cast<std::uint8_t>((at[1] & 0xF0) | (value >> 8 & 0x0F));
            } else {
                at[0] = static_cast<std::uint8_t>((at[0] & 0x0F) | (value << 4 & 0xF0));
                at[1] = static_cast<std::uint8_t>(value >> 4);
            }
        }
    };
    link(0, 0xFFE), link(1, 0xFFF), link(2, 3), link(3, 0xFFF), link(4, 0xFFF), link(5, looped ? 5 : 0xFFF);
    const auto entry = [&](std::size_t at, std::string_view name, std::uint8_t attribute, std::uint8_t start,
                           std::uint16_t size) {
        std::uint8_t* e = raw.data() + at;
        std::copy(name.begin(), name.end(), e);
        e[11] = attribute;
        e[0x18] = 0x21, e[0x19] = 0x1A;  // 1993-01-01
        e[0x1A] = start;
        e[0x1C] = static_cast<std::uint8_t>(size), e[0x1D] = static_cast<std::uint8_t>(size >> 8);
    };
    const std::size_t root = 3 * sector, cluster4 = (7 + 2) * sector;
    entry(root, "A       TXT", 0x20, 2, 700);
    entry(root + 32, "SUB        ", 0x10, 4, 0);
    entry(cluster4, ".          ", 0x10, 4, 0);
    entry(cluster4 + 32, "..         ", 0x10, 0, 0);
    entry(cluster4 + 64, "B       BIN", 0x01, 5, looped ? 1024 : 300);
    const Bytes text = patternBytes(700, 21), bin = patternBytes(300, 22);
    std::copy(text.begin(), text.end(), raw.begin() + (7 + 0) * sector);
    std::copy(bin.begin(), bin.end(), raw.begin() + (7 + 3) * sector);
    return buildImage({diskFromRaw(raw, 40, 1, 8, 2, 0x00)});
}

// A CP/M disk in the geometry of the built-in definition pc88-2d (40 x 2 x 16 x 256, a boot area
// of 4 tracks, blocks of 2 KB, the directory in blocks 0 and 1): GAME.COM of 3000 bytes in blocks
// 2 and 3, the rest 0xE5.
Bytes cpmImage() {
    Bytes raw(40 * 2 * 16 * 256, 0xE5);
    const std::size_t area = 4 * 16 * 256;
    Bytes entry(32, 0);
    const std::string_view name = "GAME    COM";
    std::copy(name.begin(), name.end(), entry.begin() + 1);
    entry[15] = 24;  // records of 128 bytes
    entry[16] = 2, entry[17] = 3;
    std::copy(entry.begin(), entry.end(), raw.begin() + area);
    const Bytes data = patternBytes(3000, 23);
    std::copy(data.begin(), data.end(), raw.begin() + area + 2 * 2048);
    return buildImage({diskFromRaw(raw, 40, 2, 16, 1, 0x00)});
}

Bytes n88Image2d() {
    N88Disk disk = n88Disk("2D");
    addN88File(disk, "PROG", "BAS", 0x80, patternBytes(disk.layout.clusterSectors * 256 + 300, 24), {9, 2});
    addN88File(disk, "TEXT", "", 0x00, Bytes{'1', '0', ' ', 'E', 'N', 'D', '\r', '\n', 0x1A}, {5});
    return n88Image(disk);
}

Bytes huImage() {
    HuDisk hu(HuDisk::twoD);
    hu.writeFile({3}, patternBytes(300, 25));
    hu.addEntry(huEntry(0x02, "PROGRAM", "Bas", 300, 3));
    return buildImage({hu.disk()});
}

Bytes fbImage() {
    FbDisk fb;
    fb.writeFile({4}, patternBytes(300, 26));
    fb.addEntry(fbEntry("PROGRAM", 0, false, false, 4));
    return buildImage({fb.disk()});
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
    // Disks of the table's other file systems, for the report and d88extract.
    const std::vector<Seed> filesys{
        {"fat.d88", fatImage(false)},
        {"fat-looped-chain.d88", fatImage(true)},
        {"n88-2d.d88", n88Image2d()},
        {"hubasic-2d.d88", huImage()},
        {"fbasic-2d.d88", fbImage()},
        {"cpm-pc88-2d.d88", cpmImage()},
    };
    bool saved = true;
    for (const auto& [target, seeds] : {std::pair{"reader", reader}, {"info", reader}, {"d88lsn", d88lsn}, {"d88ts", d88ts},
                                        {"filesys", filesys}, {"splitter", splitterSeeds()}}) {
        for (const Seed& seed : seeds) saved = saveBytes((dir / target / seed.name).string(), seed.bytes) && saved;
    }
    return saved ? 0 : 1;
}
