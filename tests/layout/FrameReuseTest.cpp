#include "LayoutFixture.h"

#include "TMBCore/layout/FarParagraph.h"
#include "TMBCore/layout/TMBFlowHitTesting.h"
#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBPlacedTable.h"
#include "TMBCore/layout/TMBSharedChunks.h"
#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/text/MovedLines.h"
#include "TMBCore/views/TMBScrollGeometry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <span>
#include <tuple>

#include <unistd.h>

namespace TMB::Loftra {
namespace {

using Testing::frameOf;
using Testing::sessionOf;
using Testing::typographyOf;

// Every caret of a geometry over its whole slice, asked of the frame's basis.
std::vector<TMBDirectionalCaret> caretsOf(const TMBDirectionalGeometry& geometry, const TMBProjectionBasis& basis)
{
    std::vector<TMBDirectionalCaret> carets;
    for (std::uint64_t offset = geometry.visual().begin; offset <= geometry.visual().end; ++offset) {
        if (geometry.scalarBoundary(offset)) {
            const auto here = geometry.caretsAt(offset, basis);
            carets.insert(carets.end(), here.begin(), here.end());
        }
    }
    return carets;
}

void expectSameGeometry(const std::optional<TMBDirectionalGeometry>& a, const TMBFlowLayoutFrame& frameA,
                        const std::optional<TMBDirectionalGeometry>& b, const TMBFlowLayoutFrame& frameB)
{
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) {
        return;
    }
    EXPECT_EQ(a->visual(), b->visual());
    EXPECT_EQ(caretsOf(*a, *frameA.basis), caretsOf(*b, *frameB.basis));
}

// Whether two attribute sets typeset alike: a delegate compares by the box it reserves.
bool attributesAlike(Text::Attributes first, const Text::Attributes& second)
{
    if (first.runDelegate && second.runDelegate) {
        const Text::RunDelegate& boxA = *first.runDelegate;
        const Text::RunDelegate& boxB = *second.runDelegate;
        if (boxA.width != boxB.width || boxA.ascent != boxB.ascent || boxA.descent != boxB.descent) {
            return false;
        }
        first.runDelegate = second.runDelegate;
    }
    return first == second;
}

// Whether two backings hold the same text typeset alike. A picture's or formula's box is a delegate that
// each preparation makes anew, so delegates compare by their boxes.
bool typesetAlike(const Text::AttributedString& a, const Text::AttributedString& b)
{
    if (a == b) {
        return true;
    }
    if (a.string() != b.string()) {
        return false;
    }
    for (std::size_t at = 0; at < a.length(); ++at) {
        if (!attributesAlike(a.attributesAt(at), b.attributesAt(at))) {
            return false;
        }
    }
    return true;
}

// Two typeset lines alike in everything drawn and read of them: metrics, ink, glyphs and carets.
void expectSameLine(const Text::Line& a, const Text::Line& b)
{
    ASSERT_EQ(a.range(), b.range());
    EXPECT_EQ(std::make_tuple(a.width(), a.trailingWhitespaceWidth(), a.ascent(), a.descent(), a.leading()),
              std::make_tuple(b.width(), b.trailingWhitespaceWidth(), b.ascent(), b.descent(), b.leading()));
    EXPECT_EQ(a.inkBounds(), b.inkBounds());
    ASSERT_EQ(a.runs().size(), b.runs().size());
    for (std::size_t r = 0; r < a.runs().size(); ++r) {
        const Text::GlyphRun& runA = a.runs()[r];
        const Text::GlyphRun& runB = b.runs()[r];
        EXPECT_EQ(runA.range, runB.range);
        EXPECT_EQ(runA.status, runB.status);
        EXPECT_TRUE(attributesAlike(*runA.attributes, *runB.attributes));
        EXPECT_EQ(runA.glyphs, runB.glyphs);
        EXPECT_EQ(runA.advances, runB.advances);
        ASSERT_EQ(runA.stringIndices.size(), runB.stringIndices.size());
        for (std::size_t g = 0; g < runA.glyphCount(); ++g) {
            EXPECT_EQ(runA.stringIndices[g], runB.stringIndices[g]);
            EXPECT_EQ(runA.positions[g], runB.positions[g]);
        }
    }
    for (std::size_t index = a.range().begin; index <= a.range().end; ++index) {
        const Text::CaretOffsets caretA = a.offsetForStringIndex(index);
        const Text::CaretOffsets caretB = b.offsetForStringIndex(index);
        EXPECT_EQ(std::make_pair(caretA.primary, caretA.secondary), std::make_pair(caretB.primary, caretB.secondary))
            << index;
    }
}

// The lines of two paragraph layouts, one by one.
void expectSameLines(const TMBCTParagraphLocalStorage& a, const TMBCTParagraphLocalStorage& b)
{
    EXPECT_EQ(a.inkBounds, b.inkBounds);
    EXPECT_EQ(a.inkValid, b.inkValid);
    EXPECT_EQ(a.runStarts, b.runStarts);
    ASSERT_EQ(a.ctLines.size(), b.ctLines.size());
    ASSERT_EQ(a.lineMetrics.size(), b.lineMetrics.size());
    for (std::size_t k = 0; k < a.ctLines.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "line " << k);
        const TMBCTDirectionalLine& lineA = a.ctLines[k];
        const TMBCTDirectionalLine& lineB = b.ctLines[k];
        EXPECT_EQ(std::tie(lineA.originX, lineA.minX, lineA.maxX, lineA.top, lineA.height),
                  std::tie(lineB.originX, lineB.minX, lineB.maxX, lineB.top, lineB.height));
        EXPECT_EQ(a.lineMetrics[k].glyphBounds, b.lineMetrics[k].glyphBounds);
        EXPECT_EQ(a.lineMetrics[k].baseline, b.lineMetrics[k].baseline);
        ASSERT_EQ(lineA.line.has_value(), lineB.line.has_value());
        if (lineA.line) {
            expectSameLine(*lineA.line, *lineB.line);
        }
    }
}

void expectSameParagraph(const TMBPlacedFlowItem& a, const TMBFlowLayoutFrame& frameA, const TMBPlacedFlowItem& b,
                         const TMBFlowLayoutFrame& frameB)
{
    ASSERT_EQ(a.paragraph == nullptr, b.paragraph == nullptr);
    if (!a.paragraph) {
        return;
    }
    if (a.paragraph->binding.basis == frameA.basis) {
        EXPECT_TRUE(a.paragraph->binding == b.paragraph->binding);
    } else {
        // Shared with the previous frame, still bound where it was made: the same paragraph, elsewhere.
        EXPECT_EQ(a.paragraph->binding.kind, b.paragraph->binding.kind);
        EXPECT_EQ(a.paragraph->binding.level, b.paragraph->binding.level);
        EXPECT_EQ(a.paragraph->binding.mode, b.paragraph->binding.mode);
        EXPECT_EQ(a.paragraph->binding.visual.end - a.paragraph->binding.visual.begin,
                  b.paragraph->binding.visual.end - b.paragraph->binding.visual.begin);
    }
    EXPECT_EQ(b.paragraph->binding.basis, frameB.basis) << "a fresh frame binds every layout it makes";
    EXPECT_EQ(a.paragraph->error(), b.paragraph->error());
    ASSERT_EQ(!a.paragraph->local, !b.paragraph->local);
    if (a.paragraph->local) {
        EXPECT_TRUE(typesetAlike(a.paragraph->local->backing, b.paragraph->local->backing));
        EXPECT_EQ(a.paragraph->local->lineRanges(), b.paragraph->local->lineRanges());
        EXPECT_EQ(a.paragraph->height(), b.paragraph->height());
        expectSameLines(*a.paragraph->local, *b.paragraph->local);
        // A layout and every layout rebound from it hold their caret geometry's lines in their one line
        // storage.
        if (a.paragraph->directional.geometry) {
            EXPECT_EQ(a.paragraph->directional.geometry->storage().get(), &a.paragraph->local->geometry);
        }
    }
    expectSameGeometry(TMBPlacedParagraphGeometry(frameA, a), frameA, TMBPlacedParagraphGeometry(frameB, b), frameB);
}

void expectSameTextBlock(const TMBPlacedFlowItem& a, const TMBFlowLayoutFrame& frameA, const TMBPlacedFlowItem& b,
                         const TMBFlowLayoutFrame& frameB)
{
    ASSERT_EQ(a.textBlock != nullptr, b.textBlock != nullptr);
    if (!a.textBlock) {
        return;
    }
    EXPECT_EQ(a.textBlock->binding.basis, frameA.basis);
    EXPECT_EQ(a.textBlock->binding.visual, b.textBlock->binding.visual);
    EXPECT_EQ(a.textBlock->binding.owner, b.textBlock->binding.owner);
    EXPECT_EQ(a.textBlock->complete, b.textBlock->complete);
    EXPECT_EQ(a.textBlock->height, b.textBlock->height);
    ASSERT_EQ(a.textBlock->textLines.size(), b.textBlock->textLines.size());
    for (std::size_t k = 0; k < a.textBlock->textLines.size(); ++k) {
        const auto& lineA = a.textBlock->textLines[k];
        const auto& lineB = b.textBlock->textLines[k];
        EXPECT_EQ(lineA.range, lineB.range);
        EXPECT_EQ(lineA.top, lineB.top);
        EXPECT_EQ(lineA.height, lineB.height);
        EXPECT_EQ(lineA.directional.cells, lineB.directional.cells);
        expectSameGeometry(lineA.directional.geometry, frameA, lineB.directional.geometry, frameB);
    }
    ASSERT_EQ(a.textBlock->breaks.size(), b.textBlock->breaks.size());
    for (std::size_t k = 0; k < a.textBlock->breaks.size(); ++k) {
        EXPECT_EQ(a.textBlock->breaks[k].slice, b.textBlock->breaks[k].slice);
        EXPECT_EQ(a.textBlock->breaks[k].lineIndex, b.textBlock->breaks[k].lineIndex);
    }
}

void expectSameTable(const TMBPlacedFlowItem& a, const TMBFlowLayoutFrame& frameA, const TMBPlacedFlowItem& b,
                     const TMBFlowLayoutFrame& frameB)
{
    ASSERT_EQ(a.table != nullptr, b.table != nullptr);
    if (!a.table) {
        return;
    }
    // A table an edit only moved keeps the layout it had, bound where it was made: it is read at its place.
    const TMBPlacedTable placedA(frameA, a);
    const TMBPlacedTable placedB(frameB, b);
    ASSERT_EQ(placedB.shift(), 0u) << "a fresh frame binds every table it lays out";
    EXPECT_EQ(a.table->columnWidths, b.table->columnWidths);
    EXPECT_EQ(a.table->width, b.table->width);
    EXPECT_EQ(a.table->height, b.table->height);
    EXPECT_EQ(a.table->overflow, b.table->overflow);
    EXPECT_EQ(a.table->note, b.table->note);
    EXPECT_EQ(a.table->rightToLeft, b.table->rightToLeft);
    EXPECT_EQ(a.table->ink, b.table->ink);
    EXPECT_EQ(a.table->inkReach, b.table->inkReach);
    ASSERT_EQ(a.table->rows.size(), b.table->rows.size());
    // The rows found holding an offset of the table, in the moved layout and in the fresh one, are those of
    // all its rows that do.
    const auto rowIndices = [](const TMBPlacedTable& placed, std::span<const TMBCTTableRowLayout> rows) {
        std::vector<std::size_t> indices;
        for (const TMBCTTableRowLayout& row : rows) {
            indices.push_back(std::size_t(&row - placed.layout().rows.data()));
        }
        return indices;
    };
    for (std::uint64_t offset = b.item->projected.begin; offset <= b.item->projected.end + 1; ++offset) {
        std::vector<std::size_t> holding;
        for (std::size_t r = 0; r < b.table->rows.size(); ++r) {
            const TMBSlice row = placedB.visual(b.table->rows[r]);
            if (row.begin <= offset && offset <= row.end) {
                holding.push_back(r);
            }
        }
        EXPECT_EQ(rowIndices(placedA, placedA.rowsHolding(offset)), holding) << offset;
        EXPECT_EQ(rowIndices(placedB, placedB.rowsHolding(offset)), holding) << offset;
    }
    for (std::size_t r = 0; r < a.table->rows.size(); ++r) {
        const auto& rowA = a.table->rows[r];
        const auto& rowB = b.table->rows[r];
        EXPECT_EQ(a.item->rows.at(r).owner, b.item->rows.at(r).owner);
        EXPECT_EQ(placedA.visual(rowA), placedB.visual(rowB));
        EXPECT_EQ(rowA.top, rowB.top);
        EXPECT_EQ(rowA.height, rowB.height);
        ASSERT_EQ(rowA.cells.size(), rowB.cells.size());
        for (std::size_t c = 0; c < rowA.cells.size(); ++c) {
            const auto& cellA = rowA.cells[c];
            const auto& cellB = rowB.cells[c];
            const TMBCTTableCellBinding bindingA = placedA.binding(cellA);
            const TMBCTTableCellBinding bindingB = placedB.binding(cellB);
            EXPECT_EQ(bindingA.basis, frameA.basis);
            EXPECT_EQ(bindingB.basis, frameB.basis);
            EXPECT_EQ(bindingA.revision, bindingB.revision);
            EXPECT_EQ(bindingA.mode, bindingB.mode);
            EXPECT_EQ(bindingA.cell, bindingB.cell);
            EXPECT_EQ(bindingA.visual, bindingB.visual);
            EXPECT_EQ(bindingB.visual, cellB.place.visual);
            EXPECT_EQ(bindingA.rowIndex, bindingB.rowIndex);
            EXPECT_EQ(bindingA.columnIndex, bindingB.columnIndex);
            EXPECT_EQ(cellA.place.alignment, cellB.place.alignment);
            EXPECT_TRUE(typesetAlike(cellA.backing, cellB.backing));
            EXPECT_EQ(cellA.lineRanges, cellB.lineRanges);
            ASSERT_EQ(cellA.directionalLines.size(), cellB.directionalLines.size());
            for (std::size_t k = 0; k < cellA.directionalLines.size(); ++k) {
                const TMBCTDirectionalLine& lineA = cellA.directionalLines[k];
                const TMBCTDirectionalLine& lineB = cellB.directionalLines[k];
                EXPECT_EQ(std::tie(lineA.originX, lineA.minX, lineA.maxX, lineA.top, lineA.height),
                          std::tie(lineB.originX, lineB.minX, lineB.maxX, lineB.top, lineB.height));
                EXPECT_EQ(lineA.line.has_value(), lineB.line.has_value());
            }
            EXPECT_EQ(cellA.intrinsicWidth, cellB.intrinsicWidth);
            EXPECT_EQ(cellA.height, cellB.height);
            EXPECT_EQ(cellA.x, cellB.x);
            EXPECT_EQ(cellA.y, cellB.y);
            EXPECT_EQ(cellA.note, cellB.note);
            expectSameGeometry(placedA.geometry(cellA), frameA, cellB.geometry, frameB);
        }
    }
}

