// The writing-mode operations of the page, as far as the editing subsystems provide them today: Return,
// the replacement of several spans, typed inline Markdown and text typed after a closing delimiter are
// the session's own; the heading and block shortcuts do not apply yet.

#include "TMBCore/views/TMBPageEditOperations.h"

namespace TMB::Loftra {

namespace {

bool sessionCaretAfterInlineDelimiter(const TMBLoftraSession& session)
{
    return session.caretAfterInlineDelimiter();
}

void sessionInsertAfterInlineDelimiter(TMBLoftraSession& session, std::u16string text)
{
    session.insertAfterInlineDelimiter(text);
}

bool sessionInlineShortcut(TMBLoftraSession& session, TMBSlice markup, std::u16string_view typed)
{
    return session.typeInlineShortcut(markup, typed);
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
    return {.caretAfterInlineDelimiter = sessionCaretAfterInlineDelimiter,
            .insertAfterInlineDelimiter = sessionInsertAfterInlineDelimiter,
            .typeHeadingShortcut = headingShortcutAbsent,
            .typeBlockShortcut = shortcutAbsent,
            .typeInlineShortcut = sessionInlineShortcut,
            .insertParagraph = sessionParagraph,
            .replaceVisualSelectionSet = sessionSpansReplacement};
}

TMBPageEditOperations& TMBPageEdits()
{
    static TMBPageEditOperations operations = TMBDefaultPageEdits();
    return operations;
}

} // namespace TMB::Loftra
