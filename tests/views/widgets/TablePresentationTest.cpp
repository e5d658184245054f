// Tab-stop columns for pipe tables in a Qt text document of the writing text: column starts and
// alignments, bold header cells, row spacing, the returned width, and tables left plain when the
// writing text does not match the parse.

#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/views/widgets/TMBTablePresentation.h"
#include "support/QtTestApplication.h"

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Copies the session's writing text into a string Qt can lay out. QChar and char16_t are both one
// UTF-16 unit, so the cast needs no conversion, and the QString owns its copy once the view is
// gone.
QString writingText(const Loftra::TMBLoftraSession& session)
{
    const std::u16string_view text = session.visualMap()->text->view();
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

// Walks the blocks from the top and returns the first match, or an invalid block when no text
// starts that way. The prefix must therefore be unique among the rows: "a\tb" finds the header
// row, whose cells are separated by tabs.
QTextBlock blockStarting(const QTextDocument& document, const QString& text)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (block.text().startsWith(text))
            return block;
    return {};
}

TEST(TablePresentationTest, NarrowColumnsGetTheirMinimumWidthAndTheAlignmentsOfTheirHeader)
{
    Testing::qtTestApplication();
    // The delimiter row gives the second column right and the third column centre alignment; the
    // first has no colon.
    const Loftra::TMBLoftraSession session(u"Intro\n\n| a | b | c |\n|---|--:|:-:|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n");
    QTextDocument document;
    document.setPlainText(writingText(session));
    const double width = TMBApplyTablePresentation(document, *session.parseResult(), *session.visualMap(), 300);
    // Three columns of at least 120 come to 360, so the width returned exceeds the 300 offered.
    EXPECT_GE(width, 3 * 120.0);

    const QTextBlock header = blockStarting(document, QStringLiteral("a\tb"));
    ASSERT_TRUE(header.isValid());
    const QList<QTextOption::Tab> tabs = header.blockFormat().tabPositions();
    // Three columns need two tab stops, as the first column starts at the line's own start.
    ASSERT_EQ(tabs.size(), 2);
    EXPECT_EQ(tabs[0].type, QTextOption::RightTab);
    EXPECT_DOUBLE_EQ(tabs[0].position, 120 + 96); // the second column's start plus its width
    EXPECT_EQ(tabs[1].type, QTextOption::CenterTab);
    // A centre tab stands at the middle of its column: the third starts at 240 and is 96 wide,
    // giving 288.
    EXPECT_DOUBLE_EQ(tabs[1].position, 240 + 48);
    EXPECT_EQ(header.begin().fragment().charFormat().fontWeight(), QFont::Bold);

    const QTextBlock body = blockStarting(document, QStringLiteral("1\t2"));
    EXPECT_NE(body.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    // A row followed by another keeps a margin of 4, while the table's last row, checked next,
    // gets 12.
    EXPECT_DOUBLE_EQ(body.blockFormat().bottomMargin(), 4);
    EXPECT_DOUBLE_EQ(blockStarting(document, QStringLiteral("4\t5")).blockFormat().bottomMargin(), 12);
    EXPECT_TRUE(blockStarting(document, QStringLiteral("Intro")).blockFormat().tabPositions().isEmpty());
}

TEST(TablePresentationTest, AWideCellWidensItsColumn)
{
    Testing::qtTestApplication();
    const Loftra::TMBLoftraSession session(u"| a | b |\n|---|---|\n| a rather long cell of text | x |\n");
    QTextDocument document;
    document.setPlainText(writingText(session));
    // The width offered is 100, less than even one minimum column, so the widening must come from
    // the cell's text.
    const double width = TMBApplyTablePresentation(document, *session.parseResult(), *session.visualMap(), 100);
    const QList<QTextOption::Tab> tabs = blockStarting(document, QStringLiteral("a\tb")).blockFormat().tabPositions();
    ASSERT_EQ(tabs.size(), 1);
    EXPECT_GT(tabs[0].position, 120.0);
    // The last column starts at the tab, keeps its minimum width of 96 and is followed by the gap
    // of 24, which together end the table.
    EXPECT_DOUBLE_EQ(width, tabs[0].position + 96 + 24);
}

// The document holds the table of one session and the call gets the parse of that session with the
// map of another. Such a mismatch must leave the blocks without tab stops rather than place them
// from wrong offsets.
TEST(TablePresentationTest, AWritingTextThatDoesNotMatchTheParseStaysPlain)
{
    Testing::qtTestApplication();
    const Loftra::TMBLoftraSession session(u"| a | b |\n|---|---|\n| 1 | 2 |\n");
    const Loftra::TMBLoftraSession other(u"Nothing but a paragraph\n");
    QTextDocument document;
    document.setPlainText(writingText(session));
    // The map of another text has no cell records for this table's cells.
    TMBApplyTablePresentation(document, *session.parseResult(), *other.visualMap(), 300);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        EXPECT_TRUE(block.blockFormat().tabPositions().isEmpty());
}

} // namespace
} // namespace TMB
