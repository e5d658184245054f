#pragma once
// What the clipboard shares with the writing-mode and structural edits: the writing pieces a selection is
// cut into, the serialiser that writes pieces back as Markdown, the proofs that a fragment parses back to
// the pieces it was made of, and the structured blocks (tables, code, block formulas) a selection may
// hold. The writing edits include this header when they compare or write pieces.

#include "TMBCore/writing/WritingInternal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra::detail {

// ---- Writing pieces: one stretch of a writing selection with everything its glyphs carry.

enum class PieceSeparator : std::uint32_t {
    none = 0,
    softBreak = 1,
    paragraph = 2,
    hardBreak = 3,
};

struct WritingPiece {
    std::u16string text;        // "\n" for a separator, U+FFFC for an image or formula, empty for an empty link
    std::uint32_t face = 0;     // face bits only, never block context
    std::u16string destination; // of the enclosing link
    std::u16string title;       // of the enclosing link
    std::u16string linkSuffix;  // the Markdown that closes the enclosing link after its text
    std::optional<TMBImageAsset> image;
    std::u16string imageMarkdown; // the Markdown that writes that image
    PieceSeparator separator = PieceSeparator::none;
    std::u16string rawToken;    // an empty link, written verbatim
    std::u16string rawMarkdown; // an inline HTML emphasis span, tags included, written verbatim
    std::uint32_t rawFaces = 0; // the faces rawMarkdown already writes
    std::optional<TMBSlice> source;
    std::optional<TMBFormulaAsset> formula; // an inline formula, offsets relative to its own source
    std::u16string formulaSource;           // the formula's exact Markdown, delimiters included
};

struct PieceOptions {
    bool inlineReferences = false; // rewrite reference-style links and images in inline form
    bool trustedContext = false;   // the caller already checked where the slices lie
    bool withSource = false;       // fill `source` of formula and empty-link pieces; allow emphasis tags
};

// The pieces of ordered, disjoint writing slices of `session`, in writing order.
std::vector<WritingPiece> writingPieces(const TMBLoftraSession& session, const std::vector<TMBSlice>& slices,
                                        PieceOptions options);
// Refuses a slice that lies anywhere a writing fragment cannot be taken from or pasted into.
void writingContext(const TMBLoftraSession& session, TMBSlice slice);
// The fragment's plain text: image Markdown, formula bodies, and every other piece's text.
std::u16string writingPlainText(const std::vector<WritingPiece>& pieces);

// ---- Serialising pieces.

enum class FaceMarkup { delimiters, none };

std::u16string writingSerialize(const std::vector<WritingPiece>& pieces, FaceMarkup faces);
// Visible text that reads back as exactly its characters and never joins the Markdown around it.
std::u16string writingLiteral(std::u16string_view text);
// Link destinations, titles and image descriptions: controls, blanks and ASCII punctuation as references.
std::u16string writingAttribute(std::u16string_view text);
// "](<destination>)" or "](<destination> "title")" with both escaped by writingAttribute.
std::u16string writingLinkSuffix(std::u16string_view destination, std::u16string_view title);

// ---- Proofs of a captured or pasted fragment.

void validateWritingPayload(const TMBLoftraSession& payload);
bool writingMatches(const std::vector<WritingPiece>& expected, const TMBLoftraSession& session, TMBSlice slice,
                    bool trustedContext);
// The whole writing text of a session as one slice.
TMBSlice wholeWriting(const TMBLoftraSession& session);

// ---- Structured blocks.

// A projected block: paragraphs, headings, code blocks, tables and block formulas with their writing slice.
struct Region {
    const TMBBlock* block = nullptr;
    TMBSlice visual;
};

std::vector<Region> regions(const TMBLoftraSession& session);
std::optional<TMBFormulaAsset> blockFormula(const TMBLoftraSession& session, const TMBBlock& block);
enum class FormulaSource { tryOwnSourceFirst, detachedOnly };
std::u16string formulaMarkdown(const TMBLoftraSession& session, const TMBBlock& block, FormulaSource order);
// A fence's info string with blanks, controls and ASCII punctuation written as character references.
std::u16string fenceInfo(std::u16string_view info);
// A fenced code block for `body` and `info`, without a line break after the closing fence.
std::u16string fenced(std::u16string_view body, std::u16string_view info);
// One table cell's Markdown with its pipes escaped for a pipe-table row.
std::u16string tableInline(std::u16string_view cellMarkdown);
bool isStructuredKind(TMBBlockKind kind);

// The first visual block showing `block` (same kind and source slice), or null.
const TMBVisualBlock* visualBlockOf(const TMBLoftraSession& session, const TMBBlock& block);

} // namespace TMB::Loftra::detail

