// The Markdown source pane: its mirror of the session's source, its engine selection, and how its keys,
// input-method text and clipboard commands reach the owner.

#include "TMBCore/views/widgets/TMBWritingTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace TMB {

using namespace Loftra;

namespace {

// The pane's text face: the system's fixed-width font at 13 points.
constexpr int sourcePointSize = 13;

// Makes an owned copy, so the result may outlive the view. The cast reads the UTF-16 units in
// place, because QChar and char16_t have the same size and meaning.
QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

// Qt frees a block's shaped glyphs once it has laid the block out, and shapes the block again to paint it:
// the block the caret types in keeps them, so a key shapes the edited line once, not twice.
void keepShaped(const QTextBlock& block)
{
    if (QTextLayout* layout = block.layout())
        layout->setCacheEnabled(true);
}

// The move keys of the pane and the move command each runs (Shift adds "AndModifySelection:").
struct MoveKey {
    QKeySequence::StandardKey key;
    // Must begin with "move": runMoveCommand refuses other names before it looks at them.
    const char* command;
};
// keyPressEvent tries the entries in order and stops at the first that both matches the key and is
// taken by runMoveCommand; a refused entry lets the key go on to later ones.
constexpr MoveKey moveKeys[] = {
    {QKeySequence::MoveToNextChar, "moveRight:"},
    {QKeySequence::MoveToPreviousChar, "moveLeft:"},
    {QKeySequence::SelectNextChar, "moveRightAndModifySelection:"},
    {QKeySequence::SelectPreviousChar, "moveLeftAndModifySelection:"},
    {QKeySequence::MoveToNextWord, "moveWordRight:"},
    {QKeySequence::MoveToPreviousWord, "moveWordLeft:"},
    {QKeySequence::SelectNextWord, "moveWordRightAndModifySelection:"},
    {QKeySequence::SelectPreviousWord, "moveWordLeftAndModifySelection:"},
    {QKeySequence::MoveToNextLine, "moveDown:"},
    {QKeySequence::MoveToPreviousLine, "moveUp:"},
    {QKeySequence::SelectNextLine, "moveDownAndModifySelection:"},
    {QKeySequence::SelectPreviousLine, "moveUpAndModifySelection:"},
    {QKeySequence::MoveToStartOfLine, "moveToLeftEndOfLine:"},
    {QKeySequence::MoveToEndOfLine, "moveToRightEndOfLine:"},
    {QKeySequence::SelectStartOfLine, "moveToLeftEndOfLineAndModifySelection:"},
    {QKeySequence::SelectEndOfLine, "moveToRightEndOfLineAndModifySelection:"},
    {QKeySequence::MoveToStartOfBlock, "moveToBeginningOfParagraph:"},
    {QKeySequence::MoveToEndOfBlock, "moveToEndOfParagraph:"},
    {QKeySequence::SelectStartOfBlock, "moveToBeginningOfParagraphAndModifySelection:"},
    {QKeySequence::SelectEndOfBlock, "moveToEndOfParagraphAndModifySelection:"},
    {QKeySequence::MoveToStartOfDocument, "moveToBeginningOfDocument:"},
    {QKeySequence::MoveToEndOfDocument, "moveToEndOfDocument:"},
    {QKeySequence::SelectStartOfDocument, "moveToBeginningOfDocumentAndModifySelection:"},
    {QKeySequence::SelectEndOfDocument, "moveToEndOfDocumentAndModifySelection:"},
};

// Decides by the first unit of the event's text. Return and Backspace carry control characters, so
// they do not count as text, while Shift is left out of the mask because capitals need it.
bool isEditingText(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return !event.text().isEmpty() && event.text().at(0).isPrint() && !(event.modifiers() & commands);
}

} // namespace

