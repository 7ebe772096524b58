/*
 * Inspects the disk and returns the layout its report guesses, if any.
 */
#include "layout_guess.h"

const KnownLayout* fittingLayout(d88::D88Image& image, std::int32_t disk) {
    const DiskInfo info = inspectDisk(image, disk);
    const LayoutFiles* guess = info.guess();
    return guess != nullptr ? guess->known : nullptr;
}
