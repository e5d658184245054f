// Builds the writing window's interface once: toolbar, format palette, Pro tools bar, table and
// formula bars, the split with the writing page and the source pane's place, the footer, and the
// inspector with its Outline, Versions and Assistant places. Panes whose behaviour comes later stand
// as labelled places; which bars show at a moment is decided elsewhere.

#include "TMBCore/window/TMBCommandActions.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBEditingCommands.h"
#include "TMBCore/window/TMBPanePlaceholder.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace TMB {

namespace {

// Footer height and inspector limits, in pixels.
constexpr int footerHeight = 26;
constexpr int inspectorMinimumWidth = 220;
constexpr int inspectorMaximumWidth = 360;
// With the inspector shown, the panels need at least 480 + 1 + 220 = 701 pixels: this width, the
// splitter handle and the inspector's minimum.
constexpr int editorMinimumWidth = 480;
constexpr int searchFieldWidth = 180;
constexpr int searchFieldMaximumWidth = 220;

QWidget* toolSeparator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    // The fixed size keeps a row layout from stretching the line to the height of the bar.
    line->setFixedSize(1, 18);
    return line;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Comes to 10.3125 points; setPointSizeF is used because setPointSize would drop the fraction.
    font.setPointSizeF(11 * 0.75 * 1.25);
    label->setFont(font);
    // Names a palette role instead of a colour, so the caption follows the palette when it
    // changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A bar that floats over the page (format palette, table and formula bars); hidden until shown.
QFrame* floatingBar(const QString& name, QWidget* parent)
{
    auto* bar = new QFrame(parent);
    bar->setObjectName(name);
    bar->setFrameShape(QFrame::StyledPanel);
    // Without its own background the page underneath would show through between the buttons.
    bar->setAutoFillBackground(true);
    bar->hide();
    return bar;
}

} // namespace

// The buttons and menu entries built here get their actions from this method. The tag tells apart
// actions that share a command name, as the heading levels do.
QAction* TMBWritingWindow::commandAction(const QString& label, QLatin1StringView command, int tag)
{
    return TMBMakeCommandAction(label, command, this, this, tag);
}

