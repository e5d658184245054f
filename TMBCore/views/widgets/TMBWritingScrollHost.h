#pragma once
// The scroll area around the writing page. It keeps the flow at a readable width, centres it in the
// visible area by shifting the page's flow coordinates, sizes the page to the laid-out content (never
// below the viewport; estimated while the end of a large document is still being laid out) and keeps the presentation fresh when the viewport changes.

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QScrollArea>

#include <optional>
#include <string>

namespace TMB {

class TMBWritingScrollHost : public QScrollArea {
public:
    // Throws "scroll host requires actual view/origin" and "scroll host requires positive maximum flow width".
    TMBWritingScrollHost(TMBWritingInputView* page, Loftra::TMBFlowPoint origin, double maximumFlowWidth,
                         QWidget* parent = nullptr);
    ~TMBWritingScrollHost() override;

    TMBWritingInputView* page() const { return page_; }
    // Flow width, centring inset, presentation and page size for the current viewport; throws
    // "scroll viewport too small".
    void reconcileViewport();
    std::optional<double> measuredDocumentHeight() const { return measuredHeight_; }
    // The document the shown presentation must belong to (its file URL, none for an untitled one).
    void setDocumentURL(std::optional<std::string> url) { documentURL_ = std::move(url); }
    void scrollToTableCell(std::size_t item, std::size_t row, std::size_t column);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Reconciles when a new presentation's content height differs from the measured one: typing that
    // adds or removes lines grows or shrinks the page (a constant-time check on every other keystroke),
    // and the estimated height follows the layout of a large document's end.
    void followContentHeight();
    // Scrolls the least that shows the caret of the page's presentation (2 points wide, its height).
    void revealCaret();

    TMBWritingInputView* page_;
    Loftra::TMBFlowPoint origin_;
    double maximumFlowWidth_;
    std::optional<double> measuredHeight_;
    bool reconciling_ = false;
    std::optional<std::string> documentURL_;
};

} // namespace TMB
