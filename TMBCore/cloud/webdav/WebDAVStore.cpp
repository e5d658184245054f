// The WebDAV record store: HTTP requests through QNetworkAccessManager, each call waiting for its
// replies in a local event loop on the calling (work) thread.

#include "TMBCore/cloud/webdav/TMBWebDAVStore.h"

#include "TMBCore/cloud/CloudInternal.h"
#include "TMBCore/cloud/webdav/WebDAVInternal.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistData;
using Plist::TMBPlistDate;

namespace {

constexpr std::string_view recordSuffix = ".json";
// The zone's summaries as its last listing that started from nothing knew them: neither a record
// (".json") nor an asset (".asset").
constexpr std::string_view summaryListName = "record-summaries.txt";
constexpr size_t defaultPageSize = 200;
constexpr size_t keptCursors = 16; // listings a caller may still be paging through
constexpr int requestTimeoutMilliseconds = 30000;
constexpr unsigned long freshTagMilliseconds = 1100; // Apache's tags are weak for a second after a write

// The summary property names the ETag of the document it was made from: PUT and PROPPATCH are two
// requests, and a listing believes the property only while the document still has that tag
// (otherwise it reads the document itself, which is always whole). mod_dav_fs built with SDBM keeps
// at most 1,008 bytes per property; a larger summary is not kept and listings read that record.
constexpr size_t summaryLimit = 900;

const QByteArray propfindEtagBody = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:getetag/><d:resourcetype/></d:prop></d:propfind>)";
const QByteArray propfindListingBody = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:" xmlns:t="urn:x-tambrel:webdav"><d:prop><d:getetag/><t:record-summary/></d:prop></d:propfind>)";
const QByteArray propfindPrincipalBody = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/></d:prop></d:propfind>)";

struct Request {
    QByteArray verb;
    QUrl url;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // When set, the body of a multistatus answer goes here piece by piece as it arrives (and not
    // into the reply).
    std::function<void(const QByteArray&)> onMultistatus = {};
};

struct Reply {
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    QByteArray etag;
    QString failure;
};

bool isLoopback(const QString& host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

TMBError httpFailure(const Reply& reply)
{
    if (reply.status == 0)
        return TMBCloudStoreFailure(TMBCloudStoreError::networkFailure,
                                    "The WebDAV server could not be reached: " + reply.failure.toStdString());
    if (reply.status == 401 || reply.status == 403)
        return TMBCloudStoreFailure(TMBCloudStoreError::notAuthenticated,
                                    "The WebDAV server refused the user name or app password.");
    if (reply.status == 412)
        return TMBCloudStoreFailure(TMBCloudStoreError::serverRecordChanged,
                                    "The record was changed on the server since it was fetched.");
    if (reply.status >= 300 && reply.status < 400)
        return TMBCloudStoreFailure(TMBCloudStoreError::networkFailure,
                                    "The WebDAV server redirected the request. Enter the final address of the folder.");
    return TMBCloudStoreFailure(TMBCloudStoreError::networkFailure,
                                "The WebDAV server answered " + std::to_string(reply.status) + ".");
}

bool succeeded(const Reply& reply)
{
    return reply.status >= 200 && reply.status < 300;
}

QString segment(std::string_view text)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
}

QByteArray proppatchBody(const QByteArray& summary)
{
    QByteArray body;
    QXmlStreamWriter writer(&body);
    writer.writeStartDocument();
    writer.writeNamespace("DAV:", "d");
    writer.writeNamespace(summaryNamespace, "t");
    writer.writeStartElement("DAV:", "propertyupdate");
    writer.writeStartElement("DAV:", "set");
    writer.writeStartElement("DAV:", "prop");
    writer.writeTextElement(summaryNamespace, summaryProperty, QString::fromLatin1(summary));
    writer.writeEndDocument();
    return body;
}

QString principalOf(const QByteArray& multistatus)
{
    QXmlStreamReader reader(multistatus);
    bool inside = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("current-user-principal"))
            inside = true;
        else if (inside && reader.isStartElement() && reader.name() == QLatin1String("href"))
            return reader.readElementText();
    }
    return {};
}

// The summary list in a zone on the server with its ETag (empty when there is none): the zone's
// summaries as a listing knew them, kept current by listings so that another computer's first
// listing starts from it.
struct ServerList {
    ZoneSummaries summaries;
    QByteArray etag;
    bool writable = true; // false once the server refused a write other than by its ETag
};

} // namespace

