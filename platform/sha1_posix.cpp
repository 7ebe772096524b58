// SHA-1 from OpenSSL's libcrypto.
#include <openssl/sha.h>

#include <new>
#include <string_view>

#include "sha1.h"
#include "text_output.h"

namespace platform {

std::string sha1Hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    // libcrypto allocates for each hash, and says so when it cannot by giving no digest.
    if (SHA1(bytes.data(), bytes.size(), digest) == nullptr) throw std::bad_alloc();
    return hexBytes(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void prepareSha1() { sha1Hex({}); }

}  // namespace platform
