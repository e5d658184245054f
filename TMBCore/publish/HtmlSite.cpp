// The HTML site: a static folder that opens from disk and searches offline. Every page carries a
// content security policy that allows no network access, and every link or image target the site
// cannot serve is turned into an in-page anchor that the page itself defines.

#include "TMBCore/publish/TMBPublishController.h"

#include "TMBCore/markdown/TMBHTMLWriter.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/publish/PublishText.h"
#include "TMBCore/session/TMBLoftraSession.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace TMB::Loftra {

namespace {

constexpr const char* newFolderRefusal = "Choose a new HTML folder. Existing files and folders are never replaced.";
constexpr const char* typographyRangeRefusal =
    "Use a font size from 8 to 28 points, spacing from 0 to 20 points and heading scale from 1 to 3.";
constexpr const char* imageNote =
    "Some images could not be included. Only local images from authorized folders are copied; remote images and raw "
    "HTML are not executed.";

// The in-page anchors that replace targets the publication cannot serve, and the note each page
// that uses one ends with, so that every link lands on something that says why.
struct PlaceholderAnchor {
    // Stored without the leading "#"; chapterBody adds it when looking for links and uses the bare
    // id for the paragraph they land on.
    const char* id;
    const char* note;
};
constexpr std::array<PlaceholderAnchor, 3> placeholderAnchors = {{
    {"unavailable-link", "A link here pointed outside this publication and was left out."},
    {"image-unavailable", "An image here could not be included in this publication."},
    {"unavailable-local-link", "A link here pointed to a file that is not part of this publication."},
}};

// The format must take exactly one double. With "%g" trailing zeros vanish, so 14 gives "14" and
// 1.5 gives "1.5".
std::string formatted(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Expects components from 0 to 1, each becoming two hex digits. Red 1, green 0.5 and blue 0 give
// #ff8000, since 127.5 rounds up to 128.
std::string hexColour(Graphics::Color colour)
{
    char buffer[16];
    const auto component = [](double value) { return int(std::lround(value * 255)); };
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", component(colour.red), component(colour.green),
                  component(colour.blue));
    return buffer;
}

bool keepsTarget(std::string_view tag, std::string_view value)
{
    if (value.starts_with("#"))
        return true;
    if (value.starts_with("assets/"))
        return true;
    if (tag == "img")
        return false;
    return value.starts_with("chapter-") || value.starts_with("https://") || value.starts_with("http://") ||
           value.starts_with("mailto:");
}

bool wordCharacter(char character)
{
    // The cast is needed because std::isalnum is undefined for negative values, which bytes of
    // UTF-8 text can have where char is signed.
    return std::isalnum(static_cast<unsigned char>(character)) || character == '_';
}

// Each "a" or "img" start tag's last double-quoted href or src value that the site does not serve
// becomes "#unavailable-link". Scans tag by tag, as the pattern
// <(a|img)\b[^>]*\b(href|src)="([^"]*)"[^>]*> would match them from left to right.
std::string neutraliseTargets(const std::string& html)
{
    std::string result;
    result.reserve(html.size());
    // Everything before this position is already in the result. Text is copied only when a value
    // is replaced, and the rest at the end.
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string::npos) {
        std::string_view tag;
        for (std::string_view name : {"img", "a"}) {
            // The character after the name must not continue a word, so "<article" is not taken
            // for "a". End tags do not match because of their slash.
            if (html.compare(at + 1, name.size(), name) == 0 &&
                (at + 1 + name.size() >= html.size() || !wordCharacter(html[at + 1 + name.size()]))) {
                tag = name;
                break;
            }
        }
        const std::size_t close = tag.empty() ? std::string::npos : html.find('>', at);
        if (close == std::string::npos) {
            // Not a tag of interest, or one without a closing bracket: step past this "<" only and
            // go on searching.
            ++at;
            continue;
        }
        std::size_t valueBegin = std::string::npos;
        std::size_t valueEnd = 0;
        for (std::size_t name = at + 1 + tag.size(); name < close; ++name) {
            for (std::string_view attribute : {"href=\"", "src=\""}) {
                // The character before the attribute must not be a word character, so "xhref" does
                // not count as "href".
                if (html.compare(name, attribute.size(), attribute) != 0 || wordCharacter(html[name - 1]))
                    continue;
                const std::size_t begin = name + attribute.size();
                const std::size_t end = html.find('"', begin);
                if (end != std::string::npos && end < close) {
                    // A later match overwrites an earlier one, which is how the last value in the
                    // tag wins.
                    valueBegin = begin;
                    valueEnd = end;
                }
            }
        }
        if (valueBegin != std::string::npos &&
            !keepsTarget(tag, std::string_view(html).substr(valueBegin, valueEnd - valueBegin))) {
            // Copies up to the opening quote, writes the anchor and resumes at the closing quote,
            // so the rest of the tag survives: <img src="x.png"> becomes <img
            // src="#unavailable-link">.
            result.append(html, copied, valueBegin - copied);
            result += "#unavailable-link";
            copied = valueEnd;
        }
        at = close + 1;
    }
    result.append(html, copied, std::string::npos);
    return result;
}

