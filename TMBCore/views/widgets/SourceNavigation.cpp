// The source pane's caret movement over its Qt text layout: the move table, state validation, the
// destinations, the active caret's rectangle and the vertical goal.

#include "TMBCore/views/widgets/TMBSourceNavigation.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace TMB {

using Loftra::TMBNavigationBoundary;
using Loftra::TMBSelectionEdge;
using Loftra::TMBSlice;

namespace {

// The suffix carries its own colon, so navigate() puts a colon back after cutting it:
// "moveLeftAndModifySelection:" is looked up as "moveLeft:".
constexpr std::string_view extendingSuffix = "AndModifySelection:";
// Two caret rectangles closer than this are the same place.
constexpr double samePlace = 0.01;

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// An offset counts UTF-16 units, so it can fall between the two halves of one character. In a text
// of one letter followed by a surrogate pair, offsets 0, 1 and 3 are usable and 2 is inside the
// pair. The bounds are tested first because both text[offset] and text[offset - 1] are read.
bool insideSurrogatePair(std::u16string_view text, std::uint64_t offset)
{
    return offset > 0 && offset < text.size() && isLowSurrogate(text[offset]) && text[offset - 1] >= 0xD800 &&
           text[offset - 1] <= 0xDBFF;
}

// Looks at a single UTF-16 unit, for navigate()'s check of the selected text. A paragraph's own
// direction comes from rightToLeftAt() instead.
bool isRightToLeft(char16_t unit)
{
    const QChar::Direction direction = QChar(unit).direction();
    return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirRLE ||
           direction == QChar::DirRLO || direction == QChar::DirRLI;
}

// The visual line holding a pane offset, its block laid out first.
struct LineAt {
    QTextBlock block;
    // Invalid when the block has no layout or the layout has no line there, so callers test
    // isValid() before measuring. It refers to the block's layout and is not a copy of the line.
    QTextLine line;
};

// Finds the visual line in which an offset stands when read downstream. Callers wanting the line
// that ends at an offset pass offset - 1 instead.
LineAt lineAt(const QTextDocument& document, std::uint64_t offset)
{
    QTextBlock block = document.findBlock(int(offset));
    if (!block.isValid())
        block = document.lastBlock();
    document.documentLayout()->blockBoundingRect(block); // lays the block out when it is not yet
    QTextLayout* layout = block.layout();
    // A block's length counts its separator, so length - 1 is its last caret position: a block at
    // 10 holding "abc" has length 4, and offsets 10 to 13 become 0 to 3. The inner max keeps the
    // upper bound from falling below 0, where std::clamp would be undefined.
    const int inBlock = std::clamp(int(offset) - block.position(), 0, std::max(0, block.length() - 1));
    return {block, layout ? layout->lineForTextPosition(inBlock) : QTextLine()};
}

// Counts visual lines from the top of the document, wrapped ones included. The third line (index
// 2) of a block whose first line is number 5 gives 7. An invalid line counts as its block's first.
std::uint64_t lineNumber(const LineAt& at)
{
    return std::uint64_t(at.block.firstLineNumber() + (at.line.isValid() ? at.line.lineNumber() : 0));
}

} // namespace

// Throws std::invalid_argument unless the state can be used with this text. The navigation code
// relies on it: front() and back() need at least one span, and the ordering makes them the lowest
// and highest offsets.
void TMBValidateNavigationState(const TMBNavigationState& state, std::u16string_view text)
{
    const std::uint64_t length = text.size();
    if (state.spans.empty() || state.affinity < 0 || state.affinity > 1 || state.granularity < 0 ||
        state.granularity > 4 || !std::isfinite(state.anchorPositionOffset) ||
        (state.secondary && (*state.secondary > length || insideSurrogatePair(text, *state.secondary))))
        throw std::invalid_argument("Invalid public navigation state");
    std::uint64_t previousEnd = 0;
    // Spans may be empty and may touch, but not overlap or run backwards: {2,4},{4,6} passes,
    // while {2,4},{3,6} fails because 3 lies before the previous end.
    for (const TMBSlice& span : state.spans) {
        if (span.end < span.begin || span.end > length || span.begin < previousEnd ||
            insideSurrogatePair(text, span.begin) || insideSurrogatePair(text, span.end))
            throw std::invalid_argument("Navigation ranges must be ordered UTF16 document ranges");
        previousEnd = span.end;
    }
}

// The text is a snapshot taken here, while the layout is read from the document on each call. The
// document must therefore outlive this object, and after an edit a new object is needed, or
// offsets would be checked against the old text.
TMBSourceNavigation::TMBSourceNavigation(const QTextDocument& document)
    : document_(&document), text_(document.toRawText().toStdU16String())
{
    // The raw text ends with no separator for the last block; nothing else differs from the pane's form.
}

