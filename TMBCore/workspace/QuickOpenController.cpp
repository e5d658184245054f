// The Open Quickly panel: a thin widget over TMBQuickOpen.h. The list never takes the focus, so every
// key stays in the search field; the field hands the arrows, Return and Escape to the panel.

#include "TMBCore/workspace/TMBQuickOpenController.h"

#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBProjectLists.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace TMB {

namespace {

constexpr QSize panelSize(520, 360);
// The fixed offsets in paint fit this height: the name takes 3 to 22 and the detail 21 to 37.
// Change them together.
constexpr int rowHeight = 40;
// The delegate reads the folder text under this role, and updateResults stores it there.
constexpr int detailRole = Qt::UserRole;
constexpr int pathRole = Qt::UserRole + 1;

const QString placeholder = QStringLiteral("Open Quickly");
const QString indexingMessage = QStringLiteral("Indexing folder…");
const QString noMatchMessage = QStringLiteral("No matching documents.");
const QString noRecentMessage = QStringLiteral("No recent documents. Open a folder to search its files.");

// A row: the document's name in medium weight over its folder in small secondary text, the selected
// row drawn in the highlight colour although the list never has the focus.
class QuickOpenRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(rowHeight);
        return size;
    }

    // Draws the whole row without calling the base class, so nothing of the standard item look
    // appears unless it is painted here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        if (selected)
            painter->fillRect(option.rect.adjusted(4, 1, -4, -1), palette.brush(QPalette::Active, QPalette::Highlight));
        const QColor primary = palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);
        QColor secondary = primary;
        // Derived from the primary colour, so the detail text and icon stay related to the name on
        // both plain and highlighted rows.
        secondary.setAlphaF(0.65f);

        const QRect icon(option.rect.left() + 10, option.rect.top() + 11, 14, 18);
        painter->setPen(secondary);
        // A one-pixel pen draws a rectangle one pixel wider and taller than its size, which the
        // adjustment takes back.
        painter->drawRect(icon.adjusted(0, 0, -1, -1));
        for (int line = 0; line < 3; ++line)
            painter->drawLine(icon.left() + 3, icon.top() + 5 + line * 4, icon.right() - 3, icon.top() + 5 + line * 4);

        // The icon starts at 10 and is 14 wide, so 34 leaves a gap of 10 before the text.
        const int textLeft = option.rect.left() + 34;
        const int textWidth = option.rect.right() - textLeft - 10;
        QFont nameFont = option.font;
        nameFont.setWeight(QFont::Medium);
        painter->setFont(nameFont);
        painter->setPen(primary);
        const QString name = index.data(Qt::DisplayRole).toString();
        // Cutting in the middle keeps the beginning of a long name and its extension readable.
        painter->drawText(QRect(textLeft, option.rect.top() + 3, textWidth, 19), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(nameFont).elidedText(name, Qt::ElideMiddle, textWidth));
        QFont detailFont = option.font;
        detailFont.setPointSizeF(option.font.pointSizeF() * 0.85);
        painter->setFont(detailFont);
        painter->setPen(secondary);
        const QString detail = index.data(detailRole).toString();
        // Cutting on the left keeps the innermost folders, which best tell files of the same name
        // apart.
        painter->drawText(QRect(textLeft, option.rect.top() + 21, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(detailFont).elidedText(detail, Qt::ElideLeft, textWidth));
        painter->restore();
    }
};

} // namespace

TMBQuickOpenController::TMBQuickOpenController(TMBWorkspaceController& owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      owner_(&owner),
      field_(new QLineEdit),
      list_(new QListWidget),
      empty_(new QLabel)
{
    setWindowTitle(QStringLiteral("Quick Open"));
    resize(panelSize);

    QFont fieldFont = field_->font();
    fieldFont.setPointSizeF(16);
    field_->setFont(fieldFont);
    field_->setPlaceholderText(placeholder);
    field_->setFrame(false);
    field_->setAccessibleName(QStringLiteral("Search documents by name"));
    // Routes the field's key presses through eventFilter before the field handles them.
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, [this] { updateResults(); });

    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    // The view does not take ownership of a delegate, so the list is made its parent.
    list_->setItemDelegate(new QuickOpenRowDelegate(list_));
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the clicked row current first, because openSelection works from the current row.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        list_->setCurrentItem(item);
        openSelection();
    });

    empty_->setAlignment(Qt::AlignCenter);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    // Centred over the list, whatever its size.
    auto* overlay = new QVBoxLayout(list_->viewport());
    overlay->addWidget(empty_, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 0);
    column->setSpacing(10);
    column->addWidget(field_);
    column->addWidget(list_, 1);
}

