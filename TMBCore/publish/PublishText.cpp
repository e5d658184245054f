// Escaping and destination handling shared by the three outputs. Publishing never fetches or runs
// anything: a destination only ever becomes a local file to copy, a known chapter, a web or mail
// address kept as written, or a fixed in-page anchor.

#include "TMBCore/publish/PublishText.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <cctype>
#include <utility>
#include <vector>

namespace TMB::Loftra {

namespace {

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const unsigned char character = text[index];
        if (character < 0x20 || character == 0x7F)
            return std::nullopt;
        if (character != '%') {
            decoded += char(character);
            continue;
        }
        if (index + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[index + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[index + 2]))) {
            return std::nullopt;
        }
        decoded += char(std::stoi(std::string(text.substr(index + 1, 2)), nullptr, 16));
        index += 2;
    }
    return decoded;
}

// The scheme of a URL: a letter, then letters, digits, "+", "-" or ".", then ":".
std::string schemeOf(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return {};
    for (std::size_t index = 1; index < text.size(); ++index) {
        const unsigned char character = text[index];
        if (character == ':') {
            std::string scheme(text.substr(0, index));
            for (char& letter : scheme)
                letter = char(std::tolower(static_cast<unsigned char>(letter)));
            return scheme;
        }
        if (!std::isalnum(character) && character != '+' && character != '-' && character != '.')
            return {};
    }
    return {};
}

} // namespace

std::string TMBPublishEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        switch (character) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

std::u16string TMBDestinationToken(std::u16string_view target)
{
    std::u16string token;
    token.reserve(target.size());
    for (const char16_t unit : target) {
        switch (unit) {
        case u'\\':
            token += u"%5C";
            break;
        case u'<':
            token += u"%3C";
            break;
        case u'>':
            token += u"%3E";
            break;
        case u'\r':
            token += u"%0D";
            break;
        case u'\n':
            token += u"%0A";
            break;
        case u'\t':
            token += u"%09";
            break;
        case u' ':
            token += u"%20";
            break;
        default:
            token += unit;
        }
    }
    return token;
}

std::optional<TMBResolvedDestination> TMBResolveDestination(std::u16string_view destination,
                                                            const std::optional<std::filesystem::path>& chapterFile)
{
    const std::string text = TMBToUTF8(destination);
    TMBResolvedDestination resolved;
    resolved.scheme = schemeOf(text);
    std::string_view rest(text);
    std::optional<std::string> fragment;
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    // A URL never holds control characters; spaces and other characters a URL would percent-encode
    // are taken as written, since writers name their files and folders with them.
    for (const char character : text) {
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7F)
            return std::nullopt;
    }
    if (fragment) {
        const auto decoded = percentDecoded(*fragment);
        resolved.fragment = decoded ? *decoded : *fragment;
    }
    if (resolved.scheme == "file") {
        std::string_view path = rest.substr(5);
        if (path.starts_with("//")) {
            path.remove_prefix(2);
            const std::size_t slash = path.find('/');
            const std::string_view host = path.substr(0, slash);
            if (!host.empty() && host != "localhost")
                return resolved;
            path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
        }
        if (const std::size_t query = path.find('?'); query != std::string_view::npos)
            path = path.substr(0, query);
        const auto decoded = percentDecoded(path);
        if (!decoded)
            return std::nullopt;
        if (decoded->starts_with("/"))
            resolved.file = std::filesystem::path(*decoded).lexically_normal();
        return resolved;
    }
    if (!resolved.scheme.empty())
        return resolved;
    if (const std::size_t query = rest.find('?'); query != std::string_view::npos)
        rest = rest.substr(0, query);
    const std::string decoded = percentDecoded(rest).value_or(std::string(rest));
    if (chapterFile && !rest.starts_with("//")) {
        const std::filesystem::path base = chapterFile->parent_path();
        const std::filesystem::path target = decoded.starts_with("/") ? std::filesystem::path(decoded) : base / decoded;
        resolved.file = target.lexically_normal();
    }
    return resolved;
}

std::string TMBFileURLString(const std::filesystem::path& file)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "file://";
    for (const char character : file.string()) {
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            text += character;
        } else {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    }
    return text;
}

void TMBVisitInlines(const TMBBlock& root, const std::function<void(const TMBInline&)>& visit)
{
    std::vector<const TMBBlock*> blocks{&root};
    std::vector<const TMBInline*> inlines;
    while (!blocks.empty()) {
        const TMBBlock* block = blocks.back();
        blocks.pop_back();
        for (auto node = block->inlines.rbegin(); node != block->inlines.rend(); ++node)
            inlines.push_back(&*node);
        while (!inlines.empty()) {
            const TMBInline* node = inlines.back();
            inlines.pop_back();
            visit(*node);
            for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
                inlines.push_back(&*child);
            }
        }
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            blocks.push_back(&*child);
    }
}

void TMBVisitBlocks(const TMBBlock& root, const std::function<void(const TMBBlock&)>& visit)
{
    std::vector<const TMBBlock*> blocks{&root};
    while (!blocks.empty()) {
        const TMBBlock* block = blocks.back();
        blocks.pop_back();
        visit(*block);
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            blocks.push_back(&*child);
    }
}

} // namespace TMB::Loftra
