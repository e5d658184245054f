// Reading a project index snapshot: every answer is made from the snapshot's one block of text and
// its small records, so readers on any thread share it without locks.

#include "TMBCore/workspace/TMBProjectIndex.h"

#include <algorithm>
#include <map>

namespace TMB {

// The view points into the snapshot's text, so the caller must hold the snapshot while using it.
// An index out of range throws.
QStringView TMBProjectIndexSnapshot::file(qsizetype index) const
{
    return textOf(files_.at(std::size_t(index)));
}

QStringList TMBProjectIndexSnapshot::files() const
{
    QStringList list;
    list.reserve(fileCount());
    for (const Span& span : files_)
        list.append(textOf(span).toString());
    return list;
}

// Copies everything into strings of its own, so the result may outlive the snapshot.
TMBProjectEntry TMBProjectIndexSnapshot::entryOf(const Entry& entry) const
{
    TMBProjectEntry made{.path = textOf(files_[entry.file]).toString(), .modified = entry.modified};
    for (std::uint32_t word = 0; word < entry.tagCount; ++word)
        made.tags.append(textOf(words_[entry.firstWord + word]).toString());
    // Links start right after the tags: with firstWord 10 and two tags, the first link is word 12.
    for (std::uint32_t word = 0; word < entry.linkCount; ++word)
        made.links.append(textOf(words_[entry.firstWord + entry.tagCount + word]).toString());
    // Without this flag headings stays unset, meaning they were not asked for; an empty list means
    // they were, and none were recorded.
    if (entry.hasHeadings) {
        made.headings.emplace();
        for (std::uint32_t index = 0; index < entry.headingCount; ++index) {
            const Heading& heading = headings_[entry.firstHeading + index];
            made.headings->push_back({.title = textOf(heading.title).toString(),
                                      .level = heading.level,
                                      .offset = heading.offset,
                                      .slug = textOf(heading.slug).toString()});
        }
    }
    return made;
}

TMBProjectEntry TMBProjectIndexSnapshot::entry(qsizetype index) const
{
    return entryOf(entries_.at(std::size_t(index)));
}

// Finds Markdown files only, by exact spelling, and needs entriesByPath_ sorted. The pointer is
// good as long as the snapshot lives.
const TMBProjectIndexSnapshot::Entry* TMBProjectIndexSnapshot::findEntry(QStringView path) const
{
    const auto found = std::lower_bound(entriesByPath_.begin(), entriesByPath_.end(), path,
                                        [this](std::uint32_t entry, QStringView wanted) {
                                            return textOf(files_[entries_[entry].file]) < wanted;
                                        });
    // The search yields the first path not below the wanted one: looking for "b.md" among "a.md"
    // and "c.md" lands on "c.md", hence the comparison.
    if (found == entriesByPath_.end() || textOf(files_[entries_[*found].file]) != path)
        return nullptr;
    return &entries_[*found];
}

std::optional<TMBProjectEntry> TMBProjectIndexSnapshot::entryForPath(QStringView path) const
{
    const Entry* found = findEntry(path);
    return found ? std::optional(entryOf(*found)) : std::nullopt;
}

// Goes through all files, not just Markdown ones, and returns the stored spelling. If "README.md"
// and "Readme.md" both exist, the one listed first wins.
std::optional<QString> TMBProjectIndexSnapshot::caseLookup(QStringView path) const
{
    const QString lowered = path.toString().toLower();
    for (const Span& span : files_) {
        const QStringView candidate = textOf(span);
        // Comparing lengths first spares most candidates the cost of a lowered copy.
        if (candidate.size() == lowered.size() && candidate.toString().toLower() == lowered)
            return candidate.toString();
    }
    return std::nullopt;
}

std::vector<std::pair<QString, QStringList>> TMBProjectIndexSnapshot::tags() const
{
    // The map puts the tags in order; under each tag, the files keep the order of the entries.
    std::map<QString, QStringList> byTag;
    for (const Entry& entry : entries_) {
        for (std::uint32_t word = 0; word < entry.tagCount; ++word)
            byTag[textOf(words_[entry.firstWord + word]).toString()].append(textOf(files_[entry.file]).toString());
    }
    return {std::make_move_iterator(byTag.begin()), std::make_move_iterator(byTag.end())};
}

// Counts text in use, without records or spare room: 10 UTF-16 units make 20 bytes.
std::size_t TMBProjectIndexSnapshot::textBytes() const
{
    std::size_t units = std::size_t(text_.size());
    for (const QString& folder : folders_)
        units += std::size_t(folder.size());
    return units * sizeof(QChar);
}

// Counts reserved room, not just what is used, and adds the records, so it is larger than
// textBytes().
std::size_t TMBProjectIndexSnapshot::heldBytes() const
{
    std::size_t folders = 0;
    for (const QString& folder : folders_)
        folders += sizeof(QString) + std::size_t(folder.capacity()) * sizeof(QChar);
    return sizeof(*this) + std::size_t(text_.capacity()) * sizeof(QChar) + files_.capacity() * sizeof(Span) +
           entries_.capacity() * sizeof(Entry) + entriesByPath_.capacity() * sizeof(std::uint32_t) +
           words_.capacity() * sizeof(Span) + headings_.capacity() * sizeof(Heading) + folders;
}

} // namespace TMB
