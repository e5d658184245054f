// One inline face put on a writing range or taken off it by changing the Markdown of the session it is
// called on. The cheapest change is tried first (dropping the delimiters of the node that shows exactly
// the range, or wrapping the range's source in delimiters); only when the check refuses it are the
// touched paragraphs and headings rebuilt from pieces, first with as few character references as the
// delimiters allow, then with the form that never depends on neighbouring characters.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {
namespace {

struct KindFace {
    std::uint32_t mask = 0;
    std::u16string_view delimiter;
};

std::optional<KindFace> faceOfKind(TMBInlineKind kind)
{
    switch (kind) {
    case TMBInlineKind::emphasis:
        return KindFace{TMBFace::emphasis, u"*"};
    case TMBInlineKind::strong:
        return KindFace{TMBFace::strong, u"**"};
    case TMBInlineKind::strikethrough:
        return KindFace{TMBFace::strikethrough, u"~~"};
    case TMBInlineKind::highlight:
        return KindFace{TMBFace::highlight, u"=="};
    case TMBInlineKind::codeSpan:
        return KindFace{TMBFace::code, u""};
    default:
        return std::nullopt;
    }
}

std::u16string_view sliceOf(std::u16string_view text, TMBSlice slice)
{
    return text.substr(slice.begin, slice.end - slice.begin);
}

bool lineBreakUnit(char16_t unit)
{
    return unit == u'\n' || unit == u'\r';
}

// The inline of the formatted kind whose content shows exactly the range (first met), after refusing an
// opaque inline that the range meets.
const TMBInline* checkSelectedInlines(const TMBVisualMap& map, const std::vector<WritingLeaf>& leaves, TMBSlice visual,
                                      TMBInlineKind kind, bool lookForExact)
{
    const TMBInline* exact = nullptr;
    for (const WritingLeaf& leaf : leaves)
        walkInlines(leaf.block->inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
            if (node.kind == TMBInlineKind::image)
                return std::nullopt;
            if (opaqueKind(node.kind)) {
                if (map.visualOffset(node.source.begin) < visual.end &&
                    map.visualOffset(node.source.end) > visual.begin)
                    throw std::invalid_argument("Selected inline container is not supported by range formatting");
                return std::nullopt;
            }
            if (lookForExact && !exact && node.kind == kind && map.visualOffset(node.content.begin) == visual.begin &&
                map.visualOffset(node.content.end) == visual.end)
                exact = &node;
            return 0;
        });
    return exact;
}

} // namespace

void guardFormattingHtml(const TMBVisualMap& map, TMBSlice visual)
{
    for (const TMBNativeHtmlSpan& span : map.htmlSpans) {
        const std::uint64_t b = span.visual.begin;
        const std::uint64_t e = span.visual.end;
        const bool touched = visual.begin == visual.end ? b <= visual.begin && visual.begin <= e
                                                        : (visual.begin < e && b < visual.end) ||
                                                              (b == e && visual.begin <= e && e < visual.end);
        if (touched)
            throw std::invalid_argument("Use Source to change inline HTML structure");
    }
}

} // namespace detail

void TMBLoftraSession::formatVisualImpl(TMBSlice visual, TMBInlineKind kind, TMBFaceChange change)
{
    using namespace detail;
    const TMBVisualMap& map = mapOf(*this);
    guardFormattingHtml(map, visual);
    if (visual.end < visual.begin || visual.end > map.text->size())
        throw std::out_of_range("format range exceeds projection");
    const std::optional<KindFace> face = faceOfKind(kind);
    if (!face)
        throw std::invalid_argument("unsupported inline format");
    const bool strip = change == TMBFaceChange::strip;
    if (kind == TMBInlineKind::codeSpan && !strip) {
        formatInlineCode(*this, visual);
        return;
    }

    TMBSelectionSet range;
    if (visual.begin != visual.end)
        range.spans = {visual};
    range.active = {visual.begin, visual.end};
    TMBInkBuffer::checkSelectionSet(range, *map.text);
    if (visual.begin == visual.end)
        throw std::invalid_argument("Select visible text to format");

    const std::uint32_t mask = strip ? formattingFaces : face->mask;
    bool visible = false;
    bool allFaced = true;
    auto run = std::partition_point(map.runs.begin(), map.runs.end(), [&](const TMBVisualRun& candidate) {
        return candidate.visual.end <= visual.begin;
    });
    for (; run != map.runs.end() && run->visual.begin < visual.end; ++run)
        for (std::uint64_t k = std::max<std::uint64_t>(run->visual.begin, visual.begin);
             k < std::min<std::uint64_t>(run->visual.end, visual.end); ++k)
            if (!lineBreakUnit((*map.text)[k])) {
                visible = true;
                if (!(run->faces & mask))
                    allFaced = false;
            }
    if (!visible)
        throw std::invalid_argument("Select visible characters, not paragraph separators");
    const bool removing = strip || allFaced;

    // Table cells, code and other blocks without writing text are refused for what they are before the
    // context check, whose sentence speaks of copying.
    const std::vector<WritingLeaf> leaves = selectedLeaves(*this, visual);
    std::size_t leaf = 0;
    for (std::uint64_t k = visual.begin; k < visual.end; ++k) {
        if (lineBreakUnit((*map.text)[k]))
            continue;
        while (leaf < leaves.size() && leaves[leaf].visual.end <= k)
            ++leaf;
        if (leaf == leaves.size() || leaves[leaf].visual.begin > k)
            throw std::invalid_argument("Range formatting requires actual writing paragraphs or headings");
    }
    writingCaptureContext(*this, {visual});
    const TMBInline* exact = checkSelectedInlines(map, leaves, visual, kind, !strip);

    const FaceRewrite rewrite{.session = *this, .visual = visual, .removing = removing, .mask = mask, .strip = strip};
    const std::u16string_view source = sourceOf(*this);
    if (removing && !strip && exact && rewrite.tryRewrite(exact->source, sliceOf(source, exact->content)))
        return;
    if (!removing && !holdsLineBreak(sliceOf(*map.text, visual))) {
        const TMBSlice replaced = map.sourceRange(visual);
        std::u16string wrapped(face->delimiter);
        wrapped += sliceOf(source, replaced);
        wrapped += face->delimiter;
        if (rewrite.tryRewrite(replaced, wrapped))
            return;
    }
    for (const LiteralEdges edges : {LiteralEdges::whereNeeded, LiteralEdges::everyEdge}) {
        const LeafRewrite leavesRewrite = rewrittenLeaves(rewrite, leaves, edges);
        if (rewrite.tryRewrite(leavesRewrite.replaced, leavesRewrite.text))
            return;
    }
    throw std::invalid_argument("Range formatting would change displayed text, styles, metadata, or selection");
}

} // namespace TMB::Loftra
