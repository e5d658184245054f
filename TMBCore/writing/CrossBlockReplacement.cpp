// Typing, deleting or pasting over a selection that starts in one paragraph or heading and ends in
// another, possibly inside other quotes or list items. The result is one block: the first block's text
// before the selection, the new content and the last block's text after it, written in the first
// block's containers. What followed the last block inside a container that the merge dissolves is
// reopened with its own markers, and link reference definitions inside the replaced source are carried
// over byte for byte. The candidate is proved by the cross-block survivor checks before its source is
// returned. The merged text is first written with plain text as itself wherever the delimiter rules allow,
// so the writer's own words stay readable on disk; only when that form fails a proof is it written in the
// form that never depends on its neighbours (every stretch of text starts and ends with a reference).

#include "TMBCore/markdown/TMBBlockListSearch.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace TMB::Loftra::detail {
namespace {

bool isTextBlock(TMBBlockKind kind)
{
    return kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading;
}

bool isFrame(TMBBlockKind kind)
{
    return kind == TMBBlockKind::blockQuote || kind == TMBBlockKind::list || kind == TMBBlockKind::listItem;
}

bool isQuoteOrItem(TMBBlockKind kind)
{
    return kind == TMBBlockKind::blockQuote || kind == TMBBlockKind::listItem;
}

bool endsWithLineBreak(std::u16string_view text)
{
    return !text.empty() && (text.back() == u'\n' || text.back() == u'\r');
}

// The start of the line that holds `offset`.
std::uint64_t lineStart(std::u16string_view source, std::uint64_t offset)
{
    while (offset > 0 && source[offset - 1] != u'\n' && source[offset - 1] != u'\r')
        --offset;
    return offset;
}

bool contains(const std::vector<const TMBBlock*>& blocks, const TMBBlock* block)
{
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

// Typed text as pieces: each line a plain piece, each line feed a paragraph break.
std::vector<WritingPiece> typedPieces(std::u16string_view typed)
{
    std::vector<WritingPiece> pieces;
    std::size_t from = 0;
    while (from <= typed.size()) {
        const std::size_t lineFeed = std::min(typed.find(u'\n', from), typed.size());
        if (lineFeed > from) {
            WritingPiece line;
            line.text = typed.substr(from, lineFeed - from);
            pieces.push_back(std::move(line));
        }
        if (lineFeed == typed.size())
            break;
        WritingPiece paragraphBreak;
        paragraphBreak.text = u"\n";
        paragraphBreak.separator = PieceSeparator::paragraph;
        pieces.push_back(std::move(paragraphBreak));
        from = lineFeed + 1;
    }
    return pieces;
}

void appendPieces(std::vector<WritingPiece>& pieces, const TMBLoftraSession& session, TMBSlice slice)
{
    if (slice.begin == slice.end)
        return;
    std::vector<WritingPiece> more =
        writingPieces(session, {slice}, {.inlineReferences = true, .trustedContext = true, .withSource = false});
    pieces.insert(pieces.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::u16string repeated(char16_t unit, std::size_t count)
{
    return std::u16string(count, unit);
}

std::u16string_view separatorMarkdown(PieceSeparator separator)
{
    switch (separator) {
    case PieceSeparator::paragraph:
        return u"\n\n";
    case PieceSeparator::hardBreak:
        return u"\\\n";
    default:
        return u"\n";
    }
}

// The pieces as Markdown, their text spelled as `spelling` says; grouped into links as the clipboard's
// serialiser groups them, so delimiters never cross a link's brackets.
std::u16string plainMarkdown(const std::vector<WritingPiece>& pieces, TextSpelling spelling)
{
    const auto sameLink = [](const WritingPiece& one, const WritingPiece& other) {
        return one.linkSuffix == other.linkSuffix && one.destination == other.destination && one.title == other.title;
    };
    FaceMarkdownWriter writer;
    for (std::size_t first = 0; first < pieces.size();) {
        std::size_t last = first + 1;
        while (last < pieces.size() && sameLink(pieces[first], pieces[last]) &&
               pieces[last].separator != PieceSeparator::paragraph)
            ++last;
        const std::u16string_view linkSuffix = pieces[first].linkSuffix;
        if (!linkSuffix.empty())
            writer.raw(u"[", false);
        for (std::size_t index = first; index < last; ++index) {
            const WritingPiece& piece = pieces[index];
            if (piece.separator != PieceSeparator::none)
                writer.raw(separatorMarkdown(piece.separator), true);
            else if (!piece.rawToken.empty())
                writer.verbatim(piece.rawToken, piece.face);
            else if (!piece.rawMarkdown.empty())
                writer.verbatim(piece.rawMarkdown, piece.face & ~piece.rawFaces);
            else if (piece.image)
                writer.verbatim(piece.imageMarkdown, piece.face);
            else if (piece.formula)
                writer.verbatim(piece.formulaSource, piece.face);
            else if (piece.face & TMBFace::code)
                writer.code(piece.text, piece.face);
            else
                writer.text(piece.text, piece.face);
        }
        if (!linkSuffix.empty())
            writer.raw(linkSuffix, false);
        first = last;
    }
    return writer.finish(spelling).markdown;
}

// The source of a one-line leaf's content before (`before`) or from the visual offset `cut`, as the
// writer wrote it; nothing for a leaf of several lines, whose source carries its containers' prefixes.
std::optional<std::u16string_view> contentSourceAround(const TMBLoftraSession& session, const WritingLeaf& leaf,
                                                       std::uint64_t cut, bool before)
{
    if (leaf.block->lines.size() != 1)
        return std::nullopt;
    const TMBSlice content = leaf.block->lines[0];
    std::uint64_t at = content.begin;
    if (cut == leaf.visual.end)
        at = content.end;
    else if (cut != leaf.visual.begin)
        at = mapOf(session).sourceRange({cut, cut + 1}).begin;
    if (at < content.begin || at > content.end)
        return std::nullopt;
    const std::u16string_view source = sourceOf(session);
    return before ? source.substr(content.begin, at - content.begin) : source.substr(at, content.end - at);
}

// Whether the edit deletes just the line feed between two top-level paragraphs or headings, the
// writing records of both on either side of it. The two lines then join with no merge, as the walks of
// the whole document in writingCohort find too; this reads only around the line feed.
bool deletesTopLevelLineFeed(const TMBLoftraSession& session, TMBSlice selection, std::u16string_view text)
{
    const TMBVisualMap& map = mapOf(session);
    if (!text.empty() || selection.end != selection.begin + 1 || (*map.text)[selection.begin] != u'\n')
        return false;
    const TMBVisualRunList& runs = map.runs;
    const std::size_t feed =
        runs.partitionPoint([&](const TMBVisualRun& run) { return run.visual.begin < selection.begin; });
    if (feed == runs.size() || runs[feed].visual != selection)
        return false;
    // The block after the line feed starts where the line feed's source ends.
    const TMBBlockList& children = rootOf(session).children;
    const std::uint64_t nextBegin = map.sourceRange(selection).end;
    const std::size_t next =
        TMBFirstChildNotBefore(children, [nextBegin](TMBSlice source) { return source.begin < nextBegin; });
    if (next == 0 || next == children.size() || children.source(next).begin != nextBegin)
        return false;
    const TMBBlock& before = children[next - 1];
    const TMBBlock& after = children[next];
    if (!isTextBlock(before.kind) || !isTextBlock(after.kind))
        return false;
    using Traits = TMBVisualBlockList::TraitsType;
    const std::size_t record = map.blocks.partitionPoint(
        [&](const TMBVisualBlock& block) { return Traits::sourceSpan(block).end <= before.source.begin; });
    if (record + 1 >= map.blocks.size())
        return false;
    const TMBVisualBlock& first = map.blocks[record];
    const TMBVisualBlock& second = map.blocks[record + 1];
    return isKind(first, before.kind) && first.source == before.source && !first.owner &&
           first.visual.begin < first.visual.end && first.visual.end == selection.begin &&
           isKind(second, after.kind) && second.source == after.source && !second.owner &&
           second.visual.begin == selection.end;
}

std::size_t leafIndex(const std::vector<WritingLeaf>& leaves, const WritingLeaf& leaf)
{
    return static_cast<std::size_t>(
        std::find_if(leaves.begin(), leaves.end(), [&leaf](const WritingLeaf& each) { return each.block == leaf.block; }) -
        leaves.begin());
}

// Whether leaf `later` comes after leaf `earlier` in the order of writingLeaves(session): by where their
// writing starts, and for leaves starting together by the walk's order, which all the leaves settle.
bool comesAfter(const TMBLoftraSession& session, const WritingLeaf& earlier, const WritingLeaf& later)
{
    if (earlier.block == later.block)
        return false;
    if (earlier.visual.begin != later.visual.begin)
        return earlier.visual.begin < later.visual.begin;
    const std::vector<WritingLeaf> leaves = writingLeaves(session);
    return leafIndex(leaves, earlier) < leafIndex(leaves, later);
}

} // namespace

std::u16string writingOpeningPrefix(const TMBLoftraSession& session, const TMBBlock* block,
                                    const std::vector<const TMBBlock*>& shared)
{
    const std::u16string_view text = sourceOf(session);
    std::u16string opening;
    const auto innermost =
        std::find_if(shared.rbegin(), shared.rend(), [](const TMBBlock* frame) { return isQuoteOrItem(frame->kind); });
    if (innermost != shared.rend())
        opening = writingPrefix(session, *innermost);
    for (const TMBBlock* frame : writingPath(session, block)) {
        if (contains(shared, frame) || !isQuoteOrItem(frame->kind))
            continue;
        const std::size_t from = frame->source.begin;
        std::size_t at = from;
        while (at < text.size() && isSpaceOrTab(text[at]))
            ++at;
        if (frame->kind == TMBBlockKind::blockQuote) {
            if (at >= text.size() || text[at] != u'>')
                throw std::invalid_argument("Missing surviving quote frame");
            ++at;
            if (at < text.size() && isSpaceOrTab(text[at]))
                ++at;
        } else {
            while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
                ++at;
            if (at >= text.size())
                throw std::invalid_argument("Missing surviving item frame");
            ++at; // the marker, whatever unit it is
            while (at < text.size() && isSpaceOrTab(text[at]))
                ++at;
            if (frame->task) {
                if (at + 2 >= text.size() || text[at] != u'[' || text[at + 2] != u']')
                    throw std::invalid_argument("Missing surviving task frame");
                at += 3;
                while (at < text.size() && isSpaceOrTab(text[at]))
                    ++at;
            }
        }
        opening.append(text.substr(from, at - from));
    }
    return opening;
}

std::optional<std::u16string> writingCohort(const TMBLoftraSession& session, const TMBSelectionSet& target,
                                            std::u16string_view text, bool fragment)
{
    // A. Is this a cross-block edit?
    if (target.spans.size() != 1 || target.spans.front().begin >= target.spans.front().end)
        return std::nullopt;
    const TMBSlice selection = target.spans.front();
    if (!fragment && deletesTopLevelLineFeed(session, selection, text))
        return std::nullopt; // joining the two lines needs no merge
    // Plain names rather than a structured binding, which lambdas below capture.
    const std::uint64_t a = selection.begin;
    const std::uint64_t b = selection.end;
    if (writingLeaf(session, selection))
        return std::nullopt;
    const TMBVisualMap& map = mapOf(session);
    const bool insideOneBody = anyRecordReaching(map.blocks, selection, [&](const TMBVisualBlock& block) {
        return (isKind(block, TMBBlockKind::fencedCode) || isKind(block, TMBBlockKind::indentedCode) ||
                isKind(block, TMBBlockKind::tableCell)) &&
               block.visual.begin <= a && b <= block.visual.end;
    });
    if (insideOneBody)
        return std::nullopt;
    writingCaptureContext(session, {selection});

    const std::u16string_view source = sourceOf(session);
    const TMBBlock& root = rootOf(session);
    const std::vector<WritingLeaf> holdingFirst = writingLeavesHolding(session, a);
    const std::vector<WritingLeaf> holdingLast = writingLeavesHolding(session, b);
    if (holdingFirst.empty() || holdingLast.empty() || !comesAfter(session, holdingFirst.front(), holdingLast.back())) {
        const TMBSlice range = map.sourceRange(selection);
        for (const TMBBlock& child : root.children)
            if (child.source.begin < range.end && range.begin < child.source.end && !isTextBlock(child.kind))
                throw std::invalid_argument("Cross-block selection has no two owned writing endpoints");
        return std::nullopt;
    }
    const WritingLeaf& first = holdingFirst.front();
    const WritingLeaf& last = holdingLast.back();
    const TMBSlice span{first.block->source.begin, last.block->source.end};
    const std::vector<const TMBBlock*> firstPath = writingPath(session, first.block);
    const std::vector<const TMBBlock*> lastPath = writingPath(session, last.block);
    // Read unit by unit: a long document's writing text is in pieces, which a view would join.
    const bool lineFeedDeletion = text.empty() && b == a + 1 && (*map.text)[a] == u'\n';
    // A definition inside the range lies in a top-level block that meets it.
    const auto definitionsInside = [&](TMBSlice range) {
        bool found = false;
        const TMBBlockList& top = root.children;
        for (std::size_t index = TMBFirstChildNotBefore(top, [range](TMBSlice child) { return child.end < range.begin; });
             !found && index < top.size() && top.source(index).begin <= range.end; ++index)
            walkBlocks(top[index], [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
                if (block.kind == TMBBlockKind::referenceDefinition && range.begin <= block.source.begin &&
                    block.source.end <= range.end)
                    found = true;
                return found ? WalkStep::stop : WalkStep::descend;
            });
        return found;
    };
    if (!fragment && (holdsLineBreak(text) || lineFeedDeletion) && firstPath.size() == 2 && lastPath.size() == 2 &&
        std::all_of(root.children.begin(), root.children.end(), [&](const TMBBlock& child) {
            return child.source.begin < span.begin || child.source.end > span.end || isTextBlock(child.kind);
        }))
        return std::nullopt; // root paragraphs and headings only: the multi-line paste's
    if (lineFeedDeletion) {
        const bool containersEndAtTheLastLeaf =
            std::all_of(lastPath.begin(), lastPath.end(), [&](const TMBBlock* frame) {
                if (!isFrame(frame->kind) || contains(firstPath, frame))
                    return true;
                const std::u16string_view rest = source.substr(
                    last.block->source.end, frame->source.end - std::min(frame->source.end, last.block->source.end));
                return std::all_of(rest.begin(), rest.end(),
                                   [](char16_t unit) { return isSpaceOrTab(unit) || unit == u'\n' || unit == u'\r'; });
            });
        if (containersEndAtTheLastLeaf && !definitionsInside(span))
            return std::nullopt; // joining the two lines needs no merge
    }

    // Every leaf from here on: the merge reads those after the last one.
    const std::vector<WritingLeaf> leaves = writingLeaves(session);
    const std::size_t firstIndex = leafIndex(leaves, first);
    const std::size_t lastIndex = leafIndex(leaves, last);

    // B. The incoming content.
    std::vector<WritingPiece> incoming;
    std::u16string incomingText;
    if (fragment) {
        const TMBLoftraSession payload{std::u16string(text)};
        validateWritingPayload(payload);
        incoming = writingPieces(payload, {wholeWriting(payload)},
                                 {.inlineReferences = true, .trustedContext = false, .withSource = false});
        incomingText = mapOf(payload).text->view();
    } else {
        incomingText = normalizedLineBreaks(text);
        TMBInkBuffer::checkReplacement({0, 0}, incomingText, u"");
        incoming = typedPieces(incomingText);
    }

    // C. The merged leaf.
    std::vector<WritingPiece> pieces;
    appendPieces(pieces, session, {first.visual.begin, a});
    pieces.insert(pieces.end(), incoming.begin(), incoming.end());
    appendPieces(pieces, session, {b, last.visual.end});

    // D. What replaces [first leaf's source start, E) besides the merged text: the line break that ended the
    // last block, the reopened frames of a follower in a dissolved container, and the retained definitions.
    std::vector<const TMBBlock*> shared;
    for (std::size_t k = 0; k < std::min(firstPath.size(), lastPath.size()) && firstPath[k] == lastPath[k]; ++k)
        shared.push_back(firstPath[k]);
    const auto dissolved = std::find_if(lastPath.begin(), lastPath.end(), [&](const TMBBlock* frame) {
        return isFrame(frame->kind) && !contains(shared, frame);
    });
    const TMBBlock* follower = nullptr;
    if (dissolved != lastPath.end()) {
        // Everything inside the dissolved frame, from one walk of it.
        std::unordered_set<const TMBBlock*> insideDissolved;
        walkBlocks(**dissolved, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
            insideDissolved.insert(&block);
            return WalkStep::descend;
        });
        const auto consider = [&](const TMBBlock* block) {
            if (block->source.begin < last.block->source.end ||
                (follower && follower->source.begin <= block->source.begin))
                return;
            if (insideDissolved.contains(block))
                follower = block;
        };
        for (std::size_t k = lastIndex + 1; k < leaves.size(); ++k)
            consider(leaves[k].block);
        for (const TMBBlock* block : nonWritingBlocks(session))
            consider(block);
        walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
            if (block.kind == TMBBlockKind::referenceDefinition)
                consider(&block);
            return WalkStep::descend;
        });
    }
    const bool definitionFollower = follower && follower->kind == TMBBlockKind::referenceDefinition;
    const std::u16string prefix = writingPrefix(session, first.block);
    const std::u16string lineEnding(firstLineEnding(source.substr(first.block->source.begin)));