// Only the index page has the search field, so only that page loads search.js.
enum class SearchScript { absent, loaded };

// Title and preset are escaped here; css, header and body are inserted as they stand and must
// already be valid HTML.
std::string page(const std::string& title, const std::string& css, const std::string& header, const std::string& body,
                 const std::string& preset, SearchScript search)
{
    // The policy allows inline styles, which the embedded style sheet needs, but scripts only from
    // files of the site, so the search code has to live in search.js and not in the page.
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><meta http-equiv=\"Content-Security-Policy\" "
           "content=\"default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; script-src "
           "'self'\"><title>" +
           TMBPublishEscape(title) + "</title><style>" + css + "</style></head><body>" + header + "<main>" + body +
           "</main><footer><p>Published with Tambrel · " + TMBPublishEscape(preset) + "</p></footer>" +
           (search == SearchScript::loaded ? "<script src=\"search.js\"></script>" : "") + "</body></html>";
}

} // namespace

// Shared by the site, which embeds it in each page, and by the book, which stores it as style.css.
std::string TMBPublishController::publicationCSS() const
{
    // Bounds are inclusive. A missing value, NaN or infinity fails as well.
    const auto inside = [](std::optional<double> value, double low, double high) {
        return value && std::isfinite(*value) && *value >= low && *value <= high;
    };
    const auto body = settings_.number("bodySize");
    const auto spacing = settings_.number("lineSpacing");
    const auto scale = settings_.number("headingScale");
    // Has to come before the values are dereferenced; it also keeps the body size at 8 or more, so
    // the division below cannot be by zero.
    if (!inside(body, 8, 28) || !inside(spacing, 0, 20) || !inside(scale, 1, 3)) {
        throw std::invalid_argument(typographyRangeRefusal);
    }
    const std::string accent = hexColour(settings_.accentOrBlack());
    const std::string fonts = settings_.text("fontFamily") == "Serif" ? "Georgia,serif" : "system-ui,sans-serif";
    // The line height is a plain factor, the spacing relative to the body size plus 1.25: a 12
    // point body with 6 points of spacing gives "12pt/1.75".
    std::string css =
        "body{font:" + formatted("%g", *body) + "pt/" + formatted("%g", *spacing / *body + 1.25) + " " + fonts +
        ";color:#202020;background:#fff;max-width:56rem;margin:2rem auto;padding:0 2rem}h1,h2,h3,h4,h5,h6,a{"
        "color:" +
        accent +
        "}h1,h2,h3{line-height:1.2}header,nav,footer{font:14px/1.6 system-ui,sans-serif}header{border-"
        "bottom:2px solid " +
        accent +
        ";padding-bottom:1rem}nav a{display:inline-block;margin:0 1rem .5rem 0}.logo{max-width:140px;max-"
        "height:70px}table{border-collapse:collapse;display:block;overflow:auto}th,td{border:1px solid "
        "#999;padding:.5rem}pre{overflow:auto;background:#f3f3f3;padding:1rem}code{font-family:ui-"
        "monospace,monospace}img{max-width:100%}blockquote{border-left:3px solid " +
        accent +
        ";padding-left:1rem}input{font:inherit;width:100%;box-sizing:border-box;padding:.6rem}#results "
        "li{margin:1rem 0}.note{font:13px/1.5 system-ui,sans-serif;color:#555}@media "
        "print{nav,input,#results{display:none}}";
    // Sizes fall evenly from level 1, which gets the full scale, towards the body size. With a 12
    // point body and scale 2, h1 is 24pt, h4 is 18pt and h6 is 14pt; with scale 1 all equal the
    // body.
    for (int level = 1; level <= 6; ++level) {
        css += "h" + std::to_string(level) +
               "{font-size:" + formatted("%g", *body * (1 + (*scale - 1) * (7 - level) / 6)) + "pt}";
    }
    return css;
}

