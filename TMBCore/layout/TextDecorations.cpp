// Highlights, link underlines and strike-throughs, measured from the very glyph runs the frame laid out:
// every composed character of a decorated run becomes a rectangle only when its run, font and colour can
// be proved to be the ones on the line; otherwise the range is recorded as a pending decoration rather
// than drawn wrong. In the cards writing mode the same step puts a card behind every heading section.

#include "TMBCore/layout/KeptDrawing.h"
#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/MovedDecorations.h"
#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBPlacedTable.h"
#include "TMBCore/layout/TMBSharedChunks.h"
#include "TMBCore/layout/TMBWritingPresentation.h"
#include "TMBCore/platform/text/TransientGlyphs.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace TMB::Loftra {

namespace {

using namespace detail;

constexpr std::uint32_t decorationFaces = TMBDecoratedFaces;
constexpr double highlightFallbackAlpha = 0.22;
constexpr double underlineAlphaShare = 0.45;
constexpr double cardPaddingX = 10;
constexpr double cardPaddingY = 5;

// One section per top-level heading: from the heading to the next top-level heading of the same or a
// higher level.
std::vector<TMBSlice> canvasSections(const TMBLoftraSession& session)
{
    const TMBBlock& root = sessionRoot(session);
    const std::uint64_t end = sessionSourceLength(session);
    std::vector<TMBSlice> sections;
    const auto& blocks = root.children;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        if (blocks[k].kind != TMBBlockKind::heading) {
            continue;
        }
        std::uint64_t sectionEnd = end;
        for (std::size_t next = k + 1; next < blocks.size(); ++next) {
            if (blocks[next].kind == TMBBlockKind::heading && blocks[next].level <= blocks[k].level) {
                sectionEnd = blocks[next].source.begin;
                break;
            }
        }
        sections.push_back({blocks[k].source.begin, sectionEnd});
    }
    return sections;
}

void prepareCards(TMBWritingPresentation& presentation, const TMBLoftraSession& session)
{
    const TMBFlowLayoutFrame& frame = presentation.frame;
    std::vector<TMBSlice> kept;
    const std::vector<TMBSlice> sections = canvasSections(session);
    if (!sections.empty() && sections.front().begin != 0) {
        kept.push_back({0, sections.front().begin});
    }
    for (const TMBSlice section : sections) {
        if (!kept.empty() && section.begin < kept.back().end) {
            continue;
        }
        kept.push_back(section);
    }
    if (kept.empty()) {
        for (const auto& placed : frame.items) {
            kept.push_back(placed.item->owner.source);
        }
    }
    std::vector<std::optional<TMBFlowRect>> cards(kept.size());
    auto box = [&](const TMBPlacedFlowItem& placed) {
        const double i = placed.codeInset ? TMBCodeInset::left : 0;
        const double j = placed.codeInset ? TMBCodeInset::top : 0;
        double width = placed.availableWidth.value_or(frame.width);
        if (placed.table && placed.table->width) {
            width = std::max(width, *placed.table->width);
        }
        return TMBFlowRect{placed.origin->x - cardPaddingX - i, placed.origin->y - cardPaddingY - j,
                           width + 2 * cardPaddingX + 2 * i,
                           *placed.height + 2 * cardPaddingY + 2 * j + placed.trailingSpace};
    };
    for (const auto& placed : frame.items) {
        if (!placed.origin || !placed.height) {
            continue;
        }
        const std::uint64_t begin = placed.item->owner.source.begin;
        for (std::size_t s = 0; s < kept.size(); ++s) {
            if (begin < kept[s].begin || begin >= kept[s].end) {
                continue;
            }
            const TMBFlowRect rect = box(placed);
            if (!cards[s]) {
                cards[s] = rect;
            } else {
                TMBFlowRect& card = *cards[s];
                const double right = std::max(card.x + card.width, rect.x + rect.width);
                const double bottom = std::max(card.y + card.height, rect.y + rect.height);
                card.x = std::min(card.x, rect.x);
                card.y = std::min(card.y, rect.y);
                card.width = right - card.x;
                card.height = bottom - card.y;
            }
            if (!sections.empty()) {
                break; // kept sections do not overlap
            }
        }
    }
    for (std::size_t s = 0; s < kept.size(); ++s) {
        if (cards[s]) {
            presentation.sectionCards.push_back({kept[s], cards[s]->x, cards[s]->y, cards[s]->width, cards[s]->height});
        }
    }
}

