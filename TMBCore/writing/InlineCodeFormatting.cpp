// Inline code on or off a writing range. A code span shows its content literally, so code is not a
// delimiter face: adding it replaces the range by its text in a backtick fence, and removing it replaces the
// whole span by its content written as plain text. Either way the writer must read the same text, and
// an added span must cover the whole range as one stretch of code.

#include "TMBCore/writing/WritingInternal.h"

#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

std::u16string_view sliceOf(std::u16string_view text, TMBSlice slice)
{
    return text.substr(slice.begin, slice.end - slice.begin);
}

// The code span anywhere in the document whose whole source shows exactly the range; the last one met.
const TMBInline* exactCodeSpan(const TMBLoftraSession& session, TMBSlice visual)
{
    const TMBVisualMap& map = mapOf(session);
    const TMBInline* exact = nullptr;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
            if (node.kind == TMBInlineKind::codeSpan && map.visualOffset(node.source.begin) == visual.begin &&
                map.visualOffset(node.source.end) == visual.end)
                exact = &node;
            return 0;
        });
        return WalkStep::descend;
    });
    return exact;
}

bool insideTableCell(const TMBVisualMap& map, TMBSlice visual)
{
    for (const TMBVisualBlock& block : map.blocks)
        if (isKind(block, TMBBlockKind::tableCell) && block.visual.begin <= visual.begin &&
            visual.end <= block.visual.end)
            return true;
    return false;
}

TMBSelection selectionWithDirection(bool backward, std::uint64_t begin, std::uint64_t end)
{
    return backward ? TMBSelection{end, begin} : TMBSelection{begin, end};
}

} // namespace

void formatInlineCode(TMBLoftraSession& session, TMBSlice visual)
{
    const TMBVisualMap& map = mapOf(session);
    for (const TMBVisualRun& run : map.runs)
        if (run.image() && run.visual.begin < visual.end && run.visual.end > visual.begin)
            throw std::invalid_argument("Image objects are edited through Markdown source, not inline formatting");
    TMBSelectionSet range;
    if (visual.begin != visual.end)
        range.spans = {visual};
    range.active = {visual.begin, visual.end};
    TMBInkBuffer::checkSelectionSet(range, *map.text);
    if (visual.begin == visual.end)
        throw std::invalid_argument("Select visible text to format as inline code");
    if (holdsLineBreak(sliceOf(*map.text, visual)))
        throw std::invalid_argument("Inline code is single-line; use a fenced code block for multiple lines");

    const bool backward = session.buffer.selection.active.anchor > session.buffer.selection.active.caret;
    if (const TMBInline* span = exactCodeSpan(session, visual)) {
        // The content comes back as plain text, escaped only where the plain form would read differently
        // from the fully escaped one.
        const TMBSlice outer = span->source;
        const auto without = [&](LiteralForm form) {
            const std::u16string plain = typedLiteral(span->text, form);
            TMBLoftraSession candidate = session;
            candidate.buffer.replace(outer, plain,
                                     selectionWithDirection(backward, outer.begin, outer.begin + plain.size()));
            candidate.parse();
            return candidate;
        };
        TMBLoftraSession chosen = without(LiteralForm::fullyEscaped);
        if (*mapOf(chosen).text != *map.text)
            throw std::invalid_argument("Removing inline code would change displayed text");
        for (const LiteralForm form : {LiteralForm::plain, LiteralForm::lineStartEscaped, LiteralForm::syntaxEscaped}) {
            TMBLoftraSession plainer = without(form);
            if (sameReading(plainer, chosen)) {
                chosen = std::move(plainer);
                break;
            }
        }
        markChangedEscapes(chosen);
        session = std::move(chosen);
        return;
    }

    for (const TMBVisualRun& run : map.runs)
        if ((!run.link().empty() || run.formula()) && run.visual.begin < visual.end && run.visual.end > visual.begin)
            throw std::invalid_argument("Inline code formatting would change displayed text");
    // A code span shows its content as it stands, so the fence holds the text the writer reads, not the
    // Markdown (escapes, references, delimiters) that showed it.
    const TMBSlice replaced = map.sourceRange(visual);
    const bool inCell = insideTableCell(map, visual);
    const SerializedCode code = serializeCode(sliceOf(*map.text, visual), 1, inCell);
    TMBLoftraSession candidate = session;
    candidate.buffer.replace(
        replaced, code.markdown,
        selectionWithDirection(backward, replaced.begin + code.contentStart, replaced.begin + code.contentEnd));
    candidate.parse();
    const TMBVisualMap& newMap = mapOf(candidate);
    if (*newMap.text != *map.text)
        throw std::invalid_argument("Inline code formatting would change displayed text");
    std::uint64_t covered = visual.begin;
    for (const TMBVisualRun& run : newMap.runs) {
        if (covered >= visual.end || run.visual.end <= covered)
            continue;
        if (run.visual.begin > covered || !(run.faces & TMBFace::code))
            break;
        covered = std::min<std::uint64_t>(run.visual.end, visual.end);
    }
    if (covered < visual.end)
        throw std::invalid_argument("Inline code formatting crosses an incompatible source boundary");
    session = std::move(candidate);
}

} // namespace TMB::Loftra::detail
