// Re-projection of one changed top-level block (a paragraph, a heading, a list, a table, a block quote
// or a code block, or the paragraphs and headings a run of blocks was joined into or split into): the
// rest of the previous map is copied and moved by the change of length instead of projecting the whole
// document again.

#include "TMBCore/session/TMBVisualMap.h"
#include "TMBCore/session/VisualMapInternal.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace TMB::Loftra {

namespace {

// Runs once per offset of the map's changed part on every keystroke, so the range check is the one the
// compiler emits for the mixed-sign sum: nothing when the true result fits in 64 unsigned bits.
std::optional<std::uint64_t> shifted(std::uint64_t value, std::int64_t delta)
{
    std::uint64_t result = 0;
    if (__builtin_add_overflow(value, delta, &result))
        return std::nullopt;
    return result;
}

// Where the paragraph stood in the previous map, in source and in writing offsets; a list's records
// must each lie wholly before or wholly after it. Only the spans that the list records are compared.
struct ParagraphCut {
    std::optional<TMBSlice> source{};
    std::optional<TMBSlice> visual{};

    enum class Side { before, after, across };
    Side side(TMBSlice sourceSpan, TMBSlice visualSpan) const
    {
        const bool before =
            (!source || sourceSpan.end <= source->begin) && (!visual || visualSpan.end <= visual->begin);
        const bool after = (!source || sourceSpan.begin >= source->end) && (!visual || visualSpan.begin >= visual->end);
        return before ? Side::before : after ? Side::after : Side::across;
    }
};

// Checks that the records of `list` before `first` lie before the paragraph and those from `last` on
// after it. A group or chunk whose summed spans settle it is not read.
template <typename List>
bool recordsAround(const List& list, std::size_t first, std::size_t last, const ParagraphCut& cut)
{
    using Traits = typename List::TraitsType;
    const auto settled = [&](const typename List::Part& part) {
        if (part.first >= first && part.end <= last)
            return true;
        if (!part.source || !part.visual)
            return false;
        const ParagraphCut::Side side = cut.side(*part.source, *part.visual);
        return (side == ParagraphCut::Side::before && part.end <= first) ||
               (side == ParagraphCut::Side::after && part.first >= last);
    };
    return list.allOf(settled, [&](std::size_t index, const auto& record) {
        if (index >= first && index < last)
            return true;
        const ParagraphCut::Side wanted = index < first ? ParagraphCut::Side::before : ParagraphCut::Side::after;
        return cut.side(Traits::sourceSpan(record), Traits::visualSpan(record)) == wanted;
    });
}

// The same list with the records that lie inside the block in writing order ([begin, end] of the old
// writing text) replaced by `replacement`, the records before staying and those after moving; nothing
// when a record outside lies across the block. A record of the block before ends before `begin`, since
// a line feed follows every block, and one of the block after starts past `end` for the same reason.
template <typename List>
std::optional<List> replacedInside(const List& list, const ParagraphCut& cut, std::vector<typename List::value_type> replacement,
                                   const TMBRecordMove& before, const TMBRecordMove& after)
{
    using Traits = typename List::TraitsType;
    const TMBSlice inside = *cut.visual;
    const std::size_t first =
        list.partitionPoint([&](const auto& record) { return Traits::visualSpan(record).begin < inside.begin; });
    const std::size_t last =
        list.partitionPoint([&](const auto& record) { return Traits::visualSpan(record).begin <= inside.end; });
    if (last < first || !recordsAround(list, first, last, cut))
        return std::nullopt;
    return List::spliced(list, first, last, std::move(replacement), before, after);
}

// The records of a projection made from a window of the source, moved to where the window stands.
template <typename List>
std::vector<typename List::value_type> movedRecords(const List& list, const TMBRecordMove& by)
{
    std::vector<typename List::value_type> records(list.begin(), list.end());
    for (auto& record : records)
        List::TraitsType::move(record, by);
    return records;
}

bool leafKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading;
}

bool containerKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::list || kind == TMBBlockKind::table || kind == TMBBlockKind::blockQuote;
}

