#include "sha1_hash.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

std::uint32_t rotated(std::uint32_t value, int bits) { return value << bits | value >> (32 - bits); }

// The four rounds of twenty steps each, every step's function and constant fixed at compile
// time: the compression holds no branch, and the 80 words of the schedule are 16 in a ring.
// Inlined, so that every index is a constant (and the fuzz builds leave it untraced, as Sha1's own).
template <int step>
[[gnu::always_inline]] inline void compressStep(std::uint32_t (&w)[16], std::uint32_t (&v)[5]) {
    constexpr int at = step % 16;
    if constexpr (step >= 16) {
        w[at] = rotated(w[(step - 3) % 16] ^ w[(step - 8) % 16] ^ w[(step - 14) % 16] ^ w[at], 1);
    }
    std::uint32_t &a = v[(80 - step) % 5], &b = v[(81 - step) % 5], &c = v[(82 - step) % 5], &d = v[(83 - step) % 5],
                  &e = v[(84 - step) % 5];
    std::uint32_t f, k;
    if constexpr (step < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
    } else if constexpr (step < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
    } else if constexpr (step < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
    }
    // The new a goes where e was; the others move one place on by their names alone.
    e = rotated(a, 5) + f + e + k + w[at];
    b = rotated(b, 30);
}

template <int... steps>
[[gnu::always_inline]] inline void compressSteps(std::uint32_t (&w)[16], std::uint32_t (&v)[5],
                                                 std::integer_sequence<int, steps...>) {
    (compressStep<steps>(w, v), ...);
}

}  // namespace

void Sha1::compress(const std::uint8_t* block) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    }
    std::uint32_t v[5] = {state[0], state[1], state[2], state[3], state[4]};
    compressSteps(w, v, std::make_integer_sequence<int, 80>());
    for (int i = 0; i < 5; ++i) state[i] += v[i];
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
