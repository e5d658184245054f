// The reproducible dates and identifier of the publication's PDF. Every rewrite keeps the file's
// cross-reference table exact; when the bytes are not in a shape this code knows, the PDF is kept
// as drawn and the caller is told why, instead of passing an unreproducible file as fixed.

#include "TMBCore/publish/PdfReproducibility.h"

#include "TMBCore/publish/PublishFiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

namespace TMB::Loftra {

namespace {

constexpr const char* unchangedNotice =
    "The PDF keeps the dates and identifier of its writer, so two builds of the same chapters may differ.";
constexpr std::size_t identifierDigits = 32;

struct Splice {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string replacement;
};

std::size_t countOf(const std::string& bytes, std::string_view key)
{
    std::size_t count = 0;
    for (std::size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1))
        ++count;
    return count;
}

// The range of the literal string that follows a key found exactly once, without its parentheses.
std::optional<std::pair<std::size_t, std::size_t>> literalAfter(const std::string& bytes, std::string_view key)
{
    if (countOf(bytes, key) != 1)
        return std::nullopt;
    std::size_t at = bytes.find(key) + key.size();
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
        ++at;
    if (at >= bytes.size() || bytes[at] != '(')
        return std::nullopt;
    const std::size_t close = bytes.find(')', at + 1);
    if (close == std::string::npos)
        return std::nullopt;
    return std::pair{at + 1, close};
}

// The byte offset after the last "startxref", and its number.
std::optional<std::pair<std::size_t, std::size_t>> startOfCrossReferences(const std::string& bytes)
{
    const std::size_t key = bytes.rfind("startxref");
    if (key == std::string::npos)
        return std::nullopt;
    std::size_t at = key + 9;
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
        ++at;
    std::size_t value = 0;
    const auto parsed = std::from_chars(bytes.data() + at, bytes.data() + bytes.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr == bytes.data() + at)
        return std::nullopt;
    return std::pair{at, value};
}

// Cairo's output in the standard form: "D:"-dated strings of the stamp and an /ID of zeros in the
// trailer, with every cross-reference offset moved by what the rewrites inserted before it.
std::optional<std::string> standardForm(const std::string& drawn, const std::string& date)
{
    if (countOf(drawn, "/ID [") != 0)
        return drawn; // a writer that makes its own identifier
    const auto created = literalAfter(drawn, "/CreationDate");
    const auto modified = literalAfter(drawn, "/ModDate");
    const auto start = startOfCrossReferences(drawn);
    if (!created || !modified || !start)
        return std::nullopt;
    const std::size_t table = start->second;
    if (drawn.compare(table, 4, "xref") != 0)
        return std::nullopt;
    const std::size_t trailer = drawn.find("trailer", table);
    if (trailer == std::string::npos)
        return std::nullopt;
    const std::size_t dictionary = drawn.find("<<", trailer);
    if (dictionary == std::string::npos || dictionary > start->first)
        return std::nullopt;

    std::vector<Splice> splices = {
        {created->first, created->second, date},
        {modified->first, modified->second, date},
        {dictionary + 2, dictionary + 2,
         " /ID [<" + std::string(identifierDigits, '0') + "> <" + std::string(identifierDigits, '0') + ">]"},
    };
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    const auto moved = [&](std::size_t offset) {
        std::ptrdiff_t shift = 0;
        for (const Splice& splice : splices) {
            if (splice.begin < offset)
                shift += std::ptrdiff_t(splice.replacement.size()) - std::ptrdiff_t(splice.end - splice.begin);
        }
        return std::size_t(std::ptrdiff_t(offset) + shift);
    };

    // The table: "xref", subsections of "first count", then fixed 20-byte entries.
    std::string result = drawn;
    std::size_t at = table + 4;
    while (true) {
        while (at < result.size() && std::isspace(static_cast<unsigned char>(result[at])))
            ++at;
        if (result.compare(at, 7, "trailer") == 0)
            break;
        std::size_t firstObject = 0; // read only to step over it
        std::size_t count = 0;
        auto parsed = std::from_chars(result.data() + at, result.data() + result.size(), firstObject);
        if (parsed.ec != std::errc())
            return std::nullopt;
        at = std::size_t(parsed.ptr - result.data()) + 1;
        parsed = std::from_chars(result.data() + at, result.data() + result.size(), count);
        if (parsed.ec != std::errc())
            return std::nullopt;
        at = std::size_t(parsed.ptr - result.data());
        while (at < result.size() && (result[at] == ' ' || result[at] == '\r' || result[at] == '\n'))
            ++at;
        for (std::size_t entry = 0; entry < count; ++entry, at += 20) {
            if (at + 20 > result.size())
                return std::nullopt;
            if (result[at + 17] != 'n')
                continue;
            std::size_t offset = 0;
            if (std::from_chars(result.data() + at, result.data() + at + 10, offset).ec != std::errc())
                return std::nullopt;
            char digits[11];
            std::snprintf(digits, sizeof digits, "%010zu", moved(offset));
            result.replace(at, 10, digits);
        }
    }
    const std::string startText = std::to_string(moved(table));
    std::size_t startEnd = start->first;
    while (startEnd < result.size() && std::isdigit(static_cast<unsigned char>(result[startEnd])))
        ++startEnd;
    splices.push_back({start->first, startEnd, startText});
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
    for (const Splice& splice : splices)
        result.replace(splice.begin, splice.end - splice.begin, splice.replacement);
    return result;
}

// The hexadecimal string "<…>" at `at` (after white space): the range of its digits.
std::optional<std::pair<std::size_t, std::size_t>> hexString(const std::string& bytes, std::size_t& at)
{
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
        ++at;
    if (at >= bytes.size() || bytes[at] != '<')
        return std::nullopt;
    const std::size_t begin = ++at;
    while (at < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[at])))
        ++at;
    if (at >= bytes.size() || bytes[at] != '>' || at == begin || at - begin > 64)
        return std::nullopt;
    return std::pair{begin, at++};
}