struct TMBWebDAVStore::State {
    TMBWebDAVAccount account;
    std::string container;
    QByteArray authorization;
    StagingFolder downloads{"TambrelWebDAV-"};
    std::unique_ptr<SummaryCache> summaries;
    std::mutex mutex; // guards the caches below
    std::map<QString, std::pair<QByteArray, QByteArray>> bodies; // encoded path -> (etag, JSON) as last read
    std::map<std::string, std::vector<TMBCloudRecord>> cursors;
    std::vector<std::string> cursorOrder;
    std::map<std::uint64_t, std::function<void()>> observers;
    std::uint64_t nextToken = 1;
    std::mutex besideMutex;
    std::unique_ptr<QThread> beside; // what the last listing left to do after its answer
    // The zones' summary lists on the server as this store last read or wrote them.
    std::map<QString, std::shared_ptr<const ServerList>> serverLists;

    ~State()
    {
        if (beside)
            beside->wait();
    }

    // Runs `work` on a thread of its own unless the work left before is still running (the next
    // listing leaves its own); the store waits for it when it goes.
    void doBeside(std::function<void()> work)
    {
        std::lock_guard lock(besideMutex);
        if (beside && beside->isRunning())
            return;
        if (beside)
            beside->wait();
        // Nothing beside a listing may end the program: a failure there only costs a later listing.
        beside.reset(QThread::create([work = std::move(work)] {
            try {
                work();
            } catch (const std::exception&) {
            }
        }));
        beside->start();
    }

    QUrl containerURL() const
    {
        QUrl url = account.url;
        QString path = url.path();
        if (!path.endsWith('/'))
            path += '/';
        url.setPath(path + segment(container) + '/', QUrl::TolerantMode);
        return url;
    }
    QUrl zoneURL(std::string_view zone) const
    {
        QUrl url = containerURL();
        url.setPath(url.path(QUrl::FullyEncoded) + segment(zone) + '/', QUrl::TolerantMode);
        return url;
    }
    QUrl memberURL(std::string_view zone, const QString& fileName) const
    {
        QUrl url = zoneURL(zone);
        url.setPath(url.path(QUrl::FullyEncoded) + fileName, QUrl::TolerantMode);
        return url;
    }
    QUrl recordURL(std::string_view zone, std::string_view name) const
    {
        return memberURL(zone, segment(name) + QString::fromLatin1(recordSuffix.data(), recordSuffix.size()));
    }

