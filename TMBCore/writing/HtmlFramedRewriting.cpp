// Replacing several ranges of, or pasting into, the one paragraph or heading that holds inline HTML
// emphasis. The ranges may cross spans and a pasted fragment brings Markdown of its own, so the source
// cannot be edited in place: the content line is written anew from what survives (spans the edit does
// not touch keep their exact HTML, spans it touches become Markdown emphasis) with the inserted text at
// the first range, proved on a candidate and committed as one revision.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {
namespace {

// Thrown by the four checks made on the finished candidate, so the message says that a proof
// failed but not which one.
constexpr const char* htmlWritingChanged =
    "HTML writing would change surviving glyphs, frames, resources or zero metadata";

// Half-open ranges: neighbours that only meet do not overlap, so {2,5} and {5,7} give false. An
// empty range overlaps only strictly inside the other: {3,3} against {2,5} gives true, {2,2} gives
// false.
bool overlaps(TMBSlice a, TMBSlice b)
{
    return a.begin < b.end && b.begin < a.end;
}

// A bare caret touches a span even at its two edges, while a selected range must share a character
// with it. Typing right after the last emphasised character therefore turns that span into
// Markdown, but deleting the character beside it leaves its HTML alone.
bool spanTouched(const TMBNativeHtmlSpan& span, const TMBSelectionSet& selection)
{
    if (selection.spans.empty())
        return span.visual.begin <= selection.active.caret && selection.active.caret <= span.visual.end;
    return std::any_of(selection.spans.begin(), selection.spans.end(),
                       [&](TMBSlice range) { return overlaps(range, span.visual); });
}

// What is inserted at the first range: its Markdown written into the rewrite, and the writing text and
// faces it must show there.
struct InsertedContent {
    std::vector<std::u16string> paragraphs; // plain lines (typed text) or paragraph Markdown (a fragment)
    // Decides in writeInserted whether the paragraphs are written verbatim or as plain text
    // through the writer.
    bool markdown = false;
    FacedText shown;
};

// Each line of typed text becomes a paragraph of its own: "a\nb" gives "a" and "b", while `shown`
// keeps "a\nb" with no faces. Empty text still gives one empty paragraph, so a pure deletion takes
// the same path as typing.
InsertedContent typedContent(std::u16string_view text)
{
    InsertedContent inserted;
    inserted.shown.text = normalizedLineBreaks(text);
    inserted.shown.faces.assign(inserted.shown.text.size(), 0);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = inserted.shown.text.find(u'\n', start);
        inserted.paragraphs.push_back(
            inserted.shown.text.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
    return inserted;
}

// The fragment is parsed as a document of its own, and anything but root paragraphs is refused,
// because its content has to fit inside one existing line or continue as paragraphs after it. Each
// paragraph is taken from the start of its first line to the end of its last, inner line endings
// included.
InsertedContent fragmentContent(std::u16string_view markdown)
{
    const TMBLoftraSession fragment{std::u16string(markdown)};
    const auto& blocks = rootOf(fragment).children;
    if (blocks.empty())
        throw std::invalid_argument("Clipboard writing fragment is empty");
    InsertedContent inserted;
    inserted.markdown = true;
    for (const TMBBlock& block : blocks) {
        if (block.kind != TMBBlockKind::paragraph || block.lines.empty())
            throw std::invalid_argument("Clipboard Markdown must contain root writing paragraphs only");
        inserted.paragraphs.emplace_back(
            sourceOf(fragment).substr(block.lines.front().begin, block.lines.back().end - block.lines.front().begin));
    }
    inserted.shown = facedText(mapOf(fragment), {0, mapOf(fragment).text->size()});
    return inserted;
}

// Runs twice on the same content: once alone, to check what it shows by itself, and once inside
// the rewritten leaf. The blank line between paragraphs is also what the caller later searches for
// to see whether a heading has been split.
void writeInserted(FaceMarkdownWriter& writer, const InsertedContent& inserted)
{
    for (std::size_t i = 0; i < inserted.paragraphs.size(); ++i) {
        if (i > 0)
            writer.raw(u"\n\n", true);
        if (inserted.markdown)
            writer.verbatim(inserted.paragraphs[i], 0);
        else
            writer.text(inserted.paragraphs[i], 0);
    }
}

// The faced text the candidate shows where the inserted content went; line feeds carry no face.
bool showsInserted(const TMBLoftraSession& candidate, std::uint64_t at, const FacedText& shown)
{
    // The range is inside the candidate's text only because the caller compares the whole text
    // with `expected` first; keep that order in its condition.
    FacedText actual = facedText(mapOf(candidate), {at, at + shown.text.size()});
    FacedText expected = shown;
    for (std::size_t i = 0; i < actual.text.size(); ++i)
        if (isLineBreak(actual.text[i]))
            actual.faces[i] = expected.faces[i] = 0;
    return actual == expected;
}

} // namespace
} // namespace detail

