// Return where the caret stands in no paragraph of the tree: on the empty line that a list item, a
// task item or a quote offers at the end of the document, Return leaves that container and puts the
// caret on an empty line of the enclosing one; in an empty document it makes the first empty line.
// The writing text never changes, only the structure around the caret. A document that ends with a
// line break keeps it after that empty line, so whatever is typed there still ends with one.

#include "TMBCore/structure/ReturnKey.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

constexpr const char* unsupportedReturn = "Paragraph Return requires a supported writing paragraph";

struct Exit {
    const TMBBlock* container = nullptr;
    std::vector<const TMBBlock*> path; // top-level block first, the container last
    TMBSlice range;
    std::vector<std::u16string> keptBreaks; // task item at the end: the breaks after its first line
};

std::size_t firstLineEndOf(std::u16string_view source, TMBSlice slice)
{
    for (std::size_t i = slice.begin; i < slice.end && i < source.size(); ++i)
        if (isLineBreak(source[i]))
            return i;
    return slice.end;
}

std::u16string_view lineBreakAt(std::u16string_view source, std::size_t at)
{
    if (at < source.size() && source[at] == u'\r')
        return at + 1 < source.size() && source[at + 1] == u'\n' ? source.substr(at, 2) : source.substr(at, 1);
    if (at < source.size() && source[at] == u'\n')
        return source.substr(at, 1);
    return {};
}

// The empty task item that ends the document with its continuation lines, kept when it is left.
std::optional<Exit> taskAtEnd(std::u16string_view source, const std::vector<const TMBBlock*>& path)
{
    const TMBBlock& item = *path.back();
    const std::u16string continuation = continuationPrefix(source, path, path.size() - 1, {.indent = true});
    Exit exit{.container = &item, .path = path, .range = {}, .keptBreaks = {}};
    std::size_t at = firstLineEndOf(source, item.source);
    while (true) {
        const std::u16string_view lineBreak = lineBreakAt(source, at);
        if (lineBreak.empty() || source.substr(at + lineBreak.size(), continuation.size()) != continuation)
            break;
        exit.keptBreaks.emplace_back(lineBreak);
        at += lineBreak.size() + continuation.size();
    }
    if (at != source.size() || exit.keptBreaks.size() < 2)
        return std::nullopt;
    exit.range = {itemFrame(source, item, *path[path.size() - 2]).markerBegin, source.size()};
    return exit;
}

// A quote whose last line holds only its markers, with the caret on that line.
std::optional<TMBSlice> quoteMarkerLine(std::u16string_view source, const TMBBlock& quote, std::size_t depth,
                                        std::uint64_t caret)
{
    std::size_t end = quote.source.end - endingOf(source, quote.source).size();
    std::size_t lineBegin = quote.source.begin;
    for (std::size_t i = end; i > quote.source.begin; --i)
        if (isLineBreak(source[i - 1])) {
            lineBegin = i;
            break;
        }
    std::size_t markers = 0;
    std::size_t lastMarker = 0;
    for (std::size_t i = lineBegin; i < end; ++i) {
        if (source[i] == u'>') {
            ++markers;
            lastMarker = i;
        } else if (!isSpaceOrTab(source[i])) {
            return std::nullopt;
        }
    }
    if (markers == 0 || markers != depth || caret != end)
        return std::nullopt;
    return TMBSlice{lastMarker, quote.source.end};
}

std::optional<Exit> findExit(const TMBLoftraSession& session, const TMBVisualBlock& target, bool taskCase)
{
    const std::u16string_view source = sourceOf(session);
    std::optional<Exit> exit;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>& chain) {
        if (chain.size() == 1)
            return WalkStep::descend;
        // An empty container or quote line ends within the blocks that hold it.
        const std::uint64_t caret = target.source.begin;
        if (!taskCase && (caret < block.source.begin || caret > block.source.end))
            return WalkStep::skipChildren;
        const std::vector<const TMBBlock*> path(chain.begin() + 1, chain.end());
        const bool item = block.kind == TMBBlockKind::listItem;
        const bool quote = block.kind == TMBBlockKind::blockQuote;
        if ((item || quote) && block.children.empty() && firstLineEndOf(source, block.source) == target.source.begin) {
            if (item && &path[path.size() - 2]->children.back() != &block)
                throw std::invalid_argument("Exit Return currently requires a final empty list item");
            exit = Exit{.container = &block, .path = path, .range = block.source, .keptBreaks = {}};
            return WalkStep::stop;
        }
        if (taskCase && item && block.task && block.source == target.owner->source && path.size() >= 2 &&
            &path[path.size() - 2]->children.back() == &block) {
            if ((exit = taskAtEnd(source, path)))
                return WalkStep::stop;
        }
        if (!taskCase && quote) {
            const auto depth = static_cast<std::size_t>(std::count_if(
                path.begin(), path.end(), [](const TMBBlock* step) { return step->kind == TMBBlockKind::blockQuote; }));
            if (const auto range = quoteMarkerLine(source, block, depth, target.source.begin)) {
                exit = Exit{.container = &block, .path = path, .range = *range, .keptBreaks = {}};
                return WalkStep::stop;
            }
        }
        return WalkStep::descend;
    });
    return exit;
}

