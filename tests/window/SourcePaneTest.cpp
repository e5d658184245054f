// The Markdown source pane in a real window, driven by real key and input-method events offscreen:
// each change of the pane is one verified session edit, the page follows, undo reaches the document,
// a refused edit stays pending with its sentence, a composition commits once, and the pane mirrors
// changes made elsewhere without touching the rest of its text.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBTableCommands.h"
#include "TMBCore/window/TMBWritingClipboard.h"
#include "TMBCore/window/TMBWritingPageStack.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"
#include "window/RecordingDelegate.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

namespace TMB {
namespace {

// The session's text as UTF-8, so that it compares with plain string literals and failures print
// readably.
std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(*session.buffer.text);
}

// The window's own page, except that an engine edit is refused while `refusing` is set, as the session
// refuses an edit it cannot take.
class RefusingPage final : public TMBWritingPage {
public:
    RefusingPage(Loftra::TMBLoftraSession& session, Loftra::TMBWritingInputOwnerCallbacks callbacks)
        : page_(TMBWritingPageStack::make(session, std::move(callbacks)))
    {
    }
    QWidget* widget() override { return page_->widget(); }
    TMBWritingSurface* surface() override { return page_->surface(); }
    void refreshFromSession() override { page_->refreshFromSession(); }
    bool hasMarkedText() const override { return page_->hasMarkedText(); }
    std::size_t pendingOwnerCount() const override { return page_->pendingOwnerCount(); }
    // The exception leaves before the real page sees the edit, so a refused edit does not touch
    // the session. Its text is what the window shows after "Edit pending:".
    void performEngineEdit(const Loftra::TMBSessionEdit& edit) override
    {
        if (refusing)
            throw std::invalid_argument("The document is too large for the memory available.");
        page_->performEngineEdit(edit);
    }
    void selectSourceSet(const Loftra::TMBSelectionSet& set) override { page_->selectSourceSet(set); }
    void insertLiteralText(const std::u16string& text) override { page_->insertLiteralText(text); }
    void setDocumentFilePath(const QString& path) override { page_->setDocumentFilePath(path); }