// The decoration faces of the visual runs overlapping a slice, and whether they cover it without a gap
// with one set of faces.
struct FacesOver {
    std::uint32_t faces = 0;
    bool uniform = true;
};

FacesOver facesOver(const TMBVisualRunList& runs, TMBSlice slice)
{
    FacesOver result;
    // Found by chunk first: a search through the records would make every chunk it touches moved.
    auto at = runs.begin() + static_cast<std::ptrdiff_t>(runs.partitionPoint(
                                 [&slice](const TMBVisualRun& run) { return run.visual.end <= slice.begin; }));
    std::uint64_t covered = slice.begin;
    std::optional<std::uint32_t> first;
    for (; at != runs.end() && at->visual.begin < slice.end; ++at) {
        const std::uint32_t faces = at->faces & decorationFaces;
        result.faces |= faces;
        if (at->visual.begin > covered || (first && *first != faces)) {
            result.uniform = false;
        }
        first = faces;
        covered = std::max<std::uint64_t>(covered, at->visual.end);
    }
    if (covered < slice.end) {
        result.uniform = false;
    }
    return result;
}

// An item some decorated run meets, with the decorated faces of the runs meeting it.
struct DecoratedItem {
    std::size_t index = 0;
    std::uint32_t faces = 0;
};

// The items the decorated runs meet, in item order. A typography built from the session's map recorded
// its decorated runs, so only the items they meet are found; otherwise every item's runs are looked at.
// The items [first, end) that decorated runs meet; no other item is read.
std::vector<DecoratedItem> decoratedItems(const TMBFlowLayoutFrame& frame, const TMBVisualMap& map, std::size_t first,
                                          std::size_t end)
{
    std::vector<DecoratedItem> found;
    const auto& items = frame.items;
    if (first >= end) {
        return found;
    }
    const TMBDefaultTypographySnapshot* snapshot = frame.snapshot.get();
    if (!snapshot || !sameWriting(snapshot->writing, TMBSharedText(map.text))) {
        for (std::size_t i = first; i < end; ++i) {
            if (const std::uint32_t faces = facesOver(map.runs, items[i].item->projected).faces) {
                found.push_back({i, faces});
            }
        }
        return found;
    }
    // Items lie in writing order: those a run meets end after its start and begin before its end. The runs
    // lie in order without overlapping, so their ends are in order too.
    const std::uint64_t from = items[first].item->projected.begin;
    const std::uint64_t until = items[end - 1].item->projected.end;
    const auto& runs = snapshot->decoratedRuns;
    const auto firstRun = std::partition_point(
        runs.begin(), runs.end(), [from](const TMBDefaultTypographySpan& run) { return run.slice.end < from; });
    for (auto at = firstRun; at != runs.end() && at->slice.begin <= until; ++at) {
        const TMBDefaultTypographySpan& run = *at;
        const TMBSlice slice = run.slice;
        const auto endItem = items.begin() + static_cast<std::ptrdiff_t>(end);
        auto item = std::partition_point(items.begin() + static_cast<std::ptrdiff_t>(first), endItem,
                                         [&slice](const TMBPlacedFlowItem& placed) {
                                             return placed.item->projected.end <= slice.begin;
                                         });
        for (; item != endItem && item->item->projected.begin < slice.end; ++item) {
            const std::size_t index = static_cast<std::size_t>(item - items.begin());
            if (!found.empty() && found.back().index == index) {
                found.back().faces |= run.flags;
            } else {
                found.push_back({index, run.flags});
            }
        }
    }
    return found;
}

