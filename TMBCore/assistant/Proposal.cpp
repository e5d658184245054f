// Proposals and their parts: creation from one range edit, labels, the target text, rebasing onto a
// new document text, acceptance, rejection and the snapshots that undo and redo an acceptance.

#include "TMBCore/assistant/TMBProposal.h"

#include "TMBCore/assistant/AssistantText.h"
#include "TMBCore/assistant/TMBMCPJournal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

// A part's label shows at most this many UTF-16 units of its first line.
constexpr std::size_t labelLimit = 60;

std::u16string_view trimmedSpacesAndTabs(std::u16string_view line)
{
    const auto blank = [](char16_t unit) { return unit == u' ' || unit == u'\t'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    return line;
}

// Both characters of a CRLF count as breaks, which yields an extra empty line that is skipped like
// other blank ones. For "\r\n  Hi\n" the lines at 0 and 1 are empty and the one from 2 to 6 gives
// "Hi".
std::u16string firstNonBlankLine(std::u16string_view text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string_view::npos)
            end = text.size();
        const std::u16string_view line = trimmedSpacesAndTabs(text.substr(start, end - start));
        if (!line.empty())
            return std::u16string(line);
        // When the last line ends at text.size(), this puts `start` one past it and ends the loop;
        // `start` equal to the size is still valid for substr.
        start = end + 1;
    }
    return {};
}

// A part that brings text is labelled by that text, a pure deletion by what it removes. The limit
// applies before "Remove: " is added, so such a label can be longer than labelLimit.
std::u16string partLabel(std::u16string_view newText, std::u16string_view oldText)
{
    const std::u16string line =
        detail::shortenedLabel(firstNonBlankLine(newText.empty() ? oldText : newText), labelLimit);
    if (!newText.empty())
        return line.empty() ? u"Blank lines" : line;
    return line.empty() ? u"Remove blank lines" : u"Remove: " + line;
}

// Ranges are half-open, so neighbours that merely touch do not overlap: [3, 5) and [5, 8) are
// apart. An insertion collides with a range just when strictly inside it: for [10, 14) position 12
// does, 10 and 14 do not. Two insertions at one position do collide, since their order would be
// undecided.
bool overlaps(std::uint64_t hunkStart, std::uint64_t hunkLength, std::uint64_t partStart, std::uint64_t partLength)
{
    if (hunkLength > 0 && partLength > 0)
        return hunkStart < partStart + partLength && partStart < hunkStart + hunkLength;
    if (hunkLength == 0 && partLength == 0)
        return hunkStart == partStart;
    if (hunkLength > 0)
        return hunkStart < partStart && partStart < hunkStart + hunkLength;
    return partStart < hunkStart && hunkStart < partStart + partLength;
}

// Ranges count UTF-16 units, not bytes, and the result is signed so that callers can subtract a
// longer old length from it.
std::int64_t utf16Length(std::string_view bytes)
{
    return static_cast<std::int64_t>(TMBFromUTF8(bytes).size());
}

} // namespace

TMBProposalPart TMBProposalPart::withRange(TMBHunkRange newRange, TMBPartState newState) const
{
    TMBProposalPart part = *this;
    part.range = newRange;
    part.state = newState;
    return part;
}

// At the same location an insertion comes before a replacement, and equal kinds go by index.
// rebuildTarget and didAcceptPart both rely on this order, so the target and the shifted ranges
// agree.
std::strong_ordering TMBProposalPartOrder(const TMBProposalPart& first, const TMBProposalPart& second)
{
    if (first.range.location != second.range.location)
        return first.range.location <=> second.range.location;
    const bool firstEmpty = first.range.length == 0;
    const bool secondEmpty = second.range.length == 0;
    if (firstEmpty != secondEmpty)
        return firstEmpty ? std::strong_ordering::less : std::strong_ordering::greater;
    return first.index <=> second.index;
}

