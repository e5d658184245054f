#pragma once
// The writing-mode operations the input controller calls that the editing subsystems build: typed
// Markdown shortcuts, the Return key, text typed after a closing inline delimiter and replacement of
// several spans at once. The controller reaches them only through this table, so tests can install
// recording ones; the defaults are the session's own operations.

#include "TMBCore/session/TMBSession.h"

#include <functional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

struct TMBPageEditOperations {
    // Whether the caret sits right after the closing delimiter of an inline (text typed there stays outside).
    std::function<bool(const TMBLoftraSession&)> caretAfterInlineDelimiter;
    std::function<void(TMBLoftraSession&, std::u16string text)> insertAfterInlineDelimiter;
    // Each answers whether the shortcut applied; one that does not apply leaves the session unchanged.
    std::function<bool(TMBLoftraSession&, TMBSlice markup, int level)> typeHeadingShortcut;
    std::function<bool(TMBLoftraSession&, TMBSlice markup, std::u16string_view typed)> typeBlockShortcut;
    std::function<bool(TMBLoftraSession&, TMBSlice markup, std::u16string_view typed)> typeInlineShortcut;
    // The Return key over one writing range.
    std::function<void(TMBLoftraSession&, TMBSlice visual)> insertParagraph;
    // Replaces every span of a writing selection by the text as one revision.
    std::function<void(TMBLoftraSession&, const TMBSelectionSet&, std::u16string text)> replaceVisualSelectionSet;
};

// The operations every page uses; starts with the defaults below.
TMBPageEditOperations& TMBPageEdits();
TMBPageEditOperations TMBDefaultPageEdits();

} // namespace TMB::Loftra
