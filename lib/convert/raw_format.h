// Raw sector images: each track's sectors in R order, cylinders then heads, nothing else.
#pragma once

#include "disk_model.h"

namespace convert {

// The geometry of a raw image of this many bytes, for the standard sizes; all 0 for another.
Geometry standardGeometry(std::uint64_t size);
// The media byte of a geometry's rate class: 2HD above 7,168 bytes a track side, else 2D/1D up
// to 42 cylinders and 2DD/1DD beyond, single-sided on one head.
std::uint8_t mediaOfGeometry(const Geometry& geometry);

// The geometry given, else the one of the size; the media given, else the geometry's. IDs
// (C, H, 1..S, N), MFM, no marks; sectors point into bytes.
bool readRaw(std::span<const std::uint8_t> bytes, const ReadOptions& options, Image& image, std::string& reason);

// The geometry a raw image of the disk takes: the N most of its sectors have, the number of
// sectors most of its tracks end at, one head on single-sided media that uses no other, and the
// cylinders of the standard size of that track shape, else up to the disk's last cylinder, at
// most twice the disk's data bytes (at least 64 KiB) and maxRawSize.
inline constexpr std::uint64_t maxRawSize = std::uint64_t{4} << 20;
Geometry rawGeometry(const Disk& disk);
// Every kind of what a raw image of the disk does not hold, in a fixed order.
std::vector<Loss> rawLosses(const Disk& disk);
// Each disk's sectors in order of the raw geometry, each slot the first sector of its track with
// its R (data cut or padded with zeros to the sector size), a slot with none zeros.
void writeRaw(std::span<const Disk> disks, std::vector<std::uint8_t>& out);

}  // namespace convert