// A frame prepared with a previous frame must be the frame prepared without one.
void expectSameFrame(const TMBFlowLayoutFrame& reused, const TMBFlowLayoutFrame& fresh)
{
    EXPECT_EQ(reused.contentHeight, fresh.contentHeight);
    EXPECT_EQ(reused.emptyCaret, fresh.emptyCaret);
    EXPECT_EQ(reused.inkKnown, fresh.inkKnown);
    EXPECT_EQ(reused.inkAbove, fresh.inkAbove);
    EXPECT_EQ(reused.inkBelow, fresh.inkBelow);
    ASSERT_EQ(reused.items.size(), fresh.items.size());
    for (std::size_t i = 0; i < reused.items.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "item " << i);
        const TMBPlacedFlowItem& a = reused.items[i];
        const TMBPlacedFlowItem& b = fresh.items[i];
        EXPECT_EQ(a.item->projected, b.item->projected);
        EXPECT_EQ(a.item->owner, b.item->owner);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.reason, b.reason);
        EXPECT_EQ(a.origin, b.origin);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.availableWidth, b.availableWidth);
        EXPECT_EQ(a.codeInset, b.codeInset);
        EXPECT_EQ(a.trailingSpace, b.trailingSpace);
        expectSameParagraph(a, reused, b, fresh);
        expectSameTextBlock(a, reused, b, fresh);
        expectSameTable(a, reused, b, fresh);
    }
    ASSERT_EQ(reused.assets.size(), fresh.assets.size());
    for (std::size_t k = 0; k < reused.assets.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "asset " << k);
        const TMBPreparedFlowAsset& a = reused.assets[k];
        const TMBPreparedFlowAsset& b = fresh.assets[k];
        EXPECT_EQ(a.owner, b.owner);
        EXPECT_TRUE(a.asset == b.asset);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.ascent, b.ascent);
        EXPECT_EQ(a.descent, b.descent);
        EXPECT_EQ(a.placeholder, b.placeholder);
        EXPECT_EQ(a.reason, b.reason);
        ASSERT_EQ(a.presentation != nullptr, b.presentation != nullptr);
        if (a.presentation) {
            EXPECT_EQ(a.presentation->body(), b.presentation->body());
            EXPECT_EQ(a.presentation->image().size().width, b.presentation->image().size().width);
            EXPECT_EQ(a.presentation->image().size().height, b.presentation->image().size().height);
            EXPECT_EQ(a.presentation->baselineFromBottom(), b.presentation->baselineFromBottom());
        }
    }
    EXPECT_EQ(reused.assetPlacements, fresh.assetPlacements);
    // A frame finished in slices records fewer chunk starts than one laid out at once, and one that took
    // chunks over may cut its items elsewhere; the records of chunks both cut alike agree.
    const auto sameInk = [](const std::optional<Detail::TMBInkOverflow>& a,
                            const std::optional<Detail::TMBInkOverflow>& b) {
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
            EXPECT_EQ(a->above, b->above);
            EXPECT_EQ(a->below, b->below);
        }
    };
    for (std::size_t c = 0; c < reused.chunkStarts.size(); ++c) {
        const auto chunk = reused.items.chunk(c);
        const std::size_t f = fresh.items.chunkOf(chunk.first);
        if (f >= fresh.chunkStarts.size() || fresh.items.chunk(f).first != chunk.first ||
            fresh.items.chunk(f).end != chunk.end) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "chunk at item " << chunk.first);
        const Detail::TMBPlacedChunkStart& a = reused.chunkStarts[c];
        const Detail::TMBPlacedChunkStart& b = fresh.chunkStarts[f];
        sameInk(a.ink, b.ink);
        EXPECT_EQ(a.boundAbove, b.boundAbove);
        sameInk(a.inkWithin, b.inkWithin);
        EXPECT_EQ(a.boundWithin, b.boundWithin);
        EXPECT_EQ(a.textBlocksWithin, b.textBlocksWithin);
        EXPECT_EQ(a.assetsWithin, b.assetsWithin);
    }
}

void expectSameDecorations(const TMBWritingPresentation& decoratedA, const TMBWritingPresentation& decoratedB);

// What the page reads of a frame: the fragments of a selection over everything, the carets at every
// offset, the caret nearest to points down the page and the text decorations.
void expectSameReadings(const TMBLoftraSession& session, const TMBFlowLayoutFrame& reused,
                        const TMBFlowLayoutFrame& fresh)
{
    const std::uint64_t length = std::u16string_view(reused.basis->visual).size();
    const TMBSelectionSet all = TMBPlainSelectionSet({0, length});
    const TMBFlowSelectionPlan a = TMBFlowFragments(reused, session, all);
    const TMBFlowSelectionPlan b = TMBFlowFragments(fresh, session, all);
    ASSERT_EQ(a.content.size(), b.content.size());
    for (std::size_t k = 0; k < a.content.size(); ++k) {
        EXPECT_EQ(a.content[k].item, b.content[k].item);
        EXPECT_EQ(a.content[k].visual, b.content[k].visual);
        EXPECT_EQ(a.content[k].rect, b.content[k].rect);
    }
    ASSERT_EQ(a.separators.size(), b.separators.size());
    for (std::size_t k = 0; k < a.separators.size(); ++k) {
        EXPECT_EQ(a.separators[k].visual, b.separators[k].visual);
        EXPECT_EQ(a.separators[k].caret, b.separators[k].caret);
    }
    EXPECT_EQ(a.pending.size(), b.pending.size());
    for (std::uint64_t offset = 0; offset <= length; ++offset) {
        for (const auto edge : {TMBSelectionEdge::leading, TMBSelectionEdge::trailing}) {
            EXPECT_EQ(TMBFlowCaret(reused, offset, edge), TMBFlowCaret(fresh, offset, edge)) << offset;
        }
    }
    for (double y = 0; y < fresh.contentHeight.value_or(0); y += 7) {
        for (const double x : {0.0, 37.0, 250.0}) {
            const auto hitA = TMBHitFlow(reused, session, {x, y}, std::nullopt);
            const auto hitB = TMBHitFlow(fresh, session, {x, y}, std::nullopt);
            ASSERT_EQ(hitA.has_value(), hitB.has_value());
            if (hitA) {
                EXPECT_EQ(hitA->item, hitB->item);
                EXPECT_EQ(hitA->offset, hitB->offset);
                EXPECT_EQ(hitA->edge, hitB->edge);
                EXPECT_EQ(hitA->x, hitB->x);
                EXPECT_EQ(hitA->top, hitB->top);
            }
        }
    }
    TMBWritingPresentation decoratedA;
    decoratedA.frame = reused;
    TMBPrepareTextDecorations(decoratedA, session, Graphics::defaultSystemColors());
    TMBWritingPresentation decoratedB;
    decoratedB.frame = fresh;
    TMBPrepareTextDecorations(decoratedB, session, Graphics::defaultSystemColors());
    expectSameDecorations(decoratedA, decoratedB);
}

// The text decorations of two presentations, to the item each belongs to.
void expectSameDecorations(const TMBWritingPresentation& decoratedA, const TMBWritingPresentation& decoratedB)
{
    ASSERT_EQ(decoratedA.textDecorations.size(), decoratedB.textDecorations.size());
    for (std::size_t k = 0; k < decoratedA.textDecorations.size(); ++k) {
        const TMBTextDecoration& x = decoratedA.textDecorations[k];
        const TMBTextDecoration& y = decoratedB.textDecorations[k];
        EXPECT_EQ(x.range, y.range);
        EXPECT_EQ(x.itemIndex, y.itemIndex);
        EXPECT_EQ(x.lineIndex, y.lineIndex);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_TRUE(x.color == y.color);
        EXPECT_EQ(std::tie(x.x, x.y, x.width, x.height), std::tie(y.x, y.y, y.width, y.height));
    }
    ASSERT_EQ(decoratedA.pendingDecorations.size(), decoratedB.pendingDecorations.size());
    for (std::size_t k = 0; k < decoratedA.pendingDecorations.size(); ++k) {
        EXPECT_EQ(decoratedA.pendingDecorations[k].range, decoratedB.pendingDecorations[k].range);
        EXPECT_EQ(decoratedA.pendingDecorations[k].reason, decoratedB.pendingDecorations[k].reason);
    }
}

// The decorations of a frame made from the one shown before, taken over from those shown, equal those
// measured on a fresh frame; the presentation holding them, to be shown next.
TMBWritingPresentation expectDecorationsTakenOver(const TMBLoftraSession& session, const TMBFlowLayoutFrame& reused,
                                                  const TMBFlowLayoutFrame& fresh, const TMBWritingPresentation& shown)
{
    TMBWritingPresentation moved;
    moved.frame = reused;
    TMBPrepareTextDecorations(moved, session, Graphics::defaultSystemColors(), &shown);
    TMBWritingPresentation measured;
    measured.frame = fresh;
    TMBPrepareTextDecorations(measured, session, Graphics::defaultSystemColors());
    expectSameDecorations(moved, measured);
    return moved;
}

// How many items of `frame` kept the line storage of an item of `previous`.
std::size_t keptLayouts(const TMBFlowLayoutFrame& frame, const TMBFlowLayoutFrame& previous)
{
    std::size_t kept = 0;
    for (const auto& placed : frame.items) {
        for (const auto& old : previous.items) {
            const bool paragraph = placed.paragraph && old.paragraph && placed.paragraph->local == old.paragraph->local;
            const bool textBlock = placed.textBlock && old.textBlock && placed.textBlock->lines &&
                                   placed.textBlock->lines == old.textBlock->lines;
            const bool table = placed.table && old.table && !placed.table->rows.empty() && !old.table->rows.empty() &&
                               !placed.table->rows[0].cells.empty() && !old.table->rows[0].cells.empty() &&
                               placed.table->rows[0].cells[0].lines &&
                               placed.table->rows[0].cells[0].lines == old.table->rows[0].cells[0].lines;
            if (paragraph || textBlock || table) {
                ++kept;
                break;
            }
        }
    }
    return kept;
}

