// SHA-1 (FIPS 180-4), fed a part at a time: the disk report hashes sector data as it lists it,
// and the page, which has no system library, must give the same hash as the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha1 {
public:
    void add(const std::uint8_t* bytes, std::size_t count);
    // 40 lower-case hex digits of what was added; the hash is not fed further after it.
    std::string hex();

private:
    void compress(const std::uint8_t* block);

    std::uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::uint8_t pending[64] = {};  // the bytes of a block not yet whole
    std::size_t pendingCount = 0;
    std::uint64_t total = 0;  // bytes added
};
