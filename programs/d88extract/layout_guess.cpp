#include "layout_guess.h"

const KnownLayout* fittingLayout(const DiskInfo& disk) {
    const LayoutFiles* guess = disk.guess();
    return guess != nullptr ? guess->known : nullptr;
}
