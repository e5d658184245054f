// Link annotations added to a finished PDF by an incremental update: the new annotation objects, a new
// version of each page that has links with its /Annots, a cross-reference section for them and a trailer
// that points back at the file's own table. The earlier bytes stay as they are, so the dates and the
// identifier already fixed in them keep their values.

#include "TMBCore/publish/PdfLinks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <string_view>

namespace TMB::Loftra {

namespace {

struct Trailer {
    std::size_t table = 0; // the offset of the cross-reference table
    std::size_t size = 0;
    std::string root;
    std::string info; // with the identifier, when the file has them
    std::string identifier;
};

std::optional<std::size_t> numberAt(const std::string& bytes, std::size_t& at)
{
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
        ++at;
    std::size_t value = 0;
    const auto parsed = std::from_chars(bytes.data() + at, bytes.data() + bytes.size(), value);
    if (parsed.ec != std::errc())
        return std::nullopt;
    at = std::size_t(parsed.ptr - bytes.data());
    return value;
}

// The reference "n 0 R" after `key` in the bytes from `from` to `to`.
std::optional<std::size_t> referenceAfter(const std::string& bytes, std::string_view key, std::size_t from,
                                          std::size_t to)
{
    std::size_t at = bytes.find(key, from);
    if (at == std::string::npos || at >= to)
        return std::nullopt;
    at += key.size();
    return numberAt(bytes, at);
}

// The text of `key`'s value up to the end of its line, such as "1626 0 R" or "[<…> <…>]".
std::string valueAfter(const std::string& bytes, std::string_view key, std::size_t from, std::size_t to)
{
    const std::size_t at = bytes.find(key, from);
    if (at == std::string::npos || at >= to)
        return {};
    std::size_t end = at + key.size();
    if (key == "/ID")
        end = bytes.find(']', end) + 1;
    else
        end = bytes.find_first_of("/\r\n>", end);
    return bytes.substr(at, end - at);
}

std::optional<Trailer> trailerOf(const std::string& bytes)
{
    Trailer trailer;
    std::size_t at = bytes.rfind("startxref");
    if (at == std::string::npos)
        return std::nullopt;
    at += 9;
    const auto table = numberAt(bytes, at);
    if (!table || bytes.compare(*table, 4, "xref") != 0)
        return std::nullopt;
    trailer.table = *table;
    const std::size_t begin = bytes.find("trailer", trailer.table);
    const std::size_t end = bytes.find("startxref", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return std::nullopt;
    const auto size = referenceAfter(bytes, "/Size", begin, end);
    if (!size)
        return std::nullopt;
    trailer.size = *size;
    trailer.root = valueAfter(bytes, "/Root", begin, end);
    trailer.info = valueAfter(bytes, "/Info", begin, end);
    trailer.identifier = valueAfter(bytes, "/ID", begin, end);
    if (trailer.root.empty())
        return std::nullopt;
    return trailer;
}

// Object offsets from the cross-reference table (entries in use only).
std::optional<std::map<std::size_t, std::size_t>> offsetsOf(const std::string& bytes, std::size_t table)
{
    std::map<std::size_t, std::size_t> offsets;
    std::size_t at = table + 4;
    while (true) {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        if (bytes.compare(at, 7, "trailer") == 0)
            return offsets;
        const auto first = numberAt(bytes, at);
        const auto count = numberAt(bytes, at);
        if (!first || !count)
            return std::nullopt;
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\r' || bytes[at] == '\n'))
            ++at;
        for (std::size_t entry = 0; entry < *count; ++entry, at += 20) {
            if (at + 20 > bytes.size())
                return std::nullopt;
            std::size_t offset = 0;
            if (std::from_chars(bytes.data() + at, bytes.data() + at + 10, offset).ec != std::errc())
                return std::nullopt;
            if (bytes[at + 17] == 'n')
                offsets[*first + entry] = offset;
        }
    }
}

// The dictionary of object `number`: from its "<<" to the ">>" before its "endobj".
std::optional<std::pair<std::size_t, std::size_t>>
dictionaryOf(const std::string& bytes, const std::map<std::size_t, std::size_t>& offsets, std::size_t number)
{
    const auto found = offsets.find(number);
    if (found == offsets.end())
        return std::nullopt;
    const std::string heading = std::to_string(number) + " 0 obj";
    if (bytes.compare(found->second, heading.size(), heading) != 0)
        return std::nullopt;
    const std::size_t begin = bytes.find("<<", found->second);
    const std::size_t endobj = bytes.find("endobj", found->second);
    if (begin == std::string::npos || endobj == std::string::npos || begin > endobj)
        return std::nullopt;
    const std::size_t end = bytes.rfind(">>", endobj);
    if (end == std::string::npos || end < begin)
        return std::nullopt;
    return std::pair{begin, end + 2};
}

// Whether the dictionary from `range.first` to `range.second` holds `key`: looked for in it alone, as a
// search to the end of the file for each page would grow with the square of the page count.
bool holds(const std::string& bytes, std::pair<std::size_t, std::size_t> range, std::string_view key)
{
    return std::string_view(bytes).substr(range.first, range.second - range.first).find(key) != std::string_view::npos;
}

// The page objects in page order, from the one page tree node cairo writes.
std::optional<std::vector<std::size_t>>
pagesOf(const std::string& bytes, const std::map<std::size_t, std::size_t>& offsets, const Trailer& trailer)
{
    std::size_t at = trailer.root.find_first_of("0123456789");
    const auto root = at == std::string::npos ? std::nullopt : numberAt(trailer.root, at);
    const auto catalog = root ? dictionaryOf(bytes, offsets, *root) : std::nullopt;
    const auto tree = catalog ? referenceAfter(bytes, "/Pages", catalog->first, catalog->second) : std::nullopt;
    const auto node = tree ? dictionaryOf(bytes, offsets, *tree) : std::nullopt;
    if (!node)
        return std::nullopt;
    const std::size_t kids = bytes.find("/Kids", node->first);
    if (kids == std::string::npos || kids > node->second)
        return std::nullopt;
    std::size_t cursor = bytes.find('[', kids) + 1;
    const std::size_t close = bytes.find(']', cursor);
    std::vector<std::size_t> pages;
    while (true) {
        while (cursor < close && std::isspace(static_cast<unsigned char>(bytes[cursor])))
            ++cursor;
        if (cursor >= close)
            break;
        const auto page = numberAt(bytes, cursor);
        if (!page)
            return std::nullopt;
        pages.push_back(*page);
        numberAt(bytes, cursor); // the generation
        while (cursor < close && bytes[cursor] != 'R')
            ++cursor;
        ++cursor;
        // A page of the list that is itself a tree node would need walking: not cairo's shape.
        const auto dictionary = dictionaryOf(bytes, offsets, pages.back());
        if (!dictionary || holds(bytes, *dictionary, "/Type /Pages"))
            return std::nullopt;
    }
    return pages;
}

std::string number(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// A URI as a PDF literal string: seven-bit, so every other byte and every control is percent-encoded,
// and the string's own delimiters escaped.
std::string uriString(const std::string& uri)
{
    std::string text = "(";
    for (const char c : uri) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            text += escaped;
            continue;
        }
        if (c == '(' || c == ')' || c == '\\')
            text += '\\';
        text += c;
    }
    return text + ")";
}

} // namespace

std::string TMBWithLinkAnnotations(std::string pdf, const std::vector<TMBPDFLink>& links)
{
    if (links.empty())
        return pdf;
    const auto trailer = trailerOf(pdf);
    const auto offsets = trailer ? offsetsOf(pdf, trailer->table) : std::nullopt;
    const auto pages = offsets ? pagesOf(pdf, *offsets, *trailer) : std::nullopt;
    if (!pages)
        return pdf;

    std::map<std::size_t, std::vector<std::size_t>> annotationsOfPage; // page index → annotation objects
    std::vector<std::pair<std::size_t, std::string>> objects;          // in number order
    std::size_t next = trailer->size;
    for (const TMBPDFLink& link : links) {
        if (link.page >= pages->size() || (!link.uri && link.place.page >= pages->size()))
            continue;
        const TMBPDFArea& area = link.area;
        std::string annotation = "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [" + number(area.x) + " " +
                                 number(area.y) + " " + number(area.x + area.width) + " " +
                                 number(area.y + area.height) + "] ";
        if (link.uri)
            annotation += "/A << /S /URI /URI " + uriString(*link.uri) + " >>";
        else
            annotation += "/Dest [" + std::to_string((*pages)[link.place.page]) + " 0 R /XYZ " +
                          number(link.place.left) + " " + number(link.place.top) + " null]";
        annotationsOfPage[link.page].push_back(next);
        objects.emplace_back(next++, annotation + " >>");
    }
    if (objects.empty())
        return pdf;
    for (const auto& [page, annotations] : annotationsOfPage) {
        const std::size_t object = (*pages)[page];
        const auto dictionary = dictionaryOf(pdf, *offsets, object);
        if (!dictionary || holds(pdf, *dictionary, "/Annots"))
            return pdf;
        std::string list = "/Annots [";
        for (const std::size_t annotation : annotations)
            list += " " + std::to_string(annotation) + " 0 R";
        objects.emplace_back(object, pdf.substr(dictionary->first, dictionary->second - 2 - dictionary->first) + list +
                                         " ]\n>>");
    }
    std::sort(objects.begin(), objects.end());

    if (!pdf.ends_with('\n'))
        pdf += '\n';
    std::vector<std::pair<std::size_t, std::size_t>> written; // object, offset
    for (const auto& [object, dictionary] : objects) {
        written.emplace_back(object, pdf.size());
        pdf += std::to_string(object) + " 0 obj\n" + dictionary + "\nendobj\n";
    }
    const std::size_t table = pdf.size();
    pdf += "xref\n";
    for (std::size_t first = 0; first < written.size();) {
        std::size_t last = first + 1;
        while (last < written.size() && written[last].first == written[last - 1].first + 1)
            ++last;
        pdf += std::to_string(written[first].first) + " " + std::to_string(last - first) + "\n";
        for (std::size_t entry = first; entry < last; ++entry) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", written[entry].second);
            pdf += line;
        }
        first = last;
    }
    pdf += "trailer\n<< /Size " + std::to_string(next) + " " + trailer->root;
    if (!trailer->info.empty())
        pdf += " " + trailer->info;
    if (!trailer->identifier.empty())
        pdf += " " + trailer->identifier;
    pdf += " /Prev " + std::to_string(trailer->table) + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

} // namespace TMB::Loftra