bool hangsAtLineEnd(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029;
}

struct LineContext {
    std::uint64_t itemIndex = 0;
    const Text::Line* line = nullptr;
    const TMBCTDirectionalResult* result = nullptr;
    std::uint64_t lineIndex = 0;
    std::uint64_t writingStart = 0;
    TMBFlowPoint box{};
    double top = 0;
    const TMBCTParagraphLocalStorage* storage = nullptr;
    // Without storage or run evidence (a table cell's lines, a text block's line), the ordinal of the line's
    // first glyph run among the runs its geometry's cells count.
    std::uint64_t firstRun = 0;
    // With storage: shapes the glyphs of a line laid out without them for this measurement alone, so that
    // decorating a paragraph far below the screen does not bring its glyphs back for good.
    Text::TransientGlyphs* glyphs = nullptr;
};

class Decorator {
public:
    Decorator(TMBWritingPresentation& presentation, const TMBVisualRunList& runs, const TMBPieceText& writing,
              Graphics::Color highlight)
        : presentation_(presentation), runs_(runs), writing_(writing), highlightFallback_(highlight)
    {
    }

    void decorateLine(const LineContext& context)
    {
        // Most lines of a decorated paragraph have no decorated text: their glyphs and cells are not asked for.
        const Text::TextRange lineRange = context.line->range();
        if (!context.result->geometry ||
            facesOver(runs_, {context.writingStart + lineRange.begin, context.writingStart + lineRange.end}).faces ==
                0) {
            return;
        }
        const Text::Line line = context.glyphs ? context.glyphs->withGlyphs(*context.line) : *context.line;
        const auto& glyphRuns = line.runs();
        double ascent = line.ascent();
        const bool storageLine = context.storage &&
                                 context.storage->lineMetrics.size() == context.storage->ctLines.size() &&
                                 context.lineIndex < context.storage->ctLines.size();
        if (storageLine) {
            ascent = context.storage->lineMetrics[context.lineIndex].baseline;
        }
        const double baseline = context.box.y + context.top + ascent;
        // Glyph run of each evidence ordinal on this line.
        std::vector<std::pair<std::uint64_t, const Text::GlyphRun*>> bound;
        if (context.storage) {
            const auto& starts = context.storage->runStarts;
            if (storageLine && context.lineIndex + 1 < starts.size() &&
                starts[context.lineIndex + 1] - starts[context.lineIndex] == glyphRuns.size()) {
                for (std::size_t k = 0; k < glyphRuns.size(); ++k) {
                    bound.push_back({starts[context.lineIndex] + k, &glyphRuns[k]});
                }
            }
        } else if (context.result->runs.empty()) {
            for (std::size_t k = 0; k < glyphRuns.size(); ++k) {
                bound.push_back({context.firstRun + k, &glyphRuns[k]});
            }
        } else {
            const auto& evidences = context.result->runs;
            auto first = std::lower_bound(
                evidences.begin(), evidences.end(), context.lineIndex,
                [](const TMBCTRunEvidence& evidence, std::uint64_t value) { return evidence.line < value; });
            std::size_t k = 0;
            for (auto at = first; at != evidences.end() && at->line == context.lineIndex && k < glyphRuns.size();
                 ++at, ++k) {
                const Text::TextRange range = glyphRuns[k].range;
                if (range.begin + context.writingStart == at->visual.begin &&
                    range.end + context.writingStart == at->visual.end) {
                    bound.push_back({static_cast<std::uint64_t>(at - evidences.begin()), &glyphRuns[k]});
                }
            }
        }
        const TMBDirectionalGeometry& geometry = *context.result->geometry;
        // White space a line breaks after hangs in the margin: underlines and highlights stop at the last glyph.
        const std::size_t lineBegin = context.writingStart + line.range().begin;
        std::size_t visibleEnd = std::min<std::size_t>(context.writingStart + line.range().end, writing_.size());
        while (visibleEnd > lineBegin && hangsAtLineEnd(writing_[visibleEnd - 1])) {
            --visibleEnd;
        }
        for (const TMBDirectionalCell& cell : lineCells(geometry, context.lineIndex, line)) {
            const TMBSlice visual = geometry.shifted(cell.visual);
            if (visual.begin < visibleEnd) {
                decorateCell(context, cell, visual, baseline, bound);
            }
        }
    }

private:
    // The cells of a line of `geometry`, proven from `line` where the geometry proves its cells from lines
    // that may have been laid out without glyphs.
    static std::vector<TMBDirectionalCell> lineCells(const TMBDirectionalGeometry& geometry, std::size_t index,
                                                     const Text::Line& line)
    {
        const std::optional<TMBTypesetCells>& typeset = geometry.storage()->typeset;
        if (!typeset) {
            return geometry.lineCells(index);
        }
        TMBCTDirectionalLine measured = typeset->lines->at(index);
        measured.line = line;
        return provenLineCells(*typeset, index, measured);
    }

