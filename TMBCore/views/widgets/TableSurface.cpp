// The table workspace's widgets: a model that reads the workspace, a grid view that turns clicks and
// keys into workspace calls, and an item delegate whose line editor is the in-place cell edit. The
// editor closes only when the workspace has committed or dropped the edit; a refused commit keeps it
// open with the writer's text, and the status line says why.

#include "TMBCore/views/widgets/TMBTableSurface.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace TMB {
namespace {

using Loftra::TMBTableStructureCommand;

// The grid's geometry, in points.
constexpr QSize surfaceSize{760, 420};
constexpr int headerHeight = 28;
constexpr int gridRowHeight = 36;
constexpr int gridColumnWidth = 180;
constexpr int minimumColumnWidth = 80;
constexpr int maximumColumnWidth = 600;
constexpr int cellFontSize = 14;
constexpr double selectionAlpha = 0.16;

QString toQString(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// The in-place editor: tells the workspace every change of its text and whether an input method is
// composing, and hands a paste of several cells to the workspace.
class CellEditor final : public QLineEdit {
public:
    CellEditor(Loftra::TMBTableWorkspace& workspace, QWidget* parent) : QLineEdit(parent), workspace_(workspace)
    {
        setFrame(false);
        // This also fires when setEditorData fills in a cell that is not empty, so the workspace
        // hears of the starting text too.
        connect(this, &QLineEdit::textChanged, this, [this] { report(); });
    }

protected:
    void inputMethodEvent(QInputMethodEvent* event) override
    {
        // Qt's handling comes first: it may already report committed text from in there with the
        // old composing state, and the report below then follows with the new one.
        QLineEdit::inputMethodEvent(event);
        composing_ = !event->preeditString().isEmpty();
        report();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Paste)) {
            const QString text = QApplication::clipboard()->text();
            // Only text with a tab or a line break can be several cells. When the workspace
            // declines it, the line editor pastes it as ordinary text.
            if (text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
                if (workspace_.routeDelimitedPaste(text.toStdU16String()))
                    return;
            }
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    void report() { workspace_.updateCellEdit(text().toStdU16String(), composing_); }

    Loftra::TMBTableWorkspace& workspace_;
    bool composing_ = false;
};

} // namespace

// Holds no cell text: values are read from the workspace when Qt asks, and only the shape last
// shown is remembered. The table's row 0 appears twice, as the column titles and as the grid's
// first row.
class TMBTableSurface::Model final : public QAbstractTableModel {
public:
    Model(Loftra::TMBTableWorkspace& workspace, QObject* parent) : QAbstractTableModel(parent), workspace_(workspace) {}

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(workspace_.rowCount());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(workspace_.columnCount());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto row = std::size_t(index.row());
        const auto column = std::size_t(index.column());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return toQString(workspace_.value(row, column));
        case Qt::TextAlignmentRole: {
            const std::int32_t alignment = workspace_.alignment(row, column);
            // 2 is centre and 3 is right; any other value falls back to left.
            const Qt::Alignment horizontal = alignment == 2 ? Qt::AlignHCenter : alignment == 3 ? Qt::AlignRight : Qt::AlignLeft;
            return QVariant::fromValue(horizontal | Qt::AlignVCenter);
        }
        case Qt::FontRole: {
            QFont font = QApplication::font();
            font.setPointSize(cellFontSize);
            font.setWeight(row == 0 ? QFont::DemiBold : QFont::Normal);
            return font;
        }
        case Qt::BackgroundRole: {
            // The workspace owns the selection and Grid switches Qt's own off, so this tint is
            // what shows it.
            if (!workspace_.isSelected(row, column))
                return {};
            QColor accent = QApplication::palette().color(QPalette::Highlight);
            accent.setAlphaF(selectionAlpha);
            return accent;
        }
        case Qt::AccessibleTextRole:
            // Counted from one: the cell at row 0, column 2 is announced as row 1, column 3.
            return QStringLiteral("Row %1, column %2").arg(row + 1).arg(column + 1);
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return toQString(workspace_.value(0, std::size_t(section)));
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::NoItemFlags;
    }

