// Find-in-folder result rows and their opener.

#include "TMBCore/workspace/TMBFindResultView.h"

#include "TMBCore/window/TMBWritingPage.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QTreeWidget>

#include <span>

namespace TMB {

namespace {

// Apart from the roles the files sidebar gives its own rows.
constexpr int pathRole = Qt::UserRole + 40;
// Set on line rows only; paint and TMBFindTargetOfRow take its absence as the mark of a file row.
constexpr int offsetRole = Qt::UserRole + 41;
// Counted within the row's whole text, line number included.
constexpr int hitStartRole = Qt::UserRole + 42;
constexpr int hitLengthRole = Qt::UserRole + 43;

} // namespace

// kept counts the leading results already shown and must not exceed results.size(). With three
// file rows and a kept of 3 out of five results, the last two are appended; if the row count
// differs from kept, the tree is rebuilt from the first result.
void TMBShowFindResults(QTreeWidget& tree, const std::vector<TMBFindResult>& results, std::size_t kept)
{
    // Rows already shown stay (with their selection and scroll position) when the tree holds exactly them.
    if (kept != std::size_t(tree.topLevelItemCount())) {
        tree.clear();
        kept = 0;
    }
    for (const TMBFindResult& file : std::span(results).subspan(kept)) {
        auto* fileRow = new QTreeWidgetItem(&tree, {QStringLiteral("%1  (%2)").arg(file.relative).arg(file.matches.size())});
        fileRow->setData(0, pathRole, file.path);
        fileRow->setToolTip(0, file.path);
        for (const TMBFindLineRecord& match : file.matches) {
            const QString number = QStringLiteral("%1: ").arg(match.line);
            auto* lineRow = new QTreeWidgetItem(fileRow, {number + match.snippet});
            lineRow->setData(0, pathRole, match.path);
            lineRow->setData(0, offsetRole, QVariant::fromValue<qulonglong>(match.offset));
            lineRow->setData(0, hitStartRole, int(number.size() + match.snippetStart));
            lineRow->setData(0, hitLengthRole, int(match.snippetLength));
        }
        // Expanding works only on a row that is in a tree, which this one is from its
        // construction.
        fileRow->setExpanded(true);
    }
}

void TMBFindResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.data(offsetRole).isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background and selection from the style, the text drawn here with its hit in bold.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const QString text = background.text;
    // Cleared after the copy is taken, or the style would draw the plain text beneath the
    // layout's.
    background.text.clear();
    const QStyle* style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);

    QFont strong = option.font;
    strong.setBold(true);
    QTextLayout layout(text, option.font);
    QTextLayout::FormatRange hit;
    hit.start = index.data(hitStartRole).toInt();
    hit.length = index.data(hitLengthRole).toInt();
    hit.format.setFont(strong);
    layout.setFormats({hit});
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough to keep a snippet on one line; the clip rectangle below cuts off what does not
    // fit.
    line.setLineWidth(1e6);
    layout.endLayout();
    // The painter goes on to draw other rows, so the pen and clip set here are put back
    // afterwards.
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect area = background.rect.adjusted(4, 0, 0, 0);
    painter->setClipRect(area);
    // Centres the line in the row: a height of 24 and a line of 16 leave 8, so the text starts 4
    // lower.
    layout.draw(painter, QPointF(area.left(), area.top() + (area.height() - line.height()) / 2));
    painter->restore();
}

std::optional<TMBFindTarget> TMBFindTargetOfRow(const QTreeWidgetItem* row)
{
    if (!row || row->data(0, pathRole).toString().isEmpty())
        return std::nullopt;
    TMBFindTarget target{.path = row->data(0, pathRole).toString(), .offset = std::nullopt};
    // A file row gives a target without an offset, so its file opens with no selection made.
    if (row->data(0, offsetRole).isValid()) {
        target.offset = row->data(0, offsetRole).toULongLong();
        target.length = row->data(0, hitLengthRole).toInt();
    }
    return target;
}

void TMBOpenFindResult(TMBWorkspaceController& owner, const TMBFindTarget& target)
{
    // The completion holds a guarded pointer and its own copy of target, so it does not depend on
    // either reference still being good when it runs.
    const QPointer<TMBWorkspaceController> self(&owner);
    owner.openDocumentWithContentsOfFile(
        target.path, true, [self, target](TMBDocument* document, bool, std::optional<TMBDocumentError> error) {
            if (!self)
                return;
            if (error) {
                self->presentError(*error);
                return;
            }
            if (!document)
                return;
            // A member of an open folder shows in the folder's window.
            const auto* writing = dynamic_cast<TMBWritingDocument*>(document);
            // Documents of other kinds have no presentingWindows, so their own windows serve.
            const QList<TMBWritingWindow*> windows = writing ? writing->presentingWindows() : document->windowControllers();
            if (windows.isEmpty())
                return;
            TMBWritingWindow* window = windows.front();
            window->raise();
            window->activateWindow();
            // A file row's target stops here, with its window already raised.
            if (!target.offset || !window->writingPage())
                return;
            const std::uint64_t start = *target.offset;
            try {
                // The selection runs from the start of the hit to its end: offset 120 with length
                // 5 gives anchor 120 and caret 125.
                window->writingPage()->selectSourceSet(Loftra::TMBPlainSelectionSet(
                    {.anchor = start, .caret = start + std::uint64_t(target.length)}));
            } catch (const std::exception&) {
                // The document changed since the search: it opens where it was.
            }
        });
}

} // namespace TMB
