// The inspector's Outline tab: the shown document's headings indented by level, each with the words of
// its section and, when it has subheadings, a fold button. A click puts the caret at the heading; a drag
// moves the heading's whole section in the Markdown as one edit. The headings are read again only when
// the session's text changed since the last reading; a row's widgets are made when it comes into view.

#include "TMBCore/window/TMBOutline.h"
#include "TMBCore/window/TMBRowWidgetsInView.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QButtonGroup>
#include <QDrag>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>

namespace TMB {

namespace {

// Builds the outline tab and keeps its list in step with the session. refreshOutline rereads the
// headings when the stamp no longer matches, and reloadOutlineRows fills the list from them and
// the folds, or hands over to the project's rows. Each list item stores an index under
// Qt::UserRole, which clicks, folds and drops use to get back to the heading. A drop reaches
// moveOutlineSection, which edits the session and refreshes the list; pending text is committed
// before a jump or a move.
constexpr int rowHeight = 26;

// The heading list: rows carry their heading's index; a drop asks the window to move the section.
class OutlineList final : public QListWidget {
public:
    OutlineList(QWidget* parent, std::function<void(std::size_t dragged, std::optional<std::size_t> target)> dropped)
        : QListWidget(parent), dropped_(std::move(dropped))
    {
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setFrameShape(QFrame::NoFrame);
        setAccessibleName(QStringLiteral("Document outline"));
    }

protected:
    QStringList mimeTypes() const override { return {TMBOutlineHeadingMimeType}; }

    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override
    {
        // Without data the view starts no drag. The index sent is the heading's, not the row's, as
        // folding makes the two differ.
        if (items.isEmpty())
            return nullptr;
        auto* dragged = new QMimeData;
        dragged->setData(TMBOutlineHeadingMimeType, QByteArray::number(items.front()->data(Qt::UserRole).toULongLong()));
        return dragged;
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        // The base class updates the drop indicator that dropEvent reads, but may leave the event
        // ignored, so acceptance comes after it.
        QListWidget::dragMoveEvent(event);
        if (event->mimeData()->hasFormat(TMBOutlineHeadingMimeType))
            event->acceptProposedAction();
    }

    void dropEvent(QDropEvent* event) override
    {
        bool numeric = false;
        const std::size_t dragged = event->mimeData()->data(TMBOutlineHeadingMimeType).toULongLong(&numeric);
        // Data of another type leaves the text empty, which does not parse as a number, so a
        // foreign drag ends here.
        if (!numeric)
            return event->ignore();
        // A drop onto a row goes above it; below the last row moves to the end.
        const QListWidgetItem* onto = itemAt(event->position().toPoint());
        std::optional<std::size_t> target;
        if (onto) {
            // The lower edge of a row means the gap below it: of five rows, row 2 gives row 3,
            // while row 4 gives 5, which is past the end and leaves the target empty.
            const int row = this->row(onto) + (dropIndicatorPosition() == QAbstractItemView::BelowItem ? 1 : 0);
            if (row < count())
                target = item(row)->data(Qt::UserRole).toULongLong();
        }
        event->setDropAction(Qt::IgnoreAction); // the list itself never moves rows: the session does
        event->accept();
        // Comes last, since the move may refill the list and delete the item that onto points to.
        dropped_(dragged, target);
    }

private:
    std::function<void(std::size_t, std::optional<std::size_t>)> dropped_;
};

// Makes the widget for one heading without a parent, so the caller takes it over. The index is
// fixed in the fold button's handler, so the row has to be remade when the headings change.
QWidget* headingRow(const TMBOutlineHeading& heading, std::size_t index, bool hasChildren, bool folded,
                    TMBWritingWindow* window, const std::function<void(std::size_t)>& toggleFold)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(TMBOutlineIndent(heading.level) + 2, 0, 4, 0);
    line->setSpacing(2);
    auto* fold = new QToolButton(row);
    fold->setObjectName(QStringLiteral("fold"));
    fold->setAutoRaise(true);
    fold->setFixedSize(16, 16);
    fold->setFocusPolicy(Qt::NoFocus);
    fold->setArrowType(folded ? Qt::RightArrow : Qt::DownArrow);
    fold->setToolTip(folded ? QStringLiteral("Show subsections") : QStringLiteral("Fold subsections"));
    // Exactly one of the button and the equally large placeholder is shown, so titles of one level
    // line up with or without subheadings.
    fold->setVisible(hasChildren);
    QObject::connect(fold, &QToolButton::clicked, window, [toggleFold, index] { toggleFold(index); });
    auto* placeholder = new QWidget(row);
    placeholder->setFixedSize(16, 16);
    placeholder->setVisible(!hasChildren);
    auto* title = new QLabel(heading.title, row);
    QFont font = title->font();
    font.setWeight(heading.level == 1 ? QFont::DemiBold : QFont::Normal);
    title->setFont(font);
    title->setForegroundRole(heading.level > 2 ? QPalette::PlaceholderText : QPalette::WindowText);
    // The ignored width hint lets a long title be cut off instead of widening the panel; the
    // tooltip has the full text.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* words = new QLabel(heading.words ? QLocale().toString(qulonglong(*heading.words)) : QString(), row);
    words->setObjectName(QStringLiteral("words"));
    words->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    words->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(fold);
    line->addWidget(placeholder);
    line->addWidget(title, 1);
    line->addWidget(words);
    row->setToolTip(heading.title + QStringLiteral(" — drag to move this section"));
    return row;
}

} // namespace