// One edit of a document, and what a frame made from the frame before it keeps.
struct EditCase {
    const char* name;
    std::u16string markdown;
    std::u16string editAfter; // the edit replaces `removed` units right after this text
    std::size_t removed;
    std::u16string inserted;
    std::size_t kept;
};

// The frames around one edit of `session`: the frame before it, and the frames after it made from that one
// and from nothing, with the typography they were laid out with.
struct FramesAroundEdit {
    TMBWritingTypography after;
    TMBFlowLayoutFrame previous;
    TMBFlowLayoutFrame reused;
    TMBFlowLayoutFrame fresh;
};

FramesAroundEdit framesAroundEdit(TMBLoftraSession& session, std::uint64_t at, std::size_t removed,
                                  const std::u16string& inserted)
{
    const TMBWritingTypography before = typographyOf(session);
    TMBFlowLayoutFrame previous = frameOf(session, before);
    session.replaceSource({at, at + removed}, inserted);
    TMBWritingTypography after = typographyOf(session, &before);
    TMBFlowLayoutFrame reused = frameOf(session, after, 600, &previous);
    TMBFlowLayoutFrame fresh = frameOf(session, after);
    return {std::move(after), std::move(previous), std::move(reused), std::move(fresh)};
}

class FrameReuseTest : public Testing::LayoutTest {};

