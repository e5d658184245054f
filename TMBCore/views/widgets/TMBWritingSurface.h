#pragma once
// The view base of every page that shows a document in the writing form. It borrows a session, knows
// where the flow starts, the gap between blocks and the width the flow is laid out at, holds the
// prepared presentation and draws it through the one drawing path the snapshot tool and printing use,
// so the page, a snapshot and a print look alike. A presentation is either prepared here from the live
// session or installed from outside, with the session state it belongs to captured beside it.

#include "TMBCore/layout/TMBLayout.h"
#include "TMBCore/views/widgets/TMBPictureReader.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace TMB {

using TMBTypographyProvider = std::function<Loftra::TMBWritingTypography(const Loftra::TMBLoftraSession&)>;

class TMBWritingSurface : public QWidget {
public:
    // Throws "surface requires borrowed Session and typography".
    TMBWritingSurface(Loftra::TMBLoftraSession* session, TMBTypographyProvider typography, Loftra::TMBFlowPoint origin,
                      double gap, QWidget* parent = nullptr);

    double layoutWidth() const;
    void setViewportFlowWidth(double width);

    void refreshFromSession();
    void installPreparedPresentation(std::shared_ptr<const Loftra::TMBWritingPresentation> presentation);
    void resumeFromSession();
    void invalidatePresentation();
    bool isPresentationCurrent() const;
    const std::shared_ptr<const Loftra::TMBWritingPresentation>& presentation() const { return presentation_; }
    std::optional<double> documentHeight() const;
    std::size_t pendingOwnerCount() const;
    std::size_t pendingDecorationCount() const;
    void setProposalOverlay(std::shared_ptr<const Loftra::TMBProposalOverlay> overlay);
    const std::shared_ptr<const Loftra::TMBProposalOverlay>& proposalOverlay() const { return proposalOverlay_; }
    void setMouseHandler(std::function<void(Loftra::TMBFlowPoint)> handler) { mouse_ = std::move(handler); }
    // Throws "captured presentation origin stale".
    Loftra::TMBFlowHitRecord hitForDisplaySession(const Loftra::TMBLoftraSession& session, Loftra::TMBFlowPoint point);

    // Whether the palette's window colour is dark; drawing and prepared colours follow it.
    bool darkAppearance() const;
    Loftra::TMBFlowPoint flowOrigin() const { return origin_; }
    double flowGap() const { return gap_; }
    // The system colours of the palette the page is drawn with (the engine's colour interface).
    Graphics::SystemColors systemColors() const;
    // A flow rectangle in widget coordinates.
    QRectF widgetRect(const Loftra::TMBFlowRect& rect) const;
    // Told whenever the page shows a new presentation or shifts its flow, so the owner can place the
    // widgets it keeps over the page (task check boxes) again.
    void setPresentationObserver(std::function<void()> observer) { presented_ = std::move(observer); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Point of a widget position in flow coordinates (the widget's own coordinates, shifted by the
    // horizontal inset the scroll host gives the page to centre the flow).
    Loftra::TMBFlowPoint flowPoint(QPointF position) const;
    // Repaints where the new presentation draws differently from the shown one, and tells the
    // presentation observer.
    void presentationChanged();
    // Asks the scroll host to bring the presentation's caret into view (after the writer's input).
    void revealCaret();
    // The colours and the picture loader presentations are prepared with.
    Loftra::TMBAssetEnvironment assetEnvironment() const;
    // Shows the presentation again once pictures decoded in the background are ready.
    virtual void picturesArrived();

    Loftra::TMBLoftraSession* session_;

private:
    friend class TMBWritingScrollHost;
    struct CapturedOrigin {
        std::shared_ptr<const Loftra::TMBPieceText> source;
        // Held, not copied: the session replaces its map on every change, so the same map proves the
        // same writing text without reading it.
        std::shared_ptr<const Loftra::TMBVisualMap> shown;
        Loftra::TMBSelectionSet raw;
        Loftra::TMBSelectionSet visual;
        std::uint64_t revision = 0;
        Loftra::TMBWritingMode mode = Loftra::TMBWritingMode::writing;
    };

    TMBTypographyProvider typography_;
    Loftra::TMBFlowPoint origin_;
    double gap_;
    std::optional<double> viewportFlowWidth_;
    std::shared_ptr<const Loftra::TMBWritingPresentation> presentation_;
    std::optional<CapturedOrigin> capturedOrigin_;
    std::function<void(Loftra::TMBFlowPoint)> mouse_;
    std::function<void()> presented_;
    // The scroll host's: told with every new presentation, so the page follows a change of content height.
    std::function<void()> contentObserver_;
    // The scroll host's: told after the writer's input showed a new caret, so the page scrolls to it.
    std::function<void()> caretObserver_;
    bool external_ = false;
    std::shared_ptr<const Loftra::TMBProposalOverlay> proposalOverlay_;
    double inset_ = 0; // the scroll host's horizontal shift of the flow
    // What the widget's pixels show: the presentation and the inset it was painted at; null when unknown
    // (nothing painted yet, or a dirty rectangle filled without a current presentation).
    std::shared_ptr<const Loftra::TMBWritingPresentation> shown_;
    double shownInset_ = 0;
    std::shared_ptr<Loftra::TMBLocalImageLoader> pictures_ = TMBMakePictureLoader(TMBPictureDecoding::background);
};

} // namespace TMB
