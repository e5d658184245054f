#pragma once
// The outline of the shown document: its headings (those with visible text) in document order, the rows
// left after folding, the texts of a row, and where dropping a dragged heading moves its section.
// Headings fold by their level and title, so two headings "## Notes" fold together.

#include "TMBCore/session/TMBLoftraSession.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace TMB {

// The outline's drag type: the dragged heading's index, in decimal.
inline const QString TMBOutlineHeadingMimeType = QStringLiteral("com.tambrel.outline-heading");
inline const QString TMBOnlyTopLevelMovesSentence =
    QStringLiteral("Only top-level headings can be moved from the Outline.");

struct TMBOutlineHeading {
    QString title;
    std::uint64_t offset = 0; // where the heading begins in the writing text (another chapter's: in its source)
    int level = 1;
    std::optional<std::uint64_t> words = std::nullopt; // in its section, once counted
    QString slug = {};                                 // another chapter's heading: its anchor, to reveal it

    friend bool operator==(const TMBOutlineHeading&, const TMBOutlineHeading&) = default;
};

std::vector<TMBOutlineHeading> TMBOutlineHeadings(const Loftra::TMBVisualMap& map);

QString TMBOutlineFoldKey(const TMBOutlineHeading& heading);
bool TMBOutlineHeadingHasChildren(const std::vector<TMBOutlineHeading>& headings, std::size_t index);
// Indices of the headings shown: those under a folded heading (up to its next sibling or higher) are left out.
std::vector<std::size_t> TMBOutlineRows(const std::vector<TMBOutlineHeading>& headings, const QSet<QString>& folds);
// The left indent of a heading row by level: 12 points per level, levels 4 to 6 sharing the deepest.
int TMBOutlineIndent(int level);

// The outline's project scope: the chapters of the folder in publish order, each followed by its
// headings. A chapter is titled by its first level-1 heading (which is then not listed again), else by
// its file name; its folder is where it lies in the project ("" at the top). The shown chapter's
// headings are the page's own and are marked current.
struct TMBProjectOutlineRow {
    bool chapter = false;
    QString path;   // the chapter's file
    QString title;  // a chapter row's
    QString folder; // a chapter row's
    TMBOutlineHeading heading = {};
    std::optional<std::size_t> shownHeading = std::nullopt; // a current heading's index among the shown headings
};
std::vector<TMBProjectOutlineRow>
TMBProjectOutlineRows(const QString& projectPath, const QStringList& chapters, const QString& shownPath,
                      const std::vector<TMBOutlineHeading>& shownHeadings,
                      const std::function<std::vector<TMBOutlineHeading>(const QString& path)>& headingsOf);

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
