#pragma once
// What the parts of the WebDAV store share and nothing else uses: records as JSON, the record
// summaries a listing reads instead of the documents, the multistatus reader that hands over each
// member of a listing as it arrives, and the summaries a store keeps between listings.

#include "TMBCore/cloud/TMBCloudRecordStore.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TMB::Loftra::detail {

// Each record's small fields are also kept in a dead property of its JSON document, so that one
// PROPFIND lists a whole zone.
inline const QString summaryNamespace = QStringLiteral("urn:x-tambrel:webdav");
inline const QString summaryProperty = QStringLiteral("record-summary");

// Apache marks the ETag of a file written within the last second as weak ("W/"), a guess about its
// freshness; the tag names the same stored bytes, and conditional writes compare strong tags.
QByteArray strongTag(const QByteArray& tag);

TMBError damagedWebDAVRecord();

// The record's JSON: type, name and typed fields; assets by the file name beside it.
QByteArray encodeRecord(const TMBCloudRecord& record, const std::map<std::string, std::string>& assetNames);
// The record of its JSON; asset fields name their file on the server (downloaded by the caller).
// Throws damagedWebDAVRecord() for anything else.
TMBCloudRecord decodeRecord(const QByteArray& document, const QByteArray& etag,
                            std::map<std::string, std::string>& assets);

// What a listing needs of one version of a record document: the record without its bytes fields
// (which may be large), its assets' file names and the keys left out. The record's change tag is
// the ETag of the document it was made from, and the summary describes that version only.
struct RecordSummary {
    TMBCloudRecord record;
    std::map<std::string, std::string> assets;
    std::vector<std::string> omitted;

    const std::string& etag() const { return record.changeTag; }
    // True when it holds every wanted key (none wanted: every key).
    bool holds(const std::vector<std::string>& wanted) const;
};
using RecordSummaryPointer = std::shared_ptr<const RecordSummary>;

// The summary of a document's record (bytes fields left out, asset fields by their file names).
RecordSummaryPointer summaryOfRecord(const TMBCloudRecord& record, const std::map<std::string, std::string>& assetNames,
                                     const QByteArray& etag);
nlohmann::json summaryJSON(const RecordSummary& summary);
// The summary as JSON text (ASCII only: it passes through XML and the server's property database
// untouched), naming the ETag it describes.
std::string encodeSummary(const RecordSummary& summary);
// The summary of its JSON; nothing when damaged (a damaged summary is never a reason to fail).
RecordSummaryPointer decodeSummary(const nlohmann::json& summary);
RecordSummaryPointer decodeSummary(std::string_view summary);

// One member of a multistatus answer.
struct ListedMember {
    QString href;
    QByteArray etag;      // strong
    QByteArray summary;   // the summary property's text; empty when not asked for or not held
};

// Reads a multistatus answer while it arrives and hands over each member as soon as its response
// element ends, so the caller's work on the members overlaps the server's work on the rest.
class MultistatusReader {
public:
    // `onMember` must not throw: it runs inside the network's event handling.
    explicit MultistatusReader(std::function<void(ListedMember)> onMember);
    void add(const QByteArray& chunk);
    // Throws when the answer was not one whole multistatus document.
    void finish();

private:
    void readAvailable();

    QXmlStreamReader reader_;
    std::function<void(ListedMember)> onMember_;
    ListedMember member_;
    QString* capture_ = nullptr; // the text being gathered
    bool failed_ = false;
    QString href_;
    QString etag_;
    QString summary_;
};

// The summaries of the records a store listed, by zone and by the documents' encoded paths, each
// believed only for the ETag it names. Kept in a file of the account (when given one), so that a new
// store on this computer lists as a warm one does: the file is a cache, never the truth, and a
// damaged or missing file only makes the next listing read the summaries from the server.
class SummaryCache {
public:
    using Zone = std::map<QString, RecordSummaryPointer>;

    explicit SummaryCache(std::filesystem::path file);
    // What is known of the zone's records (read from the file on first use).
    Zone zone(const QString& zonePath);
    // Replaces what is known of the zone by a listing of it, and keeps it in the file when it changed.
    void replaceZone(const QString& zonePath, Zone listed);

private:
    void load();
    void save() const;

    std::mutex mutex_;
    std::filesystem::path file_;
    bool loaded_ = false;
    std::map<QString, Zone> zones_;
};

} // namespace TMB::Loftra::detail
