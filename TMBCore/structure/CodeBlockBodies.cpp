// Editing the body of a code block that stands directly in the document: the writing range inside the
// block's text is replaced and the block's Markdown rewritten so that its fences, its indentation and
// every other block stay as they were. A fence grows when a body line would close it; when the plain
// rewrite does not read back, the whole block is fenced anew. Each rewrite is tried on a copy of the live
// session, whose parse re-reads the block alone, and kept with that parse once its writing text is the
// old one with the range replaced.

#include "TMBCore/markdown/TMBBlockListSearch.h"
#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

constexpr std::size_t shortestFence = 3;

bool codeRecord(const TMBVisualBlock& block)
{
    return isKind(block, TMBBlockKind::fencedCode) || isKind(block, TMBBlockKind::indentedCode);
}

std::size_t runLength(std::u16string_view text, std::size_t at, char16_t unit)
{
    std::size_t end = at;
    while (end < text.size() && text[end] == unit)
        ++end;
    return end - at;
}

// The lines of a text split at LF, the last one included even when empty.
std::vector<std::u16string_view> linesOf(std::u16string_view text)
{
    std::vector<std::u16string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find(u'\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        if (end == text.size())
            return lines;
        start = end + 1;
    }
}

// The run of a line that could close a fence of `fence` characters: up to three spaces, the run, then
// only blanks. Zero when the line is not such a line.
std::size_t closingRun(std::u16string_view line, char16_t fence)
{
    std::size_t at = 0;
    while (at < line.size() && at < codeIndent - 1 && line[at] == u' ')
        ++at;
    const std::size_t run = runLength(line, at, fence);
    if (run == 0)
        return 0;
    for (std::size_t i = at + run; i < line.size(); ++i)
        if (!isSpaceOrTab(line[i]))
            return 0;
    return run;
}

struct Fence {
    bool fenced = false;
    std::size_t indentation = codeIndent;
    char16_t character = u'`';
    std::size_t length = 0;
    std::optional<TMBSlice> closingLine; // the closing fence's line, without its line break
};

// `text`: the block's own source.
Fence fenceOf(std::u16string_view text, const TMBBlock& block)
{
    Fence fence;
    if (block.kind != TMBBlockKind::fencedCode)
        return fence;
    fence.fenced = true;
    fence.indentation = 0;
    while (fence.indentation < text.size() && text[fence.indentation] == u' ')
        ++fence.indentation;
    fence.character = fence.indentation < text.size() ? text[fence.indentation] : u'`';
    fence.length = runLength(text, fence.indentation, fence.character);

    std::u16string_view body = text;
    body.remove_suffix(trailingLineEnding(body).size());
    const std::size_t firstBreak = body.find_first_of(u"\r\n");
    if (firstBreak == std::u16string_view::npos)
        return fence;
    std::size_t lastStart = body.size();
    while (lastStart > 0 && !isLineBreak(body[lastStart - 1]))
        --lastStart;
    if (lastStart <= firstBreak)
        return fence;
    const std::u16string_view last = body.substr(lastStart);
    if (closingRun(last, fence.character) >= fence.length)
        fence.closingLine = TMBSlice{block.source.begin + lastStart, block.source.begin + body.size()};
    return fence;
}

// One source range per unit of the block's writing text.
std::vector<TMBSlice> positionTable(const TMBBlock& block)
{
    std::vector<TMBSlice> table;
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const TMBSlice line = block.lines[i];
        if (i > 0)
            table.push_back({block.lines[i - 1].end, line.begin});
        const std::uint32_t extra = i < block.indents.size() ? block.indents[i] : 0;
        table.insert(table.end(), extra, TMBSlice{line.begin, line.begin});
        for (std::uint64_t unit = line.begin; unit < line.end; ++unit)
            table.push_back({unit, unit + 1});
    }
    return table;
}

