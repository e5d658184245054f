#pragma once
// The outline of the shown document: its headings (those with visible text) in document order, the rows
// left after folding, the texts of a row, and where dropping a dragged heading moves its section.
// Headings fold by their level and title, so two headings "## Notes" fold together.

#include "TMBCore/session/TMBLoftraSession.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace TMB {

// The outline's drag type: the dragged heading's index, in decimal.
inline const QString TMBOutlineHeadingMimeType = QStringLiteral("com.tambrel.outline-heading");
inline const QString TMBOnlyTopLevelMovesSentence =
    QStringLiteral("Only top-level headings can be moved from the Outline.");

struct TMBOutlineHeading {
    QString title;
    std::uint64_t offset = 0; // where the heading begins in the writing text
    int level = 1;
    std::optional<std::uint64_t> words; // in its section, once counted

    friend bool operator==(const TMBOutlineHeading&, const TMBOutlineHeading&) = default;
};

std::vector<TMBOutlineHeading> TMBOutlineHeadings(const Loftra::TMBVisualMap& map);

QString TMBOutlineFoldKey(const TMBOutlineHeading& heading);
bool TMBOutlineHeadingHasChildren(const std::vector<TMBOutlineHeading>& headings, std::size_t index);
// Indices of the headings shown: those under a folded heading (up to its next sibling or higher) are left out.
std::vector<std::size_t> TMBOutlineRows(const std::vector<TMBOutlineHeading>& headings, const QSet<QString>& folds);
// The left indent of a heading row by level: 12 points per level, levels 4 to 6 sharing the deepest.
int TMBOutlineIndent(int level);

// A drop of heading `dragged` above the row showing heading `targetHeading` (none: below the last row).
// Answers the section to move and its target offset, nothing when the drop moves nothing, or the refusal.
struct TMBOutlineMove {
    std::optional<Loftra::TMBSlice> section;
    std::uint64_t target = 0;
    QString refusal;
};
TMBOutlineMove TMBOutlineDropMove(const Loftra::TMBLoftraSession& session, std::size_t headingCount,
                                  std::size_t dragged, std::optional<std::size_t> targetHeading);

} // namespace TMB
