// The fast path of typing: ordinary characters typed inside one plain run of a line of a root paragraph
// (hard-wrapped paragraphs included) are written at the caret as the plainest literal that proves, the session re-reads that paragraph
// alone, and the paragraph is proved to read exactly as before with the typed text in it. Anything
// unexpected puts the session back as it was and leaves the edit to the general path.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra {
namespace {

using namespace detail;

constexpr std::uint32_t plainFaces = TMBFace::emphasis | TMBFace::strong | TMBFace::strikethrough | TMBFace::highlight;

// Typed text the fast path can write: paired surrogates, nothing that controls layout or lines.
bool typeable(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit)) {
            if (i + 1 == text.size() || !isLowSurrogate(text[i + 1]))
                return false;
            ++i;
            continue;
        }
        if (isLowSurrogate(unit) || unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029)
            return false;
    }
    return true;
}

// The index of the run holding the caret, or the number of runs when none does.
std::size_t runIndexHolding(const TMBVisualMap& map, std::uint64_t caret)
{
    const std::size_t run = map.runs.partitionPoint([caret](const TMBVisualRun& r) { return r.visual.end <= caret; });
    if (run == map.runs.size() || map.runs[run].visual.begin > caret)
        return map.runs.size();
    return run;
}

const TMBVisualRun* runHolding(const TMBVisualMap& map, std::uint64_t caret)
{
    const std::size_t run = runIndexHolding(map, caret);
    return run == map.runs.size() ? nullptr : &map.runs[run];
}

bool plainRun(const TMBVisualRun& run, const TMBPieceText& source, const TMBPieceText& writing)
{
    const std::uint64_t length = run.visual.end - run.visual.begin;
    std::u16string sourceScratch;
    std::u16string writingScratch;
    return run.literal && run.source.end - run.source.begin == length && (run.faces & ~plainFaces) == 0 &&
           run.level == 0 && run.link().empty() && !run.wiki && !run.image() && !run.formula() &&
           run.source.end <= source.size() && run.visual.end <= writing.size() &&
           source.slice(run.source.begin, run.source.end, sourceScratch) ==
               writing.slice(run.visual.begin, run.visual.end, writingScratch);
}

// The typed literal parsed and projected alone between two letters, as the paragraph will read it
// inside its plain run: a blank at the literal's edge is no paragraph edge there.
struct LiteralReading {
    TMBParseResult parse;
    TMBVisualMap map;
};
constexpr std::u16string_view neighbour = u"a";

std::optional<LiteralReading> readAlone(std::u16string_view literal, std::u16string_view text)
{
    const std::u16string padded = std::u16string(neighbour) + std::u16string(literal) + std::u16string(neighbour);
    const std::u16string expected = std::u16string(neighbour) + std::u16string(text) + std::u16string(neighbour);
    LiteralReading reading;
    TMBBlock paragraph;
    paragraph.kind = TMBBlockKind::paragraph;
    paragraph.source = {0, padded.size()};
    paragraph.lines = {paragraph.source};
    paragraph.inlines = TMBInlineWeaver().weave(padded, paragraph.source, {}, TMBDialect::writing);
    reading.parse.root.source = paragraph.source;
    reading.parse.root.children.push_back(std::move(paragraph));
    reading.map.project(padded, reading.parse, nullptr);
    if (reading.map.blocks.size() != 1 || reading.map.blocks.front().visual != TMBSlice{0, expected.size()} ||
        *reading.map.text != expected)
        return std::nullopt;
    return reading;
}

// The line of a paragraph whose inside (not its ends) holds a source offset.
std::optional<std::size_t> lineInside(const TMBBlock& paragraph, std::uint64_t position)
{
    const auto& lines = paragraph.lines;
    const auto after = std::partition_point(lines.begin(), lines.end(),
                                            [position](const TMBSlice& line) { return line.begin < position; });
    if (after == lines.begin() || position >= std::prev(after)->end)
        return std::nullopt;
    return static_cast<std::size_t>(after - lines.begin()) - 1;
}

