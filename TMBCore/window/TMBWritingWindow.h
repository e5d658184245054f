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
#include "TMBCore/window/TMBCommandActions.h"
#include "TMBCore/window/TMBImagePreviews.h"
#include "TMBCore/window/TMBNavigationRules.h"
#include "TMBCore/window/TMBOutline.h"
#include "TMBCore/window/TMBPanelFitting.h"
#include "TMBCore/window/TMBResponder.h"
#include "TMBCore/window/TMBShownFileState.h"
#include "TMBCore/window/TMBWritingPage.h"
#include "TMBCore/window/TMBWritingWindowDelegate.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractScrollArea;
class QAction;
class QButtonGroup;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QUndoStack;

namespace TMB {

class TMBPanePlaceholder;
class TMBTableSurface;
class TMBPageProposalSource;
class TMBShownDocument;
class TMBProposalPageButton;
class TMBTaskCheckboxButton;
class TMBWritingInputView;

inline const QString TMBWritingToolbarIdentifier = QStringLiteral("TMBWritingToolbar");
inline const QString TMBFolderToolbarIdentifier = QStringLiteral("TMBFolderToolbar");
// User defaults of focus mode; absent means NO.
inline const QString TMBTypewriterScrollingKey = QStringLiteral("TMBTypewriterScrolling");
inline const QString TMBFocusKeepsParagraphsBrightKey = QStringLiteral("TMBFocusKeepsParagraphsBright");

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

    // The shown document and what a folder window remembers per member (ShownMember.cpp). Switches
    // to `document` (null: the window's own document, else the folder page) and reveals `location`
    // in it; false, with nothing changed, while text input is unfinished or there is no session.
    bool showDocument(TMBShownDocument* document,
                      const std::optional<Loftra::TMBRevealLocation>& location = std::nullopt);
    // A document window's own document, shown whenever no member is.
    void setOwnDocument(TMBShownDocument* document);
    // The writing document shown now (own or member), or null on the folder page.
    TMBShownDocument* shownWritingDocument() const;
    // The project folder the window belongs to (empty for a single document): its members are
    // restored by their path inside it, and its documents' links are listed as backlinks.
    void setProjectPath(const QString& folderPath);
    QString projectPath() const { return projectPath_; }
    // The shown member's path relative to the project folder, kept for window restoration.
    std::optional<QString> restorableShownMember() const;

    // Links, reveal and Back (BackNavigation.cpp).
    // Follows the link at a writing offset; false when there is none.
    bool openLinkAt(std::uint64_t visualOffset);
    // Takes the link origin `window` is following onto this window's back stack.
    void recordBackFromWindow(TMBWritingWindow* window);
    // Shows a place in the page now, or as soon as the page is ready (retried every 20 ms, 100 times).
    void revealLocation(const Loftra::TMBRevealLocation& location);
    void navigateBack();
    const std::vector<TMBBackEntry>& backStack() const { return backStack_; }

    // Word count, outline counts, backlinks and source changes in the footer (FooterCounts.cpp): all
    // recomputed 0.4 s after the last change, or at once by updateWordCount.
    void scheduleWordCount();
    void updateWordCount();
    // The shown document's baseline (the file as last read or written) changed.
    void sourceBaselineChanged();
    QString wordCountText() const;
    QString sourceChangesTitle() const;

    // Panels, panes and modes (PanesAndModes.cpp).
    void setWritingMode(Loftra::TMBWritingMode mode);
    void applyPaneLayout(int preset);
    void showOutline();
    void showFiles();
    // Opens a panel, growing (and on X11 moving) the window when it does not fit.
    void expandPanel(TMBPanelKind kind);
    // Collapses and re-opens panels to fit the window's width.
    void fitPanelsToWindow();
    TMBPanelLayout panelLayout() const;
    bool inspectorOpen() const;
    int inspectorTab() const;
    void selectInspectorTab(int tab);
    // Scrolls to a caret after input: to the middle of the page with typewriter scrolling in focus mode.
    void revealCaretRect(const QRectF& caret);
    // The check mark of a command's menu item and button, when it has one.
    std::optional<bool> commandCheckState(const QString& command) const;

    // The outline (OutlinePane.cpp).
    const std::vector<TMBOutlineHeading>& outlineHeadings() const { return outlineHeadings_; }
    void refreshOutline();
    void toggleOutlineFold(std::size_t index);
    const QSet<QString>& foldedHeadings() const { return foldedHeadings_; }
    void goToHeading(std::size_t index);
    // Moves a heading's section above another heading (none: to the end), as one edit.
    bool moveOutlineSection(std::size_t dragged, std::optional<std::size_t> targetHeading);
    // The outline's project scope: the folder's chapters with their headings (ProjectOutline.cpp).
    void setProjectOutline(bool project);
    bool projectOutline() const { return projectOutline_; }
    const std::vector<TMBProjectOutlineRow>& projectOutlineRows() const { return projectRows_; }
    // A heading row moves the caret to the heading, in this page or in the chapter it opens.
    void goToProjectRow(std::size_t row);

