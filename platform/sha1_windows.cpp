// SHA-1 from the system's CNG (bcrypt).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "sha1.h"
#include "text_output.h"

namespace platform {

// After the provider is open, each step runs only while done holds: the first failure skips the
// later ones, yet both handles are released before the throw.
std::string sha1Hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[20];
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    while (done && !bytes.empty()) {
        // BCryptHashData counts in a 32-bit ULONG, so the input goes in pieces of at most 1 GiB:
        // 2.5 GiB takes three calls. Empty input makes no call and goes straight to
        // BCryptFinishHash.
        const std::size_t count = std::min<std::size_t>(bytes.size(), 1u << 30);
        done = BCRYPT_SUCCESS(
            BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count), 0));
        bytes = bytes.subspan(count);
    }
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) throw std::bad_alloc();
    return hexBytes(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void prepareSha1() { sha1Hex({}); }

}  // namespace platform
