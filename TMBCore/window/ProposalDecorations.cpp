// What the window places on its writing page besides the text: the proposal overlay with the Accept and
// Reject buttons and tool tips of every part, revealing a part, and the disk status; the task check boxes
// are placed in the same refresh. All of it is derived from the shown document and the page's current
// presentation and is rebuilt whenever either changes (the page tells the window of every new one).

#include "TMBCore/views/widgets/TMBPageWidgets.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "TMBCore/window/TMBDiskStatus.h"
#include "TMBCore/window/TMBPageProposalSource.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include <set>

namespace TMB {

using namespace Loftra;

namespace {

const QString noLongerPendingSentence = QStringLiteral("This change is no longer pending.");
constexpr double buttonSpacing = 4;
constexpr double tipMargin = 2;
constexpr double revealMargin = 8;
constexpr double revealSlack = 16;

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// One key for one part of one proposal: part 2 of "abc" becomes "abc:2". The anchors and the set
// of live parts must both use this form to be compared.
std::string anchorKey(const std::string& uuid, std::uint64_t index)
{
    return uuid + ":" + std::to_string(index);
}

// Tool tips over rectangles of the page: the page itself keeps no tool-tip owners.
class PageToolTips final : public QObject {
public:
    explicit PageToolTips(QWidget* page) : QObject(page), page_(page) { page->installEventFilter(this); }

    static PageToolTips& of(QWidget* page)
    {
        if (auto* found = page->findChild<PageToolTips*>(QString(), Qt::FindDirectChildrenOnly))
            return *found;
        return *new PageToolTips(page);
    }

    void clear() { tips_.clear(); }
    void add(const QRectF& rect, const QString& text) { tips_.emplace_back(rect, text); }

protected:
    // The page's other events pass through untouched. A tool-tip event is used up only when a
    // rectangle contains the point; otherwise the page gets it as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        for (const auto& [rect, text] : tips_) {
            if (rect.contains(help->pos())) {
                // Handing over the rectangle makes the tip disappear when the pointer leaves it.
                // Where rectangles overlap, the first one added wins.
                QToolTip::showText(help->globalPos(), text, page_, rect.toAlignedRect());
                return true;
            }
        }
        return false;
    }

private:
    QWidget* page_;
    std::vector<std::pair<QRectF, QString>> tips_;
};

// Widgets of the last refresh leave the page at once but are deleted later: one of them may be the
// button whose click is being handled.
void retire(QWidget* widget)
{
    widget->hide();
    // Without its parent the button is no longer found by findChildren, so the next refresh does
    // not retire it a second time.
    widget->setParent(nullptr);
    widget->deleteLater();
}

// The smallest rectangle around both: x 0, width 10 and x 20, width 10 give x 0, width 30, the gap
// included.
TMBFlowRect unite(const TMBFlowRect& a, const TMBFlowRect& b)
{
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    const double right = std::max(a.x + a.width, b.x + b.width);
    const double bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

// A mark's tool tip belongs over the outline of the text it would change.
std::optional<TMBFlowRect> tipRectOf(const TMBProposalMark& mark)
{
    // A mark without text rectangles gets no tip, though its buttons are still placed.
    if (mark.rects.empty())
        return std::nullopt;
    TMBFlowRect rect = mark.rects.front();
    for (const TMBFlowRect& line : mark.rects)
        rect = unite(rect, line);
    return rect;
}

} // namespace

TMBPageProposalSource* TMBWritingWindow::proposalSource() const
{
    // Null when no document is shown or when the shown one does not offer proposals; callers have
    // to handle both alike.
    return dynamic_cast<TMBPageProposalSource*>(shownDocument_.data());
}

TMBWritingInputView* TMBWritingWindow::writingInputView() const
{
    return page_ ? dynamic_cast<TMBWritingInputView*>(page_->surface()) : nullptr;
}

void TMBWritingWindow::documentProposalsChanged(QObject* document)
{
    // A document that is no longer shown may still report changes; they must not alter the page of
    // the present one.
    if (document != shownDocument_)
        return;
    rebuildProposalOverlay();
    refreshDiskStatus();
}

void TMBWritingWindow::refreshDiskStatus()
{
    const TMBPageProposalSource* source = proposalSource();
    const QString diskStatus = source ? source->diskStatus() : QString();
    // No result means that the status line keeps its text.
    if (const std::optional<QString> text =
            TMBStatusForDiskStatus(shown_.notice, session_->buffer.revision, diskStatus, status_->text()))
        status_->setText(*text);
}

