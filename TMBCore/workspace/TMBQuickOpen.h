#pragma once
// What the Open Quickly panel lists: the candidates of the active project (its recent documents
// first, then the index's files) or, without a project, the application's recent documents, and the
// best of them for a typed query by an ordered-subsequence score with bonuses for word starts, runs
// and prefixes. Plain functions and values; the panel (TMBQuickOpenController.h) only shows them.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace TMB {

// The panel never shows more rows than this.
inline constexpr qsizetype TMBQuickOpenResultLimit = 200;

// The score of `query` as an ordered subsequence of `text`, compared unit by unit (callers pass
// lower-cased text); nothing when the query is not a subsequence.
std::optional<int> TMBFuzzyScore(QStringView query, QStringView text);

struct TMBQuickOpenCandidate {
    QString path;   // absolute path of the document
    QString name;   // its file name
    QString detail; // the folder it lies in, as the row's second line shows it
    QString lowerName;
    QString lowerPath; // the whole path the writer sees (project-relative, or the full path), lower-cased
};

// A project's candidates: its recent documents (absolute paths) first, then the index's files
// (project-relative), each once, text documents only.
std::vector<TMBQuickOpenCandidate> TMBQuickOpenProjectCandidates(const QString& root, const QStringList& recents,
                                                                 const QStringList& files);
// Candidates without a project: the recent documents (absolute paths) that are text documents; `home`
// is abbreviated to "~" in the shown folder.
std::vector<TMBQuickOpenCandidate> TMBQuickOpenRecentCandidates(const QStringList& recents, const QString& home);

// The indexes of the candidates shown for a query (blanks removed, lower-cased): the best first,
// equal scores in candidate order, at most the result limit; the first candidates for no query.
std::vector<qsizetype> TMBQuickOpenResults(const std::vector<TMBQuickOpenCandidate>& candidates, const QString& query);

} // namespace TMB
