// MS-DOS FAT12 floppies: PC-98, PC/AT, MSX-DOS, FM TOWNS; with a BPB or with only the FAT's
// media byte.
#pragma once

#include "file_system.h"

extern const filesys::FileSystem fatFileSystem;
