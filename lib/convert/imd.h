// ImageDisk (.imd): a disk as a PC controller read it, track by track, with the sector marks and
// the data CRC errors it met. The disk name travels in the comment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk_model.h"

namespace convert {

// Reads one disk; compressed sectors point into fills kept in image.store (at most one run a
// fill byte), so memory does not grow with the input's claims. image's store must hold nothing
// that a sector points into yet.
bool readImd(std::span<const std::uint8_t> bytes, const ReadOptions& options, Image& image, std::string& reason);
std::vector<Loss> imdLosses(const Disk& disk);
// Writes the first disk, dated 01/01/1980 00:00:00 so that the same disk gives the same bytes.
void writeImd(std::span<const Disk> disks, std::vector<std::uint8_t>& out);

}  // namespace convert
