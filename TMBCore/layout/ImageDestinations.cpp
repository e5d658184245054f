// Where an image destination points: a `file:` URL naming this machine (no host, or "localhost"), an
// absolute path, or a path relative to the document's folder. Other schemes are remote and never fetched;
// a `file:` URL naming another host is not read either.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBFlowAssets.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace TMB::Loftra {

namespace {

// The URL scheme of a reference (lower-cased), or nothing when it has none.
std::optional<std::string> scheme(std::string_view reference)
{
    if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < reference.size(); ++i) {
        const char c = reference[i];
        if (c == ':') {
            std::string name(reference.substr(0, i));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
            return name;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Undoes percent encoding; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return std::nullopt;
        }
        const char digits[3] = {text[i + 1], text[i + 2], 0};
        const char byte = static_cast<char>(std::strtol(digits, nullptr, 16));
        if (byte == 0) {
            return std::nullopt;
        }
        result += byte;
        i += 2;
    }
    return result;
}

// Removes a query and fragment, which name no part of a file.
std::string_view withoutQuery(std::string_view reference)
{
    return reference.substr(0, std::min(reference.find('?'), reference.find('#')));
}

// The local path of a `file:` URL naming this machine.
std::optional<std::string> filePath(std::string_view url)
{
    std::string_view rest = withoutQuery(url.substr(url.find(':') + 1));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string host(rest.substr(0, slash));
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
        if (!host.empty() && host != "localhost") {
            return std::nullopt;
        }
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/') {
        return std::nullopt;
    }
    return percentDecoded(rest);
}

// Joins a relative path to a folder and removes "." and ".." segments, as URL resolution does.
std::string resolved(std::string_view folder, std::string_view relative)
{
    std::vector<std::string> segments;
    auto add = [&](std::string_view path) {
        std::size_t at = 0;
        while (at <= path.size()) {
            const std::size_t slash = std::min(path.find('/', at), path.size());
            const std::string_view segment = path.substr(at, slash - at);
            if (segment == "..") {
                if (!segments.empty()) {
                    segments.pop_back();
                }
            } else if (!segment.empty() && segment != ".") {
                segments.emplace_back(segment);
            }
            at = slash + 1;
        }
    };
    add(folder);
    add(relative);
    std::string path;
    for (const auto& segment : segments) {
        path += '/';
        path += segment;
    }
    return path.empty() ? "/" : path;
}

} // namespace

std::optional<std::string> TMBResolveImageFile(std::u16string_view destination,
                                               const std::optional<std::string>& documentURL)
{
    const std::string reference = TMBToUTF8(destination);
    if (const auto name = scheme(reference)) {
        return *name == "file" ? filePath(reference) : std::nullopt;
    }
    if (!reference.empty() && reference[0] == '/') {
        return percentDecoded(reference).value_or(reference);
    }
    if (!documentURL || scheme(*documentURL) != "file") {
        return std::nullopt;
    }
    const auto document = filePath(*documentURL);
    const auto relative = percentDecoded(withoutQuery(reference));
    if (!document || !relative) {
        return std::nullopt;
    }
    const std::string folder = document->substr(0, document->rfind('/') + 1);
    return resolved(folder, *relative);
}

} // namespace TMB::Loftra