// An empty root lists recent documents, any other root lists that project. The order matters:
// root_ selects what loadCandidates reads, and the candidates must be in place before the field is
// cleared, since clearing may already run updateResults.
void TMBQuickOpenController::showForProject(const QString& root)
{
    root_ = root;
    // Read before the panel is activated, since afterwards the active window would be the panel
    // itself. If it already is, the panel is centred on a screen instead.
    QWidget* anchor = QApplication::activeWindow();
    if (anchor == this)
        anchor = nullptr;
    loadCandidates();
    field_->clear();
    // Needed even after the clear, because an already empty field emits no textChanged and the
    // list would keep its old rows.
    updateResults();

    const QRect around = anchor ? anchor->frameGeometry()
                         : screen()   ? screen()->availableGeometry()
                                      : QGuiApplication::primaryScreen()->availableGeometry();
    // For an anchor centred at (960, 540), the 520 by 360 panel goes to (700, 360).
    move(around.center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    activateWindow();
    field_->setFocus();
}

// Subscribes to the shown project's index once per index object. loadCandidates calls this on
// every load, including loads started by the callback itself, so without the search through
// observedIndexes_ the callbacks would pile up.
void TMBQuickOpenController::observeIndex()
{
    TMBProjectIndex* index = owner_ ? owner_->indexForProject(root_) : nullptr;
    if (!index)
        return;
    // Entries whose index has been destroyed have become null and are dropped here, so the list
    // does not grow with dead indexes.
    std::erase_if(observedIndexes_, [](const QPointer<QObject>& observed) { return observed.isNull(); });
    for (const QPointer<QObject>& observed : observedIndexes_)
        if (observed == index)
            return;
    observedIndexes_.emplace_back(index);
    // Captured by value, so each callback remembers the root it was registered for while root_
    // moves on to other projects. Changes arriving while the panel is hidden are ignored, since
    // showForProject loads afresh.
    const QString rootKey = TMBRootKey(root_);
    index->onChanged(this, [this, rootKey] {
        // The typed query stays; only the shown project's changes count.
        if (isVisible() && !root_.isEmpty() && TMBRootKey(root_) == rootKey) {
            loadCandidates();
            updateResults();
        }
    });
}

// Replaces candidates_ but leaves results_ alone, so the old positions no longer fit. Every caller
// must follow with updateResults before anything reads a result. The message is only prepared
// here; updateResults decides whether it shows.
void TMBQuickOpenController::loadCandidates()
{
    if (!owner_)
        return;
    if (root_.isEmpty()) {
        candidates_ = TMBQuickOpenRecentCandidates(owner_->recentDocuments(), QDir::homePath());
        empty_->setText(noRecentMessage);
        return;
    }
    observeIndex();
    TMBProjectIndex* index = owner_->indexForProject(root_);
    // The shared pointer keeps this snapshot's file list alive while the candidates are built from
    // it.
    const std::shared_ptr<const TMBProjectIndexSnapshot> snapshot = index ? index->snapshot() : nullptr;
    // Until a scan has finished only the project's recent documents are offered, and an empty list
    // reads as indexing rather than as no match.
    const bool scanned = snapshot && snapshot->scanned();
    candidates_ = TMBQuickOpenProjectCandidates(
        root_, owner_->projectLists().existingItems(TMBProjectRecentsKey, root_),
        scanned ? snapshot->files() : QStringList());
    empty_->setText(scanned ? noMatchMessage : indexingMessage);
}

// Rebuilds the rows so that row n stands for results_[n], which in turn is a position in
// candidates_. openSelection depends on this pairing, so rows must not be sorted or inserted
// elsewhere.
void TMBQuickOpenController::updateResults()
{
    results_ = TMBQuickOpenResults(candidates_, field_->text());
    list_->clear();
    for (const qsizetype index : results_) {
        const TMBQuickOpenCandidate& candidate = candidates_[std::size_t(index)];
        auto* item = new QListWidgetItem(candidate.name, list_);
        item->setData(detailRole, candidate.detail);
        item->setData(pathRole, candidate.path);
        item->setToolTip(candidate.path);
    }
    empty_->setVisible(results_.empty());
    if (!results_.empty()) {
        // Selects the best match at once, so Return opens it without an arrow key.
        list_->setCurrentRow(0);
        list_->scrollToTop();
    }
}

// Stops at both ends instead of wrapping. With three results, Down on row 2 gives clamp(3, 0, 2) =
// 2. With no current row, either arrow selects the first.
void TMBQuickOpenController::moveSelection(int step)
{
    if (results_.empty())
        return;
    const int current = list_->currentRow();
    const int target = current < 0 ? 0 : std::clamp(current + step, 0, int(results_.size()) - 1);
    list_->setCurrentRow(target);
    list_->scrollToItem(list_->item(target));
}

void TMBQuickOpenController::openSelection()
{
    const int row = list_->currentRow();
    // An empty list has current row -1, so Return without a match beeps and leaves the panel open.
    if (row < 0 || row >= int(results_.size()) || !owner_) {
        QApplication::beep();
        return;
    }
    // Copied before the owner is called, so the path does not depend on candidates_ staying as it
    // is. Hiding first also makes the index callback skip any change that arrives while the file
    // is opening.
    const QString path = candidates_[std::size_t(results_[std::size_t(row)])].path;
    hide();
    owner_->openCreatedFile(path);
}

// Gives the paths in the order of the rows, best match first.
QStringList TMBQuickOpenController::resultPaths() const
{
    QStringList paths;
    for (const qsizetype index : results_)
        paths.append(candidates_[std::size_t(index)].path);
    return paths;
}

// Returning true consumes the key, so the field never sees the arrows, Return or Escape. Other
// keys fall through and edit the query, which refreshes the list through textChanged.
bool TMBQuickOpenController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
            moveSelection(1);
            return true;
        case Qt::Key_Up:
            moveSelection(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            openSelection();
            return true;
        case Qt::Key_Escape:
            hide();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TMBQuickOpenController::event(QEvent* event)
{
    // Another window taking the keys hides the panel, as a floating panel does.
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        hide();
    // The base class still handles the event after the panel hides.
    return QWidget::event(event);
}

} // namespace TMB
