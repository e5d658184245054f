// The WebDAV record store: HTTP requests through QNetworkAccessManager, each call waiting for its
// replies in a local event loop on the calling (work) thread.

#include "TMBCore/cloud/webdav/TMBWebDAVStore.h"

#include "TMBCore/cloud/CloudInternal.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>

namespace TMB::Loftra {

using namespace detail;
using Plist::TMBPlistData;
using Plist::TMBPlistDate;

namespace {

constexpr std::string_view recordSuffix = ".json";
constexpr size_t defaultPageSize = 200;
constexpr size_t keptCursors = 16; // listings a caller may still be paging through
constexpr int requestTimeoutMilliseconds = 30000;
constexpr unsigned long freshTagMilliseconds = 1100; // Apache's tags are weak for a second after a write

// Each record's small fields are also kept in a dead property of its JSON document, so that one
// PROPFIND lists a whole zone. The property names the ETag of the document it was made from: PUT
// and PROPPATCH are two requests, and a listing believes the property only while the document still
// has that tag (otherwise it reads the document itself, which is always whole).
const QString summaryNamespace = QStringLiteral("urn:x-tambrel:webdav");
const QString summaryProperty = QStringLiteral("record-summary");
// mod_dav_fs built with SDBM keeps at most 1,008 bytes per property; a larger summary is not kept
// and listings read that record.
constexpr qsizetype summaryLimit = 900;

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
};

struct Reply {
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    QByteArray etag;
    QString failure;
};

// Apache marks the ETag of a file written within the last second as weak ("W/"), a guess about its
// freshness; the tag names the same stored bytes, and conditional writes compare strong tags.
QByteArray strongTag(const QByteArray& tag)
{
    return tag.startsWith("W/") ? tag.mid(2) : tag;
}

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

// The record's JSON: type, name and typed fields; assets by the file name beside it.
QByteArray encodeRecord(const TMBCloudRecord& record, const std::map<std::string, std::string>& assetNames)
{
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [key, field] : record.fields) {
        if (const auto* text = std::get_if<std::string>(&field))
            fields[key] = {{"s", *text}};
        else if (const auto* date = std::get_if<TMBPlistDate>(&field))
            fields[key] = {{"d", date->secondsSince1970}};
        else if (const auto* data = std::get_if<TMBPlistData>(&field))
            fields[key] = {{"b", QByteArray::fromStdString(data->bytes).toBase64().toStdString()}};
        else
            fields[key] = {{"a", assetNames.at(key)}};
    }
    const nlohmann::json document = {{"type", record.type}, {"name", record.name}, {"fields", fields}};
    return QByteArray::fromStdString(document.dump());
}

TMBError damagedRecord()
{
    return TMBCloudStoreFailure(TMBCloudStoreError::internalError, "A record on the WebDAV server is damaged.");
}

// The record of its JSON; asset fields name their file on the server (downloaded by the caller).
TMBCloudRecord decodeRecord(const nlohmann::json& document, const QByteArray& etag,
                            std::map<std::string, std::string>& assets)
{
    if (!document.is_object() || !document["type"].is_string() || !document["name"].is_string() ||
        !document["fields"].is_object())
        throw damagedRecord();
    TMBCloudRecord record{.type = document["type"].get<std::string>(),
                          .name = document["name"].get<std::string>(),
                          .fields = {},
                          .changeTag = etag.toStdString()};
    for (const auto& [key, entry] : document["fields"].items()) {
        if (!entry.is_object() || entry.size() != 1)
            throw damagedRecord();
        const auto& [kind, value] = *entry.items().begin();
        if (kind == "s" && value.is_string())
            record.fields[key] = value.get<std::string>();
        else if (kind == "d" && value.is_number())
            record.fields[key] = TMBPlistDate{value.get<double>()};
        else if (kind == "b" && value.is_string())
            record.fields[key] =
                TMBPlistData{QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>())).toStdString()};
        else if (kind == "a" && value.is_string())
            assets[key] = value.get<std::string>();
        else
            throw damagedRecord();
    }
    return record;
}

TMBCloudRecord decodeRecord(const QByteArray& body, const QByteArray& etag, std::map<std::string, std::string>& assets)
{
    const auto document = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (document.is_discarded())
        throw damagedRecord();
    return decodeRecord(document, etag, assets);
}

