// Copy, Cut and Paste typed on the writing page of a real window, offscreen, with the system clipboard
// of the test process.

#include "TMBCore/markdown/TMBTextHelpers.h"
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

std::string sourceOf(const Loftra::TMBLoftraSession& session)
{
    return Loftra::TMBToUTF8(session.buffer.text->view());
}

class ClipboardCommandsTest : public ::testing::Test {
protected:
    void show(std::u16string text)
    {
        Testing::qtTestApplication();
        QApplication::clipboard()->clear();
        session = std::make_unique<Loftra::TMBLoftraSession>(std::move(text));
        window = std::make_unique<TMBWritingWindow>(*session);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        page()->setFocus();
    }

    QWidget* page() const { return window->writingPage()->widget(); }

    void select(std::uint64_t begin, std::uint64_t end)
    {
        session->selectVisualSet(Loftra::TMBPlainSelectionSet({begin, end}));
        window->refreshFromSession();
    }

    void press(Qt::Key key) { QTest::keyClick(page(), key, Qt::ControlModifier); }

    std::uint32_t facesAt(std::uint64_t offset) const
    {
        for (const Loftra::TMBVisualRun& run : session->visualMap()->runs)
            if (run.visual.begin <= offset && offset < run.visual.end)
                return run.faces;
        return 0;
    }

    std::unique_ptr<Loftra::TMBLoftraSession> session;
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(ClipboardCommandsTest, CopyAndPasteCarryTheFormatting)
{
    show(u"Hello **bold** words\n");
    select(3, 8); // "lo bo"
    press(Qt::Key_C);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(TMBWritingFragmentMimeType)));
    EXPECT_EQ(data->text(), QStringLiteral("lo bo"));
    EXPECT_EQ(sourceOf(*session), "Hello **bold** words\n"); // a copy changes nothing

    const std::uint64_t end = session->visualMap()->text->size();
    select(end, end);
    const std::uint64_t revision = session->buffer.revision;
    press(Qt::Key_V);
    EXPECT_EQ(session->visualMap()->text->view(), u"Hello bold wordslo bo");
    EXPECT_EQ(session->buffer.revision, revision + 1);
    // The pasted "lo " is plain and "bo" bold again, as they were.
    const std::uint64_t pasted = u"Hello bold words"sv.size();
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
    ASSERT_TRUE(session->undo());
    EXPECT_EQ(sourceOf(*session), "one two three\n");
}

TEST_F(ClipboardCommandsTest, ACaretCopiesNothing)
{
    show(u"one two\n");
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
    EXPECT_EQ(session->visualMap()->text->view(), u"one*not emphasis*");
}

} // namespace
} // namespace TMB
