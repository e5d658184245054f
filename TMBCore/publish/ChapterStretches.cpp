// Cutting a chapter into stretches of whole top-level blocks at blank lines.

#include "TMBCore/publish/ChapterStretches.h"

#include <optional>

namespace TMB::Loftra {

namespace {

// The start of the line holding `at`.
std::uint64_t lineStart(const TMBPieceText& text, std::uint64_t at)
{
    while (at > 0 && text[at - 1] != u'\n')
        --at;
    return at;
}

// Whether exactly one blank line (spaces at most) stands before the line starting at `start`; its start
// when it does.
std::optional<std::uint64_t> singleBlankLineBefore(const TMBPieceText& text, std::uint64_t start)
{
    const auto blank = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t at = from; at < to; ++at)
            if (text[at] != u' ' && text[at] != u'\t' && text[at] != u'\r' && text[at] != u'\n')
                return false;
        return true;
    };
    if (start < 2)
        return std::nullopt;
    const std::uint64_t blankStart = lineStart(text, start - 1);
    if (blankStart == 0 || !blank(blankStart, start) || blank(lineStart(text, blankStart - 1), blankStart))
        return std::nullopt;
    return blankStart;
}

} // namespace

std::vector<TMBSlice> TMBChapterStretches(const TMBLoftraSession& session, std::uint64_t units)
{
    const TMBPieceText& text = *session.parsedText();
    const auto& blocks = session.parseResult()->root.children;
    std::vector<TMBSlice> stretches;
    std::uint64_t begin = 0;
    for (std::size_t index = 1; index < blocks.size(); ++index) {
        const TMBBlock& block = blocks[index];
        if (block.kind == TMBBlockKind::heading || blocks[index - 1].kind == TMBBlockKind::heading)
            continue;
        const std::uint64_t start = lineStart(text, block.source.begin);
        if (start - begin < units)
            continue;
        if (const auto blank = singleBlankLineBefore(text, start)) {
            stretches.push_back({begin, *blank});
            begin = start;
        }
    }
    stretches.push_back({begin, text.size()});
    return stretches;
}

} // namespace TMB::Loftra
