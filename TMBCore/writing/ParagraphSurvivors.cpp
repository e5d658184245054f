// The Markdown that survives on both sides of a writing range that several pasted lines replace: the
// part of the first touched block before the range and the part of the last one after it. Each is
// found by deleting the rest of its block through the ordinary writing replacement on a private
// session, so the survivor keeps exactly the formatting the writer saw.

#include "TMBCore/writing/TMBWriting.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

TMBParagraphSurvivors insertionAt(std::uint64_t position)
{
    TMBParagraphSurvivors survivors;
    survivors.range = {position, position};
    return survivors;
}

constexpr const char* intoEmptyContainers = "Multiline paste into empty containers is not supported";
constexpr const char* onlyRootLeaves = "Multiline paste currently supports root paragraphs and headings";

bool textRecord(const TMBVisualBlock& block)
{
    return isKind(block, TMBBlockKind::paragraph) || isKind(block, TMBBlockKind::heading);
}

bool blankSlot(const TMBVisualBlock& block)
{
    return isKind(block, TMBBlockKind::paragraph) && block.source.begin == block.source.end;
}

bool rootContainer(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::blockQuote || block.kind == TMBBlockKind::list;
}

void refuseSlotInContainer(const TMBBlock& root, const TMBVisualBlock& slot)
{
    const std::uint64_t at = slot.source.begin;
    for (const TMBBlock& child : root.children)
        if (rootContainer(child) && child.source.begin <= at && at <= child.source.end)
            throw std::invalid_argument(intoEmptyContainers);
}

// The root child a visual record stands for; an accepted blank slot outside the root's children stands
// for an empty paragraph at its position.
std::optional<TMBBlock> rootBlockOf(const TMBBlock& root, const TMBVisualBlock& record)
{
    for (const TMBBlock& child : root.children)
        if (child.kind == record.kind && child.source == record.source)
            return child;
    if (blankSlot(record)) {
        TMBBlock empty;
        empty.kind = TMBBlockKind::paragraph;
        empty.source = record.source;
        return empty;
    }
    return std::nullopt;
}

enum class Side { before, after };

// A survivor must read as one paragraph on its own; a first unit that would start a block is written
// as a character reference.
std::u16string structurallyPlain(std::u16string survivor)
{
    if (survivor.empty())
        return survivor;
    const auto oneParagraph = [](std::u16string_view text) {
        const TMBParseResult scanned = TMBBlockAtlas().scan(text, TMBDialect::writing);
        return scanned.root.children.size() == 1 && scanned.root.children.front().kind == TMBBlockKind::paragraph;
    };
    if (oneParagraph(survivor))
        return survivor;
    const std::size_t first = scalarLength(survivor, 0);
    survivor.replace(0, first, decimalReference(scalarAt(survivor, 0)));
    if (!oneParagraph(survivor))
        throw std::invalid_argument("Multiline paste would create a structural block");
    return survivor;
}

// The line break of a wrapped block that a survivor would begin or end with. A paragraph cannot begin or
// end with a line break, so the survivor is taken without it and the break is put back as written: the
// pasted lines meet it and it stays the line break it was.
std::optional<TMBSlice> survivingLineBreak(const TMBLoftraSession& session, const TMBVisualBlock& record,
                                           TMBSlice visual, Side side)
{
    const std::u16string_view writing = mapOf(session).text->view();
    const std::uint64_t at = side == Side::before ? visual.begin - 1 : visual.end;
    const bool inside = side == Side::before ? visual.begin > record.visual.begin : visual.end < record.visual.end;
    if (!inside || writing[at] != u'\n')
        return std::nullopt;
    return TMBSlice{at, at + 1};
}