// The paragraph reads as before with `added` units inserted inside line `line`: earlier lines stay,
// that line grows, later lines move.
bool sameParagraphShape(const TMBBlock& before, const TMBBlock& after, std::size_t line, std::uint64_t added)
{
    if (after.lines.size() != before.lines.size())
        return false;
    for (std::size_t k = 0; k < before.lines.size(); ++k) {
        const TMBSlice old = before.lines[k];
        const TMBSlice expected = k < line    ? old
                                  : k == line ? TMBSlice{old.begin, old.end + added}
                                              : TMBSlice{old.begin + added, old.end + added};
        if (after.lines[k] != expected)
            return false;
    }
    return after.kind == before.kind && after.source.begin == before.source.begin &&
           after.source.end == before.source.end + added && after.indents == before.indents && after.children.empty() && after.text == before.text &&
           after.level == before.level && after.startNumber == before.startNumber &&
           after.alignment == before.alignment && after.ordered == before.ordered && after.tight == before.tight &&
           after.task == before.task && after.checked == before.checked && after.generated == before.generated &&
           after.math == before.math;
}

// The typed units show with the caret run's faces joined with what the literal reads as alone.
bool insertedRunsMatch(const TMBVisualMap& map, const TMBVisualRun& caretRun, std::uint64_t caret,
                       const TMBVisualMap& alone, std::uint64_t position, std::uint64_t typed)
{
    std::size_t newRun = runIndexHolding(map, caret);
    std::uint64_t newAt = caret;
    std::uint64_t literalAt = neighbour.size();
    const std::uint64_t literalEnd = literalAt + typed;
    std::size_t literalRun = runIndexHolding(alone, literalAt);
    const SourceShift moved{.position = 0, .delta = position - neighbour.size()};
    while (literalAt < literalEnd) {
        if (newRun >= map.runs.size() || literalRun >= alone.runs.size())
            return false;
        const TMBVisualRun& a = map.runs[newRun];
        const TMBVisualRun& b = alone.runs[literalRun];
        if (a.visual.begin > newAt || b.visual.begin > literalAt || b.faces != 0 || a.faces != caretRun.faces ||
            a.level != caretRun.level || !b.link().empty() || !a.link().empty() || b.wiki || a.wiki ||
            a.literal != b.literal || a.image() || a.formula() || b.image() || b.formula())
            return false;
        const std::uint64_t step =
            std::min({a.visual.end - newAt, literalEnd - literalAt, b.visual.end - literalAt});
        if (step == 0)
            return false;
        const TMBSlice piece = sourcePiece(b, {literalAt, literalAt + step});
        if (TMBSlice{piece.begin + moved.delta, piece.end + moved.delta} != sourcePiece(a, {newAt, newAt + step}))
            return false;
        newAt += step;
        literalAt += step;
        if (a.visual.end == newAt)
            ++newRun;
        if (b.visual.end == literalAt)
            ++literalRun;
    }
    return true;
}

// The new writing text is the old one with `typed` units inserted at the caret: the pieces the two share
// around the caret compare without being read.
bool sameWritingAround(const TMBPieceText& before, const TMBPieceText& after, std::uint64_t caret, std::uint64_t typed)
{
    const std::size_t kept = before.size() - caret;
    return after.size() == before.size() + typed && before.commonPrefix(after) >= caret &&
           before.commonSuffix(after, kept) == kept;
}

} // namespace

