// SHA-1 of bytes by the system's own library: OpenSSL's libcrypto on POSIX, CNG on Windows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// 40 lower-case hex digits; empty when the system would not compute it.
std::string sha1Hex(std::span<const std::uint8_t> bytes);

}  // namespace platform
