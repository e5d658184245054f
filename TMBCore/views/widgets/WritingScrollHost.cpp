// The scroll host: the arithmetic is TMBScrollGeometry's; here it is applied to the page widget. The
// page is as wide as the viewport (wider when a table or card reaches past it) and the flow is centred
// by the page's own inset rather than by moving the widget, so hit points and drawing agree.

#include "TMBCore/views/widgets/TMBWritingScrollHost.h"

#include "TMBCore/layout/TMBLaidItems.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TMB {

using namespace Loftra;

namespace {

// Room kept right of a table or card that is wider than the flow.
constexpr double overflowMargin = 8;
// The caret's rectangle as the page reveals it: the caret line and the point beside it.
constexpr double caretRevealWidth = 2;

// How far below the first item the items a frame laid out reach, in points.
double laidExtent(const TMBFlowLayoutFrame& frame)
{
    const std::size_t laid = frame.deferredFrom.value_or(frame.items.size());
    if (laid == 0) {
        return 0;
    }
    const TMBPlacedFlowItem& first = frame.items.front();
    const TMBPlacedFlowItem& last = frame.items[laid - 1];
    if (!first.origin || !last.origin || !last.height) {
        return 0;
    }
    return last.origin->y + *last.height - first.origin->y;
}

} // namespace

