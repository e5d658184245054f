#pragma once
// The files of a project folder as every project feature sees them: which files count as documents
// or images, the project-relative path (the only form in which a project stores or compares a
// path), the listing of a project's documents in the file manager's natural order, and the
// case-insensitive path lookup. Plain functions; the listing runs on any thread.

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace TMB {

// At most this many items (folders and other files included) are examined by one listing, so a
// folder such as a home directory opened by mistake cannot hold the scan for minutes.
inline constexpr qsizetype TMBProjectListingLimit = 20'000;

// "md", "markdown" or "txt", in any case.
bool TMBHasTextExtension(QStringView name);
// "md" or "markdown", in any case: the documents the index reads.
bool TMBHasMarkdownExtension(QStringView name);
bool TMBIsImage(QStringView name);

// The path of `item` relative to the folder `root`: "/"-separated, no leading "/", never empty, never
// "..". Empty for the root itself, for anything outside it, and for a path that would need "..".
QString TMBRelativePath(const QString& item, const QString& root);

// Whether `left` sorts before `right` as the file manager sorts names: case-insensitive, digit runs
// compared by their value ("Chapter 2" before "Chapter 10").
// An ICU collator with numeric ordering at secondary strength (QCollator's numeric mode is not
// available where Qt was built without ICU). One per thread: a collator is not shared between threads.
class TMBNaturalOrder {
public:
    TMBNaturalOrder();
    ~TMBNaturalOrder();
    TMBNaturalOrder(const TMBNaturalOrder&) = delete;
    TMBNaturalOrder& operator=(const TMBNaturalOrder&) = delete;
    int compare(QStringView left, QStringView right) const;
    // Sorts in place, each string's collation key made once.
    void sort(QStringList& strings) const;

private:
    struct Collator;
    std::unique_ptr<Collator> collator_;
};

// What a listing found: the text documents (project-relative, naturally sorted) and every folder it
// entered (absolute paths, the root first), which the index watches.
struct TMBProjectListing {
    QStringList documents;
    QStringList folders;
};

// Walks the project without following symbolic links (a link is neither listed nor entered, so a
// loop of links cannot hold the walk), skipping hidden items; `shouldStop`, when given, is asked
// before each item.
TMBProjectListing TMBListProject(const QString& root, const std::function<bool()>& shouldStop = {});
QStringList TMBListProjectDocuments(const QString& root, const std::function<bool()>& shouldStop = {});

// Lower-cased path → the first path of `paths` with that lower-cased form.
QHash<QString, QString> TMBCaseLookup(const QStringList& paths);

} // namespace TMB
