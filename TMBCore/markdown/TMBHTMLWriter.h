#pragma once
// Rendering a Markdown text as HTML or XHTML, the anchors of its headings, and the renumbering of
// its footnotes for a book whose chapters are rendered one after another.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TMB::Loftra {

struct TMBHTMLOptions {
    // The number shown for the first footnote of the text; a chapter of a book passes the number
    // after the last footnote of the chapters before it.
    std::uint64_t firstFootnote = 1;
    bool xhtml = false;
};

// The markup of the whole document body as UTF-8. Parses the text itself; every text renders.
std::string TMBRenderHTML(std::u16string_view sourceText, TMBDialect dialect, TMBHTMLOptions options);
// The same markup from a parse of `sourceText` in `dialect` made before (a session's, say), without
// scanning again. The stored inlines are not read: inline content is woven as the HTML needs it.
std::string TMBRenderHTML(std::u16string_view sourceText, const TMBParseResult& parse, TMBDialect dialect,
                          TMBHTMLOptions options);
// The same markup handed to `sink` in pieces, in order, each ending after a block of the document, so
// that a large document's markup is written out as it is made and never held whole.
using TMBHTMLSink = std::function<void(std::string_view piece)>;
void TMBRenderHTML(std::u16string_view sourceText, TMBDialect dialect, TMBHTMLOptions options, const TMBHTMLSink& sink);

struct TMBHeadingAnchor {
    TMBSlice source;     // the heading block
    std::u16string slug; // with its counter suffix when an earlier heading gave the same slug
};

// The slug of one heading text; never empty.
std::u16string TMBHeadingSlug(std::u16string_view text);
// One anchor per heading block of `parse` (made from `source` in `dialect`), in document order.
std::vector<TMBHeadingAnchor> TMBHeadingSlugs(std::u16string_view source, const TMBParseResult& parse,
                                              TMBDialect dialect);

// Where renumbering leaves the footnote definitions: where they stand, or the top-level ones moved to
// the end of the text, after a "---" break, in number order.
enum class TMBFootnoteGathering { inPlace, atEnd };
// Rewrites the footnote labels of `source` as consecutive numbers from `firstNumber` and returns the
// rewritten text with the next free number.
std::pair<std::u16string, std::uint64_t> TMBNumberFootnotes(std::u16string_view source, std::uint64_t firstNumber,
                                                            TMBDialect dialect, TMBFootnoteGathering gathering);

} // namespace TMB::Loftra