    void pending(TMBSlice range, std::uint32_t faces, const char* reason)
    {
        presentation_.pendingDecorations.push_back({range, faces, reason});
    }

    void decorateCell(const LineContext& context, const TMBDirectionalCell& cell, TMBSlice visual, double baseline,
                      const std::vector<std::pair<std::uint64_t, const Text::GlyphRun*>>& bound)
    {
        const FacesOver over = facesOver(runs_, visual);
        if (over.faces == 0) {
            return;
        }
        if (!over.uniform) {
            return pending(visual, over.faces, "Decoration face changes inside composed cell");
        }
        const auto found =
            std::find_if(bound.begin(), bound.end(), [&](const auto& entry) { return entry.first == cell.run; });
        if (found == bound.end()) {
            return pending(visual, over.faces, "Actual retained CT run binding absent");
        }
        const Text::GlyphRun& run = *found->second;
        if (run.range.begin + context.writingStart > visual.begin ||
            run.range.end + context.writingStart < visual.end) {
            return pending(visual, over.faces, "Actual retained CT run range differs");
        }
        if (!run.attributes || !run.attributes->font || !run.attributes->foreground) {
            return pending(visual, over.faces, "Actual CT font/foreground metrics absent");
        }
        const Text::Font& font = *run.attributes->font;
        const double thickness = font.underlineThickness();
        const double position = font.underlinePosition();
        const double xHeight = font.xHeight();
        const double ascent = font.ascent();
        const double descent = font.descent();
        const double x = context.box.x + std::min(cell.leadingX, cell.trailingX);
        const double width = std::abs(cell.trailingX - cell.leadingX);
        auto zeroOrPositive = [](double value) { return value == 0 || (finite(value) && value > 0); };
        if (!finite(width) || !finite(baseline) || !finite(x) || !finite(thickness) || thickness <= 0 ||
            !finite(position) || !zeroOrPositive(xHeight) || !zeroOrPositive(ascent) || !zeroOrPositive(descent) ||
            !(ascent + descent > 0)) {
            return pending(visual, over.faces, "Actual CT decoration metrics invalid");
        }
        const Graphics::Color color = *run.attributes->foreground;
        auto add = [&](TMBTextDecorationKind kind, Graphics::Color fill, double centre, double height) {
            const TMBTextDecoration decoration{.range = visual,
                                               .itemIndex = context.itemIndex,
                                               .lineIndex = context.lineIndex,
                                               .runIndex = cell.run,
                                               .kind = kind,
                                               .x = x,
                                               .y = centre - height / 2,
                                               .width = width,
                                               .height = height,
                                               .color = fill};
            if (!extendLast(decoration)) {
                presentation_.textDecorations.push_back(decoration);
            }
        };
        if ((over.faces & TMBFace::highlight) != 0) {
            add(TMBTextDecorationKind::highlight, run.attributes->background.value_or(highlightFallback_),
                baseline + (descent - ascent) / 2, ascent + descent);
        }
        if ((over.faces & TMBFace::link) != 0) {
            add(TMBTextDecorationKind::underline, color.withAlpha(color.alpha * underlineAlphaShare),
                baseline - position, thickness);
        }
        if ((over.faces & TMBFace::strikethrough) != 0) {
            add(TMBTextDecorationKind::strikethrough, color, baseline - xHeight / 2, thickness);
        }
    }

