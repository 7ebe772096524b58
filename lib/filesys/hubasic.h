// Sharp X1 Hu-BASIC disks (and S-OS SWORD ones, which share the layout): 2D, 2DD and 2HD.
#pragma once

#include "file_system.h"

extern const filesys::FileSystem hubasicFileSystem;
