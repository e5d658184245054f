#pragma once
// Line-level differences between two versions of a Markdown text, as hunks that replace whole base lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

// A range of the base text in UTF-16 units.
struct TMBHunkRange {
    std::uint64_t location = 0;
    std::uint64_t length = 0;

    friend bool operator==(const TMBHunkRange&, const TMBHunkRange&) = default;
};

struct TMBChangeHunk {
    TMBHunkRange range;   // the replaced base lines; length 0 for a pure insertion
    std::string data;     // the target lines (UTF-8, terminators included) that take their place
    std::u16string label; // "Change 2 · line 14", or the label of the combined hunk

    friend bool operator==(const TMBChangeHunk&, const TMBChangeHunk&) = default;
};

// The hunks that turn `baseData` into `targetData`, in base order and without overlap: applying each to the
// base (replacing its range by its data) gives the target. Empty when the texts are equal; no result when
// either buffer is not valid UTF-8. Keeps no state, so it may run on any thread.
std::optional<std::vector<TMBChangeHunk>> TMBReviewedMarkdownChanges(std::string_view baseData,
                                                                     std::string_view targetData);

} // namespace TMB::Loftra
