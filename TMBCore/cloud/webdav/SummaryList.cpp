// A zone's record summaries as one text, kept by a computer in its cache of the account: one line
// per member, each summary as the server sent it, so that keeping 10,000 of them is a
// concatenation and not a JSON document built anew.

#include "TMBCore/cloud/webdav/WebDAVInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {

namespace {

// A text of another layout is read as none (and replaced by the next listing).
constexpr std::string_view summaryListHeader = "tambrel-record-summaries 2\n";

constexpr size_t readsAlwaysAllowed = 8;
constexpr size_t summariesPerRead = 50;
constexpr size_t summariesPerListRewrite = 200;

} // namespace

size_t unknownSummariesReadOneByOne(size_t members)
{
    return std::max(readsAlwaysAllowed, members / summariesPerRead);
}

size_t summariesAListMayLack(size_t members)
{
    return std::max(readsAlwaysAllowed, members / summariesPerListRewrite);
}

QString memberName(const QString& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

std::string summaryListText(const ZoneSummaries& summaries)
{
    std::string text(summaryListHeader);
    for (const auto& [name, summary] : summaries) {
        const auto line = name.toStdString();
        // Member names are encoded paths' segments; a server that left a space or a line break
        // in one only costs that record a read.
        if (line.empty() || line.find_first_of(" \t\r\n") != std::string::npos)
            continue;
        text += line;
        text += '\t';
        text += summary->text;
        text += '\n';
    }
    return text;
}

ZoneSummaries summaryListOf(std::string_view text)
{
    ZoneSummaries summaries;
    if (!text.starts_with(summaryListHeader))
        return summaries;
    text.remove_prefix(summaryListHeader.size());
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        const auto line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0)
            continue;
        if (auto summary = decodeSummary(line.substr(tab + 1)))
            summaries.insert_or_assign(QString::fromUtf8(line.data(), static_cast<qsizetype>(tab)), std::move(summary));
    }
    return summaries;
}

size_t differingSummaries(const ZoneSummaries& first, const ZoneSummaries& second)
{
    size_t differing = 0;
    auto one = first.begin();
    auto other = second.begin();
    while (one != first.end() || other != second.end()) {
        if (other == second.end() || (one != first.end() && one->first < other->first)) {
            ++differing;
            ++one;
        } else if (one == first.end() || other->first < one->first) {
            ++differing;
            ++other;
        } else {
            if (one->second != other->second && one->second->etag() != other->second->etag())
                ++differing;
            ++one;
            ++other;
        }
    }
    return differing;
}

} // namespace TMB::Loftra::detail
