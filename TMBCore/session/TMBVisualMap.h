#pragma once
// Stand-in for the projection of the source into the writing text. It holds the records the session
// reads to prove a one-paragraph change (writing text, block records, inline-HTML spans) and a
// provisional projection that shows every top-level block's source unchanged, until the real
// projection (markup removed, runs, empty writing slots, offset mapping) takes its place.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

struct TMBSlotOwner {
    std::uint32_t kind = 0;  // block kind of the container owning an empty writing slot
    TMBSlice source;
};

struct TMBVisualBlock {
    std::uint32_t kind = 0;
    TMBSlice source;
    TMBSlice visual;  // without the line feed that follows the block
    std::int32_t level = 0;
    bool generated = false;
    std::optional<TMBSlotOwner> owner;  // present exactly on empty writing slots
};

struct TMBNativeHtmlSpan {
    TMBSlice opening;
    TMBSlice content;
    TMBSlice closing;
    TMBSlice visual;
    std::uint32_t faces = 0;
};

struct TMBVisualMap {
    std::u16string text;
    std::vector<TMBVisualBlock> blocks;
    std::vector<TMBNativeHtmlSpan> htmlSpans;
    std::uint64_t sourceLength = 0;

    // Replaces the whole map with the projection of `source`; `previous` (may be null) sizes storage.
    void project(std::u16string_view source, const TMBParseResult& parseResult, const TMBVisualMap* previous);
    // Re-projects one changed top-level paragraph; false leaves the map untouched and asks for `project`.
    bool projectParagraph(std::u16string_view newSource, std::u16string_view oldSource, const TMBBlock& paragraph,
                          TMBSlice oldSlice, const TMBVisualMap* previous);
};

}  // namespace TMB::Loftra
