// The SHA-256 hash the journal and the tools give for texts, and the random identities of operations
// and proposals.

#include "TMBCore/assistant/TMBMCPJournal.h"

#include "TMBCore/platform/crypto/TMBSHA256.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace TMB::Loftra {

std::string TMBMCPHash(std::string_view bytes)
{
    return TMBSHA256Hex(bytes);
}

std::string TMBMCPNewUUID()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes for an identity");
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string hex = TMBLowerHex(bytes.data(), bytes.size());
    for (char& digit : hex)
        digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

} // namespace TMB::Loftra
