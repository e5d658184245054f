// Return in the writing view: a paragraph or heading splits in two, and inside a quote or a list the
// second half continues the same containers (the next number, an unchecked task box, the same quote
// markers). A formula, a code block or a range across blocks goes to the edit that owns it; Return in
// an empty container leaves it (EmptyContainerReturn.cpp). Every split is proven on a fresh session
// before the one revision is written.

#include "TMBCore/structure/ReturnKey.h"

#include "TMBCore/markdown/TMBBlockListSearch.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace TMB::Loftra {

bool detail::writesReturn(const TMBPieceText& before, const TMBPieceText& after, TMBSlice selection)
{
    const std::size_t tail = before.size() - selection.end;
    return after.size() == selection.begin + 1 + tail && before.commonPrefix(after) >= selection.begin &&
           after[selection.begin] == u'\n' && before.commonSuffix(after, tail) == tail;
}

TMBLoftraSession detail::editedCopy(const TMBLoftraSession& session, TMBSlice range, std::u16string replacement)
{
    TMBLoftraSession candidate = session;
    const std::uint64_t caret = range.begin + replacement.size();
    candidate.buffer.replace(range, std::move(replacement), TMBSelection{caret, caret});
    candidate.parse();
    return candidate;
}

namespace {

using namespace detail;

bool codeKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode;
}

bool textKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading;
}

bool contains(TMBSlice outer, TMBSlice inner)
{
    return outer.begin <= inner.begin && inner.end <= outer.end;
}

// Code blocks take the line feed themselves: a range over a whole block between two paragraphs, a
// block nested in a container, or a block at the top level. True when one of them did. Only the records
// that reach the selection can answer, so only those are read.
bool codeBlockReturn(TMBLoftraSession& session, TMBSlice selection)
{
    const TMBVisualMap& map = mapOf(session);
    const auto insideText = [&](std::uint64_t offset) {
        return anyRecordReaching(map.blocks, {offset, offset}, [offset](const TMBVisualBlock& block) {
            return textKind(block.kind) && block.visual.begin <= offset && offset <= block.visual.end;
        });
    };
    const bool overWholeBlock = selection.begin != selection.end && insideText(selection.begin) &&
                                insideText(selection.end) &&
                                anyRecordReaching(map.blocks, selection, [&](const TMBVisualBlock& block) {
                                    return codeKind(block.kind) && contains(selection, block.visual);
                                });
    const TMBBlockList& topLevel = rootOf(session).children;
    const auto atTopLevel = [&](const TMBVisualBlock& block) {
        for (std::size_t index = TMBFirstChildNotBefore(
                 topLevel, [&block](TMBSlice child) { return child.begin < block.source.begin; });
             index < topLevel.size() && topLevel.source(index).begin == block.source.begin; ++index)
            if (topLevel[index].kind == block.kind && topLevel.source(index) == block.source)
                return true;
        return false;
    };
    const bool nested = !overWholeBlock && anyRecordReaching(map.blocks, selection, [&](const TMBVisualBlock& block) {
        return codeKind(block.kind) && contains(block.visual, selection) && !atTopLevel(block);
    });
    if (overWholeBlock || nested) {
        session.replaceVisual(selection, u"\n");
        return true;
    }
    return session.replaceCodeBlock(selection, u"\n");
}

std::u16string withoutTrailingBreak(std::u16string part)
{
    part.resize(part.size() - trailingLineEnding(part).size());
    return part;
}

// Which half of a split is cut; the right half of a heading loses the heading markers.
enum class Half { left, right, rightOfHeading };

// Stands in front of a right half while it is cut: the half's text alone may read as block syntax (a
// list marker, a "#"), which the writing edit that cuts it refuses to make; the letter keeps it a
// paragraph and is taken off again, and guardedHalf writes the escape the half then needs.
constexpr char16_t placeholder = u'x';

