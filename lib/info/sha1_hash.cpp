#include "sha1_hash.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t rotated(std::uint32_t value, int bits) { return value << bits | value >> (32 - bits); }

}  // namespace

void Sha1::compress(const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotated(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t next = rotated(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotated(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void Sha1::add(const std::uint8_t* bytes, std::size_t count) {
    total += count;
    if (pendingCount > 0) {
        const std::size_t taken = std::min(count, sizeof pending - pendingCount);
        std::memcpy(pending + pendingCount, bytes, taken);
        pendingCount += taken;
        bytes += taken;
        count -= taken;
        if (pendingCount < sizeof pending) return;
        compress(pending);
        pendingCount = 0;
    }
    for (; count >= 64; bytes += 64, count -= 64) compress(bytes);
    if (count > 0) std::memcpy(pending, bytes, count);
    pendingCount = count;
}

std::string Sha1::hex() {
    const std::uint64_t bits = total * 8;
    std::uint8_t tail[72] = {0x80};
    const std::size_t padding = (pendingCount < 56 ? 56 : 120) - pendingCount;
    for (int i = 0; i < 8; ++i) tail[padding + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    add(tail, padding + 8);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint32_t word : state) {
        for (int shift = 28; shift >= 0; shift -= 4) text += digits[(word >> shift) & 15];
    }
    return text;
}