// The blocks that enclose the paragraph one of whose lines holds `at`, outermost first (the root and
// the paragraph left out); nothing when no paragraph line holds it. Only the blocks on the way down are
// read.
std::optional<std::vector<const TMBBlock*>> paragraphAncestorsAt(const TMBBlock& root, std::uint64_t at)
{
    std::vector<const TMBBlock*> chain;
    const TMBBlock* block = &root;
    while (block->kind != TMBBlockKind::paragraph) {
        const auto next = std::partition_point(block->children.begin(), block->children.end(),
                                               [&](const TMBBlock& child) { return child.source.end <= at; });
        if (next == block->children.end() || next->source.begin > at)
            return std::nullopt;
        block = &*next;
        if (block->kind != TMBBlockKind::paragraph)
            chain.push_back(block);
    }
    for (const TMBSlice line : block->lines)
        if (line.begin <= at && at < line.end)
            return chain;
    return std::nullopt;
}

// Whether a letter typed at `at` of the candidate would stand in a paragraph with exactly these
// enclosing blocks (which lie before `at`, so their offsets hold in the candidate as well).
bool keepsAncestors(const TMBLoftraSession& candidate, std::uint64_t at, const std::vector<const TMBBlock*>& ancestors)
{
    const TMBLoftraSession probe = editedCopy(candidate, {at, at}, u"x");
    const std::optional<std::vector<const TMBBlock*>> chainOfX = paragraphAncestorsAt(rootOf(probe), at);
    if (!chainOfX || chainOfX->size() != ancestors.size())
        return false;
    for (std::size_t k = 0; k < ancestors.size(); ++k)
        if ((*chainOfX)[k]->kind != ancestors[k]->kind || (*chainOfX)[k]->source.begin != ancestors[k]->source.begin)
            return false;
    return true;
}

