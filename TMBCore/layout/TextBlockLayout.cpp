// Text block layout: walks the block hard line by hard line, measures empty lines from the explicit font
// (they have no glyphs to measure), wraps long lines without ever crossing a line feed, and adapts each
// line alone into caret geometry for the page. Unlike paragraphs, lines keep their natural height. The lines of a
// display formula stand centred in the width; code keeps to the left edge.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/MovedTextBlock.h"
#include "TMBCore/layout/TMBTextBlockLayout.h"
#include "TMBCore/platform/text/Typesetter.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

using namespace detail;

// Gate shared by fresh layout and rebinding: a block of a kind not listed here is refused by both
// with an exception.
bool textBlockKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode || kind == TMBBlockKind::htmlBlock ||
           kind == TMBBlockKind::mathBlock;
}

// Reads index.items[item] without a bounds check, so callers must check item first, as both
// callers here do.
TMBCTTextBlockBinding bindingOf(const TMBFlowOwnerIndex& index, std::size_t item, TMBWritingMode mode)
{
    const TMBFlowItem& flowItem = index.items[item];
    return {.basis = index.basis,
            .revision = index.revision,
            .mode = mode,
            .owner = flowItem.owner,
            .ancestors = flowItem.ancestors,
            .visual = flowItem.projected,
            .source = flowItem.source};
}

// Negative leading counts as zero: ascent 10, descent 3 and leading -1 give 13. Lines with text
// use the same formula, and rebinding compares this result exactly with a stored height, so a
// change here must reach those places too.
double emptyLineHeight(const Text::Font& font)
{
    return font.ascent() + font.descent() + std::max(font.leading(), 0.0);
}

} // namespace

