// Copy of a writing selection: the selection is cut into pieces, written as Markdown, and that Markdown
// is parsed again and must give back the same pieces before anything reaches the clipboard. When the
// selection is a run of whole paragraphs whose own source passes the same proof, that source is copied
// instead, so a writer's own Markdown survives a copy unchanged. The proofs here also serve the paste.

#include "TMBCore/markdown/TMBBlockListSearch.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// Decides which visible ranges may be copied as writing, and proves that Markdown made from them
// reads back unchanged. The visual capture first offers the selection to the structured capture,
// then checks its context, cuts the pieces, serializes them and compares a fresh parse with them;
// the inline capture starts at the cutting step and returns nothing but the serialized form. Both
// proofs run through the same payload check and unit-by-unit comparison. Refusals are thrown as
// std::invalid_argument, while the comparison itself answers with false.
constexpr const char* outsideWriting = "Clipboard capture requires writing paragraphs and their own visible separators";

// Ranges that merely meet count as well, so a block at 0 to 5 and its separator at 5 to 6 can
// become one stretch.
bool touchesOrOverlaps(TMBSlice a, TMBSlice b)
{
    return a.begin <= b.end && b.begin <= a.end;
}

// A selection of exactly whole paragraphs may travel as the writer's own Markdown.
std::optional<std::u16string> wholeParagraphSource(const TMBLoftraSession& session, TMBSlice span,
                                                   const std::vector<WritingPiece>& pieces)
{
    // The span has to begin where one paragraph begins and end where one ends. Whatever lies
    // between them is taken along unseen, and the parse below decides whether it is acceptable.
    const TMBVisualMap& map = mapOf(session);
    const TMBVisualBlock* first = nullptr;
    const TMBVisualBlock* last = nullptr;
    for (const TMBVisualBlock& block : map.blocks) {
        if (!isKind(block, TMBBlockKind::paragraph))
            continue;
        if (block.visual.begin == span.begin)
            first = &block;
        if (block.visual.end == span.end)
            last = &block;
    }
    if (!first || !last || last->source.end < first->source.begin)
        return std::nullopt;
    std::u16string candidate(sourceOf(session).substr(first->source.begin, last->source.end - first->source.begin));
    // The line ending that closes the last paragraph is not part of the selection. An empty last
    // paragraph has none of its own; trimming there would remove the line feed in front of it.
    if (last->source.begin != last->source.end)
        candidate.resize(candidate.size() - trailingLineEnding(candidate).size());
    // A source that fails the payload check is no error here: the result is empty and the caller
    // keeps its serialized Markdown.
    try {
        const TMBLoftraSession fresh(candidate);
        validateWritingPayload(fresh);
        if (writingMatches(pieces, fresh, wholeWriting(fresh), false))
            return candidate;
    } catch (const std::invalid_argument&) {
    }
    return std::nullopt;
}

// A cursor over pieces that stops at single text units, so two lists can be compared even when
// they are cut at different places.
struct RawPosition {
    std::size_t piece = 0;
    std::size_t unit = 0;

    bool done(const std::vector<WritingPiece>& pieces) const { return piece >= pieces.size(); }
};

bool sameUnitData(const WritingPiece& a, const WritingPiece& b)
{
    if (a.separator != b.separator)
        return false;
    // Two equal separators match whatever their faces or links are; only real text needs the
    // remaining fields to agree.
    if (a.separator != PieceSeparator::none)
        return true;
    return a.face == b.face && a.destination == b.destination && a.title == b.title && a.image == b.image &&
           a.imageMarkdown == b.imageMarkdown && a.formula == b.formula && a.formulaSource == b.formulaSource &&
           a.linkSuffix == b.linkSuffix;
}

// Raw tokens are compared as whole pieces, by their token, face and link target, without going
// through the text units.
bool sameRawToken(const WritingPiece& a, const WritingPiece& b)
{
    return a.rawToken == b.rawToken && a.face == b.face && a.destination == b.destination && a.title == b.title;
}

} // namespace

TMBSlice wholeWriting(const TMBLoftraSession& session)
{
    return {0, mapOf(session).text->size()};
}

