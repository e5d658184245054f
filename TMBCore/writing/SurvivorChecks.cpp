// The proofs every writing edit runs on its candidate before committing it: each glyph outside the
// edited ranges is still there at the offset the edit moves it to, with its character, faces, link,
// image and formula; and each empty link (which has no glyph to prove) is still there too.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace TMB::Loftra::detail {
namespace {

// Forward-only lookup of the run that holds a writing offset.
// Walks the runs forwards; an iterator keeps the chunk it read last, so each step costs no search.
struct RunCursor {
    // The first run that may still hold an offset. It never moves back, so offsets must be asked
    // in ascending order; a smaller one could miss its run.
    TMBVisualRunList::const_iterator next;
    TMBVisualRunList::const_iterator end;

    const TMBVisualRun* holding(std::uint64_t offset)
    {
        // Ends are exclusive: a run over [0, 5) is passed for offset 5 but still answers offset 4.
        while (next != end && next->visual.end <= offset)
            ++next;
        // A gap between runs, or the end of the list, gives null. The run beyond the gap stays in
        // `next` for a later offset.
        if (next == end || next->visual.begin > offset)
            return nullptr;
        return &*next;
    }
};

struct LinkCursor {
    // Must be sorted by where the links begin, and must outlive the cursor, which holds a
    // reference.
    const std::vector<SelectionLink>& links;
    std::size_t next = 0;

    // Outside a link the answer is empty, the same as for a link whose title is empty; the glyph
    // proof compares link() separately. Offsets must ascend here too.
    std::u16string_view titleAt(std::uint64_t offset)
    {
        while (next < links.size() && links[next].writing.end <= offset)
            ++next;
        // Links are sorted by beginning, not by end, so one after `next` may already be over: the
        // scan tests both ends and leaves `next` where it is. Where links overlap, the one that
        // begins first answers.
        for (std::size_t k = next; k < links.size() && links[k].writing.begin <= offset; ++k)
            if (offset < links[k].writing.end)
                return links[k].title;
        return {};
    }
};

bool holds(const std::optional<TMBSlice>& range, std::uint64_t offset)
{
    // Half-open, and an absent range holds nothing.
    return range && range->begin <= offset && offset < range->end;
}

std::u16string_view sliceOf(std::u16string_view text, TMBSlice slice)
{
    // substr throws when its start lies past the end, so the start is clamped; a length that is
    // too long is cut by substr itself.
    return text.substr(std::min<std::size_t>(slice.begin, text.size()), slice.end - slice.begin);
}

// The links of `blocks` and the blocks inside them, in writing order.
std::vector<SelectionLink> linksIn(const TMBLoftraSession& session, const std::vector<const TMBBlock*>& blocks)
{
    const TMBVisualMap& map = mapOf(session);
    std::vector<SelectionLink> links;
    for (const TMBBlock* block : blocks)
        walkBlocks(*block, [&](const TMBBlock& inner, const std::vector<const TMBBlock*>&) {
            // The int state carries nothing: answering 0 goes on into the children, and nullopt
            // keeps the walk out of an image.
            walkInlines(inner.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
                if (node.kind == TMBInlineKind::image)
                    return std::nullopt;
                if (node.kind == TMBInlineKind::link)
                    links.push_back(
                        {.writing = {map.visualOffset(node.content.begin), map.visualOffset(node.content.end)},
                         .title = node.title()});
                return 0;
            });
            return WalkStep::descend;
        });
    // LinkCursor depends on this order. Being stable, the sort leaves links with the same
    // beginning in the order the walk met them.
    std::stable_sort(links.begin(), links.end(),
                     [](const SelectionLink& a, const SelectionLink& b) { return a.writing.begin < b.writing.begin; });
    return links;
}

// The part of the old writing text whose glyphs a candidate must be proved to keep: all of it, or, when
// the candidate was parsed from the old session by re-reading one top-level paragraph (or a run of
// blocks, or the items of one list) that holds every edited range, that paragraph's, since the parse
// proved that everything else only moved by the paragraph's change of length (which must then be the
// edit's).
struct GlyphScope {
    TMBSlice writing;
    std::uint64_t newEnd = 0; // where the scope ends in the new writing text
    // Pointers into the two sessions' parse trees, so both sessions must outlive the scope. The
    // links and empty links are gathered from these blocks and their descendants.
    std::vector<const TMBBlock*> oldBlocks;
    std::vector<const TMBBlock*> newBlocks;
};

