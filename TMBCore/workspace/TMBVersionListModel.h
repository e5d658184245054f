#pragma once
// The versions pane's list: day groups at the top level, the timeline's entries under them, and the
// delegate that draws an entry as its title (up to two lines) over its date and author, with a mark
// for commits from the project history. Row heights are measured per row, so a list of many
// thousand versions only measures the rows it shows.

#include "TMBCore/workspace/TMBVersionGroups.h"

#include <QAbstractItemModel>
#include <QStyledItemDelegate>

namespace TMB {

class TMBVersionListModel final : public QAbstractItemModel {
public:
    // The role under which an entry row answers its position in the timeline's entries.
    static constexpr int entryPositionRole = Qt::UserRole + 1;
    // The line under the title.
    static constexpr int dateLineRole = Qt::UserRole + 2;
    static constexpr int isCommitRole = Qt::UserRole + 3;

    using QAbstractItemModel::QAbstractItemModel;

    void setEntries(std::vector<Loftra::TMBVersionEntry> entries, const QDateTime& now);
    const std::vector<Loftra::TMBVersionEntry>& entries() const { return entries_; }
    const std::vector<TMBVersionGroup>& groups() const { return groups_; }
    // The row of the entry at this position, or an invalid index.
    QModelIndex indexOfEntry(std::size_t position) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<Loftra::TMBVersionEntry> entries_;
    std::vector<TMBVersionGroup> groups_;
    QDateTime now_;
};

class TMBVersionRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace TMB
