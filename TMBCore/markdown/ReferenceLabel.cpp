// Normalisation of link and footnote labels, so that labels differing only in case or spacing match.

#include "TMBCore/markdown/TMBTextHelpers.h"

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

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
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
        char32_t point = unit;
        std::size_t length = 1;
        if (isHighSurrogate(unit) && index + 1 < label.size() && isLowSurrogate(label[index + 1])) {
            point = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(label[index + 1]) - 0xDC00);
            length = 2;
        }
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
