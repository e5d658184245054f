// The record summaries a WebDAV store has listed, kept between listings and, in files of the
// account, between stores: with them a listing asks the server only for ETags and reads summaries
// only of the records whose ETag it does not know.

#include "TMBCore/cloud/webdav/WebDAVInternal.h"

#include "TMBCore/cloud/CloudInternal.h"
#include "TMBCore/history/TMBPortableHistory.h"

#include <sys/stat.h>

namespace TMB::Loftra::detail {

namespace {

// The file is this computer's alone (0600 in a 0700 folder); failing to write it only costs the
// next new store a full listing.
void writeSummaryFile(const std::filesystem::path& file, const std::string& text)
{
    try {
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        ::chmod(file.parent_path().c_str(), 0700);
        writeFileAtomically(file, text);
    } catch (const std::exception&) { // on a thread of its own: nothing may escape
    }
}

} // namespace

SummaryCache::SummaryCache(std::filesystem::path folder, std::string account)
    : folder_(std::move(folder)), account_(std::move(account))
{
}

SummaryCache::~SummaryCache()
{
    if (writer_.joinable())
        writer_.join();
}

std::filesystem::path SummaryCache::fileOf(const QString& zonePath) const
{
    // Named so that it says nothing of the account or the zone.
    return folder_ / (TMBContentHash(account_ + '\n' + zonePath.toStdString()) + ".summaries");
}

ZoneSummaries& SummaryCache::load(const QString& zonePath)
{
    const auto found = zones_.find(zonePath);
    if (found != zones_.end())
        return found->second;
    ZoneSummaries inFile;
    if (!folder_.empty()) {
        try {
            inFile = summaryListOf(readWholeFile(fileOf(zonePath)));
        } catch (const TMBError&) {
            // none kept yet
        }
    }
    inFiles_[zonePath] = inFile;
    return zones_[zonePath] = std::move(inFile);
}

ZoneSummaries SummaryCache::zone(const QString& zonePath)
{
    std::lock_guard lock(mutex_);
    return load(zonePath);
}

void SummaryCache::replaceZone(const QString& zonePath, ZoneSummaries listed)
{
    std::lock_guard lock(mutex_);
    load(zonePath);
    auto& inFile = inFiles_[zonePath];
    const bool rewrite = !folder_.empty() && differingSummaries(listed, inFile) > summariesAListMayLack(listed.size());
    zones_[zonePath] = listed;
    if (!rewrite)
        return;
    // The text is made here (a concatenation); the writing and its flush happen beside the caller.
    auto text = summaryListText(listed);
    inFile = std::move(listed);
    if (writer_.joinable())
        writer_.join();
    writer_ = std::thread([file = fileOf(zonePath), text = std::move(text)] { writeSummaryFile(file, text); });
}

} // namespace TMB::Loftra::detail
