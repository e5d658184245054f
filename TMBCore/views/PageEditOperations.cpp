// The writing-mode operations of the page: each is the session's own (Return, the replacement of several
// spans, typed heading, block and inline Markdown, text typed after a closing delimiter).

#include "TMBCore/views/TMBPageEditOperations.h"

namespace TMB::Loftra {

namespace {

// Gathers the session's editing calls into one table of operations and keeps a shared, changeable
// instance of it. Each function in the unnamed namespace gives a session method the form of a free
// function taking the session first, and passes back the method's answer where there is one. The
// default table is built anew on each call, while the shared one starts from those defaults.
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

bool sessionHeadingShortcut(TMBLoftraSession& session, TMBSlice markup, int level)
{
    return session.typeHeadingShortcut(markup, level);
}

bool sessionBlockShortcut(TMBLoftraSession& session, TMBSlice markup, std::u16string_view typed)
{
    return session.typeBlockShortcut(markup, typed);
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
    // Designated initialisers must follow the order in which the fields are declared.
    return {.caretAfterInlineDelimiter = sessionCaretAfterInlineDelimiter,
            .insertAfterInlineDelimiter = sessionInsertAfterInlineDelimiter,
            .typeHeadingShortcut = sessionHeadingShortcut,
            .typeBlockShortcut = sessionBlockShortcut,
            .typeInlineShortcut = sessionInlineShortcut,
            .insertParagraph = sessionParagraph,
            .replaceVisualSelectionSet = sessionSpansReplacement};
}

TMBPageEditOperations& TMBPageEdits()
{
    // Built once, on the first call. The reference lets a caller replace an operation for everyone
    // who reads the table afterwards.
    static TMBPageEditOperations operations = TMBDefaultPageEdits();
    return operations;
}

} // namespace TMB::Loftra