// One half of the split paragraph, cut on a scratch session by deleting the other half's writing text.
std::u16string splitHalf(const TMBLoftraSession& session, const TMBBlock& target, TMBSlice erased, Half half)
{
    const std::size_t tail = session.buffer.text->size() - target.source.end;
    TMBLoftraSession scratch(session);
    bool placeheld = false;
    if (erased.begin != erased.end) {
        try {
            scratch.replaceVisual(erased, u"");
        } catch (const std::invalid_argument&) {
            if (half == Half::left)
                throw;
            scratch = session;
            scratch.replaceVisual(erased, std::u16string(1, placeholder));
            placeheld = true;
        }
    }
    // The texts are compared piece by piece, so what the scratch session shares with the session is not read.
    const TMBPieceText& text = *scratch.buffer.text;
    const TMBPieceText& original = *session.buffer.text;
    if (text.size() < target.source.begin + tail || original.commonPrefix(text) < target.source.begin ||
        original.commonSuffix(text, tail) < tail)
        throw std::invalid_argument("Paragraph split would change neighboring source");
    std::u16string units;
    std::u16string part;
    if (half == Half::rightOfHeading) {
        const TMBBlock* heading = nullptr;
        walkBlocks(rootOf(scratch), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
            if (block.kind == TMBBlockKind::heading && block.source.begin == target.source.begin)
                heading = &block;
            return WalkStep::descend;
        });
        if (!heading || heading->lines.empty())
            throw std::invalid_argument("Heading split lost its content boundary");
        part = text.slice(heading->lines.front().begin, heading->lines.back().end, units);
    } else {
        part = withoutTrailingBreak(std::u16string(text.slice(target.source.begin, text.size() - tail, units)));
    }
    if (placeheld) {
        if (part.empty() || part.front() != placeholder)
            throw std::invalid_argument("Paragraph split would change neighboring source");
        part.erase(0, 1);
    }
    return part;
}

// A half that would parse as something else than a paragraph on its own line gets its first unit
// written as a character reference.
std::u16string guardedHalf(std::u16string part, bool contained)
{
    if (part.empty())
        return part;
    const TMBBlockAtlas atlas;
    const auto plainParagraph = [&](std::u16string_view text) {
        if (contained) {
            const std::size_t lineEnd = std::find_if(text.begin(), text.end(), isLineBreak) - text.begin();
            text = text.substr(0, lineEnd);
        }
        const TMBParseResult parsed = atlas.scan(text, TMBDialect::writing);
        return parsed.root.children.size() == 1 && parsed.root.children.front().kind == TMBBlockKind::paragraph;
    };
    if (plainParagraph(part))
        return part;
    part.replace(0, 1, decimalReference(part.front()));
    if (plainParagraph(part))
        return part;
    throw std::invalid_argument("Paragraph split would create a structural block");
}

// A caret at a line break inside a paragraph (a hard-wrapped line's end or the next line's start)
// splits the paragraph there: the line break itself becomes the paragraph break.
TMBSlice atSoftBreak(const TMBVisualMap& map, const TMBVisualBlock& target, TMBSlice selection)
{
    const std::uint64_t caret = selection.begin;
    if (selection.end != caret || target.kind != TMBBlockKind::paragraph)
        return selection;
    const TMBPieceText& writing = *map.text;
    if (caret > target.visual.begin && writing[caret - 1] == u'\n')
        return {caret - 1, caret};
    if (caret < target.visual.end && writing[caret] == u'\n')
        return {caret, caret + 1};
    return selection;
}

bool writesReturn(const TMBLoftraSession& before, const TMBLoftraSession& after, TMBSlice selection)
{
    return detail::writesReturn(*mapOf(before).text, *mapOf(after).text, selection);
}

// Return at the very start of a heading: an empty line of the same containers goes before it, and the
// heading stays a heading (a split there would have made its text a paragraph).
void returnBeforeHeading(TMBLoftraSession& session, const TMBBlock& heading, TMBSlice selection,
                         const std::u16string& prefix)
{
    const std::u16string_view source = sourceOf(session);
    const std::u16string ending = lineEndingFrom(source, heading.source.begin);
    for (const std::u16string& inserted : {ending + prefix, ending + prefix + ending + prefix}) {
        const TMBLoftraSession candidate =
            editedCopy(session, {heading.source.begin, heading.source.begin}, inserted);
        if (!writesReturn(session, candidate, selection) || !selectionGlyphsPreserved(session, candidate, {selection},
                                                                            {.insertAt = selection.begin,
                                                                             .insertedLength = 1,
                                                                             .faceMask = 0,
                                                                             .set = true,
                                                                             .headingLoss = std::nullopt,
                                                                             .blockFree = std::nullopt}))
            continue;
        const std::uint64_t caret = heading.source.begin + inserted.size();
        session.buffer.replace({heading.source.begin, heading.source.begin}, inserted, TMBSelection{caret, caret});
        session.parse();
        return;
    }
    throw std::invalid_argument("Paragraph split would change surviving visible text");
}