// A code block is one record, but its lines may change in number and its first may be blank, so it is
// replaced as a container's records are: every record inside its old slice.
bool codeKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode;
}

} // namespace

namespace detail {

std::optional<std::size_t> paragraphRecord(const TMBVisualBlockList& blocks, TMBSlice source, TMBBlockKind kind)
{
    std::optional<std::size_t> found;
    const auto elsewhere = [source](const TMBVisualBlockList::Part& part) {
        return part.source && (part.source->end < source.begin || part.source->begin > source.end);
    };
    const bool unique = blocks.allOf(elsewhere, [&](std::size_t index, const TMBVisualBlock& record) {
        if (record.kind != kind || record.source != source)
            return true;
        if (found)
            return false;
        found = index;
        return true;
    });
    return unique ? found : std::nullopt;
}

} // namespace detail

namespace {

// Which records of the previous map the re-projected blocks replace: a paragraph's one record, every
// record whose source lies inside a container's old slice, or every record inside the old slice of a run
// of blocks, the document's empty slots between them included (those of the blocks a joined paragraph was
// made of, or of a list that a Return on its empty last item ended).
enum class OldRecords { paragraphRecord, allInside, runInside };

bool leafShape(const TMBBlock& block)
{
    return leafKind(block.kind) && !block.lines.empty() && block.lines.front().begin < block.lines.front().end &&
           block.children.empty();
}

// A block of a run that holds more than paragraphs and headings: one of those, a fenced code block, or a
// list or quote that holds blocks. An indented code block or a table beside other blocks links the line
// feeds around it otherwise than a run projected alone would.
bool runBlockShape(const TMBBlock& block)
{
    return leafShape(block) || block.kind == TMBBlockKind::fencedCode ||
           ((block.kind == TMBBlockKind::list || block.kind == TMBBlockKind::blockQuote) && !block.children.empty());
}

// `newBlocks`: the new top-level block, or the consecutive blocks that replaced the old slice.
bool reproject(TMBVisualMap& map, const TMBPieceText& newSource, const TMBPieceText& oldSource,
               const std::vector<const TMBBlock*>& newBlocks, TMBSlice oldSlice, const TMBVisualMap* previousMap,
               OldRecords oldRecords)
{
    if (!previousMap || newBlocks.empty())
        return false;
    const TMBVisualMap& previous = *previousMap;
    const TMBBlock& paragraph = *newBlocks.front();
    const std::uint64_t oldLength = oldSource.size(), newLength = newSource.size();
    const std::int64_t sourceDelta = static_cast<std::int64_t>(newLength) - static_cast<std::int64_t>(oldLength);
    if (previous.sourceLength != oldLength || oldSlice.begin >= oldSlice.end || oldSlice.end > oldLength) {
        return false;
    }
    const auto newEnd = shifted(oldSlice.end, sourceDelta);
    const bool leaf = leafKind(paragraph.kind);
    const bool replacesRun = oldRecords == OldRecords::runInside;
    // A run of paragraphs and headings that reaches the end of the text takes the document's empty slots
    // after its last block with it: it is projected from there to the end of the new text, slots included,
    // as the whole projection ends the document. A run that holds containers never ends the document.
    const bool textRun = replacesRun && std::all_of(newBlocks.begin(), newBlocks.end(),
                                            [](const TMBBlock* block) { return leafShape(*block); });
    const bool reachesEnd = replacesRun && oldSlice.end == oldLength;
    const bool shape =
        replacesRun ? textRun || (!reachesEnd && std::all_of(newBlocks.begin(), newBlocks.end(),
                                                             [](const TMBBlock* block) { return runBlockShape(*block); }))
        : leaf      ? newBlocks.size() == 1 && leafShape(paragraph)
                    : newBlocks.size() == 1 &&
                     ((containerKind(paragraph.kind) && !paragraph.children.empty()) || codeKind(paragraph.kind));
    if (!shape || paragraph.source.begin != oldSlice.begin || !newEnd || *newEnd > newLength ||
        (reachesEnd ? newBlocks.back()->source.end > newLength : newBlocks.back()->source.end != *newEnd)) {
        return false;
    }

    // The block's records in the previous map, [firstRecord, endRecord): a paragraph's one record, or
    // every record whose source lies inside a container's, slots of its items included.
    using BlockTraits = TMBVisualBlockList::TraitsType;
    std::size_t firstRecord = 0, endRecord = 0;
    if (oldRecords == OldRecords::paragraphRecord) {
        const auto recordIndex = detail::paragraphRecord(previous.blocks, oldSlice, paragraph.kind);
        if (!recordIndex)
            return false;
        firstRecord = *recordIndex;
        endRecord = firstRecord + 1;
    } else {
        firstRecord = previous.blocks.partitionPoint(
            [oldSlice](const TMBVisualBlock& record) { return BlockTraits::sourceSpan(record).end <= oldSlice.begin; });
        endRecord = reachesEnd ? previous.blocks.size() : previous.blocks.partitionPoint([oldSlice](const TMBVisualBlock& record) {
            return BlockTraits::sourceSpan(record).begin < oldSlice.end;
        });
    }
    if (firstRecord >= endRecord)
        return false;
    const TMBVisualBlock& firstOld = previous.blocks[firstRecord];
    if (firstOld.visual.begin >= firstOld.visual.end && leaf)
        return false;
    const std::uint64_t B = firstOld.visual.begin;
    std::uint64_t E = B;
    for (std::size_t index = firstRecord; index < endRecord; ++index) {
        const TMBVisualBlock& record = previous.blocks[index];
        const TMBSlice source = BlockTraits::sourceSpan(record);
        // The document's empty slots between a run's blocks are the run's; a container owns its own.
        if ((record.owner && record.owner->kind == TMBBlockKind::document && !leaf && !replacesRun) ||
            source.begin < oldSlice.begin || source.end > oldSlice.end || record.visual.begin < B)
            return false;
        E = std::max<std::uint64_t>(E, record.visual.end);
    }

    // The block is projected from a copy of its own source (and the two units after it, which a look
    // past a line break reads), its offsets moved to start at 0 and moved back after. The empty slots
    // between a run's blocks are the document's: their owner grows from the window to the whole text.
    const std::uint64_t windowBegin = paragraph.source.begin;
    const auto windowShift = static_cast<std::int64_t>(windowBegin);
    std::u16string scratch;
    const std::u16string_view window = newSource.slice(
        windowBegin, reachesEnd ? newLength : std::min<std::uint64_t>(newBlocks.back()->source.end + 2, newLength),
        scratch);
    TMBVisualMap single;
    std::u16string singleText;
    single.sourceLength = window.size();
    detail::VisualProjector projector(single, singleText);
    if (newBlocks.size() == 1 && !reachesEnd) {
        projector.blockNode(window, TMBShiftedBlock(paragraph, -windowShift), 0);
    } else {
        TMBBlock shown;
        shown.source = {0, window.size()};
        for (const TMBBlock* block : newBlocks)
            shown.children.push_back(TMBShiftedBlock(*block, -windowShift));
        if (reachesEnd)
            projector.lastTopLevelRun(window, shown);
        else
            projector.topLevelRun(window, shown);
    }
    // Its writing text and the line feed after it, which the last run gives alone.
    if (single.blocks.empty() || single.blocks.front().visual.begin != 0 || singleText.size() < 2 ||
        singleText.back() != u'\n' || single.runs.empty())
        return false;
    const std::uint64_t P = singleText.size() - 1;
    const TMBVisualRun& lineFeed = single.runs.back();
    const auto slots = std::count_if(single.blocks.begin(), single.blocks.end(),
                                     [](const TMBVisualBlock& record) { return record.owner.has_value(); });
    // The line feed that ends the document is not part of the writing text (as the whole projection leaves
    // it out), and the slots after the run's last block are the document's.
    if (lineFeed.visual.begin != P || lineFeed.visual.end != P + 1 || lineFeed.image() || lineFeed.formula() ||
        (reachesEnd && lineFeed.source.begin != lineFeed.source.end) ||
        ((textRun || (leaf && !replacesRun)) && (single.blocks.size() - static_cast<std::size_t>(slots) != newBlocks.size() ||
                  (!reachesEnd && (single.blocks.back().owner || single.blocks.back().visual.end != P)))))
        return false;
    const TMBRecordMove intoPlace{.visual = static_cast<std::int64_t>(B),
                                  .source = windowShift,
                                  .length = static_cast<std::int64_t>(newLength - window.size())};

    const std::int64_t visualDelta = static_cast<std::int64_t>(P) - static_cast<std::int64_t>(E - B);
    // What lies before the block stays (but for the slots owned by the whole document, which end
    // with it); what lies after it moves by the change of length.
    const TMBRecordMove before{.length = sourceDelta};
    const TMBRecordMove after{.visual = visualDelta, .source = sourceDelta, .length = sourceDelta};
    const ParagraphCut cut{.source = oldSlice, .visual = TMBSlice{B, E}};
    TMBVisualMap result;
    result.sourceLength = newLength;

    // The runs that tile the block's writing text, and the line feed after it.
    if (previous.runSourceEnds.size() != previous.runs.size())
        return false;
    const std::size_t firstRun =
        previous.runs.partitionPoint([B](const TMBVisualRun& run) { return run.visual.end <= B; });
    // The line feed before a container may stand for the source up to its first record's text, past the
    // item marker or the quote bar: it is taken into the replaced runs and linked again below, so the new
    // first record must be one a line feed links to.
    std::size_t replacedBegin = firstRun;
    if (firstRun > 0 && previous.runSourceEnds[firstRun - 1] > oldSlice.begin) {
        const TMBVisualRun& run = previous.runs[firstRun - 1];
        const bool linkedIn = !leaf && run.visual.end == B && run.source.begin <= oldSlice.begin &&
                              run.source.end == firstOld.source.begin && run.source.end <= oldSlice.end &&
                              (firstRun < 2 || previous.runSourceEnds[firstRun - 2] <= oldSlice.begin) &&
                              leafKind(single.blocks.front().kind);
        if (!linkedIn)
            return false;
        replacedBegin = firstRun - 1;
    }
    std::uint64_t tiled = B;
    std::size_t endRun = firstRun;
    for (auto run = previous.runs.begin() + static_cast<std::ptrdiff_t>(firstRun);
         run != previous.runs.end() && run->visual.begin < E; ++run, ++endRun) {
        if (run->visual.begin != tiled || run->visual.end > E)
            return false;
        tiled = run->visual.end;
    }
    if (tiled != E)
        return false;

    std::vector<TMBVisualRun> blockRuns;
    std::vector<std::uint32_t> blockRunSourceEnds;
    blockRuns.reserve(single.runs.size() + 2);
    blockRunSourceEnds.reserve(single.runs.size() + 2);
    std::uint32_t highest = replacedBegin == 0 ? 0 : previous.runSourceEnds[replacedBegin - 1];
    if (replacedBegin < firstRun) {
        blockRuns.push_back(previous.runs[replacedBegin]);
        highest = std::max(highest, blockRuns.back().source.end);
        blockRunSourceEnds.push_back(highest);
    }
    for (TMBVisualRun run : std::as_const(single.runs)) {
        if (run.visual.end > P)
            continue;
        TMBRecordTraits<TMBVisualRun>::move(run, intoPlace);
        highest = std::max(highest, run.source.end);
        blockRuns.push_back(std::move(run));
        blockRunSourceEnds.push_back(highest);
    }
    std::size_t replacedEnd = endRun;
    if (endRun < previous.runs.size() && previous.runs[endRun].source.begin <= oldSlice.end) {
        // The line feed after the block starts inside it or at its end: the block's own, with the faces
        // of its last line, which stands for the blank lines up to the next block once the separators
        // are linked again below.
        const TMBVisualRun& run = previous.runs[endRun];
        if (run.visual.begin != E || run.visual.end != E + 1 || run.image() || run.formula())
            return false;
        TMBVisualRun moved = lineFeed;
        TMBRecordTraits<TMBVisualRun>::move(moved, intoPlace);
        highest = std::max(highest, moved.source.end);
        blockRuns.push_back(std::move(moved));
        blockRunSourceEnds.push_back(highest);
        replacedEnd = endRun + 1;
    }
    // Every later run lies after the block (in writing order they do by the tiling).
    if (!recordsAround(previous.runs, replacedBegin, replacedEnd, ParagraphCut{.source = oldSlice}))
        return false;
    result.runs =
        TMBVisualRunList::spliced(previous.runs, replacedBegin, replacedEnd, std::move(blockRuns), before, after);
    result.runSourceEnds = TMBSourceOffsetList::spliced(previous.runSourceEnds, replacedBegin, replacedEnd,
                                                        std::move(blockRunSourceEnds), before, after);

    if (!recordsAround(previous.blocks, firstRecord, endRecord, cut))
        return false;
    std::vector<TMBVisualBlock> blockRecords = movedRecords(single.blocks, intoPlace);
    const std::size_t newRecordCount = blockRecords.size();
    result.blocks = TMBVisualBlockList::spliced(previous.blocks, firstRecord, endRecord, std::move(blockRecords),
                                                before, after);

    auto newCaretPoints =
        replacedInside(previous.caretPoints, cut, movedRecords(single.caretPoints, intoPlace), before, after);
    auto newCellStarts = replacedInside(previous.cellStarts, ParagraphCut{.visual = TMBSlice{B, E}},
                                        movedRecords(single.cellStarts, intoPlace), before, after);
    auto newHtmlSpans =
        replacedInside(previous.htmlSpans, cut, movedRecords(single.htmlSpans, intoPlace), before, after);
    if (!newCaretPoints || !newCellStarts || !newHtmlSpans)
        return false;
    result.caretPoints = std::move(*newCaretPoints);
    result.cellStarts = std::move(*newCellStarts);
    result.htmlSpans = std::move(*newHtmlSpans);

    result.text = previous.text->replaced(B, E - B, std::u16string_view(singleText).substr(0, P));

    // Only the line feeds inside the block and on both sides of it can stand for other blank lines
    // than before; the running maximum is made again from there until it agrees with the moved one.
    const std::size_t firstLinked = firstRecord == 0 ? 0 : firstRecord - 1;
    const std::size_t endLinked = std::min(firstRecord + newRecordCount + 1, result.blocks.size());
    detail::linkSeparators(result, newSource, firstLinked, endLinked);
    const TMBVisualRunList& resultRuns = result.runs;
    const TMBSourceOffsetList& resultEnds = result.runSourceEnds;
    const std::uint64_t from = std::as_const(result.blocks)[firstLinked].visual.begin;
    const std::uint64_t settled = B + P + 1;
    std::size_t index = resultRuns.partitionPoint([from](const TMBVisualRun& run) { return run.visual.begin < from; });
    std::uint32_t running = index == 0 ? 0 : resultEnds[index - 1];
    for (auto run = resultRuns.begin() + static_cast<std::ptrdiff_t>(index); run != resultRuns.end(); ++run, ++index) {
        running = std::max(running, run->source.end);
        const std::uint64_t held = resultEnds[index];
        if (running == held && run->visual.begin >= settled)
            break;
        if (running != held)
            result.runSourceEnds[index] = running;
    }
    result.runs.seal();
    result.runSourceEnds.seal();
    result.blocks.seal();
    map = std::move(result);
    return true;
}

} // namespace

bool TMBVisualMap::projectParagraph(const TMBPieceText& newSource, const TMBPieceText& oldSource,
                                    const TMBBlock& paragraph, TMBSlice oldSlice, const TMBVisualMap* previous)
{
    return reproject(*this, newSource, oldSource, {&paragraph}, oldSlice, previous,
                     leafKind(paragraph.kind) ? OldRecords::paragraphRecord : OldRecords::allInside);
}

bool detail::projectParagraphRun(TMBVisualMap& map, const TMBPieceText& newSource, const TMBPieceText& oldSource,
                                 const std::vector<const TMBBlock*>& run, TMBSlice oldSlice,
                                 const TMBVisualMap* previous)
{
    return !run.empty() && reproject(map, newSource, oldSource, run, oldSlice, previous, OldRecords::runInside);
}

} // namespace TMB::Loftra