    // Static because the window makes its page through the factory and the test holds no
    // RefusingPage to set it on. It applies to every such page at once, so a test that sets it has
    // to clear it again.
    static inline bool refusing = false;

private:
    std::unique_ptr<TMBWritingPageStack> page_;
};

// Opens a window with its source pane shown and focused. The pane's edits go to the session, the
// delegate counts the commits, and the page is read back through its displayed text.
class SourcePaneTest : public ::testing::Test {
protected:
    // Can be called again within a test: each call makes a new session, delegate and window, so
    // the delegate's counts start from 0.
    void open(std::u16string text)
    {
        Testing::qtTestApplication();
        session = std::make_unique<Loftra::TMBLoftraSession>(std::move(text));
        delegate = std::make_unique<RecordingDelegate>(*session);
        window = std::make_unique<TMBWritingWindow>(*session);
        window->setWritingDelegate(delegate.get(), delegate.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The pane has to be visible before it can take the keyboard focus.
        window->setSourcePaneShown(true);
        pane()->setFocus();
    }

    TMBWritingTextView* pane() const { return window->sourceView(); }
    // The text as the page displays it, without Markdown marks. The cast relies on the page's
    // widget being the scroll host.
    std::u16string pageText() const
    {
        return dynamic_cast<TMBWritingScrollHost*>(window->writingPage()->widget())->page()->displayedString();
    }
    // The offset counts the pane's characters, where a CR LF break is one. The cursor Qt hands out
    // is a copy, so the move takes effect only when it is set back.
    void caretTo(int offset)
    {
        QTextCursor cursor = pane()->textCursor();
        cursor.setPosition(offset);
        pane()->setTextCursor(cursor);
    }

    std::unique_ptr<Loftra::TMBLoftraSession> session;
    std::unique_ptr<RecordingDelegate> delegate;
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(SourcePaneTest, ThePaneShowsTheSourceAndEachKeyIsOneEdit)
{
    open(u"# Title\n\nHello");
    EXPECT_EQ(pane()->toPlainText(), QStringLiteral("# Title\n\nHello"));
    QTest::keyClick(pane(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(pane(), QStringLiteral(" *you*"));
    EXPECT_EQ(sourceOf(*session), "# Title\n\nHello *you*");
    // One commit for each of the six characters typed, the space and the asterisks included.
    EXPECT_EQ(delegate->commits, 6);
    // The page drops the heading mark and the asterisks, and shows the blank line between the
    // blocks as a single break.
    EXPECT_EQ(pageText(), u"Title\nHello you");
    // Takes the closing asterisk, which leaves a lone opening one in the source.
    QTest::keyClick(pane(), Qt::Key_Backspace);
    EXPECT_EQ(sourceOf(*session), "# Title\n\nHello *you");
    EXPECT_EQ(delegate->commits, 7);
}

TEST_F(SourcePaneTest, PasteAndCutAreOneEditEachThePageShowsAndUndoOnThePageTakesBack)
{
    struct Case {
        const char* name;
        int begin; // the pane's selection
        int end;
        bool cut; // else a paste of "A\nB"
        const char* source;
        std::u16string page; // what the page shows
    };
    // In "one two\nthree\n" the range 4 to 7 is "two", and 6 to 9 is the "o", the line feed and
    // the "t", which leaves "one tw" joined to "hree". The page shows neither the final line feed
    // nor the space left at the end of a line.
    const Case cases[] = {
        {"a paste at a caret", 4, 4, false, "one A\nBtwo\nthree\n", u"one A\nBtwo\nthree"},
        {"a paste over a word", 4, 7, false, "one A\nB\nthree\n", u"one A\nB\nthree"},
        {"a cut of a word", 4, 7, true, "one \nthree\n", u"one\nthree"},
        {"a cut across the line break", 6, 9, true, "one twhree\n", u"one twhree"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        open(u"one two\nthree\n");
        // Set for the cuts too, so that finding the cut text there afterwards proves the cut
        // replaced it.
        QApplication::clipboard()->setText(QStringLiteral("A\nB"));
        QTextCursor selection = pane()->textCursor();
        selection.setPosition(test.begin);
        selection.setPosition(test.end, QTextCursor::KeepAnchor);
        pane()->setTextCursor(selection);
        // Counts are compared with their values just before the key, since what matters is that
        // this one key adds exactly one.
        const std::uint64_t revision = session->buffer.revision;
        const int commits = delegate->commits;
        QTest::keyClick(pane(), test.cut ? Qt::Key_X : Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(sourceOf(*session), test.source);
        EXPECT_EQ(session->buffer.revision, revision + 1);
        EXPECT_EQ(delegate->commits, commits + 1);
        EXPECT_EQ(pageText(), test.page);
        if (test.cut) {
            EXPECT_EQ(QApplication::clipboard()->text(),
                      QString::fromUtf8("one two\nthree\n").mid(test.begin, test.end - test.begin));
        }
        // Undo from the page's side takes the pane's edit back, and the pane follows.
        window->writingPage()->widget()->setFocus();
        // The key goes to the page, not the pane. The undo arrives at the delegate, which calls
        // the session's undo, so both sides share one history.
        QTest::keyClick(window->writingPage()->widget(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(delegate->undos, 1);
        EXPECT_EQ(sourceOf(*session), "one two\nthree\n");
        window->refreshFromSession(); // as the document does after every undo
        EXPECT_EQ(pane()->toPlainText(), QStringLiteral("one two\nthree\n"));
        EXPECT_FALSE(window->hasPendingText());
    }
}

TEST_F(SourcePaneTest, WhatThePageRefersToSourceForIsDoneInThePane)
{
    // Each refusal of the page that sends the writer to Source, then the same change made in the pane.
    struct Case {
        const char* name;
        std::u16string document;
        std::function<void(TMBWritingWindow&)> onThePage;
        QString refusal;
        int paneBegin; // what the writer selects in the pane and types over
        int paneEnd;
        QString typed;
        const char* after;
    };
    // Makes a step that selects a range of the visual text and types over it on the page. The step
    // runs after this call has returned, so it keeps copies of the range and the text. The refresh
    // hands the selection, set directly in the session, to the page.
    const auto typeOverWriting = [](std::uint64_t begin, std::uint64_t end, QString text) {
        return [=](TMBWritingWindow& shown) {
            shown.session().selectVisualSet(Loftra::TMBPlainSelectionSet({begin, end}));
            shown.refreshFromSession();
            QTest::keyClicks(shown.writingPage()->widget(), text);
        };
    };
    // The page shows "a bc d", so 0 to 3 is "a b" and crosses the opening tag; in the source the
    // same stretch is the seven characters "a <em>b". In the table the last row starts at 12, and
    // 17 to 21 is " 2 |", the extra cell with its closing bar.
    const Case cases[] = {
        {"a range across an inline HTML tag", u"a <em>bc</em> d\n", typeOverWriting(0, 3, QStringLiteral("x")),
         QStringLiteral("Use Source to change inline HTML structure"), 0, 7, QStringLiteral("x"), "xc</em> d\n"},
        {"a new column beside a row with extra cells", u"| a |\n| - |\n| 1 | 2 |\n",
         [](TMBWritingWindow& shown) {
             const std::optional<std::uint64_t> cell = TMBTableCellCaret(shown.session(), 0, 1, 0);
             ASSERT_TRUE(cell);
             // The command acts where the caret is, so an empty selection is put in the cell
             // first.
             shown.session().selectVisualSet(Loftra::TMBPlainSelectionSet({*cell, *cell}));
             shown.refreshFromSession();
             TMBActionDispatcher::shared().send({.action = QString(Command::insertTableColumnRight), .tag = 0}, &shown);
         },
         QStringLiteral("This row has extra Markdown cells. Resolve them in Source before changing the table structure."),
         17, 21, QString(), "| a |\n| - |\n| 1 |\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        open(test.document);
        // The pane starts hidden, so that the writer's way from the refusal to the source is
        // walked as well.
        window->setSourcePaneShown(false);
        window->writingPage()->widget()->setFocus();
        test.onThePage(*window);
        EXPECT_EQ(window->statusText(), test.refusal);
        // The page's refusal must leave the source as it was; the pane's offsets below count on
        // that.
        EXPECT_EQ(sourceOf(*session), Loftra::TMBToUTF8(test.document));

        TMBActionDispatcher::shared().send({.action = QString(Command::toggleSource), .tag = 0}, window.get());
        ASSERT_TRUE(window->sourcePaneShown());
        pane()->setFocus();
        QTextCursor selection = pane()->textCursor();
        selection.setPosition(test.paneBegin);
        selection.setPosition(test.paneEnd, QTextCursor::KeepAnchor);
        pane()->setTextCursor(selection);
        // No text to type means the selection is deleted.
        if (test.typed.isEmpty())
            QTest::keyClick(pane(), Qt::Key_Delete);
        else
            QTest::keyClicks(pane(), test.typed);
        EXPECT_EQ(sourceOf(*session), test.after);
        EXPECT_FALSE(window->hasPendingText());
    }
}

TEST_F(SourcePaneTest, UndoFromThePaneReachesTheDocumentAndTheMirror)
{
    open(u"Hello");
    QTest::keyClick(pane(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(pane(), QStringLiteral("!"));
    QTest::keyClick(pane(), Qt::Key_Z, Qt::ControlModifier);
    // The pane passes Ctrl+Z on to the document and does not undo in its own text, which would
    // leave the session behind.
    EXPECT_EQ(delegate->undos, 1);
    EXPECT_EQ(sourceOf(*session), "Hello");
    window->refreshFromSession(); // as the document does after every undo
    EXPECT_EQ(pane()->toPlainText(), QStringLiteral("Hello"));
}

TEST_F(SourcePaneTest, ReturnInACrlfDocumentWritesItsOwnLineBreak)
{
    open(u"one\r\ntwo\r\n");
    // Pane offset 3 is the end of "one", before the CR LF.
    caretTo(3);
    QTest::keyClick(pane(), Qt::Key_Return);
    QTest::keyClicks(pane(), QStringLiteral("x"));
    // The new break takes the form the file already uses; a bare line feed would have left mixed
    // line endings.
    EXPECT_EQ(sourceOf(*session), "one\r\nx\r\ntwo\r\n");
}

TEST_F(SourcePaneTest, ChangesElsewhereRewriteOnlyTheDifferingMiddle)
{
    open(u"alpha\n\nbeta\n\ngamma\n");
    // Goes straight to the session, past the pane, which learns of it from the refresh below. The
    // range 7 to 11 is "beta", after five letters and two line feeds.
    session->replaceSource({7, 11}, u"BETA");
    window->refreshFromSession();
    EXPECT_EQ(pane()->toPlainText(), QStringLiteral("alpha\n\nBETA\n\ngamma\n"));
    // After the partial rewrite the pane's text still has to agree with its record of the source,
    // on which later edits are placed.
    EXPECT_TRUE(pane()->matchesMirror());
    EXPECT_FALSE(window->hasPendingText());
}

// Records the rectangles a widget is asked to paint.
class PaintRecorder : public QObject {
public:
    std::vector<QRect> rects;

    // Returning false lets the event go on to the widget, so the recording does not stop the
    // painting.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

TEST_F(SourcePaneTest, AKeyInThePaneRepaintsOnlyThePagesChangedBand)
{
    std::u16string text;
    // The count comes first: one character of that number. Eight paragraphs leave plenty of the
    // page outside the changed band.
    for (char16_t number = u'1'; number <= u'8'; ++number)
        text += u"A paragraph of the page, number " + std::u16string(1, number) + u".\n\n";
    open(text);
    QWidget* host = window->writingPage()->widget();
    PaintRecorder recorder;
    window->writingPage()->surface()->installEventFilter(&recorder);
    // Lets the paints of the opening finish, so that they are not counted against the keys.
    QTest::qWait(20);
    const struct {
        const char* name;
        Qt::Key key;
    } keys[] = {{"a letter typed", Qt::Key_X}, {"a letter deleted", Qt::Key_Backspace}};
    // A first letter brings the page's caret to the paragraph, so the keys below change that band alone.
    caretTo(int(text.find(u"number 3") + 3));
    // Typed three characters into "number", which makes it "numwber"; the letter stays until the
    // end of the test.
    QTest::keyClick(pane(), Qt::Key_W, Qt::NoModifier);
    QTest::qWait(20);
    const int lineBand = 80; // a line with the slack around it
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        // Drops the rectangles of the round before, so each key answers for its own paints.
        recorder.rects.clear();
        QTest::keyClick(pane(), key.key, Qt::NoModifier);
        QTest::qWait(20);
        ASSERT_FALSE(recorder.rects.empty()) << "the page paints the change";
        // A repaint of the whole page would arrive as a rectangle far taller than one line.
        for (const QRect& rect : recorder.rects)
            EXPECT_LE(rect.height(), lineBand) << "only the changed band is painted";
        // What the window shows after the partial paint equals the whole page painted afresh.
        const QRect area(host->mapTo(window.get(), QPoint(0, 0)), host->size());
        // Taken from the screen, so it holds what the partial paints left there, whereas the grab
        // below draws the page anew. Both are brought to one pixel format, since otherwise equal
        // pictures could compare as different.
        const QImage shown =
            window->screen()->grabWindow(window->winId()).toImage().copy(area).convertToFormat(QImage::Format_RGB32);
        const QImage fresh = host->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh) << "the window shows the current page";
    }
    // The x was typed and deleted again, so the first w is the one difference from the opened
    // text.
    text.insert(text.find(u"number 3") + 3, u"w");
    EXPECT_EQ(sourceOf(*session), Loftra::TMBToUTF8(text));
    window->writingPage()->surface()->removeEventFilter(&recorder);
}

TEST_F(SourcePaneTest, CompositionCommitsOnceAndCancelChangesNothing)
{
    open(u"ab");
    caretTo(1);
    const std::uint64_t revision = session->buffer.revision;
    // An input-method event with preedit text alone: it is shown in the pane but not yet part of
    // the document. The second event replaces "k" with "ka" and does not add to it.
    QInputMethodEvent first(QStringLiteral("k"), {});
    QApplication::sendEvent(pane(), &first);
    QInputMethodEvent second(QStringLiteral("ka"), {});
    QApplication::sendEvent(pane(), &second);
    EXPECT_EQ(session->buffer.revision, revision);
    // The unfinished composition counts as pending text, although the session has not changed.
    EXPECT_TRUE(window->hasPendingText());
    // Commits the character and carries no preedit text, which ends the composition. The preedit
    // "ka" is not written.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u304B"));
    QApplication::sendEvent(pane(), &commit);
    EXPECT_EQ(session->buffer.revision, revision + 1);
    // The literal is split before the b because b is a hexadecimal digit and would be read as part
    // of the escape.
    EXPECT_EQ(sourceOf(*session), "a\xE3\x81\x8B" "b");

    QInputMethodEvent again(QStringLiteral("x"), {});
    QApplication::sendEvent(pane(), &again);
    // Neither preedit nor commit text: the composition is dropped, and no revision may come of it.
    QInputMethodEvent cancel;
    QApplication::sendEvent(pane(), &cancel);
    EXPECT_EQ(session->buffer.revision, revision + 1);
    EXPECT_FALSE(window->hasPendingText());
}

TEST_F(SourcePaneTest, SelectionInThePaneIsTheSessionsSourceSelection)
{
    open(u"one two\r\nthree");
    caretTo(8); // pane offset 8 is source offset 9, after the CRLF break
    QTest::keyClick(pane(), Qt::Key_Right, Qt::ShiftModifier);
    // One step to the right of source offset 9 selects the "t" of "three", in source offsets and
    // not the pane's 8 to 9.
    EXPECT_EQ(session->buffer.selection.spans, (std::vector<Loftra::TMBSlice>{{9, 10}}));
    // Moves back to the start of the word and drops the selection; a lone caret has no spans.
    QTest::keyClick(pane(), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_TRUE(session->buffer.selection.spans.empty());
    EXPECT_EQ(session->buffer.selection.active.caret, 9u);
}

TEST_F(SourcePaneTest, AFragmentPastesAsItsMarkdownVerbatim)
{
    open(u"Text");
    Loftra::TMBWritingFragment fragment;
    fragment.markdown = u"![a](pictures/a.png) *b*";
    fragment.text = u"a b";
    // The clipboard takes ownership of the data, so the pointer is released to it.
    QApplication::clipboard()->setMimeData(TMBWritingFragmentMimeData(fragment, {}).release());
    QTest::keyClick(pane(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(pane(), Qt::Key_V, Qt::ControlModifier);
    // The fragment's Markdown goes in, not its plain text "a b", and the picture's path is
    // unchanged.
    EXPECT_EQ(sourceOf(*session), "Text![a](pictures/a.png) *b*");
}

TEST_F(SourcePaneTest, HidingThePaneKeepsNoCopyAndShowingItMirrorsAgain)
{
    open(u"Hello");
    window->setSourcePaneShown(false);
    EXPECT_TRUE(pane()->toPlainText().isEmpty());
    // Made while the pane is hidden and empty, so "Oh " can reach it only by being read from the
    // session when the pane is shown again.
    session->replaceSource({0, 0}, u"Oh ");
    window->setSourcePaneShown(true);
    EXPECT_EQ(pane()->toPlainText(), QStringLiteral("Oh Hello"));
}

TEST_F(SourcePaneTest, ARefusedEditStaysPendingInThePaneAndGatesThePage)
{
    // The window makes its page while it is being opened, so the factory is replaced before that
    // and put back right after, which leaves later windows with the usual page.
    TMBSetWritingPageFactory([](Loftra::TMBLoftraSession& shown, Loftra::TMBWritingInputOwnerCallbacks callbacks) {
        return std::unique_ptr<TMBWritingPage>(new RefusingPage(shown, std::move(callbacks)));
    });
    open(u"Hello");
    TMBSetWritingPageFactory([](Loftra::TMBLoftraSession& shown, Loftra::TMBWritingInputOwnerCallbacks callbacks) {
        return std::unique_ptr<TMBWritingPage>(TMBWritingPageStack::make(shown, std::move(callbacks)));
    });
    QTest::keyClick(pane(), Qt::Key_End, Qt::ControlModifier);
    RefusingPage::refusing = true;
    QTest::keyClicks(pane(), QStringLiteral("!"));
    // Cleared at once, so that the next key is the first change that can go through.
    RefusingPage::refusing = false;
    EXPECT_EQ(sourceOf(*session), "Hello");
    // The pane keeps what was typed though the session refused it, so the writer loses nothing.
    EXPECT_EQ(pane()->toPlainText(), QStringLiteral("Hello!"));
    EXPECT_EQ(window->statusText(), QStringLiteral("Edit pending: The document is too large for the memory available."));
    EXPECT_TRUE(window->hasPendingText());
    // The next change retries the whole pending text.
    QTest::keyClicks(pane(), QStringLiteral("?"));
    // Both characters arrive together: the pending "!" was not dropped when "?" was typed after
    // it.
    EXPECT_EQ(sourceOf(*session), "Hello!?");
    EXPECT_FALSE(window->hasPendingText());
}

TEST_F(SourcePaneTest, ChangesPendingOnBothSidesOfEachOtherCommitAsOneEdit)
{
    TMBSetWritingPageFactory([](Loftra::TMBLoftraSession& shown, Loftra::TMBWritingInputOwnerCallbacks callbacks) {
        return std::unique_ptr<TMBWritingPage>(new RefusingPage(shown, std::move(callbacks)));
    });
    open(u"Hello\nworld");
    TMBSetWritingPageFactory([](Loftra::TMBLoftraSession& shown, Loftra::TMBWritingInputOwnerCallbacks callbacks) {
        return std::unique_ptr<TMBWritingPage>(TMBWritingPageStack::make(shown, std::move(callbacks)));
    });
    // From here four changes pile up in the pane, in an order that is not their order in the text,
    // so the offsets of the earlier ones have to shift with the later ones.
    RefusingPage::refusing = true;
    caretTo(5);
    QTest::keyClicks(pane(), QStringLiteral("!")); // after the first change: "Hello!"
    caretTo(0);
    QTest::keyClicks(pane(), QStringLiteral("?")); // before it: "?Hello!"
    caretTo(3);
    QTest::keyClick(pane(), Qt::Key_Delete); // between: "?Helo!"
    // Qt counts a closing paragraph separator as a character, so the last caret position is one
    // less.
    caretTo(pane()->document()->characterCount() - 1);
    QTest::keyClick(pane(), Qt::Key_Backspace); // after, in the next line: "worl"
    EXPECT_EQ(sourceOf(*session), "Hello\nworld");
    RefusingPage::refusing = false;
    const std::uint64_t revision = session->buffer.revision;
    QTest::keyClicks(pane(), QStringLiteral("d."));
    EXPECT_EQ(sourceOf(*session), "?Helo!\nworld.");
    // Two keys, two revisions: the "d" carries the four pending changes with it in a single edit,
    // and the "." is an edit of its own.
    EXPECT_EQ(session->buffer.revision, revision + 2);
    EXPECT_FALSE(window->hasPendingText());
}

TEST_F(SourcePaneTest, TypingOverSeveralRangesReplacesThemAllAsOneEdit)
{
    open(u"one two three");
    Loftra::TMBSelectionSet ranges;
    // "one" and "three"; the active range is the second, with the caret at its end.
    ranges.spans = {{0, 3}, {8, 13}};
    ranges.active = {.anchor = 8, .caret = 13};
    // A Qt cursor holds a single range, so the set is handed to the pane directly.
    pane()->restoreSelectionSet(ranges);
    const std::uint64_t revision = session->buffer.revision;
    QTest::keyClicks(pane(), QStringLiteral("x"));
    // The text typed replaces the first range, and the second is just removed, leaving the space
    // before it.
    EXPECT_EQ(sourceOf(*session), "x two ");
    EXPECT_EQ(session->buffer.revision, revision + 1);
}

TEST_F(SourcePaneTest, PaneAndSessionStayInStepThroughEditsFromEitherSide)
{
    // Random keys, pastes and cuts in the pane, changes made elsewhere and undo, in a LF and a CRLF file
    // with an emoji and a combining mark: after every step the pane shows exactly the session's source,
    // nothing is pending, and each step in the pane made at most one revision.
    const std::u16string documents[] = {u"# Title\n\nOne \U0001F600 e\u0301 two.\n\n- item\n",
                                        u"# Title\r\n\r\nOne \U0001F600 e\u0301 two.\r\n\r\n- item\r\n"};
    // A fixed seed gives the same steps on every run, so a failure can be repeated by its step
    // number.
    std::mt19937 random(4718);
    for (const std::u16string& document : documents) {
        open(document);
        SCOPED_TRACE(document.find(u'\r') == std::u16string::npos ? "LF" : "CRLF");
        for (int step = 0; step < 120; ++step) {
            const QString shown = pane()->document()->toRawText();
            // One more than the length, so that the end of the text can be chosen as well.
            int at = int(random() % std::uint32_t(shown.size() + 1));
            // An emoji takes two units. A caret between them would let the next key split the
            // pair, so it moves in front.
            if (at < shown.size() && shown.at(at).isLowSurrogate())
                --at;
            caretTo(at);
            const std::uint64_t revision = session->buffer.revision;
            const int action = int(random() % 9);
            switch (action) {
            case 0: QTest::keyClicks(pane(), QStringLiteral("e")); break;
            case 1: QTest::keyClick(pane(), Qt::Key_Return); break;
            case 2: QTest::keyClick(pane(), Qt::Key_Backspace); break;
            case 3: QTest::keyClick(pane(), Qt::Key_Delete); break;
            case 4: {
                // The emoji has no key of its own, and keyClicks sends one unit at a time, which
                // would split the pair; one event carries it whole.
                QKeyEvent emoji(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\U0001F601"));
                QApplication::sendEvent(pane(), &emoji);
                break;
            }
            case 5:
                QApplication::clipboard()->setText(QStringLiteral("p\nq"));
                QTest::keyClick(pane(), Qt::Key_V, Qt::ControlModifier);
                break;
            case 6:
                // Selects up to two characters and cuts them. Near the end of the text there may
                // be fewer, or none.
                QTest::keyClick(pane(), Qt::Key_Right, Qt::ShiftModifier);
                QTest::keyClick(pane(), Qt::Key_Right, Qt::ShiftModifier);
                QTest::keyClick(pane(), Qt::Key_X, Qt::ControlModifier);
                break;
            case 7: {
                // The same care for pairs as with the caret: if the middle is a second half, the
                // edit goes one unit earlier. The pane hears of it from the refresh.
                const std::uint64_t middle = session->buffer.text->size() / 2;
                const std::uint64_t safe = (*session->buffer.text)[middle] >= 0xDC00 &&
                                                   (*session->buffer.text)[middle] <= 0xDFFF
                                               ? middle - 1
                                               : middle;
                session->replaceSource({safe, safe}, u"z"); // an edit made elsewhere
                window->refreshFromSession();
                break;
            }
            default:
                QTest::keyClick(pane(), Qt::Key_Z, Qt::ControlModifier);
                window->refreshFromSession(); // as the document does after every undo
                break;
            }
            QCoreApplication::processEvents();
            SCOPED_TRACE(testing::Message() << "step " << step << ", action " << action);
            // The expected text comes from a new mirror of the session's source, which turns it
            // into the pane's form, so one comparison serves both LF and CRLF.
            ASSERT_EQ(pane()->document()->toRawText().toStdU16String(),
                      Loftra::TMBSourceMirror(std::u16string_view(*session->buffer.text)).paneText());
            ASSERT_FALSE(window->hasPendingText());
            // The edit made elsewhere and undo are left out, as they are not edits of the pane.
            // The others may also make none, such as Backspace at the very start, so the check is
            // an upper bound.
            if (action != 7 && action != 8) {
                EXPECT_LE(session->buffer.revision, revision + 1);
            }
        }
    }
}

} // namespace
} // namespace TMB
