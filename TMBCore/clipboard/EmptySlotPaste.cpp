// Paste onto an empty container line (an empty list item, a blank quote line): the fragment's
// paragraphs go inside that container, each continuation line carrying its prefix, and the markers of
// the container and of every container around it stay as they were. The fragment's own Markdown is
// tried first, then its pieces written in canonical form.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

constexpr std::uint32_t blockContextFlags = TMBFace::heading | TMBFace::quote;

const TMBBlock* slotOwner(const TMBLoftraSession& session, const WritingSlot& slot)
{
    if (slot.frames.empty())
        return nullptr;
    const WritingAncestor& innermost = slot.frames.back();
    const TMBBlock* owner = nullptr;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.kind == innermost.kind && block.source.begin == innermost.source)
            owner = &block;
        return WalkStep::descend;
    });
    return owner;
}

bool overlapsRange(TMBSlice a, TMBSlice b)
{
    return a.begin < b.end && a.end > b.begin;
}

bool provenInSlot(const TMBLoftraSession& session, const TMBLoftraSession& candidate, const PastePlan& plan,
                  const WritingSlot& slot)
{
    const TMBVisualMap& map = mapOf(candidate);
    const TMBSlice pasted = plan.pasted();
    std::size_t leaves = 0;
    bool framed = true;
    for (const TMBVisualBlock& block : map.blocks) {
        if (!isKind(block, TMBBlockKind::paragraph) || block.visual.begin == block.visual.end ||
            !overlapsRange(block.visual, pasted))
            continue;
        const std::optional<WritingLeaf> leaf = writingLeaf(candidate, block.visual);
        if (!leaf || writingAncestors(candidate, leaf->block) != slot.frames)
            framed = false;
        ++leaves;
    }
    const std::uint32_t context = slot.quoted ? TMBFace::quote : 0;
    const bool flagged = std::all_of(map.runs.begin(), map.runs.end(), [&](const TMBVisualRun& run) {
        const bool lineFeed = run.visual.end - run.visual.begin == 1 && (*map.text)[run.visual.begin] == u'\n';
        return !overlapsRange(run.visual, pasted) || lineFeed || (run.faces & blockContextFlags) == context;
    });
    const bool boundaries = plan.breaksOnly && writingEmptyBoundaries(candidate, pasted, slot.frames);
    if (*map.text != plan.expected || writingFrames(candidate) != writingFrames(session))
        return false;
    if (!framed || !flagged || (!boundaries && leaves == 0))
        return false;
    return writingMatches(plan.pieces, candidate, pasted, true) &&
           structuredSurvivorsPreserved(session, candidate, plan.selection, plan.start, plan.length, std::nullopt,
                                        std::nullopt) &&
           writingZeroAtomsPreserved(session, candidate, plan.selection, plan.start, plan.payload, false);
}

} // namespace

void pasteIntoEmptySlot(TMBLoftraSession& session, const PastePlan& plan, const WritingSlot& slot, TMBSlice replaced)
{
    const TMBBlock* owner = slotOwner(session, slot);
    if (!owner)
        throw std::invalid_argument("Empty writing slot lacks its actual container owner");
    const std::u16string prefix = writingPrefix(session, owner);
    const std::u16string lineEnding(firstLineEnding(sourceOf(session).substr(owner->source.begin)));
    const bool definitionFollows =
        std::any_of(owner->children.begin(), owner->children.end(), [&slot](const TMBBlock& child) {
            return child.kind == TMBBlockKind::referenceDefinition && child.source.begin >= slot.position;
        });
    // An empty item written without a blank after its marker ("-") needs one before its first text.
    const std::u16string_view source = sourceOf(session);
    const bool blankNeeded = owner->kind == TMBBlockKind::listItem && replaced.begin > 0 &&
                             !isSpaceOrTab(source[replaced.begin - 1]) && !isLineBreak(source[replaced.begin - 1]);
    // On a blank quote line right after (or before) a quoted paragraph the pasted text would continue
    // that paragraph; it goes on a quote line of its own after the blank one instead.
    const std::u16string newLine = owner->kind == TMBBlockKind::blockQuote ? lineEnding + prefix : std::u16string();
    const auto frame = [&](std::u16string_view text, std::u16string_view lead) {
        std::u16string framed =
            std::u16string(lead) + (blankNeeded ? u" " : u"") + writingFramedLines(text, prefix, lineEnding);
        if (definitionFollows)
            framed += lineEnding + prefix;
        return framed;
    };
    const auto standsAlone = [&](const TMBLoftraSession& candidate) {
        const auto& blocks = mapOf(candidate).blocks;
        return std::any_of(blocks.begin(), blocks.end(),
                           [&](const TMBVisualBlock& block) { return block.visual.begin == plan.start; });
    };
    const std::u16string serialized = writingSerialize(plan.pieces, FaceMarkup::delimiters);
    for (const std::u16string_view lead : {std::u16string_view(), std::u16string_view(newLine)}) {
        for (const std::u16string_view markdown :
             {std::u16string_view(plan.markdown), std::u16string_view(serialized)}) {
            TMBLoftraSession candidate(replacedSource(session, replaced, frame(markdown, lead)));
            if (provenInSlot(session, candidate, plan, slot) && standsAlone(candidate)) {
                commitPaste(session, candidate, plan);
                return;
            }
        }
        if (newLine.empty())
            break;
    }
    throw std::invalid_argument(
        "Empty container paste would change its markers, ancestors or surviving inline content");
}

} // namespace TMB::Loftra::detail
