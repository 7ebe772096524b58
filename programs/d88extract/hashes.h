// The checksums of a file's bytes that the JSON records give, in lower-case hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// CRC-32 as zip and PNG use it (zlib's crc32), 8 hex digits.
std::string crc32Hex(std::span<const std::uint8_t> bytes);
// SHA-1 comes from the platform (sha1.h).
