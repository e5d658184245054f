// Replacing or deleting a writing selection whose target is structured: a block formula's capsule, a
// whole table, text inside a code body, or ordinary text mixed with whole tables and code bodies; and
// typing on the blank line a container offers behind a table or code block. Each case rewrites a
// candidate, proves that every surviving block and glyph kept its place, text and containers, and
// commits one revision; a selection that is none of these is left to the other writing paths.

#include "TMBCore/markdown/TMBBlockListSearch.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

bool isCodeKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode;
}

// The place where new text goes: the caret, or the start of the first span, which relies on the
// spans being in ascending order.
std::uint64_t startOf(const TMBSelectionSet& selection)
{
    return selection.spans.empty() ? selection.active.caret : selection.spans.front().begin;
}

// The caret offset counts in the new writing, so it is mapped through the candidate, while the
// earlier selection arrives already mapped against the old source.
void commitAt(TMBLoftraSession& session, const TMBLoftraSession& candidate, const TMBSelectionSet& before,
              std::uint64_t writing)
{
    session.commitSelectionCandidate(candidate, before, candidate.mappedSourceSet(collapsedAt(writing)));
}

// Leads from a visual record, which knows its block only by kind and source range, to the block in
// the tree. The first match in walking order is returned, or null. The pointer belongs to the tree
// that was passed in.
const TMBBlock* findBlock(const TMBBlock& root, TMBBlockKind kind, TMBSlice source)
{
    const TMBBlock* found = nullptr;
    walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        if (block.kind == kind && block.source == source) {
            found = &block;
            return WalkStep::stop;
        }
        return WalkStep::descend;
    });
    return found;
}

// Compares addresses, not contents, so the child must come from this very tree; a copy, or a block
// of another session, yields null. The root has no parent and yields null too.
const TMBBlock* parentOf(const TMBBlock& root, const TMBBlock& child)
{
    const TMBBlock* parent = nullptr;
    walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        for (const TMBBlock& candidate : block.children)
            if (&candidate == &child) {
                parent = &block;
                return WalkStep::stop;
            }
        return WalkStep::descend;
    });
    return parent;
}

// Where a removed block's text ends: its end, or the start of the line of a definition right after it.
std::uint64_t definitionBoundary(std::u16string_view source, const TMBBlock& parent, const TMBBlock& block)
{
    for (std::size_t index = 0; index + 1 < parent.children.size(); ++index)
        if (&parent.children[index] == &block && parent.children.size() > 1 &&
            parent.children[index + 1].kind == TMBBlockKind::referenceDefinition) {
            // The blank lines between the block and the definition go with the block, but the
            // definition keeps its own line start. If the definition begins at 24 and the last
            // break before it is at 21, the result is 22, so two characters of prefix or
            // indentation stay with it.
            const std::uint64_t definition = parent.children[index + 1].source.begin;
            const std::size_t lastBreak = source.substr(0, definition).find_last_of(u"\r\n");
            return lastBreak == std::u16string_view::npos ? 0 : lastBreak + 1;
        }
    return block.source.end;
}

