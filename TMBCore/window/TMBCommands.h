/*
 * Holds each command as a compile-time Latin-1 view of a string literal, so a constant needs no
 * allocation and stays valid for the life of the process. The constants carry only a spelling:
 * which responder answers is settled when TMBActionDispatcher walks a chain with that string, and
 * whether the window's part of the chain is passed over is the question TMBIsControllerCommand
 * answers. That function takes a QStringView, to which a Latin-1 view does not convert, so a
 * constant has to become a QString before it is passed there.
 */
#pragma once
// The names of every command a menu item, toolbar button, bar button or key sends along a window's
// responder chain, named once: the menu table, the toolbar, the bars and every responder use these
// constants, so a test can walk the menus and prove that each enabled command reaches a handler. The
// spelling ("saveDocument:") is the one the menu tables and the assistant's journal use.

#include <QLatin1StringView>
#include <QStringView>

namespace TMB::Command {

// The application and the document controller.
inline constexpr QLatin1StringView about{"orderFrontStandardAboutPanel:"};
// The trailing colon belongs to the name. Comparison covers the whole string, so "showSettings"
// without it is a different command.
inline constexpr QLatin1StringView showSettings{"showSettings:"};
inline constexpr QLatin1StringView terminate{"terminate:"};
inline constexpr QLatin1StringView showTambrelGuide{"showTambrelGuide:"};
inline constexpr QLatin1StringView newDocument{"newDocument:"};
inline constexpr QLatin1StringView newProject{"newProject:"};
inline constexpr QLatin1StringView openDocument{"openDocument:"};
inline constexpr QLatin1StringView openProject{"openProject:"};
inline constexpr QLatin1StringView showQuickOpen{"showQuickOpen:"};
inline constexpr QLatin1StringView openSampleProject{"openSampleProject:"};
// The headings group the names for readers only. Standing in this group does not by itself send a
// command to the controller, since a constant carries nothing about its group.
inline constexpr QLatin1StringView clearRecentDocuments{"clearRecentDocuments:"};
inline constexpr QLatin1StringView showLocalDocuments{"showLocalDocuments:"};
inline constexpr QLatin1StringView showCloudDocuments{"showCloudDocuments:"};
inline constexpr QLatin1StringView findInFolder{"findInFolder:"};
inline constexpr QLatin1StringView saveAllDocuments{"saveAllDocuments:"};

// The document.
inline constexpr QLatin1StringView openDocumentIn{"openDocumentIn:"};
inline constexpr QLatin1StringView saveDocument{"saveDocument:"};
inline constexpr QLatin1StringView saveDocumentAs{"saveDocumentAs:"};
// Several names here begin alike: "saveDocument:", "saveDocumentAs:", "saveDocumentTo:" and
// "saveDocumentToPDF:". Compare them whole; a test for the prefix "saveDocument" would take all
// four for one command.
inline constexpr QLatin1StringView saveDocumentTo{"saveDocumentTo:"};
inline constexpr QLatin1StringView renameDocument{"renameDocument:"};
inline constexpr QLatin1StringView revertDocumentToSaved{"revertDocumentToSaved:"};
inline constexpr QLatin1StringView saveNamedVersion{"saveNamedVersion:"};
inline constexpr QLatin1StringView showVersions{"showVersions:"};
inline constexpr QLatin1StringView startSeparateHistory{"startSeparateHistory:"};
inline constexpr QLatin1StringView showCloudRecovery{"showCloudRecovery:"};
inline constexpr QLatin1StringView exportHTML{"exportHTML:"};
// The constant's name and its spelling differ here: the string sent is "saveDocumentToPDF:", so a
// search of menu tables or recorded commands for "exportPDF:" misses it.
inline constexpr QLatin1StringView exportPDF{"saveDocumentToPDF:"};
inline constexpr QLatin1StringView publishDocument{"publishDocument:"};
inline constexpr QLatin1StringView publishProject{"publishProject:"};
inline constexpr QLatin1StringView publishProjectAgain{"publishProjectAgain:"};
inline constexpr QLatin1StringView previewDocument{"previewDocument:"};
inline constexpr QLatin1StringView refreshPreview{"refreshPreview:"};
inline constexpr QLatin1StringView printDocument{"printDocument:"};
inline constexpr QLatin1StringView createParagraphAlternative{"createParagraphAlternative:"};
inline constexpr QLatin1StringView createSectionAlternative{"createSectionAlternative:"};
inline constexpr QLatin1StringView showWritingAlternatives{"showWritingAlternatives:"};

// Editing on the page.
inline constexpr QLatin1StringView undo{"undo:"};
inline constexpr QLatin1StringView redo{"redo:"};
inline constexpr QLatin1StringView cut{"cut:"};
inline constexpr QLatin1StringView copy{"copy:"};
// The chain starts at the focused widget, so when that widget answers an editing command, the
// window and its document are not asked.
inline constexpr QLatin1StringView paste{"paste:"};
inline constexpr QLatin1StringView pasteAsPlainText{"pasteAsPlainText:"};
inline constexpr QLatin1StringView selectAll{"selectAll:"};

// Find.
inline constexpr QLatin1StringView showWritingFind{"showWritingFind:"};
inline constexpr QLatin1StringView findWritingNext{"findWritingNext:"};
inline constexpr QLatin1StringView findWritingPrevious{"findWritingPrevious:"};
inline constexpr QLatin1StringView searchDocument{"searchDocument:"};

// Format.
inline constexpr QLatin1StringView toggleBoldface{"toggleBoldface:"};
inline constexpr QLatin1StringView toggleItalics{"toggleItalics:"};
inline constexpr QLatin1StringView makeBold{"makeBold:"};
inline constexpr QLatin1StringView makeItalic{"makeItalic:"};
inline constexpr QLatin1StringView makeCode{"makeCode:"};
// A constant names the command alone. TMBMakeCommandAction takes a tag beside it, 0 by default, so
// several actions can share one name and differ by their tag.
inline constexpr QLatin1StringView changeBlockStyle{"changeBlockStyle:"};
inline constexpr QLatin1StringView changeBlockContainer{"changeBlockContainer:"};
inline constexpr QLatin1StringView toggleCurrentTask{"toggleCurrentTask:"};
inline constexpr QLatin1StringView openLinkAtCaret{"openLinkAtCaret:"};
inline constexpr QLatin1StringView moveBlockUp{"moveBlockUp:"};
inline constexpr QLatin1StringView moveBlockDown{"moveBlockDown:"};

// Insert and tables.
inline constexpr QLatin1StringView insertTable{"insertTable:"};
inline constexpr QLatin1StringView insertCodeBlock{"insertCodeBlock:"};
inline constexpr QLatin1StringView editFormula{"editFormula:"};
inline constexpr QLatin1StringView showTable{"showTable:"};
inline constexpr QLatin1StringView insertTableRowAbove{"insertTableRowAbove:"};
inline constexpr QLatin1StringView insertTableRowBelow{"insertTableRowBelow:"};
inline constexpr QLatin1StringView insertTableColumnLeft{"insertTableColumnLeft:"};
inline constexpr QLatin1StringView insertTableColumnRight{"insertTableColumnRight:"};
inline constexpr QLatin1StringView deleteTableRow{"deleteTableRow:"};
inline constexpr QLatin1StringView deleteTableColumn{"deleteTableColumn:"};
// Each direction is a command of its own and is validated by its own name, so "moveTableRowUp:"
// can be disabled while "moveTableRowDown:" stays enabled.
inline constexpr QLatin1StringView moveTableRowUp{"moveTableRowUp:"};
inline constexpr QLatin1StringView moveTableRowDown{"moveTableRowDown:"};
inline constexpr QLatin1StringView moveTableColumnLeft{"moveTableColumnLeft:"};
inline constexpr QLatin1StringView moveTableColumnRight{"moveTableColumnRight:"};

// View, panes and modes.
inline constexpr QLatin1StringView applyPaneLayout{"applyPaneLayout:"};
inline constexpr QLatin1StringView showFiles{"showFiles:"};
inline constexpr QLatin1StringView showOutline{"showOutline:"};
inline constexpr QLatin1StringView showVersionTimeline{"showVersionTimeline:"};
inline constexpr QLatin1StringView showAssistant{"showAssistant:"};
inline constexpr QLatin1StringView toggleSource{"toggleSource:"};
inline constexpr QLatin1StringView toggleTools{"toggleTools:"};
inline constexpr QLatin1StringView toggleFocus{"toggleFocus:"};
inline constexpr QLatin1StringView toggleFocusDimming{"toggleFocusDimming:"};
inline constexpr QLatin1StringView toggleTypewriterScrolling{"toggleTypewriterScrolling:"};
inline constexpr QLatin1StringView toggleCards{"toggleCards:"};
inline constexpr QLatin1StringView navigateBack{"navigateBack:"};
inline constexpr QLatin1StringView showSourceChanges{"showSourceChanges:"};
// This is a separate name from "showAssistant:"; a responder that answers one does not thereby
// answer the other.
inline constexpr QLatin1StringView revealAssistant{"revealAssistant:"};

// The window itself.
inline constexpr QLatin1StringView performClose{"performClose:"};
// The chain asks the window after the focused widgets and before the window's document, so a
// focused widget that answered one of these names would take it first.
inline constexpr QLatin1StringView performMiniaturize{"performMiniaturize:"};
inline constexpr QLatin1StringView performZoom{"performZoom:"};
inline constexpr QLatin1StringView arrangeInFront{"arrangeInFront:"};
// A new constant does nothing until a responder answers its string: the dispatcher finds no target
// for it, and its action validates as disabled.
inline constexpr QLatin1StringView toggleFullScreen{"toggleFullScreen:"};

} // namespace TMB::Command

namespace TMB {

// The commands that go straight to the document controller, whatever the focused window answers.
bool TMBIsControllerCommand(QStringView command);

} // namespace TMB
