// Quotes and lists around one top-level unit: a paragraph or heading standing in the document, in a
// quote of its own or in a one-item list, or an empty quote or item. The unit's Markdown is rebuilt
// from its body with the new marker and continuation; the writing text and every other top-level
// block stay as they were, proven on a copy of the session parsed from the live one (RewriteProofs.cpp)
// before the one revision is written.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

// The largest enum value setBlockContainer accepts. A container added above it is refused until
// this is raised, and it also needs a case in formOf, which otherwise gives it empty strings.
constexpr int lastContainer = 4;

// The marker opens the unit's first line and the continuation opens the lines after it. Both view
// string literals, so a form can be copied and kept freely.
struct ContainerForm {
    std::u16string_view marker;
    std::u16string_view continuation;
};

// A list continuation is as wide as the list marker, so later lines stay in the item: two spaces
// for "- ", three for "1. ". The "[ ] " of a task is item content in Markdown, so a task list also
// continues with two spaces.
ContainerForm formOf(TMBBlockContainer container)
{
    switch (container) {
    case TMBBlockContainer::quote:
        return {u"> ", u"> "};
    case TMBBlockContainer::bulletList:
        return {u"- ", u"  "};
    case TMBBlockContainer::orderedList:
        return {u"1. ", u"   "};
    case TMBBlockContainer::taskList:
        return {u"- [ ] ", u"  "};
    case TMBBlockContainer::none:
        break;
    }
    return {u"", u""};
}

bool textKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading;
}

// What stands in a top-level block. A null body means an empty quote or item; otherwise it points
// into the owner's tree and is valid only as long as that tree is.
struct OwnerShape {
    TMBBlockContainer container = TMBBlockContainer::none;
    const TMBBlock* body = nullptr;
};

// Reads a block as one container around at most one paragraph or heading. Anything richer, such as
// two list items, a nested list or a quote of two paragraphs, gives nullopt, so it is never
// rebuilt from a single body.
std::optional<OwnerShape> shapeOf(const TMBBlock& owner)
{
    if (textKind(owner.kind))
        return OwnerShape{.container = TMBBlockContainer::none, .body = &owner};
    if (owner.kind == TMBBlockKind::blockQuote) {
        if (owner.children.empty())
            return OwnerShape{.container = TMBBlockContainer::quote};
        if (owner.children.size() == 1 && textKind(owner.children.front().kind))
            return OwnerShape{.container = TMBBlockContainer::quote, .body = &owner.children.front()};
        return std::nullopt;
    }
    if (owner.kind != TMBBlockKind::list || owner.children.size() != 1 ||
        owner.children.front().kind != TMBBlockKind::listItem)
        return std::nullopt;
    const TMBBlock& item = owner.children.front();
    // The task test comes first, so an ordered list whose item is a task also reads as a task
    // list. Callers that care must look at `ordered` themselves.
    const TMBBlockContainer container = item.task       ? TMBBlockContainer::taskList
                                        : owner.ordered ? TMBBlockContainer::orderedList
                                                        : TMBBlockContainer::bulletList;
    if (item.children.empty())
        return OwnerShape{.container = container};
    if (item.children.size() == 1 && textKind(item.children.front().kind))
        return OwnerShape{.container = container, .body = &item.children.front()};
    return std::nullopt;
}

// Compares two block trees with an explicit stack instead of recursion. Source is compared as
// text, not by offsets, because blocks after a rewritten unit may have shifted. Child counts are
// compared before children are paired, which keeps the shared index valid on both sides.
bool identical(std::u16string_view liveText, const TMBBlock& live, std::u16string_view candidateText,
               const TMBBlock& candidate)
{
    std::vector<std::pair<const TMBBlock*, const TMBBlock*>> pending{{&live, &candidate}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a->kind != b->kind || a->level != b->level || a->text != b->text || a->startNumber != b->startNumber ||
            a->alignment != b->alignment || a->ordered != b->ordered || a->tight != b->tight || a->task != b->task ||
            a->checked != b->checked || a->generated != b->generated || a->children.size() != b->children.size() ||
            liveText.substr(a->source.begin, a->source.end - a->source.begin) !=
                candidateText.substr(b->source.begin, b->source.end - b->source.begin))
            return false;
        for (std::size_t k = 0; k < a->children.size(); ++k)
            pending.emplace_back(&a->children[k], &b->children[k]);
    }
    return true;
}

