#pragma once
// Fixing a drawn PDF's dates and file identifier, so that two builds of the same chapters give the
// same bytes: the dates become the chapters' newest modification date and the identifier a digest
// of the PDF itself.

#include <ctime>
#include <optional>
#include <string>

namespace TMB::Loftra {

// "D:yyyyMMddHHmmssZ00'00'" of the time in UTC.
std::string TMBPDFDateString(std::time_t stamp);

struct TMBReproduciblePDF {
    std::string bytes;
    // Why the PDF kept the dates and identifier its writer made; nothing when they were fixed.
    std::optional<std::string> notice;
};

// Cairo writes its dates without the "D:" prefix and no file identifier; its output is first
// brought to the standard form (the date strings rewritten, an /ID added to the trailer and the
// cross-reference offsets moved to match). Then /CreationDate, /ModDate and /ID, each found
// exactly once with the expected shape, are overwritten in place: the dates with the stamp and
// the identifier with the leading digits of the SHA-256 of the PDF taken with those places zeroed.
TMBReproduciblePDF TMBMakePDFReproducible(const std::string& drawn, std::time_t stamp);

} // namespace TMB::Loftra