bool TMBLoftraSession::tryLiteralInsertion(TMBSlice visual, std::u16string_view text)
{
    if (visual.begin != visual.end || text.empty() || !typeable(text))
        return false;
    const std::uint64_t caret = visual.begin;
    const TMBVisualMap& map = mapOf(*this);
    const TMBVisualRun* run = runHolding(map, caret);
    if (!run || !plainRun(*run, *buffer.text, *map.text))
        return false;
    const std::uint64_t position = run->source.begin + (caret - run->visual.begin);
    if (map.sourceRange(visual) != TMBSlice{position, position})
        return false;

    const TMBBlockList& children = rootOf(*this).children;
    const auto after = std::partition_point(children.begin(), children.end(),
                                            [&](const TMBBlock& block) { return block.source.begin <= position; });
    if (after == children.begin())
        return false;
    const std::size_t index = static_cast<std::size_t>(after - children.begin()) - 1;
    const TMBBlock& paragraph = children[index];
    if (paragraph.kind != TMBBlockKind::paragraph || !paragraph.children.empty() ||
        !ordinaryParagraphSupported(paragraph))
        return false;
    const std::optional<std::size_t> line = lineInside(paragraph, position);
    if (!line)
        return false;
    // The paragraph's one record, among the records whose source reaches into the paragraph's.
    using Traits = TMBVisualBlockList::TraitsType;
    const TMBSlice source = paragraph.source;
    const std::size_t firstRecord = map.blocks.partitionPoint(
        [source](const TMBVisualBlock& block) { return Traits::sourceSpan(block).end <= source.begin; });
    const std::size_t endRecord = map.blocks.partitionPoint(
        [source](const TMBVisualBlock& block) { return Traits::sourceSpan(block).begin < source.end; });
    const TMBVisualBlock* record = nullptr;
    for (std::size_t k = firstRecord; k < endRecord; ++k) {
        const TMBVisualBlock& block = map.blocks[k];
        if (!isKind(block, TMBBlockKind::paragraph) || block.source != paragraph.source)
            continue;
        if (record || block.generated || block.owner)
            return false;
        record = &block;
    }
    if (!record || caret <= record->visual.begin || caret >= record->visual.end)
        return false;

    const TMBLoftraSession saved = *this;
    const auto oldMap = visualMap();
    const auto oldParse = parseResult();
    const TMBBlock& oldParagraph = oldParse->root.children[index];
    const std::size_t oldChildren = oldParse->root.children.size();
    const TMBVisualRun caretRun = *run;
    const TMBSlice blockWriting = record->visual;
    const std::uint64_t typed = text.size();

    // The plainest literal that reads as the typed text with the faces of the run it joins.
    std::u16string tried;
    for (const LiteralForm form : {LiteralForm::plain, LiteralForm::lineStartEscaped, LiteralForm::syntaxEscaped,
                                   LiteralForm::fullyEscaped}) {
        const std::u16string literal = typedLiteral(text, form);
        if (literal == tried)
            continue;
        tried = literal;
        const std::optional<LiteralReading> alone = readAlone(literal, text);
        if (!alone)
            continue;
        const std::uint64_t added = literal.size();
        const std::uint64_t fullBefore = fullParses();
        const std::uint64_t paragraphBefore = paragraphReparses();
        buffer.replace({position, position}, literal, TMBSelection{position + added, position + added});
        parse();

        const TMBVisualMap& newMap = *visualMap();
        const TMBPieceText& oldWriting = *oldMap->text;
        const TMBPieceText& newWriting = *newMap.text;
        const SourceShift shift{.position = position, .delta = added};
        const TMBBlockList& newChildren = parseResult()->root.children;
        std::u16string scratch;
        const bool proved =
            newWriting.size() == oldWriting.size() + typed &&
            newWriting.slice(caret, caret + typed, scratch) == text &&
            paragraphReparses() == paragraphBefore + 1 && fullParses() == fullBefore &&
            newChildren.size() == oldChildren && sameParagraphShape(oldParagraph, newChildren[index], *line, added) &&
            ordinaryParagraphSupported(newChildren[index]) &&
            ordinaryLinks(oldParagraph, shift) == ordinaryLinks(newChildren[index], {}) &&
            sameOrdinarySurvivors(*oldMap, newMap, {blockWriting.begin, caret}, {blockWriting.begin, caret}, shift) &&
            sameOrdinarySurvivors(*oldMap, newMap, {caret, blockWriting.end},
                                  {caret + typed, blockWriting.end + typed}, shift) &&
            insertedRunsMatch(newMap, caretRun, caret, alone->map, position, typed) &&
            newMap.visualOffset(position + added) == caret + typed &&
            sameWritingAround(oldWriting, newWriting, caret, typed);
        if (proved) {
            markWrittenEscapes(*this, {position, position + added});
            return true;
        }
        *this = saved;
    }
    return false;
}

} // namespace TMB::Loftra
