// Edits that belong to a block quote or list item rather than to the text of one paragraph: several
// lines typed into a leaf inside a container or at one of its blank lines, a selected run of blank lines
// of one container, and the deletion of the line feed next to such a blank line. The projection shows
// each blank container line as an empty paragraph (a blank slot) that carries its container, so these
// edits rewrite the container's own lines: the line breaks and the container prefix behind each.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

constexpr const char* separatorRefusal =
    "Owned empty paragraph separator deletion changed a surviving glyph, token or owner";
constexpr const char* differentOwners = "Selected blank paragraph endpoints have different physical owners";
// Two line breaks (one blank line) stand between two blank slots of one owner; the last slot of the
// owner's run may have one more, the line that ends the container.
constexpr std::size_t ordinaryGapBreaks = 2;
constexpr std::size_t finalGapBreaks = 3;

bool ownsSlots(const TMBBlock* owner)
{
    return owner && (owner->kind == TMBBlockKind::blockQuote || owner->kind == TMBBlockKind::listItem);
}

bool isBlankSlot(const TMBVisualBlock& block, std::uint64_t at)
{
    return isKind(block, TMBBlockKind::paragraph) && block.source.begin == block.source.end &&
           block.visual.begin == at && block.visual.end == at;
}

// How many blank slots of a container stand at writing offset `at`. Only the records whose writing
// reaches `at` are read.
std::size_t ownedSlotsAt(const TMBVisualBlockList& blocks, std::uint64_t at)
{
    std::size_t count = 0;
    anyRecordReaching(blocks, {at, at}, [&](const TMBVisualBlock& block) {
        count += isBlankSlot(block, at) && block.owner ? 1 : 0;
        return false;
    });
    return count;
}

bool isLineBreak(char16_t unit)
{
    return unit == u'\n' || unit == u'\r';
}

// The length of the line break at `at` (CR LF counts as one), or 0.
std::size_t lineBreakAt(std::u16string_view source, std::size_t at, std::size_t end)
{
    if (at >= end || !isLineBreak(source[at]))
        return 0;
    return source[at] == u'\r' && at + 1 < end && source[at + 1] == u'\n' ? 2 : 1;
}

TMBSelectionSet caretSet(std::uint64_t offset)
{
    TMBSelectionSet set;
    set.active = {offset, offset};
    return set;
}

// One side of the line feed a separator deletion removes.
struct SeparatorEndpoint {
    std::uint64_t position = 0;
    std::vector<WritingAncestor> frames;
    const TMBBlock* owner = nullptr;
    bool slot = false;
};

enum class Side { start, end };

std::optional<SeparatorEndpoint> separatorEndpoint(const TMBLoftraSession& session,
                                                   const std::vector<WritingLeaf>& leaves, std::uint64_t at, Side side)
{
    const std::size_t slots = ownedSlotsAt(mapOf(session).blocks, at);
    if (slots > 1)
        return std::nullopt;
    if (slots == 1) {
        const std::optional<WritingSlot> slot = emptyWritingSlot(session, {at, at});
        if (!slot || !ownsSlots(slot->owner))
            return std::nullopt;
        return SeparatorEndpoint{
            .position = slot->position, .frames = slot->frames, .owner = slot->owner, .slot = true};
    }
    const WritingLeaf* edge = nullptr;
    for (const WritingLeaf& leaf : leaves) {
        if (leaf.visual.begin == leaf.visual.end || (side == Side::start ? leaf.visual.end : leaf.visual.begin) != at)
            continue;
        if (edge)
            return std::nullopt;
        edge = &leaf;
    }
    if (!edge)
        return std::nullopt;
    const std::vector<const TMBBlock*> path = writingPath(session, edge->block);
    const auto owner = std::find_if(path.rbegin(), path.rend(), [](const TMBBlock* block) { return ownsSlots(block); });
    if (owner == path.rend())
        return std::nullopt;
    const TMBSlice source = edge->block->source;
    const std::uint64_t position = side == Side::start
                                       ? source.end - trailingLineEnding(sourceOf(session).substr(0, source.end)).size()
                                       : source.begin;
    return SeparatorEndpoint{
        .position = position, .frames = writingAncestors(session, edge->block), .owner = *owner, .slot = false};
}