std::u16string survivorOf(const TMBLoftraSession& session, const TMBBlock& block, const TMBVisualBlock& record,
                          TMBSlice visual, Side side)
{
    const bool nothingSurvives =
        side == Side::before ? visual.begin == record.visual.begin : visual.end == record.visual.end;
    if (nothingSurvives || block.source.begin == block.source.end)
        return {};
    const std::optional<TMBSlice> lineBreak = survivingLineBreak(session, record, visual, side);
    TMBLoftraSession scratch(std::u16string(sourceOf(session)));
    const TMBSlice removed = side == Side::before ? TMBSlice{lineBreak ? lineBreak->begin : visual.begin, record.visual.end}
                                                  : TMBSlice{record.visual.begin, lineBreak ? lineBreak->end : visual.end};
    scratch.replaceVisual(removed, u"");
    const auto withBreak = [&](std::u16string survivor) {
        if (!lineBreak)
            return survivor;
        const TMBSlice written = mapOf(session).sourceRange(*lineBreak);
        const std::u16string_view breakSource = sourceOf(session).substr(written.begin, written.end - written.begin);
        return side == Side::before ? survivor + std::u16string(breakSource) : std::u16string(breakSource) + survivor;
    };
    const std::u16string_view old = sourceOf(session);
    const std::u16string_view now = sourceOf(scratch);
    const std::size_t tail = old.size() - block.source.end;
    if (now.size() < block.source.begin + tail ||
        now.substr(0, block.source.begin) != old.substr(0, block.source.begin) ||
        now.substr(now.size() - tail) != old.substr(block.source.end))
        throw std::invalid_argument("Multiline paste would change neighboring source");

    std::u16string_view kept = now.substr(block.source.begin, now.size() - tail - block.source.begin);
    kept.remove_suffix(trailingLineEnding(kept).size());
    if (side == Side::after && block.kind == TMBBlockKind::heading) {
        const auto& children = rootOf(scratch).children;
        const auto heading = std::find_if(children.begin(), children.end(), [&](const TMBBlock& child) {
            return child.kind == TMBBlockKind::heading && child.source.begin == block.source.begin;
        });
        if (heading == children.end())
            throw std::invalid_argument("Multiline paste lost its heading boundary");
        std::u16string joined;
        for (std::size_t i = 0; i < heading->lines.size(); ++i) {
            if (i > 0)
                joined.push_back(u'\n');
            const TMBSlice line = heading->lines[i];
            joined.append(now.substr(line.begin, line.end - line.begin));
        }
        return withBreak(std::move(joined));
    }
    return withBreak(std::u16string(kept));
}

} // namespace

TMBParagraphSurvivors TMBExtractParagraphSurvivors(const TMBLoftraSession& session, TMBSlice visual)
{
    const TMBVisualMap& map = mapOf(session);
    const TMBBlock& root = rootOf(session);
    const std::u16string_view source = sourceOf(session);
    const auto containing = [&](std::uint64_t offset) -> const TMBVisualBlock* {
        for (const TMBVisualBlock& block : map.blocks)
            if (textRecord(block) && block.visual.begin <= offset && offset <= block.visual.end)
                return &block;
        return nullptr;
    };
    const TMBVisualBlock* startRecord = containing(visual.begin);
    const TMBVisualBlock* endRecord = containing(visual.end);
    for (const TMBVisualBlock* record : {startRecord, endRecord})
        if (record && blankSlot(*record))
            refuseSlotInContainer(root, *record);

    if (startRecord && blankSlot(*startRecord) && visual.begin == visual.end)
        return insertionAt(startRecord->source.begin);
    if (!startRecord) {
        const bool emptyWriting = map.text->empty();
        if (emptyWriting && std::any_of(root.children.begin(), root.children.end(), rootContainer))
            throw std::invalid_argument(intoEmptyContainers);
        if (emptyWriting && visual.begin == visual.end)
            return insertionAt(source.size());
        throw std::invalid_argument(onlyRootLeaves);
    }
    if (!endRecord)
        throw std::invalid_argument(onlyRootLeaves);

    const std::optional<TMBBlock> first = rootBlockOf(root, *startRecord);
    const std::optional<TMBBlock> last = rootBlockOf(root, *endRecord);
    if (!first || !last)
        throw std::invalid_argument(onlyRootLeaves);
    for (const TMBBlock& child : root.children)
        if (child.source.begin >= first->source.begin && child.source.end <= last->source.end &&
            child.kind != TMBBlockKind::paragraph && child.kind != TMBBlockKind::heading)
            throw std::invalid_argument("Multiline paste across containers is not supported");

    TMBParagraphSurvivors survivors;
    survivors.before = survivorOf(session, *first, *startRecord, visual, Side::before);
    survivors.after = survivorOf(session, *last, *endRecord, visual, Side::after);
    if (first->kind == TMBBlockKind::paragraph)
        survivors.before = structurallyPlain(std::move(survivors.before));
    survivors.after = structurallyPlain(std::move(survivors.after));
    survivors.range = {first->source.begin, last->source.end};
    survivors.lineEnding =
        std::u16string(trailingLineEnding(source.substr(last->source.begin, last->source.end - last->source.begin)));
    return survivors;
}

} // namespace TMB::Loftra
