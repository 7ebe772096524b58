// A disk as every image format can state it: the D88 fields, track by track, sector by sector.
// The formats read into it and write from it; what a format cannot hold is found before writing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace convert {

struct Sector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    bool fm = false;       // recorded in single density
    bool deleted = false;  // carries the deleted-data address mark
    std::uint8_t status = 0;  // the read's result as a PC-98 BIOS reports it (0xB0 data CRC error, ...)
    // The data bytes as stored (may differ from 128 << n; empty for an ID with no data field).
    // They point into the input's bytes or into the Image's own store, which outlive the sector.
    std::span<const std::uint8_t> data;
};

struct Track {
    std::int32_t cylinder = 0, head = 0;  // the physical place it was read at
    std::vector<Sector> sectors;           // in rotation order, as recorded
};

struct Disk {
    std::string name;  // header name bytes, at most 16, no NUL
    bool writeProtected = false;
    std::uint8_t media = 0x00;  // the D88 media byte: 0x00 2D, 0x10 2DD, 0x20 2HD, 0x30 1D, 0x40 1DD
    std::vector<Track> tracks;  // in cylinder, then head order; tracks with no sector are left out
    // The disk's own bytes in a D88 input, header included, which a D88 output writes unchanged;
    // empty when it came from another format or was edited (then it is written from the fields).
    std::span<const std::uint8_t> original;
    // What of the input could not be read as its format describes it, one line each; a disk with
    // any is converted only when losses are allowed, and never copied as its own bytes.
    std::vector<std::string> damage;
};

// What a raw sector image does not say of itself: its geometry (0 everywhere: from the size)
// and the media byte (-1: from the rate class). Other formats ignore them.
struct Geometry {
    std::int32_t cylinders = 0, heads = 0, sectors = 0, sectorSize = 0;
};
struct ReadOptions {
    Geometry geometry;
    std::int32_t media = -1;
};

// The disks read from one input, and the bytes that sectors decoded (not copied) point into.
// Invariant: store is never resized after a sector points into it (reserve first).
struct Image {
    std::vector<Disk> disks;
    std::vector<std::string> damage;  // of the input as a whole (bytes after the last disk, ...)
    std::vector<std::uint8_t> store;
};

// What a target format cannot hold, one kind a line: how many sectors, which tracks.
struct Loss {
    std::string kind;     // "deleted marks", "statuses", "missing sectors", ...
    std::int64_t sectors = 0;
    std::vector<std::int32_t> tracks;  // track indexes (cylinder x 2 + head), ascending, each once
};

struct Format {
    const char* name;  // "d88", "raw", "imd", "hfe"
    std::span<const std::string_view> extensions;  // lower case, with the dot
    bool multiDisk;    // holds more than one disk in a file
    // Reads the bytes (which outlive the image) into disks; false with a one-line reason.
    bool (*read)(std::span<const std::uint8_t> bytes, const ReadOptions& options, Image& image, std::string& reason);
    // What writing the disk would lose.
    std::vector<Loss> (*losses)(const Disk& disk);
    // Appends the disks' bytes (keeping what it can where losses were allowed).
    void (*write)(std::span<const Disk> disks, std::vector<std::uint8_t>& out);
};

}  // namespace convert