// Brings the overlay on the page into line with the proposals of the shown document, then lays out
// the page and its buttons again. It stops early when there was no overlay and none is needed.
void TMBWritingWindow::rebuildProposalOverlay()
{
    TMBWritingInputView* page = writingInputView();
    if (!page || !session_)
        return;
    const TMBPageProposalSource* source = proposalSource();
    const std::vector<TMBOverlayProposal> proposals =
        source ? source->pageProposals() : std::vector<TMBOverlayProposal>();

    // The anchors are kept with the shown document from one rebuild to the next, so they are
    // created only once and handed to TMBMakeProposalOverlay by pointer.
    if (!shown_.proposalAnchors)
        shown_.proposalAnchors.emplace();
    std::set<std::string> live;
    for (const TMBOverlayProposal& proposal : proposals)
        for (const TMBOverlayProposalPart& part : proposal.parts)
            live.insert(anchorKey(proposal.uuid, part.index));
    // Anchors of parts that are no longer proposed are dropped, so the map does not grow with each
    // proposal that is settled.
    std::erase_if(*shown_.proposalAnchors, [&live](const auto& entry) { return !live.count(entry.first); });

    std::shared_ptr<const TMBProposalOverlay> overlay;
    if (!proposals.empty())
        overlay = TMBMakeProposalOverlay(*session_, proposals, &*shown_.proposalAnchors);
    if (overlay)
        page->setProposalOverlay(std::move(overlay));
    else if (page->proposalOverlay())
        page->setProposalOverlay(nullptr);
    else
        return;

    // The overlay is already set at this point, but the page is not laid out again while an input
    // method is composing in it or after a failed commit.
    if (!TMBRefreshAllowed(
            {.commitFailed = shown_.commitFailed, .pageComposing = page->hasMarkedText(), .sourceComposing = false}))
        return;
    // The former value is put back at the end, so a call from within another refresh does not end
    // that one's guard early.
    const bool wasRefreshing = std::exchange(refreshing_, true);
    page->refreshInputPresentation();
    if (auto* host = dynamic_cast<TMBWritingScrollHost*>(page_->widget()))
        host->reconcileViewport();
    // This comes last because buttons and tips are placed by the rectangles of the new
    // presentation.
    refreshWritingDecorations();
    refreshing_ = wasRefreshing;
}

std::optional<TMBOverlayProposal> TMBWritingWindow::pendingProposal(const std::string& uuid) const
{
    const TMBPageProposalSource* source = proposalSource();
    if (!source)
        return std::nullopt;
    for (TMBOverlayProposal& proposal : source->pageProposals())
        if (proposal.uuid == uuid)
            return std::move(proposal);
    return std::nullopt;
}

void TMBWritingWindow::acceptProposalInPage(const TMBProposalPageButton& button)
{
    // The id is copied out of the button first, because accepting can rebuild the overlay and
    // retire this very button.
    const std::string uuid = button.proposalUUID().toStdString();
    TMBPageProposalSource* source = proposalSource();
    // Starting with a refusal covers a missing document and a proposal that has gone meanwhile.
    // The source's answer replaces it: no value means success, and an empty text is reported with
    // the standard sentence.
    std::optional<QString> refusal = noLongerPendingSentence;
    if (source && pendingProposal(uuid))
        refusal = source->acceptProposalPart(uuid, button.partIndex());
    if (refusal)
        reportDocumentStatus(refusal->isEmpty() ? noLongerPendingSentence : *refusal);
}

void TMBWritingWindow::rejectProposalInPage(const TMBProposalPageButton& button)
{
    const std::string uuid = button.proposalUUID().toStdString();
    TMBPageProposalSource* source = proposalSource();
    // The same rule as for accepting: the change counts as refused until the source says
    // otherwise.
    std::optional<QString> refusal = noLongerPendingSentence;
    if (source && pendingProposal(uuid))
        refusal = source->rejectProposalPart(uuid, button.partIndex());
    if (refusal)
        reportDocumentStatus(refusal->isEmpty() ? noLongerPendingSentence : *refusal);
}