// The children [first, first + count) of a block.
std::vector<const TMBBlock*> childRun(const TMBBlock& parent, std::uint64_t first, std::uint64_t count)
{
    std::vector<const TMBBlock*> run;
    // The indexes are not checked here; glyphScope compares them with the child counts first.
    for (std::uint64_t index = first; index < first + count; ++index)
        run.push_back(&parent.children[index]);
    return run;
}

// Tries the narrowest scope the receipt supports: items of one list, then a run of top-level
// blocks, then the whole text. A condition that fails falls back to a wider scope, so it makes the
// proof read more rather than prove less.
GlyphScope glyphScope(const TMBLoftraSession& before, const TMBLoftraSession& after,
                      const std::vector<TMBSlice>& ranges, const GlyphExpectation& expectation)
{
    const TMBVisualMap& oldMap = mapOf(before);
    const std::uint64_t oldLength = oldMap.text->size();
    const GlyphScope whole{.writing = {0, oldLength},
                           .newEnd = mapOf(after).text->size(),
                           .oldBlocks = {&rootOf(before)},
                           .newBlocks = {&rootOf(after)}};
    const auto& receipt = after.receipt();
    // A receipt between other generations says nothing about this pair of sessions. The sums keep
    // childRun within both roots' children.
    if (!receipt || receipt->oldGeneration != before.generation() || receipt->newGeneration != after.generation() ||
        receipt->blockIndex + receipt->oldBlocks > rootOf(before).children.size() ||
        receipt->blockIndex + receipt->newBlocks > rootOf(after).children.size())
        return whole;
    const bool formatting = expectation.faceMask != 0;
    // Whether a writing range holds every edited range and the insertion.
    const auto holdsTheEdit = [&](TMBSlice scope) {
        // Both ends are included, so an insertion right at the scope's end still counts as inside.
        // A reformatting inserts nothing, and its insertAt is ignored.
        return std::all_of(ranges.begin(), ranges.end(),
                           [scope](TMBSlice range) { return range.begin >= scope.begin && range.end <= scope.end; }) &&
               (formatting || (expectation.insertAt >= scope.begin && expectation.insertAt <= scope.end));
    };
    std::uint64_t removed = 0;
    for (const TMBSlice range : ranges)
        removed += range.end - range.begin;
    // With 100 units, [10, 14) removed and 3 units inserted, 99 are expected. The ranges must not
    // overlap, or shared units would be subtracted twice.
    const std::uint64_t expectedLength =
        formatting ? oldLength : oldLength - removed + expectation.insertedLength;
    // The candidate's length and both lengths in the receipt must agree with the edit. Otherwise
    // text outside the scope may have shifted by some other amount, and the whole text is
    // compared.
    if (!holdsTheEdit(receipt->oldVisual) || mapOf(after).text->size() != expectedLength ||
        receipt->newVisualLength != expectedLength || receipt->oldVisualLength != oldLength)
        return whole;
    const auto& items = receipt->items;
    if (items && holdsTheEdit(items->oldVisual)) {
        const TMBBlock& oldList = rootOf(before).children[receipt->blockIndex];
        const TMBBlock& newList = rootOf(after).children[receipt->blockIndex];
        // When the item counts do not fit either list, the block-wide scope below is used. With
        // first 12, one old item and two new ones, old child 12 is compared with new children 12
        // and 13.
        if (items->first + items->oldItems <= oldList.children.size() &&
            items->first + items->newItems <= newList.children.size())
            return {.writing = items->oldVisual,
                    .newEnd = items->newVisual.end,
                    .oldBlocks = childRun(oldList, items->first, items->oldItems),
                    .newBlocks = childRun(newList, items->first, items->newItems)};
    }
    return {.writing = receipt->oldVisual,
            .newEnd = receipt->newVisual.end,
            .oldBlocks = childRun(rootOf(before), receipt->blockIndex, receipt->oldBlocks),
            .newBlocks = childRun(rootOf(after), receipt->blockIndex, receipt->newBlocks)};
}

} // namespace