// A top-level paragraph of a document without reference or footnote definitions reads the same on its
// own, so its split can be cut and proven on a session of the paragraph alone instead of the whole
// document. Nothing when that does not hold, or when the paragraph alone does not show exactly the same
// glyphs, faces and links.
std::optional<TMBLoftraSession> standaloneParagraph(const TMBLoftraSession& session, const TMBBlock& block,
                                                    const TMBVisualBlock& target)
{
    const TMBParseResult& parse = *session.parseResult();
    if (block.kind != TMBBlockKind::paragraph || !parse.references.empty())
        return std::nullopt;
    for (const TMBBlock& child : parse.root.children)
        if (child.kind == TMBBlockKind::footnoteDefinition)
            return std::nullopt;
    TMBLoftraSession alone{
        std::u16string(sourceOf(session).substr(block.source.begin, block.source.end - block.source.begin))};
    const TMBVisualMap& local = mapOf(alone);
    const TMBVisualMap& live = mapOf(session);
    const std::uint64_t length = target.visual.end - target.visual.begin;
    if (rootOf(alone).children.size() != 1 || rootOf(alone).children.front().kind != TMBBlockKind::paragraph ||
        local.text->view() != live.text->view().substr(target.visual.begin, length))
        return std::nullopt;
    // Every unit keeps its faces, its link and its object.
    std::size_t liveRun = 0;
    std::size_t localRun = 0;
    for (std::uint64_t at = 0; at < length; ++at) {
        while (liveRun < live.runs.size() && live.runs[liveRun].visual.end <= target.visual.begin + at)
            ++liveRun;
        while (localRun < local.runs.size() && local.runs[localRun].visual.end <= at)
            ++localRun;
        if (liveRun == live.runs.size() || localRun == local.runs.size())
            return std::nullopt;
        const TMBVisualRun& before = live.runs[liveRun];
        const TMBVisualRun& alonePart = local.runs[localRun];
        if (before.faces != alonePart.faces || before.link() != alonePart.link() ||
            static_cast<bool>(before.image()) != static_cast<bool>(alonePart.image()) ||
            static_cast<bool>(before.formula()) != static_cast<bool>(alonePart.formula()))
            return std::nullopt;
    }
    return alone;
}

// The plain split of a top-level paragraph, cut and proven on the paragraph alone; false (nothing
// changed) when the paragraph does not read the same on its own or the document did not come out as
// proven.
bool splitStandaloneParagraph(TMBLoftraSession& session, const TMBBlock& block, const TMBVisualBlock& target,
                              TMBSlice selection)
{
    // At either end of the paragraph one half is empty, and blank lines read differently at the end of
    // the paragraph alone than between blocks: those go the whole-document way.
    if (selection.begin == target.visual.begin || selection.end == target.visual.end)
        return false;
    std::optional<TMBLoftraSession> alone = standaloneParagraph(session, block, target);
    if (!alone)
        return false;
    const TMBBlock& local = rootOf(*alone).children.front();
    const TMBSlice localSelection{selection.begin - target.visual.begin, selection.end - target.visual.begin};
    const std::uint64_t length = target.visual.end - target.visual.begin;
    const std::u16string left = guardedHalf(splitHalf(*alone, local, {localSelection.begin, length}, Half::left), false);
    const std::u16string right = guardedHalf(splitHalf(*alone, local, {0, localSelection.end}, Half::right), false);
    const std::u16string_view source = sourceOf(session);
    const std::u16string lineBreak = lineEndingFrom(source, block.source.begin);
    const std::u16string replacement =
        left + lineBreak + lineBreak + right + std::u16string(endingOf(source, block.source));
    const TMBLoftraSession candidate{std::u16string(replacement)};
    if (!writesReturn(*alone, candidate, localSelection))
        throw std::invalid_argument("Paragraph split would change surviving visible text");

    // The blocks around read the two new paragraphs the same way (each ends at a blank line or where the
    // old one ended); proven once more on the result, and taken back for the whole-document proof should
    // that ever not hold (the text is then as before, with one undone revision on the history).
    const std::shared_ptr<const TMBPieceText> before = mapOf(session).text;
    const std::uint64_t caret = block.source.begin + left.size() + 2 * lineBreak.size();
    session.buffer.replace(block.source, replacement, TMBSelection{caret, caret});
    session.parse();
    if (detail::writesReturn(*before, *mapOf(session).text, selection))
        return true;
    session.undo();
    return false;
}