// The summary property of a record: its fields without bytes (which may be large), the asset
// file names, the keys left out, and the ETag of the document it describes. Empty when too large.
QByteArray encodeSummary(const TMBCloudRecord& record, const std::map<std::string, std::string>& assetNames,
                         const QByteArray& etag)
{
    TMBCloudRecord small = record;
    nlohmann::json omitted = nlohmann::json::array();
    std::erase_if(small.fields, [&](const auto& field) {
        const bool bytes = std::holds_alternative<TMBPlistData>(field.second);
        if (bytes)
            omitted.push_back(field.first);
        return bytes;
    });
    auto summary = nlohmann::json::parse(encodeRecord(small, assetNames).toStdString());
    summary["etag"] = etag.toStdString();
    summary["omitted"] = std::move(omitted);
    // ASCII only: the property passes through XML and the server's property database untouched.
    auto encoded = QByteArray::fromStdString(summary.dump(-1, ' ', true));
    return encoded.size() <= summaryLimit ? encoded : QByteArray();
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

struct Member {
    QString href;
    QByteArray etag;
    QByteArray summary; // empty when the server holds none
};

// Every member of a multistatus answer.
std::vector<Member> membersOf(const QByteArray& multistatus)
{
    std::vector<Member> members;
    QXmlStreamReader reader(multistatus);
    Member member;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.namespaceUri() == QLatin1String("DAV:")) {
            if (reader.name() == QLatin1String("response")) {
                member = {};
            } else if (reader.name() == QLatin1String("href") && member.href.isEmpty()) {
                member.href = reader.readElementText();
            } else if (reader.name() == QLatin1String("getetag")) {
                member.etag = strongTag(reader.readElementText().toUtf8());
            }
        } else if (reader.isStartElement() && reader.namespaceUri() == summaryNamespace &&
                   reader.name() == summaryProperty) {
            // A property the server does not hold comes back empty under a 404 status.
            member.summary = reader.readElementText(QXmlStreamReader::SkipChildElements).toUtf8();
        } else if (reader.isEndElement() && reader.namespaceUri() == QLatin1String("DAV:") &&
                   reader.name() == QLatin1String("response")) {
            members.push_back(std::move(member));
        }
    }
    if (reader.hasError())
        throw TMBCloudStoreFailure(TMBCloudStoreError::networkFailure, "The WebDAV server sent an unreadable listing.");
    return members;
}

// The member's summary when it was made from the document the member holds now; else null.
nlohmann::json currentSummary(const Member& member)
{
    if (member.summary.isEmpty() || member.etag.isEmpty())
        return nullptr;
    auto summary = nlohmann::json::parse(member.summary.toStdString(), nullptr, false);
    if (!summary.is_object() || !summary.contains("etag") || !summary["etag"].is_string() ||
        strongTag(QByteArray::fromStdString(summary["etag"].get<std::string>())) != member.etag)
        return nullptr;
    return summary;
}

// The record a member's summary describes, when the summary was made from the document the member
// holds now and keeps every wanted key (none wanted: every key); otherwise the document must be read.
std::optional<TMBCloudRecord> recordOfSummary(const Member& member, const std::vector<std::string>& wanted,
                                              std::map<std::string, std::string>& assets)
{
    const auto summary = currentSummary(member);
    if (!summary.contains("omitted") || !summary["omitted"].is_array())
        return std::nullopt;
    for (const auto& key : summary["omitted"]) {
        if (!key.is_string() || wanted.empty() ||
            std::find(wanted.begin(), wanted.end(), key.get<std::string>()) != wanted.end())
            return std::nullopt;
    }
    try {
        return decodeRecord(summary, member.etag, assets);
    } catch (const TMBError&) {
        return std::nullopt; // a damaged summary is no reason to fail: the document is read instead
    }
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

} // namespace

