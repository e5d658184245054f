// Builds the writing window's interface once: toolbar, format palette, Pro tools bar, table and
// formula bars, the split with the writing page and the source pane's place, the footer, and the
// inspector with its Outline, Versions and Assistant places. Panes whose behaviour comes later stand
// as labelled places; which bars show at a moment is decided elsewhere.

#include "TMBCore/window/TMBActionDispatcher.h"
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
constexpr int editorMinimumWidth = 480;
constexpr int searchFieldWidth = 180;
constexpr int searchFieldMaximumWidth = 220;

QWidget* toolSeparator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedSize(1, 18);
    return line;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(11 * 0.75 * 1.25);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A bar that floats over the page (format palette, table and formula bars); hidden until shown.
QFrame* floatingBar(const QString& name, QWidget* parent)
{
    auto* bar = new QFrame(parent);
    bar->setObjectName(name);
    bar->setFrameShape(QFrame::StyledPanel);
    bar->setAutoFillBackground(true);
    bar->hide();
    return bar;
}

// The block style menu of the format and Pro bars: body text, six headings, then the containers.
void fillBlockStyleMenu(QMenu* menu, const std::function<void(const QString&, int)>& send)
{
    const auto add = [&](const QString& title, const QString& action, int tag) {
        QAction* item = menu->addAction(title);
        item->setData(tag);
        QObject::connect(item, &QAction::triggered, menu, [send, action, tag] { send(action, tag); });
    };
    add(QStringLiteral("Paragraph"), QStringLiteral("changeBlockStyle:"), 0);
    for (int level = 1; level <= 6; ++level)
        add(QStringLiteral("Heading %1").arg(level), QStringLiteral("changeBlockStyle:"), level);
    menu->addSeparator();
    const QStringList containers = {QStringLiteral("Plain Block"), QStringLiteral("Quote"),
                                    QStringLiteral("Bullet List"), QStringLiteral("Numbered List"),
                                    QStringLiteral("Task List")};
    for (int index = 0; index < containers.size(); ++index)
        add(containers[index], QStringLiteral("changeBlockContainer:"), 10 + index);
}

} // namespace

void TMBWritingWindow::sendFromWindow(const QString& action, int tag)
{
    TMBActionDispatcher::shared().send({.action = action, .tag = tag}, this);
}

QAction* TMBWritingWindow::windowAction(const QString& label, const QString& action, QObject* parent)
{
    auto* item = new QAction(label, parent);
    item->setObjectName(action);
    connect(item, &QAction::triggered, this, [this, action] { sendFromWindow(action); });
    return item;
}

QToolButton* TMBWritingWindow::symbolButton(const QString& symbol, const QString& label, const QString& action)
{
    auto* button = new QToolButton;
    button->setObjectName(symbol);
    button->setText(label);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(button, &QToolButton::clicked, this,
            [this, action, button] { sendFromWindow(action, button->property("tag").toInt()); });
    return button;
}

QToolButton* TMBWritingWindow::textButton(const QString& title, const QString& tip, const QString& action)
{
    QToolButton* button = symbolButton(QString(), title, action);
    button->setToolTip(tip);
    button->setFixedHeight(24);
    return button;
}

QAction* TMBWritingWindow::toolbarItem(const QString& identifier) const
{
    const auto found = toolbarItems_.find(identifier);
    return found == toolbarItems_.end() ? nullptr : found->second;
}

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

