// Typing over, or deleting, the capsule of a selected block formula: the math block is replaced by the
// typed text as one paragraph (or one paragraph per typed line) in the formula's own place, and the
// result is proven to keep every other block, glyph and container, and to give the new text no face,
// link or metadata of its own beyond the quote it stands in.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

// Replaces a selected block formula in two phases: replaceFormulaCapsule builds the new source in
// a separate candidate session, then the check functions compare that candidate's parsed tree and
// visual runs with what the typed text should produce. Text without a line break, including the
// empty text of a deletion, takes the literal path; text with line breaks is split into TypedLines
// and checked line by line. A failed check throws std::invalid_argument, and the commit is the
// last step, reached after the checks have passed. Positions in the writing and positions in the
// Markdown source are separate number spaces here and must not be mixed.
constexpr const char* ownerRule = "Whole block Formula deletion requires a root or single-formula Quote owner";

// Both slices are half-open, so a run that merely touches the typed text does not count: a run {7,
// 9} does not meet typed {4, 7}, while {6, 9} does.
bool meets(TMBSlice run, TMBSlice typed)
{
    return run.begin < typed.end && typed.begin < run.end;
}

// Faces are left out because the expected face depends on the quote around the text; both callers
// compare it separately.
bool freshMetadata(const TMBVisualRun& run)
{
    return !run.formula() && !run.image() && run.link().empty() && run.level == 0;
}

// The new paragraphs of a multi-line replacement: where each line starts in the source and in the writing.
struct TypedLines {
    // Both vectors get one entry per typed line, in the same order, so one index addresses a line
    // in either.
    std::vector<std::uint64_t> sources;
    // Counted from the start of the typed text, with one line feed between lines: "ab", a line
    // feed and "cd" give 0 and 3.
    std::vector<std::uint64_t> offsets;
};

// Compares where a container begins but not where it ends, since replacing the formula changes the
// length of the source behind that point. extraChildren is how many more children the new
// container must have: three typed lines in place of one formula make it 2.
bool sameContainer(const TMBBlock& old, const TMBBlock& now, std::size_t extraChildren)
{
    return old.kind == now.kind && old.source.begin == now.source.begin && old.level == now.level &&
           old.startNumber == now.startNumber && old.ordered == now.ordered && old.task == now.task &&
           old.checked == now.checked && old.children.size() + extraChildren == now.children.size();
}

// Escapes and character references pass as plain text, so typed punctuation may be written either
// way. Other kinds fail, as does a node with a title or children.
bool literalInline(const TMBInline& node)
{
    return (node.kind == TMBInlineKind::text || node.kind == TMBInlineKind::escape ||
            node.kind == TMBInlineKind::characterReference) &&
           node.title().empty() && node.children.empty();
}

