// Find in the writing text from the toolbar's search field, the Find panel and the Edit ▸ Find items.
// A match becomes the page's selection and is scrolled into view; searches keep no state, so repeated
// Find Next walks through the matches. Find refuses while any editor holds input the session does not,
// so the text searched is the text the page shows.

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBCommandActions.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingFind.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>

#include <exception>

namespace TMB {

namespace {

// Searches the visual text from the current selection and selects what it finds. The toolbar field
// and the panel's query both end in selectVisualMatch, after canFindWritingText has checked that
// no editor input is pending. Its answer is a sentence, shown in the panel's label, the status
// line or both, depending on the way in and on whether the panel is visible. The panel is built on
// first use, so its query and label pointers are null until then.
const QString enterTextSentence = QStringLiteral("Enter text to find.");
const QString matchSelectedSentence = QStringLiteral("Match selected.");

// The panel's size and its children's places, top-left origin.
constexpr QSize findPanelSize{420, 116};
// With 16 at each side, a width of 420 leaves 388 for the field. Next ends at 312 + 92 = 404,
// level with the field's right edge, and Previous ends at 304, 8 before Next.
constexpr QRect queryFrame{16, 20, 388, 24};
constexpr QRect previousFrame{212, 54, 92, 28};
constexpr QRect nextFrame{312, 54, 92, 28};
constexpr QRect resultFrame{16, 88, 388, 20};

// "Match selected." is the normal outcome: the status line stays empty for it.
QString statusFor(const QString& answer)
{
    return answer == matchSelectedSentence ? QString() : answer;
}

} // namespace

bool TMBWritingWindow::canFindWritingText()
{
    // The null tests on page_ and writingInputView() must stay in front of the calls through them.
    // A failed check reports its sentence here, so callers simply return.
    const bool ready = !refreshing_ && !shown_.commitFailed && !(page_ && page_->hasMarkedText()) &&
                       !sourceView_->isComposing() && !sourcePaneHasFocus() && writingInputView() &&
                       writingInputView()->isPresentationCurrent();
    if (!ready)
        reportDocumentStatus(QStringLiteral("Finish the current editor input before finding visual text."));
    return ready;
}

void TMBWritingWindow::showFind()
{
    // A visible toolbar field is preferred to the panel. This path needs no readiness check
    // because it just moves the focus and searches nothing.
    if (toolbar_->isVisible() && searchField_->isVisibleTo(this)) {
        searchField_->setFocus(Qt::ShortcutFocusReason);
        searchField_->selectAll();
        return;
    }
    if (!canFindWritingText())
        return;
    // Built once and owned by the window; later calls show the same dialog again, with its query
    // and its place kept.
    if (!findPanel_) {
        findPanel_ = new QDialog(this, Qt::Tool);
        findPanel_->setWindowTitle(QStringLiteral("Find"));
        findPanel_->setFixedSize(findPanelSize);
        findQuery_ = new QLineEdit(findPanel_);
        findQuery_->setGeometry(queryFrame);
        findQuery_->setPlaceholderText(QStringLiteral("Find in visual text"));
        findQuery_->setAccessibleName(QStringLiteral("Find in visual text"));
        QAction* next = TMBMakeCommandAction(QStringLiteral("Next"), QString(Command::findWritingNext), this, findPanel_);
        QAction* previous =
            TMBMakeCommandAction(QStringLiteral("Previous"), QString(Command::findWritingPrevious), this, findPanel_);
        connect(findQuery_, &QLineEdit::returnPressed, next, &QAction::trigger);
        for (const auto& [action, frame] : {std::pair{previous, previousFrame}, std::pair{next, nextFrame}}) {
            auto* button = new QPushButton(action->text(), findPanel_);
            button->setGeometry(frame);
            // Return in the query already triggers Next. Push buttons in a QDialog are
            // auto-default unless told otherwise, so the same key press would click one of them as
            // well.
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, action, &QAction::trigger);
        }
        findResult_ = new QLabel(enterTextSentence, findPanel_);
        findResult_->setGeometry(resultFrame);
        QFont small = findResult_->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        findResult_->setFont(small);
        // Centres the panel on the window by subtracting half its size, 210 and 58.
        findPanel_->move(geometry().center() - QPoint(findPanelSize.width() / 2, findPanelSize.height() / 2));
    }
    findPanel_->show();
    findPanel_->raise();
    findPanel_->activateWindow();
    findQuery_->setFocus();
}

void TMBWritingWindow::closeTransientEditors()
{
    // Hiding instead of deleting keeps the query for the next Find Next.
    if (findPanel_)
        findPanel_->hide();
}

QString TMBWritingWindow::selectVisualMatch(const QString& query, bool backwards)
{
    const Loftra::TMBSelectionSet current = session_->visualSelectionSet();
    // The anchor lies behind the caret in a backwards selection, so the two are put in order to
    // form a valid slice.
    const Loftra::TMBSlice selection{std::min(current.active.anchor, current.active.caret),
                                     std::max(current.active.anchor, current.active.caret)};
    const std::optional<Loftra::TMBSlice> match =
        TMBFindWritingMatch(session_->visualMap()->text->view(), query, selection, backwards);
    if (!match)
        return QStringLiteral("No match.");
    // The match is selected with the caret at its end. The next search reads this selection as its
    // starting point, which is how repeated searches move on.
    Loftra::TMBSelectionSet found = Loftra::TMBPlainSelectionSet({.anchor = match->begin, .caret = match->end});
    found.caretEdge = Loftra::TMBSelectionEdge::trailing;
    TMBWritingInputView* page = writingInputView();
    try {
        // The match must map to the source; the mapped set itself is not kept.
        (void)session_->mappedSourceSet(found);
        if (page)
            page->selectVisualSet(found);
    } catch (const std::exception& refusal) {
        return QStringLiteral("Match could not be selected: ") + QString::fromUtf8(refusal.what());
    }
    scrollCaretIntoView();
    return matchSelectedSentence;
}

void TMBWritingWindow::findWritingText(bool backwards)
{
    if (!canFindWritingText())
        return;
    // Text in the panel's query wins, even while the panel is hidden; the toolbar field is used
    // when the query is empty or not yet built.
    const QString query = findQuery_ && !findQuery_->text().isEmpty() ? findQuery_->text() : searchField_->text();
    if (query.isEmpty()) {
        if (findResult_)
            findResult_->setText(enterTextSentence);
        // The status line speaks just when the panel's own label cannot be seen.
        if (!findPanel_ || !findPanel_->isVisible())
            reportDocumentStatus(enterTextSentence);
        return showFind();
    }
    const QString answer = selectVisualMatch(query, backwards);
    if (findResult_)
        findResult_->setText(answer);
    // Here a success clears the status line, while "No match." is passed on unchanged; the label
    // above shows either sentence in full.
    if (!findPanel_ || !findPanel_->isVisible())
        reportDocumentStatus(statusFor(answer));
}

void TMBWritingWindow::searchDocument()
{
    // An emptied field clears the last search's message, even while pending input would make a
    // search refuse.
    if (searchField_->text().isEmpty())
        return reportDocumentStatus(QString());
    if (canFindWritingText())
        reportDocumentStatus(statusFor(selectVisualMatch(searchField_->text(), false)));
}

} // namespace TMB