TMBWritingTextView::TMBWritingTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("TMBSourcePane"));
    setUndoRedoEnabled(false); // undo and redo belong to the document
    // Tab types a tab here instead of moving the focus to the next widget.
    setTabChangesFocus(false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(sourcePointSize);
    setFont(font);
    document()->setDefaultFont(font);
    setCursorWidth(0); // the pane draws its own caret (SourceCaret.cpp)
    // Connected to the document rather than the widget because contentsChange carries the position
    // and the counts of removed and added units that widenChangedWindow needs.
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) { nativeTextChanged(position, removed, added); });
    // A plain caret move emits cursorPositionChanged without selectionChanged, and a selection
    // cleared in place does the reverse, so both signals lead to nativeSelectionChanged.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        showCaretAfresh();
        nativeSelectionChanged();
    });
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] { nativeSelectionChanged(); });
}

// The raw text keeps paragraph separators and no-break spaces as they are, where the plain text
// would turn them into newlines and spaces. It copies the whole document on each call.
std::u16string TMBWritingTextView::paneText() const
{
    return document()->toRawText().toStdU16String();
}

std::uint64_t TMBWritingTextView::paneLength() const
{
    return std::uint64_t(document()->characterCount() - 1); // without the closing separator Qt keeps
}

// Brings the pane to the given source and replaces the mirror. The engine selection is not touched
// here, so its offsets still count in the former text until restoreSelectionSet or
// takeNativeSelection sets them anew.
void TMBWritingTextView::mirrorSource(std::u16string_view source)
{
    TMBSourceMirror mirror(source);
    const std::u16string shown = paneText();
    const std::u16string& wanted = mirror.paneText();
    if (shown.empty() && !wanted.empty()) {
        // A first fill takes Qt's path for a whole text, which lays out only what is shown.
        ++updating_;
        // With updating_ raised, the signals of this rewrite are not taken for the writer's own
        // input. It is a counter, so nested rewrites keep it raised until the outermost ends.
        setPlainText(toQString(wanted));
        --updating_;
    } else if (shown != wanted) {
        // Only the differing middle is rewritten, so the pane keeps its scroll and layout elsewhere.
        const auto prefix = std::size_t(
            std::mismatch(shown.begin(), shown.end(), wanted.begin(), wanted.end()).first - shown.begin());
        std::size_t shownEnd = shown.size();
        std::size_t wantedEnd = wanted.size();
        // Stopping at the prefix keeps the two equal parts from overlapping when text repeats.
        // From "aa" to "aaa" the prefix is 2 and the shown end is already 2, so one "a" is
        // inserted at 2. From "abcd" to "abXd" both ends step back to 3 and only the unit at 2 is
        // replaced.
        while (shownEnd > prefix && wantedEnd > prefix && shown[shownEnd - 1] == wanted[wantedEnd - 1]) {
            --shownEnd;
            --wantedEnd;
        }
        ++updating_;
        QTextCursor cursor(document());
        cursor.setPosition(int(prefix));
        cursor.setPosition(int(shownEnd), QTextCursor::KeepAnchor);
        cursor.insertText(toQString(std::u16string_view(wanted).substr(prefix, wantedEnd - prefix)));
        --updating_;
    }
    // Moved only now, after the pane has taken its text from the new mirror.
    mirror_ = std::move(mirror);
    changed_.reset();
    navigation_.reset();
}

// Applies one known source change to mirror and pane without comparing the whole texts. It needs a
// pane that already reads as the mirror, so it refuses during a composition or while the pane
// holds an uncommitted change. On false the pane has not been edited.
bool TMBWritingTextView::mirrorChange(const TMBSourceReplacement& change)
{
    if (composing_ || pendingReplacement())
        return false;
    // Both offsets are taken before apply, while the mirror still describes the text that the pane
    // shows.
    const std::uint64_t begin = mirror_.paneOffset(change.source.begin);
    const std::uint64_t end = mirror_.paneOffset(change.source.end);
    const std::uint64_t lengthBefore = mirror_.paneText().size();
    if (!mirror_.apply(change))
        return false;
    // The inserted length in pane units, worked out from the mirror's growth. If 10 units become
    // 11 when 2 to 5 is replaced, 11 + 3 - 10 gives 4 units written from begin.
    const std::uint64_t written = mirror_.paneText().size() + (end - begin) - lengthBefore;
    ++updating_;
    QTextCursor cursor(document());
    cursor.setPosition(int(begin));
    cursor.setPosition(int(end), QTextCursor::KeepAnchor);
    cursor.insertText(toQString(std::u16string_view(mirror_.paneText()).substr(begin, written)));
    --updating_;
    changed_.reset();
    return true;
}

