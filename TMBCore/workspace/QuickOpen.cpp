// The candidates and ranking of Open Quickly. Each candidate's lower-cased name and path are made
// once, when the candidates are loaded, so a typed letter costs one linear score per candidate and a
// partial sort of the best few.

#include "TMBCore/workspace/TMBQuickOpen.h"

#include "TMBCore/workspace/TMBProjectFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace TMB {

namespace {

// Bonuses of the score.
constexpr int firstUnitAtStart = 9;
// This bonus goes to a match straight after a separator, so the initials of later words count for
// more than letters inside a word.
constexpr int afterSeparator = 6;
constexpr int ordinaryMatch = 1;
constexpr int perRunLength = 3;
constexpr int contiguousPrefix = 40;
constexpr int contiguousElsewhere = 20;

// A name match weighs three times a path match.
constexpr int nameWeight = 3;
// Added on top of the tripled score. The weakest one-letter name match therefore reaches (1 + 20)
// * 3 + 50 = 113 before the length penalty.
constexpr int nameBonus = 50;
// Longer paths lose a point per eight units, so the shorter of two equal matches ranks first.
constexpr int pathLengthPerPoint = 8;

bool isWordSeparator(QChar unit)
{
    return unit == u' ' || unit == u'-' || unit == u'.' || unit == u'/' || unit == u'_';
}

// The detail is only displayed. The shownPath argument is what a query can match besides the name,
// so the caller decides which folders are searchable.
TMBQuickOpenCandidate candidate(const QString& path, QString detail, const QString& shownPath)
{
    const QString name = QFileInfo(path).fileName();
    return {.path = path,
            .name = name,
            .detail = std::move(detail),
            .lowerName = name.toLower(),
            .lowerPath = shownPath.toLower()};
}

} // namespace

// Walks the query through the text, taking the leftmost match for each unit, and returns nullopt
// as soon as a unit is not found in order. The comparison is case-sensitive, so callers pass both
// sides lower-cased. For "qui" in "quick open.md" the units give 9, 1 + 3 and 1 + 6, and the
// prefix bonus of 40 makes 60. For "qo" they give 9 and 6, so 15.
std::optional<int> TMBFuzzyScore(QStringView query, QStringView text)
{
    // Zero means an empty query matches everything, while nullopt means no match.
    if (query.isEmpty())
        return 0;
    if (query.size() > text.size())
        return std::nullopt;
    int score = 0;
    qsizetype searchFrom = 0;
    qsizetype previousMatch = -1;
    int run = 0;
    for (const QChar unit : query) {
        const qsizetype match = text.indexOf(unit, searchFrom);
        if (match < 0)
            return std::nullopt;
        // Position 0 has its own branch because the other one reads the unit before the match.
        if (match == 0) {
            score += firstUnitAtStart;
            run = 0;
        } else {
            score += isWordSeparator(text[match - 1]) ? afterSeparator : ordinaryMatch;
            run = previousMatch == match - 1 ? run + 1 : 0;
            score += perRunLength * run;
        }
        previousMatch = match;
        searchFrom = match + 1;
    }
    // Searched separately because the leftmost walk can miss an unbroken occurrence. For "bc" in
    // "b abc" the walk takes units 0 and 4, yet the query stands whole at 3 and still earns 20.
    const qsizetype contiguous = text.indexOf(query);
    if (contiguous == 0)
        score += contiguousPrefix;
    else if (contiguous > 0)
        score += contiguousElsewhere;
    return score;
}

// Recents are added before the project's files, and the first occurrence of a relative path wins,
// so a recent document found again in the files keeps its early place. That order later decides
// ties and the list shown for an empty query.
std::vector<TMBQuickOpenCandidate> TMBQuickOpenProjectCandidates(const QString& root, const QStringList& recents,
                                                                 const QStringList& files)
{
    QStringList ordered;
    QSet<QString> seen;
    const auto add = [&](const QString& relative) {
        if (!relative.isEmpty() && !seen.contains(relative)) {
            seen.insert(relative);
            ordered.append(relative);
        }
    };
    for (const QString& recent : recents)
        add(TMBRelativePath(recent, root));
    for (const QString& file : files)
        add(file);

    const QString projectName = QFileInfo(root).fileName();
    const QDir folder(root);
    std::vector<TMBQuickOpenCandidate> candidates;
    candidates.reserve(std::size_t(ordered.size()));
    for (const QString& relative : ordered) {
        if (!TMBHasTextExtension(relative))
            continue;
        // The detail of "notes/a/b.md" is "notes/a", while a file directly in the root shows the
        // project's name instead.
        const qsizetype slash = relative.lastIndexOf(u'/');
        candidates.push_back(candidate(folder.filePath(relative),
                                       slash < 0 ? projectName : relative.left(slash), relative));
    }
    return candidates;
}

std::vector<TMBQuickOpenCandidate> TMBQuickOpenRecentCandidates(const QStringList& recents, const QString& home)
{
    std::vector<TMBQuickOpenCandidate> candidates;
    for (const QString& path : recents) {
        if (!QFileInfo(path).isAbsolute() || !TMBHasTextExtension(path))
            continue;
        QString parent = QFileInfo(path).path();
        // The added slash keeps a sibling apart: with home "/home/me", "/home/me/docs" becomes
        // "~/docs" but "/home/me2" stays whole. The shortened form is for display, and the full
        // path is what gets searched.
        if (!home.isEmpty() && (parent == home || parent.startsWith(home + u'/')))
            parent = u'~' + parent.mid(home.size());
        candidates.push_back(candidate(path, parent, path));
    }
    return candidates;
}

// Returns positions in candidates, best first, so the result is valid only as long as that vector
// is unchanged.
std::vector<qsizetype> TMBQuickOpenResults(const std::vector<TMBQuickOpenCandidate>& candidates, const QString& query)
{
    const QString typed = QString(query).remove(u' ').toLower();
    std::vector<qsizetype> shown;
    if (typed.isEmpty()) {
        const qsizetype count = std::min(qsizetype(candidates.size()), TMBQuickOpenResultLimit);
        for (qsizetype index = 0; index < count; ++index)
            shown.push_back(index);
        return shown;
    }
    struct Scored {
        int score;
        qsizetype index;
    };
    std::vector<Scored> scored;
    for (qsizetype index = 0; index < qsizetype(candidates.size()); ++index) {
        const TMBQuickOpenCandidate& each = candidates[std::size_t(index)];
        int score = 0;
        if (const std::optional<int> byName = TMBFuzzyScore(typed, each.lowerName))
            score = *byName * nameWeight + nameBonus;
        else if (const std::optional<int> byPath = TMBFuzzyScore(typed, each.lowerPath))
            score = *byPath;
        else
            continue;
        // The division drops the remainder, so an 18-unit path loses 2 points and one under 8
        // units loses none. The penalty applies to name matches too.
        scored.push_back({score - int(each.lowerPath.size() / pathLengthPerPoint), index});
    }
    // Equal scores keep candidate order (recent documents first), as a stable sort would.
    const auto better = [](const Scored& left, const Scored& right) {
        return left.score != right.score ? left.score > right.score : left.index < right.index;
    };
    // Capped by the number of matches, so the sorted range never runs past the end.
    const std::size_t kept = std::min(scored.size(), std::size_t(TMBQuickOpenResultLimit));
    std::partial_sort(scored.begin(), scored.begin() + std::ptrdiff_t(kept), scored.end(), better);
    for (std::size_t rank = 0; rank < kept; ++rank)
        shown.push_back(scored[rank].index);
    return shown;
}

} // namespace TMB
