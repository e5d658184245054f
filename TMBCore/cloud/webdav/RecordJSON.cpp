// Records on a WebDAV server as JSON documents, and their summaries: the same JSON without the
// bytes fields, naming the ETag of the document version they were made from.

#include "TMBCore/cloud/webdav/WebDAVInternal.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace TMB::Loftra::detail {

using Plist::TMBPlistData;
using Plist::TMBPlistDate;

namespace {

// Gives each value as an object with one member whose key names the kind, so that recordOfJSON can
// tell a text from base64 bytes or an asset's file name: the text "hi" becomes {"s":"hi"}.
nlohmann::json fieldJSON(const TMBCloudField& field, const std::string& key,
                         const std::map<std::string, std::string>& assetNames)
{
    if (const auto* text = std::get_if<std::string>(&field))
        return {{"s", *text}};
    if (const auto* date = std::get_if<TMBPlistDate>(&field))
        return {{"d", date->secondsSince1970}};
    // JSON strings must be valid UTF-8, which arbitrary bytes need not be, hence base64.
    if (const auto* data = std::get_if<TMBPlistData>(&field))
        return {{"b", QByteArray::fromStdString(data->bytes).toBase64().toStdString()}};
    // at() throws std::out_of_range for a key without a file name, so whoever passes an asset
    // field must also pass its name.
    return {{"a", assetNames.at(key)}};
}

// Serves documents and summaries alike: members it does not look up, such as a summary's "etag"
// and "omitted", are ignored. Asset fields go into `assets` and not into the record.
TMBCloudRecord recordOfJSON(const nlohmann::json& document, const std::string& etag,
                            std::map<std::string, std::string>& assets)
{
    const auto type = document.find("type");
    const auto name = document.find("name");
    const auto fields = document.find("fields");
    // find() on a value that is not an object gives end(), and each iterator is compared with
    // end() before it is dereferenced, so the order of these tests matters.
    if (!document.is_object() || type == document.end() || !type->is_string() || name == document.end() ||
        !name->is_string() || fields == document.end() || !fields->is_object())
        throw damagedWebDAVRecord();
    TMBCloudRecord record{.type = type->get<std::string>(), .name = name->get<std::string>(), .fields = {}, .changeTag = etag};
    for (const auto& [key, entry] : fields->items()) {
        if (!entry.is_object() || entry.size() != 1)
            throw damagedWebDAVRecord();
        const auto& [kind, value] = *entry.items().begin();
        // Letter and JSON type must both fit: {"d":5} is read as 5.0, while {"d":"5"} is damaged.
        if (kind == "s" && value.is_string())
            record.fields.emplace(key, value.get<std::string>());
        else if (kind == "d" && value.is_number())
            record.fields.emplace(key, TMBPlistDate{value.get<double>()});
        else if (kind == "b" && value.is_string())
            record.fields.emplace(
                key, TMBPlistData{QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>())).toStdString()});
        else if (kind == "a" && value.is_string())
            assets[key] = value.get<std::string>();
        else
            throw damagedWebDAVRecord();
    }
    return record;
}

} // namespace

// W/"5f" becomes "5f" with its quotes kept; a tag without the mark, or an empty one, comes back
// unchanged.
QByteArray strongTag(const QByteArray& tag)
{
    return tag.startsWith("W/") ? tag.mid(2) : tag;
}

TMBError damagedWebDAVRecord()
{
    return TMBCloudStoreFailure(TMBCloudStoreError::internalError, "A record on the WebDAV server is damaged.");
}

QByteArray encodeRecord(const TMBCloudRecord& record, const std::map<std::string, std::string>& assetNames)
{
    // Made an object explicitly: a record without fields would otherwise be written with null,
    // which recordOfJSON refuses.
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [key, field] : record.fields)
        fields[key] = fieldJSON(field, key, assetNames);
    const nlohmann::json document = {{"type", record.type}, {"name", record.name}, {"fields", fields}};
    return QByteArray::fromStdString(document.dump());
}