QStringList TMBWritingWindow::toolbarAllowedItemIdentifiers()
{
    return toolbarDefaultItemIdentifiers() << QStringLiteral("TMBFiles");
}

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
        const char* action;
    };
    static constexpr ButtonRow buttons[] = {
        {"TMBFiles", "Files", "Show files", "showFiles:"},
        {"TMBSource", "Source", "Markdown source", "toggleSource:"},
        {"TMBOutline", "Outline", "Show outline", "showOutline:"},
        {"TMBPublish", "Publish", "Publish", "publishDocument:"},
    };
    for (const ButtonRow& row : buttons) {
        QAction* item = windowAction(QString::fromUtf8(row.label), QString::fromUtf8(row.action), this);
        item->setToolTip(QString::fromUtf8(row.tip));
        toolbarItems_[QString::fromUtf8(row.identifier)] = item;
    }

    auto* insertMenu = new QMenu(QStringLiteral("Insert"), this);
    insertMenu->addAction(windowAction(QStringLiteral("Table"), QStringLiteral("insertTable:"), insertMenu));
    insertMenu->addAction(windowAction(QStringLiteral("Code Block"), QStringLiteral("insertCodeBlock:"), insertMenu));
    insertMenu->addAction(windowAction(QStringLiteral("Formula"), QStringLiteral("editFormula:"), insertMenu));
    insertMenu->addAction(windowAction(QStringLiteral("Table Workspace"), QStringLiteral("showTable:"), insertMenu));
    auto* insert = new QAction(QStringLiteral("Insert"), this);
    insert->setToolTip(QStringLiteral("Insert a table, code block or formula"));
    insert->setMenu(insertMenu);
    toolbarItems_[QStringLiteral("TMBInsert")] = insert;

    struct ModeRow {
        const char* label;
        const char* tip;
        const char* action;
    };
    static constexpr ModeRow modes[] = {
        {"PRO", "Expand Pro tools", "toggleTools:"},
        {"Focus", "Focus: hide panels and dim other paragraphs (Ctrl+D)", "toggleFocus:"},
        {"Cards", "Cards: show sections as cards to reorder them (Alt+Ctrl+K)", "toggleCards:"},
    };
    auto* modesMenu = new QMenu(QStringLiteral("Modes"), this);
    for (const ModeRow& row : modes) {
        QAction* mode = windowAction(QString::fromUtf8(row.label), QString::fromUtf8(row.action), modesMenu);
        mode->setToolTip(QString::fromUtf8(row.tip));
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
    connect(searchField_, &QLineEdit::returnPressed, this,
            [this] { sendFromWindow(QStringLiteral("searchDocument:")); });

    for (const QString& identifier : toolbarDefaultItemIdentifiers()) {
        if (identifier == QLatin1String("NSToolbarFlexibleSpaceItem")) {
            auto* space = new QWidget(toolbar_);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolbar_->addWidget(space);
        } else if (identifier == QLatin1String("TMBSearch")) {
            toolbar_->addWidget(searchField_);
        } else if (identifier == QLatin1String("TMBModes")) {
            for (QAction* mode : modesMenu->actions())
                toolbar_->addAction(mode);
        } else {
            toolbar_->addAction(toolbarItem(identifier));
        }
    }
    if (auto* insertButton = qobject_cast<QToolButton*>(toolbar_->widgetForAction(insert)))
        insertButton->setPopupMode(QToolButton::InstantPopup);
    addToolBar(Qt::TopToolBarArea, toolbar_);
}

QWidget* TMBWritingWindow::buildFormatBar()
{
    QFrame* palette = floatingBar(QStringLiteral("TMBContextPalette"), editorColumn_);
    auto* row = new QHBoxLayout(palette);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(1);
    auto* style = new QToolButton(palette);
    style->setText(QStringLiteral("Paragraph"));
    style->setAccessibleName(QStringLiteral("Block style"));
    style->setFocusPolicy(Qt::NoFocus);
    style->setPopupMode(QToolButton::InstantPopup);
    auto* styleMenu = new QMenu(style);
    fillBlockStyleMenu(styleMenu, [this](const QString& action, int tag) { sendFromWindow(action, tag); });
    style->setMenu(styleMenu);
    row->addWidget(style);
    row->addWidget(toolSeparator(palette));
    row->addWidget(symbolButton(QStringLiteral("bold"), QStringLiteral("Bold"), QStringLiteral("makeBold:")));
    row->addWidget(symbolButton(QStringLiteral("italic"), QStringLiteral("Italic"), QStringLiteral("makeItalic:")));
    row->addWidget(symbolButton(QStringLiteral("chevron.left.forwardslash.chevron.right"),
                                QStringLiteral("Inline code"), QStringLiteral("makeCode:")));
    row->addWidget(
        symbolButton(QStringLiteral("arrow.up"), QStringLiteral("Move section up"), QStringLiteral("moveBlockUp:")));
    row->addWidget(symbolButton(QStringLiteral("arrow.down"), QStringLiteral("Move section down"),
                                QStringLiteral("moveBlockDown:")));
    return palette;
}

