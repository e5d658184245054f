// The source pane's mirror of the session's Markdown: the pane form, the offset map between the two
// forms, and the smallest replacement for an edited pane text.

#include "TMBCore/views/TMBSourceMirror.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

TMBSourceMirror::TMBSourceMirror(std::u16string_view source) : sourceLength_(source.size())
{
    pane_.reserve(source.size());
    bool styleKnown = false;
    for (std::size_t index = 0; index < source.size(); ++index) {
        const char16_t unit = source[index];
        if (unit != u'\r' && unit != u'\n') {
            pane_.push_back(unit);
            continue;
        }
        const bool crlf = unit == u'\r' && index + 1 < source.size() && source[index + 1] == u'\n';
        if (!styleKnown) {
            lineBreak_ = crlf ? u"\r\n" : std::u16string(1, unit);
            styleKnown = true;
        }
        if (crlf) {
            doubleBreaks_.push_back(pane_.size());
            ++index;
        }
        pane_.push_back(TMBPaneLineBreak);
    }
}

std::uint64_t TMBSourceMirror::sourceOffset(std::uint64_t paneOffset) const
{
    const auto before = std::lower_bound(doubleBreaks_.begin(), doubleBreaks_.end(), paneOffset);
    return std::min<std::uint64_t>(paneOffset, pane_.size()) + std::uint64_t(before - doubleBreaks_.begin());
}

std::uint64_t TMBSourceMirror::paneOffset(std::uint64_t sourceOffset) const
{
    // The k-th double break (0-based) at pane offset b occupies source [b + k, b + k + 2).
    std::uint64_t low = 0;
    std::uint64_t high = doubleBreaks_.size();
    while (low < high) {
        const std::uint64_t middle = (low + high) / 2;
        if (doubleBreaks_[middle] + middle + 1 < sourceOffset)
            low = middle + 1;
        else
            high = middle;
    }
    // `low` breaks end at or before sourceOffset; one that holds sourceOffset in its middle counts as
    // not yet passed, so the offset lands on the break itself.
    const std::uint64_t clamped = std::min(sourceOffset, sourceLength_);
    if (low < doubleBreaks_.size() && doubleBreaks_[low] + low + 1 == clamped)
        return doubleBreaks_[low];
    return clamped - low;
}

std::optional<TMBSourceReplacement> TMBSourceMirror::replacementFor(std::u16string_view edited) const
{
    const std::u16string_view old = pane_;
    const auto firstDifference = std::mismatch(old.begin(), old.end(), edited.begin(), edited.end());
    std::size_t prefix = std::size_t(firstDifference.first - old.begin());
    if (prefix == old.size() && prefix == edited.size())
        return std::nullopt;
    if (prefix > 0 && prefix < old.size() && isLowSurrogate(old[prefix]))
        --prefix;
    std::size_t oldEnd = old.size();
    std::size_t newEnd = edited.size();
    while (oldEnd > prefix && newEnd > prefix && old[oldEnd - 1] == edited[newEnd - 1]) {
        --oldEnd;
        --newEnd;
    }
    if (oldEnd < old.size() && isLowSurrogate(old[oldEnd])) {
        ++oldEnd;
        ++newEnd;
    }
    TMBSourceReplacement replacement{.source = {sourceOffset(prefix), sourceOffset(oldEnd)}, .text = {}};
    replacement.text.reserve(newEnd - prefix);
    for (const char16_t unit : edited.substr(prefix, newEnd - prefix)) {
        if (unit == TMBPaneLineBreak)
            replacement.text += lineBreak_;
        else
            replacement.text.push_back(unit);
    }
    return replacement;
}

} // namespace TMB::Loftra
