#pragma once
// Where the list marks and indents of the page's blocks are: one marker per list item (with its bullet,
// number or task box and the writing slice its first block shows) and one record per indented block.
// Computed from the session's parse and projection; the window places task check boxes from it.

#include "TMBCore/session/TMBLoftraSession.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TMB {

struct TMBListMarker {
    Loftra::TMBSlice itemSource{};
    Loftra::TMBSlice visualRange{}; // the first visual block inside the item
    std::int32_t depth = 0;         // 1 for the items of a top-level list
    double listInset = 0;
    double markerWidth = 0;
    std::u16string label{}; // empty for a task, "3." in an ordered list, "•" otherwise
    bool task = false;
    bool checked = false;
    std::uint64_t sourceRevision = 0;
    // The depth and inset of the last indent record that starts where this marker's block starts.
    std::int32_t writingDepth = 0;
    double writingInset = 0;
};

struct TMBListIndent {
    Loftra::TMBSlice visualRange{};
    std::int32_t depth = 0;
    double inset = 0;
    bool table = false;
};

struct TMBListPresentation {
    std::vector<TMBListMarker> markers;
    std::vector<TMBListIndent> indents;
};

// Markers and indents of the session's current parse, the markers' writing depth and inset filled in.
TMBListPresentation TMBMakeListPresentation(const Loftra::TMBLoftraSession& session);

// Whether the parse holds a list item with the task flag.
bool TMBHasTaskItem(const Loftra::TMBBlock& root);

} // namespace TMB