TEST_F(FrameReuseTest, AReusedFrameEqualsAFreshOne)
{
    // `kept`: layouts (paragraphs, text blocks, tables) carried over from the previous frame.
    const std::u16string three = u"one\n\ntwo\n\nthree\n";
    const std::u16string table = u"one\n\n| a | b |\n|---|---|\n| c | d |\n\nthree\n";
    const std::u16string code = u"one\n\n```\ncode\n```\n\nthree\n";
    const std::u16string formula = u"one\n\nArea $r^2$ here\n\nthree\n";
    const std::u16string picture = u"one\n\nSee ![pic](missing.png) here\n\nthree\n";
    const EditCase cases[] = {
        {"a letter typed in the middle paragraph", three, u"one\n\ntw", 0, u"x", 2},
        {"a letter deleted", three, u"one\n\nt", 1, u"", 2},
        {"a letter replaced by another", three, u"one\n\nt", 1, u"a", 2},
        {"typing at the start", three, u"", 0, u"x", 2},
        {"typing at the end", three, u"one\n\ntwo\n\nthree", 0, u"x", 2},
        {"emphasis closed inside a paragraph", u"one\n\n*tw\n\nthree\n", u"one\n\n*tw", 0, u"*", 2},
        {"a setext underline turns the paragraph above into a heading", three, u"one\n\ntwo", 0, u"\n===", 2},
        {"a heading's level changed", u"one\n\n# two\n\nthree\n", u"one\n\n", 0, u"#", 2},
        {"an opened fence swallows the rest", three, u"one\n\n", 0, u"```\n", 1},
        {"two paragraphs joined", three, u"one", 2, u"", 1},
        {"a paragraph split", three, u"one\n\ntw", 0, u"\n\n", 2},
        {"typing in a list item", u"- one\n- two\n\nthree\n", u"- one\n- tw", 0, u"x", 2},
        {"typing above a code block", code, u"on", 0, u"x", 2},
        {"typing inside a code block", code, u"one\n\n```\nco", 0, u"x", 2},
        {"typing above a table", table, u"on", 0, u"x", 2},
        {"typing in a table cell", table, u"one\n\n| a | b |\n|---|---|\n| c", 0, u"x", 3},
        {"a column aligned to the right", table, u"one\n\n| a | b |\n|---", 0, u":", 2},
        {"typing below a table with an empty cell", u"one\n\n| a |  |\n|---|---|\n| c | d |\n\nthree\n",
         u"one\n\n| a |  |\n|---|---|\n| c | d |\n\nthr", 0, u"x", 2},
        {"typing below a table", table, u"one\n\n| a | b |\n|---|---|\n| c | d |\n\nthr", 0, u"x", 2},
        {"typing above a paragraph with a formula", formula, u"on", 0, u"x", 2},
        {"typing beside the formula", formula, u"one\n\nArea", 0, u"x", 2},
        {"typing inside the formula", formula, u"one\n\nArea $r", 0, u"x", 2},
        {"typing below a paragraph with a picture", picture, u"one\n\nSee ![pic](missing.png) here\n\nthr", 0, u"x", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session = sessionOf(c.markdown);
        const FramesAroundEdit frames = framesAroundEdit(session, c.editAfter.size(), c.removed, c.inserted);
        ASSERT_TRUE(frames.after.defaultSnapshot->derivation);
        expectSameFrame(frames.reused, frames.fresh);
        EXPECT_EQ(keptLayouts(frames.reused, frames.previous), c.kept);
    }
}

// A paragraph of many lines edited inside: the lines the edit left alone are kept, moved by the edit when
// they stand after it, and every line is the line a fresh layout makes. `kept`: lines kept at least.
TEST_F(FrameReuseTest, AParagraphEditedInsideKeepsTheLinesTheEditLeftAlone)
{
    const std::u16string prose = u"one\n\nThe quick brown fox jumps over the lazy dog while seven wizards quietly "
                                 u"judge the boxing match, and a sphinx of black quartz hears my vow; pack my box "
                                 u"with five dozen liquor jugs before the jay flies off.\n\nthree\n";
    const std::u16string start = u"one\n\nThe quick brown fox";
    const std::u16string middle = u"one\n\nThe quick brown fox jumps over the lazy dog while seven wizards quietly "
                                  u"judge the boxing match, and a sphinx";
    const std::u16string last = u"one\n\nThe quick brown fox jumps over the lazy dog while seven wizards quietly "
                                u"judge the boxing match, and a sphinx of black quartz hears my vow; pack my box "
                                u"with five dozen liquor jugs before the jay flies";
    // Words long enough to fill a line each: the third line's word shortened lets it back onto the second.
    const std::u16string long_ = u"one\n\nAbcdefghijklmnopq rstuvwxyzabcdefgh ijklmnopqrstuvwxy zabcdefghijklmnop "
                                 u"qrstuvwxyzabcdefg hijklmnopqrstuvwx\n\nthree\n";
    const EditCase cases[] = {
        {"a letter in the first line", prose, start, 0, u"x", 10},
        {"a letter in a middle line", prose, middle, 0, u"x", 10},
        {"a letter in the last line", prose, last, 0, u"x", 11},
        {"a word deleted in a middle line", prose, middle, 7, u"", 5},
        {"a space in a middle line", prose, middle, 0, u" ", 9},
        {"a line wrapped back onto the one before", long_, u"one\n\nAbcdefghijklmnopq rstuvwxyzabcdefgh ijk", 12,
         u"", 3},
        {"emphasis opened in a middle line", prose, middle, 0, u"*", 10},
        {"emphasis closed over three lines", u"one\n\nThe quick brown fox jumps over the lazy dog while seven wizards "
                                             u"quietly *judge the boxing match, and a sphinx of black quartz hears my "
                                             u"vow; pack my box with five dozen liquor jugs before the jay flies off.\n",
         u"one\n\nThe quick brown fox jumps over the lazy dog while seven wizards quietly *judge the boxing match, and "
         u"a sphinx of black quartz", 0, u"*", 3},
        {"right-to-left words in it", u"one\n\nThe quick brown fox \u05D0\u05D1\u05D2 jumps over the lazy dog while "
                                      u"seven wizards quietly judge the boxing match\n\nthree\n",
         u"one\n\nThe quick brown fox \u05D0\u05D1\u05D2 jumps over the lazy dog while seven", 0, u"x", 0},
        {"lines ending in CR LF", u"one\r\n\r\nThe quick brown fox jumps over\r\nthe lazy dog while seven wizards\r\n"
                                  u"quietly judge the boxing match, and a sphinx\r\nof black quartz hears my vow\r\n",
         u"one\r\n\r\nThe quick brown fox jumps over\r\nthe lazy dog while seven wizards\r\nquietly judge", 0,
         u"x", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session = sessionOf(c.markdown);
        const TMBWritingTypography before = typographyOf(session);
        const TMBFlowLayoutFrame previous = frameOf(session, before, 150);
        session.replaceSource({c.editAfter.size(), c.editAfter.size() + c.removed}, c.inserted);
        const TMBWritingTypography after = typographyOf(session, &before);
        const std::size_t movedBefore = Text::detail::linesMoved();
        const TMBFlowLayoutFrame reused = frameOf(session, after, 150, &previous);
        const std::size_t moved = Text::detail::linesMoved() - movedBefore;
        const TMBFlowLayoutFrame fresh = frameOf(session, after, 150);
        expectSameFrame(reused, fresh);
        expectSameReadings(session, reused, fresh);
        EXPECT_GE(moved, c.kept);
        if (c.kept == 0) {
            EXPECT_EQ(moved, 0u) << "no line of a paragraph with words set right to left is kept";
        }
    }
}

// How many formulas of `frame` took over the rendering of a formula of `previous`.
std::size_t carriedFormulas(const TMBFlowLayoutFrame& frame, const TMBFlowLayoutFrame& previous)
{
    std::set<const Formula::TMBFormulaPresentation*> before;
    for (const auto& old : previous.assets) {
        before.insert(old.presentation.get());
    }
    return std::count_if(frame.assets.begin(), frame.assets.end(), [&before](const TMBPreparedFlowAsset& asset) {
        return asset.presentation && before.count(asset.presentation.get()) > 0;
    });
}

// A formula is laid out and drawn again only where the edit may have changed it: its body, its font and
// colour (the item it stands in was edited), or the width a display formula wraps at.
TEST_F(FrameReuseTest, FormulasTheEditLeftAloneKeepTheirRendering)
{
    const std::u16string markdown = u"Area $r^2$ here\n\nplain words\n\n- item $a_1$\n\n| a | b |\n|---|---|\n"
                                    u"| $c$ | d |\n\n$$\na+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p = q\n$$\n\nlast $x$ words\n";
    struct Case {
        const char* name;
        std::u16string editAfter;
        std::u16string inserted;
        double width; // of the frame after the edit; the one before is 600 wide
        std::size_t carried;
    };
    const Case cases[] = {
        {"typing in a paragraph without a formula", u"Area $r^2$ here\n\nplain", u"x", 600, 5},
        {"typing beside a formula", u"Area", u"x", 600, 4},
        {"typing inside a formula", u"Area $r^2", u"3", 600, 4},
        {"typing in a list item with a formula", u"Area $r^2$ here\n\nplain words\n\n- item", u"x", 600, 4},
        {"typing in a table", u"Area $r^2$ here\n\nplain words\n\n- item $a_1$\n\n| a", u"x", 600, 4},
        {"typing in a display formula", markdown.substr(0, markdown.find(u"a+b")), u"z+", 600, 4},
        {"a narrower frame", u"Area $r^2$ here\n\nplain", u"x", 150, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography before = typographyOf(session);
        const TMBFlowLayoutFrame previous = frameOf(session, before);
        ASSERT_EQ(previous.assets.size(), 5u);
        session.replaceSource({c.editAfter.size(), c.editAfter.size()}, c.inserted);
        const TMBWritingTypography after = typographyOf(session, &before);
        ASSERT_TRUE(after.defaultSnapshot->derivation);
        const TMBFlowLayoutFrame reused = frameOf(session, after, c.width, &previous);
        expectSameFrame(reused, frameOf(session, after, c.width));
        EXPECT_EQ(carriedFormulas(reused, previous), c.carried);
    }
}

// Paragraphs holding formulas on several of their lines keep their lines when an edit above moves them
// up or down the page (a display formula among them), and their formulas stand where a frame made from
// nothing puts them.
TEST_F(FrameReuseTest, FormulasOfMovedParagraphsStandWhereAFreshFramePutsThem)
{
    const std::u16string first = u"first words of the page and more words that wrap onto a few lines here\n\n";
    const std::u16string markdown = first +
                                    u"a $x$ paragraph with words that wrap $y^2$ over several lines of the narrow "
                                    u"page $z$ end\n\n- item $a_1$ in a list\n\n> quoted $q$ words\n\n"
                                    u"$$\na + b = c\n$$\n\n![missing](no-such-picture.png) and $w$ last\n";
    struct Case {
        const char* name;
        std::size_t at;
        std::size_t removed;
        std::u16string inserted;
    };
    const Case cases[] = {
        {"lines added above", 5, 0, u" and many more words that wrap onto new lines of the narrow frame"},
        {"lines removed above", 5, first.size() - 10, u""},
        {"a letter above", 5, 0, u"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography before = typographyOf(session);
        const TMBFlowLayoutFrame previous = frameOf(session, before, 150);
        ASSERT_EQ(previous.assets.size(), 8u);
        session.replaceSource({c.at, c.at + c.removed}, c.inserted);
        const TMBWritingTypography after = typographyOf(session, &before);
        const TMBFlowLayoutFrame reused = frameOf(session, after, 150, &previous);
        expectSameFrame(reused, frameOf(session, after, 150));
        std::size_t sharedLines = 0;
        for (std::size_t i = 1; i < reused.items.size(); ++i) {
            const auto& now = reused.items[i];
            const auto& then = previous.items[i];
            sharedLines += now.paragraph && then.paragraph && now.paragraph->local == then.paragraph->local ? 1 : 0;
        }
        EXPECT_GE(sharedLines, 3u) << "the paragraphs below the edit keep their lines";
    }
}

// How many cells of the tables of `frame` kept the lines of a cell of a table of `previous`.
std::size_t keptCells(const TMBFlowLayoutFrame& frame, const TMBFlowLayoutFrame& previous)
{
    std::set<const std::vector<Text::Line>*> before;
    for (const auto& old : previous.items) {
        for (const auto& row : old.table ? old.table->rows : std::vector<TMBCTTableRowLayout>{}) {
            for (const auto& cell : row.cells) {
                before.insert(cell.lines.get());
            }
        }
    }
    std::size_t kept = 0;
    for (const auto& placed : frame.items) {
        for (const auto& row : placed.table ? placed.table->rows : std::vector<TMBCTTableRowLayout>{}) {
            for (const auto& cell : row.cells) {
                kept += cell.lines && before.count(cell.lines.get()) ? 1 : 0;
            }
        }
    }
    return kept;
}

// An edit inside a table lays the table out again; the cells it left alone keep their lines where their
// column kept its width, and the table is the one a frame made from nothing lays out.
TEST_F(FrameReuseTest, ATableEditedInsideEqualsAFreshOneAndKeepsTheCellsLeftAlone)
{
    // `kept`: cells that kept the lines of a cell of the previous frame.
    const std::u16string table = u"one\n\n| a | b |\n|---|---|\n| c | d |\n| e | f |\n\nthree\n";
    const std::u16string wrapped = u"| a | b |\n|--:|---|\n| c | " + std::u16string(60, u'w') + u" w w w w w |\n";
    const EditCase cases[] = {
        {"a letter typed in a body cell", table, u"one\n\n| a | b |\n|---|---|\n| c", 0, u"x", 5},
        {"a letter typed in the header", table, u"one\n\n| a", 0, u"x", 5},
        {"a cell's only letter deleted", table, u"one\n\n| a | b |\n|---|---|\n| c | d |\n| ", 1, u"", 5},
        {"a cell grown past its column's width", table, u"one\n\n| a | b |\n|---|---|\n| c", 0,
         u" that is much longer than the narrowest column", 3},
        // The typography vouches for no cell of a table whose alignments changed.
        {"a column aligned again", table, u"one\n\n| a | b |\n|---", 0, u":", 0},
        {"a row added", table, u"one\n\n| a | b |\n|---|---|\n| c | d |\n", 0, u"| g | h |\n", 0},
        {"an asterisk typed in a cell", table, u"one\n\n| a | b |\n|---|---|\n| c | d |\n| e | ", 0, u"*", 5},
        {"typing beside a wrapped right-aligned cell", wrapped, u"| a", 0, u"x", 3},
        {"typing beside an empty cell", u"| a |  |\n|---|---|\n| c | d |\n", u"| a |  |\n|---|---|\n| c", 0,
         u"x", 2},
        // Short rows are filled up with empty cells, which keep their place as the text moves.
        {"typing above rows filled up with empty cells", u"| a | b | c |\n|---|---|---|\n| d |\n| e |\n| f |\n",
         u"| a | b | c |\n|---|---|---|\n| d", 0, u"x", 5},
        {"a row filled up with empty cells removed",
         u"| a | b | c |\n|---|---|---|\n| d |\n| e |\n| f |\n", u"| a | b | c |\n|---|---|---|\n| d |\n", 6,
         u"", 0},
        {"a column widened above empty cells", u"| a | b | c |\n|---|---|---|\n| d |\n| e |\n",
         u"| a | b", 0, u" that is much longer than the narrowest column", 4},
        {"a letter typed into an empty cell", u"| a | b |\n|---|---|\n| c |  |\n| e |  |\n",
         u"| a | b |\n|---|---|\n| c | ", 0, u"x", 4},
        {"typing in a table read right to left",
         u"| \u05d0 | \u05d1 |\n|---|---|\n| c | d |\n", u"| \u05d0 | \u05d1 |\n|---|---|\n| c", 0, u"x", 3},
        {"typing in inline code of a cell", u"| `a` | b |\n|---|---|\n| c | d |\n", u"| `a", 0, u"x", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session = sessionOf(c.markdown);
        const FramesAroundEdit frames = framesAroundEdit(session, c.editAfter.size(), c.removed, c.inserted);
        ASSERT_TRUE(frames.after.defaultSnapshot->derivation);
        expectSameFrame(frames.reused, frames.fresh);
        expectSameReadings(session, frames.reused, frames.fresh);
        EXPECT_EQ(keptCells(frames.reused, frames.previous), c.kept);
    }
}

// A table that edits around it only move keeps its very layout, bound where it was made, frame after frame,
// and its decorations moved; each frame, an edit inside the table among them, reads and is decorated as a
// frame made from nothing.
TEST_F(FrameReuseTest, AMovedTableKeepsItsLayoutThroughLaterEdits)
{
    const std::u16string table = u"| a | [b](https://example.com) |\n|---|---|\n| ~~c~~ |  |\n";
    TMBLoftraSession session = sessionOf(u"one\n\n" + table + u"\nthree\n");
    struct Step {
        const char* name;
        std::u16string editAfter; // the edit replaces `removed` units right after this text
        std::size_t removed;
        std::u16string inserted;
        bool tableKept;
    };
    const Step steps[] = {
        {"letters typed above", u"one", 0, u"xy", true},
        {"a letter deleted above", u"onex", 1, u"", true},
        {"a letter typed in a body cell", u"onex\n\n| a | [b](https://example.com) |\n|---|---|\n| ~~c", 0, u"z",
         false},
        {"a letter typed below", u"onex\n\n| a | [b](https://example.com) |\n|---|---|\n| ~~cz~~ |  |\n\nth", 0,
         u"w", true},
        {"a paragraph added above", u"", 0, u"new\n\n", true},
        {"a letter typed in the header after the moves", u"new\n\nonex\n\n| a", 0, u"q", false},
    };
    TMBWritingTypography typography = typographyOf(session);
    TMBFlowLayoutFrame previous = frameOf(session, typography);
    TMBWritingPresentation shown;
    shown.frame = previous;
    TMBPrepareTextDecorations(shown, session, Graphics::defaultSystemColors());
    ASSERT_FALSE(shown.textDecorations.empty());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(std::u16string_view(*session.buffer.text).substr(0, step.editAfter.size()), step.editAfter);
        const std::uint64_t at = step.editAfter.size();
        session.replaceSource({at, at + step.removed}, step.inserted);
        TMBWritingTypography after = typographyOf(session, &typography);
        TMBFlowLayoutFrame reused = frameOf(session, after, 600, &previous);
        const TMBFlowLayoutFrame fresh = frameOf(session, after);
        expectSameFrame(reused, fresh);
        expectSameReadings(session, reused, fresh);
        const auto tableOf = [](const TMBFlowLayoutFrame& frame) {
            const auto found = std::find_if(frame.items.begin(), frame.items.end(),
                                            [](const TMBPlacedFlowItem& placed) { return placed.table != nullptr; });
            return found == frame.items.end() ? nullptr : found->table.get();
        };
        ASSERT_NE(tableOf(reused), nullptr);
        EXPECT_EQ(tableOf(reused) == tableOf(previous), step.tableKept);
        shown = expectDecorationsTakenOver(session, reused, fresh, shown);
        typography = std::move(after);
        previous = std::move(reused);
    }
}

// A picture drawn again at another size between two frames, the text around it unchanged: its paragraph is
// laid out again around the new box, as a frame made from nothing lays it out, while the others are kept.
TEST_F(FrameReuseTest, AParagraphIsLaidOutAgainWhenItsPictureChangesSize)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tmb-reuse-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "picture.png").string();
    ASSERT_TRUE(Graphics::Image::create(40, 20).writePNG(path));
    const TMBAssetEnvironment environment{.colors = Graphics::defaultSystemColors(),
                                          .images = std::make_shared<TMBLocalImageLoader>()};
    const auto framed = [&](const TMBLoftraSession& session, const TMBWritingTypography& typography,
                            const TMBFlowLayoutFrame* previous) {
        TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
        operands.width = 600;
        operands.gap = 12;
        operands.indentStep = TMBWritingContainerIndent(session, typography);
        operands.previous = previous;
        operands.environment = environment;
        return TMBPrepareFlowFrame(session, operands);
    };
    TMBLoftraSession session = sessionOf(u"one\n\nSee ![pic](" + TMBFromUTF8(path) + u") here\n\nthree\n");
    const TMBWritingTypography before = typographyOf(session);
    const TMBFlowLayoutFrame previous = framed(session, before, nullptr);
    ASSERT_EQ(previous.assets.size(), 1u);
    EXPECT_EQ(previous.assets[0].width, 40);

    ASSERT_TRUE(Graphics::Image::create(80, 60).writePNG(path));
    session.replaceSource({2, 2}, u"x"); // in "one"
    const TMBWritingTypography after = typographyOf(session, &before);
    const TMBFlowLayoutFrame reused = framed(session, after, &previous);
    const TMBFlowLayoutFrame fresh = framed(session, after, nullptr);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(reused.assets.size(), 1u);
    EXPECT_EQ(reused.assets[0].width, 80);
    expectSameFrame(reused, fresh);
    expectSameReadings(session, reused, fresh);
    EXPECT_EQ(keptLayouts(reused, previous), 1u) << "only \"three\"";
}

// The constant-time proof holds only between a typography and the one it was built from; any other pair
// falls back to comparing the texts, with the same frame as the result.
TEST_F(FrameReuseTest, AFrameTwoTypographiesBackIsStillReusedCorrectly)
{
    TMBLoftraSession session = sessionOf(u"one\n\ntwo\n\nthree\n\nfour\n");
    const TMBWritingTypography first = typographyOf(session);
    const TMBFlowLayoutFrame previous = frameOf(session, first);
    session.replaceSource({7, 7}, u"x"); // in "two"
    const TMBWritingTypography second = typographyOf(session, &first);
    session.replaceSource({0, 1}, u"O"); // "one" → "One"
    const TMBWritingTypography third = typographyOf(session, &second);
    ASSERT_TRUE(third.defaultSnapshot->derivation);
    EXPECT_NE(third.defaultSnapshot->derivation->previousSerial, first.defaultSnapshot->serial);
    const TMBFlowLayoutFrame reused = frameOf(session, third, 600, &previous);
    expectSameFrame(reused, frameOf(session, third));
    EXPECT_EQ(keptLayouts(reused, previous), 2u) << "\"three\" and \"four\"";

    const TMBWritingTypography rebuilt = typographyOf(session);
    EXPECT_FALSE(rebuilt.defaultSnapshot->derivation) << "a fresh build derives from nothing";
    expectSameFrame(frameOf(session, rebuilt, 600, &previous), frameOf(session, rebuilt));
}

// How many items of `frame` took the very layout object of an item of `previous`: only moved.
std::size_t movedLayouts(const TMBFlowLayoutFrame& frame, const TMBFlowLayoutFrame& previous)
{
    std::set<const TMBCTParagraphLayout*> before;
    for (const auto& old : previous.items) {
        before.insert(old.paragraph.get());
    }
    return std::count_if(frame.items.begin(), frame.items.end(), [&before](const TMBPlacedFlowItem& placed) {
        return placed.paragraph && before.count(placed.paragraph.get()) > 0;
    });
}

struct CarriedOver {
    std::size_t kept = 0;  // layouts whose line storage was carried over
    std::size_t moved = 0; // of those, layout objects taken as they were
};

// Random typing, deleting, splitting and marking up over a document: each frame prepared from the one before
// must be the frame prepared from nothing, read and decorated alike.
CarriedOver reusedThroughRandomEdits(TMBLoftraSession session, unsigned seed, int edits)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const std::u16string inserts[] = {u"x", u"y z", u"\n\n", u"*", u"\n", u"- "};
    TMBWritingTypography typography = typographyOf(session);
    TMBFlowLayoutFrame previous = frameOf(session, typography);
    // The decorations shown, each presentation's moved from the one before where its paragraphs were.
    TMBWritingPresentation shown;
    shown.frame = previous;
    TMBPrepareTextDecorations(shown, session, Graphics::defaultSystemColors());
    CarriedOver carried;
    for (int edit = 0; edit < edits; ++edit) {
        const std::uint64_t length = std::u16string_view(*session.buffer.text).size();
        const std::uint64_t at = random() % (length + 1);
        const bool removing = random() % 3 == 0 && at < length;
        const std::u16string& inserted = inserts[random() % std::size(inserts)];
        SCOPED_TRACE(testing::Message() << "edit " << edit << " at " << at);
        session.replaceSource({at, removing ? at + 1 : at}, removing ? u"" : inserted);
        const TMBWritingTypography next = typographyOf(session, &typography);
        const TMBFlowLayoutFrame reused = frameOf(session, next, 600, &previous);
        const TMBFlowLayoutFrame fresh = frameOf(session, next);
        expectSameFrame(reused, fresh);
        expectSameReadings(session, reused, fresh);
        shown = expectDecorationsTakenOver(session, reused, fresh, shown);
        carried.kept += keptLayouts(reused, previous);
        carried.moved += movedLayouts(reused, previous);
        typography = next;
        previous = reused;
    }
    return carried;
}

// Over a document with every kind of item.
TEST_F(FrameReuseTest, FramesReusedThroughRandomEditsEqualFreshOnes)
{
    const CarriedOver carried = reusedThroughRandomEdits(
        sessionOf(u"# Title\n\none ~~two~~ three\n\n- item one\n- item [two](https://example.com)\n\n"
                  u"> quoted words\n\n```\ncode line\n```\n\n| a | b |\n|---|---|\n| c | d |\n\n"
                  u"wrapped [by](https://example.org) hand\nover ==three== lines\nof ~~prose~~ here\n\n"
                  u"last ==marked== words here\n"),
        11, 80);
    EXPECT_GT(carried.kept, 80u * 3) << "most layouts are carried over";
}

// Formulas and pictures (a table cell's among them) reserve their room in the frame's own text: the
// paragraphs without any are still moved as they were, and each frame equals the one made from nothing.
TEST_F(FrameReuseTest, FramesBesideFormulasAndPicturesReusedThroughRandomEditsEqualFreshOnes)
{
    const CarriedOver carried = reusedThroughRandomEdits(
        sessionOf(u"# Title\n\nArea $r^2$ of it\n\none ~~two~~ three\n\n$$\na+b\n$$\n\n"
                  u"- item ![pic](missing.png)\n- item [two](https://example.com)\n\n"
                  u"| a | b |\n|---|---|\n| $c$ | d |\n\nwords here\n\nmore [by](https://example.org) words\n\n"
                  u"last ==marked== words here\n"),
        12, 80);
    EXPECT_GT(carried.kept, 80u * 3) << "most layouts are carried over";
    EXPECT_GT(carried.moved, 80u * 2) << "most of them only moved";
}

// A document of `count` one-line paragraphs ("word 0" …), one item each, with `blocks` standing in for the
// paragraphs they are keyed to.
std::u16string paragraphsWith(std::size_t count, const std::vector<std::pair<std::size_t, std::u16string>>& blocks)
{
    std::u16string markdown;
    for (std::size_t k = 0; k < count; ++k) {
        const auto block = std::find_if(blocks.begin(), blocks.end(), [k](const auto& b) { return b.first == k; });
        if (block != blocks.end()) {
            markdown += block->second;
            continue;
        }
        const std::string number = std::to_string(k);
        markdown += u"word " + std::u16string(number.begin(), number.end()) + u"\n\n";
    }
    return markdown;
}

// After an edit below whole chunks of items, a frame takes those chunks over from the previous frame
// without placing their items again (their pictures and formulas placed where they stood), and is the frame
// placed from nothing. Chunks that hold an item a frame lays out again (a code block) or that the edit may
// have changed are placed again.
TEST_F(FrameReuseTest, ChunksOfItemsAboveAnEditAreTakenOverAsPlaced)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::u16string>> blocks;
        std::u16string editAfter; // the edit replaces `removed` units right after the first of this text
        std::size_t removed;
        std::u16string inserted;
        std::size_t taken; // items whose chunks the frame shares with the previous one
    };
    const Case cases[] = {
        {"a letter on the first screen", {}, u"word 10", 0, u"x", 0},
        {"a letter far below", {}, u"word 600", 0, u"x", 512},
        {"a letter in the first item of a chunk", {}, u"word 256", 0, u"x", 256},
        {"a letter at the end of a chunk's last item", {}, u"word 255", 0, u"x", 0},
        {"a paragraph split on the first screen", {}, u"word 60", 0, u"\n\n", 0},
        {"a paragraph split below two chunks", {}, u"word 600", 0, u"\n\n", 512},
        {"two paragraphs joined below two chunks", {}, u"word 599", 2, u"", 512},
        {"a paragraph deleted below two chunks", {}, u"word 599\n\n", 10, u"", 512},
        {"typing at the end", {}, u"word 799", 0, u"x", 768},
        {"headings, rules, lists and a table above",
         {{20, u"# Title\n\n"}, {30, u"---\n\n"}, {40, u"- a\n- b\n\n"}, {50, u"| a | b |\n|---|---|\n| c | d |\n\n"}},
         u"word 600", 0, u"x", 512},
        {"a code block in the second chunk", {{300, u"```\ncode\n```\n\n"}}, u"word 600", 0, u"x", 256},
        {"a picture on the first screen", {{5, u"See ![pic](missing.png) here\n\n"}}, u"word 600", 0, u"x", 512},
        {"a formula in the second chunk", {{300, u"Area $r^2$ here\n\n"}}, u"word 600", 0, u"x", 512},
        {"right-to-left words in the second chunk", {{300, u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n\n"}},
         u"word 600", 0, u"x", 512},
        // The typography is made again from the top: nothing is proven unchanged.
        {"a blank line loosens a list two chunks down",
         {{440, u"- a\n- b\n- c\n- d\n- e\n- f\n- g\n- h\n\n"}}, u"- d", 0, u"\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string markdown = paragraphsWith(800, c.blocks);
        TMBLoftraSession session = sessionOf(markdown);
        const FramesAroundEdit frames =
            framesAroundEdit(session, markdown.find(c.editAfter) + c.editAfter.size(), c.removed, c.inserted);
        ASSERT_TRUE(frames.after.defaultSnapshot->derivation);
        EXPECT_EQ(TMBSharedChunkPrefix(frames.reused.items, frames.previous.items), c.taken);
        expectSameFrame(frames.reused, frames.fresh);
        expectSameReadings(session, frames.reused, frames.fresh);
    }
}

// The items of `frame` in chunks taken over, moved, from the frame before it.
std::size_t movedItems(const TMBFlowLayoutFrame& frame)
{
    std::size_t moved = 0;
    for (std::size_t c = 0; c < frame.items.chunkCount(); ++c) {
        const auto chunk = frame.items.chunk(c);
        if (chunk.held && chunk.move.index) {
            moved += chunk.end - chunk.first;
        }
    }
    return moved;
}

// The items of `frame` in chunks it holds as `previous` holds them: the same storage at the same place, unmoved.
std::size_t itemsAsPlaced(const TMBFlowLayoutFrame& frame, const TMBFlowLayoutFrame& previous)
{
    std::size_t same = 0;
    for (std::size_t c = 0; c < frame.items.chunkCount(); ++c) {
        const auto chunk = frame.items.chunk(c);
        if (chunk.first < previous.items.size() &&
            frame.items.sameChunk(c, previous.items, previous.items.chunkOf(chunk.first))) {
            same += chunk.end - chunk.first;
        }
    }
    return same;
}

// After an edit above whole chunks of items, a frame takes those chunks over from the previous frame moved
// (lower or higher by the change in height above them, tied to the new index) without placing their items
// again, and is the frame placed from nothing (801 items: the document's end is an empty slot). A code or
// HTML block moves with its chunk, rebound to the new index, and a paragraph's pictures and formulas with
// their lines (prepared and placed on them again). Chunks that hold an item a frame lays out again (a math
// block, a table with a formula in a cell) are placed again; an edit that changes the number of items (a paragraph split or
// deleted, a list item added or joined) takes the chunks below over as one that keeps it. Past such a chunk,
// those above the edit are taken over too, as placed (moved where they hold a text block), unless the item
// after one is edited (its spacing above it).
TEST_F(FrameReuseTest, ChunksOfItemsAroundAnEditAreTakenOverMoved)
{
    const std::u16string wrapping(300, u'w');
    std::u16string longList; // tight until a blank line between two of its items makes every item loose
    for (int k = 0; k < 590; ++k) {
        const std::string number = std::to_string(k);
        longList += u"- i" + std::u16string(number.begin(), number.end()) + u"\n";
    }
    longList += u"\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::u16string>> blocks;
        std::u16string editAfter; // the edit replaces `removed` units right after the first of this text
        std::size_t removed;
        std::u16string inserted;
        std::size_t moved;    // items in chunks taken over moved
        std::size_t asPlaced; // items in chunks taken over as the previous frame holds them
    };
    const Case cases[] = {
        {"a letter on the first screen", {}, u"word 10", 0, u"x", 545, 0},
        {"a letter far below", {}, u"word 600", 0, u"x", 33, 512},
        {"a letter in the last chunk", {}, u"word 790", 0, u"x", 0, 768},
        {"a letter deleted", {}, u"wor", 1, u"", 545, 0},
        {"a paragraph grows by lines", {}, u"word 10", 0, u" " + wrapping, 545, 0},
        {"a paragraph shrinks by lines", {{10, u"long " + wrapping + u"\n\n"}}, u"long ", 250, u"", 545, 0},
        {"a paragraph split", {}, u"word 60", 0, u"\n\n", 545, 0},
        {"a paragraph deleted", {}, u"word 59\n\n", 9, u"", 545, 0},
        {"headings, rules, lists and a table below",
         {{300, u"# Title\n\n"},
          {310, u"---\n\n"},
          {320, u"- a\n- b\n\n"},
          {330, u"| a | b |\n|---|---|\n| c | d |\n\n"}},
         u"word 10", 0, u"x", 546, 0},
        {"a code block in the third chunk", {{600, u"```\ncode\n```\n\n"}}, u"word 10", 0, u"x", 545, 0},
        {"a code block with an empty line below", {{300, u"```\ncode\n\nmore\n```\n\n"}}, u"word 10", 0, u"x", 545, 0},
        {"an HTML block in the first chunk, a letter far below", {{10, u"<div>\nhtml\n</div>\n\n"}}, u"word 600",
         0, u"x", 289, 256},
        {"a picture in the second chunk", {{300, u"See ![pic](missing.png) here\n\n"}}, u"word 10", 0, u"x", 545, 0},
        {"a formula in the second chunk", {{300, u"Area $r^2$ here\n\n"}}, u"word 10", 0, u"x", 545, 0},
        {"formulas on the lines of a wrapped paragraph moved down by lines",
         {{300, u"a $x$ paragraph " + wrapping + u" $y^2$ more " + wrapping + u" and $z$ end\n\n"}}, u"word 10", 0,
         u" " + wrapping, 545, 0},
        {"formulas and a picture in the third chunk moved up by lines",
         {{10, u"long " + wrapping + u"\n\n"}, {600, u"$a$ and ![pic](missing.png) then $b$\n\n"}}, u"long ", 250,
         u"", 545, 0},
        {"a math block in the second chunk", {{300, u"$$\na+b\n$$\n\n"}}, u"word 10", 0, u"x", 289, 0},
        {"a formula in a table cell in the second chunk", {{300, u"| $c$ | d |\n|---|---|\n| e | f |\n\n"}},
         u"word 10", 0, u"x", 289, 0},
        {"a formula in the first chunk, a letter far below", {{10, u"Area $r^2$ here\n\n"}}, u"word 600", 0, u"x",
         33, 512},
        {"a math block in the first chunk, a letter far below", {{10, u"$$\na+b\n$$\n\n"}}, u"word 600", 0, u"x", 33,
         256},
        {"a picture in the first chunk, a letter far below", {{10, u"See ![pic](missing.png) here\n\n"}},
         u"word 600", 0, u"x", 33, 512},
        {"a code block in the first chunk, a letter far below", {{10, u"```\ncode\n```\n\n"}}, u"word 600", 0,
         u"x", 289, 256},
        {"a heading made of the item after a chunk", {{10, u"```\ncode\n```\n\n"}}, u"word 511\n\n", 0, u"# ", 289, 0},
        {"a long list made loose far down", {{5, u"```\ncode\n```\n\n"}, {10, longList}}, u"- i580\n", 0, u"\n", 622, 0},
        {"right-to-left words in the last chunk",
         {{780, u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n\n"}},
         u"word 10",
         0,
         u"x",
         545, 0},
        {"a letter in a list", {{100, u"- a\n- b\n- c\n\n"}}, u"- b", 0, u"x", 547, 0},
        {"Return adding a list item", {{100, u"- a\n- b\n- c\n\n"}}, u"- b", 0, u"\n- ", 547, 0},
        {"Backspace joining two list items", {{100, u"- a\n- b\n- c\n\n"}}, u"- a", 3, u"", 547, 0},
        {"a letter in a table cell", {{100, u"| a | b |\n|---|---|\n| c | d |\n\n"}}, u"| c", 0, u"x", 545, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string markdown = paragraphsWith(800, c.blocks);
        TMBLoftraSession session = sessionOf(markdown);
        const FramesAroundEdit frames =
            framesAroundEdit(session, markdown.find(c.editAfter) + c.editAfter.size(), c.removed, c.inserted);
        ASSERT_TRUE(frames.after.defaultSnapshot->derivation);
        EXPECT_EQ(movedItems(frames.reused), c.moved);
        EXPECT_EQ(itemsAsPlaced(frames.reused, frames.previous), c.asPlaced);
        expectSameFrame(frames.reused, frames.fresh);
        expectSameReadings(session, frames.reused, frames.fresh);
    }
}

// A chunk holding a picture is taken over only as the loader has the picture now: a raster decoded after
// the previous frame is drawn by the next, the chunk still moved; a picture drawn again at another size lays
// its chunk out again. Each frame is the frame placed from nothing.
TEST_F(FrameReuseTest, AMovedChunkShowsItsPictureAsTheLoaderHasItNow)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tmb-moved-picture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "picture.bin").string();
    // The picture's size is its file's length by 4 points; its raster is decoded in the background.
    std::vector<std::function<std::function<void()>()>> queued;
    const auto loader = std::make_shared<TMBLocalImageLoader>(
        [](std::span<const unsigned char> bytes) {
            return std::optional<Graphics::Size>(Graphics::Size{double(bytes.size()), 4});
        },
        [](std::span<const unsigned char>, Graphics::Size size) {
            return std::optional<Graphics::Image>(Graphics::Image::create(int(size.width), int(size.height)));
        },
        [&queued](std::function<std::function<void()>()> work) { queued.push_back(std::move(work)); });
    const TMBAssetEnvironment environment{.colors = Graphics::defaultSystemColors(), .images = loader};
    const auto framed = [&](const TMBLoftraSession& session, const TMBWritingTypography& typography,
                            const TMBFlowLayoutFrame* previous) {
        TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
        operands.width = 600;
        operands.gap = 12;
        operands.indentStep = TMBWritingContainerIndent(session, typography);
        operands.previous = previous;
        operands.environment = environment;
        return TMBPrepareFlowFrame(session, operands);
    };
    std::ofstream(path) << std::string(40, 'p');
    const std::u16string markdown = paragraphsWith(800, {{300, u"See ![pic](" + TMBFromUTF8(path) + u") here\n\n"}});
    TMBLoftraSession session = sessionOf(markdown);
    TMBWritingTypography typography = typographyOf(session);
    TMBFlowLayoutFrame frame = framed(session, typography, nullptr);
    ASSERT_EQ(frame.assets.size(), 1u);
    ASSERT_FALSE(frame.assets[0].image) << "decoding";
    ASSERT_EQ(queued.size(), 1u);
    queued[0]()();

    struct Step {
        const char* name;
        std::size_t pictureBytes; // the picture's file before the step's letter
        std::size_t moved;
    };
    const Step steps[] = {{"the raster decoded since", 40, 545}, {"the picture drawn again wider", 80, 289}};
    std::uint64_t at = markdown.find(u"word 10") + 7;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (std::filesystem::file_size(path) != step.pictureBytes) {
            std::ofstream(path) << std::string(step.pictureBytes, 'p');
        }
        session.replaceSource({at, at}, u"x");
        ++at;
        TMBWritingTypography after = typographyOf(session, &typography);
        TMBFlowLayoutFrame reused = framed(session, after, &frame);
        for (auto& work : queued) {
            work()();
        }
        queued.clear();
        const TMBFlowLayoutFrame fresh = framed(session, after, nullptr);
        EXPECT_EQ(movedItems(reused), step.moved);
        ASSERT_EQ(reused.assets.size(), 1u);
        EXPECT_EQ(reused.assets[0].width, double(step.pictureBytes));
        EXPECT_EQ(reused.assets[0].image.has_value(), step.pictureBytes == 40) << "a new picture decodes again";
        expectSameFrame(reused, fresh);
        expectSameReadings(session, reused, fresh);
        typography = std::move(after);
        frame = std::move(reused);
    }
    std::filesystem::remove_all(folder);
}

// Chunks taken over moved are taken over again by the frames after them, their moves added, through many
// keys above them; each frame is the frame placed from nothing.
TEST_F(FrameReuseTest, MovedChunksAreMovedAgainByLaterKeys)
{
    const std::u16string markdown = paragraphsWith(800, {{500, u"# Title\n\n"}});
    TMBLoftraSession session = sessionOf(markdown);
    TMBWritingTypography typography = typographyOf(session);
    TMBFlowLayoutFrame frame = frameOf(session, typography);
    const std::u16string wrapping(120, u'w');
    const std::u16string keys[] = {u"x", u" " + wrapping, u"y", u" " + wrapping + u" " + wrapping, u"z"};
    std::uint64_t at = markdown.find(u"word 20") + 7;
    for (const std::u16string& key : keys) {
        SCOPED_TRACE(testing::Message() << "after " << key.size() << " units");
        session.replaceSource({at, at}, key);
        at += key.size();
        TMBWritingTypography after = typographyOf(session, &typography);
        TMBFlowLayoutFrame reused = frameOf(session, after, 600, &frame);
        EXPECT_EQ(movedItems(reused), 545u);
        expectSameFrame(reused, frameOf(session, after));
        typography = std::move(after);
        frame = std::move(reused);
    }
}

// A frame finished in slices after the first screen knows its chunks as a frame laid out at once does, also
// past paragraphs longer than a slice laid out in parts: the frame after a key far below takes those above the
// key over, and the frame after a key far below or near the top is the frame laid out from nothing, its caret,
// selections and hits those of that frame.
TEST_F(FrameReuseTest, AFrameFinishedInSlicesHandsItsChunksToTheFrameAfterAKey)
{
    std::u16string longParagraph;
    for (int k = 0; k < 90; ++k) {
        longParagraph += u"Words of a long paragraph, sentence " + TMBFromUTF8(std::to_string(k)) + u", run on. ";
    }
    longParagraph += u"\n\n";
    const std::vector<std::pair<std::size_t, std::u16string>> longOnes = {
        {100, longParagraph}, {300, longParagraph}, {500, longParagraph}};
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::u16string>> blocks;
        std::u16string typedAfter;
        std::size_t sharedItems; // the items in the chunks above the key
    };
    const Case cases[] = {
        {"short paragraphs, a key far below", {}, u"word 600", 512},
        {"paragraphs longer than a slice, a key far below", longOnes, u"word 600", 512},
        {"paragraphs longer than a slice, a key near the top", longOnes, u"word 3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string markdown = paragraphsWith(800, c.blocks);
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography before = typographyOf(session);
        TMBFlowLayoutFrame previous = frameOf(session, before, 600, nullptr, 200);
        ASSERT_TRUE(previous.deferredFrom);
        std::size_t parts = 0;
        while (previous.deferredFrom) {
            TMBFlowFrameOperands operands = TMBFrameOperandsOf(before);
            operands.width = 600;
            operands.gap = 12;
            operands.indentStep = TMBWritingContainerIndent(session, before);
            operands.previous = &previous;
            operands.layoutBudget = 3000;
            previous = TMBPrepareFlowFrame(session, operands);
            parts += TMBPartlyLaidUntil(previous).has_value();
        }
        EXPECT_EQ(parts > 0, !c.blocks.empty()) << parts << " slices ended in a paragraph laid out in part";
        const std::uint64_t at = markdown.find(c.typedAfter) + c.typedAfter.size();
        session.replaceSource({at, at}, u"x");
        const TMBWritingTypography after = typographyOf(session, &before);
        const TMBFlowLayoutFrame reused = frameOf(session, after, 600, &previous);
        EXPECT_EQ(TMBSharedChunkPrefix(reused.items, previous.items), c.sharedItems);
        const TMBFlowLayoutFrame fresh = frameOf(session, after);
        expectSameFrame(reused, fresh);
        if (!c.blocks.empty()) { // (AFrameFinishedInSlicesEqualsOneLaidOutAtOnce reads short ones)
            expectSameReadings(session, reused, fresh);
        }
    }
}

// Over a document of many chunks of items of every kind, through random edits: each frame, most of its
// chunks taken over, is the frame prepared from nothing.
TEST_F(FrameReuseTest, FramesOfManyChunksReusedThroughRandomEditsEqualFreshOnes)
{
    std::u16string markdown;
    for (int part = 0; part < 60; ++part) {
        markdown += u"# Title\n\none ~~two~~ three\n\n- item one\n- item [two](https://example.com)\n\n"
                    u"> quoted words\n\n| a | b |\n|---|---|\n| c | d |\n\n---\n\n"
                    u"wrapped [by](https://example.org) hand\nover ==three== lines\n\nlast words here\n\n";
        if (part == 30) {
            markdown += u"```\ncode\n\nwith an empty line\n```\n\n<div>\nhtml\n</div>\n\n";
        }
    }
    markdown += u"```\ncode line\n```\n\nArea $r^2$ here\n";
    reusedThroughRandomEdits(sessionOf(markdown), 13, 12);
}

// A document laid out down to a place on the page and finished by a second frame made from the first:
// the second is the frame laid out at once, with every layout of the first carried over, so the caret,
// selections and hit tests are exact in the part laid out late.
TEST_F(FrameReuseTest, AFrameFinishedLaterEqualsOneLaidOutAtOnce)
{
    const TMBLoftraSession session =
        sessionOf(u"# Title\n\none ~~two~~ three\nwrapped by hand\n\n- item one\n- item [two](https://example.com)\n\n"
                  u"> quoted words\n\n```\ncode line\n```\n\n| a | b |\n|---|---|\n| c | d |\n\n---\n\n"
                  u"last ==marked== words here\n");
    const TMBWritingTypography typography = typographyOf(session);
    const TMBFlowLayoutFrame fresh = frameOf(session, typography);
    ASSERT_TRUE(fresh.contentHeight);
    const double lastTop = fresh.items.back().origin->y;
    for (const double until : {0.0, 30.0, lastTop / 2, lastTop - 1}) {
        SCOPED_TRACE(testing::Message() << "laid out until " << until);
        const TMBFlowLayoutFrame first = frameOf(session, typography, 600, nullptr, until);
        ASSERT_TRUE(first.deferredFrom);
        const std::size_t deferred = *first.deferredFrom;
        EXPECT_GT(deferred, 0u) << "the item at the top is always laid out";
        EXPECT_LT(deferred, first.items.size());
        EXPECT_FALSE(first.contentHeight);
        for (std::size_t i = 0; i < first.items.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "item " << i);
            const TMBPlacedFlowItem& placed = first.items[i];
            if (i < deferred) {
                EXPECT_EQ(placed.origin, fresh.items[i].origin);
                EXPECT_EQ(placed.height, fresh.items[i].height);
                continue;
            }
            EXPECT_EQ(placed.kind, TMBPlacementKind::pending);
            EXPECT_FALSE(placed.origin);
            EXPECT_FALSE(placed.paragraph || placed.table || placed.textBlock) << "left for later, not laid out";
        }
        EXPECT_GT(fresh.items[deferred].origin->y, until);
        EXPECT_LE(fresh.items[deferred - 1].origin->y - TMBCodeInset::top, until) << "and no item more";

        const TMBFlowLayoutFrame finished = frameOf(session, typography, 600, &first);
        EXPECT_FALSE(finished.deferredFrom);
        expectSameFrame(finished, fresh);
        expectSameReadings(session, finished, fresh);
        EXPECT_EQ(keptLayouts(finished, first), keptLayouts(first, first)) << "nothing laid out twice";
    }
    EXPECT_FALSE(frameOf(session, typography, 600, nullptr, lastTop).deferredFrom)
        << "a document whose last item starts above the place is laid out whole";
}