    // A changed shape rebuilds the grid; otherwise the cells and titles are read again in place, which
    // keeps an open editor.
    void reload()
    {
        // The counts start at zero, so the first call for a table with cells takes the reset path.
        // So does a change from 3 by 2 to 3 by 3, while new text in a table of the same shape goes
        // to the signals below.
        if (shownRows_ != workspace_.rowCount() || shownColumns_ != workspace_.columnCount()) {
            beginResetModel();
            shownRows_ = workspace_.rowCount();
            shownColumns_ = workspace_.columnCount();
            endResetModel();
            return;
        }
        if (shownRows_ == 0 || shownColumns_ == 0)
            return;
        emit dataChanged(index(0, 0), index(int(shownRows_) - 1, int(shownColumns_) - 1));
        emit headerDataChanged(Qt::Horizontal, 0, int(shownColumns_) - 1);
    }

private:
    Loftra::TMBTableWorkspace& workspace_;
    std::size_t shownRows_ = 0;
    std::size_t shownColumns_ = 0;
};

// Opens an editor only when the workspace agrees, and closes it when the workspace ends the edit.
// Qt's usual key and focus handling for delegates is replaced in eventFilter, because it would
// close the editor even after a refused commit.
class TMBTableSurface::CellDelegate final : public QStyledItemDelegate {
public:
    CellDelegate(TMBTableSurface& surface) : QStyledItemDelegate(&surface), surface_(surface) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // The edit must exist in the workspace before the editor does, as the editor reports its
        // text from the moment it is filled. A null return makes the view open nothing.
        if (!surface_.workspace().beginCellEdit(std::size_t(index.row()), std::size_t(index.column())))
            return nullptr;
        auto* editor = new CellEditor(surface_.workspace(), parent);
        editor_ = editor;
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* line = static_cast<QLineEdit*>(editor);
        // Qt calls this again when reload announces changed cells under an open editor. Once the
        // writer has typed, the text is theirs and stays; until then the fresh value is taken.
        // setText clears the modified flag.
        if (line->isModified())
            return;
        line->setText(index.data(Qt::EditRole).toString());
        line->setAlignment(index.data(Qt::TextAlignmentRole).value<Qt::Alignment>());
        line->setFont(index.data(Qt::FontRole).value<QFont>());
        line->selectAll();
    }

    // The workspace commits cells itself; the model is only a view of the document.
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    // The workspace ended the edit (committed, dropped or refreshed): the editor goes.
    void closeOpenEditor()
    {
        if (QWidget* editor = editor_.data()) {
            // Forgotten before the signal: closing the editor takes its focus, and eventFilter
            // would otherwise treat that as a click elsewhere and try to commit. A second call
            // finds nothing to close.
            editor_.clear();
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

protected:
    // The view installs the delegate as an event filter on its editor. Returning true swallows the
    // event, false lets the line editor have it. The base delegate's version is not called, which
    // keeps Qt from committing and closing by itself.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object != editor_.data())
            return QObject::eventFilter(object, event);
        Loftra::TMBTableWorkspace& workspace = surface_.workspace();
        if (event->type() == QEvent::FocusOut) {
            // A click elsewhere commits; a refused commit keeps the editor and its text.
            if (workspace.cellEdit() && workspace.mayEndCellEdit())
                workspace.flushPendingCells();
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Undo and redo go to the workspace rather than to the line editor's own history.
        if (key->matches(QKeySequence::Undo)) {
            workspace.requestUndo();
            return true;
        }
        if (key->matches(QKeySequence::Redo)) {
            workspace.requestRedo();
            return true;
        }
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The key is swallowed even when the edit may not end, so the editor then stays as it
            // is.
            if (workspace.mayEndCellEdit())
                workspace.flushPendingCells();
            return true;
        case Qt::Key_Escape:
            // Swallowing the key also keeps it from reaching the surface, where Escape closes a
            // popup.
            workspace.cancelCellEdit();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Without a target the key does nothing, but it is still swallowed so that it cannot
            // move the focus.
            if (const auto target = workspace.tabTarget(key->key() == Qt::Key_Backtab))
                surface_.editCell(int(target->row), int(target->column));
            return true;
        default:
            return false;
        }
    }

private:
    TMBTableSurface& surface_;
    // Mutable because createEditor is const, and a guarded pointer because the view deletes the
    // editor, after which this reads null.
    mutable QPointer<QWidget> editor_;
};

