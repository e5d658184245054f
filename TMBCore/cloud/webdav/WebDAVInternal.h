#pragma once
// What the parts of the WebDAV store share and nothing else uses: records as JSON, the record
// summaries a listing reads instead of the documents and their lists, the multistatus reader that
// hands over each member of a listing as it arrives, and the summaries a store keeps between listings.

#include "TMBCore/cloud/TMBCloudRecordStore.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    std::string text; // as JSON on one line, as received or made

    const std::string& etag() const { return record.changeTag; }
    // True when it holds every wanted key (none wanted: every key).
    bool holds(const std::vector<std::string>& wanted) const;
};
using RecordSummaryPointer = std::shared_ptr<const RecordSummary>;

// The summary of a document's record (bytes fields left out, asset fields by their file names).
RecordSummaryPointer summaryOfRecord(const TMBCloudRecord& record, const std::map<std::string, std::string>& assetNames,
                                     const QByteArray& etag);
// The summary as JSON text (ASCII only: it passes through XML and the server's property database
// untouched), naming the ETag it describes.
std::string encodeSummary(const RecordSummary& summary);
// The summary of its JSON; nothing when damaged (a damaged summary is never a reason to fail).
RecordSummaryPointer decodeSummary(std::string_view summary);

// A listing that does not know the summaries of this many of a zone's members reads them one by
// one; when more are unknown it lists the zone's summaries again. One read costs the server about
// what 50 summaries in a listing cost (mod_dav_fs opens a property file per member).
size_t unknownSummariesReadOneByOne(size_t members);

// A list of summaries (a cache file of this computer, the zone's list on the server) that lacks no
// more than this many of a listing's summaries is not written again: a new store reads those
// records one by one, and a list of n summaries is rewritten after about n / 200 new copies, not
// for each.
size_t summariesAListMayLack(size_t members);

// The summaries of a zone's records by member name (the last segment of the document's encoded
// path), each believed only for the ETag it names.
using ZoneSummaries = std::map<QString, RecordSummaryPointer>;
// A zone's summaries as text: a line naming the layout, then "<member name>\t<summary>" per
// line, each summary as it was received, so that keeping them costs no JSON work.
std::string summaryListText(const ZoneSummaries& summaries);
// The summaries of such a text; none for text of another layout, and a line that is not a whole
// summary is left out.
ZoneSummaries summaryListOf(std::string_view text);
// The members whose summary one list holds and the other does not hold for the same ETag.
size_t differingSummaries(const ZoneSummaries& first, const ZoneSummaries& second);
// The member name of a document's encoded path.
QString memberName(const QString& path);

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

// The summaries of the records a store listed, by zone, each believed only for the ETag it names.
// Kept in files of the account (one per zone, when given a folder), so that a new store on this
// computer lists as a warm one does: a file is a cache, never the truth, and a damaged or missing
// file only makes the next listing read the summaries from the server. Files are written on a
// thread of their own, after the listing has its answer.
class SummaryCache {
public:
    // `account` names the account and container; files are named by a hash of it and the zone.
    SummaryCache(std::filesystem::path folder, std::string account);
    ~SummaryCache(); // waits for the file being written
    SummaryCache(const SummaryCache&) = delete;
    SummaryCache& operator=(const SummaryCache&) = delete;

    // What is known of the zone's records (read from its file on first use).
    ZoneSummaries zone(const QString& zonePath);
    // Replaces what is known of the zone by a listing of it; its file is written again when it
    // differs from the listing in more than a few members (a new store reads those few records).
    void replaceZone(const QString& zonePath, ZoneSummaries listed);

private:
    std::filesystem::path fileOf(const QString& zonePath) const;
    ZoneSummaries& load(const QString& zonePath);

    std::mutex mutex_;
    std::filesystem::path folder_;
    std::string account_;
    std::map<QString, ZoneSummaries> zones_;   // as last listed
    std::map<QString, ZoneSummaries> inFiles_; // as the zones' files hold them
    std::thread writer_;                       // the last file write
};

} // namespace TMB::Loftra::detail
