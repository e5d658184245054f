// Paste of whole blocks (pipe tables, code, block formulas and the paragraphs between them). The
// fragment is first normalised through the structured capture, so blocks arrive exactly in the form a
// copy writes; then it goes onto an empty container line or into an empty document, splits the
// paragraph or heading at the caret, replaces text inside a code body, or replaces a selection that
// spans several blocks. Every route proves that each incoming block arrived unchanged under the
// destination's containers and that everything retained survived.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

bool isCodeKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode;
}

// Looks only at the top-level blocks, so a table or code block inside a quote or list does not
// count here. A math block counts only when blockFormula accepts it. An empty payload gives false
// and is treated as plain writing.
bool structuredPayload(const TMBLoftraSession& incoming)
{
    return std::any_of(rootOf(incoming).children.begin(), rootOf(incoming).children.end(), [&](const TMBBlock& block) {
        return isCodeKind(block.kind) || block.kind == TMBBlockKind::table ||
               (block.kind == TMBBlockKind::mathBlock && blockFormula(incoming, block));
    });
}

// Returns a view into the session's own text, not a copy, so it must not be kept once that session
// has been edited or reset.
std::u16string_view writingOf(const TMBLoftraSession& session, TMBSlice slice)
{
    return mapOf(session).text->view().substr(slice.begin, slice.end - slice.begin);
}

// Compares two tables by shape and meaning: row count, cell count per row, alignment and the
// Markdown that capturing each cell yields. The spacing and pipes of the raw source are not
// compared, so a table that was only laid out afresh still counts as the same.
bool sameTable(const TMBLoftraSession& a, const TMBBlock& tableA, const TMBLoftraSession& b, const TMBBlock& tableB)
{
    if (tableA.children.size() != tableB.children.size())
        return false;
    for (std::size_t row = 0; row < tableA.children.size(); ++row) {
        const auto& cellsA = tableA.children[row].children;
        const auto& cellsB = tableB.children[row].children;
        if (cellsA.size() != cellsB.size())
            return false;
        for (std::size_t cell = 0; cell < cellsA.size(); ++cell) {
            const TMBVisualBlock* shownA = visualBlockOf(a, cellsA[cell]);
            const TMBVisualBlock* shownB = visualBlockOf(b, cellsB[cell]);
            // A cell without a visual record on either side counts as a difference. The null tests
            // stand first because the captures behind them read the records.
            if (!shownA || !shownB || cellsA[cell].alignment != cellsB[cell].alignment ||
                a.captureInlineFragment({shownA->visual}).markdown !=
                    b.captureInlineFragment({shownB->visual}).markdown)
                return false;
        }
    }
    return true;
}

// Both blocks must be formulas before their Markdown is compared. The order of the tests keeps
// formulaMarkdown from being called for a block that is not one.
bool sameFormula(const TMBLoftraSession& a, const TMBBlock& blockA, const TMBLoftraSession& b, const TMBBlock& blockB)
{
    return blockFormula(a, blockA) && blockFormula(b, blockB) &&
           formulaMarkdown(a, blockA, FormulaSource::detachedOnly) ==
               formulaMarkdown(b, blockB, FormulaSource::detachedOnly);
}

// Whether an incoming block arrived as it was; throws the sentence of its kind.
void checkIncoming(const TMBLoftraSession& incoming, const Region& from, const TMBLoftraSession& candidate,
                   const Region& to, const char* formulaSentence, const char* tableSentence, const char* inlineSentence)
{
    const auto refuse = [](const char* sentence) { throw std::invalid_argument(sentence); };
    // The incoming block picks the case, with the formula test ahead of the kind tests. Code
    // blocks fall through without a check of their own: both callers have already compared their
    // kind, block text and writing, and they carry no inline metadata to compare.
    if (blockFormula(incoming, *from.block)) {
        if (!sameFormula(incoming, *from.block, candidate, *to.block))
            refuse(formulaSentence);
    } else if (from.block->kind == TMBBlockKind::table) {
        if (!sameTable(incoming, *from.block, candidate, *to.block))
            refuse(tableSentence);
    } else if (!isCodeKind(from.block->kind)) {
        if (incoming.captureInlineFragment({from.visual}).markdown !=
            candidate.captureInlineFragment({to.visual}).markdown)
            refuse(inlineSentence);
    }
}