// Qt's selection and edit triggers are both off: presses, drags and keys go to the workspace, and
// an editor opens through the surface's editCell.
class TMBTableSurface::Grid final : public QTableView {
public:
    Grid(TMBTableSurface& surface, QWidget* parent) : QTableView(parent), surface_(surface)
    {
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setShowGrid(true);
        setAlternatingRowColors(true);
        setWordWrap(false);
        verticalHeader()->hide();
        verticalHeader()->setDefaultSectionSize(gridRowHeight);
        horizontalHeader()->setFixedHeight(headerHeight);
        horizontalHeader()->setDefaultSectionSize(gridColumnWidth);
        horizontalHeader()->setMinimumSectionSize(minimumColumnWidth);
        horizontalHeader()->setMaximumSectionSize(maximumColumnWidth);
        // Columns change places through the workspace's structure commands, so the header may not
        // reorder the view alone.
        horizontalHeader()->setSectionsMovable(false);
        horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            workspace().selectCell(std::size_t(index.row()), std::size_t(index.column()),
                                   event->modifiers().testFlag(Qt::ShiftModifier));
        // Checked after the selection call, which may have ended the edit. While one is still
        // open, the focus stays with its editor.
        if (!workspace().cellEdit())
            setFocus();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        // A drag extends the selection from the pressed cell; moves with no button held are
        // ignored.
        if (index.isValid() && event->buttons() != Qt::NoButton)
            workspace().selectCell(std::size_t(index.row()), std::size_t(index.column()), true);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && !event->modifiers().testFlag(Qt::ShiftModifier) &&
            workspace().selectCell(std::size_t(index.row()), std::size_t(index.column()), false))
            surface_.beginSelectedCellEdit();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        Loftra::TMBTableWorkspace& grid = workspace();
        const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
        // The standard key sequences are matched first, because they depend on the platform and
        // the switch below sees only bare key codes.
        if (event->matches(QKeySequence::Copy))
            return surface_.copyCells();
        if (event->matches(QKeySequence::Paste))
            return surface_.pasteCells(u'\t');
        if (event->matches(QKeySequence::SelectAll))
            return grid.selectAll();
        if (event->matches(QKeySequence::Undo))
            return grid.requestUndo();
        if (event->matches(QKeySequence::Redo))
            return grid.requestRedo();
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return surface_.beginSelectedCellEdit();
        case Qt::Key_Tab:
            // Tab never extends the selection: Shift+Tab arrives as Backtab and means one cell
            // back, not a wider range.
            return grid.moveSelection(0, 1, false);
        case Qt::Key_Backtab:
            return grid.moveSelection(0, -1, false);
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return grid.clearSelectedCells();
        case Qt::Key_Left:
            return grid.moveSelection(0, -1, shift);
        case Qt::Key_Right:
            return grid.moveSelection(0, 1, shift);
        case Qt::Key_Up:
            return grid.moveSelection(-1, 0, shift);
        case Qt::Key_Down:
            return grid.moveSelection(1, 0, shift);
        default:
            // Other keys get Qt's handling. An Escape left unused there travels up to the popup
            // and closes it.
            QTableView::keyPressEvent(event);
        }
    }

    // Tab moves between cells here, never the focus out of the grid.
    bool focusNextPrevChild(bool) override { return false; }

private:
    Loftra::TMBTableWorkspace& workspace() const { return surface_.workspace(); }

    TMBTableSurface& surface_;
};