    // The image page of a folder window (ImagePage.cpp): an image of the project shown in place of the
    // editors. False for a document window or a file that is not an image.
    bool showImageAtPath(const QString& path);
    void hideImagePage();
    const QString& shownImagePath() const { return shownImagePath_; }
    // Images for text views that lay them out inline: relative destinations lead from the shown
    // document's folder (ImagePreviews.cpp).
    std::optional<QImage> imagePreview(const Loftra::TMBImageAsset& asset);
    TMBImageAttachment imageAttachment(const Loftra::TMBImageAsset& asset, double availableWidth);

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

    QString toolbarIdentifier() const { return toolbarIdentifier_; }
    QToolBar* toolbar() const { return toolbar_; }
    // The toolbar item under an identifier, or null: the same object every time.
    QAction* toolbarItem(const QString& identifier) const;
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();

    // The table workspace open over the page, or null (TableWorkspaceCommands.cpp).
    TMBTableSurface* tableSurface() const;
    void openTableWorkspace(std::size_t ordinal);
    // The formula editor open over the page, or null (FormulaCommands.cpp).
    TMBFormulaInspector* formulaInspector() const;
    // The inspector's Versions place takes the pane the document layer builds (VersionsPlace.cpp);
    // View ▸ Versions opens the inspector on it.
    void installVersionsPane(QWidget* pane);
    QWidget* versionsPane() const;
    void showVersionsInspector();
    // The inspector's Assistant place takes the pane the document layer builds (AssistantPlace.cpp);
    // View ▸ Assistant and the footer's assistant button open the inspector on it.
    void installAssistantPane(QWidget* pane);
    QWidget* assistantPane() const;
    // The controls of a writing alternative's draft, shown above its page.
    void installVariantControls(QWidget* controls);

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
    // Commits `change` of the session at the source pane's selection as one edit, reporting a refusal.
    bool commitSourceChange(const std::function<void(const Loftra::TMBSelectionSet&)>& change);
    // The source pane's owner side (SourcePane.cpp).
    bool canReplaceText(const std::u16string& text, const Loftra::TMBSelectionSet& selection) override;
    bool selectSelectionSet(const Loftra::TMBSelectionSet& selection) override;
    bool replaceSelectedText(const std::u16string& text) override;
    bool pasteFragment() override;
    void cancelOperation() override;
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
    QWidget* buildOutlinePane();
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
    void updateCommandChecks();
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
    // Offers the table or formula bar for the caret, unless `mayOffer` is false (TableCommands.cpp).
    void updateContextBars(bool mayOffer);
    // The format palette by the selection, else a bar (ContextTools.cpp).
    bool contextPaletteWanted() const;
    void updateContextTools();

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
    // One search from the selection; answers the result sentence.
    QString selectVisualMatch(const QString& query, bool backwards);

    // Links (LinkCommands.cpp, BackNavigation.cpp).
    void openLinkAtCaret();
    void applyPendingReveal();
    void applyRecalledPlace(const Loftra::TMBLoftraSession* session, std::uint64_t offset, double below, int attemptsLeft);
    // Hides what edits one object of the shown document (the Find panel), before another is shown.
    void closeTransientEditors();
    bool pageReadyForReveal();
    QAbstractScrollArea* pageScrollArea() const;
    // Footer counts (FooterCounts.cpp).
    bool viewsShowSession() const;
    void cancelDelayedCounts();
    void refreshBacklinks();
    // The project's index saw files change: backlinks are read again.
    void projectIndexChanged();
    QByteArray sourceBaselineData() const;
    QByteArray sourceCurrentData() const;
    void updateSourceChanges();
    void showSourceChanges();

    // Panels and modes (PanesAndModes.cpp).
    // Reads the focus options from the settings; every window opening does, and flips write them through.
    static void readFocusOptions();
    static bool typewriterScrolling();
    bool outlinePanelOpen() const;
    void applyPanelLayout(const TMBPanelLayout& layout);
    void updatePanelButtons();
    void placeSourcePane(bool shown);
    void toggleFocus();
    void toggleCards();
    void applyFocusChrome(bool focus);
    bool leaveFocusOnEscape();
    void toggleInspectorTab(int tab);
    void revealAssistant();
    void toggleFocusDimming();
    void toggleTypewriterScrolling();

    // Outline rows (OutlinePane.cpp, ProjectOutline.cpp).
    void forgetOutline();
    void reloadOutlineRows();
    void reloadProjectChapters();
    void rebuildProjectRows();
    void showOutlineHint();
    // The Project scope is offered only in a project.
    void enableProjectScope();

    // The caret of the page's presentation in the page's coordinates (laid out to the end first).
    std::optional<QRectF> caretRectInPage() const;
    // Scrolls the page so the caret sits one third down the visible height, or the least that shows it.
    void scrollCaretToRevealPosition();
    void scrollCaretIntoView();
    bool canToggleVisualTask();
    void placeTaskCheckboxes();
    // After a scroll: places the boxes again once the shown part leaves the band they were placed for.
    void followTaskCheckboxes();
    std::optional<std::pair<int, int>> taskBoxBand_; // the page's y from, to, that the boxes were placed for

