// The tools next to the text: the format palette floats by a selection in the page, and when it is not
// wanted the table bar or the formula bar may take its place (in that order). The palette never takes
// the focus from the page.

#include "TMBCore/window/TMBContextPalette.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QApplication>
#include <QSplitter>

#include <algorithm>

namespace TMB {

namespace {

// Distances from the caret and from the page's edges.
constexpr double caretGap = 10;
constexpr double edgeGap = 8;
constexpr double topGap = 12;

double clamped(double value, double low, double high)
{
    return high < low ? low : std::clamp(value, low, high);
}

} // namespace

std::optional<QRectF> TMBContextPaletteFrame(const QRectF& page, QSizeF palette, const std::optional<QRectF>& caret)
{
    double centre = page.center().x();
    double top = page.top() + topGap;
    if (caret) {
        if (!caret->intersects(page))
            return std::nullopt;
        centre = caret->center().x();
        top = caret->top() - caretGap - palette.height();
        if (top < page.top() + edgeGap)
            top = caret->bottom() + caretGap;
    }
    const double x = clamped(centre - palette.width() / 2, page.left() + edgeGap, page.right() - palette.width() - edgeGap);
    const double y = clamped(top, page.top() + edgeGap, page.bottom() - palette.height() - edgeGap);
    return QRectF(QPointF(x, y), palette);
}

bool TMBWritingWindow::contextPaletteWanted() const
{
    const TMBWritingInputView* input = writingInputView();
    if (!input || showsFolderPage_ || focusTools_ || !isActiveWindow() || QApplication::focusWidget() != input ||
        !input->isPresentationCurrent() || input->hasMarkedText() || sourceView_->isComposing())
        return false;
    const Loftra::TMBSelectionSet selection = session_->visualSelectionSet();
    const bool selected = std::any_of(selection.spans.begin(), selection.spans.end(),
                                      [](const Loftra::TMBSlice& span) { return span.begin != span.end; }) ||
                          selection.active.anchor != selection.active.caret;
    // Counted last: it visits every item laid out, and a bare caret, the common case, wants no palette.
    return selected && input->pendingOwnerCount() == 0;
}

void TMBWritingWindow::updateContextTools()
{
    if (!contextPalette_ || !page_ || !isVisible())
        return;
    const bool wanted = contextPaletteWanted();
    std::optional<QRect> frame;
    if (wanted) {
        const bool cards = session_->mode == Loftra::TMBWritingMode::cards;
        for (QWidget* button : sectionMoveButtons_)
            button->setVisible(cards);
        contextPalette_->adjustSize();
        QWidget* parent = contextPalette_->parentWidget();
        const QRectF page(page_->widget()->mapTo(parent, QPoint(0, 0)), QSizeF(page_->widget()->size()));
        std::optional<QRectF> caret;
        // The caret as the page shows it now: the palette never makes the page lay out the rest of a document.
        const TMBWritingInputView* input = writingInputView();
        if (const auto& presentation = input->presentation(); presentation && presentation->caret) {
            const Loftra::TMBFlowRect& at = *presentation->caret;
            const QRectF inPage = input->widgetRect({.x = at.x, .y = at.y, .width = 1, .height = at.height});
            caret = QRectF(input->mapTo(parent, inPage.topLeft().toPoint()), inPage.size());
        }
        if (const std::optional<QRectF> placed = TMBContextPaletteFrame(page, QSizeF(contextPalette_->sizeHint()), caret))
            frame = placed->toRect();
    }
    if (frame) {
        if (contextPalette_->geometry() != *frame)
            contextPalette_->setGeometry(*frame);
        contextPalette_->show();
        contextPalette_->raise();
    } else {
        contextPalette_->hide();
    }
    updateContextBars(!wanted);
}

} // namespace TMB
