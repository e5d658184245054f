// Copy, Cut and Paste typed on the writing page of a real window, offscreen, with the system clipboard
// of the test process.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/plist/TMBPlist.h"
#include "TMBCore/views/widgets/TMBWritingTextView.h"
#include "TMBCore/window/TMBWritingClipboard.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"

#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using namespace std::string_view_literals;

// Reads the Markdown buffer as UTF-8 so tests can compare it with narrow literals. The formatted
// text without its markup is checked separately, through visualMap().
std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(session.buffer.text->view());
}

// Drives a real window with key events and reads the outcome from the session and the process
// clipboard. A test that uses the page, select or press has to call show first, since that creates
// both the session and the window. Tests that need neither can build their own sessions.
class ClipboardCommandsTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE can only be used in a function that does.
    void show(std::u16string text)
    {
        Testing::qtTestApplication();
        // The clipboard belongs to the whole process, so content left by an earlier test would
        // otherwise still be there. It can be reached only once the application object exists.
        QApplication::clipboard()->clear();
        session = std::make_unique<Loftra::TMBLoftraSession>(std::move(text));
        window = std::make_unique<TMBWritingWindow>(*session);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        page()->setFocus();
    }

    QWidget* page() const { return window->writingPage()->widget(); }

    // Offsets count characters of the visual text, markup excluded, and end is exclusive; equal
    // values give a caret. The selection is set on the session directly, so the window has to be
    // refreshed before it receives keys.
    void select(std::uint64_t begin, std::uint64_t end)
    {
        session->selectVisualSet(Loftra::TMBPlainSelectionSet({begin, end}));
        window->refreshFromSession();
    }

    void press(Qt::Key key) { QTest::keyClick(page(), key, Qt::ControlModifier); }

    // Finds the run holding the offset, with each run's end exclusive, so an offset on a boundary
    // belongs to the later run. An offset outside the runs gives 0, which reads as no formatting.
    std::uint32_t facesAt(std::uint64_t offset) const
    {
        for (const Loftra::TMBVisualRun& run : session->visualMap()->runs)
            if (run.visual.begin <= offset && offset < run.visual.end)
                return run.faces;
        return 0;
    }

    // Declared before the window because members are destroyed in reverse order: the window, built
    // on *session, goes first.
    std::unique_ptr<Loftra::TMBLoftraSession> session;
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(ClipboardCommandsTest, CopyAndPasteCarryTheFormatting)
{
    show(u"Hello **bold** words\n");
    // Starts inside plain "Hello" and ends inside bold "bold", so the copy has to split a word on
    // both sides of the formatting change.
    select(3, 8); // "lo bo"
    press(Qt::Key_C);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(TMBWritingFragmentMimeType)));
    EXPECT_EQ(data->text(), QStringLiteral("lo bo"));
    EXPECT_EQ(sourceOf(*session), "Hello **bold** words\n"); // a copy changes nothing

    const std::uint64_t end = session->visualMap()->text->size();
    select(end, end);
    // Taken after the caret is placed, so the difference measured below comes from the paste
    // alone.
    const std::uint64_t revision = session->buffer.revision;
    press(Qt::Key_V);
    EXPECT_EQ(session->visualMap()->text->view(), u"Hello bold wordslo bo");
    EXPECT_EQ(session->buffer.revision, revision + 1);
    // The pasted "lo " is plain and "bo" bold again, as they were.
    const std::uint64_t pasted = u"Hello bold words"sv.size();
    // The old text is 16 characters long, so this visits 16 to 20: "lo " at 16 to 18 is plain,
    // "bo" at 19 and 20 is strong. The mask ignores other faces.
    for (std::uint64_t offset = pasted; offset < pasted + 5; ++offset) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(facesAt(offset) & Loftra::TMBFace::strong, offset >= pasted + 3 ? Loftra::TMBFace::strong : 0u);
    }
}

TEST_F(ClipboardCommandsTest, CutDeletesTheSelectionAsOneEdit)
{
    show(u"one two three\n");
    select(4, 8); // "two "
    const std::uint64_t revision = session->buffer.revision;
    press(Qt::Key_X);
    EXPECT_EQ(sourceOf(*session), "one three\n");
    EXPECT_EQ(session->buffer.revision, revision + 1);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("two "));
    // A single undo has to bring back the whole selection, not just part of it.
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(sourceOf(*session), "one two three\n");
}