// A run of the fence character set to `length` at `at` in `text`.
std::u16string withRun(std::u16string_view text, std::size_t at, char16_t character, std::size_t length)
{
    std::u16string result(text.substr(0, at));
    result.append(length, character);
    result += text.substr(at + runLength(text, at, character));
    return result;
}

std::size_t runStart(std::u16string_view line)
{
    std::size_t at = 0;
    while (at < line.size() && line[at] == u' ')
        ++at;
    return at;
}

// The code record whose writing holds `visual`; nothing when none does. Only the records that reach the
// range are read.
const TMBVisualBlock* codeRecordHolding(const TMBVisualMap& map, TMBSlice visual)
{
    const TMBVisualBlock* holding = nullptr;
    anyRecordReaching(map.blocks, visual, [&](const TMBVisualBlock& block) {
        if (codeRecord(block) && visual.begin >= block.visual.begin && visual.end <= block.visual.end)
            holding = &block;
        return holding != nullptr;
    });
    if (holding)
        return holding;
    if (anyRecordReaching(map.blocks, visual, [visual](const TMBVisualBlock& block) {
            return codeRecord(block) && block.visual.begin < visual.end && visual.begin < block.visual.end;
        }))
        throw std::invalid_argument("Code editing cannot cross a block boundary");
    return nullptr;
}

// The top-level block of `kind` whose source is `source`, found by its place among the ascending children.
const TMBBlock* rootBlock(const TMBBlockList& children, TMBBlockKind kind, TMBSlice source)
{
    for (std::size_t index =
             TMBFirstChildNotBefore(children, [source](TMBSlice child) { return child.begin < source.begin; });
         index < children.size() && children.source(index).begin == source.begin; ++index)
        if (children[index].kind == kind && children.source(index) == source)
            return &children[index];
    return nullptr;
}

} // namespace