bool blankLineOf(std::u16string_view line, std::u16string_view markers)
{
    return line.starts_with(markers) && std::all_of(line.begin() + markers.size(), line.end(), isSpaceOrTab);
}

// Return at the start or the end of a paragraph in a quote or list item where another block of the
// container stands beside it. Markdown has no empty paragraph; the writing view shows one for blank
// lines that hold exactly a container's prefix, so the new empty paragraph is written as such lines, the
// blank lines already beside the paragraph rewritten the same way. The first container (innermost first)
// and the fewest lines that show exactly the split, every other glyph as it was, win.
bool splitOnBlankContainerLines(TMBLoftraSession& session, const std::vector<const TMBBlock*>& path,
                                const TMBBlock& block, TMBSlice selection, const std::u16string& half, bool atEnd)
{
    const std::u16string_view source = sourceOf(session);
    const std::u16string lineBreak = lineEndingFrom(source, block.source.begin);
    const std::u16string ending(endingOf(source, block.source));
    const auto lineEndAt = [&](std::size_t at) {
        return static_cast<std::size_t>(std::find_if(source.begin() + at, source.end(), isLineBreak) - source.begin());
    };
    for (std::size_t k = path.size() - 1; k > 0; --k) {
        const TMBBlockKind kind = path[k - 1]->kind;
        if (kind != TMBBlockKind::listItem && kind != TMBBlockKind::blockQuote)
            continue;
        const std::u16string prefix = continuationPrefix(source, path, k - 1, {.indent = true});
        const std::u16string markers = withoutTrailingBlanks(prefix);
        TMBSlice region = block.source;
        if (atEnd) {
            // The blank container lines after the paragraph.
            while (region.end < source.size()) {
                const std::size_t lineEnd = lineEndAt(region.end);
                if (!blankLineOf(source.substr(region.end, lineEnd - region.end), markers))
                    break;
                region.end = lineEnd == source.size()               ? lineEnd
                             : source.substr(lineEnd, 2) == u"\r\n" ? lineEnd + 2
                                                                    : lineEnd + 1;
            }
        } else {
            // The paragraph's own line prefix and the blank container lines before it.
            region.begin = block.source.begin;
            while (region.begin > 0 && !isLineBreak(source[region.begin - 1]))
                --region.begin;
            if (source.substr(region.begin, block.source.begin - region.begin) != prefix)
                continue;
            while (region.begin > 0) {
                std::size_t lineBegin = region.begin - 1;
                if (lineBegin > 0 && source[lineBegin] == u'\n' && source[lineBegin - 1] == u'\r')
                    --lineBegin;
                const std::size_t lineEnd = lineBegin;
                while (lineBegin > 0 && !isLineBreak(source[lineBegin - 1]))
                    --lineBegin;
                if (!blankLineOf(source.substr(lineBegin, lineEnd - lineBegin), markers))
                    break;
                region.begin = lineBegin;
            }
        }
        const bool endsWithBreak = region.end > 0 && isLineBreak(source[region.end - 1]);
        for (std::size_t lines = 1; lines <= 5; ++lines) {
            std::u16string replacement;
            if (atEnd) {
                replacement = half;
                for (std::size_t line = 0; line < lines; ++line)
                    replacement += lineBreak + prefix;
                replacement += endsWithBreak ? lineBreak : std::u16string();
            } else {
                for (std::size_t line = 0; line < lines; ++line)
                    replacement += prefix + lineBreak;
                replacement += prefix + half + ending;
            }
            const TMBLoftraSession candidate = editedCopy(session, region, replacement);
            if (!writesReturn(session, candidate, selection) || !selectionGlyphsPreserved(session, candidate, {selection},
                                                                                {.insertAt = selection.begin,
                                                                                 .insertedLength = 1,
                                                                                 .faceMask = 0,
                                                                                 .set = true,
                                                                                 .headingLoss = std::nullopt,
                                                                                 .blockFree = std::nullopt}))
                continue;
            const TMBSelectionSet before = session.buffer.selection;
            session.commitSelectionCandidate(
                candidate, before,
                candidate.mappedSourceSet(TMBPlainSelectionSet({selection.begin + 1, selection.begin + 1})));
            return true;
        }
    }
    return false;
}