struct TMBWebDAVStore::State {
    TMBWebDAVAccount account;
    std::string container;
    QByteArray authorization;
    StagingFolder downloads{"TambrelWebDAV-"};
    std::mutex mutex; // guards the caches below
    std::map<QString, std::pair<QByteArray, QByteArray>> bodies; // encoded path -> (etag, JSON) as last read
    std::map<std::string, std::vector<TMBCloudRecord>> cursors;
    std::vector<std::string> cursorOrder;
    std::map<std::uint64_t, std::function<void()>> observers;
    std::uint64_t nextToken = 1;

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
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, index] {
                auto& answer = replies[index];
                answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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

    static Request summaryUpdate(const QUrl& url, const QByteArray& summary)
    {
        return {.verb = "PROPPATCH",
                .url = url,
                .body = proppatchBody(summary),
                .headers = {{"Content-Type", "application/xml; charset=utf-8"}}};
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

TMBWebDAVStore::TMBWebDAVStore(TMBWebDAVAccount account, std::string_view container)
{
    if (const auto refusal = refusalOfAccount(account))
        throw TMBCloudStoreFailure(TMBCloudStoreError::invalidArguments, refusal->toStdString());
    state_ = std::make_unique<State>();
    state_->authorization = "Basic " + (account.user + ':' + account.password).toUtf8().toBase64();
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
        auto reply = state_->put(zone, put);
        if (reply.status == 412 && !record.changeTag.empty() &&
            state_->send({.verb = "HEAD", .url = url, .body = {}, .headers = {}}).etag ==
                QByteArray::fromStdString(record.changeTag)) {
            // Apache calls the tag of a file written within the last second weak and then refuses
            // every If-Match; the record is unchanged, so ask again once that second is over.
            QThread::msleep(freshTagMilliseconds);
            reply = state_->send(put);
        }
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
        if (const auto summary = encodeSummary(record, assetNames[index], etag); !etag.isEmpty() && !summary.isEmpty())
            summaries.push_back(State::summaryUpdate(url, summary));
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
        const auto listing = state_->send({.verb = "PROPFIND",
                                           .url = state_->zoneURL(query.zone),
                                           .body = propfindListingBody,
                                           .headers = {{"Depth", "1"}, {"Content-Type", "application/xml"}}});
        if (listing.status == 404 && query.zone == TMBCloudDefaultZone)
            return {}; // made by the first save
        if (listing.status == 404)
            throw TMBCloudStoreFailure(TMBCloudStoreError::zoneNotFound, "The record zone does not exist.");
        if (listing.status != 207)
            throw httpFailure(listing);
        // Each record from its summary; the documents without a current one are read, unless this
        // store read them at the same ETag before.
        std::vector<std::pair<TMBCloudRecord, std::map<std::string, std::string>>> listed;
        std::vector<Member> unsummarized;
        std::vector<Request> reads;
        for (auto& member : membersOf(listing.body)) {
            if (!member.href.endsWith(QLatin1String(recordSuffix.data(), recordSuffix.size())))
                continue;
            const QUrl url = state_->account.url.resolved(QUrl(member.href));
            member.href = url.path(QUrl::FullyEncoded);
            std::map<std::string, std::string> assets;
            if (auto record = recordOfSummary(member, query.desiredKeys, assets)) {
                listed.emplace_back(std::move(*record), std::move(assets));
                continue;
            }
            bool known = false;
            {
                std::lock_guard lock(state_->mutex);
                const auto found = state_->bodies.find(member.href);
                known = found != state_->bodies.end() && found->second.first == member.etag && !member.etag.isEmpty();
            }
            if (!known)
                reads.push_back({.verb = "GET", .url = url, .body = {}, .headers = {}});
            unsummarized.push_back(std::move(member));
        }
        const auto replies = state_->sendAll(reads);
        {
            std::lock_guard lock(state_->mutex);
            for (size_t index = 0; index < replies.size(); ++index) {
                if (replies[index].status == 404)
                    continue; // removed since the listing
                if (!succeeded(replies[index]))
                    throw httpFailure(replies[index]);
                state_->bodies[reads[index].url.path(QUrl::FullyEncoded)] = {replies[index].etag, replies[index].body};
            }
        }
        // Records without a current summary (written by an older version, or whose summary update
        // was lost or overtaken) get one now, so that the next listing anywhere need not read them.
        std::vector<Request> repairs;
        for (const auto& member : unsummarized) {
            std::pair<QByteArray, QByteArray> body;
            {
                std::lock_guard lock(state_->mutex);
                const auto found = state_->bodies.find(member.href);
                if (found == state_->bodies.end())
                    continue;
                body = found->second;
            }
            std::map<std::string, std::string> assets;
            auto record = decodeRecord(body.second, body.first, assets);
            if (body.first == member.etag && !body.first.isEmpty() && currentSummary(member).is_null()) {
                if (const auto summary = encodeSummary(record, assets, body.first); !summary.isEmpty())
                    repairs.push_back(State::summaryUpdate(state_->account.url.resolved(QUrl(member.href)), summary));
            }
            listed.emplace_back(std::move(record), std::move(assets));
        }
        state_->sendAll(repairs);
        std::vector<std::pair<TMBCloudRecord, std::map<std::string, std::string>>> decoded;
        for (auto& [record, assets] : listed) {
            if (record.type != query.recordType)
                continue;
            const bool selected = std::all_of(query.equals.begin(), query.equals.end(), [&](const auto& condition) {
                const auto* text = record.text(condition.first);
                return text && *text == condition.second;
            });
            if (selected)
                decoded.emplace_back(std::move(record), std::move(assets));
        }
        const auto savedAt = [](const TMBCloudRecord& record) {
            const auto* date = record.date("savedAt");
            return date ? date->secondsSince1970 : 0.0;
        };
        std::sort(decoded.begin(), decoded.end(), [&](const auto& a, const auto& b) {
            switch (query.order) {
            case TMBCloudQuery::Order::savedAtAscending:
                if (savedAt(a.first) != savedAt(b.first))
                    return savedAt(a.first) < savedAt(b.first);
                break;
            case TMBCloudQuery::Order::savedAtDescending:
                if (savedAt(a.first) != savedAt(b.first))
                    return savedAt(a.first) > savedAt(b.first);
                break;
            case TMBCloudQuery::Order::none:
                break;
            }
            return a.first.name < b.first.name;
        });
        for (auto& [record, assets] : decoded) {
            if (!query.desiredKeys.empty()) {
                std::erase_if(record.fields, [&](const auto& field) {
                    return std::find(query.desiredKeys.begin(), query.desiredKeys.end(), field.first) ==
                           query.desiredKeys.end();
                });
            }
            state_->attachAssets(query.zone, record, assets, query.desiredKeys);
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
