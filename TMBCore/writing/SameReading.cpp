// Whether two Markdown texts read alike in the writing view: what lets an edit write a character plainly
// instead of escaped. Two candidates of one edit differ only in how they spell the inserted text, so their
// projections must agree on everything the writer sees: the writing text, the blocks with their kinds and
// levels, and at every writing offset the faces, heading level, link, wiki flag, image and formula.
// The runs are compared stretch by stretch, so the cost grows with the number of runs, not of units.
// Two candidates that each re-read the same block of one session, or one parsed from the other by
// re-reading a block in place, are compared within it alone.

#include "TMBCore/writing/WritingInternal.h"

namespace TMB::Loftra::detail {
namespace {

bool sameBlock(const TMBVisualBlock& a, const TMBVisualBlock& b)
{
    return a.kind == b.kind && a.visual == b.visual && a.level == b.level && a.generated == b.generated &&
           static_cast<bool>(a.owner) == static_cast<bool>(b.owner);
}

bool sameBlocks(const TMBVisualBlockList& a, const TMBVisualBlockList& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBlock(a[i], b[i]))
            return false;
    return true;
}

// Whether the block records that start inside `writing` agree. A record of a block before it starts
// before it, and one of a block after it past its end (a line feed follows every block).
bool sameBlocksWithin(const TMBVisualBlockList& a, const TMBVisualBlockList& b, TMBSlice writing)
{
    const auto firstAndEnd = [writing](const TMBVisualBlockList& blocks) {
        return std::pair{blocks.partitionPoint([writing](const TMBVisualBlock& record) {
                             return record.visual.begin < writing.begin;
                         }),
                         blocks.partitionPoint([writing](const TMBVisualBlock& record) {
                             return record.visual.begin <= writing.end;
                         })};
    };
    const auto [firstA, endA] = firstAndEnd(a);
    const auto [firstB, endB] = firstAndEnd(b);
    if (endA - firstA != endB - firstB)
        return false;
    for (std::size_t i = 0; firstA + i < endA; ++i)
        if (!sameBlock(a[firstA + i], b[firstB + i]))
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

// Whether the runs of both maps look alike over [at, end) of the writing text. Both run lists cover
// the writing text in order; they are walked together over the stretches where neither changes.
bool sameRuns(const TMBVisualMap& a, const TMBVisualMap& b, std::uint64_t at, std::uint64_t end)
{
    const auto firstEndingAfter = [at](const TMBVisualRunList& runs) {
        return runs.partitionPoint([at](const TMBVisualRun& run) { return run.visual.end <= at; });
    };
    std::size_t nextA = firstEndingAfter(a.runs);
    std::size_t nextB = firstEndingAfter(b.runs);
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

// The writing range of the one block (a paragraph, or a container with all its records) or the run of
// blocks in which two candidates' projections can differ: both re-read that same run of the same
// session, and their receipts prove that everything else only moved, by the same writing length.
// Nothing when that is not known.
std::optional<TMBSlice> sharedReceiptParagraph(const TMBLoftraSession& a, const TMBLoftraSession& b)
{
    const auto& first = a.receipt();
    const auto& second = b.receipt();
    if (!first || !second || first->newGeneration != a.generation() || second->newGeneration != b.generation() ||
        first->oldGeneration != second->oldGeneration || first->blockIndex != second->blockIndex ||
        first->oldBlocks != second->oldBlocks || first->newBlocks != second->newBlocks ||
        first->oldVisual != second->oldVisual || first->newVisual != second->newVisual ||
        first->oldVisualLength != second->oldVisualLength || first->newVisualLength != second->newVisualLength)
        return std::nullopt;
    return first->newVisual;
}

// The writing range of the run of blocks in which one session's projection can differ from the other's,
// when it was parsed from the other's by re-reading that run in place, its writing range and the document's
// writing length as they were: its receipt then proves that everything else stands as it stood.
std::optional<TMBSlice> rereadInPlace(const TMBLoftraSession& earlier, const TMBLoftraSession& later)
{
    const auto& receipt = later.receipt();
    if (!receipt || receipt->newGeneration != later.generation() || receipt->oldGeneration != earlier.generation() ||
        receipt->oldVisual != receipt->newVisual || receipt->oldVisualLength != receipt->newVisualLength)
        return std::nullopt;
    return receipt->newVisual;
}

} // namespace

bool sameReading(const TMBVisualMap& a, const TMBVisualMap& b)
{
    return a.text->size() == b.text->size() && *a.text == *b.text && sameBlocks(a.blocks, b.blocks) &&
           sameRuns(a, b, 0, a.text->size());
}

bool sameReading(const TMBLoftraSession& a, const TMBLoftraSession& b)
{
    std::optional<TMBSlice> paragraph = sharedReceiptParagraph(a, b);
    if (!paragraph)
        paragraph = rereadInPlace(a, b);
    if (!paragraph)
        paragraph = rereadInPlace(b, a);
    if (!paragraph)
        return sameReading(mapOf(a), mapOf(b));
    // The blocks outside the re-read one are the session's, moved alike; its own records are compared.
    const TMBVisualMap& first = mapOf(a);
    const TMBVisualMap& second = mapOf(b);
    std::u16string scratchA;
    std::u16string scratchB;
    return first.text->slice(paragraph->begin, paragraph->end, scratchA) ==
               second.text->slice(paragraph->begin, paragraph->end, scratchB) &&
           sameBlocksWithin(first.blocks, second.blocks, *paragraph) &&
           sameRuns(first, second, paragraph->begin, paragraph->end);
}

} // namespace TMB::Loftra::detail