    // Joins a cell's decoration to the one of the cell before it in the same run, when they are of one kind
    // and colour and their rectangles meet: a decorated span of a line is one rectangle rather than one per
    // character. The decorations a cell adds (up to one per kind) are the last ones.
    bool extendLast(const TMBTextDecoration& next)
    {
        constexpr std::size_t kinds = 3;
        constexpr double seam = 1e-6;
        std::vector<TMBTextDecoration>& decorations = presentation_.textDecorations.edit();
        const std::size_t from = decorations.size() > kinds ? decorations.size() - kinds : 0;
        for (std::size_t k = decorations.size(); k > from; --k) {
            TMBTextDecoration& last = decorations[k - 1];
            if (last.kind != next.kind || last.itemIndex != next.itemIndex || last.lineIndex != next.lineIndex) {
                continue;
            }
            const double left = std::min(last.x, next.x);
            const double right = std::max(last.x + last.width, next.x + next.width);
            const bool meet = std::abs(last.x + last.width - next.x) <= seam ||
                              std::abs(next.x + next.width - last.x) <= seam;
            if (last.runIndex != next.runIndex || last.range.end != next.range.begin || last.y != next.y ||
                last.height != next.height || !(last.color == next.color) || !meet) {
                return false;
            }
            last.range.end = next.range.end;
            last.x = left;
            last.width = right - left;
            return true;
        }
        return false;
    }

    TMBWritingPresentation& presentation_;
    const TMBVisualRunList& runs_;
    const TMBPieceText& writing_; // read a unit at a time, never joined
    Graphics::Color highlightFallback_;
};

// The decorations of the previous presentation's paragraphs and tables, found by their layout object (see
// MovedDecorations.h): an item that holds the previous frame's layout object takes its decorations over, moved.
// The map is made when first asked, of the previous decorations not taken over with whole chunks.
class PreviousDecorations {
public:
    PreviousDecorations(const TMBWritingPresentation* previous, const std::vector<MovedDecorations::Taken>& taken)
        : taken_(taken)
    {
        // Pending decorations name no item: with any of them, everything is measured again.
        if (previous && previous->pendingDecorations.empty() && previous->frame.mode != TMBWritingMode::cards) {
            previous_ = previous;
        }
    }

    // Adds the moved decorations of the previous item whose layout `placed` took over; false when there
    // is none (then the item is measured).
    bool reuse(TMBWritingPresentation& presentation, std::size_t itemIndex, const TMBPlacedFlowItem& placed) const
    {
        const void* layout = layoutOf(placed);
        if (!previous_ || !layout || !placed.origin) {
            return false;
        }
        const auto& byLayout = groups();
        const auto found = byLayout.find(layout);
        if (found == byLayout.end()) {
            return false;
        }
        const Group& group = found->second;
        const TMBPlacedFlowItem& before = previous_->frame.items[group.item];
        const double dx = placed.origin->x - before.origin->x;
        const double dy = placed.origin->y - before.origin->y;
        // Offsets move by the change of length before the item (wrapping when the text shrank).
        const std::uint64_t moved = placed.item->projected.begin - before.item->projected.begin;
        std::vector<TMBTextDecoration>& decorations = presentation.textDecorations.edit();
        for (std::size_t k = group.first; k < group.end; ++k) {
            decorations.push_back(movedDecoration(previous_->textDecorations[k], itemIndex, dx, dy, moved));
        }
        return true;
    }

private:
    struct Group {
        std::size_t item = 0;
        std::size_t first = 0;
        std::size_t end = 0;
    };

