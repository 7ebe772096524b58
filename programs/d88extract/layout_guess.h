// The file system d88extract reads a disk in: the one the disk's report says fits.
#pragma once

#include <cstdint>

#include "d88_image.h"
#include "info.h"

// nullptr when no file system fits the disk.
const filesys::FileSystem* fittingLayout(const DiskInfo& disk);
