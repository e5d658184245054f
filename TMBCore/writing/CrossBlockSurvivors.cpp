// The proof of a cross-block merge: the candidate changed nothing but the selected writing text. The
// merged text keeps the first block's containers and kind, every other writing block, every block that
// is not writing text and every link reference definition survives with its text and its owners, and
// no container was joined with another or split. Owners are matched between the two parses as they are
// met; a container that would stand for two, or two that would become one, refuses the merge.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace TMB::Loftra::detail {
namespace {

bool isFrame(TMBBlockKind kind)
{
    return kind == TMBBlockKind::blockQuote || kind == TMBBlockKind::list || kind == TMBBlockKind::listItem;
}

enum class ListStarts { compared, ignored };

// The quotes, lists and list items around every block of one session, root first, from one walk: the
// checks ask for them once per surviving block, and a walk per block would grow with the square of the
// document.
class OwnerFrames {
public:
    explicit OwnerFrames(const TMBLoftraSession& session)
    {
        walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
            std::vector<const TMBBlock*>& frames = around[&block];
            for (const TMBBlock* step : chain)
                if (isFrame(step->kind))
                    frames.push_back(step);
            return WalkStep::descend;
        });
    }

    const std::vector<const TMBBlock*>& of(const TMBBlock* block) const { return around.at(block); }

    // The frames as records, positions left out (and list starts, when ignored).
    std::vector<WritingAncestor> records(const TMBBlock* block, ListStarts starts) const
    {
        std::vector<WritingAncestor> frames;
        for (const TMBBlock* step : of(block)) {
            WritingAncestor frame = writingFrame(*step);
            frame.source = 0;
            if (starts == ListStarts::ignored && frame.kind == TMBBlockKind::list)
                frame.start = 0;
            frames.push_back(frame);
        }
        return frames;
    }

private:
    std::unordered_map<const TMBBlock*, std::vector<const TMBBlock*>> around;
};

// Which container of the old parse each container of the new one stands for, and back.
class OwnerCorrespondence {
public:
    OwnerCorrespondence(const OwnerFrames& oldFrames, const OwnerFrames& newFrames)
        : before(oldFrames), after(newFrames)
    {
    }

    void match(const TMBBlock* old, const TMBBlock* now)
    {
        const std::vector<const TMBBlock*>& oldFrames = before.of(old);
        const std::vector<const TMBBlock*>& newFrames = after.of(now);
        if (oldFrames.size() != newFrames.size())
            throw std::invalid_argument("A retained writing owner changed depth");
        for (std::size_t k = 0; k < oldFrames.size(); ++k) {
            const auto known = forward.try_emplace(oldFrames[k], newFrames[k]).first;
            const auto knownBack = backward.try_emplace(newFrames[k], oldFrames[k]).first;
            if (known->second != newFrames[k] || knownBack->second != oldFrames[k])
                throw std::invalid_argument("Distinct surviving writing owners were merged or split");
        }
    }

private:
    const OwnerFrames& before;
    const OwnerFrames& after;
    std::unordered_map<const TMBBlock*, const TMBBlock*> forward;
    std::unordered_map<const TMBBlock*, const TMBBlock*> backward;
};

std::vector<const TMBBlock*> definitions(const TMBLoftraSession& session)
{
    std::vector<const TMBBlock*> found;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.kind == TMBBlockKind::referenceDefinition)
            found.push_back(&block);
        return WalkStep::descend;
    });
    return found;
}

std::vector<std::u16string_view> definitionLines(const TMBLoftraSession& session)
{
    const std::u16string_view source = sourceOf(session);
    std::vector<std::u16string_view> lines;
    for (const TMBBlock* definition : definitions(session)) {
        std::uint64_t from = definition->source.begin;
        while (from > 0 && source[from - 1] != u'\n' && source[from - 1] != u'\r')
            --from;
        lines.push_back(source.substr(from, definition->source.end - from));
    }
    return lines;
}

std::u16string_view sourceText(const TMBLoftraSession& session, TMBSlice slice)
{
    return sourceOf(session).substr(slice.begin, slice.end - slice.begin);
}

bool inside(TMBSlice inner, TMBSlice outer)
{
    return outer.begin <= inner.begin && inner.end <= outer.end;
}

