// What the window places on its writing page besides the text: the proposal overlay with the Accept and
// Reject buttons and tool tips of every part, revealing a part, the disk status, and a check box over
// every task item. All of it is derived from the shown document and the page's current presentation and
// is rebuilt whenever either changes.

#include "TMBCore/views/widgets/TMBPageWidgets.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "TMBCore/window/TMBDiskStatus.h"
#include "TMBCore/window/TMBListPresentation.h"
#include "TMBCore/window/TMBPageProposalSource.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTimer>
#include <QToolTip>

#include <functional>
#include <map>
#include <set>

namespace TMB {

using namespace Loftra;

namespace {

const QString noLongerPendingSentence = QStringLiteral("This change is no longer pending.");
constexpr double buttonSpacing = 4;
constexpr double tipMargin = 2;
constexpr double revealMargin = 8;
constexpr double revealSlack = 16;
constexpr double checkboxSize = 22;
constexpr double checkboxSpacing = 5;

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string anchorKey(const std::string& uuid, std::uint64_t index)
{
    return uuid + ":" + std::to_string(index);
}

// What the window keeps on its page between refreshes: the tool tips over rectangles (the page itself
// keeps no tool-tip owners) and the presentation the decorations were placed for. A page that shows
// another presentation (after a resize or a change of appearance) asks for its decorations again.
class PageDecorations final : public QObject {
public:
    PageDecorations(TMBWritingInputView* page, std::function<void()> refresh)
        : QObject(page), page_(page), refresh_(std::move(refresh))
    {
        page->installEventFilter(this);
    }

    static PageDecorations& of(TMBWritingInputView* page, const std::function<void()>& refresh)
    {
        if (auto* found = page->findChild<PageDecorations*>(QString(), Qt::FindDirectChildrenOnly))
            return *found;
        return *new PageDecorations(page, refresh);
    }

    void clearTips() { tips_.clear(); }
    void addTip(const QRectF& rect, const QString& text) { tips_.emplace_back(rect, text); }
    void decorated(const std::shared_ptr<const TMBWritingPresentation>& presentation) { decorated_ = presentation; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && stale() && !queued_) {
            queued_ = true;
            QTimer::singleShot(0, this, [this] {
                queued_ = false;
                if (stale())
                    refresh_();
            });
        }
        if (event->type() != QEvent::ToolTip)
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        for (const auto& [rect, text] : tips_) {
            if (rect.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), text, page_, rect.toAlignedRect());
                return true;
            }
        }
        return false;
    }

private:
    bool stale() const
    {
        const std::shared_ptr<const TMBWritingPresentation> shown = page_->presentation();
        const std::shared_ptr<const TMBWritingPresentation> decorated = decorated_.lock();
        return shown != decorated;
    }

    TMBWritingInputView* page_;
    std::function<void()> refresh_;
    std::vector<std::pair<QRectF, QString>> tips_;
    std::weak_ptr<const TMBWritingPresentation> decorated_;
    bool queued_ = false;
};

// Widgets of the last refresh leave the page at once but are deleted later: one of them may be the
// button whose click is being handled.
void retire(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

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
    return dynamic_cast<TMBPageProposalSource*>(shownDocument_.data());
}

TMBWritingInputView* TMBWritingWindow::writingInputView() const
{
    auto* host = page_ ? dynamic_cast<TMBWritingScrollHost*>(page_->widget()) : nullptr;
    return host ? host->page() : nullptr;
}

void TMBWritingWindow::documentProposalsChanged(QObject* document)
{
    if (document != shownDocument_)
        return;
    rebuildProposalOverlay();
    refreshDiskStatus();
}

void TMBWritingWindow::refreshDiskStatus()
{
    const TMBPageProposalSource* source = proposalSource();
    const QString diskStatus = source ? source->diskStatus() : QString();
    if (const std::optional<QString> text =
            TMBStatusForDiskStatus(shown_.notice, session_->buffer.revision, diskStatus, status_->text()))
        status_->setText(*text);
}

void TMBWritingWindow::rebuildProposalOverlay()
{
    TMBWritingInputView* page = writingInputView();
    if (!page || !session_)
        return;
    // From now on every new presentation of the page gets its decorations.
    PageDecorations::of(page, [this] { refreshWritingDecorations(); });
    const TMBPageProposalSource* source = proposalSource();
    const std::vector<TMBOverlayProposal> proposals =
        source ? source->pageProposals() : std::vector<TMBOverlayProposal>();

    if (!shown_.proposalAnchors)
        shown_.proposalAnchors.emplace();
    std::set<std::string> live;
    for (const TMBOverlayProposal& proposal : proposals)
        for (const TMBOverlayProposalPart& part : proposal.parts)
            live.insert(anchorKey(proposal.uuid, part.index));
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

    if (!TMBRefreshAllowed(
            {.commitFailed = shown_.commitFailed, .pageComposing = page->hasMarkedText(), .sourceComposing = false}))
        return;
    const bool wasRefreshing = std::exchange(refreshing_, true);
    page->refreshInputPresentation();
    if (auto* host = dynamic_cast<TMBWritingScrollHost*>(page_->widget()))
        host->reconcileViewport();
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
    const std::string uuid = button.proposalUUID().toStdString();
    TMBPageProposalSource* source = proposalSource();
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
    std::optional<QString> refusal = noLongerPendingSentence;
    if (source && pendingProposal(uuid))
        refusal = source->rejectProposalPart(uuid, button.partIndex());
    if (refusal)
        reportDocumentStatus(refusal->isEmpty() ? noLongerPendingSentence : *refusal);
}

