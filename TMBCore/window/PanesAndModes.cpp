// The window's panels (files sidebar, editor, inspector), the source pane beside the page, the three
// writing modes and the focus options. Every command here first commits the source pane's pending text
// and changes nothing when that fails; a layout preset never resizes the window. Focus mode hides the
// panels, the Pro tools and the source pane, and leaving it by any road brings back what was shown.

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBPanelFitting.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/views/widgets/TMBPaletteColors.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QButtonGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>

#include <cmath>

namespace TMB {

namespace {

// The page keeps this share of the split when the source pane opens.
constexpr double pageShareWithSource = 0.62;

// The focus options as the settings held them when the last window opened, and as flipped since: the
// window reads them with every validation of its commands, after every key, far too often to open the
// settings each time.
struct FocusOptions {
    // False means that other paragraphs are dimmed, so commandCheckState reports the dimming
    // command as checked while this is false.
    bool keepsParagraphsBright = false;
    bool typewriterScrolling = false;
};
// One copy serves the whole process: a flip made in one window is what any other window reads
// next.
FocusOptions focusOptions;

// The option is flipped first and its new value is then stored, so the cache and the settings
// agree afterwards. The key and the member of focusOptions must belong together; nothing here
// checks that.
void flipUserDefault(const QString& key, bool& option)
{
    option = !option;
    QSettings().setValue(key, option);
}

} // namespace

void TMBWritingWindow::readFocusOptions()
{
    const QSettings settings;
    focusOptions = {.keepsParagraphsBright = settings.value(TMBFocusKeepsParagraphsBrightKey, false).toBool(),
                    .typewriterScrolling = settings.value(TMBTypewriterScrollingKey, false).toBool()};
    // The dimming flag is also held outside this cache, so it has to be handed on here and again
    // in toggleFocusDimming. Typewriter scrolling is read straight from the cache and needs no
    // such step.
    TMBSetFocusKeepsParagraphsBright(focusOptions.keepsParagraphsBright);
}

bool TMBWritingWindow::typewriterScrolling()
{
    return focusOptions.typewriterScrolling;
}

bool TMBWritingWindow::inspectorOpen() const
{
    // isHidden() asks about the panel itself, while isVisible() would also be false whenever the
    // window is not on screen.
    return inspector_ && !inspector_->isHidden();
}

int TMBWritingWindow::inspectorTab() const
{
    return inspectorTabs_->checkedId();
}

bool TMBWritingWindow::outlinePanelOpen() const
{
    return inspectorOpen() && inspectorTabs_->checkedId() == 0;
}

// Takes a snapshot from the live widgets. The commands change this copy and pass it to
// applyPanelLayout, which writes back the open and collapsed flags and the last shown panel, but
// no widths. The files part stays empty in a window without a files sidebar, so it must be tested
// before use.
TMBPanelLayout TMBWritingWindow::panelLayout() const
{
    TMBPanelLayout layout{.files = std::nullopt,
                          .inspector = {.minimum = double(inspector_->minimumWidth()),
                                        .width = double(inspector_->width()),
                                        .open = inspectorOpen(),
                                        .autoCollapsed = outlineAutoCollapsed_},
                          .editorMinimum = double(editorColumn_->minimumWidth()),
                          .dividers = double(panels_->handleWidth()),
                          .lastShown = lastShownPanel_,
                          .focusActive = beforeFocus_.active};
    if (filesSidebar_)
        layout.files = TMBPanel{.minimum = double(std::max(filesSidebar_->minimumWidth(), 180)),
                                .width = double(filesSidebar_->width()),
                                .open = !filesSidebar_->isHidden(),
                                .autoCollapsed = filesAutoCollapsed_};
    return layout;
}

void TMBWritingWindow::applyPanelLayout(const TMBPanelLayout& layout)
{
    // While this flag is set fitPanelsToWindow returns at once, so showing or hiding a panel
    // cannot start another fitting from a half-applied layout. The old value is put back instead
    // of false because expandPanel calls this with the flag already set.
    const bool wasFitting = std::exchange(fittingPanels_, true);
    // This has to be read before setVisible; afterwards inspectorOpen() would already give the new
    // state and the outline would not be refreshed on opening.
    const bool outlineOpening = layout.inspector.open && !inspectorOpen();
    inspector_->setVisible(layout.inspector.open);
    outlineAutoCollapsed_ = layout.inspector.autoCollapsed;
    if (filesSidebar_ && layout.files) {
        filesSidebar_->setVisible(layout.files->open);
        filesAutoCollapsed_ = layout.files->autoCollapsed;
    }
    lastShownPanel_ = layout.lastShown;
    fittingPanels_ = wasFitting;
    if (outlineOpening)
        refreshOutline();
    updatePanelButtons();
}

// Opens a panel and makes room for it. TMBExpandPanel gets the current layout, the window's frame
// and the screen's free area, and returns the frame to take; the layout is applied first and the
// frame after it. Callers commit the pending text before they come here.
void TMBWritingWindow::expandPanel(TMBPanelKind kind)
{
    TMBPanelLayout layout = panelLayout();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Without any screen the free area is taken as 65536 by 65536, which in practice sets no
    // limit.
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
    // geometry() leaves out the title bar and borders, as setGeometry() below does. The window's
    // width less that of the splitter is the part the panels cannot use: 1200 and 1180 give 20.
    const QRect frame = geometry();
    const TMBHorizontalFrame grown =
        TMBExpandPanel(layout, kind, {.x = double(frame.x()), .width = double(frame.width())},
                       double(frame.width() - panels_->width()), {.x = double(visible.x()), .width = double(visible.width())});
    // Held over the layout and the resize together, so that the resize does not fit the panels
    // again while the window is still growing for them.
    const bool wasFitting = std::exchange(fittingPanels_, true);
    applyPanelLayout(layout);
    // Where the platform lets a window move itself (X11) it moves left; elsewhere it only grows.
    const QRect wanted(int(std::lround(grown.x)), frame.y(), int(std::lround(grown.width)), frame.height());
    if (wanted != frame)
        setGeometry(wanted);
    fittingPanels_ = wasFitting;
}

void TMBWritingWindow::fitPanelsToWindow()
{
    // A resize may arrive before the panels are built, or from within a change of panels that is
    // still going on; both are left alone.
    if (fittingPanels_ || !panels_ || !inspector_)
        return;
    TMBPanelLayout layout = panelLayout();
    // The layout is applied only when TMBFitPanels returns true, so other resizes do not touch the
    // panels, the buttons or the command validation.
    if (TMBFitPanels(layout, double(panels_->width())))
        applyPanelLayout(layout);
}

// Both applyPanelLayout and placeSourcePane end here, so tool tips and check marks follow a change
// whichever command made it. A toolbar item that is not found is skipped.
void TMBWritingWindow::updatePanelButtons()
{
    if (QAction* outline = toolbarItem(QStringLiteral("TMBOutline")))
        outline->setToolTip(inspectorOpen() ? QStringLiteral("Hide outline") : QStringLiteral("Show outline"));
    if (QAction* files = toolbarItem(QStringLiteral("TMBFiles")))
        files->setToolTip(filesSidebar_ && !filesSidebar_->isHidden() ? QStringLiteral("Hide files")
                                                                       : QStringLiteral("Show files"));
    if (QAction* modes = toolbarItem(QStringLiteral("TMBModes")))
        modes->menu()->actions().front()->setToolTip(focusTools_ ? QStringLiteral("Collapse Pro tools")
                                                                 : QStringLiteral("Expand Pro tools"));
    if (QAction* source = toolbarItem(QStringLiteral("TMBSource")))
        source->setToolTip(sourcePaneShown() ? QStringLiteral("Hide Markdown source") : QStringLiteral("Markdown source"));
    scheduleCommandValidation();
}

// Shows or hides the pane without committing its text. Hiding empties the pane, so callers must
// commit first: setSourcePaneShown does so itself, and applyFocusChrome is reached from
// setWritingMode after its commit.
void TMBWritingWindow::placeSourcePane(bool shown)
{
    sourceView_->setVisible(shown);
    if (shown) {
        const int width = split_->width();
        // A split 1000 wide gives the page 620 and the pane 380. Taking the pane as the remainder
        // keeps the sum equal to the width after rounding.
        const int page = int(std::lround(width * pageShareWithSource));
        split_->setSizes({page, width - page});
        refreshSourceText();
    } else {
        sourceView_->mirrorSource({}); // a hidden pane holds no copy of the text
        // The record of the mirrored text goes together with the text in the pane, so that the two
        // keep agreeing.
        mirroredText_.reset();
    }
    updatePanelButtons();
}

void TMBWritingWindow::setSourcePaneShown(bool shown)
{
    // The state is compared first, so a request that changes nothing does not commit anything
    // either.
    if (shown == sourcePaneShown() || !commitPendingText())
        return;
    placeSourcePane(shown);
    // The page still shows the same session: only the controls that follow the pane change. A width
    // the pane takes from the page lays the page out again on its own (its resize).
    updateBlockStyleControls();
    updateContextTools();
    scheduleCommandValidation();
    if (shown)
        sourceView_->setFocus();
    else
        page_->widget()->setFocus();
}

void TMBWritingWindow::toggleTools()
{
    if (commitPendingText())
        focusTools_ = !focusTools_;
    // The refresh runs after a failed commit too, here and in setWritingMode.
    refreshFromSession();
}

void TMBWritingWindow::setWritingMode(Loftra::TMBWritingMode mode)
{
    if (commitPendingText()) {
        session_->mode = mode;
        // Called for every change of mode: going from focus straight to cards passes false and so
        // brings the panels back, while a change between writing and cards ends at the first test
        // in applyFocusChrome.
        applyFocusChrome(mode == Loftra::TMBWritingMode::focus);
    }
    refreshFromSession();
}

void TMBWritingWindow::toggleFocus()
{
    setWritingMode(session_->mode == Loftra::TMBWritingMode::focus ? Loftra::TMBWritingMode::writing
                                                                   : Loftra::TMBWritingMode::focus);
}

void TMBWritingWindow::toggleCards()
{
    setWritingMode(session_->mode == Loftra::TMBWritingMode::cards ? Loftra::TMBWritingMode::writing
                                                                   : Loftra::TMBWritingMode::cards);
}

void TMBWritingWindow::applyFocusChrome(bool focus)
{
    // Entering twice would save the already hidden panels as the state to come back to. This test
    // keeps the first record.
    if (focus == beforeFocus_.active)
        return;
    const QRect frame = geometry();
    TMBPanelLayout layout = panelLayout();
    if (focus) {
        // Everything is recorded before the first panel is hidden, since the lines below change
        // what sourcePaneShown() and focusTools_ report.
        beforeFocus_ = {.active = true,
                        .files = layout.files && layout.files->open,
                        .outline = layout.inspector.open,
                        .tools = focusTools_,
                        .source = sourcePaneShown()};
        if (layout.files)
            layout.files->open = false;
        layout.inspector.open = false;
        focusTools_ = false;
        if (sourcePaneShown())
            placeSourcePane(false);
    } else {
        beforeFocus_.active = false;
        if (layout.files)
            layout.files->open = beforeFocus_.files;
        layout.inspector.open = beforeFocus_.outline;
        focusTools_ = beforeFocus_.tools;
        // The pane may have been toggled during focus mode, so it is compared with its state now.
        // One that was hidden on entry and opened since is closed again.
        if (beforeFocus_.source != sourcePaneShown())
            placeSourcePane(beforeFocus_.source);
    }
    layout.focusActive = beforeFocus_.active;
    applyPanelLayout(layout);
    // The minimum widths of returning panels can push the window wider, so the frame from before
    // the change is put back.
    if (geometry() != frame)
        setGeometry(frame);
    // The widget that had the keyboard may just have been hidden, so the focus is given to one
    // that is shown.
    if (sourcePaneShown())
        sourceView_->setFocus();
    else if (page_)
        page_->widget()->setFocus();
}

// The result says whether Escape was taken. It is true whenever focus mode was on, even if the
// commit failed and the mode stayed.
bool TMBWritingWindow::leaveFocusOnEscape()
{
    if (session_->mode != Loftra::TMBWritingMode::focus)
        return false;
    setWritingMode(Loftra::TMBWritingMode::writing);
    return true;
}

void TMBWritingWindow::showOutline()
{
    if (!commitPendingText())
        return;
    if (inspectorOpen()) {
        TMBPanelLayout layout = panelLayout();
        layout.inspector.open = false;
        // A panel closed by command is not marked as collapsed for lack of room; showFiles and
        // toggleInspectorTab clear the flag in the same way.
        layout.inspector.autoCollapsed = false;
        applyPanelLayout(layout);
    } else {
        expandPanel(TMBPanelKind::inspector);
    }
    refreshOutline();
    refreshFromSession();
}

void TMBWritingWindow::showFiles()
{
    if (!filesSidebar_ || !commitPendingText())
        return;
    if (filesSidebar_->isHidden()) {
        expandPanel(TMBPanelKind::files);
    } else {
        TMBPanelLayout layout = panelLayout();
        // The files part is present here because panelLayout fills it whenever the sidebar exists,
        // which was tested at the top.
        layout.files->open = false;
        layout.files->autoCollapsed = false;
        applyPanelLayout(layout);
    }
    refreshFromSession();
}

void TMBWritingWindow::applyPaneLayout(int preset)
{
    if (!commitPendingText())
        return;
    // Focus mode is left before the snapshot is taken. Otherwise leaving it later would put back
    // the panels saved on entry and undo the preset.
    if (session_->mode == Loftra::TMBWritingMode::focus)
        setWritingMode(Loftra::TMBWritingMode::writing);
    const QRect frame = geometry();
    TMBPanelLayout layout = panelLayout();
    TMBApplyPaneLayout(layout, preset);
    applyPanelLayout(layout);
    if (geometry() != frame)
        setGeometry(frame);
    refreshOutline();
    refreshFromSession();
}

// One number serves as the button's id and as the index of the pane, so both must be set up in the
// same order. It must name an existing button. Tab 0 is the outline.
void TMBWritingWindow::selectInspectorTab(int tab)
{
    inspectorTabs_->button(tab)->setChecked(true);
    inspectorPanes_->setCurrentIndex(tab);
    if (tab == 0)
        refreshOutline();
    refreshBacklinks();
}

// Three cases: the inspector open on this tab is closed, open on another tab it switches, and
// closed it is opened on this tab.
void TMBWritingWindow::toggleInspectorTab(int tab)
{
    if (!commitPendingText())
        return;
    if (inspectorOpen() && inspectorTabs_->checkedId() == tab) {
        TMBPanelLayout layout = panelLayout();
        layout.inspector.open = false;
        layout.inspector.autoCollapsed = false;
        applyPanelLayout(layout);
    } else {
        selectInspectorTab(tab);
        if (!inspectorOpen())
            expandPanel(TMBPanelKind::inspector);
    }
    refreshFromSession();
}

void TMBWritingWindow::revealAssistant()
{
    if (!commitPendingText())
        return;
    // Unlike toggleInspectorTab this leaves the inspector open when the assistant is already
    // shown.
    selectInspectorTab(inspectorAssistantTab);
    if (!inspectorOpen())
        expandPanel(TMBPanelKind::inspector);
    refreshFromSession();
}

void TMBWritingWindow::toggleFocusDimming()
{
    flipUserDefault(TMBFocusKeepsParagraphsBrightKey, focusOptions.keepsParagraphsBright);
    TMBSetFocusKeepsParagraphsBright(focusOptions.keepsParagraphsBright);
    if (TMBWritingInputView* input = writingInputView())
        input->update();
}

void TMBWritingWindow::toggleTypewriterScrolling()
{
    flipUserDefault(TMBTypewriterScrollingKey, focusOptions.typewriterScrolling);
    // The page moves at once instead of at the next key. The caret's rectangle is cut to a width
    // of 2, keeping its corner and height.
    if (const std::optional<QRectF> caret = caretRectInPage())
        revealCaretRect(QRectF(caret->topLeft(), QSizeF(2, caret->height())));
}

void TMBWritingWindow::revealCaretRect(const QRectF& caret)
{
    QAbstractScrollArea* scroller = pageScrollArea();
    TMBWritingInputView* input = writingInputView();
    if (!scroller || !input)
        return;
    // Typewriter scrolling takes effect only in focus mode; in the other modes the caret is just
    // brought into view.
    if (session_->mode == Loftra::TMBWritingMode::focus && typewriterScrolling()) {
        QScrollBar* bar = scroller->verticalScrollBar();
        const double target = TMBTypewriterScrollOrigin(caret.y(), caret.height(), scroller->viewport()->height(),
                                                        double(input->height()));
        // The scroll bar holds whole numbers, so a smaller difference could not be removed: with
        // the bar at 100 a target of 100.4 is left alone and 100.6 moves it to 101.
        if (std::abs(target - bar->value()) >= 0.5)
            bar->setValue(int(std::lround(target)));
        return;
    }
    scrollCaretIntoView();
}

// An empty result means that the command has no check state, which differs from being unchecked.
std::optional<bool> TMBWritingWindow::commandCheckState(const QString& command) const
{
    if (command == Command::toggleFocus)
        return session_->mode == Loftra::TMBWritingMode::focus;
    if (command == Command::toggleCards)
        return session_->mode == Loftra::TMBWritingMode::cards;
    if (command == Command::toggleSource)
        return sourcePaneShown();
    if (command == Command::toggleTools)
        return focusTools_;
    if (command == Command::showOutline)
        return inspectorOpen();
    if (command == Command::showVersionTimeline)
        return inspectorOpen() && inspectorTabs_->checkedId() == 1;
    if (command == Command::showAssistant)
        return inspectorOpen() && inspectorTabs_->checkedId() == inspectorAssistantTab;
    if (command == Command::showFiles)
        return filesSidebar_ && !filesSidebar_->isHidden();
    // The command is named for dimming and the option for keeping paragraphs bright, so the value
    // is turned round.
    if (command == Command::toggleFocusDimming)
        return !focusOptions.keepsParagraphsBright;
    if (command == Command::toggleTypewriterScrolling)
        return focusOptions.typewriterScrolling;
    return std::nullopt;
}

} // namespace TMB
