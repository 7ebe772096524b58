// SHA-1 from OpenSSL's libcrypto.
#include <openssl/sha.h>

#include <string_view>

#include "sha1.h"
#include "text_output.h"

namespace platform {

// The digest is raw bytes in which a zero may occur, so the view is given its length instead of
// relying on a terminator.
std::string sha1Hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(bytes.data(), bytes.size(), digest);
    return hexBytes(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace platform