std::vector<SelectionLink> selectionLinks(const TMBLoftraSession& session)
{
    return linksIn(session, {&rootOf(session)});
}

namespace {

// The empty links of `blocks` and the blocks inside them.
std::vector<WritingZeroAtom> zeroAtomsIn(const TMBLoftraSession& session, const std::vector<const TMBBlock*>& blocks)
{
    const TMBVisualMap& map = mapOf(session);
    std::vector<WritingZeroAtom> atoms;
    // The state gathers the faces of the enclosing delimiters, so an empty link inside strong
    // inside emphasis is recorded with both flags.
    const auto visit = [&](const TMBInline& node, std::uint32_t flags) -> std::optional<std::uint32_t> {
        if (node.kind == TMBInlineKind::image)
            return std::nullopt;
        if (node.kind == TMBInlineKind::link && node.content.begin == node.content.end) {
            std::u16string units;
            // The view may point into `units`, which ends with this block, so the record takes a
            // copy of the text.
            const std::u16string_view text = session.buffer.text->slice(node.source.begin, node.source.end, units);
            atoms.push_back({.source = node.source,
                             .writing = map.visualOffset(node.source.begin),
                             .flags = flags,
                             .text = std::u16string(text),
                             .destination = node.text,
                             .title = node.title()});
        }
        return flags | delimiterFace(node.kind);
    };
    for (const TMBBlock* block : blocks)
        walkBlocks(*block, [&](const TMBBlock& inner, const std::vector<const TMBBlock*>&) {
            // The walk's state type is deduced from this argument, so it has to be exactly the
            // type `visit` takes and answers.
            walkInlines(inner.inlines, std::uint32_t{0}, visit);
            return WalkStep::descend;
        });
    return atoms;
}

} // namespace

std::vector<WritingZeroAtom> writingZeroAtoms(const TMBLoftraSession& session)
{
    return zeroAtomsIn(session, {&rootOf(session)});
}

// Rebases a formula's offsets on its own start, so the same formula at two places in two sources
// compares equal: source [40, 47) with opening [40, 41) becomes [0, 7) and [0, 1).
TMBFormulaAsset writingFormula(const TMBFormulaAsset& asset)
{
    TMBFormulaAsset moved = asset;
    const std::uint64_t origin = asset.source.begin;
    const auto back = [origin](TMBSlice slice) { return TMBSlice{slice.begin - origin, slice.end - origin}; };
    moved.source = back(moved.source);
    moved.opening = back(moved.opening);
    moved.closing = back(moved.closing);
    for (TMBSlice& content : moved.content)
        content = back(content);
    // This offset is rebased for block math alone; for other kinds it keeps its value.
    if (moved.kind == TMBFormulaTokenKind::mathBlock)
        moved.closingBodyBegin -= origin;
    return moved;
}