// The end of a document laid out in slices, each frame made from the one before and reaching a little
// further (by a height or by an amount of text): every slice takes the items laid out before as they are,
// with their formulas and pictures, and lays out only new ones, no more than its budget allows, and the
// last equals the frame laid out at once, so the caret, selections and hit tests are exact in the parts
// laid out late. The page's estimate of the height is near the measured one once half the text is laid
// out, and meets it at the end.
TEST_F(FrameReuseTest, AFrameFinishedInSlicesEqualsOneLaidOutAtOnce)
{
    std::u16string markdown;
    for (int k = 0; k < 6; ++k) {
        markdown += u"# Part\n\none ~~two~~ three\nwrapped by hand\n\n- item one\n- item [two](https://example.com)\n\n"
                    u"> quoted words\n\n```\ncode line\n```\n\n| a | b |\n|---|---|\n| $c^2$ | d |\n\n---\n\n"
                    u"Area $r^2$ of it ![pic](missing.png)\n\n$$\na+b\n$$\n\n"
                    u"some ==marked== words here that run on long enough to wrap onto a second line\n\n";
    }
    const TMBLoftraSession session = sessionOf(markdown);
    const TMBWritingTypography typography = typographyOf(session);
    const TMBFlowLayoutFrame fresh = frameOf(session, typography);
    ASSERT_TRUE(fresh.contentHeight);
    // A table's units count twice: its cells are set once more to measure their columns.
    const auto work = [](const TMBPlacedFlowItem& placed) {
        const std::uint64_t units = placed.item->projected.end - placed.item->projected.begin;
        return (placed.item->owner.kind == TMBBlockKind::table ? 2 * units : units) + 1;
    };
    struct Slicing {
        const char* name;
        double points;         // each slice reaches this far below the last one, or
        std::uint64_t units;   // lays out items of at most this many units (and one for each item)
    };
    const Slicing slicings[] = {
        {"20 points", 20, 0}, {"90 points", 90, 0}, {"400 points", 400, 0},
        {"1 unit", 0, 1},     {"60 units", 0, 60},  {"300 units", 0, 300},
    };
    for (const Slicing& slicing : slicings) {
        SCOPED_TRACE(slicing.name);
        std::vector<TMBFlowLayoutFrame> slices{frameOf(session, typography, 600, nullptr, 20)};
        while (slices.back().deferredFrom) {
            const TMBFlowLayoutFrame previous = slices.back(); // a copy: the vector grows below
            const std::size_t laidOut = *previous.deferredFrom;
            const TMBPlacedFlowItem& last = previous.items[laidOut - 1];
            const std::optional<double> estimate = TMBEstimatedContentHeight(previous);
            ASSERT_TRUE(estimate);
            const std::uint64_t units = std::u16string_view(fresh.basis->visual).size();
            if (previous.items[laidOut].item->projected.begin >= units / 2) {
                EXPECT_LE(std::abs(*estimate - *fresh.contentHeight), *fresh.contentHeight / 4)
                    << "estimated from " << laidOut << " items";
            }
            TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
            operands.width = 600;
            operands.gap = 12;
            operands.indentStep = TMBWritingContainerIndent(session, typography);
            operands.previous = &previous;
            if (slicing.units > 0) {
                operands.layoutBudget = slicing.units;
            } else {
                operands.layoutUntil = last.origin->y + *last.height + slicing.points;
            }
            slices.push_back(TMBPrepareFlowFrame(session, operands));
            const TMBFlowLayoutFrame& next = slices.back();
            const std::size_t reached = next.deferredFrom.value_or(next.items.size());
            ASSERT_GT(reached, laidOut) << "every slice lays out more";
            if (next.deferredFrom) {
                const std::uint64_t pending = next.items[reached].item->projected.begin;
                EXPECT_TRUE(std::all_of(next.assets.begin(), next.assets.end(), [pending](const auto& prepared) {
                    return prepared.asset.visual.begin < pending;
                })) << "no formula or picture is prepared for the part left for later";
            }
            for (std::size_t i = 0; i < laidOut; ++i) {
                EXPECT_EQ(next.items[i].origin, previous.items[i].origin);
                EXPECT_EQ(next.items[i].paragraph, previous.items[i].paragraph) << "taken as it was, item " << i;
                EXPECT_EQ(next.items[i].table, previous.items[i].table);
                EXPECT_EQ(next.items[i].textBlock, previous.items[i].textBlock);
            }
            if (slicing.units > 0) {
                std::uint64_t spent = 0;
                for (std::size_t i = laidOut; i < reached; ++i) {
                    spent += work(next.items[i]);
                }
                if (reached > laidOut + 1) {
                    EXPECT_LE(spent, slicing.units) << "the slice stops before an item that would overspend its budget";
                }
                if (next.deferredFrom) {
                    EXPECT_GT(spent + work(next.items[reached]), slicing.units) << "and not before";
                }
            }
        }
        EXPECT_GT(slices.size(), 3u);
        const TMBFlowLayoutFrame& finished = slices.back();
        expectSameFrame(finished, fresh);
        expectSameReadings(session, finished, fresh);
        EXPECT_EQ(TMBEstimatedContentHeight(finished), fresh.contentHeight) << "the estimate meets the height";
    }
}