// Returns nothing for a command the table does not hold, and throws for a state that fails
// validation. Several spans are treated as one range from the first begin to the last end, and the
// result has a single span. The secondary offset is not carried over.
std::optional<TMBNavigationState> TMBSourceNavigation::navigate(std::string_view command,
                                                                const TMBNavigationState& state) const
{
    bool extending = false;
    std::string name(command);
    if (name.size() > extendingSuffix.size() &&
        name.compare(name.size() - extendingSuffix.size(), extendingSuffix.size(), extendingSuffix) == 0) {
        name = name.substr(0, name.size() - extendingSuffix.size()) + ":";
        extending = true;
    }
    // Forward and backward follow the text order, left and right the screen. Up and down are filed
    // under character and separated in moved(). The paragraph commands come in pairs with the same
    // entry, so "moveToEndOfParagraph:" also goes on to the next paragraph when repeated.
    static const std::map<std::string, std::pair<Direction, Destination>, std::less<>> table = {
        {"moveForward:", {Direction::forward, Destination::character}},
        {"moveBackward:", {Direction::backward, Destination::character}},
        {"moveLeft:", {Direction::left, Destination::character}},
        {"moveRight:", {Direction::right, Destination::character}},
        {"moveUp:", {Direction::up, Destination::character}},
        {"moveDown:", {Direction::down, Destination::character}},
        {"moveWordForward:", {Direction::forward, Destination::word}},
        {"moveWordBackward:", {Direction::backward, Destination::word}},
        {"moveWordLeft:", {Direction::left, Destination::word}},
        {"moveWordRight:", {Direction::right, Destination::word}},
        {"moveToBeginningOfLine:", {Direction::backward, Destination::line}},
        {"moveToEndOfLine:", {Direction::forward, Destination::line}},
        {"moveToLeftEndOfLine:", {Direction::left, Destination::line}},
        {"moveToRightEndOfLine:", {Direction::right, Destination::line}},
        {"moveToBeginningOfParagraph:", {Direction::backward, Destination::paragraph}},
        {"moveToEndOfParagraph:", {Direction::forward, Destination::paragraph}},
        {"moveParagraphBackward:", {Direction::backward, Destination::paragraph}},
        {"moveParagraphForward:", {Direction::forward, Destination::paragraph}},
        {"moveToBeginningOfDocument:", {Direction::backward, Destination::document}},
        {"moveToEndOfDocument:", {Direction::forward, Destination::document}},
    };
    const auto found = table.find(name);
    if (found == table.end())
        return std::nullopt;
    const auto [direction, destination] = found->second;
    // Checked after the lookup, so an unknown command returns nothing even when the state is
    // invalid.
    TMBValidateNavigationState(state, text_);

    TMBNavigationState working = state;
    const bool vertical = direction == Direction::up || direction == Direction::down;
    const bool caretOnly = working.spans.size() == 1 && working.spans[0].begin == working.spans[0].end;
    // No line ends at offset 0, so an upstream caret there is taken as downstream.
    if (vertical && caretOnly && working.spans[0].begin == 0 && working.affinity == 0)
        working.affinity = 1;

    const std::uint64_t first = working.spans.front().begin;
    const std::uint64_t last = working.spans.back().end;
    // For a selection, affinity tells which end moves. With the span {3,8}, affinity 0 gives caret
    // 3 and anchor 8, and affinity 1 gives caret 8 and anchor 3. For a bare caret both are the
    // same offset, and affinity tells which side of a line wrap it shows on.
    const bool upstream = working.affinity == 0;
    // The anchor stays where a selection began; the caret is its other end.
    const std::uint64_t anchor = upstream ? last : first;
    std::uint64_t caret = upstream ? first : last;
    bool resultUpstream = false;
    std::uint64_t target = 0;
    if (!extending && !caretOnly && destination == Destination::character && !vertical) {
        // A selection collapses to the end it is moved towards.
        const bool towardsEnd = direction == Direction::forward ||
                                (direction == Direction::right) != rightToLeftAt(first);
        // With the span {3,8}, "moveLeft:" gives 3 in a left-to-right paragraph and 8 in a
        // right-to-left one. No layout step is taken, so the caret lands exactly on the
        // selection's end.
        target = towardsEnd ? last : first;
    } else {
        // An unextended vertical move leaves from the selection's upper or lower end, whichever
        // end was active.
        if (!extending && !caretOnly && vertical)
            caret = direction == Direction::up ? first : last;
        // The upstream flag is passed on just for a bare caret. In a selection the same affinity
        // means that the front end is active, and reading it as a line side would start the move
        // one line too high at a wrap.
        target = moved(caret, upstream && caretOnly, direction, destination, working.anchorPositionOffset,
                       resultUpstream);
    }

    TMBNavigationState result;
    result.granularity = working.granularity;
    result.logical = working.logical;
    // Successive vertical moves keep one goal x, so passing through a short line does not lose the
    // column. Other moves reset it to 0, apart from the stop at the anchor below.
    result.anchorPositionOffset = vertical ? working.anchorPositionOffset : 0.0;
    if (!extending) {
        result.spans = {{target, target}};
        result.affinity = resultUpstream ? 0 : 1;
    } else {
        // The affinity written here lets the next call find the anchor again: anchor 8 and target
        // 3 give the span {3,8} with affinity 0, from which 8 is read back as the anchor. The line
        // side reported by moved() is not used for a selection.
        result.spans = {{std::min(anchor, target), std::max(anchor, target)}};
        result.affinity = target < anchor ? 0 : 1;
        // Extending word by word in left-to-right text stops at the anchor rather than jumping over it.
        const bool acrossAnchor = (direction == Direction::forward && upstream && target > anchor) ||
                                  (direction == Direction::backward && !upstream && target < anchor);
        // With {5,7} and affinity 0 the anchor is 7. If a word forward from 5 lands on 10, the
        // result is a bare caret at 7 instead of the span {7,10}.
        if (destination == Destination::word && acrossAnchor && state.spans.size() == 1 && first < last &&
            !rightToLeftAt(first) &&
            std::none_of(text_.begin() + std::ptrdiff_t(first), text_.begin() + std::ptrdiff_t(last), isRightToLeft)) {
            result.spans = {{anchor, anchor}};
            result.affinity = upstream ? 0 : 1;
            // activeCaretRect() validates the state it is given, so the span and affinity must be
            // set before this call.
            if (const std::optional<QRectF> rect = activeCaretRect(result))
                result.anchorPositionOffset = rect->x();
        }
    }
    // A destination inside a surrogate pair throws here and is not handed to the caller.
    TMBValidateNavigationState(result, text_);
    return result;
}

