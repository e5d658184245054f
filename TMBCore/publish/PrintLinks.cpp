// Finding the links and headings of a printed flow. A link is a stretch of visual runs that carry the
// same target; on every line it crosses, its area runs from the caret offset of its first unit on the line
// to that of its last.

#include "TMBCore/publish/PrintLinks.h"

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
    auto span = spans.begin();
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
        if (!item.paragraph || !item.paragraph->local || item.kind != TMBPlacementKind::paragraph)
            continue;
        const TMBCTParagraphLocalStorage& storage = *item.paragraph->local;
        const std::uint64_t start = item.paragraph->binding.visual.begin;
        const std::uint64_t end = item.paragraph->binding.visual.end;
        while (span != spans.end() && span->visual.end <= start)
            ++span;
        for (auto link = span; link != spans.end() && link->visual.begin < end; ++link) {
            for (std::size_t index = 0; index < storage.ctLines.size() && index < storage.lineRanges.size(); ++index) {
                const TMBCTDirectionalLine& line = storage.ctLines[index];
                const TMBSlice range = storage.lineRanges[index];
                const std::uint64_t from = std::max(link->visual.begin, start + range.begin);
                const std::uint64_t to = std::min(link->visual.end, start + range.end);
                if (!line.line || from >= to)
                    continue;
                const double a = line.line->offsetForStringIndex(from - start).primary;
                const double b = line.line->offsetForStringIndex(to - start).primary;
                found.links.push_back({{item.origin->x + line.originX + std::min(a, b), item.origin->y + line.top,
                                        std::abs(b - a), line.height},
                                       link->target});
            }
        }
    }
    return found;
}

} // namespace TMB::Loftra
