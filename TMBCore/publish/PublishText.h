#pragma once
// Text helpers of publishing: escaping for HTML and XHTML, link destinations that can stand between
// angle brackets, resolving a chapter's link and image destinations, and the walk over a block
// tree's inlines.

#include "TMBCore/markdown/TMBDocumentModel.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

// "&", "<", ">", the double quote and "'" as character references.
std::string TMBPublishEscape(std::string_view text);
// Backslash, "<", ">", CR, LF, tab and space percent-encoded, so the target fits in "<…>".
std::u16string TMBDestinationToken(std::u16string_view target);

// A destination as a URL: its scheme (lower-cased; empty for a relative reference), the local file
// it names when it names one (a "file:" URL, or a relative reference resolved against the chapter's
// folder) and its fragment, percent-decoded.
struct TMBResolvedDestination {
    std::string scheme;
    std::optional<std::filesystem::path> file;
    std::optional<std::string> fragment;
};
// Nothing when the destination does not parse as a URL (a bad percent sequence or a control character).
std::optional<TMBResolvedDestination> TMBResolveDestination(std::u16string_view destination,
                                                            const std::optional<std::filesystem::path>& chapterFile);

// The absolute "file://" URL text of a path, with every byte outside the unreserved set and "/"
// percent-encoded.
std::string TMBFileURLString(const std::filesystem::path& file);

// Every inline of a block tree: a block's own inlines first, each inline before its children, then
// each child block in order. Walks with an explicit stack, however deep the tree.
void TMBVisitInlines(const TMBBlock& root, const std::function<void(const TMBInline&)>& visit);
// Every block of the tree in document order, the root first.
void TMBVisitBlocks(const TMBBlock& root, const std::function<void(const TMBBlock&)>& visit);

} // namespace TMB::Loftra
