// The read of a file whose bytes follow a chain of 256-byte sectors, as the BASIC file systems
// keep them (F-BASIC, Hu-BASIC): the one rule of whole, partial and missing for all of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk_sectors.h"
#include "file_system.h"

namespace filesys {

// Reads size bytes from the chain's sectors, in order, each found where sectorOf(linear) says
// ({c, h, r}). A length of 0 is an empty file unless the chain is broken; a read that stops early,
// or a broken chain that the length reaches the end of, is partial.
template <typename SectorOf>
FileRead readChain(DiskSectors& disk, const std::vector<std::int32_t>& sectors, bool complete, std::int64_t size,
                   SectorOf sectorOf) {
    constexpr std::int32_t sectorSize = 256;
    FileRead result;
    if (size <= 0) {
        if (!complete) result.state = ReadState::firstSectorMissing;
        return result;
    }
    const std::int64_t chainBytes = static_cast<std::int64_t>(sectors.size()) * sectorSize;
    result.bytes.assign(static_cast<std::size_t>(size), 0);
    std::uint8_t buffer[sectorSize];
    for (std::int32_t linear : sectors) {
        if (result.bytesRead >= size) break;
        const auto at = sectorOf(linear);
        if (!disk.read(at.c, at.h, at.r, buffer, sectorSize)) break;
        const std::int64_t take = std::min<std::int64_t>(sectorSize, size - result.bytesRead);
        std::memcpy(result.bytes.data() + result.bytesRead, buffer, static_cast<std::size_t>(take));
        result.bytesRead += take;
    }
    if (result.bytesRead == 0) {
        result.bytes.clear();
        result.state = ReadState::firstSectorMissing;
    } else if (result.bytesRead < size || (!complete && size >= chainBytes)) {
        result.state = ReadState::partial;
    } else {
        result.state = ReadState::whole;
    }
    return result;
}

}  // namespace filesys