// The button takes its text from the action, and the symbol becomes just its object name. It is
// returned without a parent, so the caller must add it to the layout of a bar, which then owns it.
QToolButton* TMBWritingWindow::commandButton(const QString& symbol, const QString& label, QLatin1StringView command,
                                             int tag)
{
    QAction* action = commandAction(label, command, tag);
    action->setToolTip(label);
    auto* button = new QToolButton;
    button->setObjectName(symbol);
    button->setDefaultAction(action);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    // A click must not take the keyboard focus from the page, where the command is meant to act.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

// Passes an empty object name and uses the title as label. commandButton has by then set the title
// as the tooltip, so the longer tip replaces it afterwards.
QToolButton* TMBWritingWindow::textButton(const QString& title, const QString& tip, QLatin1StringView command)
{
    QToolButton* button = commandButton(QString(), title, command);
    button->defaultAction()->setToolTip(tip);
    button->setFixedHeight(24);
    return button;
}

// The block style menu of the format and Pro bars: body text, six headings, then the containers.
QToolButton* TMBWritingWindow::blockStyleButton(const QString& accessibleName, QWidget* bar)
{
    auto* style = new QToolButton(bar);
    style->setText(QStringLiteral("Paragraph"));
    style->setAccessibleName(accessibleName);
    style->setFocusPolicy(Qt::NoFocus);
    // The button has no action of its own, so a press opens the menu at once.
    style->setPopupMode(QToolButton::InstantPopup);
    // The button is made the parent because QToolButton::setMenu does not take ownership; the menu
    // goes when the button goes.
    auto* menu = new QMenu(style);
    menu->addAction(commandAction(QStringLiteral("Paragraph"), Command::changeBlockStyle, 0));
    // The level doubles as the tag: Heading 3 sends changeBlockStyle with tag 3, while 0 above
    // stands for the plain paragraph.
    for (int level = 1; level <= 6; ++level)
        menu->addAction(commandAction(QStringLiteral("Heading %1").arg(level), Command::changeBlockStyle, level));
    menu->addSeparator();
    for (const Loftra::TMBBlockContainer container : TMBBlockContainers)
        menu->addAction(
            commandAction(TMBContainerTitle(container), Command::changeBlockContainer, TMBContainerTag(container)));
    // menu->actions() also returns the separator, which must stay uncheckable.
    for (QAction* item : menu->actions())
        item->setCheckable(!item->isSeparator());
    style->setMenu(menu);
    return style;
}

// Gives null for an identifier that is not registered, and for any identifier before buildToolbar
// has run. find is used because operator[] would insert an entry and does not work on a const map.
QAction* TMBWritingWindow::toolbarItem(const QString& identifier) const
{
    const auto found = toolbarItems_.find(identifier);
    return found == toolbarItems_.end() ? nullptr : found->second;
}

// The order here is the order on the toolbar: buildToolbar walks this list from left to right. An
// identifier may repeat, as the flexible space does.
QStringList TMBWritingWindow::toolbarDefaultItemIdentifiers()
{
    return {QStringLiteral("NSToolbarFlexibleSpaceItem"),
            QStringLiteral("TMBInsert"),
            QStringLiteral("TMBModes"),
            QStringLiteral("TMBSource"),
            QStringLiteral("TMBPublish"),
            QStringLiteral("NSToolbarFlexibleSpaceItem"),
            QStringLiteral("TMBSearch"),
            QStringLiteral("TMBOutline")};
}

// Adds the files item, which can be looked up with toolbarItem but is not placed by default.
QStringList TMBWritingWindow::toolbarAllowedItemIdentifiers()
{
    return toolbarDefaultItemIdentifiers() << QStringLiteral("TMBFiles");
}

// Works in two passes: first the items are made and registered under their identifiers, then the
// default list is walked to place them. An identifier added to that list therefore needs an item
// registered before the loop, or a branch of its own in it.
void TMBWritingWindow::buildToolbar()
{
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(toolbarIdentifier_);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);

    struct ButtonRow {
        const char* identifier;
        const char* label;
        const char* tip;
        QLatin1StringView command;
    };
    // Publish has no entry in the window's command table, so respondsToAction is false for it and
    // the window does not run it itself.
    static constexpr ButtonRow buttons[] = {
        {"TMBFiles", "Files", "Show files", Command::showFiles},
        {"TMBSource", "Source", "Markdown source", Command::toggleSource},
        {"TMBOutline", "Outline", "Show outline", Command::showOutline},
        {"TMBPublish", "Publish", "Publish", Command::publishDocument},
    };
    for (const ButtonRow& row : buttons) {
        QAction* item = commandAction(QString::fromUtf8(row.label), row.command);
        item->setToolTip(QString::fromUtf8(row.tip));
        toolbarItems_[QString::fromUtf8(row.identifier)] = item;
    }

    auto* insertMenu = new QMenu(QStringLiteral("Insert"), this);
    insertMenu->addAction(commandAction(QStringLiteral("Table"), Command::insertTable));
    insertMenu->addAction(commandAction(QStringLiteral("Code Block"), Command::insertCodeBlock));
    insertMenu->addAction(commandAction(QStringLiteral("Formula"), Command::editFormula));
    insertMenu->addAction(commandAction(QStringLiteral("Table Workspace"), Command::showTable));
    auto* insert = new QAction(QStringLiteral("Insert"), this);
    insert->setToolTip(QStringLiteral("Insert a table, code block or formula"));
    // The action carries a menu instead of a command, which is why the popup mode of its button is
    // set once the toolbar has made that button.
    insert->setMenu(insertMenu);
    toolbarItems_[QStringLiteral("TMBInsert")] = insert;

    struct ModeRow {
        const char* label;
        const char* tip;
        QLatin1StringView command;
    };
    static constexpr ModeRow modes[] = {
        {"PRO", "Expand Pro tools", Command::toggleTools},
        {"Focus", "Focus: hide panels and dim other paragraphs (Ctrl+D)", Command::toggleFocus},
        {"Cards", "Cards: show sections as cards to reorder them (Ctrl+Alt+K)", Command::toggleCards},
    };
    auto* modesMenu = new QMenu(QStringLiteral("Modes"), this);
    for (const ModeRow& row : modes) {
        QAction* mode = commandAction(QString::fromUtf8(row.label), row.command);
        mode->setToolTip(QString::fromUtf8(row.tip));
        // Checkable from the start, so that the toolbar button and the menu entry can both show
        // whether the mode is on.
        mode->setCheckable(true);
        modesMenu->addAction(mode);
    }
    auto* modesGroup = new QAction(QStringLiteral("Modes"), this);
    modesGroup->setToolTip(QStringLiteral("PRO, Focus and Cards"));
    modesGroup->setMenu(modesMenu);
    toolbarItems_[QStringLiteral("TMBModes")] = modesGroup;

    auto* search = new QAction(QStringLiteral("Find"), this);
    search->setToolTip(QStringLiteral("Find in Document"));
    toolbarItems_[QStringLiteral("TMBSearch")] = search;
    searchField_ = new QLineEdit(toolbar_);
    searchField_->setPlaceholderText(QStringLiteral("Find in document"));
    searchField_->setAccessibleName(QStringLiteral("Find in document"));
    searchField_->setMinimumWidth(searchFieldWidth);
    searchField_->setMaximumWidth(searchFieldMaximumWidth);
    QAction* searchCommand = commandAction(QStringLiteral("Find"), Command::searchDocument);
    // Return goes through an action like the menus and buttons do, so the search takes the same
    // command route; the text stays in the field and is not part of the request.
    connect(searchField_, &QLineEdit::returnPressed, searchCommand, &QAction::trigger);

    for (const QString& identifier : toolbarDefaultItemIdentifiers()) {
        // QToolBar has no stretch item, so an empty expanding widget takes the spare width. The
        // list holds two of them, which sets the middle group off from the left edge and from the
        // search field.
        if (identifier == QLatin1String("NSToolbarFlexibleSpaceItem")) {
            auto* space = new QWidget(toolbar_);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolbar_->addWidget(space);
        } else if (identifier == QLatin1String("TMBSearch")) {
            // The field itself goes on the toolbar in place of the registered search action.
            toolbar_->addWidget(searchField_);
        } else if (identifier == QLatin1String("TMBModes")) {
            // The modes are placed as separate buttons. They are the same QAction objects as in
            // the menu, so a check set on one shows in both places.
            for (QAction* mode : modesMenu->actions())
                toolbar_->addAction(mode);
        } else {
            toolbar_->addAction(toolbarItem(identifier));
        }
    }
    // The toolbar creates the button when the action is added, so it can be looked up only after
    // the loop; before that widgetForAction returns null.
    if (auto* insertButton = qobject_cast<QToolButton*>(toolbar_->widgetForAction(insert)))
        insertButton->setPopupMode(QToolButton::InstantPopup);
    addToolBar(Qt::TopToolBarArea, toolbar_);
}