    std::uint64_t end = last.block->source.end;
    const std::u16string_view lastEnding =
        trailingLineEnding(source.substr(last.block->source.begin, last.block->source.end - last.block->source.begin));
    std::u16string closing(lastEnding);
    std::u16string reopening;
    if (follower) {
        end = definitionFollower ? lineStart(source, follower->source.begin) : follower->source.begin;
        if (lastEnding.empty())
            closing += lineEnding;
        const auto innerShared = std::find_if(shared.rbegin(), shared.rend(),
                                              [](const TMBBlock* frame) { return isQuoteOrItem(frame->kind); });
        closing += (innerShared != shared.rend() ? writingPrefix(session, *innerShared) : u"") + lineEnding;
        reopening = writingOpeningPrefix(session, follower, shared);
        if (definitionFollower)
            reopening += lineEnding;
    }

    // Link reference definitions inside the replaced source survive, each after a blank line.
    std::u16string retained;
    walkBlocks(root, [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
        if (block.kind != TMBBlockKind::referenceDefinition || block.source.begin < span.begin ||
            block.source.end > end)
            return WalkStep::descend;
        std::vector<const TMBBlock*> definitionFrames;
        std::vector<const TMBBlock*> leafFrames;
        for (const TMBBlock* step : chain)
            if (isQuoteOrItem(step->kind))
                definitionFrames.push_back(step);
        for (const TMBBlock* step : firstPath)
            if (isQuoteOrItem(step->kind))
                leafFrames.push_back(step);
        const bool sameFrames = definitionFrames == leafFrames;
        const bool inItem = std::any_of(chain.begin(), chain.end(),
                                        [](const TMBBlock* step) { return step->kind == TMBBlockKind::listItem; });
        const std::uint64_t from = lineStart(source, block.source.begin);
        retained += sameFrames ? prefix : u"";
        retained += lineEnding;
        if (!sameFrames && inItem)
            retained += writingOpeningPrefix(session, &block, {&root}) + lineEnding;
        retained += source.substr(from, block.source.end - from);
        if (!endsWithLineBreak(retained))
            retained += lineEnding;
        return WalkStep::skipChildren;
    });