    // Sends every request at once and waits for all answers.
    std::vector<Reply> sendAll(const std::vector<Request>& requests)
    {
        if (requests.empty())
            return {};
        QNetworkAccessManager network;
        // The system proxy lookup (libproxy) can take a second per manager; a server on this
        // computer is reached directly.
        if (isLoopback(account.url.host()))
            network.setProxy(QNetworkProxy::NoProxy);
        network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        network.setTransferTimeout(requestTimeoutMilliseconds);
        std::vector<Reply> replies(requests.size());
        size_t open = requests.size();
        QEventLoop loop;
        for (size_t index = 0; index < requests.size(); ++index) {
            const auto& request = requests[index];
            QNetworkRequest message(request.url);
            message.setRawHeader("Authorization", authorization);
            message.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            for (const auto& [name, value] : request.headers)
                message.setRawHeader(name, value);
            if (!request.body.isEmpty() && !message.hasRawHeader("Content-Type"))
                message.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
            // HEAD must be Qt's own: as a custom verb Qt would wait for a body until the server closes.
            QNetworkReply* reply = request.verb == "HEAD" ? network.head(message)
                                                          : network.sendCustomRequest(message, request.verb, request.body);
            const auto isMultistatus = [reply] {
                return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 207;
            };
            if (request.onMultistatus) {
                QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&requests, index, reply, isMultistatus] {
                    if (isMultistatus())
                        requests[index].onMultistatus(reply->readAll());
                });
            }
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, index] {
                auto& answer = replies[index];
                answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (requests[index].onMultistatus && isMultistatus())
                    requests[index].onMultistatus(reply->readAll());
                else
                    answer.body = reply->readAll();
                answer.etag = strongTag(reply->rawHeader("ETag"));
                answer.failure = reply->errorString();
                reply->deleteLater();
                if (--open == 0)
                    loop.quit();
            });
        }
        if (open > 0)
            loop.exec();
        return replies;
    }
    Reply send(Request request) { return sendAll({std::move(request)}).front(); }

    // Makes the container's collection and the zone's (an existing one answers 405).
    bool makeCollections(std::string_view zone)
    {
        for (const auto& url : {containerURL(), zoneURL(zone)}) {
            const auto reply = send({.verb = "MKCOL", .url = url, .body = {}, .headers = {}});
            if (succeeded(reply) || reply.status == 405)
                continue;
            // Another device may be making the same collection at this moment.
            const auto check = send({.verb = "PROPFIND",
                                     .url = url,
                                     .body = propfindEtagBody,
                                     .headers = {{"Depth", "0"}, {"Content-Type", "application/xml"}}});
            if (check.status != 207)
                throw httpFailure(reply);
        }
        return true;
    }

    // A PUT into a zone. The default zone exists without being made, so its collections are made by
    // the first write that finds them missing.
    Reply put(std::string_view zone, const Request& request)
    {
        auto reply = send(request);
        if (reply.status == 409 && zone == TMBCloudDefaultZone && makeCollections(zone))
            reply = send(request);
        return reply;
    }

    // Apache calls the tag of a file written within the last second weak and then refuses every
    // If-Match; when the file still has the expected tag, the write is sent again once that second
    // is over.
    Reply againAfterAFreshTag(const Request& write, const QByteArray& expectedTag, Reply reply)
    {
        if (reply.status == 412 && !expectedTag.isEmpty() &&
            send({.verb = "HEAD", .url = write.url, .body = {}, .headers = {}}).etag == expectedTag) {
            QThread::msleep(freshTagMilliseconds);
            reply = send(write);
        }
        return reply;
    }

    // The update of a record's summary property; nothing when the summary is too large to keep.
    static std::optional<Request> summaryUpdate(const QUrl& url, const RecordSummary& summary)
    {
        if (summary.text.size() > summaryLimit)
            return std::nullopt;
        return Request{.verb = "PROPPATCH",
                       .url = url,
                       .body = proppatchBody(QByteArray::fromStdString(summary.text)),
                       .headers = {{"Content-Type", "application/xml; charset=utf-8"}}};
    }

    // The address of a member by its encoded path.
    QUrl urlOfPath(const QString& path) const
    {
        QUrl url = account.url;
        url.setPath(path, QUrl::TolerantMode);
        return url;
    }

    // The records of a zone as the members of one PROPFIND (Depth 1) list them, each member read
    // from the answer while it arrives: with the summary property (`withSummaries`), each
    // member's summary when it names the member's current ETag; else ETags only. Nothing when
    // the zone is missing.
    struct Member {
        QString path; // encoded
        QByteArray etag;
        RecordSummaryPointer summary; // current; null when not asked for, not held or of another version
    };
    std::optional<std::vector<Member>> listMembers(const QUrl& zoneURL, bool withSummaries)
    {
        std::vector<Member> members;
        MultistatusReader reader([&](ListedMember listed) {
            if (!listed.href.endsWith(QLatin1String(recordSuffix.data(), recordSuffix.size())))
                return;
            Member member{.path = listed.href.startsWith('/') ? listed.href
                                                              : account.url.resolved(QUrl(listed.href)).path(QUrl::FullyEncoded),
                          .etag = std::move(listed.etag),
                          .summary = nullptr};
            if (!listed.summary.isEmpty() && !member.etag.isEmpty()) {
                auto summary = decodeSummary(std::string_view(listed.summary.constData(), static_cast<size_t>(listed.summary.size())));
                if (summary && summary->etag() == member.etag.toStdString())
                    member.summary = std::move(summary);
            }
            members.push_back(std::move(member));
        });
        const auto reply = send({.verb = "PROPFIND",
                                 .url = zoneURL,
                                 .body = withSummaries ? propfindListingBody : propfindEtagBody,
                                 .headers = {{"Depth", "1"}, {"Content-Type", "application/xml"}},
                                 .onMultistatus = [&](const QByteArray& chunk) { reader.add(chunk); }});
        if (reply.status == 404)
            return std::nullopt;
        if (reply.status != 207)
            throw httpFailure(reply);
        reader.finish();
        return members;
    }

    QUrl summaryListURL(const QUrl& zoneAddress) const
    {
        QUrl url = zoneAddress;
        url.setPath(url.path(QUrl::FullyEncoded) + QLatin1String(summaryListName.data(), summaryListName.size()),
                    QUrl::TolerantMode);
        return url;
    }
    ServerList fetchServerList(const QUrl& zoneAddress)
    {
        const auto reply = send({.verb = "GET", .url = summaryListURL(zoneAddress), .body = {}, .headers = {}});
        if (reply.status != 200)
            return {}; // none yet: the listing asks the server for the summaries
        return {.summaries = summaryListOf(std::string_view(reply.body.constData(), static_cast<size_t>(reply.body.size()))),
                .etag = reply.etag,
                .writable = true};
    }
    std::shared_ptr<const ServerList> knownServerList(const QString& zonePath)
    {
        std::lock_guard lock(mutex);
        const auto found = serverLists.find(zonePath);
        return found == serverLists.end() ? nullptr : found->second;
    }
    void rememberServerList(const QString& zonePath, std::shared_ptr<const ServerList> list)
    {
        std::lock_guard lock(mutex);
        if (list)
            serverLists[zonePath] = std::move(list);
        else
            serverLists.erase(zonePath);
    }
    // After a listing's answer, keeps the zone's summary list on the server current for other
    // computers: it is written again when it lacks more than a few of the listing's summaries
    // (read first when this store has not seen it). The write is conditional: a list another
    // computer wrote meanwhile stays, and the next listing looks again; a failed write only costs
    // the next new computer.
    void keepServerListCurrent(const QUrl& zoneAddress, const QString& zonePath, ZoneSummaries listed)
    {
        doBeside([this, zoneAddress, zonePath, listed = std::move(listed)] {
            auto before = knownServerList(zonePath);
            if (!before)
                before = std::make_shared<const ServerList>(fetchServerList(zoneAddress));
            if (!before->writable || differingSummaries(listed, before->summaries) <= summariesAListMayLack(listed.size()))
                return rememberServerList(zonePath, before);
            const auto condition = before->etag.isEmpty() ? qMakePair(QByteArray("If-None-Match"), QByteArray("*"))
                                                          : qMakePair(QByteArray("If-Match"), before->etag);
            const Request put{.verb = "PUT",
                              .url = summaryListURL(zoneAddress),
                              .body = QByteArray::fromStdString(summaryListText(listed)),
                              .headers = {condition, {"Content-Type", "text/plain; charset=utf-8"}}};
            const auto reply = againAfterAFreshTag(put, before->etag, send(put));
            if (succeeded(reply))
                rememberServerList(zonePath, std::make_shared<const ServerList>(
                                                 ServerList{.summaries = listed, .etag = reply.etag, .writable = true}));
            else if (reply.status == 412 || reply.status == 0)
                rememberServerList(zonePath, nullptr); // another computer's list, or no answer: look again next time
            else // a folder this account may only read: not again from this store
                rememberServerList(zonePath, std::make_shared<const ServerList>(ServerList{
                                                 .summaries = before->summaries, .etag = before->etag, .writable = false}));
        });
    }

    // A listing of a zone: every record with the summary of the version listed (or read), and the
    // whole document where the wanted keys are not all in the summary. Summaries of the versions
    // this store (or another on this computer) listed before, or that the zone's summary list on
    // the server names, are not asked for again: the listing asks for ETags only and reads the few
    // records whose ETag it does not know.
    struct Listed {
        RecordSummaryPointer summary;
        std::optional<std::pair<TMBCloudRecord, std::map<std::string, std::string>>> whole;
    };
    std::optional<std::vector<Listed>> listZone(std::string_view zone, const std::vector<std::string>& wanted)
    {
        const QUrl zoneAddress = zoneURL(zone);
        const QString zonePath = zoneAddress.path(QUrl::FullyEncoded);
        auto known = summaries->zone(zonePath);
        // A computer's first listing of the zone starts from the zone's summary list on the server
        // (kept current by listings); its summaries are believed as any other, each only for the
        // ETag it names.
        if (known.empty()) {
            auto serverList = std::make_shared<const ServerList>(fetchServerList(zoneAddress));
            known = serverList->summaries;
            rememberServerList(zonePath, std::move(serverList));
        }
        const auto knownSummary = [&](const Member& member) -> RecordSummaryPointer {
            if (member.summary)
                return member.summary;
            const auto found = known.find(memberName(member.path));
            return found != known.end() && !member.etag.isEmpty() && found->second->etag() == member.etag.toStdString()
                       ? found->second
                       : nullptr;
        };
        bool withSummaries = known.empty();
        auto members = listMembers(zoneAddress, withSummaries);
        if (!members)
            return std::nullopt;
        if (!withSummaries) {
            const auto unknown = static_cast<size_t>(std::count_if(members->begin(), members->end(), [&](const Member& member) {
                return !knownSummary(member);
            }));
            if (unknown > unknownSummariesReadOneByOne(members->size())) {
                withSummaries = true;
                members = listMembers(zoneAddress, withSummaries);
                if (!members)
                    return std::nullopt;
            }
        }
        // The records whose summary is unknown, or lacks a wanted key, are read (unless this store
        // read that version before).
        std::vector<Listed> listed(members->size());
        std::vector<Request> reads;
        std::vector<size_t> readMembers;
        for (size_t index = 0; index < members->size(); ++index) {
            const auto& member = (*members)[index];
            listed[index].summary = knownSummary(member);
            if (listed[index].summary && listed[index].summary->holds(wanted))
                continue;
            std::lock_guard lock(mutex);
            const auto body = bodies.find(member.path);
            if (body != bodies.end() && body->second.first == member.etag && !member.etag.isEmpty())
                continue;
            reads.push_back({.verb = "GET", .url = urlOfPath(member.path), .body = {}, .headers = {}});
            readMembers.push_back(index);
        }
        const auto replies = sendAll(reads);
        std::vector<bool> gone(members->size());
        {
            std::lock_guard lock(mutex);
            for (size_t read = 0; read < replies.size(); ++read) {
                if (replies[read].status == 404) {
                    gone[readMembers[read]] = true; // removed since the listing
                    continue;
                }
                if (!succeeded(replies[read]))
                    throw httpFailure(replies[read]);
                bodies[(*members)[readMembers[read]].path] = {replies[read].etag, replies[read].body};
            }
        }
        // Records without a current summary (written by an older version, or whose summary update
        // was lost or overtaken) get one now, so that the next listing anywhere need not read them.
        std::vector<Request> repairs;
        ZoneSummaries current;
        for (size_t index = 0; index < members->size(); ++index) {
            const auto& member = (*members)[index];
            auto& entry = listed[index];
            if (gone[index]) {
                entry.summary = nullptr;
                continue;
            }
            if (!entry.summary || !entry.summary->holds(wanted)) {
                std::pair<QByteArray, QByteArray> body;
                {
                    std::lock_guard lock(mutex);
                    body = bodies.at(member.path);
                }
                std::map<std::string, std::string> assets;
                auto record = decodeRecord(body.second, body.first, assets);
                // The document may have changed since the listing: the summary describes what was read.
                if (!entry.summary || entry.summary->etag() != record.changeTag)
                    entry.summary = summaryOfRecord(record, assets, body.first);
                if (withSummaries && !member.summary && body.first == member.etag && !body.first.isEmpty()) {
                    if (auto repair = summaryUpdate(urlOfPath(member.path), *entry.summary))
                        repairs.push_back(std::move(*repair));
                }
                entry.whole.emplace(std::move(record), std::move(assets));
            }
            current.emplace(memberName(member.path), entry.summary);
        }
        sendAll(repairs);
        keepServerListCurrent(zoneAddress, zonePath, current);
        summaries->replaceZone(zonePath, std::move(current));
        std::erase_if(listed, [](const Listed& entry) { return !entry.summary; });
        return listed;
    }

    // Downloads the assets of a record into the private download folder.
    void attachAssets(std::string_view zone, TMBCloudRecord& record, const std::map<std::string, std::string>& assets,
                      const std::vector<std::string>& wanted)
    {
        std::vector<Request> requests;
        std::vector<std::string> keys;
        for (const auto& [key, fileName] : assets) {
            if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), key) == wanted.end())
                continue;
            keys.push_back(key);
            requests.push_back({.verb = "GET", .url = memberURL(zone, segment(fileName)), .body = {}, .headers = {}});
        }
        const auto replies = sendAll(requests);
        for (size_t index = 0; index < replies.size(); ++index) {
            if (!succeeded(replies[index]))
                throw httpFailure(replies[index]);
            const auto file = downloads.path() / randomHex(16);
            writeFileAtomically(file, std::string_view(replies[index].body.constData(),
                                                       static_cast<size_t>(replies[index].body.size())));
            record.fields[keys[index]] = TMBCloudAsset{file};
        }
    }
};