// Return at the very start of a list item's text puts an empty item before it; right after a paragraph
// line that empty item would read as the paragraph's underline or continuation, so a blank line of the
// enclosing container goes before the item's line (the list becomes loose).
bool emptyItemAfterBlankLine(TMBLoftraSession& session, const std::vector<const TMBBlock*>& path, std::size_t item,
                             const TMBBlock& block, TMBSlice selection, const std::u16string& replacement)
{
    const std::u16string_view source = sourceOf(session);
    const TMBBlock& owner = *path[item];
    if (owner.children.empty() || &owner.children.front() != &block)
        return false;
    std::size_t lineBegin = owner.source.begin;
    while (lineBegin > 0 && !isLineBreak(source[lineBegin - 1]))
        --lineBegin;
    const std::u16string lineBreak = lineEndingFrom(source, block.source.begin);
    std::vector<std::u16string> blankLines{std::u16string()};
    for (std::size_t k = item; k > 0; --k)
        if (path[k - 1]->kind == TMBBlockKind::listItem || path[k - 1]->kind == TMBBlockKind::blockQuote)
            blankLines.push_back(withoutTrailingBlanks(continuationPrefix(source, path, k - 1, {.indent = true})));
    for (const std::u16string& blank : blankLines) {
        std::u16string text(source);
        text.replace(block.source.begin, block.source.end - block.source.begin, replacement);
        text.insert(lineBegin, blank + lineBreak);
        const TMBLoftraSession candidate(std::move(text));
        if (!writesReturn(session, candidate, selection) || !selectionGlyphsPreserved(session, candidate, {selection},
                                                                            {.insertAt = selection.begin,
                                                                             .insertedLength = 1,
                                                                             .faceMask = 0,
                                                                             .set = true,
                                                                             .headingLoss = std::nullopt,
                                                                             .blockFree = std::nullopt}))
            continue;
        const TMBSelectionSet before = session.buffer.selection;
        session.commitSelectionCandidate(
            candidate, before,
            candidate.mappedSourceSet(TMBPlainSelectionSet({selection.begin + 1, selection.begin + 1})));
        return true;
    }
    return false;
}

// The halves of a block that holds inline HTML emphasis: each written around the spans it holds whole. A
// heading's left half keeps its opening marker and its closing sequence or setext underline.
std::pair<std::u16string, std::u16string> nativeHtmlHalves(const TMBLoftraSession& session, const TMBBlock& block,
                                                           const TMBVisualBlock& target, TMBSlice selection)
{
    std::u16string left = selection.begin == target.visual.begin
                              ? std::u16string()
                              : nativeHtmlSurvivor(session, {target.visual.begin, selection.begin}, CaretSide::before);
    std::u16string right = selection.end == target.visual.end
                               ? std::u16string()
                               : nativeHtmlSurvivor(session, {selection.end, target.visual.end}, CaretSide::after);
    if (block.kind == TMBBlockKind::heading && !block.lines.empty()) {
        const std::u16string_view source = sourceOf(session);
        const std::size_t closingEnd = block.source.end - endingOf(source, block.source).size();
        const std::size_t contentEnd = block.lines.back().end;
        left = std::u16string(source.substr(block.source.begin, block.lines.front().begin - block.source.begin)) +
               left + std::u16string(source.substr(contentEnd, closingEnd - std::min(contentEnd, closingEnd)));
    }
    return {std::move(left), std::move(right)};
}

