#pragma once
// The table workspace's decisions, without widgets: a grid over one pipe table of a borrowed session,
// the selected rectangle of cells, the in-place edit of one cell and when it may be committed, the
// structure commands, find, and the clipboard's copy and paste. The grid widget turns events into
// these calls and draws what it reads here; the tests drive the same calls directly.
//
// The workspace never owns the session. Its owner (the writing window) detaches it before the session
// goes away or the window shows another one; a detached workspace does nothing.

#include "TMBCore/session/TMBSession.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace TMB::Loftra {

// The owner's side: asked before every commit and table command, told after every change, and handed
// undo and redo typed in the workspace.
class TMBTableSurfaceDelegate {
public:
    virtual ~TMBTableSurfaceDelegate() = default;
    // False refuses without a message from the workspace (the owner explains its state elsewhere).
    virtual bool tableSurfaceShouldCommitEdit() = 0;
    virtual void tableSurfaceDidCommitEdit() = 0;
    virtual void tableSurfaceRequestedUndo() = 0;
    virtual void tableSurfaceRequestedRedo() = 0;
};

// What the widget over a workspace is told to do; any may be empty.
struct TMBTableWorkspaceViewCallbacks {
    std::function<void()> endCellEdit; // close the in-place editor; its text is not committed by this
    std::function<void()> reload;      // the rows, columns, values or the selection changed
    std::function<void()> statusChanged;
};

// The table of a parse tree at an ordinal: tables in depth-first document order, inside quotes and
// lists included.
const TMBBlock* TMBFindTable(const TMBParseResult& parse, std::size_t ordinal);

// The cells of a rectangle as tab-separated text: rows joined by a line feed, a value holding a tab,
// a line break or a double quote written in double quotes with its quotes doubled.
std::u16string TMBTableCopyText(const std::vector<std::vector<std::u16string>>& rows);

enum class TMBTableStructureCommand { insertRow, insertColumn, moveRowUp, moveRowDown, moveColumnLeft, moveColumnRight };

struct TMBTableCellEdit {
    std::size_t row = 0;
    std::size_t column = 0;
    std::u16string baseline; // the cell's text when the edit began
    std::u16string text;     // the editor's text now
    bool composing = false;  // an input method holds marked text in the editor
    std::uint64_t revision = 0;
};

class TMBTableWorkspace {
public:
    // Nothing when the session has no table at the ordinal.
    static std::unique_ptr<TMBTableWorkspace> open(TMBLoftraSession& session, std::size_t ordinal);

    void setDelegate(TMBTableSurfaceDelegate* delegate) { delegate_ = delegate; }
    void setViewCallbacks(TMBTableWorkspaceViewCallbacks callbacks) { view_ = std::move(callbacks); }
    // Forgets the session for good: called by the owner before the session may go.
    void detachSession();
    bool attached() const { return session_ != nullptr; }

    std::size_t tableOrdinal() const { return ordinal_; }
    std::size_t rowCount() const { return rows_; }
    std::size_t columnCount() const { return columns_; }
    // The cell's writing text; empty for a cell missing from a short row or not laid out.
    std::u16string value(std::size_t row, std::size_t column) const;
    // The cell's alignment: 0 none, 1 left, 2 centre, 3 right (0 for a missing cell).
    std::int32_t alignment(std::size_t row, std::size_t column) const;
    const std::u16string& status() const { return status_; }

    // The selected rectangle: the anchor cell and the extent cell that moves.
    struct Cell {
        std::size_t row = 0;
        std::size_t column = 0;
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    Cell anchor() const { return anchor_; }
    Cell extent() const { return extent_; }
    std::pair<std::size_t, std::size_t> selectedRows() const;    // first, count
    std::pair<std::size_t, std::size_t> selectedColumns() const; // first, count
    bool isSelected(std::size_t row, std::size_t column) const;

    // Re-reads the table from the session; the owner calls it after every change that keeps the table.
    void refreshFromSession();
    // Commits the open cell edit; true when nothing is pending afterwards.
    bool flushPendingCells();

    // In-place editing. Begin answers false while the workspace rebuilds or commits, or without columns.
    bool beginCellEdit(std::size_t row, std::size_t column);
    void updateCellEdit(std::u16string text, bool composing);
    // Escape: the edit is dropped and the cell keeps the document's text.
    void cancelCellEdit();
    const std::optional<TMBTableCellEdit>& cellEdit() const { return edit_; }
    // Whether the editor may close with this text; refuses a composition or a line break.
    bool mayEndCellEdit();
    // Tab (or Backtab) from the open edit: the cell the next edit opens in, in row-major order and
    // never past the grid's ends; nothing when the pending edit could not be committed.
    std::optional<Cell> tabTarget(bool backwards);

    // Selection; each first commits the open edit and does nothing when that is refused.
    bool selectCell(std::size_t row, std::size_t column, bool extending);
    void moveSelection(std::ptrdiff_t rows, std::ptrdiff_t columns, bool extending);
    void selectAll();

    // Table commands.
    bool beginTableCommand();
    void completeTableCommand(bool succeeded, std::uint64_t previousRevision);
    void performStructureCommand(TMBTableStructureCommand command);
    // Selects the first match after the extent cell, wrapping around.
    void findNextCell(std::u16string_view query);

    // Clipboard: the selected rectangle as text (nothing when the pending edit was refused), a paste
    // from the top-left selected cell, clearing, and a delimited paste typed into an open edit.
    std::optional<std::u16string> copySelection();
    bool pasteCells(std::u16string_view text, char16_t delimiter);
    void clearSelectedCells();
    bool routeDelimitedPaste(std::u16string_view text);

    void requestUndo();
    void requestRedo();

private:
    TMBTableWorkspace(TMBLoftraSession& session, std::size_t ordinal) : session_(&session), ordinal_(ordinal) {}
    const TMBBlock* table() const;
    const TMBBlock* cellBlock(std::size_t row, std::size_t column) const;
    void setStatus(std::u16string status);
    void endEdit();
    void clampSelection();

    TMBLoftraSession* session_;
    std::size_t ordinal_;
    TMBTableSurfaceDelegate* delegate_ = nullptr;
    TMBTableWorkspaceViewCallbacks view_;
    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    std::optional<TMBTableCellEdit> edit_;
    bool committing_ = false;
    bool refreshing_ = false;
    Cell anchor_;
    Cell extent_;
    TMBSlice tableOwner_;
    std::uint64_t selectionRevision_ = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, TMBSlice> cellRanges_;
    std::u16string status_;
};

} // namespace TMB::Loftra
