// The task check boxes over the writing page. They are placed again from every presentation the page
// shows, each carrying the task item, its state and the revision it was placed for; a click sets the
// task through one verified edit, and a box placed for an older revision changes nothing. Boxes stand
// only around what the scroll host shows (a screen above and below it), so a document of thousands of task
// items does not carry thousands of widgets; scrolling out of that band places them again.

#include "TMBCore/views/widgets/TMBPageWidgets.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "TMBCore/views/widgets/TMBWritingSurface.h"
#include "TMBCore/window/TMBEditingCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QScrollBar>

#include <algorithm>
#include <optional>
#include <utility>

namespace TMB {

using namespace Loftra;

namespace {

constexpr double boxSide = 22;
constexpr double markerWidth = 22;
constexpr double markerGap = 5;

// The owners of a flow item from the outermost in; an empty slot of a container is owned by it.
std::vector<const TMBFlowOwner*> ownersOf(const TMBFlowItem& item)
{
    std::vector<const TMBFlowOwner*> owners;
    owners.reserve(item.ancestors.size() + 1);
    for (const TMBFlowOwner& ancestor : item.ancestors)
        owners.push_back(&ancestor);
    if (item.emptySlot)
        owners.push_back(&item.owner);
    return owners;
}

// The part of the page, in its own coordinates (top, bottom), that the scroll host shows; none where no
// scroll host holds the page.
std::optional<std::pair<int, int>> shownPart(TMBWritingPage& page)
{
    const auto* host = dynamic_cast<const TMBWritingScrollHost*>(page.widget());
    if (!host || host->widget() != page.surface())
        return std::nullopt;
    const int top = host->verticalScrollBar()->value();
    return std::pair{top, top + host->viewport()->height()};
}

// Whether `owner` holds `item` (the blocks of one container are neighbours in the flow).
bool owns(const TMBFlowItem& item, const TMBFlowOwner& owner)
{
    const std::vector<const TMBFlowOwner*> owners = ownersOf(item);
    return std::any_of(owners.begin(), owners.end(),
                       [&](const TMBFlowOwner* other) { return other->path == owner.path && other->kind == owner.kind; });
}

} // namespace

std::vector<TMBTaskCheckboxPlacement> TMBTaskCheckboxPlacements(const TMBWritingPresentation& presentation,
                                                                std::optional<std::pair<double, double>> band)
{
    std::vector<TMBTaskCheckboxPlacement> placements;
    const TMBFlowLayoutFrame& frame = presentation.frame;
    // Placed again after every key: only the items inside containers (the presentation knows them) can
    // lie in a task item.
    const std::vector<std::uint64_t>& items = presentation.containerItems.items;
    auto from = items.begin();
    auto to = items.end();
    if (band) {
        // Placed items stand one below the other; a box reaches at most its side beyond its item.
        from = std::partition_point(items.begin(), items.end(), [&](std::uint64_t index) {
            const TMBPlacedFlowItem& placed = frame.items[index];
            return placed.origin && placed.height && placed.origin->y + *placed.height + boxSide < band->first;
        });
        to = std::partition_point(from, items.end(), [&](std::uint64_t index) {
            const TMBPlacedFlowItem& placed = frame.items[index];
            return placed.origin && placed.origin->y - boxSide <= band->second;
        });
    }
    for (auto at = from; at != to; ++at) {
        const std::uint64_t index = *at;
        const TMBPlacedFlowItem& placed = frame.items[index];
        if (!placed.item)
            continue;
        const TMBFlowItem* before = index > 0 ? frame.items[index - 1].item.get() : nullptr;
        for (const TMBFlowOwner* owner : ownersOf(*placed.item)) {
            // Only the first block of an item decides: a later block never carries its box.
            if (owner->kind != TMBBlockKind::listItem || !owner->task || (before && owns(*before, *owner)))
                continue;
            if (!placed.origin || !placed.height || placed.kind == TMBPlacementKind::pending)
                continue;
            double y = placed.origin->y;
            if (placed.paragraph && placed.paragraph->local && !placed.paragraph->local->ctLines.empty()) {
                const TMBCTDirectionalLine& line = placed.paragraph->local->ctLines.front();
                y += line.top + (line.height - boxSide) / 2;
            }
            placements.push_back(
                {.itemSource = owner->source,
                 .visual = placed.item->projected,
                 .checked = owner->checked,
                 .frame = {
                     .x = placed.origin->x - markerWidth - markerGap, .y = y, .width = boxSide, .height = boxSide}});
        }
    }
    return placements;
}

void TMBWritingWindow::placeTaskCheckboxes()
{
    if (!page_)
        return;
    TMBWritingSurface* surface = page_->surface();
    // The boxes are placed again for every presentation (every key typed), so the ones already on the
    // page are reused and only the surplus goes.
    QList<TMBTaskCheckboxButton*> boxes = surface->findChildren<TMBTaskCheckboxButton*>(Qt::FindDirectChildrenOnly);
    std::vector<TMBTaskCheckboxPlacement> placements;
    taskBoxBand_.reset();
    if (const std::optional<std::pair<int, int>> shown = shownPart(*page_)) {
        const int screen = shown->second - shown->first;
        taskBoxBand_ = std::pair{shown->first - screen, shown->second + screen};
    }
    if (!page_->hasMarkedText() && surface->isPresentationCurrent()) {
        // The page's y is the flow's.
        placements = TMBTaskCheckboxPlacements(*surface->presentation(), taskBoxBand_);
        if (const auto band = taskBoxBand_)
            std::erase_if(placements, [&](const TMBTaskCheckboxPlacement& placement) {
                const QRectF frame = surface->widgetRect(placement.frame);
                return frame.bottom() < band->first || frame.top() > band->second;
            });
    }
    while (static_cast<std::size_t>(boxes.size()) > placements.size()) {
        // The box may be the one whose click is being handled: it goes once that is over.
        TMBTaskCheckboxButton* surplus = boxes.takeLast();
        surplus->hide();
        surplus->setParent(nullptr);
        surplus->deleteLater();
    }
    // Read through its pieces: joining a long document's writing text on every key costs milliseconds.
    const TMBPieceText& writing = *session_->visualMap()->text;
    std::u16string scratch;
    for (std::size_t index = 0; index < placements.size(); ++index) {
        const TMBTaskCheckboxPlacement& placement = placements[index];
        TMBTaskCheckboxButton* box = nullptr;
        if (index < static_cast<std::size_t>(boxes.size())) {
            box = boxes[static_cast<qsizetype>(index)];
        } else {
            box = new TMBTaskCheckboxButton(surface);
            box->setObjectName(QStringLiteral("TMBTaskCheckbox"));
            connect(box, &QAbstractButton::clicked, this, [this, box] { toggleTaskChecked(box); });
        }
        box->setGeometry(surface->widgetRect(placement.frame).toRect());
        box->setItemSource(placement.itemSource);
        box->setSourceRevision(session_->buffer.revision);
        box->setSnapshotChecked(placement.checked);
        box->setChecked(placement.checked);
        if (placement.visual.end <= writing.size()) {
            const std::u16string_view text = writing.slice(placement.visual.begin, placement.visual.end, scratch);
            const std::u16string_view firstLine = text.substr(0, text.find(u'\n'));
            box->setAccessibleDescription(
                QString::fromUtf16(firstLine.data(), static_cast<qsizetype>(firstLine.size())));
        }
        box->show();
    }
}

void TMBWritingWindow::followTaskCheckboxes()
{
    if (!page_ || !taskBoxBand_)
        return;
    const std::optional<std::pair<int, int>> shown = shownPart(*page_);
    if (shown && (shown->first < taskBoxBand_->first || shown->second > taskBoxBand_->second))
        placeTaskCheckboxes();
}

bool TMBWritingWindow::canToggleVisualTask()
{
    if (page_ && page_->hasMarkedText())
        return false;
    if (sourcePaneHasFocus()) {
        reportDocumentStatus(QStringLiteral("Use the visual editor to change a task."));
        return false;
    }
    return commitPendingText();
}

void TMBWritingWindow::toggleTaskChecked(TMBTaskCheckboxButton* box)
{
    const bool checked = box->isChecked();
    box->setChecked(box->snapshotChecked());
    if (!page_ || box->parentWidget() != page_->surface() || box->sourceRevision() != session_->buffer.revision ||
        !canToggleVisualTask())
        return;
    setTaskChecked(box->itemSource(), checked);
}

void TMBWritingWindow::setTaskChecked(TMBSlice item, bool checked)
{
    performWritingEdit([item, checked](TMBLoftraSession& edited) {
        edited.setTaskChecked(item, checked ? TMBTaskState::checked : TMBTaskState::unchecked,
                              edited.visualSelectionSet());
    });
    if (page_)
        page_->widget()->setFocus();
}

} // namespace TMB
