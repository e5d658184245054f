// The output view: its own session copy, prepared through the output layout and installed on the surface.

#include "TMBCore/workspace/TMBWritingOutputView.h"

#include "TMBCore/views/widgets/TMBPictureReader.h"

#include <QMouseEvent>

namespace TMB {

// Shows a private copy of a session at a fixed output width. The copy must exist before the
// surface base, which receives its pointer. Construction leaves a one-pixel-high widget;
// prepareAtWidth then builds the layout and keeps it in layout_, which validatePrintWidth reads,
// so a print check passes only after a successful preparation.
TMBWritingOutputView::TMBWritingOutputView(const Loftra::TMBLoftraSession& session,
                                           std::optional<std::string> documentURL, double width,
                                           std::optional<Loftra::TMBPublishStyle> style, QWidget* parent)
    : Detail::TMBOutputSnapshot{std::make_unique<Loftra::TMBLoftraSession>(session)},
      TMBWritingSurface(
          snapshot.get(),
          [this](const Loftra::TMBLoftraSession& shown) {
              return Loftra::TMBPublishWritingTypography(shown, documentURL_, style_, systemColors());
          },
          {Loftra::TMBOutputFlow::originX, 0}, Loftra::TMBOutputFlow::gap, parent),
      documentURL_(std::move(documentURL)),
      style_(std::move(style))
{
    setFocusPolicy(Qt::NoFocus);
    // The width is rounded and held to at least 1, so 0.3 gives 1 and 612.6 gives 613.
    resize(qMax(1, qRound(width)), 1);
}

bool TMBWritingOutputView::prepareAtWidth(double width, QString* error)
{
    try {
        Loftra::TMBOutputLayout prepared = Loftra::TMBPrepareOutputLayout(
            *snapshot, documentURL_, style_, width,
            {.colors = systemColors(), .images = TMBMakePictureLoader(TMBPictureDecoding::inPlace)});
        setViewportFlowWidth(prepared.flowWidth);
        resize(int(prepared.width), int(prepared.height));
        installPreparedPresentation(prepared.presentation);
        // Stored last, so that a throw in any step above leaves the previous layout_ for the
        // handler to read.
        layout_ = std::move(prepared);
        return true;
    } catch (const std::exception& refusal) {
        // Puts back the flow width of the last successful layout; after a failed first preparation
        // there is none to restore.
        if (layout_)
            setViewportFlowWidth(layout_->flowWidth);
        if (error)
            *error = QString::fromUtf8(refusal.what());
        return false;
    }
}

bool TMBWritingOutputView::validatePrintWidth(double width, double height, QString* error) const
{
    // A missing layout fails with the same message as a size that does not fit.
    if (layout_ && Loftra::TMBPrintSizeFits(*layout_, width, height))
        return true;
    if (error)
        *error = QString::fromUtf8(Loftra::TMBPrintBandTooLargeSentence);
    return false;
}

void TMBWritingOutputView::mousePressEvent(QMouseEvent* event)
{
    // Accepting without calling the base handler keeps the press from reaching the parent widget.
    event->accept();
}

} // namespace TMB
