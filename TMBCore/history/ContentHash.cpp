// The content hash of saved versions and portable items: SHA-256.

#include "TMBCore/history/TMBPortableHistory.h"

#include "TMBCore/platform/crypto/TMBSHA256.h"

namespace TMB::Loftra {

std::string TMBContentHash(std::string_view bytes)
{
    return TMBSHA256Hex(bytes);
}

} // namespace TMB::Loftra
