// The outline's headings, folding and section drops.

#include "TMBCore/window/TMBOutline.h"

#include <algorithm>

namespace TMB {

using namespace Loftra;

// Lists the headings of the writing text, picks the rows to show under the current folds, and
// works out what dropping one heading on another moves. Rows are indexes into the heading list, so
// they stay meaningful when folded headings are skipped. A drop yields a section and a target in
// the source, a refusal, or an empty move that changes nothing.
std::vector<TMBOutlineHeading> TMBOutlineHeadings(const TMBVisualMap& map)
{
    std::vector<TMBOutlineHeading> headings;
    const std::u16string_view text = map.text->view();
    for (const TMBVisualBlock& block : map.blocks) {
        if (block.kind != TMBBlockKind::heading || block.visual.begin >= block.visual.end)
            continue;
        const std::u16string_view title = text.substr(block.visual.begin, block.visual.end - block.visual.begin);
        headings.push_back({.title = QString(reinterpret_cast<const QChar*>(title.data()), qsizetype(title.size())),
                            .offset = block.visual.begin,
                            .level = block.level,
                            .words = std::nullopt});
    }
    return headings;
}

QString TMBOutlineFoldKey(const TMBOutlineHeading& heading)
{
    // Headings with the same level and title share a key and so fold together.
    return QStringLiteral("%1:%2").arg(heading.level).arg(heading.title);
}

bool TMBOutlineHeadingHasChildren(const std::vector<TMBOutlineHeading>& headings, std::size_t index)
{
    return index + 1 < headings.size() && headings[index + 1].level > headings[index].level;
}

std::vector<std::size_t> TMBOutlineRows(const std::vector<TMBOutlineHeading>& headings, const QSet<QString>& folds)
{
    std::vector<std::size_t> rows;
    std::optional<int> limit;
    for (std::size_t index = 0; index < headings.size(); ++index) {
        // With levels 1, 2, 3, 2, 1 and the first folded, rows 0 and 4 remain: headings deeper
        // than the limit are skipped until one at or above its level appears.
        if (limit && headings[index].level > *limit)
            continue;
        rows.push_back(index);
        if (folds.contains(TMBOutlineFoldKey(headings[index])) && TMBOutlineHeadingHasChildren(headings, index))
            limit = headings[index].level;
        else
            limit.reset();
    }
    return rows;
}

int TMBOutlineIndent(int level)
{
    // Levels 1 to 4 give 0, 12, 24 and 36; deeper ones stay at 36.
    return level < 1 ? 0 : (std::min(level, 4) - 1) * 12;
}

TMBOutlineMove TMBOutlineDropMove(const TMBLoftraSession& session, std::size_t headingCount, std::size_t dragged,
                                  std::optional<std::size_t> targetHeading)
{
    const std::vector<TMBCanvasSection> sections = session.canvasSections();
    if (sections.size() != headingCount)
        return {.section = std::nullopt, .target = 0, .refusal = TMBOnlyTopLevelMovesSentence};
    if (dragged >= sections.size())
        return {};
    const TMBSlice section = sections[dragged].source;
    const std::uint64_t target = targetHeading && *targetHeading < sections.size()
                                     ? sections[*targetHeading].source.begin
                                     : session.buffer.text->size();
    // A target anywhere from the section's start to its end, both included, would leave it where
    // it is.
    if (target >= section.begin && target <= section.end)
        return {};
    return {.section = section, .target = target, .refusal = {}};
}

} // namespace TMB