    static const void* layoutOf(const TMBPlacedFlowItem& placed)
    {
        return placed.paragraph ? static_cast<const void*>(placed.paragraph.get()) : placed.table.get();
    }

    const std::unordered_map<const void*, Group>& groups() const
    {
        if (byLayout_) {
            return *byLayout_;
        }
        byLayout_.emplace();
        const auto& decorations = previous_->textDecorations;
        const auto& items = previous_->frame.items;
        auto taken = taken_.begin();
        for (std::size_t first = 0; first < decorations.size();) {
            if (taken != taken_.end() && first == taken->decorationsFirst) {
                first = taken->decorationsEnd; // their items read as stored, never made
                ++taken;
                continue;
            }
            const std::uint64_t index = decorations[first].itemIndex;
            std::size_t end = first + 1;
            while (end < decorations.size() && decorations[end].itemIndex == index) {
                ++end;
            }
            if (index < items.size() && items[index].origin) {
                if (const void* layout = layoutOf(items[index])) {
                    byLayout_->emplace(layout, Group{index, first, end});
                }
            }
            first = end;
        }
        return *byLayout_;
    }

    const TMBWritingPresentation* previous_ = nullptr;
    const std::vector<MovedDecorations::Taken>& taken_;
    mutable std::optional<std::unordered_map<const void*, Group>> byLayout_;
};

} // namespace

