// What the typing fast path proves after re-reading one paragraph: that the paragraph holds nothing the
// projection treats specially, that its links kept their places and targets, and that the writing runs
// around the typed text show the same source as before, moved by the insertion.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {

// Looks for images, raw HTML and inline math at any nesting depth the walk reaches. One hit
// settles the answer, since nothing sets the flag back to true.
bool ordinaryParagraphSupported(const TMBBlock& block)
{
    bool ordinary = true;
    walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
        if (node.kind == TMBInlineKind::image || node.kind == TMBInlineKind::rawHtml ||
            node.kind == TMBInlineKind::inlineMath)
            ordinary = false;
        // Returning nothing keeps the walk out of this node's children once the answer is known.
        return ordinary ? std::optional<int>(0) : std::nullopt;
    });
    return ordinary;
}

// Lists links and wiki links in walk order, with both slices passed through `shift`, so links read
// before an edit can be stated in the positions that hold after it.
std::vector<OrdinaryLinkProof> ordinaryLinks(const TMBBlock& block, SourceShift shift)
{
    std::vector<OrdinaryLinkProof> links;
    walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
        if (node.kind == TMBInlineKind::link || node.kind == TMBInlineKind::wikiLink)
            links.push_back({.kind = node.kind,
                             .outer = shift.slice(node.source),
                             .content = shift.slice(node.content),
                             .destination = node.text,
                             .title = node.title()});
        return 0;
    });
    return links;
}

// `visual` must lie within the run. A literal run of equal lengths maps unit by unit: with visual
// 10..15 and source 20..25, the piece 12..14 gives 22..24. Any other run has no such mapping and
// answers with its whole source.
TMBSlice sourcePiece(const TMBVisualRun& run, TMBSlice visual)
{
    if (run.literal && run.source.end - run.source.begin == run.visual.end - run.visual.begin)
        return {run.source.begin + (visual.begin - run.visual.begin),
                run.source.begin + (visual.end - run.visual.begin)};
    return run.source;
}

namespace {

// Relies on runs ordered by visual end. A run ending exactly at `offset` is passed over: for runs
// 0..4 and 4..9, offset 4 gives index 1. The list's size means no run ends later.
std::size_t firstRunEndingAfter(const TMBVisualRunList& runs, std::uint64_t offset)
{
    return static_cast<std::size_t>(
        std::upper_bound(runs.begin(), runs.end(), offset,
                         [](std::uint64_t at, const TMBVisualRun& run) { return at < run.visual.end; }) -
        runs.begin());
}

// An image or formula on either side fails the match, even when both runs hold the same one.
bool sameRunKind(const TMBVisualRun& a, const TMBVisualRun& b)
{
    return a.faces == b.faces && a.level == b.level && a.link() == b.link() && a.wiki == b.wiki &&
           a.literal == b.literal && !a.image() && !b.image() && !a.formula() && !b.formula();
}

} // namespace

// Walks both run lists in step, so the two maps may split the same text into runs differently.
// Empty ranges of equal length agree at once.
bool sameOrdinarySurvivors(const TMBVisualMap& before, const TMBVisualMap& after, TMBSlice oldRange, TMBSlice newRange,
                           SourceShift shift)
{
    if (oldRange.end - oldRange.begin != newRange.end - newRange.begin)
        return false;
    std::size_t oldRun = firstRunEndingAfter(before.runs, oldRange.begin);
    std::size_t newRun = firstRunEndingAfter(after.runs, newRange.begin);
    std::uint64_t oldAt = oldRange.begin;
    std::uint64_t newAt = newRange.begin;
    while (oldAt < oldRange.end) {
        if (oldRun == before.runs.size() || newRun == after.runs.size())
            return false;
        const TMBVisualRun& a = before.runs[oldRun];
        const TMBVisualRun& b = after.runs[newRun];
        // A run that starts past its cursor leaves text there uncovered, which counts as a
        // difference.
        if (a.visual.begin > oldAt || b.visual.begin > newAt || !sameRunKind(a, b))
            return false;
        // Stops at the nearest run end or the range end. Runs 0..6 and 0..4 over 0..6 are compared
        // as 4 units, then 2. The new range needs no bound of its own because the lengths are
        // equal.
        const std::uint64_t step = std::min({a.visual.end - oldAt, oldRange.end - oldAt, b.visual.end - newAt});
        // A zero step would leave both cursors in place and the loop would never end.
        if (step == 0)
            return false;
        if (shift.slice(sourcePiece(a, {oldAt, oldAt + step})) != sourcePiece(b, {newAt, newAt + step}))
            return false;
        oldAt += step;
        newAt += step;
        if (a.visual.end == oldAt)
            ++oldRun;
        if (b.visual.end == newAt)
            ++newRun;
    }
    return true;
}

} // namespace TMB::Loftra::detail
