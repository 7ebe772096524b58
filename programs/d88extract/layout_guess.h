// The layout d88extract reads a disk in: the one the disk's report says fits.
#pragma once

#include <cstdint>

#include "d88_image.h"
#include "info.h"

// nullptr when no layout fits the disk. The image's selected disk and sector range change.
const KnownLayout* fittingLayout(d88::D88Image& image, std::int32_t disk);
