// The layout d88extract reads a disk in: the one the disk's report says fits.
#pragma once

#include <cstdint>

#include "d88_image.h"
#include "info.h"

// nullptr when no layout fits the disk.
const KnownLayout* fittingLayout(const DiskInfo& disk);