std::optional<QString> TMBWebDAVStore::refusalOfAccount(const TMBWebDAVAccount& account)
{
    const auto scheme = account.url.scheme().toLower();
    if (!account.url.isValid() || account.url.host().isEmpty() || (scheme != "https" && scheme != "http"))
        return QStringLiteral("Enter the https address of a WebDAV folder.");
    if (scheme == "http" && !isLoopback(account.url.host()))
        return QStringLiteral("Plain http is allowed only to this computer. Use an https address.");
    if (account.user.isEmpty())
        return QStringLiteral("Enter the user name of the WebDAV account.");
    return std::nullopt;
}

std::filesystem::path TMBWebDAVStore::defaultCacheFolder()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::filesystem::path(cache) / "Tambrel" / "WebDAV";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".cache" / "Tambrel" / "WebDAV";
    return {};
}

TMBWebDAVStore::TMBWebDAVStore(TMBWebDAVAccount account, std::string_view container,
                               const std::filesystem::path& cacheFolder)
{
    if (const auto refusal = refusalOfAccount(account))
        throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, refusal->toStdString());
    state_ = std::make_unique<State>();
    state_->authorization = "Basic " + (account.user + ':' + account.password).toUtf8().toBase64();
    state_->summaries = std::make_unique<SummaryCache>(
        cacheFolder, account.user.toStdString() + '\n' + account.url.toString(QUrl::FullyEncoded).toStdString() + '\n' +
                         std::string(container));
    state_->account = std::move(account);
    state_->container = std::string(container);
}