// Typing on the blank line a container keeps behind its table or code block, or before a definition.
bool typeIntoTrailingSlot(TMBLoftraSession& session, const TMBSelectionSet& selection, std::u16string_view text,
                          const TMBSelectionSet& before)
{
    const std::uint64_t start = startOf(selection);
    // Block records stand in writing order, their ends ascending: an empty one at the caret is among the
    // first records that end there.
    const TMBVisualBlockList& records = mapOf(session).blocks;
    // The partition point skips the records that end before the caret, and the loop reads just
    // those that end exactly there, so the cost does not grow with the length of the document.
    for (std::size_t index =
             records.partitionPoint([start](const TMBVisualBlock& record) { return record.visual.end < start; });
         index < records.size() && records[index].visual.end == start; ++index) {
        const TMBVisualBlock& slot = records[index];
        if (!isKind(slot, TMBBlockKind::paragraph) || !(slot.visual == TMBSlice{start, start}) || !slot.owner)
            continue;
        const TMBBlock* owner = findBlock(rootOf(session), slot.owner->kind, slot.owner->source);
        if (!owner)
            continue;
        // The slot has to lie at or past the end of its owner's source, and the owner's last child
        // must be a table or code block. Behind an ordinary paragraph this route does not apply.
        const bool behindBlock =
            slot.source.begin >= owner->source.end && !owner->children.empty() &&
            (isCodeKind(owner->children.back().kind) || owner->children.back().kind == TMBBlockKind::table);
        // A document without definitions has none to look for among its blocks.
        const bool beforeDefinition =
            !session.parseResult()->references.empty() &&
            std::any_of(owner->children.begin(), owner->children.end(), [&slot](const TMBBlock& child) {
                return child.kind == TMBBlockKind::referenceDefinition && child.source.begin >= slot.source.begin;
            });
        if (!behindBlock && !beforeDefinition)
            continue;
        // The edit goes through the Markdown paste on a copy built from the source. The typed text
        // is first turned into its Markdown literal, because the paste reads its argument as
        // Markdown. If the paste throws, the session is untouched.
        TMBLoftraSession candidate(std::u16string(sourceOf(session)));
        candidate.pasteVisualFragment(collapsedAt(start), TMBMarkdownTextLiteral(text));
        session.commitSelectionCandidate(candidate, before, candidate.buffer.selection);
        return true;
    }
    return false;
}

// Applies only when the single span equals a table's visual range exactly. A wider selection is
// left to replaceMixedSelection. Empty text means deletion.
bool replaceWholeTable(TMBLoftraSession& session, const TMBSelectionSet& selection, std::u16string_view text,
                       const TMBSelectionSet& before)
{
    if (selection.spans.size() != 1)
        return false;
    const TMBSlice span = selection.spans.front();
    std::optional<TMBVisualBlock> table;
    // The first matching record is copied, and the search ends there. Its source range is what
    // leads to the table's block in the tree.
    anyRecordReaching(mapOf(session).blocks, span, [&](const TMBVisualBlock& block) {
        if (isKind(block, TMBBlockKind::table) && block.visual == span && !table)
            table = block;
        return table.has_value();
    });
    if (span.begin == span.end || !table)
        return false;
    const TMBBlock& root = rootOf(session);
    const TMBBlock* block = findBlock(root, TMBBlockKind::table, table->source);
    const TMBBlock* parent = block ? parentOf(root, *block) : nullptr;
    if (!parent)
        throw std::invalid_argument("Table edit lacks its actual source owner");
    const std::u16string_view source = sourceOf(session);
    const std::u16string prefix = structuredPrefix(session, *block);
    const std::uint64_t end = definitionBoundary(source, *parent, *block);
    const std::u16string lineEnding = lineEndingAt(source, block->source.begin);
    // A line ending is written even for empty text, so a deleted table leaves an empty line where
    // it stood.
    std::u16string body = TMBMarkdownTextLiteral(text) + lineEnding;
    const bool definitionInParent =
        std::any_of(parent->children.begin(), parent->children.end(),
                    [](const TMBBlock& child) { return child.kind == TMBBlockKind::referenceDefinition; });
    // Markdown does not let a reference definition interrupt a paragraph: directly under the new
    // text, "[a]: /u" would be read as more of that text. The extra line, holding just the
    // container prefix, keeps the two apart. It is added when the parent holds a definition
    // anywhere.
    if (!text.empty() && definitionInParent)
        body += prefix + lineEnding;
    // At the top level, a deletion that also took the blank lines before a definition puts one
    // more break back, so two line endings stand before it.
    if (text.empty() && parent == &root && end != block->source.end)
        body += lineEnding;
    const TMBSlice replaced{block->source.begin, end};
    const TMBLoftraSession candidate(replacedSource(session, replaced, body));
    // Three independent proofs before the commit: the writing is the old text with the span
    // exchanged, the surviving glyphs kept their metadata, and the blocks outside the replaced
    // source are retained.
    if (*mapOf(candidate).text != writingAfter(session, {span}, span.begin, text) ||
        !structuredSurvivorsPreserved(session, candidate, selection, span.begin, text.size(), std::nullopt,
                                      std::nullopt) ||
        !retainedBlocks(session, candidate, replaced, body.size()))
        throw std::invalid_argument("Table removal changed surviving glyphs, references or metadata");
    commitAt(session, candidate, before, span.begin + text.size());
    return true;
}

