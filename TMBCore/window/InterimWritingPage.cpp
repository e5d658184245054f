// The interim writing page. Typed text, Backspace and Delete are writing-mode replacements
// (replaceVisual) at the session's writing selection. Edits run on a copy of the session and are
// moved in only when they succeed, as the real page will do; the view is brought in line by
// replacing only the span of the writing text that changed, so a keystroke in a large document
// costs little.

#include "TMBCore/window/InterimWritingPage.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <array>
#include <exception>

namespace TMB {

using Loftra::TMBLoftraSession;
using Loftra::TMBSelection;
using Loftra::TMBSlice;

namespace {

// Where the page's text starts and how wide it may grow, in pixels.
constexpr int flowOriginX = 56;
constexpr int flowOriginY = 44;
constexpr int maximumFlowWidth = 680;

// Keys the view itself may handle: they move or extend its selection, which the page then hands
// to the session, or copy; none of them changes the text.
constexpr std::array viewKeys = {
    QKeySequence::MoveToNextChar,        QKeySequence::MoveToPreviousChar,  QKeySequence::MoveToNextWord,
    QKeySequence::MoveToPreviousWord,    QKeySequence::MoveToNextLine,      QKeySequence::MoveToPreviousLine,
    QKeySequence::MoveToNextPage,        QKeySequence::MoveToPreviousPage,  QKeySequence::MoveToStartOfLine,
    QKeySequence::MoveToEndOfLine,       QKeySequence::MoveToStartOfBlock,  QKeySequence::MoveToEndOfBlock,
    QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument, QKeySequence::SelectNextChar,
    QKeySequence::SelectPreviousChar,    QKeySequence::SelectNextWord,      QKeySequence::SelectPreviousWord,
    QKeySequence::SelectNextLine,        QKeySequence::SelectPreviousLine,  QKeySequence::SelectNextPage,
    QKeySequence::SelectPreviousPage,    QKeySequence::SelectStartOfLine,   QKeySequence::SelectEndOfLine,
    QKeySequence::SelectStartOfBlock,    QKeySequence::SelectEndOfBlock,    QKeySequence::SelectStartOfDocument,
    QKeySequence::SelectEndOfDocument,   QKeySequence::SelectAll,           QKeySequence::Copy,
};

std::u16string toU16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The writing span one Backspace or Delete removes at a bare caret: one scalar value.
TMBSlice scalarBefore(std::u16string_view writing, std::uint64_t caret)
{
    // The caret must be above 0. With one plain letter followed by a surrogate pair, caret 3 gives
    // 1 to 3, so the pair goes as a whole and no lone half is left behind.
    std::uint64_t begin = caret - 1;
    if (begin > 0 && isLowSurrogate(writing[begin]) && isHighSurrogate(writing[begin - 1]))
        --begin;
    return {begin, caret};
}

TMBSlice scalarAfter(std::u16string_view writing, std::uint64_t caret)
{
    std::uint64_t end = caret + 1;
    // The caret must be below the text's size. The bound on end comes first, so a high surrogate
    // in the last position does not cause a read past the text.
    if (end < writing.size() && isHighSurrogate(writing[caret]) && isLowSurrogate(writing[end]))
        ++end;
    return {caret, end};
}

// The writing span the session's selection covers (empty at a bare caret).
TMBSlice selectedWriting(const TMBLoftraSession& session)
{
    // The anchor lies after the caret when a selection was made backwards: anchor 9 and caret 4
    // give 4 to 9.
    const TMBSelection active = session.visualSelectionSet().active;
    return {std::min(active.anchor, active.caret), std::max(active.anchor, active.caret)};
}

// Printable text a key press types (no control characters such as Escape or a bare modifier).
bool isTypedText(const QString& text)
{
    // Surrogates are let through because isPrint looks at one unit at a time and would reject each
    // half of a pair. Tab is a control character, so it needs its own exception.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar unit) {
        return unit.isPrint() || unit.isSurrogate() || unit == QLatin1Char('\t');
    });
}

} // namespace

TMBInterimWritingPage::TMBInterimWritingPage(TMBLoftraSession& session, Loftra::TMBWritingInputOwnerCallbacks callbacks)
    : session_(session), callbacks_(std::move(callbacks))
{
    setObjectName(QStringLiteral("TMBInterimWritingPage"));
    setAccessibleName(QStringLiteral("Writing page"));
    setFrameShape(QFrame::NoFrame);
    // The margins around the text are part of the page, not of the window behind it.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    // Undo belongs to the session and is reached through the callbacks; a history kept by the view
    // would change its text without the session knowing.
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    setTabChangesFocus(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font = this->font();
    font.setPixelSize(17);
    setFont(font);
    document()->setDocumentMargin(0);
    // Both signals are needed, since the anchor can change while the caret stays put, as when a
    // selection is dropped in place. When both fire for one move, the second sets the same
    // selection again.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { selectionMovedByView(); });
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] { selectionMovedByView(); });
    // Text comes before selection, because showSessionSelection clamps its offsets to the length
    // of shown_.
    showSessionText();
    showSessionSelection();
}