// Failures come back in two ways. A stale index, an item out of range, an unsuitable owner or
// unresolved assets throw to the caller. An invalid_argument raised later, inside the try, becomes
// a returned layout with complete false and the reason in error, so callers must look at complete
// before using the result.
TMBCTTextBlockLayout TMBLayoutCTTextBlock(const TMBLoftraSession& session, const TMBFlowOwnerIndex& index,
                                          std::size_t item, const Text::AttributedString& backing, double width,
                                          const std::optional<Text::Font>& emptyLineFont,
                                          const std::vector<TMBPreparedFlowAsset>& prepared, TMBBackingCheck check,
                                          TMBLayoutPurpose purpose)
{
    if (!index.matches(session) || item >= index.items.size()) {
        throw std::invalid_argument("stale/absent text block index");
    }
    const TMBFlowItem& flowItem = index.items[item];
    if (flowItem.emptySlot || !textBlockKind(flowItem.owner.kind) ||
        !TMBFlowAssetsResolved(flowItem.owner, flowItem.assets, prepared)) {
        throw std::invalid_argument("text block requires genuine owner and resolved native assets");
    }
    TMBCTTextBlockLayout layout{.binding = bindingOf(index, item, sessionMode(session))};
    std::vector<Text::Line> lines;
    try {
        if (!finite(width) || width <= 0 || index.basis->visual.size() > maxTextIndex) {
            throw std::invalid_argument("text block backing/width/index domain invalid");
        }
        // The full text comparison runs only on request; with another check value the caller
        // answers for the backing matching the index.
        if (check == TMBBackingCheck::compare && backing.string() != index.basis->visual) {
            throw std::invalid_argument("text block full backing differs");
        }
        // From here start, end and feed count from the block's own beginning, and adding
        // projected.begin turns them into offsets of the whole visual text. With projected.begin
        // 100, local offset 7 is stored as 107.
        const TMBSlice projected = flowItem.projected;
        const Text::AttributedString local = backing.substring({projected.begin, projected.end});
        const std::u16string_view literal = local.string();
        // Stays unset for an empty block. That is sound because the wrapping loop, its only user,
        // is not entered when start equals end.
        std::optional<Text::Typesetter> typesetter;
        if (!literal.empty()) {
            try {
                typesetter.emplace(local);
            } catch (const std::invalid_argument&) {
                throw std::invalid_argument("text block CT typesetter declined");
            }
        }
        const TMBProjectionBasis blockBasis = localBasis(literal);
        const bool centred = flowItem.owner.kind == TMBBlockKind::mathBlock;
        // Assets (a display formula's picture) are placed by their cells' carets, on paper too.
        const bool caretGeometry = purpose == TMBLayoutPurpose::page || !flowItem.assets.empty();
        std::size_t start = 0;
        double top = 0;
        Graphics::Rect ink = Graphics::Rect::null();
        // One pass per hard line. For "a\n\nb" the passes cover "a", an empty line and "b". A
        // final line feed still yields an empty last line: after "a\n" start is 2, no feed is
        // found and end is 2 as well. A wholly empty block gets one empty line in the same way, so
        // it needs emptyLineFont too.
        while (true) {
            const std::size_t feed = literal.find(u'\n', start);
            const std::size_t end = feed == std::u16string_view::npos ? literal.size() : feed;
            if (end == start) {
                if (!emptyLineFont) {
                    throw std::invalid_argument("text block empty line needs explicit CTFont");
                }
                const double height = emptyLineHeight(*emptyLineFont);
                if (!finite(height) || height <= 0) {
                    throw std::invalid_argument("text block terminal metric invalid");
                }
                // An empty line holds a zero-length slice at its own offset and gets geometry with
                // one line and no cells, whatever the purpose. Its line member stays unset, which
                // is how rebinding recognises it.
                const TMBSlice empty{start + projected.begin, start + projected.begin};
                TMBCTTextBlockLine line{.range = empty, .top = top, .height = height};
                line.directional.geometry.emplace(index.basis, empty,
                                                  std::vector<TMBDirectionalLine>{{empty, 0, width, top, height}},
                                                  std::vector<TMBDirectionalCell>{});
                layout.textLines.push_back(std::move(line));
                top += height;
            }
            while (start < end) {
                // A count of zero would leave start in place and loop forever, so it is refused
                // before use.
                std::size_t count = typesetter->suggestLineBreak(start, width);
                if (count < 1 || count > literal.size() - start) {
                    throw std::invalid_argument("text block CT wrap failed progress");
                }
                // The typesetter was given the whole block, so its suggestion may reach past the
                // hard line; the clamp leaves the feed to be recorded as a break.
                count = std::min(count, end - start);
                const Text::Line line = typesetter->createLine({start, start + count});
                lines.push_back(line);
                if (line.range() != Text::TextRange{start, start + count}) {
                    throw std::invalid_argument("text block CT range differs");
                }
                const double height = line.ascent() + line.descent() + std::max(line.leading(), 0.0);
                if (!finite(height) || height <= 0 || !finite(top + height)) {
                    throw std::invalid_argument("text block line metrics invalid");
                }
                const double originX = centred ? std::max(0.0, (width - line.width()) / 2) : 0.0;
                const TMBSlice range{start + projected.begin, start + count + projected.begin};
                TMBCTDirectionalResult result;
                if (caretGeometry) {
                    result = TMBAdaptDirectionalLines(blockBasis, {start, start + count},
                                                      {TMBCTDirectionalLine{line, originX, 0, width, top, height}});
                    if (!result.geometry) {
                        throw std::invalid_argument(result.note);
                    }
                    // Like a paragraph snapshot, a line keeps its geometry and cells, not the run and edge
                    // evidence that proved them: a rebound block then copies and shifts far less.
                    result.geometry.reset();
                    result.runs = std::vector<TMBCTRunEvidence>();
                    result.edges = std::vector<TMBCTEdgeEvidence>();
                    // The adapter worked on block offsets, so the shift must come before the new
                    // geometry is built: that takes result.cells together with range, which
                    // already counts in the whole text.
                    result.shiftOffsets(projected.begin);
                    result.geometry.emplace(index.basis, range,
                                            std::vector<TMBDirectionalLine>{{range, 0, width, top, height}},
                                            result.cells);
                }
                layout.textLines.push_back({line, range, top, height, std::move(result), originX});
                // Ink is measured from the baseline, which lies one ascent below the line's top.
                ink = ink.united(drawnInk(line, {originX, top + line.ascent()}));
                top += height;
                start += count;
            }
            if (feed == std::u16string_view::npos) {
                break;
            }
            // Only real line feeds are recorded, not wraps. Each hard line has pushed at least one
            // entry by now, so size() - 1 cannot underflow and names the line that the feed ends.
            layout.breaks.push_back(
                {{feed + projected.begin, feed + projected.begin + 1}, layout.textLines.size() - 1});
            start = feed + 1;
        }
        layout.lines = std::make_shared<const std::vector<Text::Line>>(std::move(lines));
        if (!finite(top) || top <= 0 || !index.matches(session)) {
            throw std::invalid_argument("text block complete metric/origin invalid");
        }
        layout.height = top;
        if (finiteRect(ink)) {
            layout.ink = ink;
        }
        layout.complete = true;
    } catch (const std::invalid_argument& refusal) {
        // Lines finished before the refusal stay in the layout. The pointer is filled here only if
        // the try did not get that far, so layout.lines is set on both paths.
        layout.complete = false;
        layout.error = refusal.what();
        if (!layout.lines) {
            layout.lines = std::make_shared<const std::vector<Text::Line>>(std::move(lines));
        }
    }
    return layout;
}

