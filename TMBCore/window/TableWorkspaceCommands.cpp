// The window's side of the table workspace: which table "Open in Table Workspace…" opens, the pop-up
// over the page, keeping the workspace in step with edits made elsewhere, and answering the
// workspace before and after each of its commits.
//
// The workspace borrows the window's session. The window detaches and drops it before it shows
// another session, before it closes and when it goes away, so the grid never holds a session that is
// gone; and it closes the workspace (after committing its cell) as soon as a change reaches beyond the
// table, so the grid never edits a table that moved under it.

#include "TMBCore/views/widgets/TMBTableSurface.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/views/widgets/TMBWritingSurface.h"
#include "TMBCore/window/TMBTableCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QScreen>
#include <QTableView>

#include <algorithm>

namespace TMB {
namespace {

// Where the workspace opens when the page shows no caret: centred, this far below the page's top.
constexpr int defaultAnchorDrop = 40;
// A caret anchors a pop-up as a rectangle this wide; the pop-up opens this far below it.
constexpr int caretAnchorWidth = 2;
constexpr int anchorGap = 4;

std::u16string_view sourceOf(const Loftra::TMBLoftraSession& session)
{
    return session.buffer.text->view();
}

} // namespace

TMBTableSurface* TMBWritingWindow::tableSurface() const
{
    return tableSurface_.data();
}

void TMBWritingWindow::showTableWorkspace()
{
    if (!commitPendingText())
        return;
    const std::vector<const Loftra::TMBBlock*> tables = TMBWritingTables(session_->parseResult()->root);
    if (tables.empty())
        return reportDocumentStatus(QStringLiteral("Use Insert Table to create a table."));
    // The table that holds the source caret (its end included), else the nearest one before it, else
    // the first.
    const std::uint64_t caret = session_->buffer.selection.active.caret;
    std::size_t chosen = 0;
    for (std::size_t table = 0; table < tables.size(); ++table) {
        if (tables[table]->source.begin <= caret)
            chosen = table;
        if (tables[table]->source.begin <= caret && caret <= tables[table]->source.end)
            break;
    }
    openTableWorkspace(chosen);
}

void TMBWritingWindow::openTableWorkspace(std::size_t ordinal)
{
    if (tableSurface_ && tableSurface_->workspace().tableOrdinal() == ordinal && tableSurface_->isVisible())
        return;
    if (!closeTableWorkspace())
        return;
    const std::vector<const Loftra::TMBBlock*> tables = TMBWritingTables(session_->parseResult()->root);
    if (ordinal >= tables.size())
        return;
    std::unique_ptr<Loftra::TMBTableWorkspace> workspace = Loftra::TMBTableWorkspace::open(*session_, ordinal);
    if (!workspace)
        return;
    const std::u16string_view text = sourceOf(*session_);
    const Loftra::TMBSlice slice = tables[ordinal]->source;
    tableOutsidePrefix_ = std::u16string(text.substr(0, slice.begin));
    tableOutsideSuffix_ = std::u16string(text.substr(slice.end));
    tableRevision_ = session_->buffer.revision;
    workspace->setDelegate(this);
    auto* surface = new TMBTableSurface(std::move(workspace), this);
    tableSurface_ = surface;
    surface->setClosedHandler([this, surface] {
        if (tableSurface_ != surface)
            return;
        dropTableWorkspace();
        if (page_)
            page_->widget()->setFocus();
    });
    tableBar_->hide();
    surface->move(popupOrigin(surface->size()));
    surface->show();
    surface->tableView()->setFocus();
}

QRect TMBWritingWindow::pageAnchor() const
{
    QWidget* host = page_->widget();
    const QRect visible(host->mapToGlobal(QPoint(0, 0)), host->size());
    const QRect fallback(visible.center().x(), visible.top() + defaultAnchorDrop, 1, 1);
    TMBWritingSurface* surface = page_->surface();
    const auto& presentation = surface->presentation();
    if (!presentation || !presentation->caret)
        return fallback;
    QRect caret = surface->widgetRect(*presentation->caret).toAlignedRect();
    caret.setWidth(caretAnchorWidth);
    caret.moveTopLeft(surface->mapToGlobal(caret.topLeft()));
    return visible.intersects(caret) ? caret : fallback;
}

QPoint TMBWritingWindow::popupOrigin(const QSize& size) const
{
    // Centred below the anchor, kept on the screen.
    const QRect anchor = pageAnchor();
    const QRect shown = screen()->availableGeometry();
    const int x = anchor.center().x() - size.width() / 2;
    const int y = anchor.bottom() + anchorGap;
    return {std::clamp(x, shown.left(), std::max(shown.left(), shown.right() + 1 - size.width())),
            std::clamp(y, shown.top(), std::max(shown.top(), shown.bottom() + 1 - size.height()))};
}

bool TMBWritingWindow::keepTableWorkspaceInStep()
{
    if (!tableSurface_ || session_->buffer.revision == tableRevision_)
        return true;
    const std::u16string_view text = sourceOf(*session_);
    const Loftra::TMBBlock* table = Loftra::TMBFindTable(*session_->parseResult(), tableSurface_->workspace().tableOrdinal());
    const bool onlyTheTable = table && table->source.begin == tableOutsidePrefix_.size() &&
                              text.substr(0, table->source.begin) == tableOutsidePrefix_ &&
                              text.substr(table->source.end) == tableOutsideSuffix_;
    if (onlyTheTable) {
        tableRevision_ = session_->buffer.revision;
        return true;
    }
    return closeTableWorkspace();
}

void TMBWritingWindow::refreshTableWorkspace()
{
    if (tableSurface_)
        tableSurface_->workspace().refreshFromSession();
}

bool TMBWritingWindow::flushTableWorkspace()
{
    return !tableSurface_ || tableSurface_->workspace().flushPendingCells();
}

bool TMBWritingWindow::closeTableWorkspace()
{
    if (!tableSurface_)
        return true;
    if (!flushTableWorkspace())
        return false;
    dropTableWorkspace();
    return true;
}

void TMBWritingWindow::dropTableWorkspace()
{
    TMBTableSurface* surface = std::exchange(tableSurface_, nullptr);
    tableOutsidePrefix_.clear();
    tableOutsideSuffix_.clear();
    if (!surface)
        return;
    surface->workspace().setDelegate(nullptr);
    surface->workspace().detachSession();
    surface->setClosedHandler({});
    surface->hide();
    surface->deleteLater();
}

bool TMBWritingWindow::tableSurfaceShouldCommitEdit()
{
    if (shown_.commitFailed || (page_ && page_->hasMarkedText()))
        return false;
    // Source text the session does not hold yet would be lost under the table's edit.
    return !sourceView_->isComposing() && sourceView_->matchesMirror();
}

void TMBWritingWindow::tableSurfaceDidCommitEdit()
{
    if (delegateLifetime_)
        delegate_->writingWindowDidCommitEdit();
    refreshFromSession();
}

void TMBWritingWindow::tableSurfaceRequestedUndo()
{
    undo();
}

void TMBWritingWindow::tableSurfaceRequestedRedo()
{
    redo();
}

} // namespace TMB