// Paragraphs the slices lay out below the screen keep only a summary of their lines (their height and first
// line) until something reads the lines: the list marks, task marks and quote bars read the summary alone,
// and what the lines laid out again give (lines, carets, selections, hit tests, decorations) is the frame
// laid out at once, as opened, after a key typed near the top and after one typed far down.
TEST_F(FrameReuseTest, ParagraphsLaidOutBelowTheScreenKeepASummaryUntilRead)
{
    std::u16string markdown;
    for (int k = 0; k < 12; ++k) {
        markdown += u"# Part\n\nWords of a paragraph with a [link](https://example.com) that run on long enough "
                    u"to wrap onto a second line at this width.\n\n- item one\n- [ ] a task\n\n> quoted words\n"
                    u"> over two lines\n\n1. first\n2. second\n\n";
    }
    struct Case {
        const char* name;
        std::optional<std::uint64_t> typedAt; // a source offset
    };
    const Case cases[] = {
        {"as opened", std::nullopt}, {"a key near the top", 12}, {"a key far down", markdown.size() - 30}};
    const auto marksAndBars = [](const TMBWritingPresentation& presentation) {
        std::vector<std::tuple<double, double, double, bool, std::uint64_t>> marks;
        for (const TMBListMark& mark : presentation.listMarks) {
            marks.emplace_back(mark.x, mark.y, mark.height, mark.task, mark.itemIndex);
        }
        std::vector<TMBFlowRect> bars(presentation.quoteBars.begin(), presentation.quoteBars.end());
        return std::pair(marks, bars);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography typography = typographyOf(session);
        TMBFlowLayoutFrame sliced = frameOf(session, typography, 300, nullptr, 60);
        while (sliced.deferredFrom) {
            TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
            operands.width = 300;
            operands.gap = 12;
            operands.indentStep = TMBWritingContainerIndent(session, typography);
            operands.previous = &sliced;
            operands.layoutBudget = 200;
            sliced = TMBPrepareFlowFrame(session, operands);
        }
        const TMBFlowLayoutFrame whole = frameOf(session, typography, 300);
        std::vector<std::size_t> far;
        for (std::size_t i = 0; i < sliced.items.size(); ++i) {
            const TMBPlacedFlowItem& placed = sliced.items[i];
            if (!placed.paragraph || !detail::unread(placed.paragraph->local)) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "item " << i);
            far.push_back(i);
            const TMBParagraphLinesSummary kept = placed.paragraph->local.summary();
            const TMBParagraphLinesSummary laid = whole.items[i].paragraph->local.summary();
            EXPECT_EQ(kept.lineCount, laid.lineCount);
            EXPECT_EQ(kept.height, laid.height);
            EXPECT_EQ(kept.firstTop, laid.firstTop);
            EXPECT_EQ(kept.firstHeight, laid.firstHeight);
            EXPECT_EQ(kept.firstBaseline, laid.firstBaseline);
            EXPECT_EQ(placed.height, whole.items[i].height);
        }
        EXPECT_GT(far.size(), sliced.items.size() / 2) << "most items are paragraphs below the first screen";

        const double indent = TMBWritingContainerIndent(session, typography);
        TMBWritingPresentation decorated{.frame = sliced};
        TMBPrepareContainerDecorations(decorated, typography, indent, 0, Graphics::defaultSystemColors());
        TMBWritingPresentation decoratedWhole{.frame = whole};
        TMBPrepareContainerDecorations(decoratedWhole, typography, indent, 0, Graphics::defaultSystemColors());
        EXPECT_EQ(marksAndBars(decorated), marksAndBars(decoratedWhole));
        EXPECT_TRUE(std::all_of(far.begin(), far.end(), [&](std::size_t i) {
            return detail::unread(sliced.items[i].paragraph->local);
        })) << "marks and bars lay no far paragraph out again";

        if (c.typedAt) {
            session.replaceSource({*c.typedAt, *c.typedAt}, u"w");
            const TMBWritingTypography after = typographyOf(session, &typography);
            const TMBFlowLayoutFrame typed = frameOf(session, after, 300, &sliced);
            const TMBFlowLayoutFrame typedWhole = frameOf(session, after, 300);
            expectSameFrame(typed, typedWhole);
            expectSameReadings(session, typed, typedWhole);
        } else {
            expectSameFrame(sliced, whole);
            expectSameReadings(session, sliced, whole);
        }
    }
}

