#pragma once
// The Markdown source pane: a plain-text editor that mirrors the shown session's source and never edits
// the session itself. Every change the writer makes (typing, deletion, input-method text, paste, cut) is
// handed to its owner, the writing window, which commits it as one verified session edit and rewrites
// the pane; every selection move is handed over the same way. Beside Qt's one selection the pane keeps an
// engine selection (several ranges, glyph edges, navigation memory) in source offsets, draws the ranges
// beyond the first as extra selections, and runs its move keys through the source navigation.

#include "TMBCore/session/TMBSelection.h"
#include "TMBCore/views/TMBSourceMirror.h"
#include "TMBCore/views/widgets/TMBSourceNavigation.h"

#include <QBasicTimer>
#include <QPlainTextEdit>
#include <QTextCharFormat>

#include <memory>
#include <optional>
#include <string>

namespace TMB {

class TMBTaskCheckboxButton;
class TMBWritingTextView;

// A list item's marker in the formatted mode: a drawn label, or a check box for a task.
struct TMBTextViewMarker {
    Loftra::TMBSlice visualRange; // the item's range in the view's text
    double writingInset = 0;      // the text's left inset on the item's line
    double listInset = 0;         // the list's inset
    double markerWidth = 0;
    bool task = false;
    QString label; // drawn for items that are not tasks
    Loftra::TMBSlice itemSource; // identifies a task's check box
    std::uint64_t sourceRevision = 0;
    bool checked = false;
};

// What the pane asks of its owner. Every answer of false means the owner already told the writer why.
class TMBWritingTextOwner {
public:
    // Commits the pane's text into the session; false when it cannot be committed now.
    virtual bool commitPendingText() = 0;
    // Whether the session would take `text` in place of the selection (a dry run; nothing changes).
    virtual bool canReplaceText(const std::u16string& text, const Loftra::TMBSelectionSet& selection) = 0;
    // Selects a pane selection (source offsets) in the session; true when the pane may show it.
    virtual bool selectSelectionSet(const Loftra::TMBSelectionSet& selection) = 0;
    // Replaces every range of the pane's selection with `text` as one edit and rewrites the pane.
    virtual bool replaceSelectedText(const std::u16string& text) = 0;
    // Pastes the clipboard's Markdown fragment as it stands; false when the clipboard holds none.
    virtual bool pasteFragment() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    // Escape with no composition of the pane's own to cancel.
    virtual void cancelOperation() = 0;
    // The pane's text or selection changed by the writer's hand.
    virtual void sourceTextChanged() = 0;
    virtual void sourceSelectionChanged() = 0;
    // A task's check box of the formatted mode was clicked.
    virtual void toggleTaskChecked(TMBTaskCheckboxButton* box) = 0;

protected:
    ~TMBWritingTextOwner() = default;
};

class TMBWritingTextView : public QPlainTextEdit {
public:
    explicit TMBWritingTextView(QWidget* parent = nullptr);

    void setWritingOwner(TMBWritingTextOwner* owner) { owner_ = owner; }

    // Rewrites the pane to show `source`, replacing only the differing middle of its text.
    void mirrorSource(std::u16string_view source);
    // Rewrites only what `change` replaced in the mirrored source; false when the pane holds text of its
    // own or the mirror cannot follow the change in place (then mirrorSource is the way).
    bool mirrorChange(const Loftra::TMBSourceReplacement& change);
    // Takes `source` as the mirrored text without touching the pane's own (after committing it).
    void setMirroredSource(std::u16string_view source);
    // Takes the pane's pending replacement, just committed, into the mirror; false when the mirror cannot
    // follow it in place (then setMirroredSource is the way).
    bool takeCommitted(const Loftra::TMBSourceReplacement& committed);
    // The smallest source replacement that brings the mirrored source to the pane's text; nothing when equal.
    // Only the part of the pane the writer changed is read.
    std::optional<Loftra::TMBSourceReplacement> pendingReplacement() const;
    bool matchesMirror() const { return !pendingReplacement(); }

