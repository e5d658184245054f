// The JSON wire form of a portable history item: the normalised item with "schemaVersion" 1 and
// its texts as canonical Base64, written compactly with sorted keys at every level and a solidus
// escaped, as every peer writes it. Reading goes through nlohmann-json; only canonical Base64 is
// taken, so one item has exactly one wire form.

#include "TMBCore/history/HistoryInternal.h"
#include "TMBCore/history/TMBPortableHistory.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace TMB::Loftra {

using namespace detail;

namespace {

// Converts between portable items and their JSON text, with the item check at the outer end of
// both directions. Encoding checks first, then adds the schema version, swaps the bytes for Base64
// and writes the text. Decoding bounds the size, parses, converts to property-list values, takes
// the version off, turns Base64 back into bytes and checks last, so its result is normalised as
// well. The functions share no changing state, and their own refusals carry the same error code as
// the item check.
constexpr std::string_view unsupportedSchemaText = "Unsupported cloud history schema.";
constexpr std::string_view invalidBase64Text = "Cloud history contains invalid Base64 text.";
// Items nest two levels (item, provenance); deeper JSON is cut off while it is converted, which
// the item check then refuses.
constexpr int deepestConvertedLevel = 16;
// A character's position is its 6-bit value: the encoder indexes this string and the decoder
// searches it.
constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void refuse(std::string_view text)
{
    throw TMBHistoryError(TMBCloudHistoryError::schemaInvalid, text);
}

std::string base64Encoded(std::string_view bytes)
{
    std::string text;
    // The exact final length: 4 bytes make two groups and so 8 characters. Empty input gives empty
    // text.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t index = 0; index < bytes.size(); index += 3) {
        const size_t count = std::min<size_t>(3, bytes.size() - index);
        std::uint32_t group = 0;
        for (size_t offset = 0; offset < 3; ++offset) {
            // Bytes missing from the last group count as zero, which leaves the unused bits clear
            // as the canonical form requires.
            group = (group << 8) | (offset < count ? static_cast<unsigned char>(bytes[index + offset]) : 0);
        }
        for (size_t digit = 0; digit < 4; ++digit) {
            // A group of n bytes yields n + 1 digits and padding for the rest. The single byte
            // 0x41 gives the group 0x410000, digits 16 and 16, and so "QQ==".
            text.push_back(digit <= count ? base64Alphabet[(group >> (18 - 6 * digit)) & 0x3F] : '=');
        }
    }
    return text;
}

// Bytes of padded Base64 without white space; nothing for any other text. Stray bits are caught
// by the caller's comparison with the text encoded again.
std::optional<std::string> base64Decoded(std::string_view text)
{
    // Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t index = 0; index < text.size(); index += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (size_t offset = 0; offset < 4; ++offset) {
            const char character = text[index + offset];
            const bool last = index + 4 == text.size();
            // Padding counts only in the last two places of the last group. Anywhere else "="
            // falls through to the alphabet search, is not found there and refuses the text.
            if (character == '=' && last && offset >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const size_t digit = base64Alphabet.find(character);
            // A digit after padding is refused too, as in "QQ=A".
            if (digit == std::string_view::npos || padding)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        // Each padding character takes one byte off the group: "QQ==" has two, so only the top
        // byte, 0x41, is kept.
        for (int byte = 0; byte < 3 - padding; ++byte)
            bytes.push_back(static_cast<char>(group >> (16 - 8 * byte)));
    }
    return bytes;
}

void writeJSONString(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (const char character : text) {
        switch (character) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(character) < 0x20) {
                static const char digits[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(digits[character >> 4]);
                out.push_back(digits[character & 0xF]);
            } else {
                out.push_back(character);
            }
        }
    }
    out.push_back('"');
}

// Writes the normalised item's values: dictionaries (keys in sorted order), strings, integers,
// reals in their shortest exact form and booleans. Items hold nothing else once their texts are
// Base64, and their nesting is fixed, so recursion is bounded by the schema.
void writeJSON(std::string& out, const TMBPlistValue& value)
{
    if (const auto* dictionary = value.get<TMBPlistDictionary>()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, element] : *dictionary) {
            if (!first)
                out.push_back(',');
            first = false;
            writeJSONString(out, key);
            out.push_back(':');
            writeJSON(out, element);
        }
        out.push_back('}');
    } else if (const auto* text = value.get<std::string>()) {
        writeJSONString(out, *text);
    } else if (const auto* integer = value.get<std::int64_t>()) {
        out += std::to_string(*integer);
    } else if (const auto* real = value.get<double>()) {
        // The shortest form of a double needs at most 24 characters. to_chars takes the plain or
        // the exponent notation, whichever is shorter, so 1700000000.0 is written as 1.7e+09; it
        // reads back as the same number.
        char digits[32];
        const auto written = std::to_chars(digits, digits + sizeof digits, *real);
        out.append(digits, written.ptr);
    } else if (const auto* flag = value.get<bool>()) {
        out += *flag ? "true" : "false";
    } else {
        // Raw data also ends here, which is why the encoder must replace the texts with Base64
        // before writing.
        refuse(unsupportedSchemaText);
    }
}

