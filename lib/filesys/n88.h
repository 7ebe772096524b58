// N88-BASIC and N88-DOS data disks of the PC-8801 and of PC-98 N88-BASIC(86): 2D, 2DD and 2HD.
#pragma once

#include "file_system.h"

extern const filesys::FileSystem n88FileSystem;