// Changes what the pane is compared with and leaves the shown text alone. Where the two differ,
// the window covers both texts whole, so pendingReplacement works from the full text.
void TMBWritingTextView::setMirroredSource(std::u16string_view source)
{
    mirror_ = TMBSourceMirror(source);
    changed_.reset();
    if (mirror_.paneText() != paneText())
        changed_ = ChangedWindow{.begin = 0, .mirrorEnd = mirror_.paneText().size(), .paneEnd = paneLength()};
}

// Lets the mirror catch up with text the pane already shows, so no edit of the document is made.
// If the mirror refuses the replacement, the changed window stays as it was.
bool TMBWritingTextView::takeCommitted(const TMBSourceReplacement& committed)
{
    if (!mirror_.apply(committed))
        return false;
    // The replacement held every difference, so the pane now reads as the mirror.
    changed_.reset();
    // Comparing lengths avoids copying the document after each key. Unequal lengths mean that
    // something is still uncommitted, and the window then falls back to the whole text.
    if (paneLength() != mirror_.paneText().size())
        changed_ = ChangedWindow{.begin = 0, .mirrorEnd = mirror_.paneText().size(), .paneEnd = paneLength()};
    return true;
}

// Turns the changed window into a replacement of source text: the pane's units from begin to
// paneEnd stand for the mirror's units from begin to mirrorEnd. Without a window there is nothing
// to commit.
std::optional<TMBSourceReplacement> TMBWritingTextView::pendingReplacement() const
{
    if (!changed_)
        return std::nullopt;
    QTextCursor window(document());
    window.setPosition(int(changed_->begin));
    window.setPosition(int(changed_->paneEnd), QTextCursor::KeepAnchor);
    const QString middle = window.selectedText(); // the document's own units, separators included
    // The view points into middle, which therefore has to stay alive until the call returns.
    return mirror_.replacementFor({changed_->begin, changed_->mirrorEnd},
                                  std::u16string_view(reinterpret_cast<const char16_t*>(middle.utf16()),
                                                      std::size_t(middle.size())));
}

// Translates the pane's offsets into source offsets through the mirror. The result holds for the
// session only while the mirror matches the text in which the selection was taken.
TMBSelectionSet TMBWritingTextView::selectionSet() const
{
    TMBSelectionSet set;
    for (const TMBSlice& span : selection_.spans)
        set.spans.push_back({mirror_.sourceOffset(span.begin), mirror_.sourceOffset(span.end)});
    set.active = {.anchor = mirror_.sourceOffset(selection_.anchor), .caret = mirror_.sourceOffset(selection_.caret)};
    set.anchorEdge = selection_.anchorEdge;
    set.caretEdge = selection_.caretEdge;
    set.navigation = selection_.navigation;
    return set;
}

void TMBWritingTextView::restoreSelectionSet(const TMBSelectionSet& set)
{
    selection_.spans.clear();
    for (const TMBSlice& span : set.spans) {
        const TMBSlice pane{mirror_.paneOffset(span.begin), mirror_.paneOffset(span.end)};
        // Spans that are empty in the pane are dropped, so a lone caret is held as no spans at
        // all, with anchor and caret at the same offset. runMoveCommand relies on this when it
        // builds a span from the caret.
        if (pane.begin < pane.end)
            selection_.spans.push_back(pane);
    }
    selection_.anchor = mirror_.paneOffset(set.active.anchor);
    selection_.caret = mirror_.paneOffset(set.active.caret);
    selection_.anchorEdge = set.anchorEdge;
    selection_.caretEdge = set.caretEdge;
    selection_.navigation = set.navigation;
    showEngineSelection();
}

