#pragma once
// Inline HTML emphasis given over to Markdown delimiters as one replacement of the source, for the
// formatting commands, which edit the live session with it instead of building its whole new text.

#include "TMBCore/session/TMBLoftraSession.h"

#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra::detail {

// `text` in place of the source units of `slice`.
struct SourceReplacement {
    TMBSlice slice;
    std::u16string text;
};

// What adoptNativeHtmlFrames proves and returns, as the one replacement from its first edit to its last.
std::optional<SourceReplacement> adoptedHtmlFrames(const TMBLoftraSession& session,
                                                   const std::vector<TMBSlice>& writing, TMBCaretAdoption carets);

// The session sessionWithText gives for `base`'s source with `replacement` made, found within the
// replaced units rather than over the whole text where it can be.
TMBLoftraSession sessionWithReplacement(const TMBLoftraSession& base, const SourceReplacement& replacement);

} // namespace TMB::Loftra::detail
