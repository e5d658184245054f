// The rows of the menu bar. Items of the application menu that belong to another desktop (the
// Services menu, Hide Tambrel, Hide Others, Show All) are left out with their separators. Keys are
// Linux keys: the other platform's Command becomes Ctrl, Option Alt and Control Meta.

#include "TMBCore/workspace/TMBMenuTable.h"

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBEditingCommands.h"

#include "TMBCore/workspace/TMBOpenIn.h"

namespace TMB {

namespace {

// Describes the whole menu bar as plain data: a tree of rows, each an item, a separator or a
// submenu. The small helpers here each make one kind of row, three functions generate the rows
// that follow from a list or a range, and buildTable nests them all in display order. TMBMenuTable
// builds the tree once and hands out the same one from then on, and TMBInstallMenu walks it for
// each window. An item holds its command as text with an optional tag, so several rows can share
// one command and differ only in the tag. Titles are read as UTF-8 because many end in “…”.
TMBMenuRow item(const char* title, QLatin1StringView command, QKeySequence keys = {}, int tag = 0)
{
    return {.kind = TMBMenuRowKind::item,
            .title = QString::fromUtf8(title),
            .action = QString(command),
            .keys = std::move(keys),
            .tag = tag,
            .children = {}};
}

// Only the kind is set. MenuBuilder::fill reads nothing else from such a row, so the remaining
// fields keep their defaults.
TMBMenuRow separator()
{
    TMBMenuRow row;
    row.kind = TMBMenuRowKind::separator;
    return row;
}

// An “&” in the title marks the mnemonic letter of the menu. MenuBuilder strips it to form the
// object name, so moving the marker is harmless to code that looks a menu up by name, while
// changing the words is not. The rows come in by value and are moved into the parent, which spares
// a second copy of a nested tree.
TMBMenuRow submenu(const char* title, std::vector<TMBMenuRow> rows)
{
    TMBMenuRow row;
    row.kind = TMBMenuRowKind::submenu;
    row.title = QString::fromUtf8(title);
    row.children = std::move(rows);
    return row;
}

// The "Open in" submenu of the File menu: the file manager, a terminal when one is installed, and
// the default application.
TMBMenuRow openInRow()
{
    std::vector<TMBMenuRow> rows;
    // The File menu acts on a document, so the destinations are asked for as for a file, which
    // adds the default application. The tag is the enum value and not the position in the menu:
    // where no terminal is found the submenu holds just File Manager and Default App, and both
    // still carry the right tag. The UTF-8 buffer behind constData() lives until the end of the
    // statement, and item() has copied the text by then.
    for (const TMBOpenInDestination destination : TMBOpenInDestinations(/*isDirectory=*/false))
        rows.push_back(item(TMBOpenInTitle(destination).toUtf8().constData(), Command::openDocumentIn, {},
                            int(destination)));
    return submenu("Open &in", std::move(rows));
}

// Seven rows that share the command changeBlockStyle, with the level as their tag: 0 for body
// text, 1 to 6 for the headings. These rows are filled in directly instead of through item(),
// because their titles are already QStrings.
std::vector<TMBMenuRow> paragraphStyleRows()
{
    std::vector<TMBMenuRow> rows;
    for (int level = 0; level <= 6; ++level) {
        const QString title = level == 0 ? QStringLiteral("Body Text") : QStringLiteral("Heading %1").arg(level);
        // Title, key and tag all come from the same level. Level 0 gives “Body Text” with
        // Ctrl+Alt+0; level 3 gives “Heading 3” with Ctrl+Alt+3 and tag 3. Qt numbers the digit
        // keys consecutively, so Key_0 + 3 is Key_3. This holds only up to 9, so a range reaching
        // past that would need its keys chosen another way.
        rows.push_back({.kind = TMBMenuRowKind::item,
                        .title = title,
                        .action = QString(Command::changeBlockStyle),
                        .keys = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key(Qt::Key_0 + level)),
                        .tag = level,
                        .children = {}});
    }
    return rows;
}

// One row for each entry of TMBBlockContainers, in that order, so a container added there appears
// in the menu without a change here. The rows have no keys and share the command
// changeBlockContainer; the tag from TMBContainerTag is what tells them apart when one is
// triggered.
std::vector<TMBMenuRow> containerRows()
{
    std::vector<TMBMenuRow> rows;
    for (const Loftra::TMBBlockContainer container : TMBBlockContainers)
        rows.push_back({.kind = TMBMenuRowKind::item,
                        .title = TMBContainerTitle(container),
                        .action = QString(Command::changeBlockContainer),
                        .keys = {},
                        .tag = TMBContainerTag(container),
                        .children = {}});
    return rows;
}

// Keep the keys unique across the whole table, including the generated rows. All of them end up as
// window shortcuts in the same window, and Qt treats a key held by two enabled actions there as
// ambiguous and triggers neither. The heading levels already take Ctrl+Alt+0 to Ctrl+Alt+6, while
// the pane layouts use Ctrl+1 to Ctrl+3 without Alt. A new item should be checked against
// paragraphStyleRows as well as against the rows written out below.
std::vector<TMBMenuRow> buildTable()
{
    // Two titles are tied to code in MenuBuilder. “Open &Recent” and “&Window”, once their “&” is
    // removed, are the names it compares before connecting the fills for recent documents and open
    // windows; with other words those menus would keep only their fixed rows. Recent documents go
    // in above Clear Menu, the first fixed row, and windows are added after Bring All to Front.
    // The three pane layouts in the View menu share applyPaneLayout and are told apart by the tags
    // 1, 2 and 3.
    return {
        submenu("&Tambrel",
                {
                    item("About Tambrel", Command::about),
                    separator(),
                    item("Settings…", Command::showSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma)),
                    separator(),
                    item("Quit Tambrel", Command::terminate, QKeySequence(Qt::CTRL | Qt::Key_Q)),
                }),
        submenu("&File",
                {
                    item("New Document", Command::newDocument, QKeySequence(Qt::CTRL | Qt::Key_N)),
                    item("New Folder Project…", Command::newProject, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)),
                    separator(),
                    item("Open…", Command::openDocument, QKeySequence(Qt::CTRL | Qt::Key_O)),
                    item("Open Folder…", Command::openProject, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O)),
                    item("Open Quickly…", Command::showQuickOpen, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)),
                    item("Open Sample Project…", Command::openSampleProject),
                    submenu("Open &Recent", {item("Clear Menu", Command::clearRecentDocuments)}),
                    openInRow(),
                    separator(),
                    item("Close", Command::performClose, QKeySequence(Qt::CTRL | Qt::Key_W)),
                    item("Save", Command::saveDocument, QKeySequence(Qt::CTRL | Qt::Key_S)),
                    item("Save All", Command::saveAllDocuments, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
                    item("Save As…", Command::saveDocumentAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
                    item("Rename…", Command::renameDocument),
                    item("Revert to Saved", Command::revertDocumentToSaved),
                    submenu("&Versions",
                            {
                                item("Save Version…", Command::saveNamedVersion),
                                item("Browse Versions…", Command::showVersions),
                                separator(),
                                item("Start Separate History for This Copy", Command::startSeparateHistory),
                                item("Cloud Recovery…", Command::showCloudRecovery),
                            }),
                    submenu("&Library",
                            {
                                item("Local Documents…", Command::showLocalDocuments),
                                item("Cloud Documents…", Command::showCloudDocuments),
                            }),
                    separator(),
                    submenu("&Export",
                            {
                                item("HTML…", Command::exportHTML),
                                item("PDF…", Command::exportPDF),
                            }),
                    submenu("&Publish",
                            {
                                item("Publish Document…", Command::publishDocument, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)),
                                item("Publish Folder…", Command::publishProject),
                                item("Publish Folder Again", Command::publishProjectAgain),
                                separator(),
                                item("Preview", Command::previewDocument),
                                item("Refresh Preview", Command::refreshPreview),
                            }),
                    separator(),
                    item("Print…", Command::printDocument, QKeySequence(Qt::CTRL | Qt::Key_P)),
                }),
        submenu("&Edit",
                {
                    item("Undo", Command::undo, QKeySequence(Qt::CTRL | Qt::Key_Z)),
                    item("Redo", Command::redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)),
                    separator(),
                    item("Cut", Command::cut, QKeySequence(Qt::CTRL | Qt::Key_X)),
                    item("Copy", Command::copy, QKeySequence(Qt::CTRL | Qt::Key_C)),
                    item("Paste", Command::paste, QKeySequence(Qt::CTRL | Qt::Key_V)),
                    item("Paste as Plain Text", Command::pasteAsPlainText, QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_V)),
                    item("Select All", Command::selectAll, QKeySequence(Qt::CTRL | Qt::Key_A)),
                    separator(),
                    submenu("&Find",
                            {
                                item("Find…", Command::showWritingFind, QKeySequence(Qt::CTRL | Qt::Key_F)),
                                item("Find Next", Command::findWritingNext, QKeySequence(Qt::CTRL | Qt::Key_G)),
                                item("Find Previous", Command::findWritingPrevious, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)),
                                separator(),
                                item("Find in Folder…", Command::findInFolder, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)),
                            }),
                    submenu("&Alternatives",
                            {
                                item("Create Paragraph Alternative…", Command::createParagraphAlternative),
                                item("Create Section Alternative…", Command::createSectionAlternative),
                                item("Show Alternatives…", Command::showWritingAlternatives),
                            }),
                }),
        submenu("F&ormat",
                {
                    item("Bold", Command::toggleBoldface, QKeySequence(Qt::CTRL | Qt::Key_B)),
                    item("Italic", Command::toggleItalics, QKeySequence(Qt::CTRL | Qt::Key_I)),
                    item("Inline Code", Command::makeCode, QKeySequence(Qt::CTRL | Qt::Key_E)),
                    separator(),
                    submenu("&Paragraph Style", paragraphStyleRows()),
                    submenu("&Lists and Quotes", containerRows()),
                    item("Toggle Task", Command::toggleCurrentTask, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return)),
                    item("Open Link", Command::openLinkAtCaret, QKeySequence(Qt::CTRL | Qt::Key_Return)),
                    separator(),
                    submenu("&Insert",
                            {
                                item("Table", Command::insertTable, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T)),
                                item("Code Block", Command::insertCodeBlock, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)),
                                item("Formula…", Command::editFormula),
                            }),
                    submenu("&Table",
                            {
                                item("Add Row Above", Command::insertTableRowAbove),
                                item("Add Row Below", Command::insertTableRowBelow),
                                item("Add Column Left", Command::insertTableColumnLeft),
                                item("Add Column Right", Command::insertTableColumnRight),
                                separator(),
                                item("Delete Row", Command::deleteTableRow),
                                item("Delete Column", Command::deleteTableColumn),
                                separator(),
                                item("Move Row Up", Command::moveTableRowUp),
                                item("Move Row Down", Command::moveTableRowDown),
                                item("Move Column Left", Command::moveTableColumnLeft),
                                item("Move Column Right", Command::moveTableColumnRight),
                                separator(),
                                item("Open in Table Workspace…", Command::showTable),
                            }),
                    separator(),
                    item("Move Section Up", Command::moveBlockUp, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Up)),
                    item("Move Section Down", Command::moveBlockDown, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Down)),
                }),
        submenu("&View",
                {
                    item("Files, Editor and Outline", Command::applyPaneLayout, QKeySequence(Qt::CTRL | Qt::Key_1), 1),
                    item("Editor and Outline", Command::applyPaneLayout, QKeySequence(Qt::CTRL | Qt::Key_2), 2),
                    item("Editor Only", Command::applyPaneLayout, QKeySequence(Qt::CTRL | Qt::Key_3), 3),
                    separator(),
                    item("Files", Command::showFiles, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S)),
                    item("Outline", Command::showOutline, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_O)),
                    item("Versions", Command::showVersionTimeline, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_V)),
                    item("Assistant", Command::showAssistant, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_A)),
                    item("Markdown Source", Command::toggleSource, QKeySequence(Qt::CTRL | Qt::Key_Slash)),
                    item("PRO Tools", Command::toggleTools, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P)),
                    separator(),
                    item("Focus", Command::toggleFocus, QKeySequence(Qt::CTRL | Qt::Key_D)),
                    submenu("Focus &Options",
                            {
                                item("Dim Other Paragraphs", Command::toggleFocusDimming),
                                item("Typewriter Scrolling", Command::toggleTypewriterScrolling),
                            }),
                    item("Section Cards", Command::toggleCards, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K)),
                    separator(),
                    item("Back", Command::navigateBack, QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)),
                    separator(),
                    item("Enter Full Screen", Command::toggleFullScreen, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F)),
                }),
        submenu("&Window",
                {
                    item("Minimize", Command::performMiniaturize, QKeySequence(Qt::CTRL | Qt::Key_M)),
                    item("Zoom", Command::performZoom),
                    separator(),
                    item("Bring All to Front", Command::arrangeInFront),
                }),
        submenu("&Help",
                {
                    item("Tambrel Guide", Command::showTambrelGuide, QKeySequence(Qt::CTRL | Qt::Key_Question)),
                }),
    };
}

} // namespace

// The table is built on the first call and kept until the program ends, so references to its rows
// stay valid and every window gets the same menus. The result of the terminal search in openInRow
// is therefore fixed as well: a terminal installed later appears in the “Open in” submenu only
// after a restart. Initialising a static local is thread-safe in C++.
const std::vector<TMBMenuRow>& TMBMenuTable()
{
    static const std::vector<TMBMenuRow> table = buildTable();
    return table;
}

// Titles that have no row in buildTable, given without mnemonic markers. The list is kept by hand:
// if one of these items gets a row above, its title has to be taken out here.
const std::vector<QString>& TMBDroppedMenuItems()
{
    static const std::vector<QString> dropped = {QStringLiteral("Services"), QStringLiteral("Hide Tambrel"),
                                                 QStringLiteral("Hide Others"), QStringLiteral("Show All")};
    return dropped;
}

} // namespace TMB
