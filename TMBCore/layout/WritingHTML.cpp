// The standalone HTML page: the session's Markdown rendered in the writing dialect, numbered footnotes
// from 1, HTML rather than XHTML, inside a fixed template. The title is escaped ampersand first so that
// no entity is escaped twice; quotes need no escaping inside the title element.

#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/TMBWritingHTML.h"
#include "TMBCore/markdown/TMBHTMLWriter.h"

namespace TMB::Loftra {

namespace {

// The canvas and focus rules match the body classes the page writer picks, so the names must
// change together; focus overrides only the font size and keeps the base family.
constexpr std::string_view stylesheet =
    "html{color-scheme:light dark}"
    "body{font:20px/1.65 ui-serif,Georgia,serif;margin:3rem auto;padding:0 2rem;max-width:46rem}"
    "h1,h2,h3,h4,h5,h6{font-family:ui-serif,Georgia,serif;line-height:1.18;letter-spacing:-.025em;margin:1.5em 0 "
    ".65em}"
    "body.canvas{font:18px/1.65 ui-rounded,system-ui,sans-serif}"
    "body.focus{font-size:22px}"
    "h1{font-size:38px}"
    "h2{font-size:30px}"
    "h3{font-size:25px}"
    "h4{font-size:22px}"
    "h5{font-size:20px}"
    "h6{font-size:19px}"
    "p{margin:0 0 1.25em}"
    "pre,code{font-family:ui-monospace,monospace;font-size:15px}"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere}"
    "blockquote{border-inline-start:3px solid #a47859;padding-inline-start:1.25rem;color:#777}"
    "table{border-collapse:collapse}"
    "th,td{border:1px solid #999;padding:.6rem .8rem;vertical-align:top}"
    "img{max-width:100%;height:auto}"
    "mark{background:#f1dcb4;color:#241f1a}"
    ".math{font-family:ui-monospace,monospace;white-space:pre-wrap}"
    "a{color:LinkText}"
    "@media print{html{color-scheme:light}body{margin:0;max-width:none;color:#111;background:#fff}}";

// Works on its own copy and returns it. The sought text must not be empty: an empty one is found
// at every position, and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps over the inserted text, so an ampersand within a replacement is not found again:
        // in "a&b" the match at 1 becomes "&amp;" and the search resumes at 6, on the b.
        at += to.size();
    }
    return text;
}

} // namespace

// The view points at a constant that lives as long as the program, so callers may keep it; it is
// the same text the page embeds.
std::string_view TMBWritingHTMLStylesheet()
{
    return stylesheet;
}

std::string TMBWritingHTMLData(const TMBLoftraSession& session, const std::optional<std::string>& title)
{
    // Goes into the page as rendered, with no escaping here: whatever the renderer lets through of
    // the Markdown's own HTML reaches the page.
    const std::string body = TMBRenderHTML(detail::sessionSource(session), TMBDialect::writing,
                                           TMBHTMLOptions{.firstFootnote = 1, .xhtml = false});
    const TMBWritingMode mode = detail::sessionMode(session);
    // The last class has no rule of its own in the stylesheet, so the remaining modes show the
    // plain body style.
    const std::string_view bodyClass = mode == TMBWritingMode::focus   ? "focus"
                                       : mode == TMBWritingMode::cards ? "canvas"
                                                                       : "loftra";
    // The default stands in only for an absent title; one that is present but empty stays empty.
    std::string escaped = title.value_or("Tambrel2");
    escaped = replaceAll(std::move(escaped), "&", "&amp;");
    escaped = replaceAll(std::move(escaped), "<", "&lt;");
    escaped = replaceAll(std::move(escaped), ">", "&gt;");
    // The charset is declared ahead of the title, so that a reader knows the encoding before it
    // meets the first text that may not be ASCII.
    std::string page = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                       "content=\"width=device-width,initial-scale=1\"><title>";
    page += escaped;
    page += "</title><style>";
    // Inserted unescaped, since entities are not decoded inside a style element; the stylesheet
    // must therefore never contain that element's closing tag.
    page += stylesheet;
    page += "</style></head><body class=\"";
    page += bodyClass;
    page += "\">\n";
    page += body;
    page += "</body></html>\n";
    return page;
}

} // namespace TMB::Loftra
