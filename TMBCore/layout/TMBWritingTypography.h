#pragma once
// The writing typography: the writing text of a session as one attributed string (the full backing) with
// the fonts, colours and paragraph styles of the writing page, an exact record of which key every range
// received (so that later layouts can prove a paragraph's attributes unchanged), the owner index, and the
// fonts of empty items. A build handed the previous typography updates the backing incrementally.

#include "TMBCore/layout/TMBFlowOwnerIndex.h"
#include "TMBCore/layout/TMBSharedVector.h"
#include "TMBCore/platform/graphics/Color.h"
#include "TMBCore/platform/text/AttributedString.h"
#include "TMBCore/platform/text/Font.h"
#include "TMBCore/session/TMBRecordList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TMB::Loftra {

// Run kind flags beyond the face bits of TMBFace: added by the typography to the code runs of code,
// HTML and math blocks.
namespace TMBTypographyFlag {
constexpr std::uint32_t preformatted = 0x40000000;
}

// The faces the writing page decorates: strike-throughs, link underlines and highlights.
constexpr std::uint32_t TMBDecoratedFaces = TMBFace::strikethrough | TMBFace::link | TMBFace::highlight;

struct TMBDefaultTypographySpan {
    TMBSlice slice{};
    std::uint32_t flags = 0;
    std::int32_t level = 0;

    friend bool operator==(const TMBDefaultTypographySpan&, const TMBDefaultTypographySpan&) = default;
};

template <>
struct TMBRecordTraits<TMBDefaultTypographySpan> {
    static void move(TMBDefaultTypographySpan& span, const TMBRecordMove& by)
    {
        span.slice = TMBMovedSlice(span.slice, by.visual);
    }
    static bool followsLength(const TMBDefaultTypographySpan&) { return false; }
    static TMBSlice sourceSpan(const TMBDefaultTypographySpan&) { return {}; }
    static TMBSlice visualSpan(const TMBDefaultTypographySpan& span) { return span.slice; }
};

// Shared between builds in chunks: a build after a one-paragraph edit copies the chunk around the paragraph
// and moves the later ones when they are first read.
using TMBTypographySpanList = TMBRecordList<TMBDefaultTypographySpan>;

using TMBTypographyKey = std::pair<std::uint32_t, std::int32_t>; // flags, heading level

// How a build made from a previous typography relates to it: outside `changed` (in this build's writing
// offsets; the same stretch ends at `previousEnd` in the previous build's) every character and its
// attributes are the previous build's, moved by the change of length. A frame proves untouched items
// unchanged with it in constant time each.
struct TMBTypographyDerivation {
    std::uint64_t previousSerial = 0;
    TMBSlice changed{};
    std::uint64_t previousEnd = 0;
};

struct TMBDefaultTypographySnapshot {
    std::uint64_t serial = 0;         // unique to one build
    Text::AttributedString backing{}; // the typography's full backing itself (same storage)
    TMBSharedText writing{};          // the session's writing text the backing was built from (same storage)
    Text::Attributes defaultAttributes{};
    std::map<std::string, Graphics::Color> roleColors{}; // "link", "quote", "highlight", "code"
    TMBTypographySpanList spans{};                       // contiguous, from 0 to the writing length
    // The writing runs with a decorated face (empty ones too), in order, each with its decorated faces as
    // flags: the text decorations look only at the items these meet.
    TMBTypographySpanList decoratedRuns{};
    std::map<TMBTypographyKey, Text::Font> spanFonts{};
    std::optional<TMBTypographyDerivation> derivation{}; // only for an incremental build
};

// The font of an item that has no text of its own to measure (empty items, code, HTML, math, tables).
struct TMBEmptyFlowFont {
    TMBFlowPath path{};
    std::uint64_t offset = 0;
    Text::Font font;
};

struct TMBWritingTypography {
    Text::AttributedString fullBacking{};
    std::shared_ptr<const TMBDefaultTypographySnapshot> defaultSnapshot{};
    std::shared_ptr<const TMBFlowOwnerIndex> ownerIndex{};
    TMBSharedVector<TMBEmptyFlowFont> emptyFonts{};
    std::vector<Text::Font> retainedFonts{}; // body font first, then every font of the build by key
    std::optional<std::string> documentURL{};
    double containerIndent = 0;
    Graphics::Color markerColor{};
    Graphics::Color quoteColor{};
};

// The system font at 15 points, 16 in focus mode.
Text::Font TMBWritingBodyFont(TMBWritingMode mode);
// The space above a heading of a level.
double TMBHeadingSpaceBefore(int level);
// The font for run kind flags and a heading level, derived from a base font.
Text::Font TMBWritingFont(const Text::Font& base, std::uint32_t flags, std::int32_t level);

// Throws std::invalid_argument "Default typography requires ordered visual runs".
TMBWritingTypography TMBSharedWritingTypography(const TMBLoftraSession& session, std::optional<std::string> documentURL,
                                                const TMBWritingTypography* previous,
                                                const Graphics::SystemColors& colors);

// The attribute and font comparisons that decide whether a previous typography can be reused.
bool TMBSameDefaultBase(const Text::Attributes& a, const Text::Attributes& b);
bool TMBSameDefaultFont(const Text::Font& a, const Text::Font& b);

} // namespace TMB::Loftra
