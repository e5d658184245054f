#pragma once
// The writing window: the window of one Markdown document or of a folder project. It points at the
// session of the document it shows (never owning it), holds the writing page in its split, gates
// every visual input, routes committed edits, undo and redo to its writing delegate, and brings its
// views back in line with the session on every refresh. Its interface (toolbar, bars, split, footer,
// inspector) is built once by buildInterface.

#include "TMBCore/assistant/TMBMCPJournal.h"
#include "TMBCore/views/TMBTableWorkspace.h"
#include "TMBCore/views/widgets/TMBFormulaInspector.h"
#include "TMBCore/views/widgets/TMBWritingTextView.h"
#include "TMBCore/window/TMBResponder.h"
#include "TMBCore/window/TMBShownFileState.h"
#include "TMBCore/window/TMBWritingPage.h"
#include "TMBCore/window/TMBWritingWindowDelegate.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QUndoStack;

namespace TMB {

class TMBPanePlaceholder;
class TMBTableSurface;
class TMBPageProposalSource;
class TMBProposalPageButton;
class TMBTaskCheckboxButton;
class TMBWritingInputView;

inline const QString TMBWritingToolbarIdentifier = QStringLiteral("TMBWritingToolbar");
inline const QString TMBFolderToolbarIdentifier = QStringLiteral("TMBFolderToolbar");

class TMBWritingWindow : public QMainWindow,
                         public TMBResponder,
                         public TMBWritingTextOwner,
                         private Loftra::TMBTableSurfaceDelegate,
                         private TMBFormulaInspectorDelegate {
public:
    explicit TMBWritingWindow(Loftra::TMBLoftraSession& session,
                              const QString& toolbarIdentifier = TMBWritingToolbarIdentifier);
    ~TMBWritingWindow() override;

    // The owner of the shown text, held weakly through `lifetime`.
    void setWritingDelegate(TMBWritingWindowDelegate* delegate, QObject* lifetime);
    // The responder after the window (the shown document) and the undo stack its Undo validates on.
    void setDocumentResponder(TMBResponder* responder, QObject* lifetime);
    void setUndoStack(QUndoStack* stack);
    // The document this window shows now (compared by identity) and its file path.
    void setShownDocument(QObject* document, const QString& filePath);
    QObject* shownDocument() const { return shownDocument_; }

    Loftra::TMBLoftraSession& session() const { return *session_; }
    TMBWritingPage* writingPage() const { return page_.get(); }

    // Edit routing.
    bool performWritingEdit(const Loftra::TMBSessionEdit& edit);
    bool admitWritingInput();
    void writingInputPublished();
    bool writingAppCommand(const QString& command);
    void undo() override;
    void redo() override;
    // Views and status.
    void refreshFromSession();
    void installWritingStackForSession(Loftra::TMBLoftraSession& session);
    void reportDocumentStatus(const QString& text);
    void showNotice(const QString& text);
    // The shown document's proposals changed: its disk status takes or leaves the status line.
    void refreshDiskStatus();
    QString statusText() const;
    void setDocumentEdited(bool edited) { setWindowModified(edited); }
    void synchronizeWindowTitle(const QString& displayName);
    // The footer shows what assistants may do at this access level.
    void assistantPreferencesChanged(Loftra::TMBAssistantAccess access);

    // Edit proposals and task boxes in the page (ProposalDecorations.cpp).
    void documentProposalsChanged(QObject* document);
    void rebuildProposalOverlay();
    std::optional<Loftra::TMBOverlayProposal> pendingProposal(const std::string& uuid) const;
    void acceptProposalInPage(const TMBProposalPageButton& button);
    void rejectProposalInPage(const TMBProposalPageButton& button);
    // Scrolls a part's mark into view; false while the presentation is stale or the part has no mark.
    bool revealProposal(const std::string& uuid, std::uint64_t part);
    void refreshWritingDecorations();
    const QStringList& proposalTips() const { return shown_.proposalTips; }

    // The Markdown source pane beside the page (SourcePane.cpp): text it holds that the session does
    // not, its commit as one minimal source edit, and its rewrite from the session.
    bool hasPendingText() const;
    bool commitPendingText() override;
    void refreshSourceText();
    void setSourcePaneShown(bool shown);
    bool sourcePaneShown() const;
    TMBWritingTextView* sourceView() const { return sourceView_; }

    // The pop-ups and container buttons of the bars follow the block at the caret.
    void updateBlockStyleControls();

    // Task check boxes over the page (TaskCheckboxes.cpp). A click on a box sets its task when the box
    // was placed for the session's current revision; the box itself goes back to the state it was
    // placed with, so it shows the document until the edit is presented.
    void toggleTaskChecked(TMBTaskCheckboxButton* box) override;
    void setTaskChecked(Loftra::TMBSlice item, bool checked);

    // A folder window on its folder page takes no visual input.
    void setShowsFolderPage(bool showsFolderPage) { showsFolderPage_ = showsFolderPage; }
    bool showsFolderPage() const { return showsFolderPage_; }
    // The folder window's sidebar, placed first in the panels.
    void setFilesSidebar(QWidget* sidebar);
    QWidget* filesSidebar() const { return filesSidebar_; }
    // Hides a shown sidebar or shows a hidden one, once the source pane's text is committed.
    void toggleFilesSidebar();

    QString toolbarIdentifier() const { return toolbarIdentifier_; }
    QToolBar* toolbar() const { return toolbar_; }
    // The toolbar item under an identifier, or null: the same object every time.
    QAction* toolbarItem(const QString& identifier) const;
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();

    // The inspector's Versions place takes the pane the document layer builds (VersionsPlace.cpp);
    // View ▸ Versions opens the inspector on it.
    void installVersionsPane(QWidget* pane);
    QWidget* versionsPane() const;
    void showVersionsInspector();
    // The inspector's Assistant place takes the pane the document layer builds (AssistantPlace.cpp).
    void installAssistantPane(QWidget* pane);
    QWidget* assistantPane() const;
    void showAssistantInspector();
    // The controls of a writing alternative's draft, shown above its page.
    void installVariantControls(QWidget* controls);
    // The table workspace open over the page, or null (TableWorkspaceCommands.cpp).
    TMBTableSurface* tableSurface() const;
    void openTableWorkspace(std::size_t ordinal);
    // The formula editor open over the page, or null (FormulaCommands.cpp).
    TMBFormulaInspector* formulaInspector() const;

    // Asked before the window closes; answering false keeps it open (the document may close it later).
    void setCloseReview(std::function<bool()> review) { closeReview_ = std::move(review); }

    // Responder.
    bool respondsToAction(const QString& action) const override;
    bool validateAction(const TMBActionRequest& request) const override;
    void performAction(const TMBActionRequest& request) override;
    TMBResponder* nextResponder() const override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The source pane's owner side (SourcePane.cpp).
    bool canReplaceText(const std::u16string& text, const Loftra::TMBSelectionSet& selection) override;
    bool selectSelectionSet(const Loftra::TMBSelectionSet& selection) override;
    bool replaceSelectedText(const std::u16string& text) override;
    bool pasteFragment() override;
    void sourceTextChanged() override;
    void sourceSelectionChanged() override;

    void buildInterface();
    void buildToolbar();
    QWidget* buildFormatBar();
    QWidget* buildProBar();
    QWidget* buildTableBar();
    QWidget* buildFormulaBar();
    QWidget* buildFooter();
    QWidget* buildInspector();
    QAction* commandAction(const QString& label, QLatin1StringView command, int tag = 0);
    QToolButton* commandButton(const QString& symbol, const QString& label, QLatin1StringView command, int tag = 0);
    QToolButton* textButton(const QString& title, const QString& tip, QLatin1StringView command);
    QToolButton* blockStyleButton(const QString& accessibleName, QWidget* bar);
    Loftra::TMBWritingInputOwnerCallbacks ownerCallbacks();

    // The page's decorations (ProposalDecorations.cpp).
    TMBPageProposalSource* proposalSource() const;
    TMBWritingInputView* writingInputView() const;
    void refreshProposalControls(const Loftra::TMBWritingPresentation& presentation);

    // The commands the window answers, each with when it may run and what it does (WindowCommands.cpp).
    struct CommandHandler;
    static const std::map<QString, CommandHandler>& commandHandlers();
    // Enables every command action of the window as its commands validate now, soon after a change.
    void scheduleCommandValidation();
    bool pageCommandsEnabled() const { return !showsFolderPage_; }
    void toggleTools();
    void bringAllToFront();

    // The editing commands (EditingCommands.cpp).
    bool sourcePaneHasFocus() const;
    void performEditingCommand(const TMBActionRequest& request);

    // Tables, code blocks and the bars over the page (TableCommands.cpp).
    void performTableCommand(const QString& command);
    void insertTable();
    void insertCodeBlock();
    void selectTableCell(std::size_t table, std::size_t row, std::size_t column);
    void selectWritingCaret(std::uint64_t offset);
    void updateContextBars();

    // The table workspace (TableWorkspaceCommands.cpp). The window keeps the text before and after
    // the table it opened on: a change inside the table refreshes the workspace, any other change
    // closes it. The workspace borrows the session, so the window drops it before the session may go.
    void showTableWorkspace();
    // False when the workspace's pending cell could not be committed (the refresh must wait).
    bool keepTableWorkspaceInStep();
    void refreshTableWorkspace();
    bool flushTableWorkspace();
    // Commits the pending cell and closes the workspace; false (still open) when the cell was refused.
    bool closeTableWorkspace();
    void dropTableWorkspace();
    // Where a pop-up over the page opens: below the caret (or the page's top centre), on the screen.
    QRect pageAnchor() const;
    QPoint popupOrigin(const QSize& size) const;
    bool tableSurfaceShouldCommitEdit() override;
    void tableSurfaceDidCommitEdit() override;
    void tableSurfaceRequestedUndo() override;
    void tableSurfaceRequestedRedo() override;

    // Formulas (FormulaCommands.cpp).
    void editFormula();
    void openFormulaInspector(const Loftra::TMBFormulaAsset& asset);
    void insertFormulaBlock();
    void dropFormulaInspector();
    bool formulaInspectorApplyBody(TMBFormulaInspector& inspector, const QString& body, QString* error) override;
    void formulaInspectorDidClose(TMBFormulaInspector& inspector) override;

    // Find in the writing text (FindCommands.cpp).
    void showFind();
    void findWritingText(bool backwards);
    void searchDocument();
    bool canFindWritingText();

    // Links (LinkCommands.cpp): whether a link was there to open.
    bool openLinkAt(std::uint64_t visualOffset);
    void openLinkAtCaret();
    bool canToggleVisualTask();
    void placeTaskCheckboxes();

    // Copy, Cut and Paste of the writing page (ClipboardCommands.cpp).
    enum class ClipboardTake { copy, cut };
    void copyWritingFragment(ClipboardTake take);
    void copyWritingPlainText(const Loftra::TMBSelectionSet& selection, ClipboardTake take);
    // False when the clipboard holds no fragment or Markdown (the page then types its plain text).
    bool pasteWritingFragment();
    // Deletes the writing selection as one edit; whether the document changed.
    bool deleteWritingSelection();

    Loftra::TMBLoftraSession* session_;
    std::unique_ptr<TMBWritingPage> page_;
    TMBShownFileState shown_;
    QString toolbarIdentifier_;
    bool refreshing_ = false;
    bool showsFolderPage_ = false;
    bool focusTools_ = false;
    bool validationScheduled_ = false;

    TMBWritingWindowDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateLifetime_;
    TMBResponder* documentResponder_ = nullptr;
    QPointer<QObject> documentLifetime_;
    QPointer<QUndoStack> undoStack_;
    QPointer<QObject> shownDocument_;
    std::function<bool()> closeReview_;

    // Interface.
    QToolBar* toolbar_ = nullptr;
    std::map<QString, QAction*> toolbarItems_;
    QLineEdit* searchField_ = nullptr;
    QSplitter* panels_ = nullptr;
    QWidget* editorColumn_ = nullptr;
    QWidget* proBar_ = nullptr;
    QSplitter* split_ = nullptr;
    TMBWritingTextView* sourceView_ = nullptr;
    std::shared_ptr<const Loftra::TMBPieceText> mirroredText_; // the session text the pane mirrors
    bool committingSource_ = false;                            // the pane's text is being committed
    QWidget* contextPalette_ = nullptr;
    QWidget* tableBar_ = nullptr;
    QWidget* formulaBar_ = nullptr;
    QFrame* footer_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* sourceChanges_ = nullptr;
    QToolButton* assistantState_ = nullptr;
    QLabel* wordCount_ = nullptr;
    QWidget* inspector_ = nullptr;
    QButtonGroup* inspectorTabs_ = nullptr;
    QStackedWidget* inspectorPanes_ = nullptr;
    QWidget* filesSidebar_ = nullptr;

    QPointer<TMBTableSurface> tableSurface_;
    std::u16string tableOutsidePrefix_;
    std::u16string tableOutsideSuffix_;
    std::uint64_t tableRevision_ = 0;
    QPointer<TMBFormulaInspector> formulaInspector_;
};

} // namespace TMB