void TMBInterimWritingPage::refreshFromSession()
{
    showSessionText();
    showSessionSelection();
}

void TMBInterimWritingPage::showSessionText()
{
    const std::u16string& text = session_.visualMap()->text;
    if (text == shown_)
        return;
    // The former value is put back at the end instead of plain false, so a call nested in another
    // sync does not end that sync early.
    const bool wasSyncing = std::exchange(syncing_, true);
    if (shown_.empty() || text.empty()) {
        setPlainText(toQString(text));
    } else {
        const std::size_t limit = std::min(text.size(), shown_.size());
        std::size_t prefix = 0;
        while (prefix < limit && text[prefix] == shown_[prefix])
            ++prefix;
        std::size_t suffix = 0;
        // The suffix may not reach into the prefix. Going from "aa" to "aaa" the prefix is 2,
        // which leaves no room for a suffix; without the bound the same units would be counted
        // twice and the replaced range would run backwards.
        while (suffix < limit - prefix && text[text.size() - 1 - suffix] == shown_[shown_.size() - 1 - suffix])
            ++suffix;
        QTextCursor cursor(document());
        cursor.setPosition(int(prefix));
        cursor.setPosition(int(shown_.size() - suffix), QTextCursor::KeepAnchor);
        // From "cat sat" to "cat spat" the prefix is 5 and the suffix 2, so the view's empty range
        // at 5 receives the single unit "p".
        cursor.insertText(toQString(std::u16string_view(text).substr(prefix, text.size() - suffix - prefix)));
    }
    shown_ = text;
    syncing_ = wasSyncing;
}

void TMBInterimWritingPage::showSessionSelection()
{
    Loftra::TMBSelectionSet visual;
    try {
        visual = session_.visualSelectionSet();
    } catch (const std::exception&) {
        return; // a selection the writing text cannot show keeps the view's own
    }
    const int length = int(shown_.size());
    QTextCursor cursor = textCursor();
    // The anchor is set first and the caret second with KeepAnchor, which preserves the direction
    // of the selection. Clamping keeps both inside the text the view holds.
    cursor.setPosition(std::clamp(int(visual.active.anchor), 0, length));
    cursor.setPosition(std::clamp(int(visual.active.caret), 0, length), QTextCursor::KeepAnchor);
    const bool wasSyncing = std::exchange(syncing_, true);
    setTextCursor(cursor);
    syncing_ = wasSyncing;
}

void TMBInterimWritingPage::selectionMovedByView()
{
    // Cursor changes caused by the page's own writes end here; otherwise a half-finished refresh
    // would overwrite the session's selection.
    if (syncing_)
        return;
    const QTextCursor cursor = textCursor();
    const TMBSelection visual{std::uint64_t(cursor.anchor()), std::uint64_t(cursor.position())};
    try {
        session_.selectVisualSet(Loftra::TMBPlainSelectionSet(visual));
    } catch (const std::exception&) {
        showSessionSelection(); // a place the session cannot take: show where the selection really is
    }
}

void TMBInterimWritingPage::performEngineEdit(const Loftra::TMBSessionEdit& edit)
{
    // The edit works on the copy, so if it throws, session_ and the view stay as they were and the
    // exception goes on to the caller.
    TMBLoftraSession candidate(session_);
    const std::uint64_t revision = session_.buffer.revision;
    edit(candidate);
    session_ = std::move(candidate);
    refreshFromSession();
    // An edit that leaves the revision alone, such as Backspace at offset 0, is reported as
    // published but not as edited.
    if (session_.buffer.revision != revision && callbacks_.edited)
        callbacks_.edited();
    if (callbacks_.published)
        callbacks_.published();
}

void TMBInterimWritingPage::runInputEdit(const Loftra::TMBSessionEdit& edit)
{
    // With no gate installed input is admitted; a gate that says no ends the call before the
    // session is copied.
    if (callbacks_.admitInput && !callbacks_.admitInput())
        return;
    try {
        performEngineEdit(edit);
    } catch (const std::exception& refusal) {
        if (callbacks_.refused)
            callbacks_.refused(Loftra::TMBFromUTF8(refusal.what()));
    }
}

void TMBInterimWritingPage::insertLiteralText(const std::u16string& text)
{
    // Unlike typeText, this does not ask admitInput and lets a refusal reach the caller as an
    // exception.
    performEngineEdit([text](TMBLoftraSession& session) { session.replaceVisual(selectedWriting(session), text); });
}

void TMBInterimWritingPage::typeText(const std::u16string& text)
{
    runInputEdit([text](TMBLoftraSession& session) { session.replaceVisual(selectedWriting(session), text); });
}

