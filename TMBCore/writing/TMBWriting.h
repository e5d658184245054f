#pragma once
// Writing-mode edits: what other subsystems may use besides the session's own edit members
// (replaceVisual and the paths it tries are declared with the session).

#include "TMBCore/session/TMBSession.h"

#include <string>

namespace TMB::Loftra {

// What survives on both sides of a writing range that several pasted lines replace.
struct TMBParagraphSurvivors {
    TMBSlice range;            // the source the paste rewrites: first touched block to last, line ending included
    std::u16string before;     // Markdown of the first block before the range
    std::u16string after;      // Markdown of the last block after the range
    std::u16string lineEnding; // what closed the last block: CR LF, CR, LF or nothing
};

// Survivors of a writing range inside root paragraphs and headings; throws when the range lies elsewhere.
TMBParagraphSurvivors TMBExtractParagraphSurvivors(const TMBLoftraSession& session, TMBSlice visual);

} // namespace TMB::Loftra
