#pragma once
// The HTML writer's shared parts. The writer is split over the files that hold its concepts
// (blocks, inline content, footnotes, heading anchors, footnote renumbering); they meet here.
// Nothing outside TMBCore/markdown includes this header.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TMB::Loftra::detail {

class WovenBlock;

// Appends the text as UTF-8 character data or attribute value: " & < > become entities.
void escape(std::u16string_view text, std::string& out);
// Appends a link target as an attribute value, percent-encoding every byte that is not URL-safe.
void url(std::u16string_view text, std::string& out);
// Appends raw HTML; in dialects 1 and 2 the "<" of the nine unsafe tag names becomes "&lt;".
void rawHTML(std::u16string_view text, TMBDialect dialect, std::string& out);
// The block's content lines joined by line feeds, split-tab spaces restored.
std::u16string blockText(std::u16string_view sourceText, const TMBBlock& block);
// Appends the same text escaped, as escape(blockText(...)) would.
void escapedBlockText(std::u16string_view sourceText, const TMBBlock& block, std::string& out);

// The text of an image description, for its alt attribute.
std::u16string plain(std::span<const TMBInline> nodes);
// Appends the visible text of a heading: breaks as spaces, images and footnote references dropped.
void headingText(std::span<const TMBInline> nodes, std::u16string& out);

class Writer {
public:
    struct Footnote {
        const TMBBlock* definition = nullptr;
        std::uint64_t number = 0; // place in the order of first reference, from 1; 0 unreferenced
        std::uint64_t referenceCount = 0;
        std::string html;
    };
    struct Reference {
        TMBSlice source;                    // the reference's range in the source text
        const Footnote* footnote = nullptr; // none for a label without definition
    };

    Writer(std::u16string_view sourceText, TMBDialect dialect, TMBHTMLOptions options);
    // Renders a parse made of `sourceText` in `dialect`, which must outlive the writer.
    Writer(std::u16string_view sourceText, const TMBParseResult& parse, TMBDialect dialect, TMBHTMLOptions options);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    std::string run();
    // The markup in pieces of about `pieceSize` bytes, each ending after a top-level block.
    void run(const TMBHTMLSink& sink);
    std::pair<std::u16string, std::uint64_t> number(std::uint64_t firstNumber, TMBFootnoteGathering gathering) const;

private:
    Writer(std::u16string_view sourceText, TMBParseResult&& scanned, TMBDialect dialect, TMBHTMLOptions options);
    // Numbers the footnotes and names the headings before anything is written.
    void prepare();
    // Writes the blocks into `body`, handing it to `sink` (when given) whenever it has grown past a piece.
    void document(std::string& body, const TMBHTMLSink* sink);
    void finish(std::string& piece) const;
    void blocks(const TMBBlockList& siblings, std::string& out);
    void block(const TMBBlock& block, std::string& out);
    void item(const TMBBlock& item, std::string& out);
    void table(const TMBBlock& table, std::string& out);
    // One table row whose cells are written as `tag` ("th" or "td").
    void row(const TMBBlock& row, std::string_view tag, std::string& out);
    void cell(const TMBBlock& cell, std::string_view tag, std::string& out);
    void inlineContent(const TMBBlock& block, std::string& out);
    void inlines(std::span<const TMBInline> nodes, std::string& out);
    void wovenInlines(WovenBlock& block, std::string& out);
    void footnoteReference(const TMBInline& reference, std::string& out);
    void flag(std::string_view name, std::string& out) const;

    void collectFootnotes(const TMBBlock& block);
    const Footnote* registerReference(const TMBInline& reference);
    void footnoteSection(std::string& out) const;

    std::u16string_view sourceText;
    TMBDialect dialect;
    TMBHTMLOptions options;
    TMBParseResult scanned; // the writer's own scan, when it was given none
    const TMBParseResult& parse;
    std::map<std::u16string, Footnote> footnotes;
    std::vector<Footnote*> footnoteOrder;
    std::map<std::uint64_t, std::u16string> headingIds;
    std::vector<Reference> footnoteSites;
};

} // namespace TMB::Loftra::detail