// The palette is a child of the editor column but is not put in its layout, so it floats over the
// page and whoever shows it must also place it. The Pro tools bar, in contrast, takes up room in
// the column.
QWidget* TMBWritingWindow::buildFormatBar()
{
    QFrame* palette = floatingBar(QStringLiteral("TMBContextPalette"), editorColumn_);
    auto* row = new QHBoxLayout(palette);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(1);
    row->addWidget(blockStyleButton(QStringLiteral("Block style"), palette));
    row->addWidget(toolSeparator(palette));
    row->addWidget(commandButton(QStringLiteral("bold"), QStringLiteral("Bold"), Command::makeBold));
    row->addWidget(commandButton(QStringLiteral("italic"), QStringLiteral("Italic"), Command::makeItalic));
    row->addWidget(commandButton(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                 QStringLiteral("Inline code"), Command::makeCode));
    // Kept in a member so that the pair can be shown or hidden apart from the rest of the palette.
    sectionMoveButtons_ = {
        commandButton(QStringLiteral("arrow.up"), QStringLiteral("Move section up"), Command::moveBlockUp),
        commandButton(QStringLiteral("arrow.down"), QStringLiteral("Move section down"), Command::moveBlockDown)};
    for (QWidget* button : sectionMoveButtons_) {
        row->addWidget(button);
        // Hidden explicitly and after being added: a child hidden this way stays hidden when the
        // palette itself is shown.
        button->hide();
    }
    return palette;
}