std::vector<Region> regionsWithin(const TMBLoftraSession& session, TMBSlice range, bool keepEmptyParagraphs)
{
    std::vector<Region> inside;
    // A region that merely overlaps or touches the range is dropped; it must lie wholly inside. An
    // empty paragraph is kept only on request, while an empty structured block, such as a code
    // block without text, is kept in either case, since it is content in its own right.
    for (const Region& region : regionsReaching(session, range))
        if (region.visual.begin >= range.begin && region.visual.end <= range.end &&
            (keepEmptyParagraphs || region.visual.begin != region.visual.end || isStructuredKind(region.block->kind)))
            inside.push_back(region);
    return inside;
}

std::uint64_t writingLength(const TMBLoftraSession& session)
{
    return mapOf(session).text->size();
}

std::u16string withoutTrailingBreaks(std::u16string_view text)
{
    // Strips every trailing break, so "a\n\n\n" becomes "a" and a text made only of breaks becomes
    // empty. The callers then add the exact number of breaks they need.
    while (!text.empty() && isLineBreak(text.back()))
        text.remove_suffix(1);
    return std::u16string(text);
}

// The slice without one final LF, then without one final CR.
TMBSlice withoutFinalBreak(std::u16string_view source, TMBSlice slice)
{
    // LF has to go before CR: for "ab\r\n" the slice {0,4} shrinks to {0,3} and then to {0,2},
    // whereas testing CR first would leave it behind. At most one line ending is removed, and an
    // empty slice stays as it is.
    if (slice.end > slice.begin && source[slice.end - 1] == u'\n')
        --slice.end;
    if (slice.end > slice.begin && source[slice.end - 1] == u'\r')
        --slice.end;
    return slice;
}

// Tells whether an empty writing line still belongs to the expected containers. The record names
// its owner only by kind and source range, so the matching block is looked up in the candidate's
// tree and its container chain compared with the given one. No owner, or no matching block, means
// false.
bool ownedAnchor(const TMBLoftraSession& candidate, const TMBVisualBlock& anchor,
                 const std::vector<WritingAncestor>& chain)
{
    if (!anchor.owner)
        return false;
    const TMBBlock* owner = nullptr;
    walkBlocks(rootOf(candidate), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.kind == anchor.owner->kind && block.source == anchor.owner->source) {
            owner = &block;
            return WalkStep::stop;
        }
        return WalkStep::descend;
    });
    return owner && containerChain(candidate, *owner) == chain;
}

// The normalised payload. The three fields must agree: the document is the parse of the Markdown,
// and the length is that document's writing length, from which the callers work out every offset
// behind the pasted blocks.
struct Incoming {
    TMBLoftraSession document;
    std::u16string markdown;
    std::uint64_t length = 0;
};