TEST_F(ClipboardCommandsTest, ACaretCopiesNothing)
{
    show(u"one two\n");
    // Set after show, which clears the clipboard. An empty copy or cut that wrote anything would
    // replace this text.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    select(2, 2);
    press(Qt::Key_C);
    press(Qt::Key_X);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
    EXPECT_EQ(sourceOf(*session), "one two\n");
}

TEST_F(ClipboardCommandsTest, PlainTextFromAnotherProgramIsTypedLiterally)
{
    show(u"one\n");
    QApplication::clipboard()->setText(QStringLiteral("*not emphasis*"));
    select(3, 3);
    press(Qt::Key_V);
    // The asterisks remain in the visual text; read as emphasis markup, they would have vanished
    // from it.
    EXPECT_EQ(session->visualMap()->text->view(), u"one*not emphasis*");
}

TEST_F(ClipboardCommandsTest, AFragmentTravelsFromThePageToThePaneAndPlainTextBack)
{
    show(u"Some **bold** and [a link](notes/b.md) here.\n");
    // Stops one letter short of the link's end, so the fragment has to close the link around a
    // shortened label and still carry the full destination.
    select(5, 19); // "bold and a lin"
    press(Qt::Key_C);
    window->setSourcePaneShown(true);
    TMBWritingTextView* pane = window->sourceView();
    pane->setFocus();
    // Moves the caret past the final newline, so the pasted Markdown follows the old source
    // directly.
    QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
    const std::optional<TMBClipboardFragment> copied =
        TMBClipboardFragmentFromMimeData(*QApplication::clipboard()->mimeData());
    ASSERT_TRUE(copied.has_value());
    EXPECT_NE(copied->markdown.find(u"](notes/b.md)"), std::u16string::npos);
    const std::string before = sourceOf(*session);
    const std::uint64_t revision = session->buffer.revision;
    QTest::keyClick(pane, Qt::Key_V, Qt::ControlModifier);
    // The pane takes the fragment's Markdown, its relative destination included, with the references
    // that only let it stand alone anywhere written plainly: the file reads as a person would write it.
    EXPECT_NE(copied->markdown.find(u"&#"), std::u16string::npos);
    EXPECT_EQ(sourceOf(*session), before + "**bold** and [a lin](notes/b.md)");
    EXPECT_EQ(session->buffer.revision, revision + 1);

    // A copy in the pane is plain text, which the page types literally.
    QTest::keyClick(pane, Qt::Key_Home, Qt::ControlModifier);
    // Four steps from the start of the source select "Some", which stands before any markup.
    for (int step = 0; step < 4; ++step)
        QTest::keyClick(pane, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Some"));
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(TMBWritingFragmentMimeType)));
    QApplication::clipboard()->setText(QStringLiteral("*x*"));
    page()->setFocus();
    // Visual offset 4 lies right after "Some", before the space that precedes the bold word.
    select(4, 4);
    press(Qt::Key_V);
    // Escaping the first asterisk is enough: the second then has nothing to close and stays
    // literal. The nine characters include the original space.
    EXPECT_EQ(sourceOf(*session).substr(0, 9), "Some\\*x* ");
    EXPECT_EQ(session->visualMap()->text->view().substr(0, 8), u"Some*x* ");
}