// The first writing leaf of `leaves` (sorted by writing start) that starts at `start` with `length` units.
std::vector<WritingLeaf>::const_iterator leafAt(const std::vector<WritingLeaf>& leaves, std::uint64_t start,
                                                std::uint64_t length)
{
    auto at = std::lower_bound(leaves.begin(), leaves.end(), start, [](const WritingLeaf& leaf, std::uint64_t offset) {
        return leaf.visual.begin < offset;
    });
    for (; at != leaves.end() && at->visual.begin == start; ++at)
        if (at->visual.end - at->visual.begin == length)
            return at;
    return leaves.end();
}

} // namespace

std::vector<const TMBBlock*> nonWritingBlocks(const TMBLoftraSession& session)
{
    std::vector<const TMBBlock*> found;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        switch (block.kind) {
        case TMBBlockKind::document:
        case TMBBlockKind::blockQuote:
        case TMBBlockKind::list:
        case TMBBlockKind::listItem:
            return WalkStep::descend;
        case TMBBlockKind::paragraph:
        case TMBBlockKind::heading:
        case TMBBlockKind::referenceDefinition:
            return WalkStep::skipChildren;
        default:
            found.push_back(&block);
            return WalkStep::skipChildren;
        }
    });
    return found;
}

void verifyCrossBlockSurvivors(const TMBLoftraSession& session, const TMBLoftraSession& candidate,
                               const CrossBlockMerge& merge)
{
    // Plain names rather than a structured binding, which lambdas below capture.
    const std::uint64_t a = merge.selection.begin;
    const std::uint64_t b = merge.selection.end;
    const std::uint64_t n = merge.incomingLength;
    // Where an old writing offset at or after the selection's end stands in the candidate.
    const auto moved = [&](std::uint64_t offset) { return offset + n - (b - a); };
    const TMBSlice mergedRange{merge.first.visual.begin, moved(merge.last.visual.end)};
    const OwnerFrames oldFrames(session);
    const OwnerFrames newFrames(candidate);
    OwnerCorrespondence owners(oldFrames, newFrames);
    const std::vector<WritingLeaf> newLeaves = writingLeaves(candidate);

    // 1. The merged text keeps the first block's containers and kind.
    const std::vector<WritingAncestor> firstFrames = oldFrames.records(merge.first.block, ListStarts::compared);
    const std::uint32_t quoted =
        std::any_of(firstFrames.begin(), firstFrames.end(),
                    [](const WritingAncestor& frame) { return frame.kind == TMBBlockKind::blockQuote; })
            ? TMBFace::quote
            : 0;
    const bool heading = merge.first.block->kind == TMBBlockKind::heading;
    std::optional<TMBSlice> headingRange;
    bool firstMerged = true;
    for (const WritingLeaf& leaf : newLeaves) {
        if (!inside(leaf.visual, mergedRange))
            continue;
        owners.match(merge.first.block, leaf.block);
        if (newFrames.records(leaf.block, ListStarts::compared) != firstFrames)
            throw std::invalid_argument("Merged writing body changed its first container context");
        if (firstMerged && heading) {
            if (leaf.block->kind != TMBBlockKind::heading || leaf.block->level != merge.first.block->level)
                throw std::invalid_argument("Merged heading lost its level");
            headingRange = leaf.visual;
        } else if (leaf.block->kind != TMBBlockKind::paragraph) {
            throw std::invalid_argument("Merged later paragraph changed block kind");
        }
        firstMerged = false;
    }

    // 2. Every merged glyph shows the first block's heading and quote context.
    const TMBVisualMap& newMap = mapOf(candidate);
    for (const TMBVisualRun& run : newMap.runs) {
        if (run.visual.begin >= mergedRange.end || run.visual.end <= mergedRange.begin ||
            newMap.text->view().substr(run.visual.begin, run.visual.end - run.visual.begin) == u"\n")
            continue;
        const std::uint32_t expected =
            quoted | (headingRange && inside(run.visual, *headingRange) ? TMBFace::heading : 0);
        if ((run.faces & (TMBFace::heading | TMBFace::quote)) != expected)
            throw std::invalid_argument("Merged glyph has the wrong first block context");
    }

    // 3. The new content reads as it was given.
    if (!merge.incoming.empty() && !writingMatches(merge.incoming, candidate, {a, a + n}, true))
        throw std::invalid_argument("Cross-block replacement changed incoming inline content");

    // 4. Every glyph outside the selection survives; text taken from the last block may change face.
    const GlyphExpectation glyphs{.insertAt = a,
                                  .insertedLength = n,
                                  .faceMask = 0,
                                  .set = true,
                                  .headingLoss = std::nullopt,
                                  .blockFree = TMBSlice{b, merge.last.visual.end}};
    if (!selectionGlyphsPreserved(session, candidate, {merge.selection}, glyphs))
        throw std::invalid_argument("Cross-block edit would change surviving inline metadata or an outside block face");

    // 5. Every other writing block survives where it was, with its containers, lines and source.
    const std::vector<WritingLeaf> oldLeaves = writingLeaves(session);
    for (std::size_t k = 0; k < oldLeaves.size(); ++k) {
        if (k >= merge.firstIndex && k <= merge.lastIndex)
            continue;
        const WritingLeaf& old = oldLeaves[k];
        const std::uint64_t start = k < merge.firstIndex ? old.visual.begin : moved(old.visual.begin);
        const auto now = leafAt(newLeaves, start, old.visual.end - old.visual.begin);
        if (now == newLeaves.end() || now->block->kind != old.block->kind || now->block->level != old.block->level)
            throw std::invalid_argument("Cross-block edit removed an unselected writing sibling");
        owners.match(old.block, now->block);
        if (oldFrames.records(old.block, ListStarts::ignored) != newFrames.records(now->block, ListStarts::ignored))
            throw std::invalid_argument("Cross-block edit changed an unselected sibling's item or quote ancestry");
        if (old.block->lines.size() != now->block->lines.size())
            throw std::invalid_argument("Cross-block edit changed an unselected physical body");
        for (std::size_t line = 0; line < old.block->lines.size(); ++line)
            if (sourceText(session, old.block->lines[line]) != sourceText(candidate, now->block->lines[line]))
                throw std::invalid_argument("Cross-block edit changed unselected source tokens");
    }

    // 6. Every block that is not writing text survives where it was, with its owners. The candidate's are
    // in document order, so their writing starts never fall and one search finds those at a start.
    const TMBVisualMap& oldMap = mapOf(session);
    const std::vector<const TMBBlock*> newBodies = nonWritingBlocks(candidate);
    std::vector<std::uint64_t> newBodyStarts;
    newBodyStarts.reserve(newBodies.size());
    for (const TMBBlock* block : newBodies)
        newBodyStarts.push_back(newMap.visualOffset(block->source.begin));
    for (const TMBBlock* body : nonWritingBlocks(session)) {
        const std::uint64_t start = oldMap.visualOffset(body->source.begin);
        const std::uint64_t end = oldMap.visualOffset(body->source.end);
        if (start < b && end > a)
            throw std::invalid_argument("Cross-block selection intersects a non-writing block");
        const std::uint64_t expected = start >= b ? moved(start) : start;
        const TMBBlock* now = nullptr;
        for (auto at = std::lower_bound(newBodyStarts.begin(), newBodyStarts.end(), expected);
             !now && at != newBodyStarts.end() && *at == expected; ++at) {
            const TMBBlock* block = newBodies[static_cast<std::size_t>(at - newBodyStarts.begin())];
            if (block->kind == body->kind && sourceText(candidate, block->source) == sourceText(session, body->source))
                now = block;
        }
        if (!now)
            throw std::invalid_argument("Cross-block edit changed an unselected non-writing body");
        owners.match(body, now);
        if (oldFrames.records(body, ListStarts::ignored) != newFrames.records(now, ListStarts::ignored))
            throw std::invalid_argument("Cross-block edit changed a non-writing child's original owner");
    }

    // 7 and 8. Hidden definitions keep their bytes, their order and their owners.
    if (definitionLines(session) != definitionLines(candidate))
        throw std::invalid_argument("Cross-block edit changed hidden definition bytes or precedence");
    const std::vector<const TMBBlock*> oldDefinitions = definitions(session);
    const std::vector<const TMBBlock*> newDefinitions = definitions(candidate);
    for (std::size_t k = 0; k < oldDefinitions.size(); ++k) {
        owners.match(oldDefinitions[k], newDefinitions[k]);
        if (oldFrames.records(oldDefinitions[k], ListStarts::ignored) !=
            newFrames.records(newDefinitions[k], ListStarts::ignored))
            throw std::invalid_argument("Cross-block edit changed a hidden definition's actual owner");
    }
}

} // namespace TMB::Loftra::detail