// A nested code block edited as a document of its own and put back with its container prefix.
std::u16string editedNestedCode(const TMBLoftraSession& session, const Region& region, const TMBSelectionSet& selection,
                                std::u16string_view typed)
{
    const TMBBlock& block = *region.block;
    const std::u16string_view source = sourceOf(session);
    const std::u16string_view blockSource = source.substr(block.source.begin, block.source.end - block.source.begin);
    const std::u16string prefix = structuredPrefix(session, block);
    const std::u16string lineEnding(firstLineEnding(blockSource));
    // The writing of a code block holds its bare lines, without fences or container prefixes,
    // which is why the block can be rebuilt from it as a document of its own.
    const std::u16string_view body =
        mapOf(session).text->view().substr(region.visual.begin, region.visual.end - region.visual.begin);
    std::vector<std::u16string_view> lines;
    // Splits at each LF and also adds the piece behind the last one, so "a\n" gives "a" and an
    // empty line, and an empty body gives one empty line.
    for (std::size_t at = 0;;) {
        const std::size_t feed = body.find(u'\n', at);
        lines.push_back(body.substr(at, feed == std::u16string_view::npos ? std::u16string_view::npos : feed - at));
        if (feed == std::u16string_view::npos)
            break;
        at = feed + 1;
    }
    std::u16string isolated;
    if (block.kind == TMBBlockKind::fencedCode) {
        const std::u16string_view opening = blockSource.substr(0, blockSource.find_first_of(u"\r\n"));
        // Finds the fence inside the opening line. For "  ~~~~ js" the first non-blank is at 2 and
        // the run ends at 6, so the closing line written below is "  ~~~~", with the same
        // indentation and length but without the language.
        const std::size_t first = opening.find_first_not_of(u" \t");
        if (first == std::u16string_view::npos)
            throw std::invalid_argument("Nested code lacks its actual opening fence");
        std::size_t fenceEnd = first;
        while (fenceEnd < opening.size() && opening[fenceEnd] == opening[first])
            ++fenceEnd;
        // Markdown takes away as much indentation from each content line as the opening fence has.
        // Body lines therefore get the same indentation, or lines that start with spaces would
        // lose some of them.
        const std::u16string indent(first, u' ');
        isolated = std::u16string(opening) + lineEnding;
        // An empty body was split into one empty line; writing it out would put a blank line
        // between the fences.
        if (!body.empty())
            for (const std::u16string_view line : lines)
                isolated += indent + std::u16string(line) + lineEnding;
        isolated += std::u16string(opening.substr(0, fenceEnd)) + lineEnding;
    } else {
        // Indented code needs four columns of indentation, which the writing text does not
        // contain.
        for (const std::u16string_view line : lines)
            isolated += u"    " + std::u16string(line) + lineEnding;
    }
    TMBLoftraSession alone(isolated);
    const std::vector<Region> found = regions(alone);
    // The isolated form has to read back as one code block with the same block text and the same
    // writing before any edit, since otherwise the result could not be carried back faithfully.
    if (found.size() != 1 || !isCodeKind(found.front().block->kind) || found.front().block->text != block.text ||
        *mapOf(alone).text != body)
        throw std::invalid_argument("Nested code cannot be isolated with its literal text and information intact");
    const auto moved = [&region](TMBSlice span) {
        // The isolated document's writing starts at zero. For a region {30,50} the span {34,37}
        // becomes {4,7}.
        return TMBSlice{span.begin - region.visual.begin, span.end - region.visual.begin};
    };
    // All spans but the first are deleted, from the last backwards so that earlier offsets hold.
    // The first one is kept for the typed text.
    for (std::size_t index = selection.spans.size(); index > 1; --index)
        alone.replaceCodeBlock(moved(selection.spans[index - 1]), u"");
    const std::uint64_t start = startOf(selection);
    alone.replaceCodeBlock(selection.spans.empty() ? moved({start, start}) : moved(selection.spans.front()),
                           std::u16string(typed));

    std::u16string edited(sourceOf(alone));
    // When the edit emptied the body, only the opening and closing lines are kept. From
    // "~~~\n\n~~~\n" the first break is at 3 and the last line starts at 5, which gives
    // "~~~\n~~~\n".
    if (mapOf(alone).text->empty() && block.kind == TMBBlockKind::fencedCode) {
        const std::size_t firstBreak = edited.find_first_of(u"\r\n");
        std::size_t lastLine = edited.size() - trailingLineEnding(edited).size();
        while (lastLine > 0 && !isLineBreak(edited[lastLine - 1]))
            --lastLine;
        edited = edited.substr(0, firstBreak) + lineEnding + edited.substr(lastLine);
    }
    // The final line ending is cut, because the loop below would otherwise add one more prefixed
    // line after it. It comes back at the end if the block's source had one.
    edited.resize(edited.size() - trailingLineEnding(edited).size());
    // Blank lines get the prefix only up to its last quote mark and one space, which keeps them
    // inside the quote without trailing list indentation. The prefix ">   " becomes "> ", and a
    // prefix made only of list indentation becomes empty.
    const std::size_t lastQuote = prefix.rfind(u'>');
    std::u16string blankPrefix;
    if (lastQuote != std::u16string::npos) {
        blankPrefix = prefix.substr(0, lastQuote + 1);
        if (lastQuote + 1 < prefix.size() && prefix[lastQuote + 1] == u' ')
            blankPrefix += u' ';
    }
    std::u16string rebuilt;
    bool firstLine = true;
    for (std::size_t at = 0;;) {
        std::size_t lineEnd = at;
        while (lineEnd < edited.size() && !isLineBreak(edited[lineEnd]))
            ++lineEnd;
        const std::u16string_view line = std::u16string_view(edited).substr(at, lineEnd - at);
        // The first line gets no prefix: the block's source range starts behind the one that
        // already stands in the document.
        if (firstLine)
            rebuilt += line;
        else
            rebuilt += lineEnding +
                       (line.find_first_not_of(u" \t") == std::u16string_view::npos ? blankPrefix : prefix) +
                       std::u16string(line);
        firstLine = false;
        if (lineEnd == edited.size())
            break;
        // CR followed by LF is one break and is stepped over as two characters; otherwise a blank
        // line would appear between the two.
        at =
            lineEnd + (edited[lineEnd] == u'\r' && lineEnd + 1 < edited.size() && edited[lineEnd + 1] == u'\n' ? 2 : 1);
    }
    if (!blockSource.empty() && isLineBreak(blockSource.back()))
        rebuilt += lineEnding;
    return rebuilt;
}

