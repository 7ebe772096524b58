// HFE version 1 (the HxC floppy emulator's image): every track as the bit cells a drive would
// read, MFM or FM, with its gaps, address marks and CRCs; read back by decoding those cells.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk_model.h"

namespace convert {

// Reads one disk; the decoded data are kept in image.store, whose bytes no sector may point
// into yet.
bool readHfe(std::span<const std::uint8_t> bytes, const ReadOptions& options, Image& image, std::string& reason);
std::vector<Loss> hfeLosses(const Disk& disk);
// Writes the first disk: 250 kbit/s at 300 rpm, or for 2HD 500 kbit/s at 360 rpm (300 rpm when a
// track fits only the longer turn of a 1.44 MB disk).
void writeHfe(std::span<const Disk> disks, std::vector<std::uint8_t>& out);

}  // namespace convert