// 5.111: onto an empty container line or into an empty document.
bool pasteIntoEmptySlot(TMBLoftraSession& session, const TMBSelectionSet& selection, std::uint64_t at,
                        const Incoming& incoming)
{
    const TMBVisualMap& map = mapOf(session);
    const TMBVisualBlock* slot = nullptr;
    // An empty slot is a paragraph record with no width in the writing and none in the source. A
    // blank-looking paragraph that owns source characters does not qualify.
    for (const TMBVisualBlock& block : map.blocks)
        if (isKind(block, TMBBlockKind::paragraph) && block.visual == TMBSlice{at, at} &&
            block.source.begin == block.source.end)
            slot = &block;
    const TMBBlock& root = rootOf(session);
    // False means that this route does not apply and nothing was changed; the caller then looks
    // for a body at the caret. Without a slot, only a document with neither source nor blocks is
    // accepted.
    if (!slot && !(sourceOf(session).empty() && root.children.empty()))
        return false;

    const TMBBlock* owner = &root;
    if (slot && slot->owner) {
        // The walk goes on after a match so that it can count them. The owner decides the line
        // prefix, and with two blocks of the same kind and source range it would be unclear which
        // prefix is meant, so anything but one match is refused.
        int matches = 0;
        walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
            if (block.kind == slot->owner->kind && block.source == slot->owner->source) {
                ++matches;
                owner = &block;
            }
            return WalkStep::descend;
        });
        if (matches != 1)
            throw std::invalid_argument("Structured insertion slot has ambiguous owner provenance");
    } else if (slot) {
        // A slot without an owner would be pasted with an empty prefix. If its position lies
        // inside a quote or list item, that would drop the blocks out of the container, so the
        // paste is refused instead.
        bool inside = false;
        walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
            if ((block.kind == TMBBlockKind::blockQuote || block.kind == TMBBlockKind::listItem) &&
                block.source.begin <= slot->source.begin && slot->source.begin < block.source.end)
                inside = true;
            return WalkStep::descend;
        });
        if (inside)
            throw std::invalid_argument("Structured insertion slot lacks actual container provenance");
    }
    const std::u16string prefix = owner == &root ? std::u16string() : structuredPrefix(session, *owner);
    const std::u16string lineEnding = lineEndingAt(sourceOf(session), owner->source.begin);
    // The payload's trailing breaks are cut and exactly two put back, however it ended. The blank
    // line this leaves behind the blocks is where the right-hand anchor is looked for further
    // down.
    const std::u16string inserted =
        writingFramedLines(withoutTrailingBreaks(incoming.markdown) + u"\n\n", prefix, lineEnding);
    // Without a slot the document is empty, so zero is the only possible position. Nothing is
    // replaced, only inserted, hence the zero-length range.
    const std::uint64_t position = slot ? slot->source.begin : 0;
    TMBLoftraSession candidate(replacedSource(session, {position, position}, inserted));

    // The writing must equal the old text with the incoming writing and one break put in at the
    // caret. With the caret at 5 and an incoming length of 3, the blocks fill 5 to 8, the break
    // stands at 8 and the empty line behind them at 9; that is why the survivor check is given the
    // length plus one.
    const std::u16string expected = writingAfter(
        session, {}, at, std::u16string(writingOf(incoming.document, wholeWriting(incoming.document))) + u"\n");
    if (*mapOf(candidate).text != expected ||
        !structuredSurvivorsPreserved(session, candidate, selection, at, incoming.length + 1, std::nullopt,
                                      std::nullopt) ||
        !retainedBlocks(session, candidate, {position, position}, inserted.size()))
        throw std::invalid_argument("Structured empty-slot paste changed survivors or actual metadata ownership");

    // Taken from the session before the paste, so the candidate's blocks are measured against the
    // containers the slot really had.
    const std::vector<WritingAncestor> chain =
        owner == &root ? std::vector<WritingAncestor>{} : containerChain(session, *owner);
    const std::vector<Region> arriving = regions(incoming.document);
    // The range stops at the last incoming character, before the separating break, so the empty
    // paragraph behind the blocks is not counted as an arrival.
    const std::vector<Region> arrived = regionsWithin(candidate, {at, at + incoming.length}, true);
    if (arrived.size() != arriving.size())
        throw std::invalid_argument("Structured empty-slot paste changed its block count");
    // Blocks are paired by position, which relies on the equal counts established just above.
    for (std::size_t index = 0; index < arriving.size(); ++index) {
        const Region& from = arriving[index];
        const Region& to = arrived[index];
        if (from.block->kind != to.block->kind || from.block->text != to.block->text ||
            containerChain(candidate, *to.block) != chain)
            throw std::invalid_argument("Structured empty-slot paste moved an incoming block outside its actual owner");
        constexpr const char* changed = "Structured empty-slot paste changed incoming cells, code literal or metadata";
        if (writingOf(incoming.document, from.visual) != writingOf(candidate, to.visual))
            throw std::invalid_argument(changed);
        checkIncoming(incoming.document, from, candidate, to, changed, changed, changed);
    }
    const TMBVisualBlock* anchor = nullptr;
    for (const TMBVisualBlock& block : mapOf(candidate).blocks)
        if (isKind(block, TMBBlockKind::paragraph) &&
            block.visual == TMBSlice{at + incoming.length + 1, at + incoming.length + 1})
            anchor = &block;
    if (!anchor)
        throw std::invalid_argument("Structured empty-slot paste has no right writing insertion anchor");
    // At the top level the chain is empty and there is no container to lose, so only a nested slot
    // has its owner checked.
    if (!chain.empty() && !ownedAnchor(candidate, *anchor, chain))
        throw std::invalid_argument("Structured paste right slot lost its original owner");
    // Everything before this line worked on the candidate, so a refusal leaves the session as it
    // was. The old selection is mapped while the session still holds the old source, and the caret
    // goes to the empty line behind the blocks.
    commitPlainlyAt(session, candidate, session.mappedSourceSet(selection), at + incoming.length + 1);
    return true;
}

