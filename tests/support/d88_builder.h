// Builds D88 images in code, so that a test shows the bytes it feeds the programs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace d88test {

using Bytes = std::vector<std::uint8_t>;

struct Sector {
    std::uint8_t c = 0, h = 0, r = 1, n = 2;
    Bytes data;
    std::optional<std::uint16_t> count;     // stored sector count; default: the track's sectors
    std::optional<std::uint16_t> dataSize;  // stored data size; default: data.size()
    std::uint8_t density = 0;  // 0x40 FM, 0 MFM
    std::uint8_t deleted = 0;  // 0x10: the deleted-data mark
    std::uint8_t status = 0;   // the dump's status of its read
};

struct Track {
    std::vector<Sector> sectors;
};

struct Disk {
    std::string name;  // at most 16 bytes are stored, NUL-filled
    std::uint8_t media = 0;
    std::uint8_t protect = 0;  // the write-protect byte
    bool olderHeader = false;  // a 672-byte header of 160 track entries, not 688 of 164
    std::map<int, Track> tracks;             // by track index, laid out in index order
    std::optional<std::uint32_t> diskSize;   // default: the disk's real length
    std::map<int, std::uint32_t> trackOffsets;  // overrides of single TrackTable entries
};

// Track t with sectors 1..sectors of size code n, ID C=t/2, H=t%2, data zero.
Track formattedTrack(int track, int sectors, int sizeCode);
// Tracks 0..trackCount-1, each formatted as above.
Disk formattedDisk(int trackCount, int sectorsPerTrack, int sizeCode);

// The first sector of the track with record number r, or nullptr.
Sector* findSector(Disk& disk, int track, int r);
// Writes bytes into consecutive sectors from (track, r), going on after lastR with sector
// firstR of the next track, as readSectors steps.
void writeRun(Disk& disk, int track, int r, int firstR, int lastR, const Bytes& bytes);

Bytes buildDisk(const Disk& disk);
Bytes buildImage(const std::vector<Disk>& disks);

// A 16-byte directory slot: name and extension filled with spaces (given bytes kept as they are).
Bytes lsnEntry(std::string_view name, std::string_view ext, std::uint16_t startLsn,
               std::uint8_t sectorCount);
Bytes tsEntry(std::string_view name, std::string_view ext, std::uint8_t startTrack,
              std::uint8_t startSector, std::uint16_t byteCount);
Bytes endMark();

// An LSN-layout disk of 80 tracks of nine 512-byte sectors; the directory holds the entries
// from slot 1 on, then an end mark.
Disk lsnDisk(const std::vector<Bytes>& entries, int trackCount = 80);
void writeLsnFile(Disk& disk, int startLsn, const Bytes& bytes);

// A track/sector-layout disk: ten 512-byte sectors a track, but track 1 holds sixteen 256-byte
// sectors; the directory holds the entries from slot 0 on, then an end mark.
Disk tsDisk(const std::vector<Bytes>& entries, int trackCount = 80);
void writeTsFile(Disk& disk, int track, int sector, const Bytes& bytes);

// n bytes of a pattern that differs from sector to sector, seeded so files differ too.
Bytes patternBytes(std::size_t n, std::uint8_t seed);
Bytes concat(std::initializer_list<Bytes> parts);

// Pseudo-random numbers, the same on every platform and compiler, unlike the standard
// distributions, so that every run gets the same inputs.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next() { return state = state * 1664525u + 1013904223u, state >> 8; }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// One header of a chain: its R (C, H and N are 0), its count and its data size.
struct ChainHeader {
    std::uint8_t r;
    std::uint16_t count;
    std::uint16_t dataSize;
};

// A disk whose track 0 holds the chain; every other track starts where starts says (header
// numbers of the chain; -1: absent).
Disk chainDisk(const std::vector<ChainHeader>& chain, const std::vector<int>& starts);

// A disk whose sectors hold a raw sector image (sectors in C, H, R order, R from 1, as tools such
// as mformat or mkfs.cpm write one): cylinders x heads tracks of spt sectors of size code n, at
// track index C x 2 + H. Bytes past the image are zeros.
Disk diskFromRaw(const Bytes& raw, int cylinders, int heads, int spt, int sizeCode, std::uint8_t media);
// The raw sector image of such a disk: every sector present in C, H, R order (missing ones as zeros).
Bytes rawFromDisk(const Disk& disk, int cylinders, int heads, int spt, int sizeCode);

// Writes the bytes to a file, making its directory first; false when that fails.
bool saveBytes(const std::string& path, const Bytes& bytes);

}  // namespace d88test
