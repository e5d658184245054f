// Comparisons of UTF-16 texts that every commit and every parse make: common prefix and suffix.

#include "TMBCore/session/SessionInternal.h"

#include <algorithm>
#include <cstring>

namespace TMB::Loftra::detail {
namespace {

// Whole blocks are compared with memcmp first; only the block holding the first difference is walked.
constexpr std::size_t comparisonBlock = 256;

bool sameUnits(const char16_t* a, const char16_t* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(char16_t)) == 0;
}

} // namespace

bool pairedText(std::u16string_view text)
{
    return firstUnpairedSurrogate(text) == text.size();
}

std::size_t commonPrefix(std::u16string_view a, std::u16string_view b, std::size_t known)
{
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t length = std::min(known, limit);
    while (length + comparisonBlock <= limit && sameUnits(a.data() + length, b.data() + length, comparisonBlock))
        length += comparisonBlock;
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

std::size_t commonSuffix(std::u16string_view a, std::u16string_view b, std::size_t limit, std::size_t known)
{
    limit = std::min({limit, a.size(), b.size()});
    std::size_t length = std::min(known, limit);
    while (length + comparisonBlock <= limit &&
           sameUnits(a.data() + a.size() - length - comparisonBlock, b.data() + b.size() - length - comparisonBlock,
                     comparisonBlock))
        length += comparisonBlock;
    while (length < limit && a[a.size() - 1 - length] == b[b.size() - 1 - length])
        ++length;
    return length;
}

KnownAgreement knownAgreement(const std::shared_ptr<const std::u16string>& before,
                              const std::shared_ptr<const std::u16string>& after,
                              const std::optional<TMBTextChange>& change)
{
    if (change && sameObject(change->from, before) && sameObject(change->to, after))
        return {change->prefix, change->suffix};
    return {};
}

} // namespace TMB::Loftra::detail