TEST_F(ClipboardCommandsTest, RelativeDestinationsOfAnotherDocumentAreResolvedAgainstItsFile)
{
    struct Case {
        const char* name;
        std::u16string markdown;
        const char* origin;   // the copying document; empty when unsaved
        const char* document; // the document pasted into; empty when unsaved
        std::string expected; // the target's source after the paste, or the refusal's sentence
        bool refused = false;
    };
    // In the escaped-spaces row, "../my%20c.md" is taken from "/tmp/my docs", which leads to "my
    // c.md" in /tmp, and the space is written as %20 again in the result.
    const Case cases[] = {
        {"a relative link resolves against the copying file", u"[b](notes/b.md)", "/tmp/a/A.md", "/tmp/b/B.md",
         "Text[b](<file:///tmp/a/notes/b.md>)\n"},
        {"a relative picture resolves against its folder", u"![p](pic.png)", "/tmp/a/A.md", "/tmp/b/B.md",
         "Text![p](<file:///tmp/a/pic.png>)\n"},
        {"a heading link names the copying file's heading", u"[h](#part)", "/tmp/a/A.md", "/tmp/b/B.md",
         "Text[h](<file:///tmp/a/A.md#part>)\n"},
        {"a parent folder and escaped spaces", u"[c](../my%20c.md)", "/tmp/my docs/A.md", "/tmp/b/B.md",
         "Text[c](<file:///tmp/my%20c.md>)\n"},
        {"absolute and scheme destinations stay", u"[w](https://example.org/x) [r](/etc/r.md)", "/tmp/a/A.md",
         "/tmp/b/B.md", "Text[w](https://example.org/x) [r](/etc/r.md)\n"},
        {"the same document keeps its relative destinations", u"[b](notes/b.md)", "/tmp/a/A.md", "/tmp/a/A.md",
         "Text[b](notes/b.md)\n"},
        {"an unsaved origin has nothing to resolve against", u"![p](pic.png)", "", "/tmp/b/B.md",
         "Relative clipboard resources require a valid saved file origin", true},
        {"not even in the unsaved document it came from", u"[b](b.md)", "", "",
         "Relative clipboard resources require a valid saved file origin", true},
        {"an unsaved origin with absolute destinations pastes", u"[w](https://example.org/x)", "", "",
         "Text[w](https://example.org/x)\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Loftra::TMBLoftraSession target(u"Text\n");
        // The caret sits between "Text" and the newline, which is why pasted rows expect the link
        // in between.
        target.selectVisualSet(Loftra::TMBPlainSelectionSet({4, 4}));
        Loftra::TMBWritingFragment fragment;
        fragment.markdown = test.markdown;
        fragment.text = test.markdown; // what another program would paste
        const auto data = TMBWritingFragmentMimeData(fragment, std::filesystem::path(test.origin));
        // A refusal arrives as std::invalid_argument. Each branch checks the refused flag, so a
        // paste that succeeds where a refusal was due fails too, and so does the reverse.
        try {
            TMBPasteIntoWritingSelection(target, target.visualSelectionSet(), std::filesystem::path(test.document), *data);
            EXPECT_FALSE(test.refused);
            EXPECT_EQ(sourceOf(target), test.expected);
        } catch (const std::invalid_argument& refusal) {
            EXPECT_TRUE(test.refused);
            EXPECT_EQ(std::string(refusal.what()), test.expected);
            // A refused paste must leave the target untouched.
            EXPECT_EQ(sourceOf(target), "Text\n");
        }
    }
}

TEST_F(ClipboardCommandsTest, APayloadThatIsNotOursToReadIsRefused)
{
    struct Case {
        const char* name;
        Plist::TMBPlistValue payload;
        bool valid;
    };
    // Builds a payload that varies only in version and origin. A null origin is the signal to
    // leave the key out altogether.
    const auto payload = [](Plist::TMBPlistValue version, Plist::TMBPlistValue origin) {
        Plist::TMBPlistDictionary dictionary{{"version", std::move(version)}, {"markdown", std::string("*a*")}};
        if (!origin.get<Plist::TMBPlistNull>())
            dictionary.emplace("origin", std::move(origin));
        return Plist::TMBPlistValue(std::move(dictionary));
    };
    // The number 1 is accepted as an integer or a real, while the text "1" is not, so the type
    // matters as well as the value.
    const Case cases[] = {
        {"version 1", payload(1, std::string()), true},
        {"version 1 as a real", payload(1.0, std::string()), true},
        {"version 2", payload(2, std::string()), false},
        {"a version that is text", payload(std::string("1"), std::string()), false},
        {"no origin", payload(1, Plist::TMBPlistNull{}), false},
        {"not a dictionary", Plist::TMBPlistValue(std::string("*a*")), false},
    };
    show(u"Text\n");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string bytes = Plist::TMBEncodeBinaryPlist(test.payload);
        auto data = std::make_unique<QMimeData>();
        // The size is passed explicitly because a binary plist can contain zero bytes, which would
        // cut short a null-terminated read.
        data->setData(TMBWritingFragmentMimeType, QByteArray(bytes.data(), qsizetype(bytes.size())));
        // Plain text is offered beside the payload, so a refused row also shows that the paste
        // does not fall back to it.
        data->setText(QStringLiteral("a"));
        // The clipboard takes ownership of the data, hence the release.
        QApplication::clipboard()->setMimeData(data.release());
        select(4, 4);
        // Rows share one session and accepted ones change it, so the source is captured anew for
        // each row.
        const std::string before = sourceOf(*session);
        press(Qt::Key_V);
        if (test.valid) {
            EXPECT_NE(sourceOf(*session), before);
        } else {
            EXPECT_EQ(sourceOf(*session), before);
            EXPECT_EQ(window->statusText(), QStringLiteral("The clipboard content is invalid"));
        }
    }
}

} // namespace
} // namespace TMB
