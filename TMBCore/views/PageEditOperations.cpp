// The writing-mode operations of the page, as far as the editing subsystems provide them today. The
// several-span replacement is made on a scratch copy span by span (last span first, so earlier offsets
// stay valid) and then recorded on the session as one source replacement, so the writer undoes it in
// one step.

#include "TMBCore/views/TMBPageEditOperations.h"

#include "TMBCore/views/TMBCaretCommandPlanner.h"

#include <algorithm>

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

void replaceSpansAsOneRevision(TMBLoftraSession& session, const TMBSelectionSet& set, std::u16string text)
{
    if (set.spans.empty()) {
        const std::uint64_t caret = set.active.caret;
        session.replaceVisual({.begin = caret, .end = caret}, std::move(text));
        return;
    }
    TMBLoftraSession scratch(session);
    std::uint64_t firstBegin = set.spans.front().begin;
    for (auto span = set.spans.rbegin(); span != set.spans.rend(); ++span) {
        scratch.replaceVisual(*span, text);
    }
    const std::u16string& before = *session.buffer.text;
    const std::u16string& after = *scratch.buffer.text;
    if (before == after) {
        return;
    }
    const std::size_t limit = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < limit && before[prefix] == after[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < limit - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    // Never cut a surrogate pair apart at either end of the changed range.
    while (prefix > 0 && !TMBScalarBoundary(before, prefix)) {
        --prefix;
    }
    while (suffix > 0 &&
           (!TMBScalarBoundary(before, before.size() - suffix) || !TMBScalarBoundary(after, after.size() - suffix))) {
        --suffix;
    }
    session.replaceSource({.begin = prefix, .end = before.size() - suffix},
                          after.substr(prefix, after.size() - suffix - prefix));
    const std::uint64_t caret = firstBegin + text.size();
    if (caret <= session.visualMap()->text.size()) {
        session.finalizeVisualSelectionSet(session.buffer.revision, TMBPageSelection(caret, caret));
    }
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
            .replaceVisualSelectionSet = replaceSpansAsOneRevision};
}

TMBPageEditOperations& TMBPageEdits()
{
    static TMBPageEditOperations operations = TMBDefaultPageEdits();
    return operations;
}

} // namespace TMB::Loftra
