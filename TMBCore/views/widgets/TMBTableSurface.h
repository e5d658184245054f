#pragma once
// The table workspace's widget: a grid over one pipe table with a row of buttons, a find field and a
// status line, shown as a pop-up over the writing page. It turns clicks, keys and cell edits into
// calls of its workspace (TMBTableWorkspace), which holds every decision, and draws what that reads
// from the session. Closing is refused while a cell edit cannot be committed.

#include "TMBCore/views/TMBTableWorkspace.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QTableView;

namespace TMB {

class TMBTableSurface : public QWidget {
public:
    // Takes a workspace already opened on the window's session.
    TMBTableSurface(std::unique_ptr<Loftra::TMBTableWorkspace> workspace, QWidget* parent);
    ~TMBTableSurface() override;

    Loftra::TMBTableWorkspace& workspace() const { return *workspace_; }
    QTableView* tableView() const;
    QLineEdit* findField() const { return findField_; }
    QString statusText() const;
    // Told once, after the surface closed.
    void setClosedHandler(std::function<void()> closed) { closed_ = std::move(closed); }

    // Opens the in-place edit of the extent cell.
    void beginSelectedCellEdit();
    // The clipboard commands of the grid.
    void copyCells();
    void pasteCells(char16_t delimiter);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Model;
    class Grid;
    class CellDelegate;
    void reload();
    void editCell(int row, int column);

    std::unique_ptr<Loftra::TMBTableWorkspace> workspace_;
    Model* model_ = nullptr;
    Grid* grid_ = nullptr;
    CellDelegate* delegate_ = nullptr;
    QLineEdit* findField_ = nullptr;
    QLabel* status_ = nullptr;
    std::function<void()> closed_;
};

} // namespace TMB
