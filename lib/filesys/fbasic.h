// Fujitsu FM-7 F-BASIC disks: 2D and 2DD.
#pragma once

#include "file_system.h"

extern const filesys::FileSystem fbasicFileSystem;