TMBWebDAVStore::~TMBWebDAVStore() = default;

TMBCloudAccountStatus TMBWebDAVStore::accountStatus()
{
    const auto reply = state_->send({.verb = "PROPFIND",
                                     .url = state_->account.url,
                                     .body = propfindEtagBody,
                                     .headers = {{"Depth", "0"}, {"Content-Type", "application/xml"}}});
    if (reply.status == 207)
        return TMBCloudAccountStatus::available;
    if (reply.status == 401 || reply.status == 403)
        return TMBCloudAccountStatus::noAccount;
    return reply.status == 0 ? TMBCloudAccountStatus::temporarilyUnavailable : TMBCloudAccountStatus::couldNotDetermine;
}

std::optional<std::string> TMBWebDAVStore::currentUserRecordName()
{
    const auto reply = state_->send({.verb = "PROPFIND",
                                     .url = state_->account.url,
                                     .body = propfindPrincipalBody,
                                     .headers = {{"Depth", "0"}, {"Content-Type", "application/xml"}}});
    if (reply.status != 207)
        throw httpFailure(reply);
    const auto& url = state_->account.url;
    const QString server = url.scheme().toLower() + "://" + url.host().toLower() + ':' +
                           QString::number(url.port(url.scheme().toLower() == "https" ? 443 : 80));
    const QString principal = principalOf(reply.body);
    // Servers without principals (Apache's mod_dav) are named by the user and the folder.
    if (principal.isEmpty())
        return ("user:" + state_->account.user + '@' + server + url.path()).toStdString();
    return ("principal:" + server + principal).toStdString();
}