// Throws unless each slice lies wholly inside one stretch of accepted paragraphs, headings and the
// line feeds between them. Slices are visible offsets and must be in ascending order; an empty
// list passes.
void writingCaptureContext(const TMBLoftraSession& session, const std::vector<TMBSlice>& slices)
{
    if (slices.empty())
        return;
    const TMBVisualMap& map = mapOf(session);
    // Asked on every Bold or copy: only the records around the slices are read. A slice lies in the ranges
    // allowed around it, so only the blocks that meet the slices' stretch (or touch it, for the separator
    // between two of them) count.
    TMBSlice stretch = slices.front();
    for (const TMBSlice slice : slices) {
        stretch.begin = std::min(stretch.begin, slice.begin);
        stretch.end = std::max(stretch.end, slice.end);
    }
    // One unit of slack on either side reaches across a separator: for a stretch of 10 to 20, a
    // block ending at 9 or beginning at 21 still counts.
    const auto near = [&stretch](TMBSlice visual) {
        return visual.begin <= stretch.end + 1 && visual.end + 1 >= stretch.begin;
    };
    std::vector<const TMBVisualBlock*> nearBlocks;
    for (std::size_t chunk = 0; chunk < map.blocks.chunkCount(); ++chunk) {
        // A chunk without a known span is read in full rather than skipped.
        if (const std::optional<TMBSlice> span = map.blocks.chunkVisual(chunk); span && !near(*span))
            continue;
        for (const TMBVisualBlock& block : map.blocks.chunkRecords(chunk))
            if (near(block.visual))
                nearBlocks.push_back(&block);
    }
    if (nearBlocks.empty())
        throw std::invalid_argument(outsideWriting);
    // The source those blocks and their containers come from: every block of the tree whose source is one
    // of theirs meets it (the document, which holds everything, is always counted).
    TMBSlice source = nearBlocks.front()->source;
    const auto include = [&source](TMBSlice more) {
        source.begin = std::min(source.begin, more.begin);
        source.end = std::max(source.end, more.end);
    };
    for (const TMBVisualBlock* block : nearBlocks) {
        include(block->source);
        // An empty slot is later accepted through its owner, so the owner has to be within the
        // walked source. The document is left out because it would widen the range to everything.
        if (block->owner && block->owner->kind != TMBBlockKind::document)
            include(block->owner->source);
    }

    // Containers are counted by kind and source range, so that two sharing both can be recognized
    // as ambiguous.
    std::map<std::pair<TMBBlockKind, std::pair<std::uint64_t, std::uint64_t>>, int> containers;
    std::map<std::pair<std::uint64_t, std::uint64_t>, TMBBlockKind> leaves;
    const auto visit = [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.source.begin > source.end || block.source.end < source.begin)
            return WalkStep::skipChildren;
        const std::pair slice{block.source.begin, block.source.end};
        switch (block.kind) {
        case TMBBlockKind::blockQuote:
        case TMBBlockKind::listItem:
            ++containers[{block.kind, slice}];
            return WalkStep::descend;
        case TMBBlockKind::list:
            return WalkStep::descend;
        case TMBBlockKind::paragraph:
        case TMBBlockKind::heading:
            leaves.emplace(slice, block.kind);
            return WalkStep::skipChildren;
        // Code, tables and other kinds are not recorded as leaves, so a visible block that comes
        // from one of them finds no match.
        default:
            return WalkStep::skipChildren;
        }
    };
    // The document, then only the top-level blocks that meet the source: the others are not read.
    const TMBBlock& root = rootOf(session);
    // Counted by hand, since the walk below starts at the children and does not visit the document
    // itself.
    ++containers[{TMBBlockKind::document, {root.source.begin, root.source.end}}];
    const TMBBlockList& top = root.children;
    // Relies on the top-level blocks being in source order: the search skips those ending before
    // the range, and the loop stops at the first one beginning after it.
    for (std::size_t index = TMBFirstChildNotBefore(top, [&source](TMBSlice child) { return child.end < source.begin; });
         index < top.size() && top.source(index).begin <= source.end; ++index)
        walkBlocks(top[index], visit);
    const auto accepted = [&](const TMBVisualBlock& block) {
        // An ordinary block is accepted when a paragraph or heading of the tree has the same
        // source range and kind.
        const auto leaf = leaves.find({block.source.begin, block.source.end});
        if (leaf != leaves.end() && leaf->second == block.kind)
            return true;
        // What remains can only be an empty paragraph slot, which has no block of its own in the
        // tree and is judged by its surroundings.
        if (!isKind(block, TMBBlockKind::paragraph) || block.source.begin != block.source.end)
            return false;
        if (block.owner) {
            const auto count =
                containers.find({block.owner->kind, {block.owner->source.begin, block.owner->source.end}});
            // An owner that is missing or shares its kind and range with another container cannot
            // be identified, so the slot is refused.
            return count != containers.end() && count->second == 1;
        }
        return std::all_of(root.children.begin(), root.children.end(), [&block](const TMBBlock& child) {
            // Both ends are inclusive, so a slot that merely touches a top-level table, code block
            // or container is refused too.
            const bool holds = child.source.begin <= block.source.begin && block.source.begin <= child.source.end;
            return !holds || child.kind == TMBBlockKind::paragraph || child.kind == TMBBlockKind::heading;
        });
    };

    std::vector<const TMBVisualBlock*> acceptedBlocks;
    std::set<std::uint64_t> acceptedBegins;
    std::vector<TMBSlice> allowed;
    for (const TMBVisualBlock* block : nearBlocks)
        if (accepted(*block)) {
            acceptedBlocks.push_back(block);
            // An empty slot adds no range, but its begin is remembered so that the line feed
            // leading to it can be allowed.
            acceptedBegins.insert(block->visual.begin);
            if (block->visual.begin != block->visual.end)
                allowed.push_back(block->visual);
        }
    for (const TMBVisualBlock* block : acceptedBlocks) {
        // Runs lie in writing order: the first that begins where the block ends follows the last before it.
        const std::uint64_t end = block->visual.end;
        const std::size_t at =
            map.runs.partitionPoint([end](const TMBVisualRun& run) { return run.visual.begin < end; });
        if (at == map.runs.size() || map.runs[at].visual.begin != end)
            continue;
        const TMBVisualRun& run = map.runs[at];
        const TMBSlice feed = run.visual;
        if (feed.end - feed.begin != 1 || (*map.text)[feed.begin] != u'\n')
            continue;
        // A feed counts if it is the block's own, shown by an empty source range at the block's
        // end, or if another accepted block begins right behind it. A feed leading to anything
        // else stays outside.
        const bool own = run.source == TMBSlice{block->source.end, block->source.end};
        if (own || acceptedBegins.contains(feed.end))
            allowed.push_back(feed);
    }
    std::sort(allowed.begin(), allowed.end(), [](TMBSlice a, TMBSlice b) { return a.begin < b.begin; });
    // Blocks at 0 to 5 and 6 to 12 with an allowed feed at 5 to 6 merge into 0 to 12, so a slice
    // from 2 to 8 passes. Without that feed, a gap remains and the slice is refused.
    std::vector<TMBSlice> merged;
    for (const TMBSlice range : allowed) {
        if (!merged.empty() && touchesOrOverlaps(merged.back(), range))
            merged.back().end = std::max(merged.back().end, range.end);
        else
            merged.push_back(range);
    }
    // The iterator moves forward only, which is why the slices have to be ascending.
    auto range = merged.begin();
    for (const TMBSlice slice : slices) {
        while (range != merged.end() && range->end <= slice.begin)
            ++range;
        if (range == merged.end() || range->begin > slice.begin || range->end < slice.end)
            throw std::invalid_argument(outsideWriting);
    }
}

