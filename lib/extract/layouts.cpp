/*
 * Turns a slot's start fields into track, sector and byte size, and finds a layout by its program
 * name.
 */
#include "layouts.h"

FileStart decodeLsnStart(const std::uint8_t* slot) {
    const std::int32_t lsn = static_cast<std::int32_t>(d88::decodeLe16(slot + 11));
    // LSN 10 gives track 1, sector 2, as sectors count from 1.
    return {lsn / 9, lsn % 9 + 1, slot[13] * 512};
}

FileStart decodeTsStart(const std::uint8_t* slot) {
    return {slot[9], slot[10], static_cast<std::int32_t>(d88::decodeLe16(slot + 13))};
}

const Layout* extractorLayout(std::string_view programName) {
    for (const Layout* layout : {&lsnLayout, &tsLayout}) {
        if (programName == layout->programName) return layout;
    }
    return nullptr;
}