// The code region a writing place lies in, as regions() finds it (reached from the document through the
// containers a writer writes in), and whether it stands directly in the document. Only the records at the
// place and the top-level blocks that hold them are read.
struct CodeRegion {
    Region region;
    // Decides how the edit is made: a block directly in the document is edited in place on a copy
    // of the session, while a nested one is rebuilt by editedNestedCode.
    bool topLevel = false;
};
template <typename Holds>
std::optional<CodeRegion> codeRegionAt(const TMBLoftraSession& session, std::uint64_t place, const Holds& holds)
{
    const TMBBlockList& children = rootOf(session).children;
    std::optional<CodeRegion> found;
    anyRecordReaching(mapOf(session).blocks, {place, place}, [&](const TMBVisualBlock& record) {
        // The caller's test sees the record's visual range, so a code block that holds only part
        // of the selection is passed over.
        if (!isCodeKind(record.kind) || !holds(TMBSlice(record.visual)))
            return false;
        const TMBSlice source = record.source;
        // A binary search skips the top-level blocks that end before the record's source, and the
        // loop stops at the first one that begins after it.
        for (std::size_t index =
                 TMBFirstChildNotBefore(children, [source](TMBSlice child) { return child.end < source.begin; });
             index < children.size() && children.source(index).begin <= source.begin && !found; ++index)
            walkBlocks(children[index], [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
                if (block.kind == record.kind && block.source == source) {
                    found = CodeRegion{.region = {&block, record.visual}, .topLevel = chain.size() == 1};
                    return WalkStep::stop;
                }
                // Only quotes, lists and list items that fully cover the record's source are
                // entered; other branches cannot hold the block and are skipped whole.
                const bool container = block.kind == TMBBlockKind::blockQuote || block.kind == TMBBlockKind::list ||
                                       block.kind == TMBBlockKind::listItem;
                return container && block.source.begin <= source.begin && source.end <= block.source.end
                           ? WalkStep::descend
                           : WalkStep::skipChildren;
            });
        return found.has_value();
    });
    return found;
}

