// The content hash of saved versions and portable items: SHA-256 through OpenSSL.

#include "TMBCore/history/TMBPortableHistory.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

struct DigestReleaser {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Pieces are fed to the digest at most this long, the width of the length argument that other
// digest interfaces take; OpenSSL's own takes size_t, the pieces cost nothing.
constexpr size_t largestPiece = 4294967295u;

} // namespace

std::string TMBContentHash(std::string_view bytes)
{
    std::unique_ptr<EVP_MD_CTX, DigestReleaser> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available.");
    }
    for (size_t offset = 0; offset < bytes.size(); offset += largestPiece) {
        const size_t length = std::min(largestPiece, bytes.size() - offset);
        EVP_DigestUpdate(context.get(), bytes.data() + offset, length);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digestLength);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int index = 0; index < digestLength; ++index) {
        hex.push_back(digits[digest[index] >> 4]);
        hex.push_back(digits[digest[index] & 0xF]);
    }
    return hex;
}

} // namespace TMB::Loftra