// Returns false, with nothing changed, when no range reaches a paragraph or heading that holds an
// HTML span. Otherwise it either commits and returns true or throws; the checks run on a
// candidate, so a refusal comes before the live session is committed to.
bool TMBLoftraSession::rewriteNativeHtmlWriting(TMBSelectionSet selection, std::u16string_view text,
                                                TMBInsertedText insertedText)
{
    using namespace detail;
    const TMBVisualMap& map = mapOf(*this);
    // A bare caret becomes one empty range here, so `ranges.front()` always exists.
    // `selection.spans` itself stays empty, which is how the later steps still tell a caret from a
    // selection.
    std::vector<TMBSlice> ranges = selection.spans;
    if (ranges.empty())
        ranges.push_back({selection.active.caret, selection.active.caret});
    const bool applies = std::any_of(map.blocks.begin(), map.blocks.end(), [&](const TMBVisualBlock& block) {
        if (!isKind(block, TMBBlockKind::paragraph) && !isKind(block, TMBBlockKind::heading))
            return false;
        const bool holdsSpan =
            std::any_of(map.htmlSpans.begin(), map.htmlSpans.end(), [&](const TMBNativeHtmlSpan& span) {
                return block.source.begin <= span.opening.begin && span.closing.end <= block.source.end;
            });
        return holdsSpan && std::any_of(ranges.begin(), ranges.end(), [&](TMBSlice range) {
                   return range.begin == range.end
                              ? block.visual.begin <= range.begin && range.begin <= block.visual.end
                              : overlaps(range, block.visual);
               });
    });
    if (!applies)
        return false;

    const TMBSelectionSet before = mappedSourceSet(selection);
    // A leaf of several source lines is refused because the replacement below is built around the
    // block's single content line.
    const std::optional<WritingLeaf> leaf = writingLeaf(*this, ranges.front());
    if (!leaf || leaf->block->lines.size() != 1)
        throw std::invalid_argument("HTML writing requires one actual physical writing leaf");
    // All ranges must lie in the same block, since only that block's content is written anew.
    for (const TMBSlice range : ranges) {
        const std::optional<WritingLeaf> owner = writingLeaf(*this, range);
        if (!owner || owner->block != leaf->block)
            throw std::invalid_argument("HTML writing spans require the same actual owner");
    }
    // `untouched` keeps the order of the map's spans; the last loop relies on this when it pairs
    // the spans by index.
    std::vector<TMBNativeHtmlSpan> touched;
    std::vector<TMBNativeHtmlSpan> untouched;
    for (const TMBNativeHtmlSpan& span : map.htmlSpans)
        (spanTouched(span, selection) ? touched : untouched).push_back(span);

    const InsertedContent inserted =
        insertedText == TMBInsertedText::typed ? typedContent(text) : fragmentContent(text);
    // The inserted content is first read back alone. It must show exactly the expected text, and
    // this small session later tells the zero-atom proof what was inserted.
    FaceMarkdownWriter payloadWriter;
    writeInserted(payloadWriter, inserted);
    const TMBLoftraSession payload(payloadWriter.finish(TextSpelling::escaped).markdown);
    if (*mapOf(payload).text != inserted.shown.text)
        throw std::invalid_argument("HTML writing payload cannot retain its projected glyphs");

    CopiedSources copies;
    for (const TMBSlice span : selection.spans)
        copies.removed.push_back(map.sourceRange(span));
    // Writes the surviving pieces in order, with the new content only at the first range. For a
    // leaf {0,20} and ranges {3,5} and {8,10}, that is 0 to 3, the insertion, 5 to 8, then 10 to
    // 20. The gaps are taken from one range's end to the next one's begin, so the ranges must be
    // ascending and disjoint.
    FaceMarkdownWriter writer;
    writeLeafPart(writer, *this, *leaf, {leaf->visual.begin, ranges.front().begin}, touched, copies);
    writeInserted(writer, inserted);
    for (std::size_t i = 1; i < ranges.size(); ++i)
        writeLeafPart(writer, *this, *leaf, {ranges[i - 1].end, ranges[i].begin}, touched, copies);
    writeLeafPart(writer, *this, *leaf, {ranges.back().end, leaf->visual.end}, touched, copies);
    const std::u16string markdown = writer.finish(TextSpelling::escaped).markdown;

    const std::u16string_view source = sourceOf(*this);
    const TMBBlock& block = *leaf->block;
    const std::u16string prefix = writingPrefix(*this, &block);
    const std::u16string lineEnding(firstLineEnding(source.substr(block.source.begin)));
    const bool heading = block.kind == TMBBlockKind::heading;
    const std::size_t paragraphBreak = markdown.find(u"\n\n");
    // Without a split heading only the content line is replaced, so markers outside it stay as
    // they are.
    TMBSlice replaced = block.lines.front();
    std::u16string replacement;
    std::optional<TMBSlice> headingLoss;
    if (heading && paragraphBreak != std::u16string::npos) {
        // The heading keeps its markers (or gets a new underline) around the first part; the rest becomes
        // paragraphs after it. Typing lines at the very start of a heading keeps the heading too.
        const std::uint64_t blockEnd =
            block.source.end -
            trailingLineEnding(source.substr(block.source.begin, block.source.end - block.source.begin)).size();
        replaced = {block.source.begin, blockEnd};
        const std::u16string_view head = std::u16string_view(markdown).substr(0, paragraphBreak);
        const std::u16string_view markers =
            source.substr(block.source.begin, block.lines.front().begin - block.source.begin);
        std::u16string headLine;
        // Without a `#` before the content, the heading is marked by an underline. The old
        // underline falls inside the replaced range, so a new one is written for the same level.
        // Otherwise the old markers are kept, together with whatever follows the content up to the
        // block's end.
        if (markers.find(u'#') == std::u16string_view::npos)
            headLine = std::u16string(head) + lineEnding + prefix + (block.level == 1 ? u"===" : u"---");
        else
            headLine = std::u16string(markers) + std::u16string(head) +
                       std::u16string(source.substr(block.lines.front().end, blockEnd - block.lines.front().end));
        // With markers "# ", the markdown "ax\n\nyb" becomes "# ax", a blank line and "yb". The
        // prefix is repeated on the blank line too, and the +2 skips the two line feeds of the
        // break.
        replacement = headLine + lineEnding + prefix + lineEnding + prefix +
                      writingFramedLines(std::u16string_view(markdown).substr(paragraphBreak + 2), prefix, lineEnding);
        // In old visual offsets: the surviving text from the first range to the leaf's end moves
        // into paragraphs, so there the proofs must accept the loss of the heading face.
        headingLoss = TMBSlice{ranges.front().begin, leaf->visual.end};
    } else {
        replacement = writingFramedLines(markdown, prefix, lineEnding);
    }

    std::u16string rewritten(source);
    rewritten.replace(replaced.begin, replaced.end - replaced.begin, replacement);
    TMBLoftraSession candidate = sessionWithText(*this, std::move(rewritten));
    const std::uint64_t p = ranges.front().begin;
    const std::uint64_t insertedLength = inserted.shown.text.size();
    restoreWritingReferences(*this, candidate, {&block}, selection.spans, p, insertedLength);

    std::u16string expected(map.text->view());
    std::uint64_t removed = 0;
    // Erasing from the last range back to the second keeps the earlier offsets valid. With
    // "abcdefgh", ranges {1,2} and {4,6} and "X" inserted, this gives "abcdgh", then "aXcdgh", and
    // `removed` is 3.
    for (std::size_t i = selection.spans.size(); i > 1; --i) {
        expected.erase(selection.spans[i - 1].begin, selection.spans[i - 1].end - selection.spans[i - 1].begin);
        removed += selection.spans[i - 1].end - selection.spans[i - 1].begin;
    }
    expected.replace(ranges.front().begin, ranges.front().end - ranges.front().begin, inserted.shown.text);
    removed += ranges.front().end - ranges.front().begin;

    const TMBVisualMap& newMap = mapOf(candidate);
    const GlyphExpectation survivors{.insertAt = p,
                                     .insertedLength = insertedLength,
                                     .faceMask = 0,
                                     .set = true,
                                     .headingLoss = headingLoss,
                                     .blockFree = std::nullopt};
    if (*newMap.text != expected || writingFrames(candidate) != writingFrames(*this) ||
        !showsInserted(candidate, p, inserted.shown) ||
        !selectionGlyphsPreserved(*this, candidate, selection.spans, survivors) ||
        !writingZeroAtomsPreserved(*this, candidate, selection, p, payload, true))
        throw std::invalid_argument(htmlWritingChanged);

    // The paragraphs and headings the content now stands in keep the old leaf's containers.
    const std::vector<WritingAncestor> ancestors = writingAncestors(*this, &block);
    // Where the old leaf's content now stands: a leaf {10,30} with 4 units inserted and 6 removed
    // becomes {10,28}. Every paragraph or heading shown inside it is checked.
    const TMBSlice newRange{leaf->visual.begin, leaf->visual.end + insertedLength - removed};
    std::size_t newLeaves = 0;
    for (const TMBVisualBlock& shown : newMap.blocks) {
        if ((!isKind(shown, TMBBlockKind::paragraph) && !isKind(shown, TMBBlockKind::heading)) ||
            shown.visual.begin < newRange.begin || shown.visual.end > newRange.end)
            continue;
        const std::optional<WritingLeaf> newLeaf = writingLeaf(candidate, shown.visual);
        // Only the first leaf of a former heading may be a heading, and at the same level; all
        // others must be paragraphs.
        const bool expectHeading = heading && newLeaves == 0;
        if (!newLeaf || newLeaf->block->source != shown.source ||
            writingAncestors(candidate, newLeaf->block) != ancestors ||
            (expectHeading ? !isKind(shown, TMBBlockKind::heading) || newLeaf->block->level != block.level
                           : !isKind(shown, TMBBlockKind::paragraph)))
            throw std::invalid_argument(htmlWritingChanged);
        ++newLeaves;
    }
    // Touched spans must be gone as HTML and the insertion may not add any, so the count has to
    // equal that of the untouched spans.
    if (newLeaves == 0 || newMap.htmlSpans.size() != untouched.size())
        throw std::invalid_argument(htmlWritingChanged);
    for (std::size_t i = 0; i < untouched.size(); ++i) {
        const TMBNativeHtmlSpan& old = untouched[i];
        const TMBNativeHtmlSpan& kept = newMap.htmlSpans[i];
        // Moves an old visual offset to its place in the candidate. With {5,8} replaced by 2
        // units, a span {8,12} must now be at {7,11}: minus 3, plus 2. A span that ends at 5 keeps
        // its end, because the insertion comes after it.
        const auto shifted = [&](std::uint64_t offset, bool start) {
            std::uint64_t moved = offset;
            for (const TMBSlice span : selection.spans)
                if (span.end <= offset)
                    moved -= span.end - span.begin;
            const bool emptyFirst = selection.spans.empty() || ranges.front().begin == ranges.front().end;
            if (p < offset || (start && p == offset && !emptyFirst))
                moved += insertedLength;
            return moved;
        };
        std::uint32_t faces = old.faces;
        if (headingLoss && headingLoss->begin <= old.visual.begin && old.visual.end <= headingLoss->end)
            faces &= ~TMBFace::heading;
        // An untouched span must keep its tags and content unit for unit, not merely look the
        // same.
        if (source.substr(old.opening.begin, old.closing.end - old.opening.begin) !=
                sourceOf(candidate).substr(kept.opening.begin, kept.closing.end - kept.opening.begin) ||
            kept.visual != TMBSlice{shifted(old.visual.begin, true), shifted(old.visual.end, false)} ||
            kept.faces != faces)
            throw std::invalid_argument(htmlWritingChanged);
    }

    // The caret goes to the end of the inserted content, counted in the candidate's offsets;
    // nothing needs subtracting, as no removed range lies before `p`.
    commitSelectionCandidate(candidate, before, caretAfterWritingEdit(candidate, p + insertedLength));
    return true;
}

} // namespace TMB::Loftra
