// The checksums of a file's bytes that the JSON records give, in lower-case hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// CRC-32 as zip and PNG use it (zlib's crc32), 8 hex digits.
std::string crc32Hex(std::span<const std::uint8_t> bytes);
// SHA-1, 40 hex digits: OpenSSL's libcrypto on POSIX, the system's CNG (bcrypt) on Windows.
// Empty when the system would not compute it.
std::string sha1Hex(std::span<const std::uint8_t> bytes);