TMBWritingScrollHost::TMBWritingScrollHost(TMBWritingInputView* page, TMBFlowPoint origin, double maximumFlowWidth,
                                           QWidget* parent)
    : QScrollArea(parent), page_(page), origin_(origin), maximumFlowWidth_(maximumFlowWidth)
{
    if (!page_ || !std::isfinite(origin.x) || !std::isfinite(origin.y) || origin.x < 0 || origin.y < 0) {
        throw std::invalid_argument("scroll host requires actual view/origin");
    }
    if (!(maximumFlowWidth > 0)) {
        throw std::invalid_argument("scroll host requires positive maximum flow width");
    }
    setObjectName(QStringLiteral("TMBWritingScrollHost"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(page_);
    setFocusProxy(page_);
    reconcileViewport();
    page_->contentObserver_ = [this] { followContentHeight(); };
    page_->caretObserver_ = [this] { revealCaret(); };
}

TMBWritingScrollHost::~TMBWritingScrollHost()
{
    page_->contentObserver_ = nullptr;
    page_->caretObserver_ = nullptr;
}

void TMBWritingScrollHost::revealCaret()
{
    const std::shared_ptr<const TMBWritingPresentation>& shown = page_->presentation();
    if (!shown || !shown->caret) {
        return;
    }
    const TMBFlowRect& caret = *shown->caret;
    const QRectF target =
        page_->widgetRect({.x = caret.x, .y = caret.y, .width = caretRevealWidth, .height = caret.height});
    // Margins of half the rectangle around its centre: the whole rectangle comes into view.
    ensureVisible(static_cast<int>(std::round(target.center().x())), static_cast<int>(std::round(target.center().y())),
                  static_cast<int>(std::ceil(target.width() / 2)), static_cast<int>(std::ceil(target.height() / 2)));
}

void TMBWritingScrollHost::followContentHeight()
{
    const std::shared_ptr<const TMBWritingPresentation>& shown = page_->presentation();
    if (reconciling_ || !shown) {
        return;
    }
    const std::optional<double> height = TMBEstimatedContentHeight(shown->frame);
    // While the end is laid out, the estimate moves a little with every slice: the page follows it when
    // it moved by a tenth or the items laid out reach below the page, and takes the measured height at
    // the end.
    const bool nearlyKnown = shown->frame.deferredFrom && height && measuredHeight_ &&
                             std::abs(*height - *measuredHeight_) < *measuredHeight_ / 10 &&
                             laidExtent(shown->frame) <= *measuredHeight_;
    if (height == measuredHeight_ || nearlyKnown) {
        return;
    }
    try {
        reconcileViewport();
    } catch (const std::exception&) {
        // Too small to show a flow: the page keeps its size until the window grows again.
    }
}

void TMBWritingScrollHost::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    if (page_) {
        try {
            reconcileViewport();
        } catch (const std::exception&) {
            // Too small to show a flow: the page keeps its previous size until the window grows again.
        }
    }
}

void TMBWritingScrollHost::reconcileViewport()
{
    if (reconciling_) {
        return;
    }
    reconciling_ = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{reconciling_};

    const double visibleWidth = viewport()->width();
    const double visibleHeight = viewport()->height();
    const TMBScrollViewport viewportSize =
        TMBScrollViewportFor(visibleWidth, visibleHeight, origin_.x, maximumFlowWidth_);
    page_->setViewportFlowWidth(viewportSize.flowWidth);
    const std::shared_ptr<const TMBWritingPresentation>& shown = page_->presentation();
    const bool sameDocument = shown && shown->frame.documentURL == documentURL_;
    if (!page_->isPresentationCurrent() || !sameDocument) {
        page_->refreshInputPresentation();
    }
    double pageWidth = visibleWidth;
    const std::shared_ptr<const TMBWritingPresentation>& current = page_->presentation();
    std::optional<double> contentHeight;
    if (current) {
        // Only items laid out have an origin. The items left for later are stood in for when first read,
        // and a long document's first paint would make them all here only to find nothing; a move changes no
        // item's x, so the items laid out are read as stored.
        TMBEachLaidItemAsStored(current->frame, [&](const TMBPlacedFlowItem& item) {
            if (item.origin && item.table && item.table->width) {
                pageWidth =
                    std::max(pageWidth, viewportSize.inset + item.origin->x + *item.table->width + overflowMargin);
            }
            return true;
        });
        for (const TMBSectionCard& card : current->sectionCards) {
            pageWidth = std::max(pageWidth, viewportSize.inset + card.x + card.width + overflowMargin);
        }
        contentHeight = TMBEstimatedContentHeight(current->frame);
    }
    measuredHeight_ = contentHeight;
    const double pageHeight = TMBScrollPageHeight(contentHeight, visibleHeight, origin_.y);
    page_->resize(static_cast<int>(std::ceil(pageWidth)), static_cast<int>(std::ceil(pageHeight)));
    if (page_->inset_ != viewportSize.inset) {
        page_->inset_ = viewportSize.inset;
        page_->presentationChanged();
    }
}

void TMBWritingScrollHost::scrollToTableCell(std::size_t itemIndex, std::size_t rowIndex, std::size_t columnIndex)
{
    page_->finishDeferredLayout();
    if (!page_->isPresentationCurrent()) {
        throw std::invalid_argument("scroll target presentation stale");
    }
    const TMBFlowLayoutFrame& frame = page_->presentation()->frame;
    if (itemIndex >= frame.items.size()) {
        throw std::invalid_argument("scroll Table item outside frame");
    }
    const TMBPlacedFlowItem& item = frame.items[itemIndex];
    if (!item.origin || !item.table || rowIndex >= item.table->rows.size() ||
        columnIndex >= item.table->columnWidths.size()) {
        throw std::invalid_argument("scroll target not actual Table cell");
    }
    const TMBCTTableRowLayout& row = item.table->rows[rowIndex];
    if (row.cells.size() <= columnIndex || !row.top || !row.height) {
        throw std::invalid_argument("scroll row geometry pending");
    }
    const TMBCTTableCellLayout& cell = row.cells[columnIndex];
    if (!cell.x || !cell.y) {
        throw std::invalid_argument("scroll cell geometry pending");
    }
    const QRectF target = page_->widgetRect({.x = item.origin->x + *cell.x - overflowMargin,
                                             .y = item.origin->y + *row.top,
                                             .width = item.table->columnWidths[columnIndex],
                                             .height = *row.height});
    ensureVisible(static_cast<int>(target.center().x()), static_cast<int>(target.center().y()),
                  static_cast<int>(target.width() / 2), static_cast<int>(target.height() / 2));
}

} // namespace TMB
