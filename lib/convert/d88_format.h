// D88 images: every disk of the file, every field of its header and of its sectors' headers.
#pragma once

#include "disk_model.h"

namespace convert {

// Tracks are placed by C x 2 + H, or by cylinder on single-sided media whose tracks say so, as
// d88info decides it; a damaged disk's damage is listed as d88info lists it.
bool readD88(std::span<const std::uint8_t> bytes, const ReadOptions& options, Image& image, std::string& reason);
// Tracks that no table entry can hold: a head other than 0 and 1, a place past the table's
// 164 entries, or a place another track of the disk already takes.
std::vector<Loss> d88Losses(const Disk& disk);
// A disk with its own bytes is written as they are; any other is written from its fields under
// a 688-byte header, sector headers as the sectors state them.
void writeD88(std::span<const Disk> disks, std::vector<std::uint8_t>& out);
// What writeD88 writes, as the pieces of the input it is, when every disk is written as its own
// bytes: a copy then needs no buffer of its own. Empty when a disk is written from its fields.
std::vector<std::span<const std::uint8_t>> d88Pieces(std::span<const Disk> disks);

}  // namespace convert