bool replaceInCodeBody(TMBLoftraSession& session, const TMBSelectionSet& selection, std::u16string_view text,
                       const TMBSelectionSet& before)
{
    const std::uint64_t start = startOf(selection);
    // Both ends are inclusive, so a caret in front of the first character or behind the last one
    // still types into the body. Every span must lie in the same body.
    const auto holds = [&](TMBSlice visual) {
        return visual.begin <= start && start <= visual.end &&
               std::all_of(selection.spans.begin(), selection.spans.end(),
                           [visual](TMBSlice span) { return visual.begin <= span.begin && span.end <= visual.end; });
    };
    const std::optional<CodeRegion> found = codeRegionAt(session, start, holds);
    if (!found)
        return false;
    const Region* region = &found->region;
    const std::u16string typed = normalizedLineBreaks(text);
    const bool anySpan = std::any_of(selection.spans.begin(), selection.spans.end(),
                                     [](TMBSlice span) { return span.begin != span.end; });
    // Nothing to insert and nothing to delete: the call reports the edit as handled without
    // committing a revision, so no other path tries it.
    if (typed.empty() && !anySpan)
        return true;
    TMBInkBuffer::checkSelectionSet(selection, *mapOf(session).text);

    // A code block in the document is edited on a copy of the live session, whose parse re-reads it alone.
    TMBLoftraSession candidate = session;
    const TMBBlock& block = *region->block;
    // A caret becomes an empty range at the typing place, so that one call serves both typing and
    // replacing.
    const TMBSlice first = selection.spans.empty() ? TMBSlice{start, start} : selection.spans.front();
    if (found->topLevel) {
        // The later spans are deleted from the back, so the first one still has its original
        // offsets when the typed text replaces it.
        for (std::size_t index = selection.spans.size(); index > 1; --index)
            candidate.replaceCodeBlock(selection.spans[index - 1], u"");
        candidate.replaceCodeBlock(first, typed);
    } else {
        // The block's whole source is exchanged for the rebuilt one and the candidate is parsed
        // anew.
        candidate.reset(replacedSource(session, block.source, editedNestedCode(session, *region, selection, typed)));
        const std::vector<Region> after = regions(candidate);
        // The rebuilt block must start at the same source offset and carry the same block text,
        // which shows that the edit did not break the fence or move the block out of its
        // container.
        if (std::none_of(after.begin(), after.end(), [&block](const Region& r) {
                return isCodeKind(r.block->kind) && r.block->source.begin == block.source.begin &&
                       r.block->text == block.text;
            }))
            throw std::invalid_argument("Nested code edit changed its owning frame or language information");
    }
    // The new source length of the block, derived from the document sizes. A document that grew
    // from 100 to 103 around a block of 20 gives 103 + 20 - 100 = 23. Adding before subtracting
    // keeps the unsigned value from passing below zero when text was deleted.
    const std::uint64_t grown =
        candidate.buffer.text->size() + (block.source.end - block.source.begin) - session.buffer.text->size();
    // One range's edit is compared piece by piece. A copy whose parse re-read only the code block kept every
    // other top-level block of the live parse, moved: those are retained by how the parse was made.
    const bool writingShown = selection.spans.size() <= 1
                                  ? writingReplaced(session, candidate, first, typed)
                                  : *mapOf(candidate).text == writingAfter(session, selection.spans, start, typed);
    const TMBParagraphChangeReceipt* receipt = receiptFromLive(session, candidate);
    // Holds only if the receipt shows one old block turned into one new block and the old one is
    // exactly this code block. Without a receipt, or with a wider one, the neighbours are compared
    // through retainedBlocks.
    const bool rereadAlone =
        receipt && receipt->oldBlocks == 1 && receipt->newBlocks == 1 && receipt->oldSource == block.source;
    if (!writingShown ||
        !structuredSurvivorsPreserved(session, candidate, selection, start, typed.size(), std::nullopt, std::nullopt) ||
        (!rereadAlone && !retainedBlocks(session, candidate, block.source, grown)))
        throw std::invalid_argument("Code body edit changed retained literal text or neighboring metadata");
    commitAt(session, candidate, before, start + typed.size());
    return true;
}