// Requires root paragraphs and some visible text. A document without blocks passes the first test,
// so its text is what decides.
void validateWritingPayload(const TMBLoftraSession& payload)
{
    const TMBBlock& root = rootOf(payload);
    if (!std::all_of(root.children.begin(), root.children.end(),
                     [](const TMBBlock& child) { return child.kind == TMBBlockKind::paragraph; }))
        throw std::invalid_argument("Clipboard Markdown must contain root writing paragraphs only");
    if (mapOf(payload).text->empty())
        throw std::invalid_argument("Clipboard writing fragment is empty");
}

// Walks expected and actual text together, so abc in one piece equals ab followed by c when their
// data agree. The raw token rule is one-sided: only the parsed side may have extra ones.
bool writingMatches(const std::vector<WritingPiece>& expected, const TMBLoftraSession& session, TMBSlice slice,
                    bool trustedContext)
{
    std::vector<WritingPiece> actual;
    // Writing that cannot be cut into pieces counts as a mismatch instead of passing the exception
    // on.
    try {
        actual = writingPieces(session, {slice}, {.trustedContext = trustedContext});
    } catch (const std::invalid_argument&) {
        return false;
    }
    const std::uint64_t sliceLength = slice.end - slice.begin;
    RawPosition want;
    RawPosition have;
    std::uint64_t matched = 0;
    // The edges are the points before the first matched unit and after the last. With two units,
    // an extra token is tolerated at 0 or 2 but fails at 1, where it would split the text.
    const auto atEdge = [&] { return matched == 0 || matched == sliceLength; };
    while (!want.done(expected) && !have.done(actual)) {
        const WritingPiece& a = expected[want.piece];
        const WritingPiece& b = actual[have.piece];
        if (!a.rawToken.empty() || !b.rawToken.empty()) {
            if (sameRawToken(a, b)) {
                ++want.piece;
                ++have.piece;
            } else if (!b.rawToken.empty() && atEdge()) {
                ++have.piece;
            } else {
                return false;
            }
            continue;
        }
        if (a.text[want.unit] != b.text[have.unit] || !sameUnitData(a, b))
            return false;
        ++matched;
        // Each cursor moves to its next piece on its own, so the unit index stays within the
        // current piece.
        if (++want.unit == a.text.size())
            want = {want.piece + 1, 0};
        if (++have.unit == b.text.size())
            have = {have.piece + 1, 0};
    }
    // The main loop ends as soon as expected is used up, so extra tokens at the end of the parsed
    // side are skipped here.
    if (want.done(expected) && atEdge())
        while (!have.done(actual) && !actual[have.piece].rawToken.empty())
            ++have.piece;
    return want.done(expected) && have.done(actual);
}

} // namespace TMB::Loftra::detail