// Builds the widgets, then registers the callbacks, then loads. The callbacks use the delegate,
// the model and the status label, so these have to exist first.
TMBTableSurface::TMBTableSurface(std::unique_ptr<Loftra::TMBTableWorkspace> workspace, QWidget* parent)
    : QWidget(parent, Qt::Popup), workspace_(std::move(workspace))
{
    setObjectName(QStringLiteral("TMBTableSurface"));
    setAccessibleName(QStringLiteral("Table workspace"));
    resize(surfaceSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 6);
    column->setSpacing(6);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    struct Button {
        const char* title;
        const char* tip;
        std::function<void(TMBTableSurface&)> action;
    };
    // Wraps a command in an action that takes the surface, so that the structure buttons and the
    // CSV paste fit one list.
    const auto structure = [](TMBTableStructureCommand command) {
        return [command](TMBTableSurface& surface) { surface.workspace().performStructureCommand(command); };
    };
    const Button rows[] = {
        {"Row +", "Insert row after selection", structure(TMBTableStructureCommand::insertRow)},
        {"Column +", "Insert column after selection", structure(TMBTableStructureCommand::insertColumn)},
        {"↑", "Move row up", structure(TMBTableStructureCommand::moveRowUp)},
        {"↓", "Move row down", structure(TMBTableStructureCommand::moveRowDown)},
        {"←", "Move column left", structure(TMBTableStructureCommand::moveColumnLeft)},
        {"→", "Move column right", structure(TMBTableStructureCommand::moveColumnRight)},
        {"Paste CSV", "Paste comma-separated cells", [](TMBTableSurface& surface) { surface.pasteCells(u','); }},
    };
    for (const Button& row : rows) {
        auto* button = new QPushButton(QString::fromUtf8(row.title), this);
        button->setToolTip(QString::fromUtf8(row.tip));
        button->setAccessibleName(QString::fromUtf8(row.tip));
        // A click leaves the focus where it is, so an open editor does not get the focus-out that
        // would commit its cell.
        button->setFocusPolicy(Qt::NoFocus);
        // The action is copied because `rows` ends with the constructor.
        connect(button, &QPushButton::clicked, this, [this, action = row.action] { action(*this); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    findField_ = new QLineEdit(this);
    findField_->setPlaceholderText(QStringLiteral("Find in table"));
    findField_->setAccessibleName(QStringLiteral("Find in table"));
    findField_->setFixedWidth(180);
    connect(findField_, &QLineEdit::returnPressed, this,
            [this] { workspace_->findNextCell(findField_->text().toStdU16String()); });
    buttons->addWidget(findField_);
    column->addLayout(buttons);

    model_ = new Model(*workspace_, this);
    grid_ = new Grid(*this, this);
    delegate_ = new CellDelegate(*this);
    grid_->setModel(model_);
    // The view does not take ownership of its delegate; the surface owns it as its parent.
    grid_->setItemDelegate(delegate_);
    column->addWidget(grid_, 1);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("TMBTableStatus"));
    QFont small = status_->font();
    small.setPointSize(11);
    status_->setFont(small);
    status_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(status_);

    workspace_->setViewCallbacks({
        .endCellEdit = [this] { delegate_->closeOpenEditor(); },
        .reload = [this] { reload(); },
        .statusChanged = [this] { status_->setText(toQString(workspace_->status())); },
    });
    // The callbacks report only what happens from now on, so the first load and the first status
    // are fetched by hand.
    reload();
    status_->setText(toQString(workspace_->status()));
    grid_->setFocus();
}

TMBTableSurface::~TMBTableSurface()
{
    // The editor's signals and the model may still call back while Qt takes the children down.
    workspace_->setViewCallbacks({});
}

QTableView* TMBTableSurface::tableView() const
{
    return grid_;
}

QString TMBTableSurface::statusText() const
{
    return status_->text();
}

void TMBTableSurface::reload()
{
    model_->reload();
}

void TMBTableSurface::editCell(int row, int column)
{
    const QModelIndex index = model_->index(row, column);
    if (!index.isValid())
        return;
    grid_->scrollTo(index);
    grid_->setCurrentIndex(index);
    // This works although the edit triggers are off, as it is a direct request. createEditor may
    // still refuse it.
    grid_->edit(index);
}

void TMBTableSurface::beginSelectedCellEdit()
{
    // Pending cells are committed first; if that is refused, no new edit starts.
    if (!workspace_->flushPendingCells())
        return;
    // With several cells selected, only the extent cell is edited.
    const Loftra::TMBTableWorkspace::Cell extent = workspace_->extent();
    editCell(int(extent.row), int(extent.column));
}

void TMBTableSurface::copyCells()
{
    // With nothing to copy, the clipboard keeps what it had.
    if (const std::optional<std::u16string> text = workspace_->copySelection())
        QApplication::clipboard()->setText(toQString(*text));
}

void TMBTableSurface::pasteCells(char16_t delimiter)
{
    const QString text = QApplication::clipboard()->text();
    // A null string means the clipboard offers no text; an empty one is still passed on.
    if (!text.isNull())
        workspace_->pasteCells(text.toStdU16String(), delimiter);
}

void TMBTableSurface::closeEvent(QCloseEvent* event)
{
    // A refused commit also refuses the close, so the writer's text is not lost with the window.
    if (!workspace_->flushPendingCells()) {
        event->ignore();
        return;
    }
    event->accept();
    // The member is emptied before the call, so a second close does not run the callback again,
    // and the callback may set closed_ anew without destroying the function that is running.
    if (std::function<void()> closed = std::exchange(closed_, {}))
        closed();
}

} // namespace TMB
