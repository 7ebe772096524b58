#include "hashes.h"

#include <algorithm>
#include <string_view>

#include <zlib.h>

#include "text_output.h"

std::string crc32Hex(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        // zlib takes a count of at most 4 GiB - 1 (uInt) a call.
        const std::size_t count = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, bytes.data(), static_cast<uInt>(count));
        bytes = bytes.subspan(count);
    }
    return formatText("%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
}