bool TMBWritingWindow::revealProposal(const std::string& uuid, std::uint64_t part)
{
    TMBWritingInputView* page = writingInputView();
    auto* host = page ? dynamic_cast<TMBWritingScrollHost*>(page_->widget()) : nullptr;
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
    const double height =
        bounds.y + bounds.height - first.y <= visible - revealSlack ? bounds.y + bounds.height - first.y : first.height;
    const QRectF shown =
        page->widgetRect({bounds.x, first.y, bounds.width, height}).adjusted(0, -revealMargin, 0, revealMargin);
    host->ensureVisible(qRound(shown.center().x()), qRound(shown.center().y()), qRound(shown.width() / 2),
                        qRound(shown.height() / 2));
    return true;
}

void TMBWritingWindow::refreshProposalControls(const TMBWritingPresentation& presentation)
{
    TMBWritingInputView* page = writingInputView();
    PageDecorations& decorations = PageDecorations::of(page, [this] { refreshWritingDecorations(); });
    decorations.clearTips();
    QStringList texts;
    QFont small = QApplication::font();
    small.setPointSizeF(std::max(small.pointSizeF() - 2, 8.0));

    for (const TMBProposalMark& mark : presentation.proposalMarks) {
        const QString tip = QStringLiteral("Proposed by ") + fromUtf8(mark.sourceName);
        if (const std::optional<TMBFlowRect> rect = tipRectOf(mark)) {
            texts.append(tip);
            decorations.addTip(page->widgetRect(*rect).adjusted(-tipMargin, -tipMargin, tipMargin, tipMargin), tip);
        }
        const QRectF area = page->widgetRect(mark.controlsRect);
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
            const QSize size = button->sizeHint();
            const double left = x - size.width();
            button->setGeometry(qRound(left), qRound(area.top() + (area.height() - size.height()) / 2), size.width(),
                                size.height());
            x = left - buttonSpacing;
            buttons.push_back(button);
        }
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
    if (!page)
        return;
    for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (dynamic_cast<TMBTaskCheckboxButton*>(child) || dynamic_cast<TMBProposalPageButton*>(child))
            retire(child);
    const std::shared_ptr<const TMBWritingPresentation> presentation = page->presentation();
    PageDecorations::of(page, [this] { refreshWritingDecorations(); }).decorated(presentation);
    if (page->hasMarkedText() || !presentation)
        return;
    refreshProposalControls(*presentation);
    if (TMBHasTaskItem(session_->parseResult()->root))
        placeTaskCheckboxes(*presentation);
}

void TMBWritingWindow::placeTaskCheckboxes(const TMBWritingPresentation& presentation)
{
    TMBWritingInputView* page = writingInputView();
    std::map<std::uint64_t, const TMBPlacedFlowItem*> placed;
    for (const TMBPlacedFlowItem& item : presentation.frame.items)
        if (item.item && item.origin && item.height && item.kind != TMBPlacementKind::pending && item.reason.empty())
            placed.try_emplace(item.item->projected.begin, &item);

    for (const TMBListMarker& marker : TMBMakeListPresentation(*session_).markers) {
        const auto found = marker.task ? placed.find(marker.visualRange.begin) : placed.end();
        if (found == placed.end())
            continue;
        const TMBPlacedFlowItem& item = *found->second;
        double y = item.origin->y;
        if (item.paragraph && item.paragraph->local && !item.paragraph->local->ctLines.empty()) {
            const TMBCTDirectionalLine& line = item.paragraph->local->ctLines.front();
            y += line.top + (line.height - checkboxSize) / 2;
        }
        const QRectF frame =
            page->widgetRect({item.origin->x - marker.markerWidth - checkboxSpacing, y, checkboxSize, checkboxSize});
        auto* box = new TMBTaskCheckboxButton(page);
        box->setItemSource(marker.itemSource);
        box->setSourceRevision(marker.sourceRevision);
        box->setSnapshotChecked(marker.checked);
        box->setChecked(marker.checked);
        box->setGeometry(frame.toRect());
        QObject::connect(box, &QAbstractButton::clicked, this, [this, box] { toggleTaskChecked(*box); });
        box->show();
    }
}

void TMBWritingWindow::toggleTaskChecked(TMBTaskCheckboxButton& box)
{
    const bool checked = box.isChecked();
    // The page shows the document's state until the edit is presented.
    box.setChecked(box.snapshotChecked());
    TMBWritingInputView* page = writingInputView();
    if (!page || box.parentWidget() != page || box.sourceRevision() != session_->buffer.revision || showsFolderPage_ ||
        page->hasMarkedText())
        return;
    const TMBSlice item = box.itemSource();
    performWritingEdit([item, checked](TMBLoftraSession& edited) {
        edited.setTaskChecked(item, checked, edited.visualSelectionSet());
    });
    if (page_)
        page_->widget()->setFocus();
}

} // namespace TMB
