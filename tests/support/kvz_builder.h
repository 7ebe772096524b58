// Builds KVZ containers in code, so that a test shows the bytes it feeds KVZ_Cutter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d88_builder.h"  // Bytes, concat

namespace d88test {

inline constexpr std::uint8_t kvzPattern1 = 0x06;
inline constexpr std::uint8_t kvzPattern2 = 0x05;

// The four bytes a piece starts with: first (0x01 or 0x02), 0x00, the pattern byte, 0x00.
Bytes kvzSignature(std::uint8_t pattern = kvzPattern1, std::uint8_t first = 0x01);

// n letters: they hold no 0x00, 0x01 or 0x02, so no signature and no preceding byte.
Bytes kvzFiller(std::size_t n, std::uint8_t seed = 0);

// Bytes ahead of the first piece: letters, then 0x00 (a byte that lets the piece after it start).
Bytes kvzHeader(std::size_t size);

// A piece of size bytes (at least 5): its signature, letters, and a last byte of 0x00 so that a
// piece after it starts. The seed makes pieces of the same size differ.
Bytes kvzPiece(std::size_t size, std::uint8_t seed = 0, std::uint8_t pattern = kvzPattern1);

// count pattern-1 starts, one at every fourth position from 1 on, and a last byte so that the
// last signature does not end the file.
Bytes kvzBackToBackStarts(std::size_t count);

}  // namespace d88test