    // The merged text written in the first block's containers and kind.
    const auto framed = [&](const std::u16string& merged) {
        if (first.block->kind != TMBBlockKind::heading)
            return writingFramedLines(merged, prefix, lineEnding);
        const std::size_t level = static_cast<std::size_t>(std::max(first.block->level, 1));
        const std::size_t paragraphBreak = merged.find(u"\n\n");
        const std::u16string_view head = std::u16string_view(merged).substr(0, paragraphBreak);
        std::u16string heading;
        if (head.find(u'\n') == std::u16string_view::npos) {
            heading = repeated(u'#', level) + u" " + std::u16string(head);
        } else {
            if (level > 2)
                throw std::invalid_argument("ATX H3-H6 cannot retain an inline line break");
            heading =
                writingFramedLines(head, prefix, lineEnding) + lineEnding + prefix + (level == 1 ? u"===" : u"---");
        }
        if (paragraphBreak != std::u16string::npos)
            heading += lineEnding + prefix + lineEnding + prefix +
                       writingFramedLines(std::u16string_view(merged).substr(paragraphBreak + 2), prefix, lineEnding);
        return heading;
    };

    // E. The candidate for one written form of the merged text, proved.
    std::vector<const TMBBlock*> mergedBlocks;
    for (std::size_t k = firstIndex; k <= lastIndex; ++k)
        mergedBlocks.push_back(leaves[k].block);
    const std::u16string_view writing = map.text->view();
    const std::u16string expectedMerge = std::u16string(writing.substr(first.visual.begin, a - first.visual.begin)) +
                                         incomingText + std::u16string(writing.substr(b, last.visual.end - b));
    std::u16string expected(map.text->view());
    expected.replace(a, b - a, incomingText);
    const auto candidateSource = [&](const std::u16string& merged) {
        const TMBLoftraSession scratch(merged);
        if (*mapOf(scratch).text != expectedMerge ||
            (!pieces.empty() && !writingMatches(pieces, scratch, wholeWriting(scratch), false)))
            throw std::invalid_argument("Cross-block inline survivors cannot be serialized faithfully");
        std::u16string replacement = framed(merged) + closing;
        if (!retained.empty()) {
            std::u16string inserted;
            if (!replacement.empty() && !endsWithLineBreak(replacement))
                inserted += lineEnding;
            inserted += retained + lineEnding;
            replacement += inserted;
        }
        replacement += reopening;

        std::u16string edited(source);
        edited.replace(span.begin, end - span.begin, replacement);
        TMBLoftraSession candidate(std::move(edited));
        restoreWritingReferences(session, candidate, mergedBlocks, {selection}, a, incomingText.size());
        if (*mapOf(candidate).text != expected)
            throw std::invalid_argument("Cross-block framing would change visible text");
        verifyCrossBlockSurvivors(session, candidate,
                                  {.selection = selection,
                                   .first = first,
                                   .last = last,
                                   .firstIndex = firstIndex,
                                   .lastIndex = lastIndex,
                                   .incoming = incoming,
                                   .incomingLength = incomingText.size()});
        return std::u16string(sourceOf(candidate));
    };
    // The writer's own source on either side of the edit, where the cuts fall between constructs (a cut
    // inside one fails the proofs); then punctuation escaped only where it could start syntax; where that
    // form fails a proof, every punctuation character escaped, and last the form that never depends on its
    // neighbours, decide.
    const auto kept = contentSourceAround(session, first, a, true);
    const auto keptAfter = contentSourceAround(session, last, b, false);
    if (kept && keptAfter) {
        try {
            return candidateSource(std::u16string(*kept) + plainMarkdown(incoming, TextSpelling::guarded) +
                                   std::u16string(*keptAfter));
        } catch (const std::invalid_argument&) {
        }
    }
    for (const TextSpelling spelling : {TextSpelling::guarded, TextSpelling::escaped}) {
        try {
            return candidateSource(plainMarkdown(pieces, spelling));
        } catch (const std::invalid_argument&) {
        }
    }
    return candidateSource(writingSerialize(pieces, FaceMarkup::delimiters));
}

} // namespace TMB::Loftra::detail
