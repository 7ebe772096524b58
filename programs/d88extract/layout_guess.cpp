/*
 * Takes the file system from the disk report's guess, if any.
 */
#include "layout_guess.h"

const filesys::FileSystem* fittingLayout(const DiskInfo& disk) {
    const LayoutFiles* guess = disk.guess();
    return guess != nullptr ? guess->system : nullptr;
}