// Whether [from, to) of the source is line breaks only, each followed by the whole prefix.
bool prefixedBreaksOnly(std::u16string_view source, std::size_t from, std::size_t to, std::u16string_view prefix)
{
    while (from < to) {
        const std::size_t lineBreak = lineBreakAt(source, from, to);
        if (lineBreak == 0)
            return false;
        from += lineBreak;
        if (to - from < prefix.size() || source.substr(from, prefix.size()) != prefix)
            return false;
        from += prefix.size();
    }
    return true;
}

} // namespace

std::optional<EmptyWritingGap> emptyWritingSelection(const TMBLoftraSession& session, const TMBSelectionSet& selection)
{
    if (selection.spans.size() != 1 || selection.spans.front().begin >= selection.spans.front().end)
        return std::nullopt;
    const auto [a, b] = selection.spans.front();
    const TMBVisualMap& map = mapOf(session);
    if (a > map.text->size())
        throw std::out_of_range("visual range exceeds projection");
    const std::optional<WritingSlot> first = emptyWritingSlot(session, {a, a});
    if (!first || !ownsSlots(first->owner))
        return std::nullopt;
    const std::u16string_view shown = map.text->view().substr(a, b - a);
    if (std::any_of(shown.begin(), shown.end(), [](char16_t unit) { return unit != u'\n'; }))
        return std::nullopt;

    // The slot at each offset of the gap, when every offset holds exactly one slot of the same owner.
    const TMBBlock& owner = *first->owner;
    const TMBSlotOwner ownerRecord{.kind = owner.kind, .source = owner.source};
    std::vector<const TMBVisualBlock*> slots(b - a + 1, nullptr);
    bool uniform = true;
    for (const TMBVisualBlock& block : map.blocks) {
        if (block.visual.begin < a || block.visual.begin > b || !isBlankSlot(block, block.visual.begin))
            continue;
        const TMBVisualBlock*& entry = slots[block.visual.begin - a];
        uniform = uniform && !entry && block.owner && *block.owner == ownerRecord;
        entry = &block;
    }
    uniform = uniform && std::all_of(slots.begin(), slots.end(), [](const TMBVisualBlock* slot) { return slot; });
    if (!uniform && !writingEmptyBoundaries(session, {a, b}, first->frames))
        throw std::invalid_argument("Selected blank paragraphs do not share their actual owner");

    const std::u16string_view source = sourceOf(session);
    const std::u16string prefix = writingPrefix(session, &owner);
    std::uint64_t at = first->position;
    for (std::uint64_t v = a + 1; v <= b; ++v) {
        std::uint64_t slotPosition = 0;
        if (uniform) {
            slotPosition = slots[v - a]->source.begin;
        } else {
            const std::optional<WritingSlot> slot = emptyWritingSlot(session, {v, v});
            if (!slot || slot->owner != &owner)
                throw std::invalid_argument(differentOwners);
            slotPosition = slot->position;
        }
        if (slotPosition < at)
            throw std::invalid_argument(differentOwners);
        std::size_t breaks = 0;
        while (at < slotPosition) {
            const std::size_t lineBreak = lineBreakAt(source, at, slotPosition);
            if (lineBreak == 0)
                throw std::invalid_argument("Selected blank paragraph interval contains a body token");
            at += lineBreak;
            if (slotPosition - at < prefix.size() || source.substr(at, prefix.size()) != prefix)
                throw std::invalid_argument("Selected blank paragraph interval has incomplete framing");
            at += prefix.size();
            if (++breaks > finalGapBreaks)
                throw std::invalid_argument("Selected blank paragraph interval exceeds its projected gap");
        }
        if (at != slotPosition || breaks < ordinaryGapBreaks)
            throw std::invalid_argument("Selected blank paragraph interval lacks its complete physical gap");
        if (breaks == finalGapBreaks && v < map.text->size()) {
            const std::optional<WritingSlot> next = emptyWritingSlot(session, {v + 1, v + 1});
            if (next && next->owner == &owner)
                throw std::invalid_argument("Odd blank paragraph gap is not the final slot of its owner run");
        }
    }
    return EmptyWritingGap{.slot = *first, .source = {first->position, at}};
}

