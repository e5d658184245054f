// The one check every Markdown change of a formatting call passes before it is applied: the document it
// gives must show exactly the same glyphs, with exactly the expected faces on the formatted ones and the
// old faces everywhere else, the same opaque inlines, block markup and links, and a formatted range that
// can still be selected. A refused change leaves the session untouched, so the caller can try another.
//
// When the change stays inside one single-line top-level paragraph, the candidate's parse re-reads only
// that paragraph and proves the rest of the document unchanged; the checks then look only at that
// paragraph, which keeps formatting a word as cheap in a long document as in a short one.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {
namespace {

// Visits the inlines of `block` and of its descendants: each block's inlines, then its child blocks.
template <typename Visit>
void walkBlockInlines(const TMBBlock& block, Visit&& visit)
{
    walkBlocks(block, [&](const TMBBlock& node, const std::vector<const TMBBlock*>&) {
        walkInlines(node.inlines, 0, visit);
        return WalkStep::descend;
    });
}

std::vector<OpaqueInline> opaqueInlinesOf(const TMBLoftraSession& session, const TMBBlock& block)
{
    const TMBVisualMap& map = mapOf(session);
    const TMBPieceText& source = *session.buffer.text;
    std::u16string scratch;
    std::vector<OpaqueInline> found;
    walkBlockInlines(block, [&](const TMBInline& node, int) -> std::optional<int> {
        if (node.kind == TMBInlineKind::image)
            return std::nullopt;
        if (opaqueKind(node.kind))
            found.push_back({.kind = node.kind,
                             .begin = map.visualOffset(node.source.begin),
                             .end = map.visualOffset(node.source.end),
                             .markdown = std::u16string(source.slice(node.source.begin, node.source.end, scratch)),
                             .text = node.text,
                             .title = node.title()});
        return 0;
    });
    return found;
}

struct LinkTarget {
    std::u16string destination;
    std::u16string title;

    friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

std::vector<LinkTarget> linkTargetsOf(const TMBBlock& block)
{
    std::vector<LinkTarget> links;
    walkBlockInlines(block, [&](const TMBInline& node, int) -> std::optional<int> {
        if (node.kind == TMBInlineKind::image)
            return std::nullopt;
        if (node.kind == TMBInlineKind::link)
            links.push_back({node.text, node.title()});
        return 0;
    });
    return links;
}

bool containerKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::document || kind == TMBBlockKind::blockQuote || kind == TMBBlockKind::list ||
           kind == TMBBlockKind::listItem;
}

// The part of two documents a check must read: the whole of both, or the one top-level paragraph that
// the candidate's parse re-read (its writing range the same in both, the writing text being equal).
struct CheckScope {
    const TMBBlock* before = nullptr;
    const TMBBlock* after = nullptr;
    TMBSlice writing;
    bool whole = true;
};

CheckScope scopeOf(const TMBLoftraSession& session, const TMBLoftraSession& candidate)
{
    const auto& receipt = candidate.receipt();
    const auto& beforeBlocks = rootOf(session).children;
    const auto& afterBlocks = rootOf(candidate).children;
    if (receipt && receipt->newGeneration == candidate.generation() && receipt->oldGeneration == session.generation() &&
        receipt->oldBlocks == 1 && receipt->newBlocks == 1 && receipt->blockIndex < beforeBlocks.size() &&
        beforeBlocks.size() == afterBlocks.size())
        return {.before = &beforeBlocks[receipt->blockIndex],
                .after = &afterBlocks[receipt->blockIndex],
                .writing = {std::min(receipt->oldVisual.begin, receipt->newVisual.begin),
                            std::max(receipt->oldVisual.end, receipt->newVisual.end)},
                .whole = false};
    return {.before = &rootOf(session),
            .after = &rootOf(candidate),
            .writing = {0, mapOf(session).text->size()},
            .whole = true};
}

// The runs that meet a writing range, from the first one that ends after its start.
TMBVisualRunList::const_iterator firstRunAfter(const TMBVisualMap& map, std::uint64_t offset)
{
    return std::partition_point(map.runs.begin(), map.runs.end(),
                                [&](const TMBVisualRun& run) { return run.visual.end <= offset; });
}

} // namespace

bool opaqueKind(TMBInlineKind kind)
{
    return kind == TMBInlineKind::rawHtml || kind == TMBInlineKind::inlineMath || kind == TMBInlineKind::wikiLink ||
           kind == TMBInlineKind::footnoteReference;
}

std::vector<OpaqueInline> opaqueInlines(const TMBLoftraSession& session)
{
    return opaqueInlinesOf(session, rootOf(session));
}

