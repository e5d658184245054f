// A key typed in the source pane leaves the line it edited shaped for the paint that follows, and the pane
// then shows exactly the pixels of a pane given the same text afresh.

#include "TMBCore/views/widgets/TMBWritingTextView.h"
#include "support/AgreeingTextOwner.h"
#include "support/QtTestApplication.h"

#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace TMB {
namespace {

QImage shown(TMBWritingTextView& view)
{
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(SourceShaping, TheLineTypedInKeepsItsGlyphsAndDrawsAsAFreshPane)
{
    QApplication& application = Testing::qtTestApplication();
    (void)application;
    const std::u16string text = u"# A heading\n\nA line of the pane, \u05E9\u05DC\u05D5\u05DD and e\u0301 too\nlast line";
    Testing::AgreeingTextOwner owner;
    TMBWritingTextView typed;
    typed.setWritingOwner(&owner);
    typed.mirrorSource(text);
    typed.resize(500, 200);
    typed.show();
    QTextCursor caret(typed.document()->findBlockByNumber(2));
    caret.movePosition(QTextCursor::EndOfBlock);
    typed.setTextCursor(caret);
    QTest::keyClick(&typed, Qt::Key_X, Qt::NoModifier);
    QTest::keyClick(&typed, Qt::Key_Backspace, Qt::NoModifier);
    QTest::keyClick(&typed, Qt::Key_Y, Qt::NoModifier);
    ASSERT_EQ(typed.document()->findBlockByNumber(2).text().toStdU16String(),
              u"A line of the pane, \u05E9\u05DC\u05D5\u05DD and e\u0301 tooy");
    EXPECT_TRUE(typed.textCursor().block().layout()->cacheEnabled());

    TMBWritingTextView fresh;
    fresh.setWritingOwner(&owner);
    fresh.mirrorSource(typed.document()->toPlainText().toStdU16String());
    fresh.resize(typed.size());
    fresh.show();
    fresh.setTextCursor(QTextCursor(fresh.document()->findBlockByNumber(0)));
    typed.setTextCursor(QTextCursor(typed.document()->findBlockByNumber(0)));
    typed.clearFocus();
    fresh.clearFocus();
    EXPECT_EQ(shown(typed), shown(fresh));
}

} // namespace
} // namespace TMB