// Empty lines have no typeset line to carry their metrics, so their stored height must equal what
// the current font gives. A missing font is refused only when the block has an empty line.
TMBCTTextBlockLayout Detail::TMBReboundCTTextBlock(const TMBCTTextBlockLayout& previous, const TMBFlowOwnerIndex& index,
                                                   std::size_t item, TMBWritingMode mode,
                                                   const std::optional<Text::Font>& emptyLineFont)
{
    for (const TMBCTTextBlockLine& line : previous.textLines) {
        if (!line.line && (!emptyLineFont || emptyLineHeight(*emptyLineFont) != line.height)) {
            throw std::invalid_argument("text block empty lines measured differently");
        }
    }
    return detail::movedTextBlock(previous, index, item, mode);
}

// Compares only the lengths of the two slices, not their text or the width, so the caller must
// already know that both are unchanged.
TMBCTTextBlockLayout detail::movedTextBlock(const TMBCTTextBlockLayout& previous, const TMBFlowOwnerIndex& index,
                                            std::size_t item, TMBWritingMode mode)
{
    if (item >= index.items.size() || !textBlockKind(index.items[item].owner.kind)) {
        throw std::invalid_argument("text block cannot be rebound");
    }
    TMBCTTextBlockBinding binding = bindingOf(index, item, mode);
    const TMBSlice from = previous.binding.visual;
    const TMBSlice to = binding.visual;
    if (!previous.complete || to.end - to.begin != from.end - from.begin || to.end > binding.basis->visual.size()) {
        throw std::invalid_argument("text block cannot be rebound");
    }
    // Unsigned arithmetic wraps, so one delta moves offsets backwards as well as forwards.
    const std::uint64_t delta = to.begin - from.begin;
    // For a block moved from 50 to 45 the delta is 5 below zero, wrapped; adding it to offset 60
    // wraps again and gives 55.
    const auto shifted = [delta](TMBSlice slice) { return TMBSlice{slice.begin + delta, slice.end + delta}; };
    // The copy leaves previous untouched and shares its typeset lines through the pointer. Tops,
    // heights and ink are measured from the block's own top, so they need no change.
    TMBCTTextBlockLayout layout = previous;
    layout.binding = std::move(binding);
    for (TMBCTTextBlockLine& line : layout.textLines) {
        line.range = shifted(line.range);
        line.directional.shiftOffsets(delta);
        // Lines with text that were laid out for another purpose than the page, in a block without
        // assets, carry no geometry to rebind.
        if (line.directional.geometry) {
            line.directional.geometry =
                line.directional.geometry->rebound(layout.binding.basis, shifted(line.directional.geometry->visual()));
        }
    }
    // Only the slices move; the line index in each break still holds because the number and order
    // of lines are unchanged.
    for (TMBCTTextBlockBreak& lineBreak : layout.breaks) {
        lineBreak.slice = shifted(lineBreak.slice);
    }
    return layout;
}

} // namespace TMB::Loftra