// Shows the engine selection through Qt's cursor and extra highlights. Offsets are cut to the
// mirror's length, since QTextCursor does not move to a position beyond the document.
void TMBWritingTextView::showEngineSelection()
{
    const int length = int(mirror_.paneText().size());
    const auto clamp = [length](std::uint64_t offset) { return std::min(int(offset), length); };
    // Qt shows one range; the span holding the caret is it, the others are drawn beside it.
    QTextCursor cursor(document());
    cursor.setPosition(clamp(selection_.anchor));
    cursor.setPosition(clamp(selection_.caret), QTextCursor::KeepAnchor);
    QList<QTextEdit::ExtraSelection> extras;
    if (selection_.spans.size() > 1) {
        for (const TMBSlice& span : selection_.spans) {
            if (selection_.caret >= span.begin && selection_.caret <= span.end) {
                // The cursor is anchored at the end opposite the caret. With spans 2 to 5 and 8 to
                // 11 and the caret at 8, the cursor runs from 11 back to 8, and 2 to 5 becomes an
                // extra highlight.
                const bool caretAtEnd = selection_.caret == span.end;
                cursor.setPosition(clamp(caretAtEnd ? span.begin : span.end));
                cursor.setPosition(clamp(selection_.caret), QTextCursor::KeepAnchor);
                continue;
            }
            QTextEdit::ExtraSelection extra;
            extra.cursor = QTextCursor(document());
            extra.cursor.setPosition(clamp(span.begin));
            extra.cursor.setPosition(clamp(span.end), QTextCursor::KeepAnchor);
            extra.format.setBackground(palette().color(QPalette::Highlight));
            extra.format.setForeground(palette().color(QPalette::HighlightedText));
            extras.push_back(extra);
        }
    }
    // Without this guard the cursor's signals would reach takeNativeSelection, which would reduce
    // the selection to Qt's one range and remove the highlights just made.
    ++updating_;
    setTextCursor(cursor);
    setExtraSelections(extras);
    --updating_;
}

void TMBWritingTextView::takeNativeSelection()
{
    // Qt knows which end the writer holds, so a backward drag keeps its caret at the start.
    const QTextCursor cursor = textCursor();
    // Starting afresh drops the spans, edges and navigation state of the former selection, so a
    // click does not inherit the column that earlier vertical moves were keeping.
    selection_ = EngineSelection{};
    selection_.anchor = std::uint64_t(cursor.anchor());
    selection_.caret = std::uint64_t(cursor.position());
    // Qt gives start and end in document order whichever end is held: a drag from 9 back to 4
    // gives anchor 9, caret 4 and the span 4 to 9.
    if (cursor.hasSelection())
        selection_.spans = {{std::uint64_t(cursor.selectionStart()), std::uint64_t(cursor.selectionEnd())}};
    if (!extraSelections().isEmpty()) {
        ++updating_;
        setExtraSelections({});
        --updating_;
    }
}

// Passes on a selection the writer made in Qt. Moves caused by the pane's own updates or by a
// composition are ignored, and those inside native input are noted for passNativeInput to report.
void TMBWritingTextView::nativeSelectionChanged()
{
    if (updating_ || composing_)
        return;
    // Qt moves its cursor in the middle of its own input handling, before the text change is reported;
    // the owner hears of the move once that handling is done.
    if (passingNativeInput_) {
        selectionMovedInInput_ = true;
        return;
    }
    takeNativeSelection();
    if (owner_)
        owner_->sourceSelectionChanged();
}