void splitParagraph(TMBLoftraSession& session, const std::vector<const TMBBlock*>& path, const TMBVisualBlock& target,
                    TMBSlice selection, ReturnRoute route)
{
    const std::u16string_view source = sourceOf(session);
    const TMBBlock& block = *path.back();
    std::optional<std::size_t> container;
    for (std::size_t k = path.size() - 1; k > 0; --k) {
        const TMBBlockKind kind = path[k - 1]->kind;
        if (kind == TMBBlockKind::listItem || kind == TMBBlockKind::blockQuote) {
            container = k - 1;
            break;
        }
    }
    if (path.size() > 1 && !container)
        throw std::invalid_argument("Paragraph has an unsupported container path");
    const bool listItem = container && path[*container]->kind == TMBBlockKind::listItem;
    const std::u16string prefix =
        container ? continuationPrefix(source, path, *container, {.increment = true}) : std::u16string();
    const bool heading = block.kind == TMBBlockKind::heading;
    if (heading && selection.begin == target.visual.begin && selection.end < target.visual.end)
        return returnBeforeHeading(session, block, selection, prefix);
    if (route == ReturnRoute::plain && path.size() == 1 && splitStandaloneParagraph(session, block, target, selection))
        return;

    const std::u16string ending(endingOf(source, block.source));
    std::u16string left;
    std::u16string right;
    if (route == ReturnRoute::nativeHtml) {
        std::tie(left, right) = nativeHtmlHalves(session, block, target, selection);
    } else {
        if (selection.begin != target.visual.begin)
            left = splitHalf(session, block, {selection.begin, target.visual.end}, Half::left);
        if (selection.end != target.visual.end)
            right = splitHalf(session, block, {target.visual.begin, selection.end},
                              heading ? Half::rightOfHeading : Half::right);
    }
    if (!heading)
        left = guardedHalf(std::move(left), container.has_value());
    right = guardedHalf(std::move(right), container.has_value());
    // The document's own line ending, so a CR LF or CR file stays uniform.
    const std::u16string lineBreak = lineEndingFrom(source, block.source.begin);
    std::u16string separator = listItem ? lineBreak : lineBreak + lineBreak;
    // The halves of a quoted paragraph stay in one quote, a blank quote line between them.
    if (container && !listItem)
        separator = lineBreak + withoutTrailingBlanks(prefix) + lineBreak;
    const std::u16string replacement = left + separator + prefix + right + ending;

    const TMBLoftraSession candidate = editedCopy(session, block.source, replacement);
    if (!writesReturn(session, candidate, selection)) {
        if (container && (left.empty() || right.empty()) &&
            splitOnBlankContainerLines(session, path, block, selection, left.empty() ? right : left, right.empty()))
            return;
        if (listItem && left.empty() &&
            emptyItemAfterBlankLine(session, path, *container, block, selection, replacement))
            return;
        throw std::invalid_argument("Paragraph split would change surviving visible text");
    }
    const std::uint64_t caret = block.source.begin + left.size() + separator.size() + prefix.size();
    session.buffer.replace(block.source, replacement, TMBSelection{caret, caret});
    session.parse();
}

} // namespace

namespace detail {

void insertParagraphImpl(TMBLoftraSession& session, TMBSlice selection, ReturnRoute route)
{
    if (route == ReturnRoute::plain && nativeHtmlWritingBlock(session, selection))
        throw std::invalid_argument("Use Source to change inline HTML structure");
    const TMBVisualMap& map = mapOf(session);
    if (selection.begin > selection.end || selection.end > map.text->size())
        throw std::out_of_range("paragraph selection exceeds projection");
    if (session.editFormulaParagraph(selection, TMBFormulaKey::returnKey, session.buffer.selection))
        return;
    if (codeBlockReturn(session, selection))
        return;

    const TMBVisualBlock* target = nullptr;
    for (const TMBVisualBlock& block : map.blocks) {
        if (!contains(block.visual, selection))
            continue;
        if (block.kind == TMBBlockKind::tableCell)
            throw std::invalid_argument("Table cells are single-line; use the Table workspace");
        if (textKind(block.kind)) {
            target = &block;
            break;
        }
    }
    if (!target && selection.begin != selection.end) {
        session.replaceVisual(selection, u"\n");
        return;
    }
    const TMBBlock& root = rootOf(session);
    const std::vector<const TMBBlock*> path =
        target ? blockPathTo(root, target->kind, target->source) : std::vector<const TMBBlock*>();
    if (path.empty() && target && target->kind == TMBBlockKind::paragraph &&
        target->visual.begin == target->visual.end && target->source.begin == target->source.end && target->owner &&
        target->visual.begin == selection.begin && target->visual.begin < map.text->size() &&
        target->source.begin < sourceOf(session).size()) {
        const TMBBlock* owner = soleSlotOwner(root, *target);
        const bool leavesQuote =
            owner && owner->kind == TMBBlockKind::blockQuote && onQuoteMarkerLine(session, *target);
        if (owner && !leavesQuote &&
            (owner->kind == TMBBlockKind::blockQuote || (owner->kind == TMBBlockKind::listItem && owner->task))) {
            session.replaceVisual(selection, u"\n");
            return;
        }
    }
    if (!path.empty())
        return splitParagraph(session, path, *target, atSoftBreak(map, *target, selection), route);
    leaveEmptyContainer(session, selection, target);
}

} // namespace detail

void TMBLoftraSession::insertParagraph(TMBSlice visual)
{
    if (nativeHtmlWritingBlock(*this, visual))
        return detail::nativeHtmlReturn(*this, visual);
    if (detail::autolinkReturn(*this, visual))
        return;
    detail::insertParagraphImpl(*this, visual, detail::ReturnRoute::plain);
}

} // namespace TMB::Loftra
