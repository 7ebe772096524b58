#include "hashes.h"

#include <algorithm>
#include <string_view>

#include <zlib.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/sha.h>
#endif

#include "text_output.h"

namespace {
std::string hexOf(const unsigned char* digest, std::size_t length) {
    return hexBytes(std::string_view(reinterpret_cast<const char*>(digest), length));
}
}  // namespace

std::string crc32Hex(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        // zlib takes a count of at most 4 GiB - 1 (uInt) a call.
        const std::size_t count = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, bytes.data(), static_cast<uInt>(count));
        bytes = bytes.subspan(count);
    }
    return formatText("%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
}

#ifdef _WIN32
std::string sha1Hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[20];
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    while (done && !bytes.empty()) {
        const std::size_t count = std::min<std::size_t>(bytes.size(), 1u << 30);
        done = BCRYPT_SUCCESS(
            BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count), 0));
        bytes = bytes.subspan(count);
    }
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return done ? hexOf(digest, sizeof digest) : std::string();
}
#else
std::string sha1Hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(bytes.data(), bytes.size(), digest);
    return hexOf(digest, sizeof digest);
}
#endif