// Walks the old glyphs once, works out where each survivor must stand, and compares both sides
// there. The ranges must be ascending and disjoint. Inserted glyphs and line breaks are not
// examined, so a caller that depends on them compares the writing text as well, as
// joinIntoSetextHeading does.
bool selectionGlyphsPreserved(const TMBLoftraSession& before, const TMBLoftraSession& after,
                              const std::vector<TMBSlice>& ranges, const GlyphExpectation& expectation)
{
    const TMBVisualMap& oldMap = mapOf(before);
    const TMBVisualMap& newMap = mapOf(after);
    const GlyphScope scope = glyphScope(before, after, ranges, expectation);
    // Only the scope's units are read, from its start on: `base` is where both views begin.
    const std::uint64_t base = scope.writing.begin;
    // The views below may point into these buffers, so the buffers live as long as the loop.
    std::u16string oldScratch;
    std::u16string newScratch;
    const std::u16string_view oldText = oldMap.text->slice(base, scope.writing.end, oldScratch);
    const std::u16string_view newText = newMap.text->slice(base, scope.newEnd, newScratch);
    const std::vector<SelectionLink> oldLinks = linksIn(before, scope.oldBlocks);
    const std::vector<SelectionLink> newLinks = linksIn(after, scope.newBlocks);
    const auto firstRunAfter = [&](const TMBVisualRunList& runs, std::uint64_t offset) {
        return runs.partitionPoint([offset](const TMBVisualRun& run) { return run.visual.end <= offset; });
    };
    const auto cursor = [&](const TMBVisualRunList& runs) {
        // Both cursors start from the same offset, since the text before the scope did not move.
        return RunCursor{runs.begin() + static_cast<std::ptrdiff_t>(firstRunAfter(runs, scope.writing.begin)),
                         runs.end()};
    };
    RunCursor oldRuns = cursor(oldMap.runs);
    RunCursor newRuns = cursor(newMap.runs);
    LinkCursor oldTitles{oldLinks};
    LinkCursor newTitles{newLinks};
    const bool formatting = expectation.faceMask != 0;

    std::size_t nextRange = 0;
    std::uint64_t removed = 0;
    for (std::uint64_t at = scope.writing.begin; at < scope.writing.end; ++at) {
        // A range counts as removed once it lies wholly behind `at`: with [3, 5) and [8, 9),
        // `removed` is 3 from offset 9 on. Empty ranges add nothing.
        while (nextRange < ranges.size() && ranges[nextRange].end <= at)
            removed += ranges[nextRange].end - ranges[nextRange].begin, ++nextRange;
        const bool inside = nextRange < ranges.size() && ranges[nextRange].begin <= at;
        // A replaced glyph has no counterpart to look for; a reformatted one is still there and
        // goes on to the checks.
        if (inside && !formatting)
            continue;
        if (isLineBreak(oldText[at - base]))
            continue;
        std::uint64_t moved = at;
        if (!formatting) {
            // With [4, 6) replaced by 3 units at 4, the glyph at 6 is expected at 6 - 2 + 3 = 7
            // and the one at 3 stays. A glyph exactly at insertAt moves behind the insertion.
            moved = at - removed;
            if (at >= expectation.insertAt)
                moved += expectation.insertedLength;
        }
        // The offsets are unsigned, so `moved` is compared with `base` before the subtraction,
        // which would otherwise wrap.
        if (moved < base || moved - base >= newText.size() || newText[moved - base] != oldText[at - base])
            return false;
        const TMBVisualRun* oldRun = oldRuns.holding(at);
        const TMBVisualRun* newRun = newRuns.holding(moved);
        if (!oldRun || !newRun)
            return false;

        std::uint32_t expected = oldRun->faces;
        if (formatting && inside)
            expected = expectation.set ? expected | expectation.faceMask : expected & ~expectation.faceMask;
        if (holds(expectation.headingLoss, at))
            expected &= ~TMBFace::heading;
        if (holds(expectation.blockFree, at)) {
            constexpr std::uint32_t blockFaces = TMBFace::heading | TMBFace::quote;
            // Takes over whatever heading and quote bits the candidate shows, so these two cannot
            // fail the comparison while other faces still must match. A paragraph joined to a
            // heading needs this, as its glyphs gain the heading face.
            expected = (expected & ~blockFaces) | (newRun->faces & blockFaces);
        }
        // Equality, not inclusion: a face the candidate gained by accident fails just as a lost
        // one does.
        if (newRun->faces != expected || oldRun->link() != newRun->link())
            return false;
        // Presence is compared first, so the values are read only when both sides have an image.
        if (static_cast<bool>(oldRun->image()) != static_cast<bool>(newRun->image()) ||
            (oldRun->image() && !(*oldRun->image() == *newRun->image())))
            return false;
        if (static_cast<bool>(oldRun->formula()) != static_cast<bool>(newRun->formula()))
            return false;
        // Besides the rebased offsets, the Markdown that both runs came from must match unit for
        // unit.
        if (oldRun->formula() &&
            (!(writingFormula(*oldRun->formula()) == writingFormula(*newRun->formula())) ||
             sliceOf(sourceOf(before), oldRun->source) != sliceOf(sourceOf(after), newRun->source)))
            return false;
        if (oldTitles.titleAt(at) != newTitles.titleAt(moved))
            return false;
    }
    return true;
}

