#pragma once
// Pending edit proposals shown inside the writing page: each reviewable part becomes a box below the
// paragraph it would change (or above the first item), with who proposed it and when, a short preview of
// the new text, room for the Accept and Reject buttons, an outline of the changed text and a source tag
// in the left margin. Made once per change of the proposals, measured per presentation, then positioned
// in the space the frame reserved.

#include "TMBCore/layout/TMBFlowFrame.h"
#include "TMBCore/markdown/TMBChangeHunks.h"
#include "TMBCore/markdown/TMBProposalKinds.h"
#include "TMBCore/platform/text/AttributedString.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace TMB::Loftra {

struct TMBListMark;
struct TMBWritingPresentation;

// What the overlay reads of a proposal (the window copies it from the document's proposals).
struct TMBOverlayProposalPart {
    std::uint64_t index = 0;
    TMBPartState state = TMBPartState::pending;
    TMBHunkRange range{}; // in the proposal's base text; location TMBOverlayLocationNotFound when unknown
    std::string data{};   // UTF-8 replacement
};

struct TMBOverlayProposal {
    std::string uuid{};
    TMBProposalSource sourceKind = TMBProposalSource::assistant;
    std::string sourceName{};
    std::chrono::system_clock::time_point receivedAt{};
    std::string baseData{}; // UTF-8 text the parts' ranges refer to
    std::vector<TMBOverlayProposalPart> parts{};
};

inline constexpr std::uint64_t TMBOverlayLocationNotFound = std::numeric_limits<std::int64_t>::max();

// Source anchors of parts by "uuid:index", kept by the window so a part keeps its place when outdated.
using TMBProposalAnchors = std::unordered_map<std::string, std::uint64_t>;

struct TMBProposalOverlayPart {
    std::string proposalUUID{};
    std::uint64_t partIndex = 0;
    bool outdated = false;
    TMBSlice range{}; // writing offsets of the overlay's text
    std::optional<std::uint64_t> anchor{};
    std::string preview{}; // at most 12 lines of at most 300 UTF-16 units each, then a line "…"
    std::string sourceName{};
    std::string label{};
    std::string tag{};
};

struct TMBProposalOverlay {
    std::shared_ptr<const std::u16string> text{}; // the writing text when the overlay was made
    std::vector<TMBProposalOverlayPart> parts{};
};

struct TMBProposalPlacement {
    struct Part : TMBProposalOverlayPart {
        double height = 0;
        double textHeight = 0;
        Text::AttributedString previewText{};
        Text::AttributedString labelText{};
        // What the preview's glyphs cover when wrapped at `previewWidth`, from the text's top-left corner,
        // and what the label's cover, from the controls row's top-left corner (y downwards).
        Graphics::Rect previewInk = Graphics::Rect::null();
        double previewWidth = 0;
        Graphics::Rect labelInk = Graphics::Rect::null();
    };
    std::vector<Part> parts{};
    std::vector<TMBFlowTrailingSpace> trailingSpaces{};
    std::optional<Text::Font> font{};
};

// Limits of a preview: a proposal can be megabytes long, and only its start is shown.
namespace TMBProposalPreview {
constexpr std::size_t maxLines = 12;
constexpr std::size_t maxLineUnits = 300;
} // namespace TMBProposalPreview

// Box geometry, in points.
namespace TMBProposalBox {
constexpr double textInset = 12;
constexpr double heightWithoutText = 34;
constexpr double heightAroundText = 38; // 8 above, 4 below, the 22-point controls row and 4 below it
constexpr double controlsHeight = 22;
constexpr double labelSize = 11;
} // namespace TMBProposalBox

// Null when no part qualifies. `anchors` may be null.
std::shared_ptr<const TMBProposalOverlay> TMBMakeProposalOverlay(const TMBLoftraSession& session,
                                                                 const std::vector<TMBOverlayProposal>& proposals,
                                                                 TMBProposalAnchors* anchors);

TMBProposalPlacement TMBPlaceProposalOverlay(const TMBProposalOverlay* overlay, const TMBLoftraSession& session,
                                             const TMBWritingTypography& typography, double width, double gap,
                                             const Graphics::SystemColors& colors);

void TMBPrepareProposalMarks(TMBWritingPresentation& presentation, const TMBLoftraSession& session,
                             const TMBProposalPlacement& placement, double originX, double gap,
                             const Graphics::SystemColors& colors);

} // namespace TMB::Loftra