// Splits the paragraph or heading at the insertion point around the pasted blocks.
bool pasteIntoBody(TMBLoftraSession& session, const TMBSelectionSet& selection, std::uint64_t at, const Region& region,
                   const Incoming& incoming)
{
    const TMBBlock& block = *region.block;
    const std::u16string_view source = sourceOf(session);
    const std::vector<WritingAncestor> chain = containerChain(session, block);
    const std::u16string prefix = structuredPrefix(session, block);
    // The heading code below reads the first and last line of the block, so a block without lines
    // has to be refused first.
    if (block.lines.empty())
        throw std::invalid_argument("Structured paste lacks a physical destination body");

    const TMBWritingFragment left = session.captureInlineFragment({{region.visual.begin, at}});
    std::vector<TMBSlice> gaps;
    std::uint64_t previous = at;
    // Collects what the selection leaves standing to the right of its start. For a region 0 to 20
    // with spans {4,7} and {10,12}, the gaps are {7,10} and {12,20}. With a caret the single gap
    // runs from the caret to the region's end. The spans must be ascending and must not overlap.
    for (const TMBSlice span : selection.spans) {
        if (span.begin > previous)
            gaps.push_back({previous, span.begin});
        previous = span.end;
    }
    if (region.visual.end > previous)
        gaps.push_back({previous, region.visual.end});
    const TMBWritingFragment right = session.captureInlineFragment(gaps);

    const bool heading = block.kind == TMBBlockKind::heading;
    // The block's final line ending stays outside the replaced range, so the rewritten text must
    // not bring one of its own to end the block.
    const TMBSlice replaced = withoutFinalBreak(source, block.source);
    std::u16string leftMarkdown = left.markdown;
    if (heading) {
        const std::u16string_view opener =
            source.substr(block.source.begin, block.lines.front().begin - block.source.begin);
        // A heading opened with number signs: the left half gets the opener back, along with
        // whatever stands between the end of the body and the end of the line. If the body of "##
        // One two ##" ends after "two", a split behind "One" gives "## One ##", and "two" goes on
        // behind the blocks as ordinary text.
        if (opener.find(u'#') != std::u16string_view::npos) {
            leftMarkdown = std::u16string(opener) + left.markdown +
                           std::u16string(source.substr(block.lines.back().end, replaced.end - block.lines.back().end));
        } else {
            // A heading marked by an underline: step back to the start of its last line and put
            // that line under the left half. The container prefix is skipped, because the framing
            // of the whole text adds it again. In "> Title" over "> ===" with the prefix "> ",
            // only "===" is taken.
            std::uint64_t lineStart = replaced.end;
            while (lineStart > block.source.begin && !isLineBreak(source[lineStart - 1]))
                --lineStart;
            if (source.substr(lineStart).starts_with(prefix))
                lineStart += prefix.size();
            leftMarkdown = left.markdown + u"\n" + std::u16string(source.substr(lineStart, replaced.end - lineStart));
        }
    }
    const bool hasLeft = region.visual.begin < at;
    std::u16string text;
    // With the caret at the region's start there is no left half, and a heading's markers built
    // above are left out too; the text behind the blocks then goes on without them.
    if (hasLeft)
        text = leftMarkdown + u"\n\n";
    // Exactly one blank line separates the blocks from the right half. When the right half is
    // empty, that blank line is still written, and the caret is to land behind it.
    text = withoutTrailingBreaks(text + incoming.markdown) + u"\n\n" + right.markdown;

    // A left half costs one more break in the writing. With the caret at 4 and an incoming length
    // of 10, breaks stand at 4 and 15, the blocks fill 5 to 15, and the right half starts at 16,
    // which is 4 plus a pasted length of 12. Without a left half the first break falls away.
    const std::uint64_t leftCount = hasLeft ? 1 : 0;
    const std::uint64_t pastedLength = incoming.length + leftCount + 1;
    TMBLoftraSession candidate =
        rewrittenCopy(session, replaced, writingFramedLines(text, prefix, lineEndingAt(source, block.source.begin)));
    // Has to run before the comparisons below, so that they judge the candidate in the form in
    // which it is committed.
    restoreStructuredReferences(session, candidate, block, selection, at, pastedLength);

    std::u16string inserted = hasLeft ? u"\n" : u"";
    inserted += writingOf(incoming.document, wholeWriting(incoming.document));
    inserted += u"\n";
    // The part of a heading behind the caret leaves the heading, so its range is handed to the
    // survivor check as released. A paragraph's right half keeps its kind and nothing is released.
    const std::optional<TMBSlice> release =
        heading ? std::optional<TMBSlice>(TMBSlice{at, region.visual.end}) : std::nullopt;
    // A caret's paste is compared piece by piece, without making either writing text whole.
    const bool writingShown = selection.spans.empty()
                                  ? writingReplaced(session, candidate, {at, at}, inserted)
                                  : *mapOf(candidate).text == writingAfter(session, selection.spans, at, inserted);
    if (!writingShown ||
        !structuredSurvivorsPreserved(session, candidate, selection, at, pastedLength, release, std::nullopt))
        throw std::invalid_argument("Structured paste would change a retained glyph, style, link or image");

    const std::vector<Region> arriving = regions(incoming.document);
    const std::vector<Region> arrived =
        regionsWithin(candidate, {at + leftCount, at + leftCount + incoming.length}, false);
    if (arrived.size() != arriving.size())
        throw std::invalid_argument("Structured paste changed the incoming block count");
    for (std::size_t index = 0; index < arriving.size(); ++index) {
        const Region& from = arriving[index];
        const Region& to = arrived[index];
        // These comparisons hold for every kind of block. What they cannot show, such as link
        // targets or cell alignment, is left to checkIncoming.
        if (from.block->kind != to.block->kind || from.block->text != to.block->text ||
            containerChain(candidate, *to.block) != chain ||
            writingOf(incoming.document, from.visual) != writingOf(candidate, to.visual))
            throw std::invalid_argument(
                "Structured paste changed a block kind, code information or actual parent frame");
        checkIncoming(incoming.document, from, candidate, to,
                      "Structured paste changed the actual closed Formula frame or raw body",
                      "Structured paste changed a table cell's metadata or physical shape",
                      "Structured paste changed incoming inline metadata");
    }
    const TMBVisualBlock* anchor = nullptr;
    const std::uint64_t tail = at + pastedLength;
    anyRecordReaching(mapOf(candidate).blocks, {tail, tail}, [&](const TMBVisualBlock& shown) {
        if (isKind(shown, TMBBlockKind::paragraph) && shown.visual.begin == tail)
            anchor = &shown;
        return anchor != nullptr;
    });
    if (!anchor)
        throw std::invalid_argument("Structured paste has no actual right writing insertion slot");
    // A right half with text is a real block, so its kind, source and container chain can be
    // looked up among the regions. An empty one has only a record and no source, so its recorded
    // owner has to prove the containers instead.
    if (anchor->source.begin != anchor->source.end) {
        const std::vector<Region> all = regions(candidate);
        const bool framed = std::any_of(all.begin(), all.end(), [&](const Region& candidateRegion) {
            return candidateRegion.block->kind == anchor->kind && candidateRegion.block->source == anchor->source &&
                   containerChain(candidate, *candidateRegion.block) == chain;
        });
        if (!framed)
            throw std::invalid_argument("Structured paste moved the right tail outside its actual parent frame");
    } else if (!chain.empty() && !ownedAnchor(candidate, *anchor, chain)) {
        throw std::invalid_argument("Structured paste needs an owned empty container insertion anchor");
    }
    commitPlainlyAt(session, candidate, session.mappedSourceSet(selection), at + pastedLength);
    return true;
}