// Keeps one window outside which pane and mirror read the same, and widens it with each change Qt
// reports. Typing one unit at 2 gives begin 2, mirrorEnd 2, paneEnd 3. Deleting the unit at 4 next
// gives equalFrom 5, so mirrorEnd becomes 2 + (5 - 3) = 4 and paneEnd 5 - 1 = 4: mirror units 2 to
// 4 now stand against pane units 2 to 4.
void TMBWritingTextView::widenChangedWindow(int position, int removed, int added)
{
    const std::uint64_t length = paneLength();
    const std::uint64_t mirrorLength = mirror_.paneText().size();
    const ChangedWindow whole{.begin = 0, .mirrorEnd = mirrorLength, .paneEnd = length};
    // Qt may count the document's closing separator in both counts.
    const int closing = std::max(0, position + added - int(length));
    added -= closing;
    removed -= closing;
    // Counts that make no sense after the trimming cannot place a window, so the whole text is
    // taken as changed.
    if (position < 0 || removed < 0 || added < 0) {
        changed_ = whole;
        return;
    }
    const auto at = std::uint64_t(position);
    // With no window yet, an empty one at the change stands for texts that are equal throughout.
    const ChangedWindow before = changed_.value_or(ChangedWindow{.begin = at, .mirrorEnd = at, .paneEnd = at});
    // The text after the old window and after the replaced units still equals the mirror's.
    const std::uint64_t equalFrom = std::max(before.paneEnd, at + std::uint64_t(removed));
    // The old window's end moves by the same distance in both texts, because the units between it
    // and equalFrom are equal in both. The added and removed units then shift the pane's end
    // alone.
    const ChangedWindow after{.begin = std::min(before.begin, at),
                              .mirrorEnd = before.mirrorEnd + (equalFrom - before.paneEnd),
                              .paneEnd = equalFrom + std::uint64_t(added) - std::uint64_t(removed)};
    // The text outside the window must have the same length on both sides, so the mirror's length
    // with its window swapped for the pane's has to equal the pane's length. A wider window costs
    // time, while a wrong one would commit wrong text.
    const bool consistent = after.mirrorEnd <= mirrorLength &&
                            mirrorLength - (after.mirrorEnd - after.begin) + (after.paneEnd - after.begin) == length;
    changed_ = consistent ? after : whole;
}

void TMBWritingTextView::nativeTextChanged(int position, int removed, int added)
{
    // Dropped before the updating_ check, because the pane's own rewrites also make the kept
    // navigation out of date. mirrorChange relies on this.
    navigation_.reset();
    if (updating_)
        return;
    widenChangedWindow(position, removed, added);
    // Qt reports the change before its cursor has moved past it, so the commit waits until the key,
    // input-method text or command that made it is done; a change from elsewhere (a drop) commits next.
    if (passingNativeInput_ || composing_)
        return;
    // Queued, so it runs after Qt has finished the present change and moved its cursor. If several
    // calls wait, a later one that finds nothing pending returns at once.
    QMetaObject::invokeMethod(this, [this] { commitNativeChange(); }, Qt::QueuedConnection);
}

void TMBWritingTextView::commitNativeChange()
{
    if (composing_ || !pendingReplacement())
        return;
    // Taken before the owner is told, so that the owner finds the caret where the edit left it.
    takeNativeSelection();
    if (owner_)
        owner_->sourceTextChanged();
}

// Runs Qt's own handling and holds back the pane's reports until it is done. Calls may nest; the
// outermost one settles what happened. A text change goes first and covers a cursor move, since
// commitNativeChange takes the selection too.
template <typename Handling> void TMBWritingTextView::passNativeInput(Handling&& handling)
{
    ++passingNativeInput_;
    handling();
    if (--passingNativeInput_)
        return;
    const bool moved = std::exchange(selectionMovedInInput_, false);
    if (pendingReplacement())
        commitNativeChange();
    else if (moved)
        nativeSelectionChanged();
}

// Built on first use and kept until the text changes. The reference dies with that reset, so it
// must not be held across an edit.
const TMBSourceNavigation& TMBWritingTextView::navigation()
{
    if (!navigation_)
        navigation_ = std::make_unique<TMBSourceNavigation>(*document());
    return *navigation_;
}