namespace TMB::Loftra {

using namespace detail;

// Returns nothing for an empty selection and throws when the writing cannot be reproduced.
std::optional<TMBWritingFragment> TMBLoftraSession::captureVisualFragment(const TMBSelectionSet& selection) const
{
    mappedSourceSet(selection);
    if (selection.spans.empty())
        return std::nullopt;
    if (std::optional<TMBWritingFragment> structured = captureStructuredFragment(selection))
        return structured;
    // Comes after the structured attempt, because whole structures would be refused by this check.
    writingCaptureContext(*this, selection.spans);
    const std::vector<WritingPiece> pieces =
        writingPieces(*this, selection.spans, {.inlineReferences = true, .trustedContext = true});
    TMBWritingFragment fragment{.markdown = writingSerialize(pieces, FaceMarkup::delimiters),
                                .text = writingPlainText(pieces)};
    const TMBLoftraSession fresh(fragment.markdown);
    validateWritingPayload(fresh);
    // Our projection shows blank lines as empty slots, so line feeds alone still have writing text;
    // a copy of nothing but them holds no paragraph and is empty all the same.
    if (rootOf(fresh).children.empty())
        throw std::invalid_argument("Clipboard writing fragment is empty");
    if (!writingMatches(pieces, fresh, wholeWriting(fresh), false))
        throw std::invalid_argument("Clipboard capture cannot preserve the selected glyphs, styles, links and images");
    // Several spans have no single run of source to copy. Only the Markdown is replaced; the plain
    // text still comes from the pieces.
    if (selection.spans.size() == 1)
        if (std::optional<std::u16string> own = wholeParagraphSource(*this, selection.spans.front(), pieces))
            fragment.markdown = std::move(*own);
    return fragment;
}

// Does not check which blocks the slices lie in, so text from inside a heading can be captured;
// its pieces must then read back as root paragraphs.
TMBWritingFragment TMBLoftraSession::captureInlineFragment(const std::vector<TMBSlice>& slices) const
{
    const std::vector<WritingPiece> pieces =
        writingPieces(*this, slices, {.inlineReferences = true, .trustedContext = true});
    TMBWritingFragment fragment{.markdown = writingSerialize(pieces, FaceMarkup::delimiters),
                                .text = writingPlainText(pieces)};
    // No pieces means nothing to prove, and the payload check would throw on the empty text.
    if (!pieces.empty()) {
        const TMBLoftraSession fresh(fragment.markdown);
        validateWritingPayload(fresh);
        if (!writingMatches(pieces, fresh, wholeWriting(fresh), false))
            throw std::invalid_argument("Inline clipboard capture would change glyphs, styles, links or images");
    }
    return fragment;
}

} // namespace TMB::Loftra