// Renders one chapter for either output; the options carry its first footnote number and whether
// the markup must be XHTML.
std::string TMBPublishController::chapterBody(std::u16string_view source, TMBHTMLOptions options) const
{
    // Targets are replaced before the loop looks for anchors, so the links changed here get their
    // note too.
    std::string body = neutraliseTargets(TMBRenderHTML(source, TMBDialect::writing, options));
    for (const PlaceholderAnchor& anchor : placeholderAnchors) {
        // The surrounding quotes make the search match a whole attribute value, not an id that
        // merely begins the same way.
        const std::string target = std::string("\"#") + anchor.id + "\"";
        if (body.find(target) == std::string::npos)
            continue;
        // This paragraph carries the id that the links point to. It is added once per page,
        // however many links use it, and only if one does.
        body += std::string("<p class=\"note\" id=\"") + anchor.id + "\">" + TMBPublishEscape(anchor.note) + "</p>";
    }
    // The warnings belong to the whole publication, so if there are any, each chapter body ends
    // with this note, even one without images.
    if (!warnings_.empty())
        body += "<p class=\"note\">" + TMBPublishEscape(imageNote) + "</p>";
    return body;
}

// Builds the complete site in a staging folder and moves it to the destination as the last step,
// so an error on the way leaves nothing half written there.
void TMBPublishController::writeCurrentHTMLToDirectory(const std::filesystem::path& destination)
{
    if (inputError_)
        throw std::invalid_argument(*inputError_);
    std::error_code failure;
    // Uses symlink_status so that the link itself is tested: even a symbolic link to nothing
    // counts as existing and is refused.
    if (destination.empty() || std::filesystem::exists(std::filesystem::symlink_status(destination, failure))) {
        throw std::invalid_argument(newFolderRefusal);
    }
    // Runs before assets_ is read below and before chapterBody looks at warnings_.
    captureResources();
    // Called before the staging folder is made, so settings out of range are refused before any
    // page is written.
    const std::string css = publicationCSS();
    // A new UUID in the name keeps separate exports out of each other's folder.
    const std::filesystem::path staging = temporaryFolder() / ("html-" + TMBNewUUID());
    std::filesystem::create_directories(staging / "assets", failure);
    if (failure)
        throw std::invalid_argument("Could not create the HTML folder " + staging.string() + ".");

    // Asset names are unique, so the map's order by path key is replaced by the name order.
    std::vector<const TMBAssetRecord*> images;
    for (const auto& [key, asset] : assets_)
        images.push_back(&asset);
    std::sort(images.begin(), images.end(), [](auto* a, auto* b) { return a->name < b->name; });
    for (const TMBAssetRecord* asset : images)
        TMBWriteFileAtomically(staging / "assets" / asset->name, asset->data);

    std::string logoTag;
    if (const auto png = logoAsPNG()) {
        TMBWriteFileAtomically(staging / "assets" / "logo.png", *png);
        logoTag = "<img class=logo src=\"assets/logo.png\" alt=\"Brand logo\">";
    }
    // Built once and used unchanged on every page. The links are bare file names, which works
    // because all pages lie in the same folder.
    std::string navigation = "<a href=\"index.html\">Contents &amp; Search</a>";
    for (const TMBChapterRecord& chapter : chapters_) {
        navigation += "<a href=\"" + TMBPublishEscape(chapter.file) + "\">" + TMBPublishEscape(chapter.title) + "</a>";
    }
    const std::string header = "<header>" + logoTag + "<p>" + TMBPublishEscape(settings_.text("brand")) + "</p><nav>" +
                               navigation + "</nav></header>";
    const std::string preset = settings_.text("preset");

    // Gains one entry per chapter in the loop below and is written into search.js afterwards, so
    // that file must come after the loop.
    nlohmann::json index = nlohmann::json::array();
    const std::vector<TMBNumberedChapter> numbered = numberedChapters(TMBFootnoteGathering::inPlace);
    for (std::size_t position = 0; position < chapters_.size(); ++position) {
        const TMBChapterRecord& chapter = chapters_[position];
        // The same prepared source feeds both the page and the search entry, so the two cannot
        // drift apart.
        const std::u16string source = sourceForChapter(chapter, numbered[position].source, TMBPublishOutput::site);
        const std::string body = chapterBody(source, {.firstFootnote = numbered[position].firstFootnote});
        TMBWriteFileAtomically(staging / chapter.file,
                               page(chapter.title, css, header, body, preset, SearchScript::absent));
        // Parsed again as a session to get the visual map's text for searching, instead of the
        // HTML markup.
        const TMBLoftraSession session(source);
        index.push_back(
            {{"title", chapter.title}, {"url", chapter.file}, {"text", TMBToUTF8(*session.visualMap()->text)}});
    }
    // The ids query and results are the ones search.js looks up, so they must change together.
    TMBWriteFileAtomically(
        staging / "index.html",
        page("Contents & Search", css, header,
             "<h1>Contents &amp; Search</h1><label for=\"query\">Search this publication</label><input id=\"query\" "
             "type=\"search\" placeholder=\"Search all chapters\"><ul id=\"results\"></ul><noscript>Use the chapter "
             "navigation above. Search requires JavaScript.</noscript>",
             preset, SearchScript::loaded));
    // The chapter texts are embedded in the script, because the page policy forbids fetching them.
    // The replace handler turns invalid UTF-8 into a replacement character where dump would
    // otherwise throw. An empty query lists every chapter. A hit shows up to 220 characters
    // starting 60 before it, so a match at 200 shows 140 to 360; a match in the title alone shows
    // the start of the text.
    TMBWriteFileAtomically(
        staging / "search.js",
        "'use strict';const chapters=" + index.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            ";const query=document.getElementById('query');const results=document.getElementById('results');function "
            "search(){const q=query.value.toLocaleLowerCase();results.replaceChildren();for(const row of "
            "chapters){const "
            "pos=row.text.toLocaleLowerCase().indexOf(q);if(q&&!row.title.toLocaleLowerCase().includes(q)&&pos<0)"
            "continue;const li=document.createElement('li');const link=document.createElement('a');link.href=row.url;"
            "link.textContent=row.title;li.append(link);const p=document.createElement('p');p.textContent=row.text."
            "slice(Math.max(0,pos-60),Math.max(0,pos-60)+220);li.append(p);results.append(li);}}query.addEventListener("
            "'input',search);search();");
    // Must stay last: the destination appears only once every file has been written. The check at
    // the top may be out of date by now, so the move must not replace anything either.
    TMBMoveWithoutReplacing(staging, destination);
}

} // namespace TMB::Loftra
