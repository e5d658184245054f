#pragma once
// What one horizontal caret command does on the writing page: move or extend by one composed
// character, or delete one composed character (or the selection). The planner only decides; the
// input controller applies the plan on its verified road.

#include "TMBCore/session/TMBSelection.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace TMB::Loftra {

class TMBPieceText;

enum class TMBCaretCommand : std::uint32_t {
    moveBackward = 0,
    moveForward = 1,
    extendBackward = 2,
    extendForward = 3,
    deleteBackward = 4,
    deleteForward = 5,
};

enum class TMBCaretPlanKind : std::uint32_t {
    nothing = 0,
    selectionChange = 1,
    deletion = 2,
};

struct TMBCaretPlan {
    TMBCaretPlanKind kind = TMBCaretPlanKind::nothing;
    // The input selection for `nothing`, else the selection to show afterwards.
    TMBSelectionSet selection;
    // The writing range to delete; only for `deletion`.
    TMBSlice deletion;
};

// A caret or a selection built by the page: one span between anchor and caret when they differ, the
// given edges, the default navigation context and no bookmark. Every fresh selection of the page is
// made this way, so a command forgets the remembered vertical goal.
TMBSelectionSet TMBPageSelection(std::uint64_t anchor, std::uint64_t caret,
                                 TMBSelectionEdge anchorEdge = TMBSelectionEdge::leading,
                                 TMBSelectionEdge caretEdge = TMBSelectionEdge::leading);

namespace TMBCaretCommandPlanner {

// `boundaries` are 0, the end of every composed character sequence of `text`, and its length.
TMBCaretPlan plan(std::u16string_view text, const TMBSelectionSet& selection, std::span<const std::uint64_t> boundaries,
                  TMBCaretCommand command);
// The same plan, reading the session's text in its pieces.
TMBCaretPlan plan(const TMBPieceText& text, const TMBSelectionSet& selection, std::span<const std::uint64_t> boundaries,
                  TMBCaretCommand command);

} // namespace TMBCaretCommandPlanner

} // namespace TMB::Loftra