// The given range is not kept as a part: the edit is applied to a copy of the base, and the
// differences between both texts become the parts, so one edit can give several. Returns null for
// text that is not valid UTF-8, a range outside the base or an edit that changes nothing.
std::shared_ptr<TMBProposal> TMBProposal::make(std::string_view baseData, TMBHunkRange range,
                                               std::string_view replacementData, TMBProposalOrigin origin)
{
    const auto base = detail::strictUTF16(baseData);
    const auto replacement = detail::strictUTF16(replacementData);
    if (!base || !replacement)
        return nullptr;
    // Subtracting from the size, once the location is known to fit, avoids the overflow that
    // location + length could have.
    if (range.location > base->size() || range.length > base->size() - range.location)
        return nullptr;
    // A boundary between the two halves of a surrogate pair would leave broken characters on both
    // sides of the edit.
    if (detail::splitsScalar(*base, range.location) || detail::splitsScalar(*base, range.location + range.length)) {
        return nullptr;
    }
    std::u16string target = *base;
    target.replace(range.location, range.length, *replacement);
    std::string targetData = TMBToUTF8(target);
    const auto hunks = TMBReviewedMarkdownChanges(baseData, targetData);
    if (!hunks || hunks->empty())
        return nullptr;

    std::shared_ptr<TMBProposal> proposal(new TMBProposal());
    proposal->uuid_ = TMBMCPNewUUID();
    proposal->origin_ = std::move(origin);
    proposal->receivedAt_ = std::chrono::system_clock::now();
    proposal->base_ = std::string(baseData);
    proposal->target_ = std::move(targetData);
    for (const TMBChangeHunk& hunk : *hunks) {
        const std::u16string newText = TMBFromUTF8(hunk.data);
        const std::u16string_view oldText = std::u16string_view(*base).substr(hunk.range.location, hunk.range.length);
        // The index equals the part's position in parts_; didAcceptPart and rejectPart use it to
        // look the part up.
        proposal->parts_.push_back({.index = proposal->parts_.size(),
                                    .range = hunk.range,
                                    .data = hunk.data,
                                    .label = partLabel(newText, oldText),
                                    .state = TMBPartState::pending});
    }
    return proposal;
}

// A conflicted part keeps the proposal unresolved, because the writer still has to reject it.
bool TMBProposal::isResolved() const
{
    return std::none_of(parts_.begin(), parts_.end(), [](const TMBProposalPart& part) {
        return part.state == TMBPartState::pending || part.state == TMBPartState::conflicted;
    });
}

std::vector<TMBProposalPart> TMBProposal::pendingPartsInOrder() const
{
    std::vector<TMBProposalPart> pending;
    std::copy_if(parts_.begin(), parts_.end(), std::back_inserter(pending),
                 [](const TMBProposalPart& part) { return part.state == TMBPartState::pending; });
    std::sort(pending.begin(), pending.end(), [](const TMBProposalPart& first, const TMBProposalPart& second) {
        return TMBProposalPartOrder(first, second) < 0;
    });
    return pending;
}

// Must run after each change of base_ or of the parts, since target_ is the base with just the
// pending parts applied. Going from the last part to the first keeps the earlier ranges valid: for
// "abcdef" with [4, 5) to "YZ" and [1, 2) to "X", the text becomes "abcdYZf", then "aXcdYZf".
void TMBProposal::rebuildTarget()
{
    std::u16string text = TMBFromUTF8(base_);
    const std::vector<TMBProposalPart> pending = pendingPartsInOrder();
    for (auto part = pending.rbegin(); part != pending.rend(); ++part) {
        text.replace(part->range.location, part->range.length, TMBFromUTF8(part->data));
    }
    target_ = TMBToUTF8(text);
}