// The typed lines stand as paragraphs of plain text in the formula's place, in the same containers.
void checkTypedParagraphs(const TMBLoftraSession& candidate, const BlockPath& path, const TypedLines& lines,
                          std::uint64_t start, std::u16string_view writing)
{
    // Walks down from the candidate's root by the child indexes recorded in the old tree. Those
    // indexes still fit because sameContainer first confirms that each ancestor above the parent
    // kept its exact number of children.
    const TMBBlock* block = &rootOf(candidate);
    // The last block of the path is the formula and the one before it is the parent. The caller
    // has already refused paths shorter than two, so the subtraction cannot wrap.
    const std::size_t parentLevel = path.blocks.size() - 2;
    for (std::size_t level = 0; level < parentLevel; ++level) {
        if (!sameContainer(*path.blocks[level], *block, 0))
            throw std::invalid_argument("Multiline Formula replacement changed its actual container path");
        if (path.indexes[level] >= block->children.size())
            throw std::invalid_argument("Multiline Formula replacement lost its actual ancestor");
        block = &block->children[path.indexes[level]];
    }
    const std::size_t count = lines.sources.size();
    // One formula gave way to count paragraphs, so the parent must have gained count - 1 children.
    if (!sameContainer(*path.blocks[parentLevel], *block, count - 1))
        throw std::invalid_argument("Multiline Formula replacement changed its actual container path");
    const std::size_t index = path.indexes[parentLevel];
    if (index + count > block->children.size())
        throw std::invalid_argument("Multiline Formula replacement lost its actual Paragraphs");
    const TMBVisualMap& map = mapOf(candidate);
    for (std::size_t line = 0; line < count; ++line) {
        const TMBBlock& paragraph = block->children[index + line];
        // A line ends one unit before the next one starts, which leaves out the line feed. For
        // "ab" and "cd" the first line is 0 to 2 and the last runs from 3 to the full size, 5.
        const std::uint64_t end = line + 1 < count ? lines.offsets[line + 1] - 1 : writing.size();
        // The parsed paragraph and its visual block are tied by equal source slices, so the test
        // below can demand the right place in the Markdown and in the writing at once.
        const auto shown = std::find_if(map.blocks.begin(), map.blocks.end(), [&](const TMBVisualBlock& visual) {
            return isKind(visual, TMBBlockKind::paragraph) && visual.source == paragraph.source;
        });
        if (paragraph.kind != TMBBlockKind::paragraph || paragraph.source.begin != lines.sources[line] ||
            shown == map.blocks.end() || !(shown->visual == TMBSlice{start + lines.offsets[line], start + end}))
            throw std::invalid_argument("Multiline Formula replacement escaped its real paragraph owner");
        if (!std::all_of(paragraph.inlines.begin(), paragraph.inlines.end(), literalInline))
            throw std::invalid_argument("Multiline Formula replacement introduced nonliteral inline metadata");
    }
}

// A deleted formula that was a quote's only block leaves that quote, empty, in its place.
void checkEmptyQuoteKept(const TMBLoftraSession& candidate, const TMBBlock& quote, std::uint64_t start)
{
    // Matches are counted rather than stopping at the first, because exactly one is accepted: none
    // means the quote was lost, several mean that the position does not identify it.
    std::size_t pairs = 0;
    for (const TMBVisualBlock& slot : mapOf(candidate).blocks) {
        if (!isKind(slot, TMBBlockKind::paragraph) || !(slot.visual == TMBSlice{start, start}) ||
            slot.source.begin != slot.source.end || !slot.owner || slot.owner->kind != TMBBlockKind::blockQuote)
            continue;
        // The candidates are direct children of the root. The old quote is compared by its start
        // alone because its end moved with the deletion; the slot's owner must match in full.
        pairs += std::count_if(rootOf(candidate).children.begin(), rootOf(candidate).children.end(),
                               [&](const TMBBlock& kept) {
                                   return kept.kind == TMBBlockKind::blockQuote && kept.children.empty() &&
                                          kept.source.begin == quote.source.begin && kept.source == slot.owner->source;
                               });
    }
    if (pairs != 1)
        throw std::invalid_argument("Block Formula Cut did not retain its unique real empty Quote");
}