// Deletes the selection on a candidate, pastes there at the selection's start, and proves the rest.
bool pasteOverMixedSelection(TMBLoftraSession& session, const TMBSelectionSet& selection, std::u16string_view markdown,
                             bool structured)
{
    // Needs at least one span; both callers turn a bare caret away first.
    const std::uint64_t at = selection.spans.front().begin;
    TMBLoftraSession candidate(std::u16string(sourceOf(session)));
    // Deleting from the last span to the first keeps the earlier offsets valid. With {2,5} and
    // {9,12}, removing {2,5} first would move the other span to {6,9}.
    for (auto span = selection.spans.rbegin(); span != selection.spans.rend(); ++span)
        candidate.replaceVisual(*span, u"");
    // The pasted length is measured, not computed: if the emptied candidate has 40 characters and
    // the pasted one 52, then 12 were inserted at the selection's start.
    const std::uint64_t emptied = writingLength(candidate);
    candidate.pasteVisualFragment(collapsedAt(at), markdown);
    const std::uint64_t inserted = writingLength(candidate) - emptied;
    const std::u16string_view pasted = writingOf(candidate, {at, at + inserted});
    const std::optional<TMBSlice> tail = structured ? std::nullopt : mixedAdoptedTail(session, selection);
    // The pasted part is read back from the candidate itself, so this comparison proves the text
    // around it: everything outside the selection must stand as before.
    if (*mapOf(candidate).text != writingAfter(session, selection.spans, at, pasted) ||
        !structuredSurvivorsPreserved(session, candidate, selection, at, inserted, std::nullopt, tail))
        throw std::invalid_argument(
            structured ? "Mixed structured paste would change an unselected glyph or its contextual metadata"
                       : "Mixed writing paste would change a surviving glyph or metadata");
    if (!structured)
        retainWholeHeadingLiteral(session, candidate, selection, markdown);
    // A structured paste keeps the selection that the inner paste left on the candidate, while
    // plain writing puts the caret right behind the inserted text.
    if (structured)
        session.commitSelectionCandidate(candidate, session.mappedSourceSet(selection), candidate.buffer.selection);
    else
        commitPlainlyAt(session, candidate, session.mappedSourceSet(selection), at + inserted);
    return true;
}

