/*
 * Builds widgets for the rows of a QListWidget only as those rows come into view. One helper
 * object, a child of the list, holds the maker callback; setting the maker, list events and
 * vertical scrolling all lead to the same pass over the visible rows. A row that has a widget
 * keeps it, so the pass can run again at no cost to earlier rows.
 */
#include "TMBCore/window/TMBRowWidgetsInView.h"

#include <QEvent>
#include <QListWidget>
#include <QScrollBar>

namespace TMB {

namespace {

// Watches a list for what brings rows into view: showing, scrolling and resizing.
class RowWidgetsInView final : public QObject {
public:
    explicit RowWidgetsInView(QListWidget* list) : QObject(list), list_(list)
    {
        setObjectName(QStringLiteral("TMBRowWidgetsInView"));
        list->installEventFilter(this);
        // The viewport can change size while the list does not, for instance when a scroll bar
        // appears.
        list->viewport()->installEventFilter(this);
        connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { makeInView(); });
    }

    void setMaker(std::function<QWidget*(QListWidgetItem*)> make)
    {
        make_ = std::move(make);
        makeInView();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
            makeInView();
        return false;
    }

private:
    void makeInView()
    {
        if (!make_ || !list_->isVisible() || list_->count() == 0)
            return;
        const QPoint top(1, 1);
        QListWidgetItem* first = list_->itemAt(top);
        if (!first) {
            // Rows added since the list last laid them out have no place yet.
            list_->doItemsLayout();
            first = list_->itemAt(top);
        }
        if (!first)
            return;
        const int bottom = list_->viewport()->height();
        for (int row = list_->row(first); row < list_->count(); ++row) {
            QListWidgetItem* item = list_->item(row);
            // With a viewport 100 high and rows of 30, tops at 0, 30, 60 and 90 pass and 120 ends
            // the loop.
            if (list_->visualItemRect(item).top() >= bottom)
                break;
            // A null from the maker leaves the row bare, so the next pass asks for it again.
            if (!list_->itemWidget(item))
                if (QWidget* widget = make_(item))
                    list_->setItemWidget(item, widget);
        }
    }

    QListWidget* list_;
    std::function<QWidget*(QListWidgetItem*)> make_;
};

} // namespace

void TMBMakeRowWidgetsInView(QListWidget* list, std::function<QWidget*(QListWidgetItem* item)> make)
{
    // A later call finds the helper by name and swaps its maker instead of stacking a second
    // filter.
    auto* rows = dynamic_cast<RowWidgetsInView*>(
        list->findChild<QObject*>(QStringLiteral("TMBRowWidgetsInView"), Qt::FindDirectChildrenOnly));
    if (!rows)
        rows = new RowWidgetsInView(list);
    rows->setMaker(std::move(make));
}

} // namespace TMB