// One typed line stands as one plain paragraph, alone in its quote when the formula was in one.
void checkLiteralParagraph(const TMBLoftraSession& candidate, const TMBBlock& parent, const TMBFormulaAsset& asset,
                           TMBSlice typed)
{
    const bool quoted = parent.kind == TMBBlockKind::blockQuote;
    const TMBBlock* container = &rootOf(candidate);
    if (quoted) {
        container = nullptr;
        // The quote is found by its old start, which still holds because the replacement begins at
        // the formula, inside the quote.
        for (const TMBBlock& child : rootOf(candidate).children)
            if (child.kind == TMBBlockKind::blockQuote && child.source.begin == parent.source.begin) {
                if (container)
                    throw std::invalid_argument("Literal Formula replacement has ambiguous Quote ownership");
                container = &child;
            }
    }
    // A missing quote leaves container null and the count at 0, so the test below throws before it
    // reads the container's children.
    const auto paragraphs = container ? std::count_if(container->children.begin(), container->children.end(),
                                                      [&](const TMBBlock& child) {
                                                          return child.kind == TMBBlockKind::paragraph &&
                                                                 child.source.begin == asset.source.begin;
                                                      })
                                      : 0;
    if (paragraphs != 1 || (quoted && container->children.size() != 1))
        throw std::invalid_argument("Literal Formula replacement lost its real Paragraph or original owner");
    const std::uint32_t face = quoted ? TMBFace::quote : 0;
    for (const TMBVisualRun& run : mapOf(candidate).runs)
        if (meets(run.visual, typed) && (!freshMetadata(run) || run.faces != face))
            throw std::invalid_argument("Literal Formula replacement changed fresh glyph faces or metadata");
}

// Every typed unit carries the face the formula had (its quote, if any), line feeds none.
void checkTypedFaces(const TMBLoftraSession& session, const TMBLoftraSession& candidate, const TMBFormulaAsset& asset,
                     std::uint64_t start, std::u16string_view writing)
{
    std::uint32_t inherited = 0;
    // The face is read from the formula's own run in the session before the change, found by its
    // source slice.
    for (const TMBVisualRun& run : mapOf(session).runs)
        if (run.formula() && run.formula()->source == asset.source)
            inherited = run.faces;
    if (inherited & ~TMBFace::quote)
        throw std::invalid_argument("Multiline Formula replacement has an unsupported inherited face");
    const TMBSlice typed{start, start + writing.size()};
    for (const TMBVisualRun& run : mapOf(candidate).runs) {
        if (!meets(run.visual, typed))
            continue;
        if (!freshMetadata(run))
            throw std::invalid_argument("Multiline Formula replacement changed fresh glyph metadata");
        // The loop is clamped to the typed range because a run may reach past it, where writing
        // has no unit to compare. Inside a quote, a run covering both a letter and a line feed
        // fails, since the two need different faces.
        for (std::uint64_t at = std::max<std::uint64_t>(run.visual.begin, typed.begin);
             at < std::min<std::uint64_t>(run.visual.end, typed.end); ++at)
            if (run.faces != (writing[at - start] == u'\n' ? 0 : inherited))
                throw std::invalid_argument(
                    "Multiline Formula replacement changed fresh glyph faces or separator context");
    }
}

} // namespace