TMBPlistValue fromJSON(const nlohmann::json& json, int level)
{
    // The limit bounds this function's recursion however deeply a payload nests.
    if (level > deepestConvertedLevel)
        return Plist::TMBPlistNull{};
    switch (json.type()) {
    case nlohmann::json::value_t::object: {
        TMBPlistDictionary dictionary;
        for (const auto& [key, element] : json.items())
            dictionary.insert_or_assign(key, fromJSON(element, level + 1));
        return dictionary;
    }
    case nlohmann::json::value_t::array: {
        TMBPlistArray array;
        for (const auto& element : json)
            array.push_back(fromJSON(element, level + 1));
        return array;
    }
    case nlohmann::json::value_t::string:
        return json.get<std::string>();
    case nlohmann::json::value_t::boolean:
        return json.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return json.get<std::int64_t>();
    // The parser reports whole numbers without a minus sign as unsigned, so this is the usual case
    // for ranges and whole-second times. Values above INT64_MAX become reals, far beyond what the
    // item check allows for any number.
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = json.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(number);
        return static_cast<double>(number);
    }
    case nlohmann::json::value_t::number_float:
        return json.get<double>();
    default:
        return Plist::TMBPlistNull{};
    }
}

} // namespace

std::string TMBCloudHistoryEncodeItem(const TMBPlistValue& item)
{
    // A checked copy, so the additions and replacements below do not reach the caller's item.
    TMBPlistValue wire = TMBCloudHistoryValidateItem(item);
    auto& dictionary = *wire.get<TMBPlistDictionary>();
    dictionary.emplace("schemaVersion", 1);
    for (const std::string_view key : {"data", "baseData"}) {
        const auto found = dictionary.find(key);
        // Only variants have baseData; for the other kinds the lookup finds nothing.
        if (found != dictionary.end())
            found->second = base64Encoded(found->second.get<TMBPlistData>()->bytes);
    }
    std::string json;
    writeJSON(json, wire);
    // Measured on the finished text, since Base64 adds a third and each escaped solidus one
    // character more. Two full 16 MiB texts take about 42.7 MiB before such escapes.
    if (json.size() > TMBPortableWireLimit)
        refuse("Cloud history exceeds the 64 MiB wire limit.");
    return json;
}

TMBPlistValue TMBCloudHistoryDecodeItem(std::string_view json)
{
    // Tested before parsing, so an oversized payload is not parsed at all.
    if (json.size() > TMBPortableWireLimit)
        refuse("Cloud history payload is missing or exceeds 64 MiB.");
    // With exceptions turned off, a syntax error or empty input gives a discarded value, which has
    // to be tested before use. The object test beside it is what allows the dictionary below to be
    // dereferenced.
    const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        refuse(unsupportedSchemaText);
    TMBPlistValue item = fromJSON(parsed, 0);
    auto& dictionary = *item.get<TMBPlistDictionary>();
    const auto schemaVersion = dictionary.find("schemaVersion");
    // Compared as a number, so 1 and 1.0 are both accepted.
    if (schemaVersion == dictionary.end() || !schemaVersion->second.isNumber() || schemaVersion->second.number() != 1) {
        refuse(unsupportedSchemaText);
    }
    // The item check knows no such key and would refuse the item if it stayed.
    dictionary.erase(schemaVersion);
    for (const std::string_view key : {"data", "baseData"}) {
        const auto found = dictionary.find(key);
        if (found == dictionary.end())
            continue;
        const auto* text = found->second.get<std::string>();
        const auto bytes = text ? base64Decoded(*text) : std::nullopt;
        // Encoding again exposes stray bits: "QR==" also decodes to the byte 0x41, but that
        // encodes to "QQ==", so the text is refused. The comparison has to come before the
        // assignment below, which replaces the string that text points to.
        if (!bytes || base64Encoded(*bytes) != *text)
            refuse(invalidBase64Text);
        found->second = TMBPlistData{*bytes};
    }
    // The hashes are compared here with the decoded bytes, so a text altered on the way is
    // refused.
    return TMBCloudHistoryValidateItem(item);
}

} // namespace TMB::Loftra
