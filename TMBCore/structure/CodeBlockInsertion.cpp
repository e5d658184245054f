// Insert Code Block: the selected text (nothing, for a caret) becomes the body of a new fenced code
// block pasted over the selection as a structured fragment, and the caret goes to the end of the body.
// A place that cannot hold a code block answers false (the window then asks for the cursor in a
// writing block); every other refusal reaches the window with its own sentence.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

std::u16string writingSlice(const TMBLoftraSession& session, TMBSlice visual)
{
    std::u16string scratch;
    return std::u16string(mapOf(session).text->slice(visual.begin, visual.end, scratch));
}

bool inStructuredPlace(const TMBLoftraSession& session, const TMBSelectionSet& selection)
{
    TMBSlice reach{selection.active.caret, selection.active.caret};
    if (!selection.spans.empty()) {
        reach = selection.spans.front();
        for (const TMBSlice span : selection.spans)
            reach = {std::min(reach.begin, span.begin), std::max(reach.end, span.end)};
    }
    for (const Region& region : regionsReaching(session, reach)) {
        const TMBBlockKind kind = region.block->kind;
        if (kind != TMBBlockKind::fencedCode && kind != TMBBlockKind::indentedCode && kind != TMBBlockKind::table)
            continue;
        const TMBSlice place = region.visual;
        if (selection.spans.empty()) {
            if (place.begin <= selection.active.caret && selection.active.caret <= place.end)
                return true;
            continue;
        }
        for (const TMBSlice span : selection.spans) {
            const bool overlaps = span.begin < place.end && place.begin < span.end;
            const bool holdsEmpty = place.begin == place.end && span.begin <= place.begin && place.begin < span.end;
            if (overlaps || holdsEmpty)
                return true;
        }
    }
    return false;
}

// Where the caret goes in the new block's source: the end of its body, or the line after its fence. Only
// the block's own source is read.
std::optional<std::uint64_t> bodyEnd(const TMBPieceText& source, const TMBBlock& block)
{
    if (!block.lines.empty())
        return block.lines.back().end;
    std::u16string scratch;
    const std::u16string_view text = source.slice(block.source.begin, block.source.end, scratch);
    const std::size_t lineBreak = text.find_first_of(u"\r\n");
    if (lineBreak == std::u16string_view::npos)
        return std::nullopt;
    const std::uint64_t at = block.source.begin + lineBreak;
    const bool pair = source[at] == u'\r' && at + 1 < source.size() && source[at + 1] == u'\n';
    return at + (pair ? 2 : 1);
}

} // namespace

bool TMBLoftraSession::insertCodeBlock(const TMBSelectionSet& selection)
{
    std::vector<TMBSlice> ranges = selection.spans;
    if (ranges.empty())
        ranges.push_back({selection.active.caret, selection.active.caret});
    if (std::any_of(ranges.begin(), ranges.end(),
                    [this](TMBSlice range) { return nativeHtmlWritingBlock(*this, range); }))
        return false;
    const TMBSelectionSet before = selection == visualSelectionSet() ? buffer.selection : mappedSourceSet(selection);
    if (inStructuredPlace(*this, selection))
        return false;
    std::u16string body;
    if (!selection.spans.empty()) {
        const std::optional<TMBWritingFragment> fragment = captureVisualFragment(selection);
        if (!fragment)
            return false;
        body = fragment->text;
    }
    TMBLoftraSession candidate = *this;
    // A place the block paste refuses (the end of a list item's text, a range in one) cannot hold a
    // code block; the candidate is a scratch copy, so nothing changed.
    try {
        if (!candidate.pasteStructuredFragment(selection, fenced(body, u"") + u"\n"))
            return false;
    } catch (const std::invalid_argument&) {
        return false;
    }

    const std::uint64_t caret = candidate.visualSelectionSet().active.caret;
    const TMBBlock* made = nullptr;
    TMBSlice madeWriting;
    int found = 0;
    // The block ends on the line before the caret's.
    for (const Region& region : regionsReaching(candidate, {caret - 1, caret - 1}))
        if (region.block->kind == TMBBlockKind::fencedCode && region.block->text.empty() &&
            region.visual.end + 1 == caret && writingSlice(candidate, region.visual) == body) {
            made = region.block;
            madeWriting = region.visual;
            ++found;
        }
    const auto lost = [] {
        throw std::invalid_argument("Inserted code block cannot take the caret at the end of its body");
    };
    if (found != 1)
        lost();
    const std::optional<std::uint64_t> target = bodyEnd(*candidate.buffer.text, *made);
    if (!target)
        lost();
    const TMBVisualBlock* shown = nullptr;
    anyRecordReaching(mapOf(candidate).blocks, madeWriting, [&](const TMBVisualBlock& record) {
        if (record.kind == made->kind && record.source == made->source)
            shown = &record;
        return shown != nullptr;
    });
    if (!shown)
        lost();
    const TMBSelectionSet writingCaret = collapsedAt(shown->visual.end);
    const TMBSelectionSet sourceCaret = candidate.mappedSourceSet(writingCaret);
    if (!sourceCaret.spans.empty() || sourceCaret.active.anchor != *target || sourceCaret.active.caret != *target)
        lost();
    candidate.selectSourceSet(sourceCaret);
    if (!(candidate.visualSelectionSet().spans.empty() && candidate.visualSelectionSet().active == writingCaret.active))
        lost();
    commitSelectionCandidate(candidate, before, sourceCaret);
    return true;
}

} // namespace TMB::Loftra
