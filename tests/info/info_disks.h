// Two small disks that the d88info tests share: one of each layout.
#pragma once

#include "d88_builder.h"

namespace d88test {

inline Disk gamesDisk() {
    Disk disk = lsnDisk({lsnEntry("GAME", "BAS", 20, 3), lsnEntry("README", "", 30, 1)}, 2);
    disk.name = "GAMES";
    disk.media = 0x10;
    return disk;
}

inline Disk mainDisk() { return tsDisk({tsEntry("MAIN", "BAS", 4, 1, 1000)}, 3); }

}  // namespace d88test