void TMBInterimWritingPage::deleteBackward()
{
    runInputEdit([](TMBLoftraSession& session) {
        // The selection is read from the copy being edited. A selection is removed whole; a bare
        // caret at 0 has nothing before it, and that check also keeps scalarBefore from wrapping
        // below zero.
        const TMBSlice selected = selectedWriting(session);
        if (selected.end > selected.begin)
            session.replaceVisual(selected, std::u16string());
        else if (selected.begin > 0)
            session.replaceVisual(scalarBefore(session.visualMap()->text, selected.begin), std::u16string());
    });
}

void TMBInterimWritingPage::deleteForward()
{
    runInputEdit([](TMBLoftraSession& session) {
        const TMBSlice selected = selectedWriting(session);
        const std::u16string& writing = session.visualMap()->text;
        // At the end of the text neither branch runs, which keeps scalarAfter within its bounds.
        if (selected.end > selected.begin)
            session.replaceVisual(selected, std::u16string());
        else if (selected.begin < writing.size())
            session.replaceVisual(scalarAfter(writing, selected.begin), std::u16string());
    });
}

void TMBInterimWritingPage::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Undo)) {
        if (callbacks_.undo)
            callbacks_.undo();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        if (callbacks_.redo)
            callbacks_.redo();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        // The application is offered the command first, and a true answer means it has dealt with
        // it; otherwise the clipboard's plain text is typed in.
        if (callbacks_.appCommand && callbacks_.appCommand("paste:"))
            return;
        const QString pasted = QApplication::clipboard()->text();
        if (!pasted.isEmpty())
            typeText(toU16(pasted));
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        if (callbacks_.appCommand && callbacks_.appCommand("cut:"))
            return;
        copy();
        // Without this check, cut at a bare caret would delete the character before it, because
        // deleteBackward does that when nothing is selected.
        if (textCursor().hasSelection())
            deleteBackward();
        return;
    }
    for (const QKeySequence::StandardKey key : viewKeys) {
        if (event->matches(key)) {
            // The base class moves the cursor, and its signals bring the new selection to the
            // session through selectionMovedByView.
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
        deleteBackward();
        return;
    case Qt::Key_Delete:
        deleteForward();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (callbacks_.appCommand && callbacks_.appCommand("insertNewline:"))
            return;
        runInputEdit([](TMBLoftraSession& session) { session.insertParagraph(selectedWriting(session)); });
        return;
    default:
        break;
    }
    const Qt::KeyboardModifiers commandKeys = Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier;
    // Shift is not among the command keys, so capitals count as typing, while Ctrl, Alt and Meta
    // combinations fall through.
    if (!(event->modifiers() & commandKeys) && isTypedText(event->text())) {
        typeText(toU16(event->text()));
        return;
    }
    // An ignored key travels on to the parent widget, which gives the window a chance to use it.
    event->ignore();
}

void TMBInterimWritingPage::inputMethodEvent(QInputMethodEvent* event)
{
    // Composition is left to the real page; only committed text becomes an edit.
    if (!event->commitString().isEmpty())
        typeText(toU16(event->commitString()));
    event->accept();
}

void TMBInterimWritingPage::insertFromMimeData(const QMimeData* source)
{
    // Text goes through the session instead of into the view's document, so the two stay equal.
    if (source && source->hasText())
        typeText(toU16(source->text()));
}

void TMBInterimWritingPage::contextMenuEvent(QContextMenuEvent* event)
{
    // The view's own menu would edit the view behind the session's back.
    event->accept();
}

void TMBInterimWritingPage::resizeEvent(QResizeEvent* event)
{
    // Centres a column of at most 680 pixels. A width of 1000 gives 160 on each side; a width of
    // 700 would give 10, so the minimum of 56 applies and the text gets 588.
    const int side = std::max(flowOriginX, (width() - maximumFlowWidth) / 2);
    setViewportMargins(side, flowOriginY, side, 0);
    QPlainTextEdit::resizeEvent(event);
}

namespace {

TMBWritingPageFactory& pageFactory()
{
    // Built on first use, so it is ready even for a caller that runs during static initialization.
    // The reference returned lets TMBSetWritingPageFactory replace it in place.
    static TMBWritingPageFactory factory = [](TMBLoftraSession& session,
                                              Loftra::TMBWritingInputOwnerCallbacks callbacks) {
        return std::unique_ptr<TMBWritingPage>(std::make_unique<TMBInterimWritingPage>(session, std::move(callbacks)));
    };
    return factory;
}

} // namespace

std::unique_ptr<TMBWritingPage> TMBMakeWritingPage(TMBLoftraSession& session,
                                                   Loftra::TMBWritingInputOwnerCallbacks callbacks)
{
    return pageFactory()(session, std::move(callbacks));
}

void TMBSetWritingPageFactory(TMBWritingPageFactory factory)
{
    // Takes effect for pages made from now on; those already created stay as they are.
    pageFactory() = std::move(factory);
}

} // namespace TMB
