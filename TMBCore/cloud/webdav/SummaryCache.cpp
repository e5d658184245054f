// The record summaries a WebDAV store has listed, kept between listings and, in a file of the
// account, between stores: with them a listing asks the server only for ETags and reads summaries
// only of the records whose ETag it does not know.

#include "TMBCore/cloud/webdav/WebDAVInternal.h"

#include "TMBCore/cloud/CloudInternal.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace TMB::Loftra::detail {

namespace {

// A file of another layout is not read (it is replaced by the next listing).
constexpr int cacheVersion = 1;

} // namespace

SummaryCache::SummaryCache(std::filesystem::path file) : file_(std::move(file)) {}

SummaryCache::Zone SummaryCache::zone(const QString& zonePath)
{
    std::lock_guard lock(mutex_);
    load();
    const auto found = zones_.find(zonePath);
    return found == zones_.end() ? Zone() : found->second;
}

void SummaryCache::replaceZone(const QString& zonePath, Zone listed)
{
    std::lock_guard lock(mutex_);
    load();
    auto& zone = zones_[zonePath];
    if (zone == listed)
        return;
    zone = std::move(listed);
    save();
}

// Every entry is checked as a listed summary is; a file that is not whole is read as none.
void SummaryCache::load()
{
    if (loaded_ || file_.empty())
        return;
    loaded_ = true;
    std::string text;
    try {
        text = readWholeFile(file_);
    } catch (const TMBError&) {
        return; // none kept yet
    }
    const auto json = nlohmann::json::parse(text, nullptr, false);
    const auto version = json.is_object() ? json.find("version") : json.end();
    const auto zones = json.is_object() ? json.find("zones") : json.end();
    if (json.is_discarded() || version == json.end() || *version != cacheVersion || zones == json.end() ||
        !zones->is_object())
        return;
    for (const auto& [zonePath, members] : zones->items()) {
        if (!members.is_object())
            continue;
        Zone zone;
        for (const auto& [path, summary] : members.items()) {
            if (auto decoded = decodeSummary(summary))
                zone.emplace(QString::fromStdString(path), std::move(decoded));
        }
        zones_.emplace(QString::fromStdString(zonePath), std::move(zone));
    }
}

// The file is this computer's alone (0600 in a 0700 folder); failing to write it only costs the
// next new store a full listing.
void SummaryCache::save() const
{
    if (file_.empty())
        return;
    nlohmann::json zones = nlohmann::json::object();
    for (const auto& [zonePath, zone] : zones_) {
        nlohmann::json members = nlohmann::json::object();
        for (const auto& [path, summary] : zone)
            members[path.toStdString()] = summaryJSON(*summary);
        zones[zonePath.toStdString()] = std::move(members);
    }
    const nlohmann::json json = {{"version", cacheVersion}, {"zones", std::move(zones)}};
    try {
        std::error_code ignored;
        std::filesystem::create_directories(file_.parent_path(), ignored);
        ::chmod(file_.parent_path().c_str(), 0700);
        writeFileAtomically(file_, json.dump());
    } catch (const TMBError&) {
    }
}

} // namespace TMB::Loftra::detail