void TMBPrepareTextDecorations(TMBWritingPresentation& presentation, const TMBLoftraSession& session,
                               const Graphics::SystemColors& colors, const TMBWritingPresentation* previous)
{
    const TMBFlowLayoutFrame& frame = presentation.frame;
    if (!frame.matches(session)) {
        throw std::invalid_argument("Decoration origin changed during preparation");
    }
    presentation.textDecorations.clear();
    presentation.pendingDecorations.clear();
    presentation.sectionCards.clear();
    if (frame.mode == TMBWritingMode::cards) {
        prepareCards(presentation, session);
    }
    const TMBVisualMap& map = sessionMap(session);
    const std::size_t kept = itemsDecoratedBefore(frame, previous);
    if (kept > 0) {
        const auto& was = previous->textDecorations;
        const auto keptEnd = std::partition_point(
            was.begin(), was.end(), [kept](const TMBTextDecoration& held) { return held.itemIndex < kept; });
        presentation.textDecorations.edit().assign(was.begin(), keptEnd);
    }
    const Graphics::Color yellow = colors.resolve ? colors.resolve(Graphics::SystemColor::systemYellow)
                                                  : Graphics::defaultSystemColor(Graphics::SystemColor::systemYellow);
    Decorator decorator(presentation, map.runs, *map.text, yellow.withAlpha(highlightFallbackAlpha));
    const TMBWritingPresentation* reused = kept > 0 ? nullptr : previous;
    const MovedDecorations moved(frame, reused, kept);
    const PreviousDecorations before(reused, moved.taken());
    if (reused && !reused->textDecorations.empty()) {
        // Room for the previous decorations and as many again, for what the new items add.
        presentation.textDecorations.edit().reserve(2 * reused->textDecorations.size());
    }
    const auto decorate = [&](const DecoratedItem& entry) {
        const std::size_t i = entry.index;
        const std::uint32_t faces = entry.faces;
        const TMBPlacedFlowItem& placed = frame.items[i];
        const TMBSlice projected = placed.item->projected;
        if (TMBEstimatedPlacement(placed)) {
            return; // laid out later, and decorated then
        }
        if (!placed.origin || placed.kind == TMBPlacementKind::pending) {
            presentation.pendingDecorations.push_back({projected, faces, "Owner has no prepared placement"});
            return;
        }
        if (before.reuse(presentation, i, placed)) {
            return;
        }
        const TMBFlowPoint origin = *placed.origin;
        if (placed.paragraph && placed.paragraph->local && !placed.paragraph->local->ctLines.empty()) {
            const TMBCTParagraphLocalStorage& storage = *placed.paragraph->local;
            // The layout may be bound where it was made: read its geometry at the item's place.
            TMBCTDirectionalResult directional;
            directional.geometry = TMBPlacedParagraphGeometry(frame, placed);
            Text::TransientGlyphs glyphs;
            for (std::size_t k = 0; k < storage.ctLines.size(); ++k) {
                if (!storage.ctLines[k].line) {
                    continue;
                }
                decorator.decorateLine({i, &*storage.ctLines[k].line, &directional, k, projected.begin, origin,
                                        storage.ctLines[k].top, &storage, 0, &glyphs});
            }
        }
        if (placed.table) {
            const TMBPlacedTable table(frame, placed);
            for (const auto& row : table.layout().rows) {
                for (const auto& cell : row.cells) {
                    if (!cell.x || !cell.y || !cell.lines) {
                        continue;
                    }
                    const TMBFlowPoint box{origin.x + *cell.x, origin.y + *cell.y};
                    // A cell keeps its caret geometry and the refusal that stopped it, not their evidence.
                    TMBCTDirectionalResult directional;
                    directional.geometry = table.geometry(cell);
                    std::uint64_t firstRun = 0;
                    for (std::size_t k = 0; k < cell.directionalLines.size(); ++k) {
                        const auto& line = cell.directionalLines[k].line;
                        if (!line) {
                            continue;
                        }
                        decorator.decorateLine({i, &*line, &directional, k, table.visual(cell).begin, box,
                                                cell.directionalLines[k].top, nullptr, firstRun});
                        firstRun += line->runs().size();
                    }
                }
            }
        }
        if (placed.textBlock) {
            for (const auto& line : placed.textBlock->textLines) {
                if (!line.line) {
                    continue;
                }
                decorator.decorateLine(
                    {i, &*line.line, &line.directional, 0, projected.begin, origin, line.top, nullptr});
            }
        }
    };
    // The items from `kept` on, a stretch between the chunks taken over whole at a time.
    std::size_t next = kept;
    const auto decorateUntil = [&](std::size_t end) {
        for (const DecoratedItem& entry : decoratedItems(frame, map, next, end)) {
            decorate(entry);
        }
    };
    for (const MovedDecorations::Taken& taken : moved.taken()) {
        const auto chunk = frame.items.chunk(taken.chunk);
        decorateUntil(chunk.first);
        moved.append(taken, presentation.textDecorations.edit());
        next = chunk.end;
    }
    decorateUntil(frame.deferredFrom.value_or(frame.items.size()));
    // The page draws only the decorations of the items that meet its clip, so a decoration reaching
    // beyond its item's box (an underline below a short descent) widens the frame's ink. When the frame
    // took over every item the previous one laid out, the previous ink already holds what their layouts,
    // marks and decorations reach (the same as here): only the new decorations are folded.
    const auto& decorations = presentation.textDecorations;
    std::size_t folded = 0;
    TMBFlowLayoutFrame& inked = presentation.frame;
    if (previous && tookOverPreviousInk(inked, *previous, kept)) {
        folded = static_cast<std::size_t>(
            std::partition_point(decorations.begin(), decorations.end(),
                                 [kept](const TMBTextDecoration& held) { return held.itemIndex < kept; }) -
            decorations.begin());
    }
    for (std::size_t k = folded; k < decorations.size(); ++k) {
        const TMBTextDecoration& decoration = decorations[k];
        Detail::TMBFoldItemInk(inked, decoration.itemIndex,
                               {decoration.x, decoration.y, decoration.width, decoration.height});
    }
}

} // namespace TMB::Loftra