// Built hidden. buildInterface puts it in the editor column above the split, so showing it pushes
// the page down instead of covering it.
QWidget* TMBWritingWindow::buildProBar()
{
    auto* bar = new QWidget(editorColumn_);
    bar->setObjectName(QStringLiteral("TMBProBar"));
    bar->setAccessibleName(QStringLiteral("Pro tools"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(4);
    row->addWidget(blockStyleButton(QStringLiteral("Pro block style"), bar));
    // Twelve pixels on both sides of every separator, four elsewhere.
    const auto separator = [&] {
        // The 8 pixels add to the row's own spacing of 4, which gives the 12 pixels on this side
        // of the line.
        row->addSpacing(8);
        row->addWidget(toolSeparator(bar));
        row->addSpacing(8);
    };
    separator();
    struct Container {
        const char* symbol;
        Loftra::TMBBlockContainer container;
    };
    static constexpr Container containers[] = {
        {"list.bullet", Loftra::TMBBlockContainer::bulletList},
        {"list.number", Loftra::TMBBlockContainer::orderedList},
        {"checklist", Loftra::TMBBlockContainer::taskList},
        {"text.quote", Loftra::TMBBlockContainer::quote},
    };
    // The four buttons share one command, and the tag from TMBContainerTag says which container is
    // meant, just as in the block style menu.
    for (const Container& container : containers) {
        QToolButton* button = commandButton(QString::fromUtf8(container.symbol), TMBContainerTitle(container.container),
                                            Command::changeBlockContainer, TMBContainerTag(container.container));
        // Set on the action and not on the button, because the button copies its state from its
        // default action.
        button->defaultAction()->setCheckable(true);
        row->addWidget(button);
    }
    separator();
    row->addWidget(commandButton(QStringLiteral("tablecells"), QStringLiteral("Insert table"), Command::insertTable));
    row->addWidget(
        commandButton(QStringLiteral("curlybraces"), QStringLiteral("Insert code block"), Command::insertCodeBlock));
    row->addWidget(commandButton(QStringLiteral("function"), QStringLiteral("Formula"), Command::editFormula));
    row->addWidget(
        commandButton(QStringLiteral("square.split.2x2"), QStringLiteral("Table workspace"), Command::showTable));
    separator();
    row->addWidget(caption(QStringLiteral("Section"), bar));
    row->addWidget(commandButton(QStringLiteral("arrow.up"), QStringLiteral("Move section up (Meta+Ctrl+Up)"),
                                 Command::moveBlockUp));
    row->addWidget(commandButton(QStringLiteral("arrow.down"), QStringLiteral("Move section down (Meta+Ctrl+Down)"),
                                 Command::moveBlockDown));
    // Takes the spare width at the end, so the buttons stay together at the left instead of
    // spreading over the bar.
    row->addStretch(1);
    bar->hide();
    return bar;
}

// Row and column edits that need words use textButton, and the moves use commandButton with an
// arrow name. The bar starts hidden and outside the column's layout, like the format palette.
QWidget* TMBWritingWindow::buildTableBar()
{
    QFrame* bar = floatingBar(QStringLiteral("TMBTableBar"), editorColumn_);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(1);
    row->addWidget(textButton(QStringLiteral("+ Row"), QStringLiteral("Add a row below"), Command::insertTableRowBelow));
    row->addWidget(
        textButton(QStringLiteral("+ Column"), QStringLiteral("Add a column to the right"), Command::insertTableColumnRight));
    row->addWidget(toolSeparator(bar));
    row->addWidget(textButton(QStringLiteral("Delete Row"), QStringLiteral("Delete this row"), Command::deleteTableRow));
    row->addWidget(
        textButton(QStringLiteral("Delete Column"), QStringLiteral("Delete this column"), Command::deleteTableColumn));
    row->addWidget(toolSeparator(bar));
    row->addWidget(commandButton(QStringLiteral("arrow.up"), QStringLiteral("Move row up"), Command::moveTableRowUp));
    row->addWidget(
        commandButton(QStringLiteral("arrow.down"), QStringLiteral("Move row down"), Command::moveTableRowDown));
    row->addWidget(
        commandButton(QStringLiteral("arrow.left"), QStringLiteral("Move column left"), Command::moveTableColumnLeft));
    row->addWidget(commandButton(QStringLiteral("arrow.right"), QStringLiteral("Move column right"),
                                 Command::moveTableColumnRight));
    row->addWidget(toolSeparator(bar));
    row->addWidget(
        commandButton(QStringLiteral("square.split.2x2"), QStringLiteral("Open in Table Workspace"), Command::showTable));
    return bar;
}

// Offers the same editFormula command as the Insert menu and the Pro tools bar, so a change to
// that command reaches all three.
QWidget* TMBWritingWindow::buildFormulaBar()
{
    QFrame* bar = floatingBar(QStringLiteral("TMBFormulaBar"), editorColumn_);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 3, 8, 3);
    row->addWidget(textButton(QStringLiteral("Edit Formula"), QStringLiteral("Edit this equation"), Command::editFormula));
    return bar;
}

// Fills footer_, status_, sourceChanges_, assistantState_ and wordCount_, so it must run before
// anything writes to them. The editor column has to exist already, as it is the parent.
QWidget* TMBWritingWindow::buildFooter()
{
    footer_ = new QFrame(editorColumn_);
    footer_->setObjectName(QStringLiteral("TMBFooter"));
    footer_->setFrameShape(QFrame::NoFrame);
    // The margins of 5 above and below leave 26 - 10 = 16 pixels for the text and buttons.
    footer_->setFixedHeight(footerHeight);
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(16, 5, 16, 5);
    status_ = caption(QString(), footer_);
    status_->setObjectName(QStringLiteral("TMBStatus"));
    // Ignored keeps a long message from widening the window: the label takes the width left over,
    // helped by its stretch of 1 in the row, and the text is cut off there.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Made with an empty label, which commandButton also copies to the tooltip and the accessible
    // name, so both are set by hand below.
    sourceChanges_ = commandButton(QString(), QString(), Command::showSourceChanges);
    sourceChanges_->defaultAction()->setToolTip(QStringLiteral("Compare the Markdown with the file as opened or last saved"));
    sourceChanges_->setAccessibleName(QStringLiteral("Source changes"));
    // Starts with the title for access switched off; assistantPreferencesChanged replaces it when
    // the preferences are reported.
    assistantState_ = commandButton(
        QString(), QString::fromStdString(Loftra::TMBAssistantFooterTitle(Loftra::TMBAssistantAccess::off)),
        Command::revealAssistant);
    assistantState_->defaultAction()->setToolTip(QStringLiteral("Show what assistants can do with your documents"));
    // A fixed name replaces the title that commandButton set, so the name does not go stale when
    // the title changes later.
    assistantState_->setAccessibleName(QStringLiteral("Assistant state"));
    wordCount_ = caption(QString(), footer_);
    wordCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(status_, 1);
    row->addWidget(sourceChanges_);
    row->addWidget(assistantState_);
    row->addWidget(wordCount_);
    return footer_;
}

void TMBWritingWindow::assistantPreferencesChanged(Loftra::TMBAssistantAccess access)
{
    // Set on the default action, from which the button takes its text. buildFooter must have run
    // first, since the pointer is not tested.
    assistantState_->defaultAction()->setText(QString::fromStdString(Loftra::TMBAssistantFooterTitle(access)));
}

// A tab's button id and its pane's index in the stack are the same number: 0 Outline, 1 Versions,
// 2 Assistant. Other code relies on it; versionsPlace is 1 for both the button and the pane, so
// reordering the titles means changing that constant as well.
QWidget* TMBWritingWindow::buildInspector()
{
    // Made without a parent; the panels splitter takes ownership when buildInterface adds it.
    inspector_ = new QWidget;
    inspector_->setObjectName(QStringLiteral("TMBInspector"));
    inspector_->setMinimumWidth(inspectorMinimumWidth);
    inspector_->setMaximumWidth(inspectorMaximumWidth);
    auto* column = new QVBoxLayout(inspector_);
    column->setContentsMargins(10, 10, 10, 0);
    column->setSpacing(6);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    inspectorTabs_ = new QButtonGroup(inspector_);
    inspectorPanes_ = new QStackedWidget(inspector_);
    const QStringList titles = {QStringLiteral("Outline"), QStringLiteral("Versions"), QStringLiteral("Assistant")};
    for (int index = 0; index < titles.size(); ++index) {
        auto* tab = new QToolButton(inspector_);
        tab->setText(titles[index]);
        tab->setCheckable(true);
        tab->setAutoRaise(true);
        tab->setChecked(index == 0);
        // The explicit id matters: without it QButtonGroup gives out negative ids, which could not
        // serve as pane indexes.
        inspectorTabs_->addButton(tab, index);
        tabs->addWidget(tab);
        // The Versions and Assistant panes come with the versions and assistant features.
        inspectorPanes_->addWidget(index == 0 ? buildOutlinePane() : new TMBPanePlaceholder(titles[index], inspectorPanes_));
    }
    inspectorTabs_->setExclusive(true);
    // idClicked comes from a click and not from setChecked, so code that switches tabs itself has
    // to set the current pane too, as showVersionsInspector does.
    connect(inspectorTabs_, &QButtonGroup::idClicked, this, [this](int tab) { selectInspectorTab(tab); });
    column->addLayout(tabs);
    column->addWidget(inspectorPanes_, 1);
    inspector_->hide(); // collapsed at first
    return inspector_;
}

// Meant to run once, with session_ already set, since it is dereferenced here. The order matters:
// the editor column and its layout come before the bars and footer that name it as parent, and
// page_ must exist by the last line, which gives it the focus.
void TMBWritingWindow::buildInterface()
{
    buildToolbar();

    panels_ = new QSplitter(Qt::Horizontal, this);
    panels_->setObjectName(QStringLiteral("TMBPanels"));
    panels_->setHandleWidth(1);
    editorColumn_ = new QWidget(panels_);
    editorColumn_->setMinimumWidth(editorMinimumWidth);
    auto* column = new QVBoxLayout(editorColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The Pro tools bar must be in the column's layout, because installVariantControls finds its
    // place by looking up the index of this bar and adding one.
    proBar_ = buildProBar();
    column->addWidget(proBar_);

    split_ = new QSplitter(Qt::Horizontal, editorColumn_);
    split_->setObjectName(QStringLiteral("TMBSplit"));
    split_->setHandleWidth(1);
    split_->setMinimumHeight(200);
    // The stretch of 1 gives the split the height that the bars and the footer leave.
    column->addWidget(split_, 1);
    installWritingStackForSession(*session_);
    sourceView_ = new TMBWritingTextView(split_);
    sourceView_->setWritingOwner(this);
    split_->addWidget(sourceView_);
    // Hidden explicitly, so the source pane stays closed when the window is first shown, until it
    // is asked for.
    sourceView_->hide();

    column->addWidget(buildFooter());
    // The three floating bars are made after the split and the footer because Qt stacks later
    // siblings on top; made earlier, they would lie under the page.
    contextPalette_ = buildFormatBar();
    tableBar_ = buildTableBar();
    formulaBar_ = buildFormulaBar();

    panels_->addWidget(editorColumn_);
    panels_->addWidget(buildInspector());
    // Panel 0 is the editor column, so width gained by enlarging the window goes to the page and
    // not to the inspector.
    panels_->setStretchFactor(0, 1);
    setCentralWidget(panels_);
    // Back has the desktop's Alt+Left besides the menu's key.
    QAction* back = commandAction(QStringLiteral("Back"), Command::navigateBack);
    // The shortcut works only because the action is then added to the window; an action that
    // belongs to no widget does not react to its keys.
    back->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    addAction(back);
    page_->widget()->setFocus();
}

} // namespace TMB
