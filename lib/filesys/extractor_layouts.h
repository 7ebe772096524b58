// The two directory layouts that d88lsn and d88ts read, as rows of the table of file systems.
#pragma once

#include "file_system.h"
#include "layouts.h"

namespace filesys {

extern const FileSystem lsnFileSystem;
extern const FileSystem tsFileSystem;

// The sectors an extractor's read of a file goes through, in the 512-byte chunks it reads,
// bytesRead of them: as the layout's volume lists them, also on a disk it does not fit.
std::vector<SectorPlace> layoutFileSectors(DiskSectors& disk, const Layout& layout, const FileStart& start,
                                           std::int32_t bytesRead);

}  // namespace filesys