bool eraseOwnedSeparator(TMBLoftraSession& session, const TMBSelectionSet& target, const TMBSelectionSet& before)
{
    // One unit decides most deletions: the writing text is joined only for a line feed beside a blank slot.
    const TMBPieceText& shown = *mapOf(session).text;
    if (target.spans.size() != 1)
        return false;
    const TMBSlice span = target.spans.front();
    if (span.end != span.begin + 1 || span.end > shown.size() || shown[span.begin] != u'\n')
        return false;
    const std::uint64_t at = span.begin;
    // Only a line feed beside a blank slot is a separator this edit removes; the leaves are read for it.
    if (ownedSlotsAt(mapOf(session).blocks, at) != 1 && ownedSlotsAt(mapOf(session).blocks, at + 1) != 1)
        return false;
    const std::vector<WritingLeaf> leaves = writingLeaves(session);
    const std::optional<SeparatorEndpoint> start = separatorEndpoint(session, leaves, at, Side::start);
    const std::optional<SeparatorEndpoint> end = separatorEndpoint(session, leaves, at + 1, Side::end);
    const std::u16string_view source = sourceOf(session);
    if (!start || !end || !(start->slot || end->slot) || start->owner != end->owner || start->frames != end->frames ||
        start->position >= end->position || end->position > source.size())
        return false;
    if (!prefixedBreaksOnly(source, start->position, end->position, writingPrefix(session, start->owner)))
        return false;

    std::u16string edited(source);
    edited.erase(start->position, end->position - start->position);
    const TMBLoftraSession candidate(std::move(edited));
    std::u16string expected(shown.view());
    expected.erase(at, 1);

    const auto ownerSurvives = [&] {
        const std::optional<WritingSlot> slot = emptyWritingSlot(candidate, {at, at});
        if (slot && slot->frames == start->frames)
            return true;
        const std::vector<WritingLeaf> after = writingLeaves(candidate);
        return std::any_of(after.begin(), after.end(), [&](const WritingLeaf& leaf) {
            return leaf.visual.begin <= at && at <= leaf.visual.end &&
                   writingAncestors(candidate, leaf.block) == start->frames;
        });
    };
    const GlyphExpectation glyphs{.insertAt = at,
                                  .insertedLength = 0,
                                  .faceMask = 0,
                                  .set = true,
                                  .headingLoss = std::nullopt,
                                  .blockFree = std::nullopt};
    const TMBLoftraSession nothingInserted(u"");
    if (*mapOf(candidate).text != expected || !ownerSurvives() || writingFrames(candidate) != writingFrames(session) ||
        !selectionGlyphsPreserved(session, candidate, {span}, glyphs) ||
        !writingZeroAtomsPreserved(session, candidate, target, at, nothingInserted, false))
        throw std::invalid_argument(separatorRefusal);
    session.commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(caretSet(at)));
    return true;
}

bool replaceOwnedMultiline(TMBLoftraSession& session, const TMBSelectionSet& target, std::u16string_view text,
                           const TMBSelectionSet& before)
{
    if (!holdsLineBreak(text))
        return false;
    TMBSelectionSet selection = target;
    const std::uint64_t at = selection.spans.empty() ? selection.active.caret : selection.spans.front().begin;
    if (selection.spans.size() == 1 && selection.spans.front().begin == selection.spans.front().end)
        selection.spans.clear();
    const TMBSlice probe = selection.spans.empty() ? TMBSlice{at, at} : selection.spans.front();

    if (const std::optional<WritingLeaf> leaf = writingLeaf(session, probe)) {
        if (writingAncestors(session, leaf->block).empty())
            return false;
        for (const TMBSlice span : selection.spans) {
            const std::optional<WritingLeaf> owner = writingLeaf(session, span);
            if (!owner || owner->block != leaf->block)
                return false;
        }
    } else if (selection.spans.empty()) {
        const std::optional<WritingSlot> slot = emptyWritingSlot(session, probe);
        if (!slot || !ownsSlots(slot->owner))
            return false;
    } else if (!emptyWritingSelection(session, selection)) {
        return false;
    }

    const std::u16string typed = normalizedLineBreaks(text);
    TMBLoftraSession scratch(u"");
    scratch.replaceVisual({0, 0}, typed);
    if (*mapOf(scratch).text != typed)
        throw std::invalid_argument("Literal multiline input has no faithful paragraph projection");
    TMBLoftraSession candidate{std::u16string(sourceOf(session))};
    candidate.pasteVisualFragmentImpl(selection, sourceOf(scratch), TMBInsertedText::typed);
    session.commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(caretSet(at + typed.size())));
    return true;
}

} // namespace TMB::Loftra::detail