std::uint64_t TMBWebDAVStore::addAccountObserver(std::function<void()> observer)
{
    std::lock_guard lock(state_->mutex);
    const auto token = state_->nextToken++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

void TMBWebDAVStore::removeAccountObserver(std::uint64_t token)
{
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(token);
}

bool TMBWebDAVStore::fetchZone(std::string_view zone)
{
    if (zone == TMBCloudDefaultZone)
        return true;
    const auto reply = state_->send({.verb = "PROPFIND",
                                     .url = state_->zoneURL(zone),
                                     .body = propfindEtagBody,
                                     .headers = {{"Depth", "0"}, {"Content-Type", "application/xml"}}});
    if (reply.status == 404)
        throw TMBCloudStoreFailure(TMBCloudStoreError::zoneNotFound, "The record zone does not exist.");
    if (reply.status != 207)
        throw httpFailure(reply);
    return true;
}

bool TMBWebDAVStore::createZone(std::string_view zone)
{
    return state_->makeCollections(zone);
}

std::optional<TMBCloudRecord> TMBWebDAVStore::fetchRecord(std::string_view zone, std::string_view name)
{
    const auto reply = state_->send({.verb = "GET", .url = state_->recordURL(zone, name), .body = {}, .headers = {}});
    if (reply.status == 404)
        throw TMBCloudStoreFailure(TMBCloudStoreError::unknownItem, "The record does not exist.");
    if (!succeeded(reply))
        throw httpFailure(reply);
    std::map<std::string, std::string> assets;
    auto record = decodeRecord(reply.body, reply.etag, assets);
    state_->attachAssets(zone, record, assets, {});
    return record;
}

std::vector<TMBCloudRecord> TMBWebDAVStore::saveRecords(std::string_view zone,
                                                        const std::vector<TMBCloudRecord>& records, bool atomic)
{
    if (!atomic && records.size() != 1)
        throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, "Save one record at a time or atomically.");
    // Assets first, under names no record reuses: a record never names a file that is not there.
    std::vector<std::map<std::string, std::string>> assetNames(records.size());
    std::vector<QUrl> written;
    const auto rollBack = [&] {
        std::vector<Request> deletions;
        for (const auto& url : written)
            deletions.push_back({.verb = "DELETE", .url = url, .body = {}, .headers = {}});
        state_->sendAll(deletions);
    };
    for (size_t index = 0; index < records.size(); ++index) {
        for (const auto& [key, field] : records[index].fields) {
            const auto* asset = std::get_if<TMBCloudAsset>(&field);
            if (!asset)
                continue;
            const auto fileName = segment(records[index].name).toStdString() + "." + randomHex(16) + ".asset";
            const auto url = state_->memberURL(zone, QString::fromStdString(fileName));
            const auto reply = state_->put(zone, {.verb = "PUT",
                                                  .url = url,
                                                  .body = QByteArray::fromStdString(readWholeFile(asset->file)),
                                                  .headers = {{"If-None-Match", "*"}}});
            if (!succeeded(reply)) {
                rollBack();
                throw reply.status == 409 ? TMBCloudStoreFailure(TMBCloudStoreError::zoneNotFound,
                                                                 "The record zone does not exist.")
                                          : httpFailure(reply);
            }
            written.push_back(url);
            assetNames[index][key] = fileName;
        }
    }
    // The later records (immutable snapshots) before the first (the head written conditionally).
    std::vector<TMBCloudRecord> saved(records.size());
    std::vector<QUrl> writtenRecords;
    std::vector<Request> summaries;
    for (size_t step = 0; step < records.size(); ++step) {
        const size_t index = records.size() - 1 - step;
        const auto& record = records[index];
        const auto url = state_->recordURL(zone, record.name);
        const QPair<QByteArray, QByteArray> condition =
            record.changeTag.empty() ? qMakePair(QByteArray("If-None-Match"), QByteArray("*"))
                                     : qMakePair(QByteArray("If-Match"), QByteArray::fromStdString(record.changeTag));
        const Request put{.verb = "PUT",
                          .url = url,
                          .body = encodeRecord(record, assetNames[index]),
                          .headers = {condition, {"Content-Type", "application/json"}}};
        const auto reply =
            state_->againAfterAFreshTag(put, QByteArray::fromStdString(record.changeTag), state_->put(zone, put));
        if (!succeeded(reply)) {
            written.insert(written.end(), writtenRecords.begin(), writtenRecords.end());
            rollBack();
            throw reply.status == 409
                      ? TMBCloudStoreFailure(TMBCloudStoreError::zoneNotFound, "The record zone does not exist.")
                      : httpFailure(reply);
        }
        writtenRecords.push_back(url);
        QByteArray etag = reply.etag;
        if (etag.isEmpty()) {
            // Servers that do not return the new ETag with the PUT are asked for it.
            const auto head = state_->send({.verb = "HEAD", .url = url, .body = {}, .headers = {}});
            etag = head.etag;
        }
        if (!etag.isEmpty()) {
            if (auto update = State::summaryUpdate(url, *summaryOfRecord(record, assetNames[index], etag)))
                summaries.push_back(std::move(*update));
        }
        auto copy = record;
        copy.changeTag = etag.toStdString();
        saved[index] = std::move(copy);
    }
    // The records are saved; a summary the server refuses only makes listings read those records.
    state_->sendAll(summaries);
    return saved;
}

