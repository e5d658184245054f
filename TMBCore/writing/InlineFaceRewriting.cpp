// One inline face put on a writing range or taken off it by changing the Markdown of the session it is
// called on. The cheapest change is tried first (dropping the delimiters of the node that shows exactly
// the range, or wrapping the range's source in delimiters); only when the check refuses it are the
// touched paragraphs and headings rebuilt from pieces, their text spelled as the source spelled it where
// the check allows and escaped only where it must be. Whatever change is taken, the escapes the editor
// wrote nearby that the new document no longer needs are then written plainly again.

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

// The escapes the editor wrote inside `kept`, a slice of the source that a rewrite copies into its text
// after `added` units of its own: offsets into that text.
std::vector<TMBSlice> keptEscapes(const TMBLoftraSession& session, TMBSlice kept, std::uint64_t added)
{
    std::vector<TMBSlice> escapes;
    for (const TMBSlice mark : session.buffer.writtenEscapes)
        if (kept.begin <= mark.begin && mark.end <= kept.end)
            escapes.push_back({mark.begin - kept.begin + added, mark.end - kept.begin + added});
    return escapes;
}

// How many escapes the editor wrote a formatting command may try to write plainly again after its change:
// each try is proved on a candidate of its own, and a command seldom leaves more than a seam or two.
constexpr std::size_t maxEscapeDrops = 16;

// After an accepted change, the escapes the editor wrote in the blocks it touched that the document no
// longer needs (a seam beside a delimiter that moved, or one the flanking rules never needed) are written
// plainly, one at a time and each proved like the change itself; the last first, so that the offsets of
// the others stay as they are, and again while a pass drops one, since one seam can keep another needed.
void dropNeedlessEscapes(const FaceRewrite& rewrite)
{
    const TMBLoftraSession& session = rewrite.session;
    std::size_t tries = 0;
    for (bool dropped = true; dropped && tries < maxEscapeDrops;) {
        dropped = false;
        const TMBSlice blocks = touchedRootBlocks(session, mapOf(session).sourceRange(rewrite.visual));
        const std::vector<WrittenEscape> marks = writtenEscapesIn(session, blocks);
        for (auto mark = marks.rbegin(); mark != marks.rend() && tries < maxEscapeDrops; ++mark, ++tries)
            dropped = rewrite.tryRewrite(mark->source, mark->plain) || dropped;
    }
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
    // Only the units a rewrite reads are taken from the texts, not the whole of either.
    const TMBPieceText& source = *buffer.text;
    std::u16string scratch;
    const auto accepted = [&](TMBSlice replaced, std::u16string_view text, const std::vector<TMBSlice>& escapes) {
        if (!rewrite.tryRewrite(replaced, text, escapes))
            return false;
        dropNeedlessEscapes(rewrite);
        return true;
    };
    if (removing && !strip && exact &&
        accepted(exact->source, source.slice(exact->content.begin, exact->content.end, scratch),
                 keptEscapes(*this, exact->content, 0)))
        return;
    if (!removing && !holdsLineBreak(map.text->slice(visual.begin, visual.end, scratch))) {
        const TMBSlice replaced = map.sourceRange(visual);
        std::u16string wrapped(face->delimiter);
        wrapped += source.slice(replaced.begin, replaced.end, scratch);
        wrapped += face->delimiter;
        if (accepted(replaced, wrapped, keptEscapes(*this, replaced, face->delimiter.size())))
            return;
    }
    // The touched paragraphs rebuilt, their text spelled as plainly as the proof allows.
    std::u16string tried;
    for (const TextSpelling spelling : textSpellings) {
        LeafRewrite leavesRewrite = rewrittenLeaves(rewrite, leaves, spelling);
        if (leavesRewrite.text == tried)
            continue;
        if (accepted(leavesRewrite.replaced, leavesRewrite.text, leavesRewrite.escapes))
            return;
        tried = std::move(leavesRewrite.text);
    }
    throw std::invalid_argument("Range formatting would change displayed text, styles, metadata, or selection");
}

} // namespace TMB::Loftra