// Scrolls the part into view and returns true, or returns false and leaves the page as it is when
// the part has no mark or the layout is not current.
bool TMBWritingWindow::revealProposal(const std::string& uuid, std::uint64_t part)
{
    TMBWritingInputView* page = writingInputView();
    auto* host = page ? dynamic_cast<TMBWritingScrollHost*>(page_->widget()) : nullptr;
    // The marks of an outdated presentation would point at places where the text no longer is.
    if (!host || !page->isPresentationCurrent() || !page->presentation())
        return false;
    const std::vector<TMBProposalMark>& marks = page->presentation()->proposalMarks;
    const auto mark = std::find_if(marks.begin(), marks.end(), [&](const TMBProposalMark& candidate) {
        return candidate.proposalUUID == uuid && candidate.partIndex == part;
    });
    if (mark == marks.end())
        return false;
    TMBFlowRect bounds = mark->box;
    for (const TMBFlowRect& line : mark->rects)
        bounds = unite(bounds, line);
    const TMBFlowRect first = mark->rects.empty() ? bounds : mark->rects.front();
    const double visible = host->viewport()->height();
    // The stretch from the first line to the bottom of the box is shown whole if it fits. In a
    // viewport 600 high, 584 still fits; for 700 only the first line's height is used, so the
    // start of the change is in view. The slack of 16 equals the two margins of 8 added below.
    const double height =
        bounds.y + bounds.height - first.y <= visible - revealSlack ? bounds.y + bounds.height - first.y : first.height;
    const QRectF shown =
        page->widgetRect({bounds.x, first.y, bounds.width, height}).adjusted(0, -revealMargin, 0, revealMargin);
    // ensureVisible takes a point and margins around it, so the centre with half the width and
    // height covers the whole rectangle.
    host->ensureVisible(qRound(shown.center().x()), qRound(shown.center().y()), qRound(shown.width() / 2),
                        qRound(shown.height() / 2));
    return true;
}

void TMBWritingWindow::refreshProposalControls(const TMBWritingPresentation& presentation)
{
    TMBWritingInputView* page = writingInputView();
    PageToolTips& tips = PageToolTips::of(page);
    tips.clear();
    QStringList texts;
    QFont small = QApplication::font();
    // Two points smaller than the application's font but not under 8: 13 gives 11 and 9 gives 8. A
    // font set in pixels reports -1 and also ends at 8.
    small.setPointSizeF(std::max(small.pointSizeF() - 2, 8.0));

    for (const TMBProposalMark& mark : presentation.proposalMarks) {
        const QString tip = QStringLiteral("Proposed by ") + fromUtf8(mark.sourceName);
        if (const std::optional<TMBFlowRect> rect = tipRectOf(mark)) {
            texts.append(tip);
            tips.add(page->widgetRect(*rect).adjusted(-tipMargin, -tipMargin, tipMargin, tipMargin), tip);
        }
        const QRectF area = page->widgetRect(mark.controlsRect);
        // An outdated part can only be rejected. The titles run from right to left, as the buttons
        // are placed from the right edge of the area.
        const QStringList titles = mark.outdated ? QStringList{QStringLiteral("Reject")}
                                                 : QStringList{QStringLiteral("Reject"), QStringLiteral("Accept")};
        std::vector<TMBProposalPageButton*> buttons;
        double x = area.right();
        for (const QString& title : titles) {
            auto* button = new TMBProposalPageButton(title);
            const bool accept = title == QLatin1String("Accept");
            QObject::connect(button, &QPushButton::clicked, this, [this, button, accept] {
                accept ? acceptProposalInPage(*button) : rejectProposalInPage(*button);
            });
            button->setFont(small);
            button->setProposalUUID(fromUtf8(mark.proposalUUID));
            button->setPartIndex(mark.partIndex);
            button->setObjectName(accept ? QStringLiteral("TMBProposalAccept") : QStringLiteral("TMBProposalReject"));
            button->setToolTip(QStringLiteral("%1 change %2").arg(title).arg(mark.partIndex + 1));
            // The size is asked for after the font is set, since the smaller font makes the button
            // smaller.
            const QSize size = button->sizeHint();
            // With the right edge at 400 and widths of 60 and 64, Reject starts at 340, the gap of
            // 4 leaves 336, and Accept starts at 272.
            const double left = x - size.width();
            button->setGeometry(qRound(left), qRound(area.top() + (area.height() - size.height()) / 2), size.width(),
                                size.height());
            x = left - buttonSpacing;
            buttons.push_back(button);
        }
        // The buttons join the page in reverse, so its children follow the reading order, with
        // Accept before Reject.
        for (auto button = buttons.rbegin(); button != buttons.rend(); ++button) {
            (*button)->setParent(page);
            (*button)->show();
        }
    }
    shown_.proposalTips = texts;
}

void TMBWritingWindow::refreshWritingDecorations()
{
    TMBWritingInputView* page = writingInputView();
    if (!page) {
        updateContextTools();
        return;
    }
    // The old buttons go before it is known whether new ones follow: while text is being composed
    // the page stays without them until a later refresh.
    for (TMBProposalPageButton* button :
         page->findChildren<TMBProposalPageButton*>(QString(), Qt::FindDirectChildrenOnly))
        retire(button);
    const std::shared_ptr<const TMBWritingPresentation> presentation = page->presentation();
    if (!page->hasMarkedText() && presentation)
        refreshProposalControls(*presentation);
    placeTaskCheckboxes();
    updateContextTools();
}

} // namespace TMB