// Computes the move with the engine's navigation and offers the result to the owner. False lets
// the key go on to other handling; true means the command is finished, even when nothing moved.
bool TMBWritingTextView::runMoveCommand(std::string_view command)
{
    if (composing_ || !command.starts_with("move"))
        return false;
    try {
        const TMBSourceNavigation& navigator = navigation();
        TMBNavigationState state;
        // The navigation works on spans, so a lone caret goes in as an empty span at its offset.
        state.spans = selection_.spans.empty() ? std::vector<TMBSlice>{{selection_.caret, selection_.caret}}
                                               : selection_.spans;
        const TMBNavigationContext& context = selection_.navigation;
        if (context.valid) {
            state.affinity = context.affinity;
            state.granularity = context.granularity;
            state.logical = context.logical;
            state.secondary = context.secondary;
            state.anchorPositionOffset = context.anchorPositionOffset;
        } else {
            // Without kept navigation state, the affinity follows the direction of the selection:
            // 1 when the caret is at or after the anchor, 0 when it is before.
            state.affinity = selection_.anchor <= selection_.caret ? 1 : 0;
        }
        std::optional<TMBNavigationBoundary> goal = context.valid ? context.verticalGoal : std::nullopt;
        const bool vertical = command.starts_with("moveUp") || command.starts_with("moveDown");
        if (vertical) {
            // The goal is captured at the first vertical move and carried in the navigation
            // context, so a run of moves through short lines returns to the starting column.
            if (!goal)
                goal = navigator.captureVerticalGoal(state);
            const std::optional<QRectF> goalRect = goal ? navigator.caretRectForBoundary(*goal) : std::nullopt;
            if (goal && !goalRect)
                return true;
            if (goalRect)
                state.anchorPositionOffset = goalRect->x();
        } else {
            // A horizontal move gives up the column, and the next vertical move captures a new
            // one.
            goal.reset();
            state.anchorPositionOffset = 0.0;
        }
        const std::optional<TMBNavigationState> result = navigator.navigate(command, state);
        if (!result)
            return false;

        EngineSelection moved;
        for (const TMBSlice& span : result->spans)
            if (span.begin < span.end)
                moved.spans.push_back(span);
        const bool downstream = result->affinity == 1;
        const std::uint64_t first = result->spans.front().begin;
        const std::uint64_t last = result->spans.back().end;
        // Affinity 1 puts the caret at the end: a result of 4 to 9 gives anchor 4 and caret 9, and
        // with affinity 0 they change places. If all resulting spans are empty, anchor and caret
        // share one offset.
        moved.anchor = moved.spans.empty() ? (downstream ? last : first) : (downstream ? first : last);
        moved.caret = moved.spans.empty() ? moved.anchor : (downstream ? last : first);
        moved.navigation = {.valid = true,
                            .affinity = result->affinity,
                            .granularity = result->granularity,
                            .logical = result->logical,
                            .secondary = result->secondary,
                            .anchorPositionOffset = result->anchorPositionOffset,
                            .verticalGoal = goal};
        const EngineSelection before = selection_;
        // selectionSet reads selection_, so the moved selection is put there just for the
        // conversion. The former one returns before the owner is asked, and a refusal therefore
        // leaves it in force.
        selection_ = moved;
        const TMBSelectionSet set = selectionSet();
        selection_ = before;
        if (owner_ && owner_->selectSelectionSet(set)) {
            restoreSelectionSet(set);
            ensureCursorVisible();
        }
    } catch (const std::exception&) {
        // A state the navigation cannot work on ends the command with nothing changed.
    }
    return true;
}

// Hands the text to the owner without editing the pane. False means that there is no owner or that
// it refused.
bool TMBWritingTextView::replaceAllRanges(const std::u16string& text)
{
    return owner_ && owner_->replaceSelectedText(text);
}

// The text is gathered before the replacement, which may change the mirror and the spans. The
// ranges are joined in order with nothing between them, and the clipboard is written only once the
// owner has accepted the removal.
void TMBWritingTextView::cutAllRanges()
{
    QString joined;
    for (const TMBSlice& span : selection_.spans)
        joined += toQString(std::u16string_view(mirror_.paneText()).substr(span.begin, span.end - span.begin));
    joined.replace(QChar(TMBPaneLineBreak), QLatin1Char('\n'));
    if (replaceAllRanges(std::u16string()))
        QApplication::clipboard()->setText(joined);
}

