// Disks of the conversion model built in code: a fixture is written with the D88 builder's
// structures (so it shows each sector's fields and bytes) and seen through the model.
#pragma once

#include <string>
#include <vector>

#include "d88_builder.h"
#include "disk_model.h"

namespace convtest {

// The model of a builder disk; sector data point into built's own bytes, which must outlive it.
// Track index t is cylinder t / 2, head t % 2.
convert::Disk modelOf(const d88test::Disk& built);

// Every difference between two disks of the model (fields, sectors, bytes), one a line; empty
// when they are the same.
std::string differences(const convert::Disk& expected, const convert::Disk& actual);

// A track of sectors 1..count of size code n, IDs from the track's place, data a pattern.
d88test::Track patternTrack(int track, int count, int sizeCode, bool fm = false);

// A sector of the given ID, data, density byte (0x40 FM) and status.
d88test::Sector sectorOf(int c, int h, int r, int n, d88test::Bytes data, std::uint8_t density = 0, std::uint8_t status = 0);

// Losses one a line ("kind: N sectors, tracks 1 2"), for comparing and showing them.
std::string describe(const std::vector<convert::Loss>& losses);

}  // namespace convtest
