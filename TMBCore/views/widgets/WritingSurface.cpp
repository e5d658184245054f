// The writing surface: flow width, the held presentation and whether it is current, the captured
// origin of an installed presentation, hit testing through the flow layout, and painting through the
// layout's one drawing path (cairo into an image of the dirty rectangle, then onto the widget).

#include "TMBCore/views/widgets/TMBWritingSurface.h"

#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBLaidItems.h"
#include "TMBCore/layout/TMBPresentationDrawing.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBPaletteColors.h"
#include "TMBCore/views/widgets/TMBPresentationRelease.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TMB {

using namespace Loftra;

namespace {

// Puts `next` where `held` was; the replaced presentation is freed off the main thread once painted over.
void replaceHeld(std::shared_ptr<const TMBWritingPresentation>& held,
                 std::shared_ptr<const TMBWritingPresentation> next)
{
    if (held == next) {
        return; // retiring the one still held would only delay the release of the one retired before
    }
    std::swap(held, next);
    TMBRetirePresentation(std::move(next));
}

// The owners a presentation's frame left pending among the items it laid out. A presentation never changes,
// and the window asks about the one shown several times after each key (the palette, the status), each time a
// walk over every item laid out: the last count is kept with the presentation it counts. The weak pointer
// keeps that presentation's control block, so no later presentation can share it.
std::size_t pendingOwnersOf(const std::shared_ptr<const TMBWritingPresentation>& presentation)
{
    struct Counted {
        std::weak_ptr<const TMBWritingPresentation> presentation;
        std::size_t pending = 0;
    };
    static Counted last;
    if (!last.presentation.owner_before(presentation) && !presentation.owner_before(last.presentation))
        return last.pending;
    // Items left for a later layout are not refused: only those laid out are counted.
    std::size_t pending = 0;
    TMBEachLaidItemAsStored(presentation->frame, [&pending](const TMBPlacedFlowItem& item) {
        pending += (item.kind == TMBPlacementKind::pending || !item.origin || !item.reason.empty()) &&
                   !TMBEstimatedPlacement(item);
        return true;
    });
    last = {.presentation = presentation, .pending = pending};
    return pending;
}

} // namespace

TMBWritingSurface::TMBWritingSurface(TMBLoftraSession* session, TMBTypographyProvider typography, TMBFlowPoint origin,
                                     double gap, QWidget* parent)
    : QWidget(parent), session_(session), typography_(std::move(typography)), origin_(origin), gap_(gap)
{
    if (!session_ || !typography_) {
        throw std::invalid_argument("surface requires borrowed Session and typography");
    }
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The loader belongs to the surface, so a raster that arrives finds the surface alive.
    pictures_->setRasterObserver([this] {
        try {
            picturesArrived();
        } catch (const std::exception&) {
            // The page keeps what it showed; the next edit or refresh shows the picture.
        }
    });
}

Loftra::TMBAssetEnvironment TMBWritingSurface::assetEnvironment() const
{
    return {.colors = systemColors(), .images = pictures_};
}

void TMBWritingSurface::picturesArrived()
{
    if (!external_) {
        refreshFromSession();
    }
}

double TMBWritingSurface::layoutWidth() const
{
    return viewportFlowWidth_ ? *viewportFlowWidth_ : width() - 2 * origin_.x;
}

void TMBWritingSurface::setViewportFlowWidth(double flowWidth)
{
    if (!std::isfinite(flowWidth) || flowWidth <= 0) {
        throw std::invalid_argument("viewport flow width invalid");
    }
    // The scroll host sets the width again after every edit made through it: the same width leaves the
    // presentation as it is, and the edit's own change paints the band it changed.
    if (viewportFlowWidth_ == flowWidth) {
        return;
    }
    viewportFlowWidth_ = flowWidth;
    update();
}

void TMBWritingSurface::refreshFromSession()
{
    if (external_) {
        throw std::invalid_argument("resume external presentation before live refresh");
    }
    const TMBWritingTypography typography = typography_(*session_);
    TMBPresentationRequest request{.width = layoutWidth(),
                                   .origin = origin_,
                                   .gap = gap_,
                                   .marked = std::nullopt,
                                   .previous = presentation_ ? &presentation_->frame : nullptr,
                                   .overlay = proposalOverlay_,
                                   .environment = assetEnvironment()};
    replaceHeld(presentation_, TMBPrepareWritingPresentation(*session_, typography, request));
    presentationChanged();
}

void TMBWritingSurface::installPreparedPresentation(std::shared_ptr<const TMBWritingPresentation> presentation)
{
    if (!presentation || presentation->frame.width != layoutWidth()) {
        throw std::invalid_argument("prepared presentation width absent/stale");
    }
    capturedOrigin_ = CapturedOrigin{.source = session_->buffer.text,
                                     .shown = session_->visualMap(),
                                     .raw = session_->buffer.selection,
                                     .visual = session_->visualSelectionSet(),
                                     .revision = session_->buffer.revision,
                                     .mode = session_->mode};
    replaceHeld(presentation_, std::move(presentation));
    external_ = true;
    presentationChanged();
}

void TMBWritingSurface::resumeFromSession()
{
    external_ = false;
    capturedOrigin_.reset();
    refreshFromSession();
}

void TMBWritingSurface::invalidatePresentation()
{
    replaceHeld(presentation_, nullptr);
    capturedOrigin_.reset();
    external_ = false;
    update();
}