// Overwrites the dates and the identifier in place; false when any of them is not where and as expected.
bool fixInPlace(std::string& bytes, const std::string& date)
{
    std::vector<std::pair<std::size_t, std::size_t>> dates;
    for (std::string_view key : {"/CreationDate", "/ModDate"}) {
        const auto range = literalAfter(bytes, key);
        if (!range || range->second - range->first != date.size() || bytes.compare(range->first, 2, "D:") != 0) {
            return false;
        }
        dates.push_back(*range);
    }
    if (countOf(bytes, "/ID [") != 1)
        return false;
    std::size_t at = bytes.find("/ID [") + 5;
    const auto first = hexString(bytes, at);
    if (!first)
        return false;
    const auto second = hexString(bytes, at);
    if (!second)
        return false;

    for (const auto& range : {dates[0], dates[1], *first, *second}) {
        std::fill(bytes.begin() + std::ptrdiff_t(range.first), bytes.begin() + std::ptrdiff_t(range.second), '0');
    }
    const std::string digest = TMBPublishHash(bytes);
    for (const auto& range : dates)
        bytes.replace(range.first, date.size(), date);
    for (const auto& range : {*first, *second})
        bytes.replace(range.first, range.second - range.first, digest.substr(0, range.second - range.first));
    return true;
}

bool looksLikePDF(const std::string& bytes)
{
    return bytes.starts_with("%PDF-") &&
           bytes.find("%%EOF", bytes.size() > 32 ? bytes.size() - 32 : 0) != std::string::npos &&
           bytes.find("/Type /Page") != std::string::npos;
}

} // namespace

std::string TMBPDFDateString(std::time_t stamp)
{
    std::tm parts{};
    gmtime_r(&stamp, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "D:%Y%m%d%H%M%SZ00'00'", &parts);
    return buffer;
}

TMBReproduciblePDF TMBMakePDFReproducible(const std::string& drawn, std::time_t stamp)
{
    const std::string date = TMBPDFDateString(stamp);
    std::optional<std::string> candidate = standardForm(drawn, date);
    if (candidate && fixInPlace(*candidate, date) && looksLikePDF(*candidate))
        return {std::move(*candidate), std::nullopt};
    return {drawn, unchangedNotice};
}

} // namespace TMB::Loftra
