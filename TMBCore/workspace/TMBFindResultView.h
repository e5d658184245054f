#pragma once
// The rows of find-in-folder results, shared by the Find in Folder window and the files sidebar's
// search scope: a file row (its project-relative path and count) over one row per line with a hit
// (line number and snippet, the hit drawn strong), and the opener that shows a result's document with
// the hit selected.

#include "TMBCore/workspace/TMBFolderSearch.h"

#include <QStyledItemDelegate>

#include <optional>

class QTreeWidget;
class QTreeWidgetItem;

namespace TMB {

class TMBWorkspaceController;
class TMBWritingWindow;

// Fills the tree with the results, every file row expanded; when the tree shows the first `kept` of
// them already (TMBFolderSearch::kept), only the rest is added.
void TMBShowFindResults(QTreeWidget& tree, const std::vector<TMBFindResult>& results, std::size_t kept = 0);

// Draws a line row's snippet with its hit in bold.
class TMBFindResultDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// What a row opens: the document and, for a line row, the hit in the file's text.
struct TMBFindTarget {
    QString path;
    std::optional<std::uint64_t> offset;
    qsizetype length = 0;
};
std::optional<TMBFindTarget> TMBFindTargetOfRow(const QTreeWidgetItem* row);

// Opens the target's document (in its folder's window when one holds it, which notes it among the
// project's recent documents) and selects the hit.
void TMBOpenFindResult(TMBWorkspaceController& owner, const TMBFindTarget& target);

} // namespace TMB
