#pragma once
// What is selected in one text: ranges of UTF-16 offsets, the active anchor/caret pair, the glyph edge
// of each end, the caret-navigation memory of the source view and an optional bookmark of the same
// selection in writing-text offsets. Validation lives with the ink buffer (TMBInkBuffer::checkSelectionSet).

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/session/TMBSharedText.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

struct TMBSelection {
    std::uint64_t anchor = 0;
    std::uint64_t caret = 0; // the moving end; anchor > caret is a backward selection

    friend bool operator==(const TMBSelection&, const TMBSelection&) = default;
};

// To which side of a boundary between two laid-out pieces a selection end belongs.
// Only the two named values are valid; other values can arrive from outside and fail validation.
enum class TMBSelectionEdge : std::int32_t {
    leading = 0,  // belongs to the text that begins at the offset
    trailing = 1, // belongs to the text that ends at the offset
};

struct TMBNavigationBoundary {
    std::uint64_t offset = 0;
    TMBSelectionEdge association = TMBSelectionEdge::leading;

    friend bool operator==(const TMBNavigationBoundary&, const TMBNavigationBoundary&) = default;
};

// The source view's caret-navigation memory, carried with a selection between key presses.
struct TMBNavigationContext {
    bool valid = false;           // when false, validation ignores the other fields (equality does not)
    std::int32_t affinity = 1;    // 0 upstream, 1 downstream
    std::int32_t granularity = 0; // 0 character, 1 word, 2 paragraph, 3 line, 4 sentence
    bool logical = true;
    std::optional<std::uint64_t> secondary;
    double anchorPositionOffset = 0.0;
    std::optional<TMBNavigationBoundary> verticalGoal;

    // anchorPositionOffset compares as a double: 0.0 equals -0.0 and NaN equals nothing.
    friend bool operator==(const TMBNavigationContext&, const TMBNavigationContext&) = default;
};

// The token of one parse that did work; results made for a parse compare it by identity, never by contents.
struct TMBParseGeneration {};

// The source text and the writing text of one projection; results bound to it stay valid only while
// both texts are unchanged. A session shares both texts and names the parse they came from, so its
// own bookmarks are recognised by identity; a basis from elsewhere is compared by its texts.
struct TMBProjectionBasis {
    TMBSharedText source;
    TMBSharedText visual;
    std::shared_ptr<const TMBParseGeneration> generation;
};

// A selection in writing-text offsets, bound to the projection it was made against.
struct TMBProjectedSelection {
    std::shared_ptr<const TMBProjectionBasis> basis;
    std::vector<TMBSlice> spans;
    TMBSelection active;
    TMBSelectionEdge anchorEdge = TMBSelectionEdge::leading;
    TMBSelectionEdge caretEdge = TMBSelectionEdge::leading;
    TMBNavigationContext navigation;

    // Bases are equal when they are one object or hold equal texts; a null basis equals only a null one.
    bool operator==(const TMBProjectedSelection& other) const;
};

struct TMBSelectionSet {
    // Non-empty, ascending, non-overlapping (touching allowed). Empty means a caret at active.caret.
    std::vector<TMBSlice> spans;
    TMBSelection active;
    TMBSelectionEdge anchorEdge = TMBSelectionEdge::leading;
    TMBSelectionEdge caretEdge = TMBSelectionEdge::leading;
    TMBNavigationContext navigation;
    std::optional<TMBProjectedSelection> projection; // only on a source selection mapped from writing text

    friend bool operator==(const TMBSelectionSet&, const TMBSelectionSet&) = default;
};

// How a single anchor/caret pair becomes a set: one span from the smaller to the larger offset (none
// when they are equal), both edges leading, the default navigation context, no bookmark.
TMBSelectionSet TMBPlainSelectionSet(TMBSelection selection);

} // namespace TMB::Loftra