// Leaving the container puts the caret on an empty line of the enclosing container (or of the document).
// At the end of the document that line is the end of the text, before the document's final line break
// when it has one; before other blocks it is an empty paragraph there, written as the blank lines the
// writing view shows as one.
void leave(TMBLoftraSession& session, const Exit& exit, TMBSlice selection, bool taskCase)
{
    const std::u16string_view source = sourceOf(session);
    const bool atEnd = exit.range.end == source.size();
    const bool item = exit.container->kind == TMBBlockKind::listItem;
    const std::size_t survivors = exit.path.size() - (item ? 2 : 1);
    const std::vector<const TMBBlock*> ancestors(exit.path.begin(), exit.path.begin() + survivors);
    std::u16string parentContinuation;
    for (std::size_t k = survivors; k > 0; --k) {
        const TMBBlock& step = *exit.path[k - 1];
        if (step.kind == TMBBlockKind::listItem || step.kind == TMBBlockKind::blockQuote) {
            parentContinuation =
                continuationPrefix(source, exit.path, k - 1, {.indent = step.kind == TMBBlockKind::listItem});
            break;
        }
    }

    // Each candidate: the lines in place of the container, and the line break kept after the caret.
    std::vector<std::pair<std::u16string, std::u16string>> candidates;
    if (taskCase) {
        std::u16string kept;
        for (const std::u16string& lineBreak : exit.keptBreaks)
            kept += lineBreak + parentContinuation;
        candidates.emplace_back(kept, u"");
    } else {
        const std::u16string line = lineEndingFrom(source, exit.range.begin) + parentContinuation;
        std::vector<std::u16string> lines{u"", line};
        if (!atEnd)
            lines.push_back(line + line);
        const std::u16string finalBreak(
            atEnd ? trailingLineEnding(source.substr(exit.range.begin, exit.range.end - exit.range.begin)) : u"");
        for (const std::u16string& kept : {finalBreak, std::u16string()}) {
            for (const std::u16string& written : lines)
                candidates.emplace_back(written, kept);
            if (finalBreak.empty())
                break;
        }
    }
    const TMBPieceText& writing = *mapOf(session).text;
    for (const auto& [written, kept] : candidates) {
        const std::u16string replacement = written + kept;
        const TMBLoftraSession candidate = editedCopy(session, exit.range, replacement);
        if (!(*mapOf(candidate).text == writing))
            continue;
        const std::uint64_t caretAt =
            atEnd ? exit.range.begin + written.size() : mapOf(candidate).sourceRange(selection).begin;
        // Before a kept final line break the writing view must show the empty line right there.
        if (!kept.empty() && mapOf(candidate).sourceRange({selection.begin, selection.begin}).begin != caretAt)
            continue;
        if (!keepsAncestors(candidate, caretAt, ancestors))
            continue;
        if (!atEnd) {
            const TMBSelectionSet after =
                candidate.mappedSourceSet(TMBPlainSelectionSet({selection.begin, selection.end}));
            session.commitSelectionCandidate(candidate, session.buffer.selection, after);
            return;
        }
        if (taskCase) {
            const TMBSlice caret = mapOf(candidate).sourceRange({selection.begin, selection.begin});
            if (caret != TMBSlice{caretAt, caretAt})
                continue;
            session.commitSelectionCandidate(
                candidate, session.buffer.selection,
                candidate.mappedSourceSet(TMBPlainSelectionSet({selection.begin, selection.begin})));
            return;
        }
        // The candidate holds the new text and its parse already: the live session takes both over.
        session.commitSelectionCandidate(candidate, session.buffer.selection, TMBPlainSelectionSet({caretAt, caretAt}));
        return;
    }
    throw std::invalid_argument("Empty container exit would lose a surviving ancestor");
}

void insertEmptyLines(TMBLoftraSession& session, std::uint64_t at)
{
    const std::u16string lineBreak = lineEndingFrom(sourceOf(session), at);
    const std::u16string lines = lineBreak + lineBreak;
    session.buffer.replace({at, at}, lines, TMBSelection{at + lines.size(), at + lines.size()});
    session.parse();
}

} // namespace

bool onQuoteMarkerLine(const TMBLoftraSession& session, const TMBVisualBlock& target)
{
    const std::optional<Exit> exit = findExit(session, target, false);
    return exit && exit->container->kind == TMBBlockKind::blockQuote;
}

void leaveEmptyContainer(TMBLoftraSession& session, TMBSlice selection, const TMBVisualBlock* target)
{
    const std::u16string_view source = sourceOf(session);
    const TMBVisualMap& map = mapOf(session);
    const bool caret = selection.begin == selection.end;
    bool taskCase = false;
    if (target && target->owner && target->owner->kind == TMBBlockKind::listItem) {
        const TMBBlock* owner = soleSlotOwner(rootOf(session), *target);
        if (owner && owner->task && owner->children.empty() && target->visual.begin == target->visual.end &&
            target->source.begin == target->source.end && caret && selection.begin == map.text->size() &&
            target->source.begin == source.size())
            taskCase = firstLineEndOf(source, owner->source) < source.size();
    }
    std::optional<Exit> exit;
    if (target && caret && target->source.begin == target->source.end) {
        exit = findExit(session, *target, taskCase);
        if (taskCase && !exit)
            throw std::invalid_argument("Empty Task EOF exit requires complete physical continuations");
    }
    if (exit)
        return leave(session, *exit, selection, taskCase);
    if (!caret)
        throw std::invalid_argument(unsupportedReturn);
    if (!target) {
        if (!map.text->empty())
            throw std::invalid_argument(unsupportedReturn);
        return insertEmptyLines(session, source.size());
    }
    if (target->kind == TMBBlockKind::paragraph && target->source.begin == target->source.end)
        return insertEmptyLines(session, target->source.begin);
    throw std::invalid_argument(unsupportedReturn);
}

} // namespace TMB::Loftra::detail