// Returns false, with nothing replaced, when the selection is not exactly one block formula, so
// the caller can handle it another way. Once it is one, the outcome is a commit and true, or an
// exception.
bool replaceFormulaCapsule(TMBLoftraSession& session, const TMBSelectionSet& selection, std::u16string_view text,
                           const TMBSelectionSet& before)
{
    if (selection.spans.size() != 1)
        return false;
    const TMBSlice span = selection.spans.front();
    const TMBVisualMap& map = mapOf(session);
    if (!anyRecordReaching(map.runs, span, [span](const TMBVisualRun& run) {
            return run.formula() && run.formula()->kind == TMBFormulaTokenKind::mathBlock && run.visual == span;
        }))
        return false;
    const std::vector<Region> shown = regions(session);
    // The run above shows the capsule in the writing, the region supplies the block behind it.
    // Both must cover the span exactly, so a formula selected together with neighbouring text is
    // not handled here.
    const auto region = std::find_if(shown.begin(), shown.end(), [span](const Region& candidate) {
        return candidate.block->kind == TMBBlockKind::mathBlock && candidate.visual == span;
    });
    if (region == shown.end())
        return false;
    const TMBBlock& block = *region->block;
    const std::optional<TMBFormulaAsset> asset = blockFormula(session, block);
    if (!asset)
        throw std::invalid_argument("Block Formula deletion lost its actual closed owner");
    const BlockPath path = blockPath(rootOf(session), TMBBlockKind::mathBlock, block.source);
    if (path.blocks.size() < 2)
        throw std::invalid_argument(ownerRule);
    const TMBBlock& parent = *path.blocks[path.blocks.size() - 2];
    const bool root = parent.kind == TMBBlockKind::document;
    const bool sole = parent.children.size() == 1;
    // An empty text holds no line break, so a deletion counts as literal.
    const bool literal = !holdsLineBreak(text);
    if (literal) {
        if (!root && !(parent.kind == TMBBlockKind::blockQuote && sole))
            throw std::invalid_argument(ownerRule);
        // The three blocks are the document, the quote and the formula. checkLiteralParagraph
        // looks for the quote among the root's children, so a deeper one could not be confirmed.
        if (!text.empty() && !root && path.blocks.size() != 3)
            throw std::invalid_argument("Literal block Formula replacement requires a sole-formula root Quote owner");
    } else if (!root && !((parent.kind == TMBBlockKind::blockQuote || parent.kind == TMBBlockKind::listItem) && sole)) {
        throw std::invalid_argument(ownerRule);
    }

    const std::u16string_view source = sourceOf(session);
    const std::u16string writing = literal ? std::u16string(text) : normalizedLineBreaks(text);
    const std::u16string lineEnding = lineEndingAt(source, asset->opening.end);
    std::u16string body;
    TypedLines lines;
    if (literal) {
        body = TMBMarkdownTextLiteral(text);
    } else {
        const std::u16string prefix = structuredPrefix(session, block);
        for (std::size_t at = 0;;) {
            const std::size_t end = std::min(writing.find(u'\n', at), writing.size());
            // Recorded before the line is appended, so it is where that line's paragraph must
            // start. With the prefix "> ", a one-unit line ending and "ab" written unchanged, the
            // separator takes 6 units and the second line starts 8 units after the formula's old
            // start.
            lines.sources.push_back(asset->source.begin + body.size());
            lines.offsets.push_back(at);
            body += TMBMarkdownTextLiteral(std::u16string_view(writing).substr(at, end - at));
            if (end == writing.size())
                break;
            // A blank line between the typed lines: each is a paragraph of its own, as a typed line feed
            // is everywhere else in the writing view (a single line ending would only be a soft break).
            body += lineEnding + prefix + lineEnding + prefix;
            at = end + 1;
        }
    }
    // The block's own final line ending stays, also at the end of the text.
    const bool endedLine = asset->source.end > asset->source.begin && isLineBreak(source[asset->source.end - 1]);
    // A formula that closes on the last character of the document, with no line ending of its own,
    // gets none added.
    if (asset->source.end < source.size() || endedLine)
        body += lineEnding;
    const TMBLoftraSession candidate(replacedSource(session, asset->source, body));
    const std::uint64_t start = span.begin;
    if (*mapOf(candidate).text != writingAfter(session, {span}, start, writing) ||
        !structuredSurvivorsPreserved(session, candidate, selection, start, writing.size(), std::nullopt,
                                      std::nullopt) ||
        !retainedBlocks(session, candidate, asset->source, body.size()))
        throw std::invalid_argument("Block Formula deletion changed surviving glyphs, resources or raw owners");
    if (text.empty() && parent.kind == TMBBlockKind::blockQuote)
        checkEmptyQuoteKept(candidate, parent, start);
    if (literal && !text.empty())
        checkLiteralParagraph(candidate, parent, *asset, {start, start + text.size()});
    if (!literal) {
        checkTypedParagraphs(candidate, path, lines, start, writing);
        checkTypedFaces(session, candidate, *asset, start, writing);
    }
    // The caret goes right behind the typed text. Its source position is mapped through the
    // candidate, because the session still has the old map at this point.
    session.commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(collapsedAt(start + writing.size())));
    return true;
}

} // namespace TMB::Loftra::detail
