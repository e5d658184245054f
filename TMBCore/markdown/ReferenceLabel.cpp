// Normalisation of link and footnote labels, so that labels differing only in case or spacing match.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/TextUnits.h"

#include <algorithm>
#include <array>

namespace TMB::Loftra {
namespace {

struct CaseFolding {
    char32_t point;
    std::u16string_view folded;
};

#include "CaseFoldingTable.inc"

// Only these four separate words of a label; FF, VT and Unicode spaces are ordinary characters here.
bool labelWhitespace(char16_t unit)
{
    return unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u' ';
}

const CaseFolding* folding(char32_t point)
{
    const auto entry = std::lower_bound(caseFoldings.begin(), caseFoldings.end(), point,
                                        [](const CaseFolding& f, char32_t p) { return f.point < p; });
    return entry != caseFoldings.end() && entry->point == point ? &*entry : nullptr;
}

} // namespace

std::u16string TMBReferenceLabel(std::u16string_view label)
{
    std::u16string out;
    out.reserve(label.size());
    bool spacePending = false;
    std::size_t index = 0;
    while (index < label.size()) {
        const char16_t unit = label[index];
        if (labelWhitespace(unit)) {
            spacePending = !out.empty();
            ++index;
            continue;
        }
        if (spacePending) {
            out += u' ';
            spacePending = false;
        }
        const auto [point, length] = detail::codePointAt(label, index);
        if (const CaseFolding* entry = folding(point)) {
            out += entry->folded;
        } else {
            out += label.substr(index, length);
        }
        index += length;
    }
    return out;
}

} // namespace TMB::Loftra