bool TMBWritingSurface::isPresentationCurrent() const
{
    if (!presentation_ || presentation_->frame.width != layoutWidth()) {
        return false;
    }
    if (external_) {
        if (!capturedOrigin_) {
            return false;
        }
        const CapturedOrigin& origin = *capturedOrigin_;
        const bool sameSource =
            origin.source == session_->buffer.text || TMBSameUTF16(*origin.source, *session_->buffer.text);
        const std::shared_ptr<const TMBVisualMap>& map = session_->visualMap();
        const bool sameShown = origin.shown == map || (origin.shown && map && *origin.shown->text == *map->text);
        if (origin.revision != session_->buffer.revision || origin.mode != session_->mode || !sameSource ||
            !sameShown || origin.raw != session_->buffer.selection) {
            return false;
        }
        return origin.visual == session_->visualSelectionSet();
    }
    if (!presentation_->frame.matches(*session_)) {
        return false;
    }
    return presentation_->selection == session_->visualSelectionSet();
}

std::optional<double> TMBWritingSurface::documentHeight() const
{
    if (!isPresentationCurrent()) {
        return std::nullopt;
    }
    return presentation_->frame.contentHeight;
}

std::size_t TMBWritingSurface::pendingOwnerCount() const
{
    if (!presentation_) {
        return 0;
    }
    const auto& items = presentation_->frame.items;
    if (!isPresentationCurrent()) {
        return items.size();
    }
    return pendingOwnersOf(presentation_);
}

std::size_t TMBWritingSurface::pendingDecorationCount() const
{
    return isPresentationCurrent() ? presentation_->pendingDecorations.size() : 0;
}

void TMBWritingSurface::setProposalOverlay(std::shared_ptr<const TMBProposalOverlay> overlay)
{
    proposalOverlay_ = std::move(overlay);
}

TMBFlowHitRecord TMBWritingSurface::hitForDisplaySession(const TMBLoftraSession& session, TMBFlowPoint point)
{
    if (!external_ && !isPresentationCurrent()) {
        refreshFromSession();
    }
    if (!isPresentationCurrent()) {
        throw std::invalid_argument("captured presentation origin stale");
    }
    const std::optional<TMBFlowHitRecord> hit = TMBHitFlow(presentation_->frame, session, point, std::nullopt);
    return hit.value_or(TMBFlowHitRecord{});
}

bool TMBWritingSurface::darkAppearance() const
{
    return palette().color(QPalette::Window).lightnessF() < 0.5;
}

Graphics::SystemColors TMBWritingSurface::systemColors() const
{
    return TMBPaletteSystemColors(palette(), darkAppearance());
}

TMBFlowPoint TMBWritingSurface::flowPoint(QPointF position) const
{
    return {.x = position.x() - inset_, .y = position.y()};
}

void TMBWritingSurface::revealCaret()
{
    if (caretObserver_) {
        caretObserver_();
    }
}

void TMBWritingSurface::presentationChanged()
{
    // A typed letter or a caret move changes a few lines: only their band is painted again.
    const TMBDrawingChange change = shown_ && presentation_ && shownInset_ == inset_
                                        ? TMBChangedDrawing(*shown_, *presentation_)
                                        : TMBDrawingChange{};
    if (!change.known) {
        update();
    } else if (change.bottom > change.top) {
        const int top = static_cast<int>(std::floor(change.top));
        update(0, top, width(), static_cast<int>(std::ceil(change.bottom)) - top);
    }
    // Every difference from the shown presentation now waits to be painted, so the next change is measured
    // from this one: what the page differs by from one shown is painted again either way, and a change is
    // not measured over every item a run of presentations installed without a paint between them laid out
    // (the slices of a large document lay out below the screen).
    if (shown_ && presentation_) {
        replaceHeld(shown_, presentation_);
        shownInset_ = inset_;
    }
    if (contentObserver_) {
        contentObserver_();
    }
    if (presented_) {
        presented_();
    }
}

QRectF TMBWritingSurface::widgetRect(const TMBFlowRect& rect) const
{
    return {rect.x + inset_, rect.y, rect.width, rect.height};
}

void TMBWritingSurface::paintEvent(QPaintEvent* event)
{
    if (!external_ && !isPresentationCurrent()) {
        try {
            refreshFromSession();
        } catch (const std::exception&) {
            // The page keeps what it showed; the next edit or refresh reports the refusal.
        }
    }
    QPainter painter(this);
    const QRect dirty = event->rect();
    const QColor background = palette().color(QPalette::Base);
    if (!isPresentationCurrent()) {
        painter.fillRect(dirty, background);
        replaceHeld(shown_, nullptr);
        return;
    }
    const TMBFlowRect visible{.x = dirty.x() - inset_,
                              .y = static_cast<double>(dirty.y()),
                              .width = static_cast<double>(dirty.width()),
                              .height = static_cast<double>(dirty.height())};
    TMBPaintPresentation(painter, *presentation_, visible, inset_, systemColors(), background);
    // Every change since the shown presentation was asked to be painted again, so the widget now shows
    // this one; without a shown presentation only a paint of all it shows makes it so (what scrolls into
    // view later is painted then).
    if (shown_ || dirty.contains(visibleRegion().boundingRect())) {
        replaceHeld(shown_, presentation_);
        shownInset_ = inset_;
    }
}

void TMBWritingSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

void TMBWritingSurface::mousePressEvent(QMouseEvent* event)
{
    if (mouse_) {
        mouse_(flowPoint(event->position()));
    }
}

void TMBWritingSurface::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Colours are prepared into the presentation, so a new appearance needs a new one.
        if (!external_) {
            replaceHeld(presentation_, nullptr);
        }
        replaceHeld(shown_, nullptr); // drawn in the old colours
        update();
    }
}

} // namespace TMB
