/*
 * Puts together the pieces of KVZ test data from signatures, filler letters and closing zero
 * bytes, with concat from d88_builder joining them.
 */
#include "kvz_builder.h"

namespace d88test {

Bytes kvzSignature(std::uint8_t pattern, std::uint8_t first) { return {first, 0x00, pattern, 0x00}; }

Bytes kvzFiller(std::size_t n, std::uint8_t seed) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>('A' + (seed + i) % 26);
    return bytes;
}

Bytes kvzHeader(std::size_t size) { return concat({kvzFiller(size - 1), Bytes{0x00}}); }

Bytes kvzPiece(std::size_t size, std::uint8_t seed, std::uint8_t pattern) {
    // Signature and closing zero take 5 bytes; a smaller size would wrap around in the unsigned
    // subtraction.
    return concat({kvzSignature(pattern), kvzFiller(size - 5, seed), Bytes{0x00}});
}

Bytes kvzBackToBackStarts(std::size_t count) {
    Bytes bytes;
    bytes.reserve(count * 4 + 1);
    const Bytes signature = kvzSignature();
    for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), signature.begin(), signature.end());
    bytes.push_back(0x00);
    return bytes;
}

}  // namespace d88test