TMBCloudRecord decodeRecord(const QByteArray& document, const QByteArray& etag,
                            std::map<std::string, std::string>& assets)
{
    // With exceptions turned off, a syntax error gives a discarded value, turned into the store's
    // own error below.
    const auto json = nlohmann::json::parse(document.begin(), document.end(), nullptr, false);
    if (json.is_discarded())
        throw damagedWebDAVRecord();
    return recordOfJSON(json, etag.toStdString(), assets);
}

bool RecordSummary::holds(const std::vector<std::string>& wanted) const
{
    if (wanted.empty())
        return omitted.empty();
    // Only left-out keys count against it: with "data" omitted, wanting "title" is true even if
    // the record has no such field, since reading the document would not find one either.
    return std::none_of(omitted.begin(), omitted.end(), [&](const std::string& key) {
        return std::find(wanted.begin(), wanted.end(), key) != wanted.end();
    });
}

RecordSummaryPointer summaryOfRecord(const TMBCloudRecord& record, const std::map<std::string, std::string>& assetNames,
                                     const QByteArray& etag)
{
    auto summary = std::make_shared<RecordSummary>();
    summary->record = {.type = record.type, .name = record.name, .fields = {}, .changeTag = etag.toStdString()};
    summary->assets = assetNames;
    for (const auto& [key, field] : record.fields) {
        // Bytes are noted by key only. Asset fields are skipped because their file names are
        // already in `assets`.
        if (std::holds_alternative<TMBPlistData>(field))
            summary->omitted.push_back(key);
        else if (!std::holds_alternative<TMBCloudAsset>(field))
            summary->record.fields.emplace(key, field);
    }
    // Made last, since it is built from the record, assets and omitted keys filled in above.
    summary->text = encodeSummary(*summary);
    return summary;
}

std::string encodeSummary(const RecordSummary& summary)
{
    nlohmann::json fields = nlohmann::json::object();
    // The empty name map suffices because asset fields are kept out of a summary's record.
    for (const auto& [key, field] : summary.record.fields)
        fields[key] = fieldJSON(field, key, {});
    for (const auto& [key, fileName] : summary.assets)
        fields[key] = {{"a", fileName}};
    const nlohmann::json json = {{"type", summary.record.type},
                                 {"name", summary.record.name},
                                 {"fields", std::move(fields)},
                                 {"etag", summary.etag()},
                                 {"omitted", summary.omitted}};
    return json.dump(-1, ' ', true);
}

RecordSummaryPointer decodeSummary(std::string_view text)
{
    const auto summary = nlohmann::json::parse(text, nullptr, false);
    if (summary.is_discarded() || !summary.is_object())
        return nullptr;
    const auto etag = summary.find("etag");
    const auto omitted = summary.find("omitted");
    if (etag == summary.end() || !etag->is_string() || omitted == summary.end() || !omitted->is_array())
        return nullptr;
    auto decoded = std::make_shared<RecordSummary>();
    try {
        // The tag is stripped of its weak mark because listings compare it with strong tags.
        decoded->record = recordOfJSON(summary, strongTag(QByteArray::fromStdString(etag->get<std::string>())).toStdString(),
                                       decoded->assets);
    } catch (const TMBError&) {
        return nullptr;
    }
    for (const auto& key : *omitted) {
        // One bad key refuses the whole summary: dropping it would let holds() claim a field that
        // is missing here.
        if (!key.is_string())
            return nullptr;
        decoded->omitted.push_back(key.get<std::string>());
    }
    // Kept as received, unless it spans lines (valid JSON may): a summary list holds one per line.
    decoded->text = text.find_first_of("\r\n\t") == std::string_view::npos ? std::string(text) : encodeSummary(*decoded);
    return decoded;
}

} // namespace TMB::Loftra::detail
