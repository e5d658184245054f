// Whether two Markdown texts read alike in the writing view: what lets an edit write a character plainly
// instead of escaped. Two candidates of one edit differ only in how they spell the inserted text, so their
// projections must agree on everything the writer sees: the writing text, the blocks with their kinds and
// levels, and at every writing offset the faces, heading level, link, wiki flag, image and formula.
// The runs are compared stretch by stretch, so the cost grows with the number of runs, not of units.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {
namespace {

bool sameBlocks(const TMBVisualBlockList& a, const TMBVisualBlockList& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].visual != b[i].visual || a[i].level != b[i].level ||
            a[i].generated != b[i].generated || static_cast<bool>(a[i].owner) != static_cast<bool>(b[i].owner))
            return false;
    return true;
}

bool sameAttachment(const TMBVisualRun& a, const TMBVisualRun& b)
{
    if (static_cast<bool>(a.image()) != static_cast<bool>(b.image()) ||
        static_cast<bool>(a.formula()) != static_cast<bool>(b.formula()))
        return false;
    if (a.image() && !(*a.image() == *b.image()))
        return false;
    return !a.formula() || writingFormula(*a.formula()) == writingFormula(*b.formula());
}

bool sameLook(const TMBVisualRun& a, const TMBVisualRun& b)
{
    return a.faces == b.faces && a.level == b.level && a.wiki == b.wiki && a.link() == b.link() &&
           sameAttachment(a, b);
}

} // namespace

bool sameReading(const TMBVisualMap& a, const TMBVisualMap& b)
{
    if (a.text->size() != b.text->size() || !sameText(a.text->view(), b.text->view()) || !sameBlocks(a.blocks, b.blocks))
        return false;
    // Both run lists cover the writing text in order; walk them together over the stretches where
    // neither changes.
    std::size_t nextA = 0;
    std::size_t nextB = 0;
    std::uint64_t at = 0;
    const std::uint64_t end = a.text->size();
    while (at < end) {
        while (nextA < a.runs.size() && a.runs[nextA].visual.end <= at)
            ++nextA;
        while (nextB < b.runs.size() && b.runs[nextB].visual.end <= at)
            ++nextB;
        const bool holdsA = nextA < a.runs.size() && a.runs[nextA].visual.begin <= at;
        const bool holdsB = nextB < b.runs.size() && b.runs[nextB].visual.begin <= at;
        if (holdsA != holdsB)
            return false;
        if (!holdsA) {
            // A stretch no run covers (a break between blocks): on to the next run of either list.
            const std::uint64_t nextStartA = nextA < a.runs.size() ? a.runs[nextA].visual.begin : end;
            const std::uint64_t nextStartB = nextB < b.runs.size() ? b.runs[nextB].visual.begin : end;
            if (nextStartA != nextStartB)
                return false;
            at = nextStartA;
            continue;
        }
        if (!sameLook(a.runs[nextA], b.runs[nextB]))
            return false;
        at = std::min<std::uint64_t>(a.runs[nextA].visual.end, b.runs[nextB].visual.end);
    }
    return true;
}

} // namespace TMB::Loftra::detail