namespace TMB::Loftra::detail {

// ---- Pasting a writing fragment: what every route of the paste shares.

struct PastePlan {
    const TMBSelectionSet& selection;
    TMBSelectionSet before;           // the source selection recorded before the paste
    std::vector<TMBSlice> ranges;     // the selection's spans, or the empty range at the caret
    std::uint64_t start = 0;          // where the pasted writing text begins
    std::u16string_view markdown;     // the fragment as given
    const TMBLoftraSession& payload;  // the fragment parsed alone
    std::vector<WritingPiece> pieces; // the payload's pieces
    std::uint64_t length = 0;         // the payload's writing length
    bool literalInput = false;        // typed multi-line text rather than a clipboard fragment
    bool breaksOnly = false;          // literal input of line feeds only
    std::u16string expected;          // the writing text the paste must leave

    TMBSlice pasted() const { return {start, start + length}; }
};

// A caret in writing offsets with default edges and navigation.
TMBSelectionSet collapsedAt(std::uint64_t writing);
// Commits `candidate` with the caret after the pasted text.
void commitPaste(TMBLoftraSession& session, const TMBLoftraSession& candidate, const PastePlan& plan);

void pasteIntoRootParagraphs(TMBLoftraSession& session, const PastePlan& plan);
void pasteIntoEmptySlot(TMBLoftraSession& session, const PastePlan& plan, const WritingSlot& slot, TMBSlice replaced);
void pasteIntoContextualLeaf(TMBLoftraSession& session, const PastePlan& plan, const WritingLeaf& leaf);

// Every offset of [first, last] is the caret point of one empty slot of `ancestors`, line feeds between.
bool writingEmptyBoundaries(const TMBLoftraSession& session, TMBSlice range,
                            const std::vector<WritingAncestor>& ancestors);
// The source text of `session` with `range` replaced by `text`.
std::u16string replacedSource(const TMBLoftraSession& session, TMBSlice range, std::u16string_view text);

} // namespace TMB::Loftra::detail

namespace TMB::Loftra::detail {

// ---- Proofs of the structured edits (tables, code bodies, block formulas).

// Every leaf block wholly outside `edited` (source of `before`) is found again, shifted, in `after` with
// its text and containers, and the reference definitions are unchanged.
bool retainedBlocks(const TMBLoftraSession& before, const TMBLoftraSession& after, TMBSlice edited,
                    std::uint64_t replacementLength);
bool structuredSurvivorsPreserved(const TMBLoftraSession& session, const TMBLoftraSession& candidate,
                                  const TMBSelectionSet& selection, std::uint64_t start, std::uint64_t length,
                                  std::optional<TMBSlice> headingRelease, std::optional<TMBSlice> adoptedContext);
std::u16string structuredPrefix(const TMBLoftraSession& session, const TMBBlock& block);
void restoreStructuredReferences(const TMBLoftraSession& session, TMBLoftraSession& candidate, const TMBBlock& block,
                                 const TMBSelectionSet& selection, std::uint64_t start, std::uint64_t length);
void retainWholeHeadingLiteral(const TMBLoftraSession& session, TMBLoftraSession& candidate,
                               const TMBSelectionSet& selection, std::u16string_view literal);
std::optional<TMBSlice> mixedAdoptedTail(const TMBLoftraSession& session, const TMBSelectionSet& selection);
// The blocks from the root to the last block of `kind` with exactly `source` (depth first), the child
// index taken at each step, and how many such blocks there are.
struct BlockPath {
    std::vector<const TMBBlock*> blocks;
    std::vector<std::size_t> indexes;
    std::size_t matches = 0;
};
BlockPath blockPath(const TMBBlock& root, TMBBlockKind kind, TMBSlice source);
// Typing over or deleting the capsule of a block formula; false when the selection is no such capsule.
bool replaceFormulaCapsule(TMBLoftraSession& session, const TMBSelectionSet& selection, std::u16string_view text,
                           const TMBSelectionSet& before);
// The quotes, lists and list items from the root down to `block`, the block itself included when it is one.
std::vector<WritingAncestor> containerChain(const TMBLoftraSession& session, const TMBBlock& block);
// The writing text with every span erased (last first) and `inserted` put at `start`.
std::u16string writingAfter(const TMBLoftraSession& session, const std::vector<TMBSlice>& spans, std::uint64_t start,
                            std::u16string_view inserted);
// "\r\n", "\r" or "\n": the first line break at or after `offset`, "\n" when there is none.
std::u16string lineEndingAt(std::u16string_view source, std::uint64_t offset);

} // namespace TMB::Loftra::detail