// Returns the document offset a move leads to, or the starting offset when there is no line to
// measure. upstreamOut can become true in line and vertical moves, where one offset may show on
// two lines. goalX matters to vertical moves alone.
std::uint64_t TMBSourceNavigation::moved(std::uint64_t from, bool upstream, Direction direction,
                                         Destination destination, double goalX, bool& upstreamOut) const
{
    upstreamOut = false;
    const bool rightToLeft = rightToLeftAt(from);
    // Visual directions become logical ones by the paragraph's direction.
    const bool forward = direction == Direction::forward || (direction == Direction::right && !rightToLeft) ||
                         (direction == Direction::left && rightToLeft);
    switch (destination) {
    case Destination::character:
        if (direction == Direction::up || direction == Direction::down)
            return verticalMove(from, upstream, direction == Direction::down, goalX, upstreamOut);
        // The direction is passed unresolved because left and right within a line follow the
        // visual order of mixed text, which the paragraph's direction alone cannot tell.
        return characterMove(from, direction);
    case Destination::word:
        return wordMove(from, forward);
    case Destination::line: {
        // An upstream caret belongs to the line that ends at its offset. If a line covers 0 to 10
        // and wraps, an upstream caret at 10 is looked up through 9; looking up 10 would find the
        // next line.
        const LineAt at = lineAt(*document_, upstream && from > 0 ? from - 1 : from);
        if (!at.line.isValid())
            return from;
        const std::uint64_t start = std::uint64_t(at.block.position() + at.line.textStart());
        const std::uint64_t end = start + std::uint64_t(at.line.textLength());
        const bool lastLine = at.line.lineNumber() + 1 == at.block.layout()->lineCount();
        if (!forward)
            return start;
        // The end of a wrapped line is the next line's start, shown upstream at this line's end.
        upstreamOut = !lastLine;
        // On a block's last line the end is the place before the separator: a block at 20 with
        // length 6 ends at 25.
        return lastLine ? std::uint64_t(at.block.position() + at.block.length() - 1) : end;
    }
    case Destination::paragraph: {
        QTextBlock block = document_->findBlock(int(from));
        const auto start = [](const QTextBlock& b) { return std::uint64_t(b.position()); };
        const auto end = [](const QTextBlock& b) { return std::uint64_t(b.position() + b.length() - 1); };
        // A caret already at the edge goes on to the neighbouring paragraph. With "abcde" at 0 and
        // "xyz" at 6, forward from 2 gives 5 and from 5 gives 9; backward from 8 gives 6 and from
        // 6 gives 0. The first and last paragraphs keep the caret at their edge.
        if (!forward)
            return from == start(block) && block.previous().isValid() ? start(block.previous()) : start(block);
        return from == end(block) && block.next().isValid() ? end(block.next()) : end(block);
    }
    case Destination::document:
        return forward ? text_.size() : 0;
    }
    return from;
}