// A selection that encloses whole tables or code bodies among ordinary writing text.
bool replaceMixedSelection(TMBLoftraSession& session, const TMBSelectionSet& selection, std::u16string_view text,
                           const TMBSelectionSet& before)
{
    // Besides the usual overlap, an empty block counts when it stands at the span's start or
    // inside it, but not at its end. The span {4,9} touches an empty code body at 4 and not one at
    // 9.
    const auto touches = [](TMBSlice span, TMBSlice block) {
        return (span.begin < block.end && block.begin < span.end) ||
               (block.begin == block.end && span.begin <= block.begin && block.begin < span.end);
    };
    // A caret touches no block: it is not looked for among all of them.
    if (selection.spans.empty())
        return false;
    const auto& shown = mapOf(session).blocks;
    const bool structured = std::any_of(selection.spans.begin(), selection.spans.end(), [&](TMBSlice span) {
        return anyRecordReaching(shown, span, [&](const TMBVisualBlock& block) {
            return (isKind(block, TMBBlockKind::fencedCode) || isKind(block, TMBBlockKind::indentedCode) ||
                    isKind(block, TMBBlockKind::table)) &&
                   touches(span, block.visual);
        });
    });
    if (!structured)
        return false;
    const std::uint64_t start = startOf(selection);
    // A selection within a single table cell overlaps the table but edits only the cell's text, so
    // it is left to the other writing paths. Generated cells are not considered.
    const bool insideCell = anyRecordReaching(shown, {start, start}, [&](const TMBVisualBlock& block) {
        return isKind(block, TMBBlockKind::tableCell) && !block.generated && block.visual.begin <= start &&
               start <= block.visual.end &&
               std::all_of(selection.spans.begin(), selection.spans.end(), [&block](TMBSlice span) {
                   return block.visual.begin <= span.begin && span.end <= block.visual.end;
               });
    });
    if (insideCell)
        return false;
    // The captured fragment is not used; the call can only end the edit by throwing, before a
    // candidate is built.
    session.captureStructuredFragment(selection);

    std::vector<Region> removed;
    for (const Region& region : regions(session)) {
        if (!isCodeKind(region.block->kind) && region.block->kind != TMBBlockKind::table)
            continue;
        const bool met = std::any_of(selection.spans.begin(), selection.spans.end(),
                                     [&](TMBSlice span) { return touches(span, region.visual); });
        if (!met)
            continue;
        // Each table or code body that is touched must lie wholly in one non-empty span. With a
        // code body at {5,12}, the span {3,8} is refused, since deleting half a block would leave
        // its remaining lines without a clear form.
        const bool enclosed = std::any_of(selection.spans.begin(), selection.spans.end(), [&](TMBSlice span) {
            return span.begin != span.end && span.begin <= region.visual.begin && span.end >= region.visual.end;
        });
        if (!enclosed)
            throw std::invalid_argument("Mixed block edits must enclose complete tables or code bodies");
        removed.push_back(region);
    }
    if (removed.empty())
        return false;

    TMBLoftraSession candidate(std::u16string(sourceOf(session)));
    std::vector<TMBSlice> removedWriting;
    // The regions are removed from the last to the first. This keeps the source starts of the
    // earlier ones unchanged, so each can be found again by kind and start after the candidate has
    // been parsed anew.
    for (auto region = removed.rbegin(); region != removed.rend(); ++region) {
        const std::vector<Region> present = regions(candidate);
        const auto again = std::find_if(present.begin(), present.end(), [&](const Region& r) {
            return r.block->kind == region->block->kind && r.block->source.begin == region->block->source.begin;
        });
        if (again == present.end())
            throw std::invalid_argument("Mixed block edit lost its actual source owner");
        const TMBBlock& block = *again->block;
        const TMBBlock* parent = parentOf(rootOf(candidate), block);
        const std::u16string_view source = sourceOf(candidate);
        const std::uint64_t end = parent ? definitionBoundary(source, *parent, block) : block.source.end;
        const std::u16string lineEnding = lineEndingAt(source, block.source.begin);
        // The block, along with any blank lines up to a following definition, is replaced by a
        // single line ending, so its neighbours do not run together on one line.
        std::u16string text2 = replacedSource(candidate, {block.source.begin, end}, lineEnding);
        const TMBLoftraSession without(text2);
        TMBSlice erased = again->visual;
        std::u16string expected(mapOf(candidate).text->view());
        expected.erase(erased.begin, erased.end - erased.begin);
        const std::u16string_view writing = mapOf(candidate).text->view();
        // Removing a block can also take away the break behind it. That is accepted only if the
        // selection covers this break. In "ab\nCODE\ncd" the body is {3,7}; if the result reads
        // "ab\ncd" and the break at 7 is selected, the erased range grows to {3,8}.
        if (*mapOf(without).text != expected && erased.end < writing.size() && writing[erased.end] == u'\n' &&
            std::any_of(selection.spans.begin(), selection.spans.end(),
                        [&](TMBSlice span) { return span.begin <= erased.end && erased.end < span.end; })) {
            expected.erase(erased.begin, 1);
            if (*mapOf(without).text == expected)
                ++erased.end;
        }
        if (*mapOf(without).text != expected ||
            !retainedBlocks(candidate, without, {block.source.begin, end}, lineEnding.size()))
            throw std::invalid_argument("Mixed block removal changed a surviving owner, definition or glyph");
        // The blocks and views taken from the candidate in this round belong to its old parse, so
        // none of them is used past this line.
        candidate.reset(std::move(text2));
        // Added at the front, which leaves the list ascending although the removal runs backwards.
        // The offsets are those of the session's writing, because nothing before a region has been
        // removed yet when its turn comes.
        removedWriting.insert(removedWriting.begin(), erased);
    }

    // The selection in the candidate's writing offsets, the removed regions taken out.
    const auto mapped = [&removedWriting](std::uint64_t offset) {
        // With {3,8} removed, offset 10 becomes 5, offset 5 falls back to the region's start at 3,
        // and offset 3 stays. The early return relies on the removed regions being in ascending
        // order.
        std::uint64_t shift = 0;
        for (const TMBSlice region : removedWriting) {
            if (offset >= region.end)
                shift += region.end - region.begin;
            else if (offset > region.begin)
                return region.begin - shift;
        }
        return offset - shift;
    };
    std::vector<TMBSlice> pieces;
    for (const TMBSlice span : selection.spans) {
        // Cuts the removed regions out of each span. The span {1,12} with {3,8} removed leaves
        // {1,3} and {8,12}; a span that covers nothing else leaves no piece.
        std::uint64_t from = span.begin;
        for (const TMBSlice region : removedWriting) {
            if (region.end <= from || region.begin >= span.end)
                continue;
            if (region.begin > from)
                pieces.push_back({from, region.begin});
            from = std::max(from, region.end);
        }
        if (from < span.end)
            pieces.push_back({from, span.end});
    }
    TMBSelectionSet inside;
    for (const TMBSlice piece : pieces) {
        const TMBSlice moved{mapped(piece.begin), mapped(piece.end)};
        // Pieces that meet after the removal become one span: {1,3} and {8,12} map to {1,3} and
        // {3,7} and join to {1,7}. The text around a removed block is then replaced in a single
        // edit.
        if (!inside.spans.empty() && inside.spans.back().end >= moved.begin)
            inside.spans.back().end = moved.end;
        else
            inside.spans.push_back(moved);
    }
    // If only blocks were selected, no span is left and the typing place is the mapped start of
    // the selection.
    inside.active = inside.spans.empty() ? TMBSelection{mapped(start), mapped(start)}
                                         : TMBSelection{inside.spans.front().begin, inside.spans.back().end};
    const std::u16string typed = normalizedLineBreaks(text);
    // With no text left to delete and none to type, removing the blocks was the whole edit.
    // Otherwise the later spans are deleted from the back and the typed text replaces the first
    // one.
    if (!(inside.spans.empty() && typed.empty())) {
        for (std::size_t index = inside.spans.size(); index > 1; --index)
            candidate.replaceVisual(inside.spans[index - 1], u"");
        candidate.replaceVisual(
            inside.spans.empty() ? TMBSlice{inside.active.caret, inside.active.caret} : inside.spans.front(), typed);
    }
    // Measured against the session and the original selection, not against the steps in between,
    // so the removals and the text edit are proved together as one change.
    if (*mapOf(candidate).text != writingAfter(session, selection.spans, start, typed) ||
        !structuredSurvivorsPreserved(session, candidate, selection, start, typed.size(), std::nullopt,
                                      mixedAdoptedTail(session, selection)))
        throw std::invalid_argument("Mixed block edit changed surviving inline metadata or unselected gaps");
    retainWholeHeadingLiteral(session, candidate, selection, TMBMarkdownTextLiteral(typed));
    commitAt(session, candidate, before, start + typed.size());
    return true;
}

} // namespace

