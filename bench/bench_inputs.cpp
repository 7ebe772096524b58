/*
 * Builds repeatable benchmark inputs, some returned as bytes and some written to a path. Random
 * choices come from a generator local to each call, seeded by a constant or by the caller, so
 * equal arguments give equal draws. Disk images are planned as a directory first and then filled
 * with file data.
 */
#include "bench_inputs.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "kvz_builder.h"

using namespace d88test;

namespace {

// A fixed sequence, so that every run of the benchmark gets the same inputs.
struct Lcg {
    std::uint32_t state;
    // The low bits of such a generator repeat quickly, so they are shifted out, leaving a 24-bit
    // result.
    std::uint32_t next() { return state = state * 1664525u + 1013904223u, state >> 8; }
};

constexpr int lsnTracks = 80;
constexpr int lsnFirstFileSector = 7;  // after the boot sector and the six directory sectors
constexpr int lsnMaxEntries = 190;

// Files of 1 to 7 sectors from LSN 7 on, until the disk or the directory is full.
Disk fullLsnDisk(int diskIndex, Lcg& random) {
    struct File {
        std::uint16_t lsn;
        std::uint8_t sectors;
    };
    std::vector<File> files;
    std::vector<Bytes> entries;
    const int end = lsnTracks * 9;
    for (int lsn = lsnFirstFileSector; lsn < end && entries.size() < lsnMaxEntries;) {
        // The last file is cut to fit: at LSN 718 a draw of 5 becomes 2 sectors, ending at 720.
        const int sectors = std::min<int>(1 + static_cast<int>(random.next() % 7), end - lsn);
        char name[16];
        std::snprintf(name, sizeof name, "D%02dF%03d", diskIndex, static_cast<int>(entries.size()));
        entries.push_back(lsnEntry(name, "BIN", static_cast<std::uint16_t>(lsn),
                                   static_cast<std::uint8_t>(sectors)));
        files.push_back({static_cast<std::uint16_t>(lsn), static_cast<std::uint8_t>(sectors)});
        lsn += sectors;
    }
    Disk disk = lsnDisk(entries, lsnTracks);
    for (const File& file : files) {
        // Only the low byte of the LSN is passed, so files at LSN 7 and 263 get the same value.
        writeLsnFile(disk, file.lsn,
                     patternBytes(std::size_t{file.sectors} * 512, static_cast<std::uint8_t>(file.lsn)));
    }
    return disk;
}

}  // namespace

Bytes fullLsnImage(int diskCount) {
    // One generator runs through all disks, so their layouts differ, and a larger diskCount leaves
    // the earlier disks' layouts unchanged.
    Lcg random{12345};
    std::vector<Disk> disks;
    for (int d = 0; d < diskCount; ++d) disks.push_back(fullLsnDisk(d, random));
    return buildImage(disks);
}

// Returns the largest piece size, or 0 when the stream failed or pieceCount is 0.
std::size_t writeKvzContainer(const std::string& path, std::size_t pieceCount) {
    Lcg random{54321};
    std::ofstream out(path, std::ios::binary);
    const auto put = [&out](const Bytes& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put(kvzHeader(32));
    std::size_t largest = 0;
    for (std::size_t i = 0; i < pieceCount; ++i) {
        // Sizes run from 4096 to 49495.
        const std::size_t size = 4096 + random.next() % 45400;
        largest = std::max(largest, size);
        put(kvzPiece(size, static_cast<std::uint8_t>(i)));
    }
    return out ? largest : 0;
}

bool writeSparseKvzContainer(const std::string& path) {
    constexpr std::int64_t length = 1'900'000'000;
    std::ofstream out(path, std::ios::binary);
    const Bytes signature = kvzSignature();
    // Each signature begins one byte before its start, the first at 1,859,999,999.
    for (const std::int64_t start : {length - 40'000'000, length - 10'000'000, length - 299, length - 49}) {
        out.seekp(start - 1);
        out.write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
    }
    // Writing the last byte fixes the length at exactly 1,900,000,000; the skipped ranges read as
    // zeros.
    out.seekp(length - 1);
    out.put('\0');
    return static_cast<bool>(out);
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    Lcg random{seed};
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random.next());
    return bytes;
}

Bytes zeroHeavyBytes(std::size_t size) {
    Lcg random{777};
    Bytes bytes(size, 0x00);
    const Bytes signature = kvzSignature();
    // Needs a signature of at most 5 bytes; below 6 bytes the buffer stays all zero.
    for (std::size_t at = 1 + random.next() % 20480; at + 5 <= size; at += 16384 + random.next() % 8192) {
        std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(at));
    }
    return bytes;
}
