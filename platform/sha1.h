// SHA-1 of bytes by the system's own library: OpenSSL's libcrypto on POSIX, CNG on Windows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// 40 lower-case hex digits. Throws std::bad_alloc when the system cannot compute it (its
// library finds no memory for the work).
std::string sha1Hex(std::span<const std::uint8_t> bytes);
// Sets the system's library up, as its first hash would: called once before any thread, so that
// a library that sets itself up lazily does not do so where memory has run out. Throws
// std::bad_alloc as sha1Hex does.
void prepareSha1();

}  // namespace platform