// Returns false when the selection is none of the structured cases, and then nothing has been
// committed. A case that applies but cannot be carried out faithfully throws. The text is literal
// writing, and the earlier selection is what the commit records as the state before the edit.
bool replaceStructuredSelection(TMBLoftraSession& session, const TMBSelectionSet& target, std::u16string_view text,
                                const TMBSelectionSet& before)
{
    // Named so that it lives until the function returns; an unnamed object would already end on
    // this line.
    const EditReentry reentry;
    TMBSelectionSet selection = target;
    // A single empty span is really a caret. Turning it into one lets the functions below rely on
    // an empty span list meaning a caret.
    if (selection.spans.size() == 1 && selection.spans.front().begin == selection.spans.front().end) {
        selection.active = {selection.spans.front().begin, selection.spans.front().begin};
        selection.spans.clear();
    }
    // Deleting a single span is offered to the formula paragraph edit first, with the delete key
    // as its cause; the general cases follow only if it declines.
    if (text.empty() && selection.spans.size() == 1 &&
        session.editFormulaParagraph(selection.spans.front(), TMBFormulaKey::deleteKey, before))
        return true;
    const bool anySpan = std::any_of(selection.spans.begin(), selection.spans.end(),
                                     [](TMBSlice span) { return span.begin != span.end; });
    // Only typing without selected text can fill a trailing slot. Several spans may all be empty,
    // hence the test of every span and not just of the list.
    if (!text.empty() && !anySpan && typeIntoTrailingSlot(session, selection, text, before))
        return true;
    // The first case that reports success ends the chain, so the order matters: a selection
    // exactly over a table would also meet the mixed case, and one inside a code body touches that
    // body, but the narrower functions take them first.
    return replaceFormulaCapsule(session, selection, text, before) ||
           replaceWholeTable(session, selection, text, before) || replaceInCodeBody(session, selection, text, before) ||
           replaceMixedSelection(session, selection, text, before);
}

} // namespace TMB::Loftra::detail