QWidget* TMBWritingWindow::buildOutlinePane()
{
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("TMBOutlinePane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The scope: this document's headings, or the project's chapters (only in a project).
    auto* scope = new QWidget(pane);
    auto* scopeRow = new QHBoxLayout(scope);
    scopeRow->setContentsMargins(0, 0, 0, 0);
    scopeRow->setSpacing(0);
    outlineScope_ = new QButtonGroup(scope);
    for (const QString& label : {QStringLiteral("Document"), QStringLiteral("Project")}) {
        auto* segment = new QToolButton(scope);
        segment->setText(label);
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        segment->setFocusPolicy(Qt::NoFocus);
        // The id is the number of buttons already in the group, so Document is 0 and Project is 1,
        // which the handler below relies on.
        outlineScope_->addButton(segment, int(outlineScope_->buttons().size()));
        scopeRow->addWidget(segment);
    }
    scopeRow->addStretch(1);
    outlineScope_->button(0)->setChecked(true);
    enableProjectScope();
    // idClicked answers clicks only, so checking the first button in code does not call
    // setProjectOutline.
    connect(outlineScope_, &QButtonGroup::idClicked, this, [this](int segment) { setProjectOutline(segment == 1); });
    outlineSummary_ = new QLabel(pane);
    outlineSummary_->setForegroundRole(QPalette::PlaceholderText);
    outlineSummary_->hide();
    outlineList_ = new OutlineList(pane, [this](std::size_t dragged, std::optional<std::size_t> target) {
        moveOutlineSection(dragged, target);
    });
    connect(outlineList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const auto index = std::size_t(item->data(Qt::UserRole).toULongLong());
        projectOutline_ ? goToProjectRow(index) : goToHeading(index);
    });
    outlineEmpty_ = new QLabel(QStringLiteral("Headings appear here as you write. Start a line with # to add one."), pane);
    outlineEmpty_->setWordWrap(true);
    outlineEmpty_->setForegroundRole(QPalette::PlaceholderText);
    backlinks_ = new QWidget(pane);
    backlinks_->setObjectName(QStringLiteral("TMBBacklinks"));
    auto* links = new QVBoxLayout(backlinks_);
    links->setContentsMargins(0, 6, 0, 6);
    links->setSpacing(2);
    backlinks_->hide();
    column->addWidget(scope);
    column->addWidget(outlineSummary_);
    column->addWidget(outlineEmpty_);
    column->addWidget(outlineList_, 1);
    column->addWidget(backlinks_);
    return pane;
}

