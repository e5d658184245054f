// The source pane's mirror of the session's Markdown: the pane form, the offset map between the two
// forms, the smallest replacement for an edited pane text, and following a change of the source in place.

#include "TMBCore/views/TMBSourceMirror.h"

#include "TMBCore/session/TMBPieceText.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLineBreak(char16_t unit)
{
    return unit == u'\r' || unit == u'\n';
}

// A "\r" that is not the start of a "\r\n": next to other text it may join or split a break.
bool holdsLoneCarriageReturn(std::u16string_view text)
{
    for (std::size_t index = text.find(u'\r'); index != std::u16string_view::npos; index = text.find(u'\r', index + 1))
        if (index + 1 == text.size() || text[index + 1] != u'\n')
            return true;
    return false;
}

} // namespace

TMBSourceMirror::TMBSourceMirror(std::u16string_view source)
    : sourceLength_(source.size())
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
        } else if (unit == u'\r') {
            loneCarriageReturns_ = true;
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
    return replacementFor({0, pane_.size()}, edited);
}

std::optional<TMBSourceReplacement> TMBSourceMirror::replacementFor(TMBSlice window, std::u16string_view middle) const
{
    const std::u16string_view old = pane_;
    // The edited text is old[0, window.begin) + middle + old[window.end, old.size()).
    const std::size_t editedSize = old.size() - (window.end - window.begin) + middle.size();
    const std::size_t middleEnd = window.begin + middle.size();
    const auto edited = [&](std::size_t index) {
        if (index < window.begin)
            return old[index];
        return index < middleEnd ? middle[index - window.begin] : old[index - middleEnd + window.end];
    };
    std::size_t prefix = window.begin;
    while (prefix < old.size() && prefix < editedSize && old[prefix] == edited(prefix))
        ++prefix;
    if (prefix == old.size() && prefix == editedSize)
        return std::nullopt;
    if (prefix > 0 && prefix < old.size() && isLowSurrogate(old[prefix]))
        --prefix;
    // The units after the window are equal in both texts, as far back as the prefix allows.
    const std::size_t equalTail = std::min({old.size() - window.end, old.size() - prefix, editedSize - prefix});
    std::size_t oldEnd = old.size() - equalTail;
    std::size_t newEnd = editedSize - equalTail;
    while (oldEnd > prefix && newEnd > prefix && old[oldEnd - 1] == edited(newEnd - 1)) {
        --oldEnd;
        --newEnd;
    }
    if (oldEnd < old.size() && isLowSurrogate(old[oldEnd])) {
        ++oldEnd;
        ++newEnd;
    }
    TMBSourceReplacement replacement{.source = {sourceOffset(prefix), sourceOffset(oldEnd)}, .text = {}};
    replacement.text.reserve(newEnd - prefix);
    for (std::size_t index = prefix; index < newEnd; ++index) {
        const char16_t unit = edited(index);
        if (unit == TMBPaneLineBreak)
            replacement.text += lineBreak_;
        else
            replacement.text.push_back(unit);
    }
    return replacement;
}

std::uint64_t TMBSourceMirror::firstBreak() const
{
    const std::size_t pane = pane_.find(TMBPaneLineBreak);
    return pane == std::u16string::npos ? sourceLength_ : sourceOffset(pane);
}

bool TMBSourceMirror::apply(const TMBSourceReplacement& change)
{
    const TMBSlice source = change.source;
    if (source.begin > source.end || source.end > sourceLength_)
        return false;
    const std::uint64_t paneBegin = paneOffset(source.begin);
    const std::uint64_t paneEnd = paneOffset(source.end);
    if (sourceOffset(paneBegin) != source.begin || sourceOffset(paneEnd) != source.end)
        return false; // an end inside a "\r\n"
    if (loneCarriageReturns_ || holdsLoneCarriageReturn(change.text))
        return false; // a "\r" beside the change may become or stop being half of a "\r\n"
    const bool writesBreaks = std::any_of(change.text.begin(), change.text.end(), isLineBreak);
    const std::uint64_t first = firstBreak();
    if (source.begin <= first && (source.end > first || writesBreaks))
        return false;

    std::u16string units;
    std::vector<std::uint64_t> newDoubleBreaks;
    units.reserve(change.text.size());
    for (std::size_t index = 0; index < change.text.size(); ++index) {
        const char16_t unit = change.text[index];
        if (!isLineBreak(unit)) {
            units.push_back(unit);
            continue;
        }
        if (unit == u'\r' && index + 1 < change.text.size() && change.text[index + 1] == u'\n') {
            newDoubleBreaks.push_back(paneBegin + units.size());
            ++index;
        }
        units.push_back(TMBPaneLineBreak);
    }
    pane_.replace(paneBegin, paneEnd - paneBegin, units);
    const auto removedBegin = std::lower_bound(doubleBreaks_.begin(), doubleBreaks_.end(), paneBegin);
    const auto removedEnd = std::lower_bound(removedBegin, doubleBreaks_.end(), paneEnd);
    const std::int64_t shift = std::int64_t(units.size()) - std::int64_t(paneEnd - paneBegin);
    for (auto later = removedEnd; later != doubleBreaks_.end(); ++later)
        *later = std::uint64_t(std::int64_t(*later) + shift);
    const auto inserted = doubleBreaks_.erase(removedBegin, removedEnd);
    doubleBreaks_.insert(inserted, newDoubleBreaks.begin(), newDoubleBreaks.end());
    sourceLength_ = sourceLength_ - (source.end - source.begin) + change.text.size();
    return true;
}

std::optional<TMBSourceReplacement> TMBSourceMirror::changeBetween(const TMBPieceText& before, const TMBPieceText& after)
{
    std::size_t prefix = before.commonPrefix(after);
    if (prefix == before.size() && prefix == after.size())
        return std::nullopt;
    const std::size_t suffixLimit = std::min(before.size(), after.size()) - prefix;
    std::size_t suffix = before.commonSuffix(after, suffixLimit);
    // Never end inside a surrogate pair or a "\r\n" of either text.
    const auto splits = [](const TMBPieceText& text, std::size_t at) {
        return at > 0 && at < text.size() &&
               ((isHighSurrogate(text[at - 1]) && isLowSurrogate(text[at])) ||
                (text[at - 1] == u'\r' && text[at] == u'\n'));
    };
    while (prefix > 0 && (splits(before, prefix) || splits(after, prefix)))
        --prefix;
    while (suffix > 0 && (splits(before, before.size() - suffix) || splits(after, after.size() - suffix)))
        --suffix;
    const std::size_t afterEnd = after.size() - suffix;
    std::u16string scratch;
    const std::u16string_view units = after.slice(prefix, afterEnd, scratch);
    return TMBSourceReplacement{.source = {prefix, before.size() - suffix}, .text = std::u16string(units)};
}

} // namespace TMB::Loftra