// A slice keeps to its budget: it stops before an item that would overspend it (so a table too large for
// what is left starts a slice of its own), and lays out in part a paragraph longer than the whole budget, the
// parts continued slice by slice. Laid out below the screen to its end, that paragraph keeps a summary alone,
// as one laid out at once there does; the finished frame, read, is the frame laid out at once.
TEST_F(FrameReuseTest, ASliceKeepsToItsBudgetSplittingParagraphsLongerThanIt)
{
    std::u16string markdown = u"# Notes\n\nA first paragraph on the first screen.\n\n";
    std::u16string longParagraph;
    for (int k = 0; k < 90; ++k) {
        longParagraph += u"Words of a long paragraph, sentence " + TMBFromUTF8(std::to_string(k)) + u", run on. ";
    }
    std::u16string table = u"| name | words |\n|---|---|\n";
    for (int k = 0; k < 24; ++k) {
        table += u"| row " + TMBFromUTF8(std::to_string(k)) + u" | a few words in a cell |\n";
    }
    for (int k = 0; k < 3; ++k) {
        markdown += u"Some words of a paragraph before the long one, short enough to lay out whole.\n\n" +
                    longParagraph + u"\n\n" + u"A paragraph before the table.\n\n" + table + u"\n";
    }
    const TMBLoftraSession session = sessionOf(markdown);
    const TMBWritingTypography typography = typographyOf(session);
    const TMBFlowLayoutFrame fresh = frameOf(session, typography);
    ASSERT_TRUE(fresh.contentHeight);
    constexpr std::uint64_t budget = 1500;
    const auto units = [](const TMBPlacedFlowItem& placed) {
        return placed.item->projected.end - placed.item->projected.begin;
    };
    const auto work = [&](const TMBPlacedFlowItem& placed) {
        return (placed.item->owner.kind == TMBBlockKind::table ? 2 * units(placed) : units(placed)) + 1;
    };
    std::size_t longOnes = 0;
    std::size_t tables = 0;
    for (std::size_t i = 0; i < fresh.items.size(); ++i) {
        longOnes += fresh.items[i].kind == TMBPlacementKind::paragraph && units(fresh.items[i]) > 2 * budget;
        tables += fresh.items[i].kind == TMBPlacementKind::table && work(fresh.items[i]) > budget / 2;
    }
    ASSERT_EQ(longOnes, 3u);
    ASSERT_EQ(tables, 3u);

    std::vector<TMBFlowLayoutFrame> slices{frameOf(session, typography, 600, nullptr, 40)};
    std::size_t parts = 0;
    while (slices.back().deferredFrom) {
        const TMBFlowLayoutFrame previous = slices.back(); // a copy: the vector grows below
        TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
        operands.width = 600;
        operands.gap = 12;
        operands.indentStep = TMBWritingContainerIndent(session, typography);
        operands.previous = &previous;
        operands.layoutBudget = budget;
        slices.push_back(TMBPrepareFlowFrame(session, operands));
        const TMBFlowLayoutFrame& next = slices.back();
        // The part of the slice's first item the frame before laid out already, and of its last one what
        // this slice laid out, when either is a paragraph laid out in part.
        const std::optional<std::uint64_t> begunUntil = TMBPartlyLaidUntil(previous);
        const std::optional<std::uint64_t> laidUntil = TMBPartlyLaidUntil(next);
        const std::size_t first = *previous.deferredFrom - (begunUntil ? 1 : 0);
        const std::size_t end = next.deferredFrom.value_or(next.items.size());
        SCOPED_TRACE(testing::Message() << "slice of items " << first << " to " << end);
        ASSERT_GT(end, first);
        std::uint64_t spent = 0;
        for (std::size_t i = first; i < end; ++i) {
            const TMBPlacedFlowItem& placed = next.items[i];
            const std::uint64_t from = i == first && begunUntil ? *begunUntil : placed.item->projected.begin;
            const std::uint64_t until = i + 1 == end && laidUntil ? *laidUntil : placed.item->projected.end;
            spent += until - from + (placed.kind == TMBPlacementKind::table ? units(placed) : 0) + 1;
        }
        if (laidUntil) {
            ++parts;
            // Its lines end where the budget runs out: within one line (a few hundred units) of it.
            EXPECT_LE(spent, budget + 300) << "a part keeps to the budget";
        } else if (end > first + 1) {
            EXPECT_LE(spent, budget) << "the slice stops before an item that would overspend its budget";
        }
        // (A slice that finishes a paragraph laid out in part counts the whole of it, and ends there.)
        if (next.deferredFrom && !laidUntil && !begunUntil) {
            EXPECT_GT(spent + work(next.items[end]), budget) << "and not before";
        }
    }
    EXPECT_GE(parts, 6u) << "each long paragraph was laid out in parts";
    const TMBFlowLayoutFrame& finished = slices.back();
    for (std::size_t i = 0; i < finished.items.size(); ++i) {
        const TMBPlacedFlowItem& placed = finished.items[i];
        if (placed.kind == TMBPlacementKind::paragraph && units(placed) > 2 * budget) {
            SCOPED_TRACE(testing::Message() << "long paragraph " << i);
            EXPECT_TRUE(detail::unread(placed.paragraph->local)) << "kept as a summary once laid out to its end";
            const TMBParagraphLinesSummary kept = placed.paragraph->local.summary();
            const TMBParagraphLinesSummary laid = fresh.items[i].paragraph->local.summary();
            EXPECT_EQ(kept.lineCount, laid.lineCount);
            EXPECT_EQ(kept.height, laid.height);
            EXPECT_EQ(kept.firstBaseline, laid.firstBaseline);
        }
    }
    expectSameFrame(finished, fresh);
    expectSameReadings(session, finished, fresh);
}

