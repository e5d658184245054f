// Find in the writing text from the toolbar's search field and the Edit ▸ Find items. A match becomes
// the page's selection; searches keep no state, so repeated Find Next walks through the matches.

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBWritingFind.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QLineEdit>

#include <exception>

namespace TMB {

bool TMBWritingWindow::canFindWritingText()
{
    if (refreshing_ || shown_.commitFailed || (page_ && page_->hasMarkedText()) || sourcePaneHasFocus()) {
        reportDocumentStatus(QStringLiteral("Finish the current editor input before finding visual text."));
        return false;
    }
    return true;
}

void TMBWritingWindow::showFind()
{
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

void TMBWritingWindow::findWritingText(bool backwards)
{
    if (!canFindWritingText())
        return;
    const QString query = searchField_->text();
    if (query.isEmpty()) {
        reportDocumentStatus(QStringLiteral("Enter text to find."));
        return showFind();
    }
    const Loftra::TMBSelectionSet current = session_->visualSelectionSet();
    const Loftra::TMBSlice selection{std::min(current.active.anchor, current.active.caret),
                                     std::max(current.active.anchor, current.active.caret)};
    const std::optional<Loftra::TMBSlice> match =
        TMBFindWritingMatch(session_->visualMap()->text->view(), query, selection, backwards);
    if (!match)
        return reportDocumentStatus(QStringLiteral("No match."));
    Loftra::TMBSelectionSet found = Loftra::TMBPlainSelectionSet({.anchor = match->begin, .caret = match->end});
    found.caretEdge = Loftra::TMBSelectionEdge::trailing;
    try {
        // The match must map to the source; the mapped set itself is not kept.
        (void)session_->mappedSourceSet(found);
        if (TMBWritingInputView* page = writingInputView())
            page->selectVisualSet(found);
    } catch (const std::exception& refusal) {
        return reportDocumentStatus(QStringLiteral("Match could not be selected: ") + QString::fromUtf8(refusal.what()));
    }
    reportDocumentStatus(QString());
}

void TMBWritingWindow::searchDocument()
{
    if (searchField_->text().isEmpty())
        return reportDocumentStatus(QString());
    findWritingText(false);
}

} // namespace TMB