    // Copy, Cut and Paste of the writing page (ClipboardCommands.cpp).
    enum class ClipboardTake { copy, cut };
    void copyWritingFragment(ClipboardTake take);
    void copyWritingPlainText(const Loftra::TMBSelectionSet& selection, ClipboardTake take);
    // False when the clipboard holds no fragment or Markdown (the page then types its plain text).
    bool pasteWritingFragment();
    // Deletes the writing selection as one edit; whether the document changed.
    bool deleteWritingSelection();

    Loftra::TMBLoftraSession* session_;
    Loftra::TMBLoftraSession* ownSession_; // the session the window was made with (the folder page's)
    std::unique_ptr<TMBWritingPage> page_;
    TMBShownFileState shown_;
    QString toolbarIdentifier_;
    bool refreshing_ = false;
    bool showsFolderPage_ = false;
    bool focusTools_ = false;
    bool validationScheduled_ = false;
    TMBWindowCommandActions commandActions_{this};

    TMBWritingWindowDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateLifetime_;
    TMBResponder* documentResponder_ = nullptr;
    QPointer<QObject> documentLifetime_;
    QPointer<QUndoStack> undoStack_;
    QPointer<QObject> shownDocument_;
    std::function<bool()> closeReview_;

    // Shown member, links and Back.
    TMBShownDocument* ownDocument_ = nullptr;
    QPointer<QObject> ownDocumentLifetime_;
    QString projectPath_;
    struct MemberMemory {
        QPointer<QObject> member;
        // The writing offset at the top of the screen, and how far the screen started below its item's top.
        std::uint64_t placeOffset = 0;
        double placeBelow = 0;
        std::vector<TMBBackEntry> back;
        QSet<QString> folds;
    };
    std::vector<MemberMemory> memberMemory_;
    std::vector<TMBBackEntry> backStack_;
    std::uint64_t linkOrigin_ = Loftra::TMBOffsetNotFound; // the writing offset of the link being followed
    QSet<QString> foldedHeadings_;                         // fold keys of the outline's folded headings
    QTimer revealTimer_;

    // Footer counts.
    QTimer wordCountTimer_;
    std::uint64_t wordCountGeneration_ = 0;
    std::uint64_t sourceChangesGeneration_ = 0;

    // Panels and modes.
    struct BeforeFocus {
        bool active = false; // the focus chrome is applied
        bool files = false;
        bool outline = false;
        bool tools = false;
        bool source = false;
    };
    BeforeFocus beforeFocus_;
    bool filesAutoCollapsed_ = false;
    bool outlineAutoCollapsed_ = false;
    bool fittingPanels_ = false;
    TMBPanelKind lastShownPanel_ = TMBPanelKind::inspector;
    static constexpr int inspectorAssistantTab = 2;

    // Outline.
    std::vector<TMBOutlineHeading> outlineHeadings_;
    struct OutlineStamp {
        std::uint64_t revision = 0;
        std::shared_ptr<const Loftra::TMBPieceText> source;
    };
    std::optional<OutlineStamp> outlineStamp_;
    bool projectOutline_ = false;
    QStringList projectChapters_;
    std::vector<TMBProjectOutlineRow> projectRows_;
    QButtonGroup* outlineScope_ = nullptr;

    // The image page.
    QWidget* imagePage_ = nullptr;
    QString shownImagePath_;
    TMBImagePreviews imagePreviews_;

    // Interface.
    QToolBar* toolbar_ = nullptr;
    std::map<QString, QAction*> toolbarItems_;
    QLineEdit* searchField_ = nullptr;
    QPointer<QDialog> findPanel_; // made on first use, kept with the window
    QLineEdit* findQuery_ = nullptr;
    QLabel* findResult_ = nullptr;
    QSplitter* panels_ = nullptr;
    QWidget* editorColumn_ = nullptr;
    QWidget* proBar_ = nullptr;
    QSplitter* split_ = nullptr;
    TMBWritingTextView* sourceView_ = nullptr;
    std::shared_ptr<const Loftra::TMBPieceText> mirroredText_; // the session text the pane mirrors
    bool committingSource_ = false;                            // the pane's text is being committed
    QWidget* contextPalette_ = nullptr;
    std::vector<QWidget*> sectionMoveButtons_; // the palette's, shown in cards mode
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
    QLabel* outlineSummary_ = nullptr;
    QLabel* outlineEmpty_ = nullptr;
    QListWidget* outlineList_ = nullptr;
    QWidget* backlinks_ = nullptr;
    QStringList shownBacklinks_; // the documents the list shows, so an unchanged list is not built again
    QWidget* filesSidebar_ = nullptr;

    QPointer<TMBTableSurface> tableSurface_;
    std::u16string tableOutsidePrefix_;
    std::u16string tableOutsideSuffix_;
    std::uint64_t tableRevision_ = 0;
    QPointer<TMBFormulaInspector> formulaInspector_;
};

} // namespace TMB
