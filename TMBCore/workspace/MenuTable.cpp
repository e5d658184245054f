// The rows of the menu bar. Items of the application menu that belong to another desktop (the
// Services menu, Hide Tambrel, Hide Others, Show All) are left out with their separators.

#include "TMBCore/workspace/TMBMenuTable.h"

#include <QStandardPaths>

#include <algorithm>
#include <array>

namespace TMB {

namespace {

constexpr unsigned cmd = TMBCommandKey;
constexpr unsigned shift = TMBShiftKey;
constexpr unsigned ctrl = TMBControlKey;
constexpr unsigned opt = TMBOptionKey;

TMBMenuRow item(const char* title, const char* action, QString key = {}, unsigned modifiers = 0, int tag = 0)
{
    return {.kind = TMBMenuRowKind::item,
            .title = QString::fromUtf8(title),
            .action = QString::fromUtf8(action),
            .key = std::move(key),
            .modifiers = modifiers,
            .tag = tag,
            .children = {}};
}

TMBMenuRow separator()
{
    TMBMenuRow row;
    row.kind = TMBMenuRowKind::separator;
    return row;
}

TMBMenuRow submenu(const char* title, std::vector<TMBMenuRow> rows)
{
    TMBMenuRow row;
    row.kind = TMBMenuRowKind::submenu;
    row.title = QString::fromUtf8(title);
    row.children = std::move(rows);
    return row;
}

QString key(char16_t unit)
{
    return QString(QChar(unit));
}

// The "Open in" submenu of the File menu: the file manager, a terminal when one is installed, and
// the default application.
TMBMenuRow openInRow()
{
    std::vector<TMBMenuRow> rows = {item("File Manager", "openDocumentIn:", {}, 0, 1)};
    if (!QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator")).isEmpty())
        rows.push_back(item("Terminal", "openDocumentIn:", {}, 0, 2));
    rows.push_back(item("Default App", "openDocumentIn:", {}, 0, 3));
    return submenu("Open in", std::move(rows));
}

std::vector<TMBMenuRow> paragraphStyleRows()
{
    std::vector<TMBMenuRow> rows;
    for (int level = 0; level <= 6; ++level) {
        const QString title = level == 0 ? QStringLiteral("Body Text") : QStringLiteral("Heading %1").arg(level);
        rows.push_back({.kind = TMBMenuRowKind::item,
                        .title = title,
                        .action = QStringLiteral("changeBlockStyle:"),
                        .key = QString::number(level),
                        .modifiers = opt | cmd,
                        .tag = level,
                        .children = {}});
    }
    return rows;
}

std::vector<TMBMenuRow> buildTable()
{
    return {
        submenu("Tambrel",
                {
                    item("About Tambrel", "orderFrontStandardAboutPanel:"),
                    separator(),
                    item("Settings…", "showSettings:", key(u','), cmd),
                    separator(),
                    item("Quit Tambrel", "terminate:", key(u'q'), cmd),
                }),
        submenu("File",
                {
                    item("New Document", "newDocument:", key(u'n'), cmd),
                    item("New Folder Project…", "newProject:", key(u'n'), shift | cmd),
                    separator(),
                    item("Open…", "openDocument:", key(u'o'), cmd),
                    item("Open Folder…", "openProject:", key(u'o'), opt | cmd),
                    item("Open Quickly…", "showQuickOpen:", key(u'o'), shift | cmd),
                    item("Open Sample Project…", "openSampleProject:"),
                    submenu("Open Recent", {item("Clear Menu", "clearRecentDocuments:")}),
                    openInRow(),
                    separator(),
                    item("Close", "performClose:", key(u'w'), cmd),
                    item("Save", "saveDocument:", key(u's'), cmd),
                    item("Save All", "saveAllDocuments:", key(u's'), opt | cmd),
                    item("Save As…", "saveDocumentAs:", key(u's'), shift | cmd),
                    item("Rename…", "renameDocument:"),
                    item("Revert to Saved", "revertDocumentToSaved:"),
                    submenu("Versions",
                            {
                                item("Save Version…", "saveNamedVersion:"),
                                item("Browse Versions…", "showVersions:"),
                                separator(),
                                item("Start Separate History for This Copy", "startSeparateHistory:"),
                                item("Cloud Recovery…", "showCloudRecovery:"),
                            }),
                    submenu("Library",
                            {
                                item("Local Documents…", "showLocalDocuments:"),
                                item("Cloud Documents…", "showCloudDocuments:"),
                            }),
                    separator(),
                    submenu("Export",
                            {
                                item("HTML…", "exportHTML:"),
                                item("PDF…", "saveDocumentToPDF:"),
                            }),
                    submenu("Publish",
                            {
                                item("Publish Document…", "publishDocument:", key(u'p'), shift | cmd),
                                item("Publish Folder…", "publishProject:"),
                                item("Publish Folder Again", "publishProjectAgain:"),
                                separator(),
                                item("Preview", "previewDocument:"),
                                item("Refresh Preview", "refreshPreview:"),
                            }),
                    separator(),
                    item("Print…", "printDocument:", key(u'p'), cmd),
                }),
        submenu("Edit",
                {
                    item("Undo", "undo:", key(u'z'), cmd),
                    item("Redo", "redo:", key(u'z'), shift | cmd),
                    separator(),
                    item("Cut", "cut:", key(u'x'), cmd),
                    item("Copy", "copy:", key(u'c'), cmd),
                    item("Paste", "paste:", key(u'v'), cmd),
                    item("Paste as Plain Text", "pasteAsPlainText:", key(u'v'), opt | shift | cmd),
                    item("Select All", "selectAll:", key(u'a'), cmd),
                    separator(),
                    submenu("Find",
                            {
                                item("Find…", "showWritingFind:", key(u'f'), cmd),
                                item("Find Next", "findWritingNext:", key(u'g'), cmd),
                                item("Find Previous", "findWritingPrevious:", key(u'g'), shift | cmd),
                                separator(),
                                item("Find in Folder…", "findInFolder:", key(u'f'), shift | cmd),
                            }),
                    submenu("Alternatives",
                            {
                                item("Create Paragraph Alternative…", "createParagraphAlternative:"),
                                item("Create Section Alternative…", "createSectionAlternative:"),
                                item("Show Alternatives…", "showWritingAlternatives:"),
                            }),
                }),
        submenu("Format",
                {
                    item("Bold", "toggleBoldface:", key(u'b'), cmd),
                    item("Italic", "toggleItalics:", key(u'i'), cmd),
                    item("Inline Code", "makeCode:", key(u'e'), cmd),
                    separator(),
                    submenu("Paragraph Style", paragraphStyleRows()),
                    submenu("Lists and Quotes",
                            {
                                item("Remove List or Quote", "changeBlockContainer:", {}, 0, 10),
                                item("Quote", "changeBlockContainer:", {}, 0, 11),
                                item("Bulleted List", "changeBlockContainer:", {}, 0, 12),
                                item("Numbered List", "changeBlockContainer:", {}, 0, 13),
                                item("Task List", "changeBlockContainer:", {}, 0, 14),
                            }),
                    item("Toggle Task", "toggleCurrentTask:", key(TMBReturnKey), shift | cmd),
                    item("Open Link", "openLinkAtCaret:", key(TMBReturnKey), cmd),
                    separator(),
                    submenu("Insert",
                            {
                                item("Table", "insertTable:", key(u't'), opt | cmd),
                                item("Code Block", "insertCodeBlock:", key(u'c'), opt | cmd),
                                item("Formula…", "editFormula:"),
                            }),
                    submenu("Table",
                            {
                                item("Add Row Above", "insertTableRowAbove:"),
                                item("Add Row Below", "insertTableRowBelow:"),
                                item("Add Column Left", "insertTableColumnLeft:"),
                                item("Add Column Right", "insertTableColumnRight:"),
                                separator(),
                                item("Delete Row", "deleteTableRow:"),
                                item("Delete Column", "deleteTableColumn:"),
                                separator(),
                                item("Move Row Up", "moveTableRowUp:"),
                                item("Move Row Down", "moveTableRowDown:"),
                                item("Move Column Left", "moveTableColumnLeft:"),
                                item("Move Column Right", "moveTableColumnRight:"),
                                separator(),
                                item("Open in Table Workspace…", "showTable:"),
                            }),
                    separator(),
                    item("Move Section Up", "moveBlockUp:", key(TMBUpArrowKey), ctrl | cmd),
                    item("Move Section Down", "moveBlockDown:", key(TMBDownArrowKey), ctrl | cmd),
                }),
        submenu("View",
                {
                    item("Files, Editor and Outline", "applyPaneLayout:", key(u'1'), cmd, 1),
                    item("Editor and Outline", "applyPaneLayout:", key(u'2'), cmd, 2),
                    item("Editor Only", "applyPaneLayout:", key(u'3'), cmd, 3),
                    separator(),
                    item("Files", "showFiles:", key(u's'), ctrl | cmd),
                    item("Outline", "showOutline:", key(u'o'), ctrl | cmd),
                    item("Versions", "showVersionTimeline:", key(u'v'), ctrl | cmd),
                    item("Assistant", "showAssistant:", key(u'a'), ctrl | cmd),
                    item("Markdown Source", "toggleSource:", key(u'/'), cmd),
                    item("PRO Tools", "toggleTools:", key(u'p'), opt | cmd),
                    separator(),
                    item("Focus", "toggleFocus:", key(u'd'), cmd),
                    submenu("Focus Options",
                            {
                                item("Dim Other Paragraphs", "toggleFocusDimming:"),
                                item("Typewriter Scrolling", "toggleTypewriterScrolling:"),
                            }),
                    item("Section Cards", "toggleCards:", key(u'k'), opt | cmd),
                    separator(),
                    item("Back", "navigateBack:", key(u'['), cmd),
                    separator(),
                    item("Enter Full Screen", "toggleFullScreen:", key(u'f'), ctrl | cmd),
                }),
        submenu("Window",
                {
                    item("Minimize", "performMiniaturize:", key(u'm'), cmd),
                    item("Zoom", "performZoom:"),
                    separator(),
                    item("Bring All to Front", "arrangeInFront:"),
                }),
        submenu("Help",
                {
                    item("Tambrel Guide", "showTambrelGuide:", key(u'?'), cmd),
                }),
    };
}

} // namespace

const std::vector<TMBMenuRow>& TMBMenuTable()
{
    static const std::vector<TMBMenuRow> table = buildTable();
    return table;
}

bool TMBIsControllerAction(const QString& action)
{
    static const std::array<const char*, 11> actions = {
        "newDocument:",       "openDocument:", "openProject:",          "newProject:",
        "openSampleProject:", "showSettings:", "showCloudDocuments:",   "showLocalDocuments:",
        "showQuickOpen:",     "findInFolder:", "clearRecentDocuments:",
    };
    return std::any_of(actions.begin(), actions.end(), [&](const char* name) { return action == QLatin1String(name); });
}

QKeySequence TMBLinuxKeySequence(const QString& key, unsigned modifiers)
{
    if (key.size() != 1)
        return {};
    const char16_t unit = key.front().unicode();
    int code = 0;
    if (unit == TMBReturnKey)
        code = Qt::Key_Return;
    else if (unit == TMBUpArrowKey)
        code = Qt::Key_Up;
    else if (unit == TMBDownArrowKey)
        code = Qt::Key_Down;
    else
        code = QChar(unit).toUpper().unicode(); // Qt's key codes of letters, digits and ASCII punctuation
    Qt::KeyboardModifiers keys;
    if (modifiers & TMBCommandKey)
        keys |= Qt::ControlModifier;
    if (modifiers & TMBOptionKey)
        keys |= Qt::AltModifier;
    if (modifiers & TMBControlKey)
        keys |= Qt::MetaModifier;
    if (modifiers & TMBShiftKey)
        keys |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(keys, Qt::Key(code)));
}

const std::vector<QString>& TMBDroppedMenuItems()
{
    static const std::vector<QString> dropped = {QStringLiteral("Services"), QStringLiteral("Hide Tambrel"),
                                                 QStringLiteral("Hide Others"), QStringLiteral("Show All")};
    return dropped;
}

} // namespace TMB
