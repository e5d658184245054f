#pragma once
// The writing presentation: everything the writing page draws for one state of a session (the flow frame,
// the selection with its rectangles, the caret, marked text, text decorations, list and quote marks,
// section cards and proposal boxes), prepared in one call, frozen and shared with the views. Also the
// steps the page's own preparation reuses: the container indent, container decorations and text
// decorations with section cards.

#include "TMBCore/layout/TMBChunkedVector.h"
#include "TMBCore/layout/TMBFlowFrame.h"
#include "TMBCore/layout/TMBFlowHitTesting.h"
#include "TMBCore/layout/TMBProposalOverlay.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TMB::Loftra {

// A list bullet, number or task box, or a footnote label, beside its container.
struct TMBListMark {
    Text::AttributedString marker{}; // empty for a mark that is not shown
    double x = 0;                    // top-left corner of the marker's line box
    double y = 0;
    double width = 0;
    double height = 0; // ascent + descent
    double ascent = 0;
    bool task = false;
    // What the marker's glyphs cover; absent when not measured (the mark is then drawn for every clip).
    std::optional<TMBFlowRect> ink{};
    // The placed item the mark stands beside: the marks of a presentation follow their items' order, and
    // the frame's ink covers each mark's ink as its item's.
    std::uint64_t itemIndex = 0;
};

enum class TMBTextDecorationKind : std::int32_t {
    highlight = 0,
    underline = 1,
    strikethrough = 2,
};

struct TMBTextDecoration {
    TMBSlice range{};
    std::uint64_t itemIndex = 0;
    std::uint64_t lineIndex = 0;
    std::uint64_t runIndex = 0;
    TMBTextDecorationKind kind = TMBTextDecorationKind::highlight;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    Graphics::Color color{};
};

struct TMBTextDecorationPending {
    TMBSlice range{};
    std::uint32_t faces = 0; // 0x4 strikethrough, 0x10 link, 0x20 highlight
    std::string reason{};
};

// The card behind a heading section in the cards writing mode.
struct TMBSectionCard {
    TMBSlice source{};
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct TMBProposalMark {
    std::string proposalUUID{};
    std::uint64_t partIndex = 0;
    bool outdated = false;
    std::vector<TMBFlowRect> rects{}; // outline of the changed text
    TMBFlowRect box{};
    TMBFlowRect textRect{};
    TMBFlowRect controlsRect{}; // where the window puts Accept and Reject
    Text::AttributedString previewText{};
    Text::AttributedString labelText{};
    std::string sourceName{};
    TMBListMark tag{};
    // What the box, outline, texts and tag cover; absent when not measured (then drawn for every clip).
    std::optional<TMBFlowRect> ink{};
};

// What the list marks and quote bars of a presentation were made from: the items of its frame inside a
// list item, block quote or footnote definition, in order (the only ones with marks, bars or labels
// beside them), known for the owner index they were found in, and the geometry and colours used.
struct TMBContainerItems {
    std::shared_ptr<const TMBFlowOwnerIndex> index{}; // null while not known
    TMBSharedVector<std::uint64_t> items{};
    TMBSharedVector<std::uint64_t> barItems{}; // the item that opened each quote bar
    double width = 0;
    double indentStep = 0;
    double originX = 0;
    double labelReach = 0;
    Graphics::Color markerColor{};
    Graphics::Color labelColor{};
};

// List marks, text decorations and selection fragments follow the order of their items; the drawing
// finds those of the items meeting its clip by binary search. The list marks are kept in chunks: a
// presentation that lays out more of a long document shares the marks above with the one before.
struct TMBWritingPresentation {
    TMBFlowLayoutFrame frame{};
    TMBSelectionSet selection{};
    TMBFlowSelectionPlan selectionPlan{};
    std::optional<TMBFlowRect> caret{};
    std::optional<TMBFlowSelectionPlan> markedPlan{};
    TMBSharedVector<TMBTextDecoration> textDecorations{};
    TMBSharedVector<TMBTextDecorationPending> pendingDecorations{};
    TMBSharedVector<TMBSectionCard> sectionCards{};
    TMBChunkedVector<TMBListMark> listMarks{};
    TMBSharedVector<TMBFlowRect> quoteBars{};
    Graphics::Color quoteColor{};
    TMBContainerItems containerItems{}; // where the marks and bars were looked for
    std::shared_ptr<const TMBProposalOverlay> proposalOverlay{};
    std::vector<TMBProposalMark> proposalMarks{};
};

// The page geometry and environment of a presentation.
struct TMBPresentationRequest {
    double width = 0;
    TMBFlowPoint origin{};
    double gap = 0;
    std::optional<TMBSlice> marked{};             // the input method's composing text
    const TMBFlowLayoutFrame* previous = nullptr; // the installed presentation's frame
    std::shared_ptr<const TMBProposalOverlay> overlay{};
    TMBAssetEnvironment environment{}; // colours and picture loader
};

// Throws std::invalid_argument ("display changed during preparation" and the refusals of its steps).
std::shared_ptr<const TMBWritingPresentation> TMBPrepareWritingPresentation(const TMBLoftraSession& session,
                                                                            const TMBWritingTypography& typography,
                                                                            const TMBPresentationRequest& request);

// The caret rectangle of a selection's caret in a frame; nothing when it has no single place.
std::optional<TMBFlowRect> TMBFlowCaret(const TMBFlowLayoutFrame& frame, std::uint64_t offset, TMBSelectionEdge edge);

// The container indent step: the typography's, widened so that the widest list number fits.
double TMBWritingContainerIndent(const TMBLoftraSession& session, const TMBWritingTypography& typography);

// List marks, quote bars and quote colour from the presentation's frame. Only the items inside containers
// are looked at. With the presentation shown before an edit of `session`, whose frame's owner index is
// this frame's own or was rebased from one of its parse over that edit (one top-level block re-read, every
// other item moved with its containers, and by the typography derivation its text and attributes), only
// the edited block's items are looked for; the marks and bars of every other top-level block whose
// container items are all placed as before with the same lines are taken over, those of the others made
// again. Footnote labels stand left of `originX`, reaching at most `labelReach` points left of x = 0 (a
// printed page's margin; nothing on screen, where x = 0 is the view's edge).
void TMBPrepareContainerDecorations(TMBWritingPresentation& presentation, const TMBWritingTypography& typography,
                                    double indentStep, double originX, const Graphics::SystemColors& colors,
                                    const TMBWritingPresentation* previous = nullptr,
                                    const TMBLoftraSession* session = nullptr, double labelReach = 0);

// Text decorations, pending decorations and section cards; throws "Decoration origin changed during
// preparation" for a stale frame. With the presentation shown before, the decorations of every paragraph
// whose layout the frame took over from it are moved rather than measured again.
void TMBPrepareTextDecorations(TMBWritingPresentation& presentation, const TMBLoftraSession& session,
                               const Graphics::SystemColors& colors,
                               const TMBWritingPresentation* previous = nullptr);

} // namespace TMB::Loftra