QWidget* TMBWritingWindow::buildProBar()
{
    auto* bar = new QWidget(editorColumn_);
    bar->setObjectName(QStringLiteral("TMBProBar"));
    bar->setAccessibleName(QStringLiteral("Pro tools"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(4);
    auto* style = new QToolButton(bar);
    style->setText(QStringLiteral("Paragraph"));
    style->setAccessibleName(QStringLiteral("Pro block style"));
    style->setFocusPolicy(Qt::NoFocus);
    style->setPopupMode(QToolButton::InstantPopup);
    auto* styleMenu = new QMenu(style);
    fillBlockStyleMenu(styleMenu, [this](const QString& action, int tag) { sendFromWindow(action, tag); });
    style->setMenu(styleMenu);
    row->addWidget(style);
    // Twelve pixels on both sides of every separator, four elsewhere.
    const auto separator = [&] {
        row->addSpacing(8);
        row->addWidget(toolSeparator(bar));
        row->addSpacing(8);
    };
    separator();
    struct Container {
        const char* symbol;
        const char* label;
        int tag;
    };
    static constexpr Container containers[] = {
        {"list.bullet", "Bullet list", 12},
        {"list.number", "Numbered list", 13},
        {"checklist", "Task list", 14},
        {"text.quote", "Quote", 11},
    };
    for (const Container& container : containers) {
        QToolButton* button = symbolButton(QString::fromUtf8(container.symbol), QString::fromUtf8(container.label),
                                           QStringLiteral("changeBlockContainer:"));
        button->setCheckable(true);
        button->setProperty("tag", container.tag);
        row->addWidget(button);
    }
    separator();
    row->addWidget(
        symbolButton(QStringLiteral("tablecells"), QStringLiteral("Insert table"), QStringLiteral("insertTable:")));
    row->addWidget(symbolButton(QStringLiteral("curlybraces"), QStringLiteral("Insert code block"),
                                QStringLiteral("insertCodeBlock:")));
    row->addWidget(symbolButton(QStringLiteral("function"), QStringLiteral("Formula"), QStringLiteral("editFormula:")));
    row->addWidget(symbolButton(QStringLiteral("square.split.2x2"), QStringLiteral("Table workspace"),
                                QStringLiteral("showTable:")));
    separator();
    row->addWidget(caption(QStringLiteral("Section"), bar));
    row->addWidget(symbolButton(QStringLiteral("arrow.up"), QStringLiteral("Move section up (Meta+Ctrl+Up)"),
                                QStringLiteral("moveBlockUp:")));
    row->addWidget(symbolButton(QStringLiteral("arrow.down"), QStringLiteral("Move section down (Meta+Ctrl+Down)"),
                                QStringLiteral("moveBlockDown:")));
    row->addStretch(1);
    bar->hide();
    return bar;
}

QWidget* TMBWritingWindow::buildTableBar()
{
    QFrame* bar = floatingBar(QStringLiteral("TMBTableBar"), editorColumn_);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(1);
    row->addWidget(
        textButton(QStringLiteral("+ Row"), QStringLiteral("Add a row below"), QStringLiteral("insertTableRowBelow:")));
    row->addWidget(textButton(QStringLiteral("+ Column"), QStringLiteral("Add a column to the right"),
                              QStringLiteral("insertTableColumnRight:")));
    row->addWidget(toolSeparator(bar));
    row->addWidget(
        textButton(QStringLiteral("Delete Row"), QStringLiteral("Delete this row"), QStringLiteral("deleteTableRow:")));
    row->addWidget(textButton(QStringLiteral("Delete Column"), QStringLiteral("Delete this column"),
                              QStringLiteral("deleteTableColumn:")));
    row->addWidget(toolSeparator(bar));
    row->addWidget(
        symbolButton(QStringLiteral("arrow.up"), QStringLiteral("Move row up"), QStringLiteral("moveTableRowUp:")));
    row->addWidget(symbolButton(QStringLiteral("arrow.down"), QStringLiteral("Move row down"),
                                QStringLiteral("moveTableRowDown:")));
    row->addWidget(symbolButton(QStringLiteral("arrow.left"), QStringLiteral("Move column left"),
                                QStringLiteral("moveTableColumnLeft:")));
    row->addWidget(symbolButton(QStringLiteral("arrow.right"), QStringLiteral("Move column right"),
                                QStringLiteral("moveTableColumnRight:")));
    row->addWidget(toolSeparator(bar));
    row->addWidget(symbolButton(QStringLiteral("square.split.2x2"), QStringLiteral("Open in Table Workspace"),
                                QStringLiteral("showTable:")));
    return bar;
}

QWidget* TMBWritingWindow::buildFormulaBar()
{
    QFrame* bar = floatingBar(QStringLiteral("TMBFormulaBar"), editorColumn_);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 3, 8, 3);
    row->addWidget(textButton(QStringLiteral("Edit Formula"), QStringLiteral("Edit this equation"),
                              QStringLiteral("editFormula:")));
    return bar;
}

QWidget* TMBWritingWindow::buildFooter()
{
    footer_ = new QFrame(editorColumn_);
    footer_->setObjectName(QStringLiteral("TMBFooter"));
    footer_->setFrameShape(QFrame::NoFrame);
    footer_->setFixedHeight(footerHeight);
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(16, 5, 16, 5);
    status_ = caption(QString(), footer_);
    status_->setObjectName(QStringLiteral("TMBStatus"));
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sourceChanges_ = symbolButton(QString(), QString(), QStringLiteral("showSourceChanges:"));
    sourceChanges_->setToolTip(QStringLiteral("Compare the Markdown with the file as opened or last saved"));
    sourceChanges_->setAccessibleName(QStringLiteral("Source changes"));
    assistantState_ = symbolButton(
        QString(), QString::fromStdString(Loftra::TMBAssistantFooterTitle(Loftra::TMBAssistantAccess::off)),
        QStringLiteral("revealAssistant:"));
    assistantState_->setToolTip(QStringLiteral("Show what assistants can do with your documents"));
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
    assistantState_->setText(QString::fromStdString(Loftra::TMBAssistantFooterTitle(access)));
}

QWidget* TMBWritingWindow::buildInspector()
{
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
        inspectorTabs_->addButton(tab, index);
        tabs->addWidget(tab);
        inspectorPanes_->addWidget(new TMBPanePlaceholder(titles[index], inspectorPanes_));
    }
    inspectorTabs_->setExclusive(true);
    connect(inspectorTabs_, &QButtonGroup::idClicked, inspectorPanes_, &QStackedWidget::setCurrentIndex);
    column->addLayout(tabs);
    column->addWidget(inspectorPanes_, 1);
    inspector_->hide(); // collapsed at first
    return inspector_;
}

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

    proBar_ = buildProBar();
    column->addWidget(proBar_);

    split_ = new QSplitter(Qt::Horizontal, editorColumn_);
    split_->setObjectName(QStringLiteral("TMBSplit"));
    split_->setHandleWidth(1);
    split_->setMinimumHeight(200);
    column->addWidget(split_, 1);
    installWritingStackForSession(*session_);
    sourcePane_ = new TMBPanePlaceholder(QStringLiteral("Markdown Source"), split_);
    split_->addWidget(sourcePane_);
    sourcePane_->hide();

    column->addWidget(buildFooter());
    contextPalette_ = buildFormatBar();
    tableBar_ = buildTableBar();
    formulaBar_ = buildFormulaBar();

    panels_->addWidget(editorColumn_);
    panels_->addWidget(buildInspector());
    panels_->setStretchFactor(0, 1);
    setCentralWidget(panels_);
    page_->widget()->setFocus();
}

} // namespace TMB