std::vector<TMBSlice> protectedRanges(const TMBBlock& body)
{
    std::vector<TMBSlice> ranges;
    walkInlines(body.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
        if (node.kind == TMBInlineKind::link || node.kind == TMBInlineKind::image) {
            ranges.push_back(node.source);
            if (node.kind == TMBInlineKind::image)
                return std::nullopt;
        }
        return 0;
    });
    std::sort(ranges.begin(), ranges.end(), [](TMBSlice a, TMBSlice b) { return a.begin < b.begin; });
    std::vector<TMBSlice> merged;
    for (const TMBSlice range : ranges) {
        // Touching ranges merge too: [3,9) and [9,12) become [3,12), so a line starting at 9 then
        // counts as inside a range.
        if (!merged.empty() && range.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, range.end);
        else
            merged.push_back(range);
    }
    return merged;
}

} // namespace

// Finds the one leaf or empty slot selected, climbs to its top-level owner, strips the old
// container from the body and tries rebuilt texts on copies. The first copy that passes every
// check is committed. Asking for the container already in place returns without a revision, and a
// request that cannot be met throws.
void TMBLoftraSession::setBlockContainer(const TMBSelectionSet& selection, TMBBlockContainer container)
{
    if (static_cast<std::uint32_t>(container) > static_cast<std::uint32_t>(lastContainer))
        throw std::invalid_argument("Unknown Block Container");
    const TMBSelectionSet before = selectionBefore(*this, selection);
    const std::vector<TMBSlice> spans = selection.spans.empty()
                                            ? std::vector<TMBSlice>{{selection.active.caret, selection.active.caret}}
                                            : selection.spans;
    std::optional<WritingLeaf> leaf;
    for (const TMBSlice span : spans) {
        const std::optional<WritingLeaf> found = writingLeaf(*this, span);
        // A bare caret may miss every leaf and is looked up as an empty slot below. With real
        // spans, each must lie in a leaf, and all in the same one.
        if ((!found && !selection.spans.empty()) || (found && leaf && found->block != leaf->block))
            throw std::invalid_argument("Block Container requires one writing block");
        if (found)
            leaf = found;
    }
    const std::u16string_view source = sourceOf(*this);
    const TMBBlock* targetBlock = leaf ? leaf->block : nullptr;
    TMBSlice visual = leaf ? leaf->visual : TMBSlice{selection.active.caret, selection.active.caret};
    // Where a new container goes when no block owns the place: the start of an empty document, or the
    // empty line the document offers between or after its blocks.
    std::uint64_t insertion = 0;
    // A slot owned by a block other than the document makes that block the target, as with an
    // empty quote. Any other slot gives an insertion point. Without a slot, only offset 0 of an
    // empty source is accepted, and `insertion` stays 0.
    if (!leaf) {
        const std::optional<WritingSlot> slot = emptyWritingSlot(*this, visual);
        if (slot && slot->owner && slot->owner->kind != TMBBlockKind::document)
            targetBlock = slot->owner;
        else if (slot)
            insertion = slot->position;
        else if (!(source.empty() && visual.begin == 0))
            throw std::invalid_argument("Block Container requires an actual writing surface");
        if (!targetBlock && container == TMBBlockContainer::none)
            return;
    }

    const TMBBlock* owner = nullptr;
    std::size_t ownerIndex = 0;
    OwnerShape shape;
    if (targetBlock) {
        const std::vector<const TMBBlock*> path = writingPath(*this, targetBlock);
        if (path.size() < 2)
            throw std::invalid_argument("Block Container requires a root writing owner");
        owner = path[1];
        ownerIndex = rootOf(*this).children.indexOf(*owner);
        const std::optional<OwnerShape> found = shapeOf(*owner);
        // The shape must agree with how the place was found: a leaf has to be the owner's sole
        // body, and an empty slot needs an owner without a body.
        if (!found || (leaf && found->body != leaf->block) || (!leaf && found->body)) {
            // A paragraph of a quote inside another container leaves that one quote.
            if (container == TMBBlockContainer::none && leaf && leaveInnerQuote(*this, *leaf, before))
                return;
            throw std::invalid_argument("Block Container cannot restructure this owner");
        }
        shape = *found;
        if (shape.container == container)
            return;
    }

    if (!owner) {
        const auto& children = rootOf(*this).children;
        // Counts the blocks ending at or before the insertion, which is the index the new unit
        // will take. With blocks ending at 5 and 12, inserting at 6 gives index 1.
        ownerIndex = static_cast<std::size_t>(std::count_if(
            children.begin(), children.end(), [&](const TMBBlock& child) { return child.source.end <= insertion; }));
    }
    const TMBSlice replaced = owner ? owner->source : TMBSlice{insertion, insertion};
    std::u16string body;
    std::vector<std::size_t> protectedStarts;
    if (shape.body) {
        const TMBSlice bodySlice = shape.body->source;
        const std::vector<TMBSlice> ranges = protectedRanges(*shape.body);
        const std::u16string oldPrefix =
            shape.container != TMBBlockContainer::none ? writingPrefix(*this, shape.body) : std::u16string();
        // Copies the body line by line, dropping the old prefix after each break: "a", CRLF, "> b"
        // with prefix "> " becomes "a", CRLF, "b". A later line without the prefix is kept whole.
        for (std::size_t at = bodySlice.begin; at < bodySlice.end;) {
            const std::size_t lineEnd =
                std::find_if(source.begin() + at, source.begin() + bodySlice.end, isLineBreak) - source.begin();
            body.append(source.substr(at, lineEnd - at));
            if (lineEnd == bodySlice.end)
                break;
            const std::size_t breakLength =
                source[lineEnd] == u'\r' && lineEnd + 1 < bodySlice.end && source[lineEnd + 1] == u'\n' ? 2 : 1;
            body.append(source.substr(lineEnd, breakLength));
            at = lineEnd + breakLength;
            if (at >= bodySlice.end)
                break;
            // The test uses the source offset, but the recorded start is an offset in `body`,
            // where the rebuild looks it up. For "[a", LF, "> b](u)" the recorded start is 3.
            if (std::any_of(ranges.begin(), ranges.end(),
                            [&](TMBSlice range) { return range.begin < at && at < range.end; }))
                protectedStarts.push_back(body.size());
            if (!oldPrefix.empty() && source.substr(at, oldPrefix.size()) == oldPrefix)
                at += oldPrefix.size();
        }
    } else if (owner) {
        body = std::u16string(endingOf(source, owner->source));
    }

    const ContainerForm form = formOf(container);
    const std::u16string ending = lineEndingFrom(source, replaced.begin);
    // Without a container the continuation is empty, so further passes would only build the same
    // unit again.
    const std::size_t outerAttempts = container == TMBBlockContainer::none ? 1 : 3;
    const std::size_t liveCount = rootOf(*this).children.size();
    const std::size_t expectedCount =
        liveCount + ((container != TMBBlockContainer::none || shape.body) ? 1 : 0) - (owner ? 1 : 0);
    // Pass 0 puts the continuation on every later line, pass 1 leaves it off lines that start
    // inside a link or image, and pass 2 leaves it off all of them.
    for (std::size_t k = 0; k < outerAttempts; ++k) {
        std::u16string unit(form.marker);
        for (std::size_t i = 0; i < body.size(); ++i) {
            unit.push_back(body[i]);
            // In a CRLF pair only the LF counts as the break, so the continuation never lands
            // between the two characters. A lone CR counts by itself.
            const bool lineBreak =
                body[i] == u'\n' || (body[i] == u'\r' && (i + 1 == body.size() || body[i + 1] != u'\n'));
            if (!lineBreak || i + 1 == body.size() || k == 2)
                continue;
            if (k == 1 && std::find(protectedStarts.begin(), protectedStarts.end(), i + 1) != protectedStarts.end())
                continue;
            unit.append(form.continuation);
        }
        const bool endsWithBreak = !unit.empty() && isLineBreak(unit.back());
        // Either way the unit is followed by a blank line: one more ending after a unit that
        // already ends in a break, two after one that doesn't.
        const std::u16string suffix = endsWithBreak ? ending : ending + ending;
        // The bare unit goes first, so extra line endings enter the document only when the text
        // without them fails a check.
        for (const std::u16string& attempt : {unit, ending + unit, unit + suffix, ending + unit + suffix}) {
            const TMBLoftraSession candidate = rewrittenCopy(*this, replaced, attempt);
            if (!sameWritingAndLinks(*this, candidate) ||
                !selectionGlyphsPreserved(*this, candidate, {visual},
                                          {.insertAt = 0,
                                           .insertedLength = 0,
                                           .faceMask = TMBFace::quote,
                                           .set = container == TMBBlockContainer::quote,
                                           .headingLoss = std::nullopt,
                                           .blockFree = std::nullopt}))
                continue;
            const auto& newChildren = rootOf(candidate).children;
            // Catches a unit that fused with a neighbour: a new bullet item read as part of an
            // adjacent list leaves one top-level block too few.
            if (newChildren.size() != expectedCount)
                continue;
            // False only when an empty container is removed; then no block is expected at
            // ownerIndex and the remaining blocks close up.
            const bool newUnit = container != TMBBlockContainer::none || shape.body;
            if (newUnit) {
                if (ownerIndex >= newChildren.size())
                    continue;
                const std::optional<OwnerShape> made = shapeOf(newChildren[ownerIndex]);
                if (!made || made->container != container || (made->body != nullptr) != (shape.body != nullptr))
                    continue;
                if (made->body && (made->body->kind != shape.body->kind || made->body->level != shape.body->level ||
                                   made->body->text != shape.body->text))
                    continue;
                const TMBBlock& list = newChildren[ownerIndex];
                // shapeOf reports a task list whether or not it is ordered or checked, so both are
                // tested here against the "- [ ] " marker.
                if (container == TMBBlockContainer::taskList && (list.ordered || list.children.front().checked))
                    continue;
                if (container == TMBBlockContainer::orderedList && (!list.ordered || list.startNumber != 1))
                    continue;
            }
            // Every other top-level block stays as it was. Outside the receipt's run the copy's parse kept the
            // live blocks, moved: a pair there is proven when the live block stands where the run moved it.
            const TMBParagraphChangeReceipt* receipt = receiptFromLive(*this, candidate);
            // With a run at index 2 that turned one block into two, live block 4 must now be at 4
            // - 3 + 2 + 2 = 5 and block 1 still at 1. Blocks inside the run return false and go
            // through `identical`.
            const auto keptOutsideRun = [receipt](std::size_t live, std::size_t now) {
                if (!receipt)
                    return false;
                const std::size_t runEnd = receipt->blockIndex + receipt->oldBlocks;
                return live < receipt->blockIndex ? now == live
                                                  : live >= runEnd && now == live - runEnd + receipt->blockIndex + receipt->newBlocks;
            };
            bool others = true;
            std::size_t next = 0;
            const auto& liveChildren = rootOf(*this).children;
            for (std::size_t i = 0; i < liveChildren.size() && others; ++i) {
                if (owner && i == ownerIndex)
                    continue;
                // `next` steps over the new unit as the loop steps over the old owner. After an
                // insertion at index 1, live blocks 0 and 1 pair with new blocks 0 and 2.
                if (newUnit && next == ownerIndex)
                    ++next;
                others = next < newChildren.size() &&
                         (keptOutsideRun(i, next) || identical(source, liveChildren[i], sourceOf(candidate), newChildren[next]));
                ++next;
            }
            if (!others)
                continue;
            commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(selection));
            return;
        }
    }
    // Reached when every attempt failed a check; the attempts were made on copies, so none of them
    // has been committed.
    throw std::invalid_argument("Block Container cannot preserve this body's glyphs, tokens or owners");
}

} // namespace TMB::Loftra
