// Finding the links and headings of a printed flow. A link is a stretch of visual runs that carry the
// same target, in a paragraph or a table cell; on every line it crosses, its area runs from the caret offset of its
// first unit on the line to that of its last.

#include "TMBCore/publish/PrintLinks.h"

#include "TMBCore/layout/TMBTableLayout.h"
#include "TMBCore/markdown/TMBHTMLWriter.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

struct LinkSpan {
    TMBSlice visual;
    std::u16string target;
};

std::vector<LinkSpan> linkSpans(const TMBLoftraSession& session)
{
    std::vector<LinkSpan> spans;
    const auto& runs = session.visualMap()->runs;
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const TMBVisualRun& run = runs[index];
        const std::u16string_view target = run.link().view();
        if (target.empty())
            continue;
        const TMBSlice visual{run.visual.begin, run.visual.end};
        if (!spans.empty() && spans.back().visual.end == visual.begin && spans.back().target == target)
            spans.back().visual.end = visual.end;
        else
            spans.push_back({visual, std::u16string(target)});
    }
    return spans;
}

} // namespace

TMBPrintLinks TMBPrintLinksOf(const TMBLoftraSession& session, const TMBWritingPresentation& presentation)
{
    return TMBPrintLinksOf(session, presentation,
                           TMBHeadingSlugs(session.buffer.text->view(), *session.parseResult(), TMBDialect::writing));
}

TMBPrintLinks TMBPrintLinksOf(const TMBLoftraSession& session, const TMBWritingPresentation& presentation,
                              const std::vector<TMBHeadingAnchor>& anchors)
{
    TMBPrintLinks found;
    const std::vector<LinkSpan> spans = linkSpans(session);
    auto anchor = anchors.begin();
    // The areas of the links over typeset lines whose text starts at `start` of the visual text and whose
    // box stands at `box`. Text comes in order, so the spans before it are passed for good.
    auto span = spans.begin();
    const auto linksOver = [&](const std::vector<TMBCTDirectionalLine>& lines, const std::vector<TMBSlice>& ranges,
                               TMBSlice text, TMBFlowPoint box) {
        while (span != spans.end() && span->visual.end <= text.begin)
            ++span;
        for (auto link = span; link != spans.end() && link->visual.begin < text.end; ++link) {
            for (std::size_t index = 0; index < lines.size() && index < ranges.size(); ++index) {
                const TMBCTDirectionalLine& line = lines[index];
                const TMBSlice range = ranges[index];
                const std::uint64_t from = std::max(link->visual.begin, text.begin + range.begin);
                const std::uint64_t to = std::min(link->visual.end, text.begin + range.end);
                if (!line.line || from >= to)
                    continue;
                const double a = line.line->offsetForStringIndex(from - text.begin).primary;
                const double b = line.line->offsetForStringIndex(to - text.begin).primary;
                found.links.push_back(
                    {{box.x + line.originX + std::min(a, b), box.y + line.top, std::abs(b - a), line.height},
                     link->target});
            }
        }
    };
    for (const TMBPlacedFlowItem& item : presentation.frame.items) {
        if (!item.origin)
            continue;
        const TMBFlowItem& flowItem = *item.item;
        if (flowItem.owner.kind == TMBBlockKind::heading && !flowItem.emptySlot) {
            while (anchor != anchors.end() && anchor->source.end <= flowItem.source.begin)
                ++anchor;
            if (anchor != anchors.end() && anchor->source.begin <= flowItem.source.begin)
                found.headings.push_back({item.origin->x, item.origin->y, anchor->slug});
        }
        if (item.paragraph && item.paragraph->local && item.kind == TMBPlacementKind::paragraph) {
            const TMBCTParagraphLocalStorage& storage = *item.paragraph->local;
            linksOver(storage.ctLines, storage.lineRanges(), item.paragraph->binding.visual, *item.origin);
        }
        if (item.table && item.kind == TMBPlacementKind::table) {
            for (const TMBCTTableRowLayout& row : item.table->rows) {
                for (const TMBCTTableCellLayout& cell : row.cells) {
                    if (cell.x && cell.y)
                        linksOver(cell.directionalLines, cell.lineRanges, cell.place.visual,
                                  {item.origin->x + *cell.x, item.origin->y + *cell.y});
                }
            }
        }
    }
    return found;
}

} // namespace TMB::Loftra