// Moves the pending parts from coordinates of the old base to those of `data`, or marks them
// conflicted. Returns true whenever the text differs, even if no part moved; decided and
// conflicted parts are copied as they are.
bool TMBProposal::rebaseOntoData(std::string_view data)
{
    if (data == base_)
        return false;
    const std::u16string oldBase = TMBFromUTF8(base_);
    const std::optional<std::u16string> newText = detail::strictUTF16(data);
    std::vector<TMBChangeHunk> hunks;
    // If no comparison is available, the list stays empty and the shift 0; the text check further
    // down then decides whether a part still fits.
    if (newText)
        hunks = TMBReviewedMarkdownChanges(base_, data).value_or(std::vector<TMBChangeHunk>{});

    std::vector<TMBProposalPart> rebased;
    rebased.reserve(parts_.size());
    for (const TMBProposalPart& part : parts_) {
        if (part.state != TMBPartState::pending) {
            rebased.push_back(part);
            continue;
        }
        const std::uint64_t start = part.range.location;
        const std::uint64_t length = part.range.length;
        std::int64_t shift = 0;
        std::optional<TMBProposalPart> conflicted;
        for (const TMBChangeHunk& hunk : hunks) {
            if (overlaps(hunk.range.location, hunk.range.length, start, length)) {
                // The conflict is placed where the hunk begins in the new text: its old location
                // plus the growth of the hunks handled before it.
                const auto at = static_cast<std::uint64_t>(static_cast<std::int64_t>(hunk.range.location) + shift);
                conflicted = part.withRange({.location = at, .length = 0}, TMBPartState::conflicted);
                break;
            }
            // A hunk that ends at or before the part moves it by its growth: replacing [2, 5) with
            // five units shifts a part at 10 to 12. Text inserted exactly at the start of a
            // non-empty part also counts, so the part moves behind it.
            if (hunk.range.location + hunk.range.length <= start) {
                shift += utf16Length(hunk.data) - static_cast<std::int64_t>(hunk.range.length);
            }
        }
        if (conflicted) {
            rebased.push_back(*conflicted);
        } else if (!newText) {
            // Without a valid new text there is no position to show, hence the unknown location.
            rebased.push_back(part.withRange({.location = TMBUnknownLocation, .length = 0}, TMBPartState::conflicted));
        } else {
            const auto moved = static_cast<std::uint64_t>(static_cast<std::int64_t>(start) + shift);
            // A part stays pending just when the text it replaces stands unchanged at the new
            // place. An insertion has nothing to compare and needs only a position within the
            // text.
            const bool unchanged =
                moved + length <= newText->size() && std::u16string_view(*newText).substr(moved, length) ==
                                                         std::u16string_view(oldBase).substr(start, length);
            rebased.push_back(
                unchanged ? part.withRange({.location = moved, .length = length}, TMBPartState::pending)
                          : part.withRange({.location = std::min<std::uint64_t>(moved, newText->size()), .length = 0},
                                           TMBPartState::conflicted));
        }
    }
    // base_ is replaced together with the parts because pending ranges are meaningful against that
    // base alone.
    parts_ = std::move(rebased);
    base_ = std::string(data);
    rebuildTarget();
    return true;
}

// `resultData` must be the text with this part applied, as it becomes the new base. Pending parts
// ordered after the accepted one move by its growth: eight units in place of three shift a part at
// 20 to 25. An index out of range throws from at().
void TMBProposal::didAcceptPart(std::uint64_t index, std::string_view resultData)
{
    const TMBProposalPart accepted = parts_.at(index);
    const std::int64_t growth = utf16Length(accepted.data) - static_cast<std::int64_t>(accepted.range.length);
    std::vector<TMBProposalPart> updated;
    updated.reserve(parts_.size());
    for (const TMBProposalPart& part : parts_) {
        if (part.index == index) {
            updated.push_back(part.withRange(part.range, TMBPartState::accepted));
        } else if (part.state == TMBPartState::pending && TMBProposalPartOrder(accepted, part) < 0) {
            const auto moved = static_cast<std::uint64_t>(static_cast<std::int64_t>(part.range.location) + growth);
            updated.push_back(part.withRange({.location = moved, .length = part.range.length}, TMBPartState::pending));
        } else {
            updated.push_back(part);
        }
    }
    parts_ = std::move(updated);
    base_ = std::string(resultData);
    rebuildTarget();
}

void TMBProposal::didAcceptPendingParts(std::string_view resultData)
{
    for (TMBProposalPart& part : parts_) {
        if (part.state == TMBPartState::pending)
            part = part.withRange(part.range, TMBPartState::accepted);
    }
    base_ = std::string(resultData);
    rebuildTarget();
}

// Conflicted parts can be rejected as well as pending ones. False means nothing changed: the index
// is out of range or the part was already decided.
bool TMBProposal::rejectPart(std::uint64_t index)
{
    if (index >= parts_.size())
        return false;
    TMBProposalPart& part = parts_[index];
    if (part.state == TMBPartState::accepted || part.state == TMBPartState::rejected)
        return false;
    part = part.withRange(part.range, TMBPartState::rejected);
    rebuildTarget();
    return true;
}

void TMBProposal::restoreSnapshot(const TMBProposalSnapshot& snapshot)
{
    std::vector<TMBProposalPart> restored = snapshot.parts;
    const std::size_t common = std::min(restored.size(), parts_.size());
    for (std::size_t index = 0; index < common; ++index) {
        // A rejection made after the snapshot was taken outlives undo and redo. The exception is a
        // part the snapshot holds as accepted: its text is in the restored base, so it has to
        // count as accepted again.
        if (parts_[index].state == TMBPartState::rejected && restored[index].state != TMBPartState::accepted) {
            restored[index] = restored[index].withRange(restored[index].range, TMBPartState::rejected);
        }
    }
    parts_ = std::move(restored);
    base_ = snapshot.base;
    rebuildTarget();
}

} // namespace TMB::Loftra