bool sameBlockMarkup(const TMBLoftraSession& session, const TMBBlock& before, const TMBLoftraSession& candidate,
                     const TMBBlock& after, bool nested)
{
    // Only the markup compared is read: a scope of one paragraph reads no other part of either source.
    std::u16string oldScratch;
    std::u16string newScratch;
    const auto sameText = [&](TMBSlice oldSlice, TMBSlice newSlice) {
        return oldSlice.end - oldSlice.begin == newSlice.end - newSlice.begin &&
               session.buffer.text->slice(oldSlice.begin, oldSlice.end, oldScratch) ==
                   candidate.buffer.text->slice(newSlice.begin, newSlice.end, newScratch);
    };
    if (before.kind != after.kind || before.level != after.level || before.startNumber != after.startNumber ||
        before.alignment != after.alignment || before.ordered != after.ordered || before.tight != after.tight ||
        before.task != after.task || before.checked != after.checked || before.text != after.text ||
        before.children.size() != after.children.size())
        return false;

    if (containerKind(before.kind)) {
        // Containers nest no deeper than the scanner's container limit, so this recursion is bounded.
        const bool childrenNested = before.kind == TMBBlockKind::document ? nested : true;
        std::uint64_t oldCursor = before.source.begin;
        std::uint64_t newCursor = after.source.begin;
        for (std::size_t i = 0; i < before.children.size(); ++i) {
            const TMBBlock& oldChild = before.children[i];
            const TMBBlock& newChild = after.children[i];
            if (!sameText({oldCursor, oldChild.source.begin}, {newCursor, newChild.source.begin}) ||
                !sameBlockMarkup(session, oldChild, candidate, newChild, childrenNested))
                return false;
            oldCursor = oldChild.source.end;
            newCursor = newChild.source.end;
        }
        return sameText({oldCursor, before.source.end}, {newCursor, after.source.end});
    }

    if (before.kind == TMBBlockKind::paragraph || before.kind == TMBBlockKind::heading) {
        if (before.lines.empty() || after.lines.empty())
            return before.lines.empty() && after.lines.empty();
        if (!sameText({before.source.begin, before.lines.front().begin},
                      {after.source.begin, after.lines.front().begin}) ||
            !sameText({before.lines.back().end, before.source.end}, {after.lines.back().end, after.source.end}))
            return false;
        if (before.lines.size() != after.lines.size())
            return !nested;
        for (std::size_t i = 0; i + 1 < before.lines.size(); ++i)
            if (!sameText({before.lines[i].end, before.lines[i + 1].begin},
                          {after.lines[i].end, after.lines[i + 1].begin}))
                return false;
        return true;
    }
    return sameText(before.source, after.source);
}

bool FaceRewrite::tryRewrite(TMBSlice replaced, std::u16string_view text, const std::vector<TMBSlice>& escapes) const
{
    TMBLoftraSession candidate = session;
    candidate.buffer.replace(replaced, std::u16string(text), TMBSelection{replaced.begin, replaced.begin});
    candidate.parse();

    const TMBVisualMap& oldMap = mapOf(session);
    const TMBVisualMap& newMap = mapOf(candidate);
    if (*oldMap.text != *newMap.text)
        return false;

    const CheckScope scope = scopeOf(session, candidate);
    if (opaqueInlinesOf(session, *scope.before) != opaqueInlinesOf(candidate, *scope.after))
        return false;
    if (!sameBlockMarkup(session, *scope.before, candidate, *scope.after, false))
        return false;
    if (!strip && linkTargetsOf(*scope.before) != linkTargetsOf(*scope.after))
        return false;

    // Every glyph keeps its face, its link and its image, except the formatted ones, whose face changes
    // by the mask (and which lose their link in strip mode).
    // Only the scope's units are read, from its start on.
    std::u16string scratch;
    const std::u16string_view writing = oldMap.text->slice(scope.writing.begin, scope.writing.end, scratch);
    const auto sameImageSource = [&](TMBSlice before, TMBSlice after) {
        std::u16string oldUnits;
        std::u16string newUnits;
        return session.buffer.text->slice(before.begin, before.end, oldUnits) ==
               candidate.buffer.text->slice(after.begin, after.end, newUnits);
    };
    auto oldRun = firstRunAfter(oldMap, scope.writing.begin);
    auto newRun = firstRunAfter(newMap, scope.writing.begin);
    while (oldRun != oldMap.runs.end() && newRun != newMap.runs.end() && oldRun->visual.begin < scope.writing.end &&
           newRun->visual.begin < scope.writing.end) {
        const std::uint64_t begin =
            std::max<std::uint64_t>({oldRun->visual.begin, newRun->visual.begin, scope.writing.begin});
        const std::uint64_t end = std::min<std::uint64_t>({oldRun->visual.end, newRun->visual.end, scope.writing.end});
        for (std::uint64_t k = begin; k < end; ++k) {
            if (isLineBreak(writing[k - scope.writing.begin]))
                continue;
            const bool selected = visual.begin <= k && k < visual.end;
            std::uint32_t expected = oldRun->faces;
            if (selected)
                expected = removing ? expected & ~mask : expected | mask;
            if (newRun->faces != expected)
                return false;
            if (strip && selected ? !newRun->link().empty() : !(newRun->link() == oldRun->link()))
                return false;
            if (static_cast<bool>(oldRun->image()) != static_cast<bool>(newRun->image()) ||
                (oldRun->image() && !(*oldRun->image() == *newRun->image())))
                return false;
            if (oldRun->image() && !sameImageSource(oldRun->source, newRun->source))
                return false;
        }
        const std::uint64_t oldEnd = oldRun->visual.end;
        const std::uint64_t newEnd = newRun->visual.end;
        if (newEnd >= oldEnd)
            ++oldRun;
        if (oldEnd >= newEnd)
            ++newRun;
    }

    const TMBSlice formatted = newMap.sourceRange(visual);
    if (newMap.visualOffset(formatted.begin) != visual.begin || newMap.visualOffset(formatted.end) != visual.end)
        return false;

    const TMBSelection active = session.buffer.selection.active;
    const TMBSelection selection = active.anchor > active.caret ? TMBSelection{formatted.end, formatted.begin}
                                                                : TMBSelection{formatted.begin, formatted.end};
    candidate.finalizeSourceSelection(candidate.buffer.revision, selection);
    for (const TMBSlice escape : escapes)
        candidate.buffer.markWritten({replaced.begin + escape.begin, replaced.begin + escape.end});
    session = std::move(candidate);
    return true;
}

} // namespace TMB::Loftra::detail
