// The writing-mode operations of the page, as far as the editing subsystems provide them today: the
// Return key and the replacement of several spans are the session's own.

#include "TMBCore/views/TMBPageEditOperations.h"

namespace TMB::Loftra {

namespace {

bool noInlineDelimiterBefore(const TMBLoftraSession&)
{
    return false;
}

void insertAfterInlineDelimiter(TMBLoftraSession& session, std::u16string text)
{
    const std::uint64_t caret = session.visualSelectionSet().active.caret;
    session.replaceVisual({.begin = caret, .end = caret}, std::move(text));
}

bool headingShortcutAbsent(TMBLoftraSession&, TMBSlice, int)
{
    return false;
}

bool shortcutAbsent(TMBLoftraSession&, TMBSlice, std::u16string_view)
{
    return false;
}

void sessionParagraph(TMBLoftraSession& session, TMBSlice visual)
{
    session.insertParagraph(visual);
}

void sessionSpansReplacement(TMBLoftraSession& session, const TMBSelectionSet& set, std::u16string text)
{
    session.replaceVisualSelectionSet(set, std::move(text));
}

} // namespace

TMBPageEditOperations TMBDefaultPageEdits()
{
    return {.caretAfterInlineDelimiter = noInlineDelimiterBefore,
            .insertAfterInlineDelimiter = insertAfterInlineDelimiter,
            .typeHeadingShortcut = headingShortcutAbsent,
            .typeBlockShortcut = shortcutAbsent,
            .typeInlineShortcut = shortcutAbsent,
            .insertParagraph = sessionParagraph,
            .replaceVisualSelectionSet = sessionSpansReplacement};
}

TMBPageEditOperations& TMBPageEdits()
{
    static TMBPageEditOperations operations = TMBDefaultPageEdits();
    return operations;
}

} // namespace TMB::Loftra