// The text layout chooses the step, so a character made of several units is crossed whole. It
// knows a single block, and an unchanged position is the sign that the block's edge was reached.
std::uint64_t TMBSourceNavigation::characterMove(std::uint64_t from, Direction direction) const
{
    const LineAt at = lineAt(*document_, from);
    QTextLayout* layout = at.block.layout();
    const int inBlock = int(from) - at.block.position();
    const int blockEnd = at.block.length() - 1;
    int moved = inBlock;
    if (layout) {
        switch (direction) {
        case Direction::forward: moved = layout->nextCursorPosition(inBlock); break;
        case Direction::backward: moved = layout->previousCursorPosition(inBlock); break;
        case Direction::right: moved = layout->rightCursorPosition(inBlock); break;
        case Direction::left: moved = layout->leftCursorPosition(inBlock); break;
        default: break;
        }
    }
    if (moved != inBlock)
        return std::uint64_t(at.block.position() + moved);
    // At the block's edge the move crosses the line break into the neighbouring block.
    const bool rightToLeft = rightToLeftAt(from);
    const bool forward = direction == Direction::forward || (direction == Direction::right && !rightToLeft) ||
                         (direction == Direction::left && rightToLeft);
    // The separator takes one offset, so one step from a block's end is the next block's start: 5
    // becomes 6 after "abcde" at 0. The size test holds the caret at the end of the text.
    if (forward && inBlock >= blockEnd && from < text_.size())
        return from + 1;
    if (!forward && inBlock == 0 && from > 0)
        return from - 1;
    return from;
}

// Asks each block's layout for a word step, and when it gives none moves one offset across the
// separator and asks again. With the blocks "abc", "" and "de" at 0, 4 and 5, forward from 3
// passes 4 and 5 and ends at 7. Each turn returns or moves the offset by one, so the loop ends.
std::uint64_t TMBSourceNavigation::wordMove(std::uint64_t from, bool forward) const
{
    std::uint64_t offset = from;
    // Line breaks between words are crossed like spaces.
    while (true) {
        const LineAt at = lineAt(*document_, offset);
        QTextLayout* layout = at.block.layout();
        const int inBlock = int(offset) - at.block.position();
        const int moved = !layout ? inBlock
                          : forward ? layout->nextCursorPosition(inBlock, QTextLayout::SkipWords)
                                    : layout->previousCursorPosition(inBlock, QTextLayout::SkipWords);
        if (moved != inBlock)
            return std::uint64_t(at.block.position() + moved);
        if (forward && offset < text_.size())
            ++offset;
        else if (!forward && offset > 0)
            --offset;
        else
            return offset;
        // Crossing a separator can itself reach the document's edge, as with an empty last block,
        // and no word is left to look for.
        if (forward ? offset == text_.size() : offset == 0)
            return offset;
    }
}

// Goes one visual line up or down and takes the position there nearest to goalX, which is in the
// line's own x coordinates. Above the first line the result is 0, below the last it is the text's
// end.
std::uint64_t TMBSourceNavigation::verticalMove(std::uint64_t from, bool upstream, bool down, double goalX,
                                                bool& upstreamOut) const
{
    const LineAt at = lineAt(*document_, upstream && from > 0 ? from - 1 : from);
    if (!at.line.isValid())
        return from;
    QTextBlock block = at.block;
    int lineIndex = at.line.lineNumber() + (down ? 1 : -1);
    if (lineIndex < 0) {
        block = block.previous();
        if (!block.isValid())
            return 0;
        // The neighbour must be laid out before its lines are counted. A block without lines would
        // give index -1 here and no valid line below.
        document_->documentLayout()->blockBoundingRect(block);
        lineIndex = block.layout()->lineCount() - 1;
    } else if (lineIndex >= block.layout()->lineCount()) {
        block = block.next();
        if (!block.isValid())
            return text_.size();
        document_->documentLayout()->blockBoundingRect(block);
        lineIndex = 0;
    }
    const QTextLine line = block.layout()->lineAt(lineIndex);
    if (!line.isValid())
        return from;
    const int inBlock = line.xToCursor(goalX);
    const bool lastLine = lineIndex + 1 == block.layout()->lineCount();
    // At the end of a wrapped line the offset is also the next line's start, so without the flag
    // the caret would show one line too low.
    upstreamOut = !lastLine && inBlock == line.textStart() + line.textLength();
    return std::uint64_t(block.position() + inBlock);
}