// The order of the checks matters: the first that takes the key ends the handling. Keys left over
// go to Qt through passNativeInput and reach the owner as a change or a move.
void TMBWritingTextView::keyPressEvent(QKeyEvent* event)
{
    if (composing_)
        return QPlainTextEdit::keyPressEvent(event);
    for (const MoveKey& move : moveKeys) {
        if (event->matches(move.key) && runMoveCommand(move.command)) {
            event->accept();
            return;
        }
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (owner_)
            owner_->cancelOperation();
        event->accept();
        return;
    }
    // Taken even without an owner; Qt's own undo is switched off for this pane.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        if (owner_)
            event->matches(QKeySequence::Undo) ? owner_->undo() : owner_->redo();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        // The owner has the first chance at the clipboard. If it declines, several ranges are
        // replaced through it with plain text, and a single range or caret is left to Qt's paste.
        if (owner_ && owner_->pasteFragment())
            return;
        if (selection_.spans.size() > 1) {
            const QString text = QApplication::clipboard()->text();
            if (!text.isEmpty())
                replaceAllRanges(text.toStdU16String());
            return;
        }
        return passNativeInput([&] { QPlainTextEdit::keyPressEvent(event); });
    }
    // Qt's cursor holds just one of the ranges, so its own cut, copy, typing and deletion would
    // miss the others.
    const bool severalRanges = selection_.spans.size() > 1;
    if (severalRanges && event->matches(QKeySequence::Cut)) {
        cutAllRanges();
        event->accept();
        return;
    }
    if (severalRanges && event->matches(QKeySequence::Copy)) {
        QString joined;
        for (const TMBSlice& span : selection_.spans)
            joined += toQString(std::u16string_view(mirror_.paneText()).substr(span.begin, span.end - span.begin));
        QApplication::clipboard()->setText(joined.replace(QChar(TMBPaneLineBreak), QLatin1Char('\n')));
        event->accept();
        return;
    }
    if (severalRanges && (isEditingText(*event) || event->key() == Qt::Key_Backspace ||
                          event->key() == Qt::Key_Delete)) {
        // Backspace and Delete give an empty replacement, which removes the selected ranges and no
        // unit beside them.
        replaceAllRanges(isEditingText(*event) ? event->text().toStdU16String() : std::u16string());
        event->accept();
        return;
    }
    keepShaped(textCursor().block());
    passNativeInput([&] { QPlainTextEdit::keyPressEvent(event); });
}

// Follows a composition from its first marked text to its commit or cancel. While composing_ is
// set, text changes still widen the window, but neither they nor cursor moves are reported to the
// owner.
void TMBWritingTextView::inputMethodEvent(QInputMethodEvent* event)
{
    const bool hasPreedit = !event->preeditString().isEmpty();
    const bool commits = !event->commitString().isEmpty();
    if (!composing_ && hasPreedit) {
        // A composition begins only when the pane's text is the session's and the session would take it.
        if (!owner_ || !owner_->commitPendingText() ||
            !owner_->canReplaceText(event->preeditString().toStdU16String(), selectionSet())) {
            event->accept();
            return;
        }
        composing_ = true;
    } else if (composing_ && hasPreedit && owner_ &&
               !owner_->canReplaceText(event->preeditString().toStdU16String(), selectionSet())) {
        event->accept(); // the previous marked text stays
        return;
    }
    if (composing_ && commits && selection_.spans.size() > 1) {
        // Qt would commit into its one range, so an empty event clears the marked text and the
        // committed string goes to the owner for all ranges.
        composing_ = false;
        QInputMethodEvent ended;
        QPlainTextEdit::inputMethodEvent(&ended);
        replaceAllRanges(event->commitString().toStdU16String());
        event->accept();
        return;
    }
    // Read before Qt handles the event: no marked text left means a commit or a cancel.
    const bool ending = composing_ && !hasPreedit;
    passNativeInput([&] {
        QPlainTextEdit::inputMethodEvent(event);
        // The composition ended: committed text is one change of the pane, a cancel none.
        if (ending)
            composing_ = false;
    });
    // Cursor moves during the composition were ignored, so the selection is reported now. An
    // outstanding change holds this back, since the offsets would not yet fit the mirror.
    if (ending && !changed_)
        nativeSelectionChanged();
}

} // namespace TMB