void TMBWritingWindow::refreshOutline()
{
    // A closed panel keeps its old stamp, so the first refresh after opening catches up.
    if (!outlinePanelOpen())
        return;
    // Both must match: another document may have the same revision number.
    if (outlineStamp_ && outlineStamp_->revision == session_->buffer.revision &&
        outlineStamp_->source == session_->buffer.text)
        return;
    outlineHeadings_ = TMBOutlineHeadings(*session_->visualMap());
    outlineStamp_ = OutlineStamp{.revision = session_->buffer.revision, .source = session_->buffer.text};
    reloadOutlineRows();
}

void TMBWritingWindow::forgetOutline()
{
    outlineHeadings_.clear();
    // Without a stamp the next refresh rereads the headings even if the text is the same.
    outlineStamp_.reset();
    reloadOutlineRows();
}

void TMBWritingWindow::reloadOutlineRows()
{
    if (projectOutline_)
        return rebuildProjectRows();
    outlineList_->clear();
    showOutlineHint();
    for (const std::size_t index : TMBOutlineRows(outlineHeadings_, foldedHeadings_)) {
        auto* item = new QListWidgetItem(outlineList_);
        item->setData(Qt::UserRole, qulonglong(index));
        item->setData(Qt::AccessibleTextRole, outlineHeadings_[index].title);
        // A fixed height lets the list lay out and scroll rows that have no widget yet.
        item->setSizeHint(QSize(0, rowHeight));
    }
    const auto toggle = [this](std::size_t index) { toggleOutlineFold(index); };
    TMBMakeRowWidgetsInView(outlineList_, [this, toggle](QListWidgetItem* item) -> QWidget* {
        const auto index = std::size_t(item->data(Qt::UserRole).toULongLong());
        // The widget may be made later than the row, when the headings could already be fewer.
        if (index >= outlineHeadings_.size())
            return nullptr;
        const TMBOutlineHeading& heading = outlineHeadings_[index];
        return headingRow(heading, index, TMBOutlineHeadingHasChildren(outlineHeadings_, index),
                          foldedHeadings_.contains(TMBOutlineFoldKey(heading)), this, toggle);
    });
}

void TMBWritingWindow::toggleOutlineFold(std::size_t index)
{
    if (index >= outlineHeadings_.size())
        return;
    const QString key = TMBOutlineFoldKey(outlineHeadings_[index]);
    // remove() returns false when the key was absent, so one call tells which way to toggle. No
    // reread is needed, as folding leaves the text alone.
    if (!foldedHeadings_.remove(key))
        foldedHeadings_.insert(key);
    reloadOutlineRows();
}

void TMBWritingWindow::goToHeading(std::size_t index)
{
    // Committing may change the text, so it comes before the refresh, and the index is checked
    // only against the new headings.
    if (!commitPendingText())
        return;
    refreshOutline();
    TMBWritingInputView* input = writingInputView();
    if (index >= outlineHeadings_.size() || !input)
        return;
    const std::uint64_t offset = outlineHeadings_[index].offset;
    try {
        input->selectVisualSet(Loftra::TMBPlainSelectionSet({.anchor = offset, .caret = offset}));
    } catch (const std::exception& refusal) {
        // A refused selection is reported, and neither scroll position nor focus changes.
        return reportDocumentStatus(QString::fromUtf8(refusal.what()));
    }
    scrollCaretIntoView();
    input->setFocus();
}

bool TMBWritingWindow::moveOutlineSection(std::size_t dragged, std::optional<std::size_t> targetHeading)
{
    // In the project outline the indexes are not this document's headings.
    if (projectOutline_ || !commitPendingText())
        return false;
    const TMBOutlineMove move = TMBOutlineDropMove(*session_, outlineHeadings_.size(), dragged, targetHeading);
    if (!move.refusal.isEmpty()) {
        reportDocumentStatus(move.refusal);
        return false;
    }
    if (!move.section)
        return false;
    // The section and target were computed for this revision, so it goes along with them into the
    // edit.
    const std::uint64_t revision = session_->buffer.revision;
    const bool moved =
        performWritingEdit([section = *move.section, revision, target = move.target](Loftra::TMBLoftraSession& session) {
            session.moveSection(section, revision, target);
        });
    // Runs whether or not the edit went through; the stamp makes it cheap when nothing changed.
    refreshOutline();
    return moved;
}

} // namespace TMB
