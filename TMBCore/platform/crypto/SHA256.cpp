// SHA-256 through OpenSSL's digest interface, every step's answer checked.

#include "TMBCore/platform/crypto/TMBSHA256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace TMB {

namespace {

struct DigestReleaser {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Bytes are fed to the digest in pieces of at most this length, the width of the length argument
// of other digest interfaces; the pieces cost nothing.
constexpr std::size_t largestPiece = 4294967295u;

} // namespace

std::string TMBSHA256Hex(std::string_view bytes)
{
    const std::unique_ptr<EVP_MD_CTX, DigestReleaser> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    for (std::size_t offset = 0; offset < bytes.size(); offset += largestPiece) {
        const std::size_t length = std::min(largestPiece, bytes.size() - offset);
        if (EVP_DigestUpdate(context.get(), bytes.data() + offset, length) != 1)
            throw std::runtime_error("SHA-256 is unavailable");
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
    return TMBLowerHex(digest.data(), length);
}

std::string TMBLowerHex(const unsigned char* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t index = 0; index < count; ++index) {
        text.push_back(digits[bytes[index] >> 4]);
        text.push_back(digits[bytes[index] & 0xF]);
    }
    return text;
}

} // namespace TMB