// Takes a payload of plain paragraphs over a selection that meets a table or code body without
// lying inside a single one. For other selections it returns false and changes nothing, which
// leaves them to the ordinary paste.
bool mixedWritingPaste(TMBLoftraSession& session, const TMBSelectionSet& selection, const TMBLoftraSession& incoming,
                       std::u16string_view markdown)
{
    const std::vector<Region> structured = [&session] {
        std::vector<Region> found;
        for (const Region& region : regions(session))
            if (isCodeKind(region.block->kind) || region.block->kind == TMBBlockKind::table)
                found.push_back(region);
        return found;
    }();
    const auto overlaps = [](TMBSlice span, TMBSlice region) {
        // Half-open ranges: {3,5} and {5,8} do not overlap. An empty code body at 4 is met by
        // {2,6} but not by {4,6}, where it stands at the very edge.
        return span.begin < region.end && region.begin < span.end;
    };
    const bool touched = std::any_of(structured.begin(), structured.end(), [&](const Region& region) {
        return std::any_of(selection.spans.begin(), selection.spans.end(),
                           [&](TMBSlice span) { return overlaps(span, region.visual); });
    });
    const bool enclosed = std::any_of(structured.begin(), structured.end(), [&](const Region& region) {
        return std::all_of(selection.spans.begin(), selection.spans.end(), [&](TMBSlice span) {
            return region.visual.begin <= span.begin && span.end <= region.visual.end;
        });
    });
    // The empty test matters, because with no spans the enclosed test would be true for the first
    // region found.
    if (selection.spans.empty() || !touched || enclosed)
        return false;
    const TMBBlock& root = rootOf(incoming);
    if (!std::all_of(root.children.begin(), root.children.end(),
                     [](const TMBBlock& block) { return block.kind == TMBBlockKind::paragraph; }))
        throw std::invalid_argument("Mixed block paste requires a self-contained writing fragment");
    // The result is not used; the call can only stop the paste by throwing, before anything has
    // been built.
    incoming.captureInlineFragment({wholeWriting(incoming)});
    return pasteOverMixedSelection(session, selection, markdown, false);
}

} // namespace

} // namespace TMB::Loftra::detail