bool TMBSourceNavigation::rightToLeftAt(std::uint64_t offset) const
{
    const QTextBlock block = document_->findBlock(int(std::min<std::uint64_t>(offset, text_.size())));
    return block.isValid() && block.textDirection() == Qt::RightToLeft;
}

std::optional<QRectF> TMBSourceNavigation::caretRect(std::uint64_t offset, bool upstream) const
{
    const LineAt at = lineAt(*document_, upstream && offset > 0 ? offset - 1 : offset);
    if (!at.line.isValid())
        return std::nullopt;
    // The offset itself is measured even when the line was found through offset - 1. An upstream
    // caret at 10 therefore gets the x of the end of the line from 0 to 10.
    const double x = at.line.cursorToX(int(offset) - at.block.position());
    if (!std::isfinite(x))
        return std::nullopt;
    return QRectF(x, double(lineNumber(at)), 1.0, 1.0);
}

std::optional<QRectF> TMBSourceNavigation::activeCaretRect(const TMBNavigationState& state) const
{
    TMBValidateNavigationState(state, text_);
    const bool upstream = state.affinity == 0;
    const bool caretOnly = state.spans.size() == 1 && state.spans[0].begin == state.spans[0].end;
    if (caretOnly) {
        const std::uint64_t caret = state.spans[0].begin;
        // An upstream caret at the start of a wrapped line shows at the end of the line before.
        const LineAt at = lineAt(*document_, caret);
        // The first line of a block is left out because the offset before it lies in the previous
        // block, and an upstream caret there would be placed on that block's line.
        const bool atWrappedLineStart = at.line.isValid() && at.line.lineNumber() > 0 &&
                                        int(caret) - at.block.position() == at.line.textStart();
        return caretRect(caret, upstream && atWrappedLineStart);
    }
    return caretRect(upstream ? state.spans.front().begin : state.spans.back().end, false);
}

// Gives the caret's place for one edge of a character: leading on the line where the offset
// starts, trailing on the line of the character before it. Offset 0 has no character before it,
// hence no trailing place.
std::optional<QRectF> TMBSourceNavigation::caretRectForBoundary(TMBNavigationBoundary boundary) const
{
    if (boundary.offset > text_.size())
        throw std::invalid_argument("Invalid navigation glyph boundary");
    TMBNavigationState caret;
    caret.spans = {{boundary.offset, boundary.offset}};
    TMBValidateNavigationState(caret, text_); // refuses an offset inside a surrogate pair
    const bool trailing = boundary.association == TMBSelectionEdge::trailing;
    if (trailing && boundary.offset == 0)
        return std::nullopt;
    // The trailing edge of the character before an offset at a line's start lies on the line before.
    return caretRect(boundary.offset, trailing);
}

// Expresses the active caret as a character edge by trying the edges at its offset and returning
// the first drawn where the caret is. At a wrap the two edges differ: the trailing one lies at the
// end of the upper line, the leading one at the start of the lower.
std::optional<TMBNavigationBoundary> TMBSourceNavigation::captureVerticalGoal(const TMBNavigationState& state) const
{
    const std::optional<QRectF> target = activeCaretRect(state);
    if (!target)
        return std::nullopt;
    const std::uint64_t caret = state.affinity == 0 ? state.spans.front().begin : state.spans.back().end;
    std::vector<TMBNavigationBoundary> candidates;
    if (caret < text_.size())
        candidates.push_back({caret, TMBSelectionEdge::leading});
    if (caret != 0)
        candidates.push_back({caret, TMBSelectionEdge::trailing});
    // At the text's end the leading edge is added after the trailing one. In an empty document it
    // is the sole candidate.
    if (caret == text_.size())
        candidates.push_back({caret, TMBSelectionEdge::leading});
    // The order decides when both edges fall on one place. In the middle of a left-to-right line,
    // affinity 1 returns the leading edge and affinity 0 the trailing one.
    if (state.affinity == 0 && candidates.size() > 1)
        std::reverse(candidates.begin(), candidates.end());
    for (const TMBNavigationBoundary& candidate : candidates) {
        const std::optional<QRectF> rect = caretRectForBoundary(candidate);
        if (rect && std::abs(rect->x() - target->x()) < samePlace && std::abs(rect->y() - target->y()) < samePlace)
            return candidate;
    }
    return std::nullopt;
}

} // namespace TMB
