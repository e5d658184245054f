// The versions list: a two-level model over the timeline's entries and the delegate that draws them.
// An entry index carries its group's number plus one as internal id; a group index carries zero.

#include "TMBCore/workspace/TMBVersionListModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace TMB {

namespace {

// Presents version entries to a Qt view as day groups with their entries beneath, and draws both
// kinds of row. The entries, the reference time and the groups are replaced together inside one
// model reset, because an entry index is resolved through its group to a position in the entries.
// The delegate asks the model for title, kind and date line by role, and measures titles with the
// same helper for painting and for row heights.
constexpr int groupRowHeight = 24;
constexpr int titleLines = 2;
// The room a commit row keeps for its project-history mark, and a saved version's margin.
constexpr int commitTitleInset = 24;
constexpr int savedTitleInset = 6;

QFont titleFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(10.5);
    return font;
}

QFont smallFont(const QFont& base, bool bold = false)
{
    QFont font = base;
    font.setPointSizeF(8.5);
    font.setBold(bold);
    return font;
}

// The title's height when wrapped by words at `width`, at most two lines.
int titleHeight(const QFont& font, const QString& title, int width)
{
    const QFontMetrics metrics(font);
    // Only one or two lines are told apart, by the unwrapped length: at width 200, titles of 201
    // and 600 both get two lines.
    const int lines = metrics.horizontalAdvance(title) > width ? titleLines : 1;
    return lines * metrics.lineSpacing();
}

} // namespace

void TMBVersionListModel::setEntries(std::vector<Loftra::TMBVersionEntry> entries, const QDateTime& now)
{
    // The reset makes views drop their old indexes, whose internal ids refer to the groups being
    // replaced.
    beginResetModel();
    entries_ = std::move(entries);
    now_ = now;
    // Grouped from the member, since the parameter has been moved from by now.
    groups_ = TMBGroupVersionsByDay(entries_, now);
    endResetModel();
}

// Finds the row by binary search within each group, relying on ascending positions. If the second
// group holds 3, 5 and 8, position 5 gives row 1 with internal id 2. A position in no group gives
// an invalid index.
QModelIndex TMBVersionListModel::indexOfEntry(std::size_t position) const
{
    for (std::size_t group = 0; group < groups_.size(); ++group) {
        const std::vector<std::size_t>& members = groups_[group].entries;
        const auto found = std::lower_bound(members.begin(), members.end(), position);
        if (found != members.end() && *found == position)
            return createIndex(int(found - members.begin()), 0, quintptr(group + 1));
    }
    return {};
}

QModelIndex TMBVersionListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return std::size_t(row) < groups_.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // Only groups have children, so a parent with a nonzero id is refused before its row is used
    // as a group number.
    if (parent.internalId() != 0 || std::size_t(row) >= groups_[std::size_t(parent.row())].entries.size())
        return {};
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex TMBVersionListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // Taking one from the id gives back the group's row: id 3 belongs to the group at row 2.
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int TMBVersionListModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(groups_.size());
    if (parent.internalId() == 0)
        return int(groups_[std::size_t(parent.row())].entries.size());
    return 0;
}

int TMBVersionListModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TMBVersionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Group rows have to leave here, because their id of zero would wrap around in the subtraction
    // below.
    if (index.internalId() == 0)
        return role == Qt::DisplayRole ? QVariant(groups_[std::size_t(index.row())].title) : QVariant();
    const std::size_t position = groups_[index.internalId() - 1].entries[std::size_t(index.row())];
    const Loftra::TMBVersionEntry& entry = entries_[position];
    const bool commit = entry.kind == Loftra::TMBVersionKind::commit;
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(entry.title);
    case Qt::ToolTipRole:
        return commit ? QVariant(QStringLiteral("From project history")) : QVariant();
    case entryPositionRole:
        return QVariant::fromValue(qulonglong(position));
    case dateLineRole:
        return TMBVersionDateLine(entry, now_);
    case isCommitRole:
        return commit;
    default:
        return {};
    }
}

Qt::ItemFlags TMBVersionListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == 0)
        return Qt::ItemIsEnabled; // groups are not selectable
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void TMBVersionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    const QString title = index.data(Qt::DisplayRole).toString();
    base.text.clear();
    QStyle* style = base.widget ? base.widget->style() : QApplication::style();
    // The style draws only the row's background and selection; the text is drawn below in the
    // delegate's own fonts.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, base.widget);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    painter->save();
    if (!index.parent().isValid()) {
        painter->setFont(smallFont(option.font, true));
        painter->setPen(palette.color(QPalette::PlaceholderText));
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
        painter->restore();
        return;
    }
    const bool commit = index.data(TMBVersionListModel::isCommitRole).toBool();
    const int inset = commit ? commitTitleInset : savedTitleInset;
    const QFont font = titleFont(option.font);
    // Kept at 1 or more, so a column narrower than the inset still gives a usable rectangle.
    const int width = std::max(1, option.rect.width() - inset);
    const int height = titleHeight(font, title, width);
    const QRect titleRect(option.rect.left() + 2, option.rect.top() + 4, width, height);
    painter->setFont(font);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // A title longer than two lines is cut at the second.
    painter->setClipRect(titleRect);
    painter->drawText(titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title);
    // The date line lies below the title's rectangle and would be cut away if the clip stayed.
    painter->setClipping(false);
    if (commit) {
        const QIcon mark = style->standardIcon(QStyle::SP_BrowserReload);
        // The mark sits in the room left by the commit inset. In a row 276 wide the title covers 2
        // to 253 and the mark 257 to 270.
        mark.paint(painter, QRect(option.rect.right() - 18, titleRect.top() + 1, 14, 14));
    }
    painter->setFont(smallFont(option.font));
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    painter->drawText(QRect(titleRect.left(), titleRect.bottom() + 2, width, QFontMetrics(smallFont(option.font)).lineSpacing()),
                      Qt::AlignLeft | Qt::AlignTop, index.data(TMBVersionListModel::dateLineRole).toString());
    painter->restore();
}

QSize TMBVersionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.parent().isValid())
        return {option.rect.width(), groupRowHeight};
    const bool commit = index.data(TMBVersionListModel::isCommitRole).toBool();
    // A view can ask for a size before the row has a rectangle, so the widget's width is
    // preferred. A widget 300 wide gives a column of 276, and a commit title wraps at 252.
    const int columnWidth = option.widget ? option.widget->width() - 24 : option.rect.width();
    const int width = std::max(1, columnWidth - (commit ? commitTitleInset : savedTitleInset));
    const int title = titleHeight(titleFont(option.font), index.data(Qt::DisplayRole).toString(), width);
    const int line = QFontMetrics(smallFont(option.font)).lineSpacing();
    // These terms mirror paint: 4 above the title, 1 between title and date, 5 below. A title of
    // 30 and a date line of 12 put the date at 35 to 46 in a row of 52.
    return {columnWidth, int(std::ceil(title + 1 + line + 9))};
}

} // namespace TMB