bool TMBLoftraSession::replaceCodeBlock(TMBSlice visual, std::u16string text)
{
    const TMBVisualMap& map = mapOf(*this);
    if (visual.end < visual.begin || visual.end > map.text->size())
        throw std::out_of_range("code edit exceeds projection");
    const TMBVisualBlock* record = codeRecordHolding(map, visual);
    if (!record)
        return false;
    const TMBBlock* found = rootBlock(rootOf(*this).children, record->kind, record->source);
    if (!found)
        throw std::invalid_argument("Code editing currently supports root code blocks");
    const TMBBlock& block = *found;

    const std::u16string typed = normalizedLineBreaks(text);
    TMBInkBuffer::checkReplacement(visual, typed, *map.text);
    if (visual.begin == visual.end && typed.empty())
        return true;

    // Only the block's own source and writing text are read: the rest of the document is proven unchanged
    // by the candidate's parse, which re-reads the block alone.
    std::u16string blockScratch, codeScratch;
    const std::u16string_view blockSource = buffer.text->slice(block.source.begin, block.source.end, blockScratch);
    const std::u16string_view oldCode = map.text->slice(record->visual.begin, record->visual.end, codeScratch);
    const std::size_t localBegin = visual.begin - record->visual.begin;
    const std::size_t localEnd = visual.end - record->visual.begin;
    std::u16string newCode = std::u16string(oldCode.substr(0, localBegin)) + typed;
    newCode += oldCode.substr(localEnd);
    const std::u16string_view lineEnding = firstLineEnding(blockSource);

    const Fence fence = fenceOf(blockSource, block);
    std::size_t required = fence.fenced ? fence.length : shortestFence;
    for (const std::u16string_view line : linesOf(newCode))
        if (const std::size_t run = closingRun(line, fence.character))
            required = std::max(required, run + 1);

    const std::vector<TMBSlice> table = positionTable(block);
    if (table.size() != oldCode.size())
        throw std::invalid_argument("Code projection does not preserve content lines");
    std::uint64_t editBegin = 0;
    if (table.empty()) {
        const std::size_t secondLine = blockSource.find_first_of(u"\r\n");
        editBegin = block.source.begin;
        if (fence.fenced)
            editBegin += secondLine == std::u16string_view::npos
                             ? blockSource.size()
                             : secondLine + firstLineEnding(blockSource.substr(secondLine)).size();
    } else {
        editBegin = localBegin < table.size() ? table[localBegin].begin : table.back().end;
    }
    const std::uint64_t editEnd = localEnd > localBegin ? table[localEnd - 1].end : editBegin;

    std::u16string written;
    const std::u16string indentation(fence.indentation, u' ');
    for (const char16_t unit : typed) {
        if (unit == u'\n') {
            written += lineEnding;
            written += indentation;
        } else {
            written.push_back(unit);
        }
    }
    if (fence.fenced && block.lines.empty() && !typed.empty())
        written += lineEnding;

    std::u16string first(blockSource);
    first.replace(editBegin - block.source.begin, editEnd - editBegin, written);
    if (fence.fenced && required > fence.length) {
        if (fence.closingLine) {
            const std::size_t closingStart = first.size() - (block.source.end - fence.closingLine->begin);
            const std::u16string_view closing = std::u16string_view(first).substr(closingStart);
            const std::size_t at = closingStart + runStart(closing);
            first = withRun(first, at, fence.character, std::max(runLength(first, at, fence.character), required));
        }
        first = withRun(first, fence.indentation, fence.character, required);
    }

    const std::uint64_t caretWriting = visual.begin + typed.size();
    const auto tryBlock = [&](const std::u16string& candidateBlock) {
        TMBLoftraSession candidate = *this;
        candidate.buffer.replace(block.source, candidateBlock, TMBSelection{block.source.begin, block.source.begin});
        candidate.parse();
        if (!writingReplaced(*this, candidate, visual, typed))
            return false;
        const TMBBlockList& roots = rootOf(candidate).children;
        bool stillCode = false;
        for (std::size_t index =
                 TMBFirstChildNotBefore(roots, [&](TMBSlice child) { return child.begin < block.source.begin; });
             index < roots.size() && roots.source(index).begin == block.source.begin && !stillCode; ++index)
            stillCode =
                roots[index].kind == TMBBlockKind::fencedCode || roots[index].kind == TMBBlockKind::indentedCode;
        if (!stillCode)
            return false;
        const std::uint64_t caret = mapOf(candidate).sourceRange({caretWriting, caretWriting}).begin;
        buffer.replace(block.source, candidateBlock, buffer.selection, TMBPlainSelectionSet(TMBSelection{caret, caret}),
                       candidate.buffer.text);
        if (!adoptCandidateParse(candidate))
            parse();
        return true;
    };
    if (tryBlock(first))
        return true;

    std::u16string refenced;
    const std::vector<std::u16string_view> codeLines = linesOf(newCode);
    if (fence.fenced) {
        std::u16string_view opening = blockSource.substr(0, blockSource.find_first_of(u"\r\n"));
        refenced = withRun(opening, fence.indentation, fence.character, required);
        refenced += lineEnding;
        for (const std::u16string_view line : codeLines) {
            refenced += indentation;
            refenced += line;
            refenced += lineEnding;
        }
        if (fence.closingLine) {
            const std::u16string_view closing = blockSource.substr(fence.closingLine->begin - block.source.begin);
            const std::size_t at = runStart(closing);
            refenced +=
                withRun(closing, at, fence.character, std::max(runLength(closing, at, fence.character), required));
        } else {
            refenced.append(required, fence.character);
        }
    } else {
        refenced.assign(required, u'`');
        refenced += lineEnding;
        for (const std::u16string_view line : codeLines) {
            refenced += line;
            refenced += lineEnding;
        }
        refenced.append(required, u'`');
        const std::uint64_t lastLineEnd = block.lines.empty() ? block.source.begin : block.lines.back().end;
        refenced += blockSource.substr(lastLineEnd - block.source.begin);
    }
    if (tryBlock(refenced))
        return true;
    throw std::invalid_argument("Code edit would change neighboring blocks or literal text");
}

} // namespace TMB::Loftra
