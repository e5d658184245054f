// The Unicode punctuation tests: P and S for the emphasis rules, P alone for autolink domains.

#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <algorithm>
#include <array>

namespace TMB::Loftra {
namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "PunctuationTables.inc"

template <std::size_t Size>
bool inRanges(const std::array<CodePointRange, Size>& ranges, char32_t codePoint)
{
    const auto range = std::lower_bound(ranges.begin(), ranges.end(), codePoint,
                                        [](const CodePointRange& r, char32_t point) { return r.last < point; });
    return range != ranges.end() && range->first <= codePoint;
}

} // namespace

bool TMBMarkdownPunctuation(char32_t codePoint)
{
    return inRanges(punctuationOrSymbolRanges, codePoint);
}

bool detail::hostPunctuation(char32_t codePoint)
{
    return inRanges(punctuationRanges, codePoint);
}

} // namespace TMB::Loftra