    // The engine selection in source offsets, and showing one.
    Loftra::TMBSelectionSet selectionSet() const;
    void restoreSelectionSet(const Loftra::TMBSelectionSet& set);

    // An input method is composing text the session does not hold yet.
    bool isComposing() const { return composing_; }
    // True while the pane changes its own text or selection (not the writer's hand).
    bool isUpdating() const { return updating_ > 0; }

    // Runs one move command of the source navigation ("moveLeft:", "moveUpAndModifySelection:", ...);
    // false when the command is not a move the navigation knows.
    bool runMoveCommand(std::string_view command);

    // The formatted mode (TextViewMarkers.cpp): cards drawn behind ranges, list markers and task check
    // boxes in the margin, and the character format the empty last line takes. The window builds the
    // pane in source mode, where all three are empty and change nothing.
    void setCardRanges(std::vector<Loftra::TMBSlice> ranges);
    const std::vector<Loftra::TMBSlice>& cardRanges() const { return cardRanges_; }
    void setListMarkers(std::vector<TMBTextViewMarker> markers);
    const std::vector<TMBTextViewMarker>& listMarkers() const { return listMarkers_; }
    void setTerminalWritingFormat(std::optional<QTextCharFormat> format);
    // The marker's box in viewport coordinates; empty for a range beyond the text.
    QRectF markerRect(const TMBTextViewMarker& marker) const;
    static QFont markerFont();
    void layOutListControls();

    // The caret as the pane draws it (SourceCaret.cpp): in the accent colour, blinking while the pane has
    // the focus; empty while it is hidden.
    QRect shownCaretRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct EngineSelection {
        std::vector<Loftra::TMBSlice> spans; // pane offsets, ascending; empty for a plain caret
        std::uint64_t anchor = 0;
        std::uint64_t caret = 0;
        Loftra::TMBSelectionEdge anchorEdge = Loftra::TMBSelectionEdge::leading;
        Loftra::TMBSelectionEdge caretEdge = Loftra::TMBSelectionEdge::leading;
        Loftra::TMBNavigationContext navigation;
    };

    // Where the pane's text may differ from the mirror's: it equals the mirror before `begin` and from
    // `mirrorEnd` on, which is `paneEnd` in the pane's text.
    struct ChangedWindow {
        std::uint64_t begin = 0;
        std::uint64_t mirrorEnd = 0;
        std::uint64_t paneEnd = 0;
    };

    void takeNativeSelection();
    void nativeSelectionChanged();
    void nativeTextChanged(int position, int removed, int added);
    void widenChangedWindow(int position, int removed, int added);
    std::uint64_t paneLength() const;
    void commitNativeChange();
    // Runs Qt's own handling of an input and commits what it changed once it is done.
    template <typename Handling> void passNativeInput(Handling&& handling);
    void showEngineSelection();
    bool replaceAllRanges(const std::u16string& text);
    void cutAllRanges();
    std::u16string paneText() const;
    const TMBSourceNavigation& navigation();
    QRect caretPlace() const;
    void drawCaret(const QRect& exposed);
    void showCaretAfresh();
    void repaintCaret();

    TMBWritingTextOwner* owner_ = nullptr;
    Loftra::TMBSourceMirror mirror_;
    EngineSelection selection_;
    std::unique_ptr<TMBSourceNavigation> navigation_;
    int updating_ = 0;
    int passingNativeInput_ = 0;
    bool selectionMovedInInput_ = false;
    bool composing_ = false;
    std::optional<ChangedWindow> changed_; // the writer changed the text since it was last mirrored
    std::vector<Loftra::TMBSlice> cardRanges_;
    std::vector<TMBTextViewMarker> listMarkers_;
    std::optional<QTextCharFormat> terminalFormat_;
    bool layingOutListControls_ = false;
    QBasicTimer caretBlink_;
    bool caretOn_ = false;
    QRect paintedCaret_; // where the caret was last drawn, painted over when it moves or blinks off
};

} // namespace TMB