// Counts the empty links the edit should leave, by offset, faces and content, then strikes them
// off against those the candidate has. A missing one and a surplus one both fail. With `floating`,
// those standing at the insertion point may end up on either side of the inserted text.
bool writingZeroAtomsPreserved(const TMBLoftraSession& before, const TMBLoftraSession& after,
                               const TMBSelectionSet& selection, std::uint64_t insertAt,
                               const TMBLoftraSession& inserted, bool floating)
{
    using Key = std::tuple<std::uint64_t, std::uint32_t, std::u16string, std::u16string, std::u16string>;
    const TMBVisualMap& oldMap = mapOf(before);
    const std::uint64_t insertedLength = mapOf(inserted).text->size();
    // Where the candidate's receipt holds the edit, the atoms of the blocks around the re-read ones moved
    // with them by the edit's change of length, as the glyphs did: only the re-read blocks' are compared.
    const GlyphScope scope = glyphScope(before, after, selection.spans,
                                        {.insertAt = insertAt,
                                         .insertedLength = insertedLength,
                                         .faceMask = 0,
                                         .set = true,
                                         .headingLoss = std::nullopt,
                                         .blockFree = std::nullopt});
    // An empty link has no width, so one before the caret and one after it can share a writing
    // offset; their source positions tell them apart.
    const std::uint64_t insertionSource = oldMap.sourceRange({insertAt, insertAt}).begin;
    std::vector<TMBSlice> spanSources;
    for (const TMBSlice span : selection.spans)
        spanSources.push_back(oldMap.sourceRange(span));

    // Counts rather than a set, because identical empty links can stand at the same offset.
    std::map<Key, std::size_t> expected;
    std::vector<WritingZeroAtom> floatingAtoms;
    for (const WritingZeroAtom& atom : zeroAtomsIn(before, scope.oldBlocks)) {
        const bool editedAway = std::any_of(spanSources.begin(), spanSources.end(), [&](TMBSlice span) {
            // The span must cover the whole link in the source, ends included; one covered in part
            // is still expected to survive.
            return span.begin <= atom.source.begin && atom.source.end <= span.end;
        });
        if (editedAway)
            continue;
        if (floating && atom.writing == insertAt) {
            floatingAtoms.push_back(atom);
            continue;
        }
        std::uint64_t offset = atom.writing;
        // Compares with the old offset, not the one being reduced. For a link at 20 with [2, 5)
        // and [10, 14) replaced by 6 units at 2, the result is 20 - 3 - 4 + 6 = 19.
        for (const TMBSlice span : selection.spans)
            if (span.end <= atom.writing)
                offset -= span.end - span.begin;
        if (atom.writing > insertAt || (atom.writing == insertAt && insertionSource <= atom.source.begin))
            offset += insertedLength;
        ++expected[Key{offset, atom.flags, atom.text, atom.destination, atom.title}];
    }
    // Links brought in by the inserted text count from its own start, hence the added insertAt.
    for (const WritingZeroAtom& atom : writingZeroAtoms(inserted))
        ++expected[Key{insertAt + atom.writing, atom.flags, atom.text, atom.destination, atom.title}];

    std::map<Key, std::size_t> actual;
    for (const WritingZeroAtom& atom : zeroAtomsIn(after, scope.newBlocks))
        ++actual[Key{atom.writing, atom.flags, atom.text, atom.destination, atom.title}];

    // Changes nothing when it answers false, so a floating link can be tried at a second place.
    const auto take = [&actual](const Key& key, std::size_t count) {
        const auto found = actual.find(key);
        if (found == actual.end() || found->second < count)
            return false;
        // Spent entries are erased, so an empty map means that everything found was accounted for.
        if ((found->second -= count) == 0)
            actual.erase(found);
        return true;
    };
    // Links with a fixed place are taken first, leaving the floating ones to match what remains.
    for (const auto& [key, count] : expected)
        if (!take(key, count))
            return false;
    for (const WritingZeroAtom& atom : floatingAtoms) {
        if (actual.empty())
            return false;
        // For an insertion of 3 units at 8, a floating link is accepted at 8 or at 11, tried in
        // that order.
        if (!take(Key{insertAt, atom.flags, atom.text, atom.destination, atom.title}, 1) &&
            !take(Key{insertAt + insertedLength, atom.flags, atom.text, atom.destination, atom.title}, 1))
            return false;
    }
    // Whatever is left is an empty link that neither the old text nor the inserted text explains.
    return actual.empty();
}

} // namespace TMB::Loftra::detail