TMBCloudQueryPage TMBWebDAVStore::query(const TMBCloudQuery& query, const std::optional<std::string>& cursor)
{
    const size_t pageSize = query.pageSize ? query.pageSize : defaultPageSize;
    std::vector<TMBCloudRecord> matches;
    if (cursor) {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->cursors.find(*cursor);
        if (found == state_->cursors.end())
            throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, "The query cursor is not valid.");
        matches = std::move(found->second);
        state_->cursors.erase(found);
    } else {
        for (const auto& [key, value] : query.equals) {
            if (std::find(TMBCloudSearchableKeys.begin(), TMBCloudSearchableKeys.end(), key) ==
                TMBCloudSearchableKeys.end())
                throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, "The field is not searchable.");
        }
        auto listed = state_->listZone(query.zone, query.desiredKeys);
        if (!listed && query.zone == TMBCloudDefaultZone)
            return {}; // made by the first save
        if (!listed)
            throw TMBCloudStoreFailure(TMBCloudStoreError::zoneNotFound, "The record zone does not exist.");
        // Chosen and ordered by their summaries; only the matches are made into records.
        std::erase_if(*listed, [&](const State::Listed& entry) {
            const auto& record = entry.summary->record;
            return record.type != query.recordType ||
                   !std::all_of(query.equals.begin(), query.equals.end(), [&](const auto& condition) {
                       const auto* text = record.text(condition.first);
                       return text && *text == condition.second;
                   });
        });
        const auto savedAt = [](const State::Listed& entry) {
            const auto* date = entry.summary->record.date("savedAt");
            return date ? date->secondsSince1970 : 0.0;
        };
        std::sort(listed->begin(), listed->end(), [&](const State::Listed& a, const State::Listed& b) {
            switch (query.order) {
            case TMBCloudQuery::Order::savedAtAscending:
                if (savedAt(a) != savedAt(b))
                    return savedAt(a) < savedAt(b);
                break;
            case TMBCloudQuery::Order::savedAtDescending:
                if (savedAt(a) != savedAt(b))
                    return savedAt(a) > savedAt(b);
                break;
            case TMBCloudQuery::Order::none:
                break;
            }
            return a.summary->record.name < b.summary->record.name;
        });
        const auto isWanted = [&](const std::string& key) {
            return query.desiredKeys.empty() ||
                   std::find(query.desiredKeys.begin(), query.desiredKeys.end(), key) != query.desiredKeys.end();
        };
        matches.reserve(listed->size());
        for (auto& entry : *listed) {
            TMBCloudRecord record;
            if (entry.whole) {
                record = std::move(entry.whole->first);
                std::erase_if(record.fields, [&](const auto& field) { return !isWanted(field.first); });
            } else {
                const auto& summarized = entry.summary->record;
                record = {.type = summarized.type, .name = summarized.name, .fields = {}, .changeTag = summarized.changeTag};
                for (const auto& [key, field] : summarized.fields) {
                    if (isWanted(key))
                        record.fields.emplace_hint(record.fields.end(), key, field);
                }
            }
            state_->attachAssets(query.zone, record, entry.whole ? entry.whole->second : entry.summary->assets,
                                 query.desiredKeys);
            matches.push_back(std::move(record));
        }
    }
    TMBCloudQueryPage page;
    const size_t count = std::min(pageSize, matches.size());
    for (size_t index = 0; index < count; ++index)
        page.matches.push_back({.record = std::move(matches[index]), .error = std::nullopt});
    if (matches.size() > count) {
        const auto token = randomHex(16);
        std::lock_guard lock(state_->mutex);
        state_->cursors[token] = std::vector<TMBCloudRecord>(std::make_move_iterator(matches.begin() + count),
                                                             std::make_move_iterator(matches.end()));
        state_->cursorOrder.push_back(token);
        if (state_->cursorOrder.size() > keptCursors) {
            state_->cursors.erase(state_->cursorOrder.front());
            state_->cursorOrder.erase(state_->cursorOrder.begin());
        }
        page.cursor = token;
    }
    return page;
}

} // namespace TMB::Loftra
