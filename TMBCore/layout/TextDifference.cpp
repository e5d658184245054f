// Where two versions of a writing text differ: the stretches they share at the start and at the end.
// Typography, frame reuse and the proposal overlay all ask this of the previous and the current text on
// every keystroke, so whole blocks are compared with memcmp and only the block holding the first
// difference is walked unit by unit.

#include "TMBCore/layout/LayoutInternal.h"

#include <algorithm>
#include <cstring>

namespace TMB::Loftra::detail {

namespace {

constexpr std::size_t compareBlock = 256;

bool sameUnits(const char16_t* a, const char16_t* b, std::size_t count)
{
    return std::memcmp(a, b, count * sizeof(char16_t)) == 0;
}

} // namespace

std::size_t commonPrefix(std::u16string_view a, std::u16string_view b)
{
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t at = 0;
    while (at + compareBlock <= limit && sameUnits(a.data() + at, b.data() + at, compareBlock)) {
        at += compareBlock;
    }
    while (at < limit && a[at] == b[at]) {
        ++at;
    }
    return at;
}

std::size_t commonSuffix(std::u16string_view a, std::u16string_view b, std::size_t prefix)
{
    const std::size_t limit = std::min(a.size(), b.size()) - prefix;
    std::size_t length = 0;
    while (length + compareBlock <= limit && sameUnits(a.data() + a.size() - length - compareBlock,
                                                       b.data() + b.size() - length - compareBlock, compareBlock)) {
        length += compareBlock;
    }
    while (length < limit && a[a.size() - length - 1] == b[b.size() - length - 1]) {
        ++length;
    }
    return length;
}

} // namespace TMB::Loftra::detail
