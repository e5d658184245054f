// The files of a project folder: file classes, project-relative paths, the natural order and the
// listing of a project's documents.

#include "TMBCore/workspace/TMBProjectFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <unicode/ucol.h>

#include <algorithm>
#include <numeric>

namespace TMB {

namespace {

// The text after the last dot of the last path component, as a view into `name`. A leading dot
// starts a hidden name, not an extension: in "ch/.md" the slash is at 2 and the dot at 3, and 3 >
// 3 fails. "v1.2/readme" has its dot before the slash and gives an empty view too.
QStringView extensionOf(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype slash = name.lastIndexOf(u'/');
    return dot > slash + 1 ? name.mid(dot + 1) : QStringView();
}

bool extensionIsOneOf(QStringView name, std::initializer_list<QStringView> extensions)
{
    const QStringView extension = extensionOf(name);
    return std::any_of(extensions.begin(), extensions.end(), [&](QStringView candidate) {
        return extension.compare(candidate, Qt::CaseInsensitive) == 0;
    });
}

// The remainder of `item` after `root` and a "/", when it has no ".." component; empty otherwise.
QString relativeRemainder(QString item, QString root)
{
    // With the final slash gone, "/book/" and "/book" behave alike. A root of "/" becomes empty
    // here and so yields no relative path.
    if (root.endsWith(u'/'))
        root.chop(1);
    if (root.isEmpty())
        return {};
    // The "/" in the prefix keeps "/bookshelf/a.md" out of "/book", and the size test refuses the
    // root itself.
    if (item.size() <= root.size() + 1 || !item.startsWith(root + u'/'))
        return {};
    const QString remainder = item.mid(root.size() + 1);
    // Whole components are compared, so "a..b.md" passes while "ch/../../x.md", which would lead
    // out of the root, is refused.
    if (remainder.split(u'/').contains(QStringLiteral("..")))
        return {};
    return remainder;
}

} // namespace

bool TMBHasTextExtension(QStringView name)
{
    return extensionIsOneOf(name, {u"md", u"markdown", u"txt"});
}

bool TMBHasMarkdownExtension(QStringView name)
{
    return extensionIsOneOf(name, {u"md", u"markdown"});
}

bool TMBIsImage(QStringView name)
{
    return extensionIsOneOf(name, {u"png", u"jpg", u"jpeg", u"gif", u"webp", u"svg", u"heic", u"tif", u"tiff", u"bmp"});
}

// An empty result means that `item` is not below `root`, or is `root` itself. For the root
// "/book", the item "/book/../book/a.md" fails the first attempt because of its ".." and gives
// "a.md" once cleaned.
QString TMBRelativePath(const QString& item, const QString& root)
{
    if (item.isEmpty() || root.isEmpty())
        return {};
    // As given first, so a path below a symbolic link keeps its spelling; then both cleaned.
    if (QString remainder = relativeRemainder(item, root); !remainder.isEmpty())
        return remainder;
    return relativeRemainder(QDir::cleanPath(item), QDir::cleanPath(root));
}

struct TMBNaturalOrder::Collator {
    struct Close {
        void operator()(UCollator* collator) const { ucol_close(collator); }
    };
    std::unique_ptr<UCollator, Close> owned;
};

TMBNaturalOrder::TMBNaturalOrder() : collator_(std::make_unique<Collator>())
{
    // ICU calls do nothing once the status passed to them holds a failure. If no collator can be
    // opened, the object stays usable: compare and sort then fall back to text without case.
    UErrorCode status = U_ZERO_ERROR;
    collator_->owned.reset(ucol_open("", &status));
    if (!collator_->owned)
        return;
    // Secondary strength: letter case does not count, accents do.
    ucol_setAttribute(collator_->owned.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
    // Runs of digits compare by their value, so "Chapter 2" comes before "Chapter 10".
    ucol_setAttribute(collator_->owned.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
}

TMBNaturalOrder::~TMBNaturalOrder() = default;

// The lengths are passed along because a view need not end in a null. Zero does not mean
// identical: "Notes" and "notes" compare equal.
int TMBNaturalOrder::compare(QStringView left, QStringView right) const
{
    if (!collator_->owned)
        return left.compare(right, Qt::CaseInsensitive);
    return int(ucol_strcoll(collator_->owned.get(), reinterpret_cast<const UChar*>(left.utf16()), int32_t(left.size()),
                            reinterpret_cast<const UChar*>(right.utf16()), int32_t(right.size())));
}

void TMBNaturalOrder::sort(QStringList& strings) const
{
    // One key is built for each string up front, so the sort compares plain bytes instead of
    // collating each pair again. With a collator, the first ucol_getSortKey call measures the key
    // and the second fills it.
    std::vector<std::string> keys;
    keys.reserve(std::size_t(strings.size()));
    for (const QString& string : strings) {
        std::string key;
        if (collator_->owned) {
            const auto* units = reinterpret_cast<const UChar*>(string.utf16());
            key.resize(std::size_t(std::max(
                0, ucol_getSortKey(collator_->owned.get(), units, int32_t(string.size()), nullptr, 0))));
            ucol_getSortKey(collator_->owned.get(), units, int32_t(string.size()),
                            reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        } else {
            key = string.toLower().toStdString();
        }
        keys.push_back(std::move(key));
    }
    // Positions are sorted rather than strings, so that each string stays paired with its key:
    // "ch10", "ch2" gives the order 1, 0.
    std::vector<qsizetype> order(std::size_t(strings.size()));
    std::iota(order.begin(), order.end(), 0);
    // Equal keys keep the listing's order, so the result does not depend on the walk.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype left, qsizetype right) {
        return keys[std::size_t(left)] < keys[std::size_t(right)];
    });
    QStringList sorted;
    sorted.reserve(strings.size());
    for (const qsizetype index : order)
        sorted.append(std::move(strings[index]));
    strings = std::move(sorted);
}

// Walks the folders depth first. The limit counts each entry examined, folders and links included,
// and reaching it ends the walk with what was found so far. A stop request also returns a partial
// listing, but with its documents unsorted. `folders` keeps the order of the walk and starts with
// the root.
TMBProjectListing TMBListProject(const QString& root, const std::function<bool()>& shouldStop)
{
    TMBProjectListing listing;
    const QString base = QDir::cleanPath(root);
    // An explicit stack of folders still to enter; only real folders are pushed.
    std::vector<QString> folders{base};
    qsizetype examined = 0;
    while (!folders.empty() && examined < TMBProjectListingLimit) {
        const QString folder = std::move(folders.back());
        folders.pop_back();
        listing.folders.append(folder);
        QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        std::vector<QString> subfolders;
        while (entries.hasNext() && examined < TMBProjectListingLimit) {
            if (shouldStop && shouldStop())
                return listing;
            entries.next();
            ++examined;
            const QFileInfo info = entries.fileInfo();
            // isDir follows links, so links are dropped before it is asked; a link to a parent
            // folder would otherwise send the walk in circles.
            if (info.isSymLink())
                continue;
            if (info.isDir()) {
                subfolders.push_back(info.filePath());
            } else if (TMBHasTextExtension(info.fileName())) {
                if (QString relative = TMBRelativePath(info.filePath(), base); !relative.isEmpty())
                    listing.documents.append(std::move(relative));
            }
        }
        // Entered in reverse so that the first folder found is walked first.
        folders.insert(folders.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
    TMBNaturalOrder().sort(listing.documents);
    return listing;
}

QStringList TMBListProjectDocuments(const QString& root, const std::function<bool()>& shouldStop)
{
    return TMBListProject(root, shouldStop).documents;
}

// Finds a path's spelling from its lower-cased form. Of paths that differ only in case, the first
// in the list wins.
QHash<QString, QString> TMBCaseLookup(const QStringList& paths)
{
    QHash<QString, QString> lookup;
    lookup.reserve(paths.size());
    for (const QString& path : paths) {
        const QString key = path.toLower();
        if (!lookup.contains(key))
            lookup.insert(key, path);
    }
    return lookup;
}

} // namespace TMB