namespace TMB::Loftra {

using namespace detail;

// Returns false only for a payload without structured blocks that the mixed route declines as
// well. Once the payload counts as structured, the call either pastes and returns true or throws.
bool TMBLoftraSession::pasteStructuredFragment(const TMBSelectionSet& selection, std::u16string_view markdown)
{
    TMBLoftraSession document{std::u16string(markdown)};
    if (!structuredPayload(document))
        return mixedWritingPaste(*this, selection, document, markdown);
    // The payload is taken whole or not at all: one heading, list, quote or definition at its top
    // level refuses it, even next to a valid table.
    for (const TMBBlock& block : rootOf(document).children) {
        const bool supported = block.kind == TMBBlockKind::paragraph || isCodeKind(block.kind) ||
                               block.kind == TMBBlockKind::table ||
                               (block.kind == TMBBlockKind::mathBlock && blockFormula(document, block));
        if (!supported)
            throw std::invalid_argument("Structured clipboard payload contains unsupported containers or definitions");
    }
    Incoming incoming{.document = document, .markdown = std::u16string(markdown)};
    // Captures the whole payload and parses the captured Markdown again. A payload without
    // writing, such as an empty code block, offers nothing to select, so it keeps its Markdown as
    // given.
    if (const std::uint64_t length = writingLength(document); length > 0) {
        TMBSelectionSet whole;
        whole.spans = {{0, length}};
        whole.active = {0, length};
        const std::optional<TMBWritingFragment> normalised = document.captureVisualFragment(whole);
        if (!normalised)
            throw std::invalid_argument("Structured clipboard payload has no owned block content");
        incoming.markdown = normalised->markdown;
        // Keeps the document in step with the new Markdown. From here on the incoming blocks must
        // be read from this document and not from the first parse.
        incoming.document.reset(incoming.markdown);
    }
    incoming.length = writingLength(incoming.document);

    const std::uint64_t at = selection.spans.empty() ? selection.active.caret : selection.spans.front().begin;
    // Tried before the search for a region, since a caret that no region holds is refused further
    // down. Only a caret can stand on an empty slot.
    if (selection.spans.empty() && pasteIntoEmptySlot(*this, selection, at, incoming))
        return true;
    const std::vector<Region> all = regionsReaching(*this, {at, at});
    // Both ends are inclusive, so a caret right behind the last character still belongs to the
    // region. The first region that holds the start and all spans wins.
    const auto destination = std::find_if(all.begin(), all.end(), [&](const Region& region) {
        return region.visual.begin <= at && at <= region.visual.end &&
               std::all_of(selection.spans.begin(), selection.spans.end(), [&region](TMBSlice span) {
                   return region.visual.begin <= span.begin && span.end <= region.visual.end;
               });
    });
    if (destination == all.end()) {
        if (selection.spans.empty())
            throw std::invalid_argument(
                "Structured paste currently requires an actual destination body or owned insertion slot");
        // Passes on the Markdown as it came in: the paste is run again on the candidate, at a
        // caret, and normalises the payload there.
        return pasteOverMixedSelection(*this, selection, markdown, true);
    }
    switch (destination->block->kind) {
    case TMBBlockKind::paragraph:
    case TMBBlockKind::heading:
        return pasteIntoBody(*this, selection, at, *destination, incoming);
    case TMBBlockKind::fencedCode:
    case TMBBlockKind::indentedCode: {
        const TMBBlock& root = rootOf(incoming.document);
        // A code body can take only the text of one code block. That block's writing replaces the
        // selection as literal text, so its fences and language are not carried over.
        if (root.children.size() != 1 || !isCodeKind(root.children.front().kind))
            throw std::invalid_argument(
                "Only code-body payloads can be pasted inside an existing code block; use plain paste for other text");
        if (!replaceStructuredSelection(*this, selection, mapOf(incoming.document).text->view(),
                                        mappedSourceSet(selection)))
            throw std::invalid_argument("Code payload lacks a compatible actual destination body");
        return true;
    }
    default:
        throw std::invalid_argument("Structured paste requires a writing destination or a compatible code body");
    }
}

} // namespace TMB::Loftra
