// CP/M 2.2 and 3 on a D88 disk, laid out by a diskdefs definition (see cpm_diskdefs.h).
#pragma once

#include "file_system.h"

namespace filesys {

extern const FileSystem cpmFileSystem;

}  // namespace filesys