// A key in a long document reads its new writing text through the pieces it is held in: neither the frame
// made after it (laid out only down to the screen, as before the first slices), nor its estimated height,
// nor the caret's selection plan joins the text into one string.
TEST_F(FrameReuseTest, AKeyLeavesTheWritingTextInPieces)
{
    std::u16string markdown;
    for (int paragraph = 0; paragraph < 400; ++paragraph) {
        markdown += u"## Part\n\nA paragraph of words that runs on for a while, then stops.\n\n";
    }
    struct Case {
        const char* name;
        std::uint64_t at; // a source offset typed at
    };
    const Case cases[] = {
        {"near the start", 20}, {"in the middle", markdown.size() / 2}, {"near the end", markdown.size() - 10}};
    for (const Case& typed : cases) {
        SCOPED_TRACE(typed.name);
        TMBLoftraSession session = sessionOf(markdown);
        const TMBWritingTypography before = typographyOf(session);
        const TMBFlowLayoutFrame previous = frameOf(session, before, 600, nullptr, 400);
        ASSERT_TRUE(previous.deferredFrom);
        session.replaceSource({typed.at, typed.at}, u"x");
        const TMBWritingTypography after = typographyOf(session, &before);
        const TMBPieceText& writing = *session.visualMap()->text;
        ASSERT_GT(writing.pieceCount(), 1u);
        const TMBFlowLayoutFrame frame = frameOf(session, after, 600, &previous, 400);
        ASSERT_TRUE(frame.deferredFrom);
        EXPECT_TRUE(TMBEstimatedContentHeight(frame));
        TMBFlowFragments(frame, session, session.visualSelectionSet());
        EXPECT_FALSE(writing.holdsView());
    }
}

// A paragraph too long to lay out at once (a log pasted as one paragraph) stops the first screen and each
// slice inside it: a frame lays out its first lines only, says where they end, and leaves the items after
// it for later; the next slice goes on from those lines. Each part's lines, carets and hit tests are the
// whole layout's, nothing past the part has geometry, the estimate of the height approaches the measured
// one, and the last slice equals the frame laid out at once.
TEST_F(FrameReuseTest, AParagraphTooLongToLayOutAtOnceIsLaidOutInParts)
{
    std::u16string markdown = u"# Log\n\n";
    for (int k = 0; k < 1100; ++k) {
        markdown += u"2026-12-16 05:22:" + TMBFromUTF8(std::to_string(10 + k % 50)) + u" request *served* " +
                    (k % 9 == 0 ? u"[home](https://example.com) " : u"") + u"in " +
                    TMBFromUTF8(std::to_string(k)) + u" ms\n";
    }
    markdown += u"\nafter the log\n\n- one\n- two\n";
    const TMBLoftraSession session = sessionOf(markdown);
    const TMBWritingTypography typography = typographyOf(session);
    const TMBFlowLayoutFrame fresh = frameOf(session, typography);
    ASSERT_TRUE(fresh.contentHeight);
    constexpr std::size_t log = 1;
    ASSERT_GE(fresh.items[log].item->projected.end - fresh.items[log].item->projected.begin,
              TMBPartlyLaidUnits);
    const std::vector<TMBSlice> allLines = fresh.items[log].paragraph->local->lineRanges();
    struct Slicing {
        const char* name;
        double points;       // each slice reaches this far below the last one, or
        std::uint64_t units; // lays out this many units
    };
    const Slicing slicings[] = {{"5000 points", 5000, 0}, {"12000 units", 0, 12000}};
    for (const Slicing& slicing : slicings) {
        SCOPED_TRACE(slicing.name);
        std::vector<TMBFlowLayoutFrame> slices{frameOf(session, typography, 600, nullptr, 200)};
        std::uint64_t laidBefore = 0;
        while (slices.back().deferredFrom) {
            const TMBFlowLayoutFrame previous = slices.back(); // a copy: the vector grows below
            if (const std::optional<std::uint64_t> laidUntil = TMBPartlyLaidUntil(previous)) {
                SCOPED_TRACE(testing::Message() << "laid until " << *laidUntil);
                EXPECT_EQ(previous.deferredFrom, log + 1);
                EXPECT_FALSE(previous.contentHeight);
                EXPECT_GT(*laidUntil, laidBefore) << "every part reaches further";
                laidBefore = *laidUntil;
                const TMBPlacedFlowItem& part = previous.items[log];
                ASSERT_TRUE(part.paragraph && part.paragraph->good());
                EXPECT_EQ(part.kind, TMBPlacementKind::paragraph);
                const std::vector<TMBSlice> lines = part.paragraph->local->lineRanges();
                ASSERT_LT(lines.size(), allLines.size());
                EXPECT_TRUE(std::equal(lines.begin(), lines.end(), allLines.begin())) << "the whole layout's lines";
                EXPECT_EQ(part.item->projected.begin + lines.back().end, *laidUntil);
                EXPECT_EQ(part.origin, fresh.items[log].origin);
                EXPECT_EQ(*part.height, part.paragraph->height());
                EXPECT_EQ(previous.items[log + 1].kind, TMBPlacementKind::pending);
                for (std::uint64_t offset = part.item->projected.begin; offset < *laidUntil; offset += 997) {
                    EXPECT_EQ(TMBFlowCaret(previous, offset, TMBSelectionEdge::leading),
                              TMBFlowCaret(fresh, offset, TMBSelectionEdge::leading))
                        << offset;
                }
                EXPECT_FALSE(TMBFlowCaret(previous, *laidUntil + 1, TMBSelectionEdge::leading))
                    << "no caret past the part laid out";
                const double bottom = part.origin->y + *part.height;
                for (double y = part.origin->y; y < bottom; y += 1999) {
                    const auto hitA = TMBHitFlow(previous, session, {40, y}, std::nullopt);
                    const auto hitB = TMBHitFlow(fresh, session, {40, y}, std::nullopt);
                    ASSERT_TRUE(hitA && hitB);
                    EXPECT_EQ(hitA->offset, hitB->offset);
                    EXPECT_EQ(hitA->top, hitB->top);
                }
                const std::optional<double> estimate = TMBEstimatedContentHeight(previous);
                ASSERT_TRUE(estimate);
                EXPECT_GT(*estimate, bottom);
                if (*laidUntil >= fresh.items[log].item->projected.end / 2) {
                    EXPECT_LE(std::abs(*estimate - *fresh.contentHeight), *fresh.contentHeight / 4);
                }
            }
            TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
            operands.width = 600;
            operands.gap = 12;
            operands.indentStep = TMBWritingContainerIndent(session, typography);
            operands.previous = &previous;
            if (slicing.units > 0) {
                operands.layoutBudget = slicing.units;
            } else {
                const TMBPlacedFlowItem& last = previous.items[*previous.deferredFrom - 1];
                operands.layoutUntil = last.origin->y + *last.height + slicing.points;
            }
            slices.push_back(TMBPrepareFlowFrame(session, operands));
            const TMBFlowLayoutFrame& next = slices.back();
            const std::optional<std::uint64_t> nextUntil = TMBPartlyLaidUntil(next);
            if (nextUntil && slicing.units > 0) {
                EXPECT_LT(*nextUntil - laidBefore, slicing.units + 200) << "a slice keeps to its budget";
            }
            EXPECT_EQ(next.items[0].paragraph, previous.items[0].paragraph) << "the heading is taken as it was";
        }
        EXPECT_GT(slices.size(), 3u);
        EXPECT_GT(laidBefore, 0u) << "the paragraph was laid out in parts";
        const TMBFlowLayoutFrame& finished = slices.back();
        EXPECT_FALSE(TMBPartlyLaidUntil(finished));
        EXPECT_EQ(finished.contentHeight, fresh.contentHeight);
        EXPECT_EQ(finished.inkAbove, fresh.inkAbove);
        EXPECT_EQ(finished.inkBelow, fresh.inkBelow);
        ASSERT_EQ(finished.items.size(), fresh.items.size());
        for (std::size_t i = 0; i < fresh.items.size(); ++i) {
            EXPECT_EQ(finished.items[i].kind, fresh.items[i].kind);
            EXPECT_EQ(finished.items[i].origin, fresh.items[i].origin);
            EXPECT_EQ(finished.items[i].height, fresh.items[i].height);
            ASSERT_TRUE(finished.items[i].paragraph && fresh.items[i].paragraph);
            EXPECT_EQ(finished.items[i].paragraph->local->lineRanges(), fresh.items[i].paragraph->local->lineRanges());
            EXPECT_EQ(TMBPlacedParagraphGeometry(finished, finished.items[i])->visual(),
                      TMBPlacedParagraphGeometry(fresh, fresh.items[i])->visual());
        }
        // Readings sampled down the paragraph's parts laid out late (each hit test reads its whole text).
        for (std::uint64_t offset = 0; offset <= std::u16string_view(fresh.basis->visual).size(); offset += 1009) {
            EXPECT_EQ(TMBFlowCaret(finished, offset, TMBSelectionEdge::trailing),
                      TMBFlowCaret(fresh, offset, TMBSelectionEdge::trailing))
                << offset;
        }
        for (double y = 0; y < *fresh.contentHeight; y += 1999) {
            const auto hitA = TMBHitFlow(finished, session, {250, y}, std::nullopt);
            const auto hitB = TMBHitFlow(fresh, session, {250, y}, std::nullopt);
            ASSERT_EQ(hitA.has_value(), hitB.has_value());
            if (hitA) {
                EXPECT_EQ(hitA->offset, hitB->offset);
                EXPECT_EQ(hitA->x, hitB->x);
            }
        }
    }
}

} // namespace
} // namespace TMB::Loftra
