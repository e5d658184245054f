#pragma once
// What the layout tests share: sessions from Markdown, the pinned fonts, and the typography of a session.

#include "TMBCore/layout/TMBLayout.h"
#include "TMBCore/session/TMBSession.h"
#include "support/TestFonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TMB::Testing {

inline Loftra::TMBLoftraSession sessionOf(std::u16string markdown)
{
    return Loftra::TMBLoftraSession(std::move(markdown));
}

inline Loftra::TMBWritingTypography typographyOf(const Loftra::TMBLoftraSession& session,
                                                 const Loftra::TMBWritingTypography* previous = nullptr)
{
    return Loftra::TMBSharedWritingTypography(session, std::nullopt, previous, Graphics::defaultSystemColors());
}

inline Loftra::TMBProjectionBasis basisOf(std::u16string_view source, std::u16string_view visual)
{
    return {.source = Loftra::TMBSharedText(source), .visual = Loftra::TMBSharedText(visual), .generation = nullptr};
}

// Every cell of a geometry, line after line, at its stored offsets.
inline std::vector<Loftra::TMBDirectionalCell> allCells(const Loftra::TMBDirectionalGeometry& geometry)
{
    std::vector<Loftra::TMBDirectionalCell> cells;
    for (std::size_t line = 0; line < geometry.lines().size(); ++line) {
        const auto lineCells = geometry.lineCells(line);
        cells.insert(cells.end(), lineCells.begin(), lineCells.end());
    }
    return cells;
}

// The frame with every item held in chunks of its own: readers read each item as it is.
inline Loftra::TMBFlowLayoutFrame heldItemByItem(const Loftra::TMBFlowLayoutFrame& frame)
{
    Loftra::TMBFlowLayoutFrame flat = frame;
    flat.items.clear();
    for (const Loftra::TMBPlacedFlowItem& item : frame.items) {
        flat.items.push_back(item);
    }
    return flat;
}

// The chunks of a frame taken over moved from another frame's.
inline std::size_t movedChunks(const Loftra::TMBFlowLayoutFrame& frame)
{
    std::size_t moved = 0;
    for (std::size_t c = 0; c < frame.items.chunkCount(); ++c) {
        moved += frame.items.chunk(c).move.index ? 1 : 0;
    }
    return moved;
}

// The moved chunks of a frame that something has read (and so made).
inline std::size_t madeMovedChunks(const Loftra::TMBFlowLayoutFrame& frame)
{
    std::size_t made = 0;
    for (std::size_t c = 0; c < frame.items.chunkCount(); ++c) {
        const auto chunk = frame.items.chunk(c);
        made += chunk.held && chunk.move.index && chunk.made ? 1 : 0;
    }
    return made;
}

// The frame of a session at a width, as the writing page lays it out (gap 12, origin (0, 0)).
inline Loftra::TMBFlowLayoutFrame frameOf(const Loftra::TMBLoftraSession& session,
                                          const Loftra::TMBWritingTypography& typography, double width = 600,
                                          const Loftra::TMBFlowLayoutFrame* previous = nullptr,
                                          std::optional<double> layoutUntil = std::nullopt)
{
    Loftra::TMBFlowFrameOperands operands = Loftra::TMBFrameOperandsOf(typography);
    operands.width = width;
    operands.gap = 12;
    operands.indentStep = Loftra::TMBWritingContainerIndent(session, typography);
    operands.previous = previous;
    operands.layoutUntil = layoutUntil;
    return Loftra::TMBPrepareFlowFrame(session, operands);
}

// The writing presentation of a session at a width (origin (40, 20), gap 12).
inline std::shared_ptr<const Loftra::TMBWritingPresentation>
presentationOf(const Loftra::TMBLoftraSession& session, const Loftra::TMBWritingTypography& typography,
               double width = 600, std::shared_ptr<const Loftra::TMBProposalOverlay> overlay = nullptr)
{
    return Loftra::TMBPrepareWritingPresentation(session, typography,
                                                 {.width = width,
                                                  .origin = {40, 20},
                                                  .gap = 12,
                                                  .overlay = std::move(overlay),
                                                  .environment = {.colors = Graphics::defaultSystemColors()}});
}

// The index of the first item whose owner has the kind.
inline std::size_t itemOfKind(const Loftra::TMBFlowOwnerIndex& index, Loftra::TMBBlockKind kind)
{
    for (std::size_t i = 0; i < index.items.size(); ++i) {
        if (index.items[i].owner.kind == kind) {
            return i;
        }
    }
    ADD_FAILURE() << "no item of kind " << static_cast<int>(kind);
    return 0;
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override { pinTestFonts(); }
};

} // namespace TMB::Testing
