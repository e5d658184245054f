#pragma once
// What the writing-mode edits, the structural edits and the clipboard share and nobody else uses: the
// records that locate a writing range in the block tree and its containers, the proofs that a candidate
// kept every glyph outside an edit, the ordinary-paragraph proofs of the typing fast path, the small text
// helpers (line endings, character-reference escapes, code-span fences) the three folders agree on, the
// clipboard's writing pieces and their serialiser, the structural edits' list, quote and table helpers,
// and the records of merges across blocks. The three folders call each other only through this header.

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/markdown/TextUnits.h"
#include "TMBCore/session/TMBSession.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra::detail {

// ---- Reading a session: the one place that knows how a session exposes its current state.

inline std::u16string_view sourceOf(const TMBLoftraSession& session)
{
    return *session.buffer.text;
}
inline const TMBVisualMap& mapOf(const TMBLoftraSession& session)
{
    return *session.visualMap();
}
inline const TMBBlock& rootOf(const TMBLoftraSession& session)
{
    return session.parseResult()->root;
}
inline bool isKind(const TMBVisualBlock& block, TMBBlockKind kind)
{
    return block.kind == kind;
}
// Whether `holds(record)` for a record of a map's list (its blocks or runs) whose writing reaches
// `visual`, both ends included. Only the parts of the list that reach it are read.
template <typename List, typename Holds>
bool anyRecordReaching(const List& records, TMBSlice visual, const Holds& holds)
{
    return !records.allOf(
        [visual](const typename List::Part& part) {
            return part.visual && (part.visual->end < visual.begin || part.visual->begin > visual.end);
        },
        [&holds](std::size_t, const auto& record) { return !holds(record); });
}

// ---- Text helpers.

bool holdsLineBreak(std::u16string_view text);
// Every CR LF pair and every lone CR becomes one LF.
std::u16string normalizedLineBreaks(std::u16string_view text);
// The CR LF, CR or LF that ends `text`, or nothing.
std::u16string_view trailingLineEnding(std::u16string_view text);
// `text` without the spaces and tabs it ends with: a container prefix written as a blank line of its own.
std::u16string withoutTrailingBlanks(std::u16string text);
// The first CR LF, CR or LF of `text`; "\n" when it holds none.
std::u16string_view firstLineEnding(std::u16string_view text);

// The code point that starts at `offset`, an offset on a low surrogate read from its high surrogate.
char32_t scalarAt(std::u16string_view text, std::size_t offset);
// Where the scalar holding `offset` begins, and how many units it takes.
std::size_t scalarStart(std::u16string_view text, std::size_t offset);
std::size_t scalarLength(std::u16string_view text, std::size_t start);
// "&#", the decimal code point, ";": a character that must not join the Markdown around it.
// The face a delimiter span (emphasis, strong, strikethrough, highlight) gives its text; 0 for any other kind.
std::uint32_t delimiterFace(TMBInlineKind kind);

std::u16string decimalReference(char32_t codePoint);
// The whitespace of the delimiter rules (U+000B is not one).
bool delimiterWhitespace(char32_t codePoint);

// Text written so that it reads back as exactly its characters: the middle by TMBMarkdownTextLiteral,
// the first and the last scalar as decimal references when asked (a one-scalar text is its reference).
struct LiteralEnds {
    bool lead = true;
    bool trail = true;
};
std::u16string escapedLiteral(std::u16string_view text, LiteralEnds ends);

// The ways typed or pasted text can be written into Markdown, plainest first (TypedLiterals.cpp):
// plain; with the one escape that keeps a line from starting a block; with every character of inline
// syntax escaped as well; with every ASCII punctuation escaped and edge blanks as references; and that
// led by the first scalar as a reference. An edit keeps the plainest form that reads as a guarded one.
enum class LiteralForm { plain, lineStartEscaped, syntaxEscaped, fullyEscaped, referenceLed };
// Which escapes the editor wrote earlier an edit writes plainly again: none, those in the top-level
// blocks it touches, those in an unbroken row right beside it, or only the one right beside it on each side.
enum class WrittenEscapeUse { kept, relaxedAround, relaxedRow, relaxedNext };
std::u16string typedLiteral(std::u16string_view text, LiteralForm form);
// Whether a character opens or closes inline syntax wherever it stands.
bool inlineSyntax(char16_t unit);
// The offset of the unit that would make a line starting with `text` a block marker, if any.
std::optional<std::size_t> lineStartMarker(std::u16string_view text);

// The escapes the editor wrote (WrittenEscapes.cpp): marked in the session's ink buffer when an edit
// writes them, offered to later edits to write plainly again.
void markWrittenEscapes(TMBLoftraSession& session, TMBSlice region);
// Marks the escapes in what the session's last change of text inserted.
void markChangedEscapes(TMBLoftraSession& session);
struct WrittenEscape {
    TMBSlice source;
    std::u16string plain;
};
// The source of the top-level blocks that a source range meets, from the first one's start to the last one's end.
TMBSlice touchedRootBlocks(const TMBLoftraSession& session, TMBSlice touched);
// Whether a marked escape lies in the top-level blocks that a writing range's source touches.
bool writtenEscapesAround(const TMBLoftraSession& session, TMBSlice visual);
// The marked escapes inside `range` of the session's text, each with the character it stands for.
std::vector<WrittenEscape> writtenEscapesIn(const TMBLoftraSession& session, TMBSlice range);
// The escapes and references that `candidate`, an edit of `session`, brought in beside plain text
// (a pasted fragment's edges, a serialised stretch) written plainly wherever the candidate still reads
// the same, each drop proved; the ones kept are marked as the editor's own.
void writeNewEscapesPlainly(const TMBLoftraSession& session, TMBLoftraSession& candidate);

// Whether two sessions over different Markdown read alike: the same writing text, blocks, faces,
// links, images and formulas at every writing offset (SameReading.cpp). The sessions' form compares
// only the paragraph two candidates of one edit re-read, when their receipts prove the rest alike.
bool sameReading(const TMBVisualMap& a, const TMBVisualMap& b);
bool sameReading(const TMBLoftraSession& a, const TMBLoftraSession& b);

// A code span's Markdown: fence, padding, body, padding, fence; with where its content starts and ends.
struct SerializedCode {
    std::u16string markdown;
    std::size_t contentStart = 0;
    std::size_t contentEnd = 0;
};
SerializedCode serializeCode(std::u16string_view content, std::size_t minimumFence, bool inTableCell);

// ---- Walks. Block trees are shallow but walked with an explicit stack like every tree here.

enum class WalkStep { descend, skipChildren, stop };

// Visits `root` and its descendants depth first in document order; `visit(block, chain)` receives the
// chain from the root down to the block, both included.
template <typename Visit>
void walkBlocks(const TMBBlock& root, Visit&& visit)
{
    std::vector<std::pair<const TMBBlock*, std::size_t>> pending{{&root, 0}};
    std::vector<const TMBBlock*> chain;
    while (!pending.empty()) {
        const auto [block, depth] = pending.back();
        pending.pop_back();
        chain.resize(depth);
        chain.push_back(block);
        const WalkStep step = visit(*block, static_cast<const std::vector<const TMBBlock*>&>(chain));
        if (step == WalkStep::stop)
            return;
        if (step == WalkStep::skipChildren)
            continue;
        for (auto child = block->children.rbegin(); child != block->children.rend(); ++child)
            pending.emplace_back(&*child, depth + 1);
    }
}

// Visits inline nodes depth first in document order, each before its children, carrying a state from a
// node to its children: `visit(node, state)` answers the children's state, or nothing to skip them.
template <typename State, typename Visit>
void walkInlines(std::span<const TMBInline> nodes, State initial, Visit&& visit)
{
    std::vector<std::pair<const TMBInline*, State>> pending;
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node)
        pending.emplace_back(&*node, initial);
    while (!pending.empty()) {
        auto [node, state] = std::move(pending.back());
        pending.pop_back();
        std::optional<State> inner = visit(*node, state);
        if (!inner)
            continue;
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.emplace_back(&*child, *inner);
    }
}

// Walks every block's inlines, then its child blocks, in document order.
template <typename State, typename Visit>
void walkDocumentInlines(const TMBLoftraSession& session, State initial, Visit&& visit)
{
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        walkInlines(block.inlines, initial, visit);
        return WalkStep::descend;
    });
}

// ---- The writing tree: which block a writing range belongs to and which containers frame it.

struct WritingLeaf {
    const TMBBlock* block = nullptr;
    TMBSlice visual;
    bool contextual = false;
};

// One block quote, list or list item on the way from the root to a block.
struct WritingAncestor {
    TMBBlockKind kind = TMBBlockKind::document;
    std::uint64_t source = 0;
    std::uint32_t level = 0;
    std::uint32_t start = 0;
    bool ordered = false;
    bool task = false;
    bool checked = false;

    friend bool operator==(const WritingAncestor&, const WritingAncestor&) = default;
};

// A blank slot: the empty writing paragraph an empty container line offers, with its owner.
struct WritingSlot {
    std::uint64_t position = 0;
    std::vector<WritingAncestor> frames;
    bool quoted = false;
    const TMBBlock* owner = nullptr;
};

std::optional<WritingLeaf> writingLeaf(const TMBLoftraSession& session, TMBSlice visual);
std::vector<WritingLeaf> writingLeaves(const TMBLoftraSession& session);
// The leaves of writingLeaves(session) whose writing range is `visual`, found from the records that show
// that range and the blocks whose source holds theirs.
std::vector<WritingLeaf> writingLeavesShowing(const TMBLoftraSession& session, TMBSlice visual);
// The writing range of the last of writingLeaves(session) whose range holds `offset` (either end included),
// found from the records and blocks around the offset where they settle it.
std::optional<TMBSlice> writingLeafHolding(const TMBLoftraSession& session, std::uint64_t offset);
// The leaves of writingLeaves(session) whose writing range holds `offset` (either end included), in the
// same order; only the records and blocks around the offset are read where they settle it.
std::vector<WritingLeaf> writingLeavesHolding(const TMBLoftraSession& session, std::uint64_t offset);
std::vector<const TMBBlock*> writingPath(const TMBLoftraSession& session, const TMBBlock* block);
// The record of one quote, list or list item.
WritingAncestor writingFrame(const TMBBlock& frame);
std::vector<WritingAncestor> writingAncestors(const TMBLoftraSession& session, const TMBBlock* block);
std::vector<WritingAncestor> writingFrames(const TMBLoftraSession& session);
std::u16string writingPrefix(const TMBLoftraSession& session, const TMBBlock* block);
std::optional<WritingSlot> emptyWritingSlot(const TMBLoftraSession& session, TMBSlice visual);

// ---- Survivor checks: proofs on a candidate, false when it lost something; they never throw for that.

struct SelectionLink {
    TMBSlice writing;
    std::u16string title;
};

// An empty link: no glyph of its own, so the glyph proof cannot see it.
struct WritingZeroAtom {
    TMBSlice source;
    std::uint64_t writing = 0;
    std::uint32_t flags = 0;
    std::u16string text;
    std::u16string destination;
    std::u16string title;
};

std::vector<SelectionLink> selectionLinks(const TMBLoftraSession& session);
std::vector<WritingZeroAtom> writingZeroAtoms(const TMBLoftraSession& session);
TMBFormulaAsset writingFormula(const TMBFormulaAsset& asset);

// How the glyphs inside the edited ranges were meant to change: replaced (faceMask 0, the inserted
// text counted at insertAt) or reformatted (faceMask set or cleared in place).
struct GlyphExpectation {
    std::uint64_t insertAt = 0;
    std::uint64_t insertedLength = 0;
    std::uint32_t faceMask = 0;
    bool set = true;
    std::optional<TMBSlice> headingLoss; // loses the heading flag
    std::optional<TMBSlice> blockFree;   // heading and quote flags may change
};
bool selectionGlyphsPreserved(const TMBLoftraSession& before, const TMBLoftraSession& after,
                              const std::vector<TMBSlice>& ranges, const GlyphExpectation& expectation);
bool writingZeroAtomsPreserved(const TMBLoftraSession& before, const TMBLoftraSession& after,
                               const TMBSelectionSet& selection, std::uint64_t insertAt,
                               const TMBLoftraSession& inserted, bool floating);

// ---- Ordinary paragraphs: what the typing fast path proves after its one-paragraph re-parse.

struct OrdinaryLinkProof {
    TMBInlineKind kind = TMBInlineKind::link;
    TMBSlice outer;
    TMBSlice content;
    std::u16string destination;
    std::u16string title;

    friend bool operator==(const OrdinaryLinkProof&, const OrdinaryLinkProof&) = default;
};

// An insertion of `delta` units at `position`: a start offset at the position moves, an end offset not.
struct SourceShift {
    std::uint64_t position = 0;
    std::uint64_t delta = 0;

    std::uint64_t start(std::uint64_t offset) const { return offset >= position ? offset + delta : offset; }
    std::uint64_t end(std::uint64_t offset) const { return offset > position ? offset + delta : offset; }
    TMBSlice slice(TMBSlice range) const { return {start(range.begin), end(range.end)}; }
};

bool ordinaryParagraphSupported(const TMBBlock& block);
std::vector<OrdinaryLinkProof> ordinaryLinks(const TMBBlock& block, SourceShift shift);
TMBSlice sourcePiece(const TMBVisualRun& run, TMBSlice visual);
bool sameOrdinarySurvivors(const TMBVisualMap& before, const TMBVisualMap& after, TMBSlice oldRange, TMBSlice newRange,
                           SourceShift shift);

// ---- The writing edits' own steps.

// The source replacement that writes single-line text over one writing range inside leaves, and the
// caret it leaves after the inserted text; it checks nothing beyond the Markdown it writes. Applied to
// the same session, equal edits make equal sessions.
struct LeafSourceEdit {
    TMBSlice source;
    std::u16string text;
    std::uint64_t caret = 0;

    friend bool operator==(const LeafSourceEdit&, const LeafSourceEdit&) = default;
};
LeafSourceEdit leafSourceEdit(const TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                              LiteralForm form, WrittenEscapeUse written);
// One revision: the edit made and the text parsed.
void applyLeafSourceEdit(TMBLoftraSession& session, const LeafSourceEdit& edit);
// Replaces one writing range by text on `session` itself, the text written in `form`: in a code block,
// as lines of paragraphs when it holds line breaks, otherwise inside the leaves (the body of
// replaceVisualImpl, which writes the fully escaped form). The leaf edit it made, when it made one: every
// form of the same text at the same range takes the same path.
std::optional<LeafSourceEdit> replaceWritingText(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                                                LiteralForm form, WrittenEscapeUse written);
// Replaces a writing range by text that holds line breaks, each line its own paragraph; verified.
void pasteLines(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text, LiteralForm form);

// The selection a writing edit leaves: a caret at `writing` in `candidate`, mapped to its source. At the
// end of a block's text the caret belongs to the character before it, where layout has a caret to show.
TMBSelectionSet caretAfterWritingEdit(const TMBLoftraSession& candidate, std::uint64_t writing);
// Whether the candidate's writing text is the session's with `visual` replaced by `text`. The texts are
// compared piece by piece: what the candidate's projection shares with the session's is not read again.
bool writingReplaced(const TMBLoftraSession& session, const TMBLoftraSession& candidate, TMBSlice visual,
                     std::u16string_view text);

// ---- Inline formatting: faces put on or taken off writing ranges without changing what the writer reads.

// The six faces a formatting command may change: emphasis, strong, strikethrough, code, link, highlight.
constexpr std::uint32_t formattingFaces = 63;

// The delimiter each face of writing text is written with, outermost first: opened in this order and
// closed in reverse, so a change of faces closes and opens as little as possible.
struct FaceDelimiter {
    std::uint32_t face;
    std::u16string_view markdown;
};
inline constexpr std::array<FaceDelimiter, 4> faceDelimiters{{
    {TMBFace::strong, u"**"},
    {TMBFace::emphasis, u"_"},
    {TMBFace::strikethrough, u"~~"},
    {TMBFace::highlight, u"=="},
}};

// How a rewrite spells the plain text it writes, plainest first: each glyph as the source spelled it, with
// every escape the editor wrote itself written plainly again (`plainAgain`) or only the character references
// it wrote (`plainSeams`: the delimiter seams and edge blanks the writer places anew wherever they are still
// needed); each glyph as the source spelled it (`source`); that with every plainly written character of
// inline syntax, and a block marker at a line's start, escaped (`guarded`); every ASCII punctuation escaped
// (`escaped`); and that with a reference at both ends of every plain run (`everyEdge`), the form that never
// depends on its neighbours. Up to `source`, faces open with the delimiters the source used for them. A
// rewrite keeps the plainest spelling its proof accepts.
enum class TextSpelling { plainAgain, plainSeams, source, guarded, escaped, everyEdge };
inline constexpr std::array<TextSpelling, 6> textSpellings{TextSpelling::plainAgain, TextSpelling::plainSeams,
                                                           TextSpelling::source,     TextSpelling::guarded,
                                                           TextSpelling::escaped,    TextSpelling::everyEdge};

// How a stretch of plain glyphs was spelled in the source: the glyphs themselves (`literal`), or an escape
// or reference standing for them, `written` when the editor wrote it. A stretch the source cannot spell
// on its own (part of a reference) is `unspelled` and always written escaped.
struct GlyphSpelling {
    enum class Kind { literal, escape, written, unspelled };
    Kind kind = Kind::literal;
    std::size_t length = 0; // writing units
    std::u16string_view markdown;
};

// Markdown with the escapes and references its writer put in it (offsets into `markdown`), so that the
// session can remember them as its own and write them plainly once they are no longer needed.
struct WrittenMarkdown {
    std::u16string markdown;
    std::vector<TMBSlice> escapes;
};

// Writes runs of writing text with their faces as Markdown: strong "**", emphasis "_", strikethrough "~~"
// and highlight "==" opened in that order and closed in reverse, code as code spans, plain text spelled
// as asked. A character next to a delimiter run is written as a decimal reference only where its spelling
// would keep that run from opening or closing, and a blank at the edge of a line always.
class FaceMarkdownWriter {
public:
    // Plain text showing `faces` (only the delimiter faces count; code faces go through `code`), spelled
    // as itself unless `spelling` says how the source spelled it.
    void text(std::u16string_view text, std::uint32_t faces, std::vector<GlyphSpelling> spelling = {});
    // A code span of `text` inside the delimiters of `faces`.
    void code(std::u16string_view text, std::uint32_t faces);
    // Markdown copied as it stands (an image, a formula, an untouched link) inside the delimiters of `faces`.
    void verbatim(std::u16string_view markdown, std::uint32_t faces);
    // Markdown copied as it stands with every delimiter closed first: a line break, a link's brackets.
    void raw(std::u16string_view markdown, bool lineBreak);
    // Written Markdown of the editor's own (a link destination it rebuilt) with the escapes it holds.
    void written(WrittenMarkdown markdown);
    // The delimiters the faces opened from now on are written with where the source wrote them otherwise
    // ("*" for emphasis, "__" for strong), in the order of `faceDelimiters`; an empty one keeps the table's.
    void preferDelimiters(const std::array<std::u16string_view, 4>& delimiters);
    // Closes every open delimiter and renders what was written, plain text spelled as `spelling` says.
    WrittenMarkdown finish(TextSpelling spelling);

private:
    enum class TokenKind { text, delimiter, markdown, lineBreak };
    struct Token {
        TokenKind kind = TokenKind::text;
        std::u16string content;
        std::vector<GlyphSpelling> spelling;
        std::vector<TMBSlice> escapes;
        std::u16string_view preferred{}; // a delimiter's spelling in the source
        bool opening = false;
        bool leadReference = false;
        bool trailReference = false;
    };
    void syncDelimiters(std::uint32_t faces);
    std::vector<Token> tokens;
    std::vector<std::uint32_t> open; // face bits of the open delimiters, outermost first
    std::vector<std::u16string_view> openPreferred;
    std::array<std::u16string_view, 4> preferred{};
};

// An inline a face rewrite must carry over byte for byte: raw HTML, inline math, a wiki link, a footnote
// reference.
struct OpaqueInline {
    TMBInlineKind kind = TMBInlineKind::text;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::u16string markdown;
    std::u16string text;
    std::u16string title;

    friend bool operator==(const OpaqueInline&, const OpaqueInline&) = default;
};
bool opaqueKind(TMBInlineKind kind);
std::vector<OpaqueInline> opaqueInlines(const TMBLoftraSession& session);
bool sameBlockMarkup(const TMBLoftraSession& session, const TMBBlock& before, const TMBLoftraSession& candidate,
                     const TMBBlock& after, bool nested);

// One formatting call: the range, what it does to the faces of its glyphs, and the session it edits.
// `tryRewrite` proposes one Markdown change and applies it only when the writer would see exactly the
// same glyphs with exactly the expected faces, and nothing else changed.
struct FaceRewrite {
    TMBLoftraSession& session;
    TMBSlice visual;
    bool removing = false;
    std::uint32_t mask = 0;
    bool strip = false;

    // `escapes` (offsets into `text`) are the escapes the change writes, remembered once it is applied.
    bool tryRewrite(TMBSlice replaced, std::u16string_view text, const std::vector<TMBSlice>& escapes = {}) const;
};

// The selected leaves of a range: the writing paragraphs and headings its writing range meets, in order.
std::vector<WritingLeaf> selectedLeaves(const TMBLoftraSession& session, TMBSlice visual);

// The source range and text that rebuild the content lines of `leaves` from face pieces with the new
// faces applied to the glyphs of `change.visual`; throws the piece planning refusals.
struct LeafRewrite {
    TMBSlice replaced;
    std::u16string text;
    std::vector<TMBSlice> escapes; // the escapes the rewrite wrote, offsets into `text`
};
LeafRewrite rewrittenLeaves(const FaceRewrite& change, const std::vector<WritingLeaf>& leaves, TextSpelling spelling);

// A session over `text` made from `base` by replacing only the range where the two texts differ, so a
// change inside one single-line paragraph is parsed as that paragraph alone. Its parse and writing text
// are those of a new session over `text`.
TMBLoftraSession sessionWithText(const TMBLoftraSession& base, std::u16string text);

// Refuses a formatting range that touches an inline HTML emphasis span ("Use Source to change inline
// HTML structure"); a collapsed range touches a span it stands in, ends included.
void guardFormattingHtml(const TMBVisualMap& map, TMBSlice visual);

// What a stretch of writing text shows: its units with the formatting faces of each.
struct FacedText {
    std::u16string text;
    std::vector<std::uint32_t> faces;

    friend bool operator==(const FacedText&, const FacedText&) = default;
};
FacedText facedText(const TMBVisualMap& map, TMBSlice writing);

// The lines of `markdown` (split at CR, LF or CR LF) joined with `lineEnding`, `prefix` before every
// line after the first.
std::u16string writingFramedLines(std::u16string_view markdown, std::u16string_view prefix,
                                  std::u16string_view lineEnding);

// Source slices already copied into a rewrite, and slices whose atoms an edit removes: an atom at the
// border of two parts of a leaf (an empty link) is written once, and not at all when it was selected.
struct CopiedSources {
    std::vector<TMBSlice> removed;
    std::vector<TMBSlice> taken;

    bool take(TMBSlice slice);
};

// Writes the pieces of writing range `part` of a leaf, faces unchanged: the inline HTML spans in
// `rewrittenHtml` as their text with its faces, every other inline HTML span byte for byte, links the part
// cuts rebuilt around the text it keeps.
void writeLeafPart(FaceMarkdownWriter& writer, TMBLoftraSession& session, const WritingLeaf& leaf, TMBSlice part,
                   const std::vector<TMBNativeHtmlSpan>& rewrittenHtml, CopiedSources& copies);

// Inline code on or off a range of this session (one revision), the selection left on the code content.
void formatInlineCode(TMBLoftraSession& session, TMBSlice visual);

// ---- Inline HTML emphasis ("<em>", "<strong>" around plain text) inside paragraphs and headings.

// Whether a writing slice touches a span (a caret at either end of its text does).
bool nativeHtmlIntersects(const TMBLoftraSession& session, TMBSlice writing);
// Whether a writing slice meets a paragraph or heading that holds a span.
bool nativeHtmlWritingBlock(const TMBLoftraSession& session, TMBSlice writing);
// Whether some paragraph or heading whose writing range holds the slice holds a span; reads only the
// block records around the slice.
bool nativeHtmlLeafAround(const TMBLoftraSession& session, TMBSlice writing);
// Replaces text inside a paragraph or heading that holds spans, tags kept byte for byte, and commits;
// false when the edit is not in such a block and touches no span.
bool replaceNativeHtml(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text);
// Which half of a block split at a caret a writing slice is.
enum class CaretSide { before, after };
// The Markdown of writing slice `writing`, the spans it holds whole written byte for byte, the rest as
// ordinary Markdown; an empty link at the caret goes to the half its source lies in.
std::u16string nativeHtmlSurvivor(const TMBLoftraSession& session, TMBSlice writing, CaretSide side);
// `text` in place of the source units of `slice`.
struct SourceReplacement {
    TMBSlice slice;
    std::u16string text;
};
// The spans the slices touch given over to Markdown delimiters, as the one replacement from the first
// rewritten span to the last, once the document it gives shows and means what it did (HtmlFrameAdoption.cpp);
// the formatting commands and Return edit a copy of the live session with it instead of building its
// whole new text. Nothing when the slices touch no span.
std::optional<SourceReplacement> adoptedHtmlFrames(const TMBLoftraSession& session,
                                                   const std::vector<TMBSlice>& writing, TMBCaretAdoption carets);
// The session sessionWithText gives for `base`'s source with `replacement` made, found within the
// replaced units rather than over the whole text where it can be (ReplacedSession.cpp).
TMBLoftraSession sessionWithReplacement(const TMBLoftraSession& base, const SourceReplacement& replacement);

// ---- Reference labels and character references an edit would cut (each gives the whole rewritten
// source, or nothing when there is nothing to rewrite).

std::optional<std::u16string> expandedReferenceLabels(const TMBLoftraSession& session, TMBSlice visual,
                                                      bool coveredToo);
std::optional<std::u16string> expandedSelectedAtoms(const TMBLoftraSession& session, TMBSlice visual);

// ---- Blank container lines (blank slots) of block quotes and list items.

// A selected run of blank slots of one owner: its first slot and the source a paste replaces.
struct EmptyWritingGap {
    WritingSlot slot;
    TMBSlice source;
};
// Nothing when the selection is no run of blank slots; throws when it is one whose source is not the
// owner's own blank lines.
std::optional<EmptyWritingGap> emptyWritingSelection(const TMBLoftraSession& session, const TMBSelectionSet& selection);
// Several typed lines in a leaf inside a container, at a blank slot, or over a run of blank slots.
bool replaceOwnedMultiline(TMBLoftraSession& session, const TMBSelectionSet& target, std::u16string_view text,
                           const TMBSelectionSet& before);
// Text typed on a blank quote line, written on a quote line of its own so that it stays its own paragraph.
bool typeIntoQuoteSlot(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                       const TMBSelectionSet& before);
// Deletion of the line feed before an empty list item, task item or quote line: the line goes.
bool removeEmptyContainerLine(TMBLoftraSession& session, TMBSlice visual, const TMBSelectionSet& before);
// Whether the run is the text of an autolink ("<https://example.org/a>"), whose address is its text.
bool autolinkRun(const TMBVisualRun& run, std::u16string_view source, std::u16string_view writing);
// Text typed at a source position just outside an inline's delimiters, shown at `writingCaret` without
// faces: the plainest spelling that reads exactly as the guarded one; nothing when every spelling would
// change a surviving glyph.
std::optional<TMBLoftraSession> typedBesideInline(const TMBLoftraSession& session, std::uint64_t position,
                                                  std::uint64_t writingCaret, std::u16string_view text);
// Text typed or deleted inside an autolink: the link's address is its text, so it follows the edit.
bool editAutolinkText(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                      const TMBSelectionSet& before);
// The session with every autolink that holds an end of `range` strictly inside its text cut in two
// there, each half an autolink of its own text or plain text; nothing when no autolink holds an end or
// a cut does not prove.
std::optional<TMBLoftraSession> autolinksCutAt(const TMBLoftraSession& session, TMBSlice range);
// A paragraph of a quote inside another container leaves that quote only (Backspace at its start).
// False when the paragraph is no direct child of such a quote or the edit does not prove.
bool leaveInnerQuote(TMBLoftraSession& session, const WritingLeaf& leaf, const TMBSelectionSet& before);
// Deletion of the whole text of a one-line quoted paragraph or of a wrapped paragraph's first line: the
// line stays as blank lines (the quote's where it is quoted).
bool keepEmptiedLine(TMBLoftraSession& session, TMBSlice visual, const TMBSelectionSet& before);
// The line feed after an underlined heading deleted: the next paragraph joins the heading's text and the
// underline moves below it. False when the edit is not that one or the join does not prove.
bool joinIntoSetextHeading(TMBLoftraSession& session, TMBSlice visual, const TMBSelectionSet& before);
// Deletion of the line feed between a blank slot and its neighbour in the same container.
bool eraseOwnedSeparator(TMBLoftraSession& session, const TMBSelectionSet& target, const TMBSelectionSet& before);

// ---- Edits that call each other (replacement, fragment paste, structured replacement): each entry
// holds one of these for its duration, and the one that would pass the bound refuses.

inline constexpr std::size_t maxEditReentry = 8;
inline constexpr const char* editReentryRefusal = "Edit nests too deeply between replacement and paste";

class EditReentry {
public:
    EditReentry();
    ~EditReentry();
    EditReentry(const EditReentry&) = delete;
    EditReentry& operator=(const EditReentry&) = delete;
    // How many entries are open on this thread.
    static std::size_t depth();
};

// ---- Paths of the single-range entry built beside the clipboard and the cross-block merge.

// Typing over whole tables, code bodies or block formulas, or into a table's trailing slot; false when
// the range is none of these.
bool replaceStructuredSelection(TMBLoftraSession& session, const TMBSelectionSet& target, std::u16string_view text,
                                const TMBSelectionSet& before);
// The whole new source of an edit whose one range runs from one paragraph or heading into a later one
// (`fragment`: `text` is writing-fragment Markdown rather than typed text); nothing when the edit is
// not such a merge.
std::optional<std::u16string> writingCohort(const TMBLoftraSession& session, const TMBSelectionSet& target,
                                            std::u16string_view text, bool fragment);

// ---- Clipboard services the writing edits use (built in TMBCore/clipboard).

// Refuses slices that do not lie within writing paragraphs and headings and their own separators.
void writingCaptureContext(const TMBLoftraSession& session, const std::vector<TMBSlice>& writingSlices);
// Rewrites, in the candidate, the reference-style links and images of `blocks` so that their reference
// tokens and definitions stay as they were.
void restoreWritingReferences(const TMBLoftraSession& before, TMBLoftraSession& candidate,
                              const std::vector<const TMBBlock*>& blocks, const std::vector<TMBSlice>& writingRanges,
                              std::uint64_t insertAt, std::uint64_t insertedLength);

// ==== The clipboard's writing pieces, their serialiser and proofs, structured blocks and pasting.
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
// The regions of regions(session) whose writing range reaches `reach` (both ends included), in the same
// order; only the records and blocks around the range are read where they settle it.
std::vector<Region> regionsReaching(const TMBLoftraSession& session, TMBSlice reach);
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
// Commits `candidate`, an insertion into `session`, with the caret at the writing offset `writing`; the
// escapes it brought in are first written plainly wherever it reads the same without them.
void commitPlainlyAt(TMBLoftraSession& session, TMBLoftraSession& candidate, TMBSelectionSet before,
                     std::uint64_t writing);
// The same with the caret after the pasted text.
void commitPaste(TMBLoftraSession& session, TMBLoftraSession& candidate, const PastePlan& plan);

void pasteIntoRootParagraphs(TMBLoftraSession& session, const PastePlan& plan);
void pasteIntoEmptySlot(TMBLoftraSession& session, const PastePlan& plan, const WritingSlot& slot, TMBSlice replaced);
void pasteIntoContextualLeaf(TMBLoftraSession& session, const PastePlan& plan, const WritingLeaf& leaf);

// Every offset of [first, last] is the caret point of one empty slot of `ancestors`, line feeds between.
bool writingEmptyBoundaries(const TMBLoftraSession& session, TMBSlice range,
                            const std::vector<WritingAncestor>& ancestors);
// The source text of `session` with `range` replaced by `text`.
std::u16string replacedSource(const TMBLoftraSession& session, TMBSlice range, std::u16string_view text);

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

// ==== The structural edits: lists and quotes, block-rewrite proofs, pipe tables, moved regions.
// ---- Lists and quotes.

// Where a list item's marker, content and body begin on its first line (the task box belongs to the
// content, the body starts after it).
struct ItemFrame {
    std::size_t markerBegin = 0;
    std::size_t markerEnd = 0;
    std::size_t contentBegin = 0;
    std::size_t bodyBegin = 0;
};
ItemFrame itemFrame(std::u16string_view source, const TMBBlock& item, const TMBBlock& list);

struct PrefixRequest {
    bool increment = false; // the prefix of a following sibling item: next number, unchecked box
    bool indent = false;    // the continuation of the same item: its marker written as blanks
};
// The line prefix that continues the container at `path[index]` (a list item or a block quote); the
// path runs from a top-level block down, the document root not included.
std::u16string continuationPrefix(std::u16string_view source, const std::vector<const TMBBlock*>& path,
                                  std::size_t index, PrefixRequest request);

// The block path (top-level block first, root excluded) of the first block with this kind and slice.
std::vector<const TMBBlock*> blockPathTo(const TMBBlock& root, TMBBlockKind kind, TMBSlice source);

// The container an empty writing paragraph's owner slot names, when exactly one block matches it.
const TMBBlock* soleSlotOwner(const TMBBlock& root, const TMBVisualBlock& slot);

// ---- Proofs shared by the block rewrites.

struct LinkFingerprint {
    TMBInlineKind kind = TMBInlineKind::link;
    std::u16string source;
    std::u16string destination;
    std::u16string title;

    friend bool operator==(const LinkFingerprint&, const LinkFingerprint&) = default;
};
// Every link and image of the document in document order (a link's children searched, an image's not).
std::vector<LinkFingerprint> documentLinks(const TMBLoftraSession& session);
// The same of the top-level blocks [first, end) only.
std::vector<LinkFingerprint> blockLinks(const TMBLoftraSession& session, std::size_t first, std::size_t end);

// A block rewrite tried on a copy of the live session, its parse made from the live one: only the blocks the
// change touches are read again, and the copy's receipt names them.
TMBLoftraSession rewrittenCopy(const TMBLoftraSession& live, TMBSlice replaced, const std::u16string& text);
// The copy's receipt when it leads from the live parse: outside its writing range the writing text, and
// outside its run the top-level blocks, are the live ones. Nothing when there is none.
const TMBParagraphChangeReceipt* receiptFromLive(const TMBLoftraSession& live, const TMBLoftraSession& copy);
// Whether a rewritten copy shows the live writing text and reads the live links; with a receipt only what it
// names is compared.
bool sameWritingAndLinks(const TMBLoftraSession& live, const TMBLoftraSession& copy);

// The selection recorded before an edit given a writing selection: the session's own source selection
// when the writing selection is exactly its projection, else the writing selection mapped to source.
TMBSelectionSet selectionBefore(const TMBLoftraSession& session, const TMBSelectionSet& visual);

// The first line break at or after `offset`; on the last line the one before it; "\n" when the text
// holds none.
std::u16string lineEndingFrom(std::u16string_view source, std::size_t offset);

// The line break that ends `slice` of `source`, or nothing.
std::u16string_view endingOf(std::u16string_view source, TMBSlice slice);

// ---- Pipe tables.

const TMBBlock* tableAt(const TMBBlock& root, std::size_t index);

// One column's cell of the delimiter row, bar included: " :--- |", " :---: |", " ---: |" or " --- |".
std::u16string_view tableDelimiterPiece(TMBCellAlignment alignment);

struct TableSource {
    std::vector<std::vector<std::u16string>> rows;
    std::vector<TMBCellAlignment> alignments;
    std::vector<std::u16string> rowPrefixes;
    std::u16string delimiterPrefix;
    std::u16string lineEnding;
    bool trailingLineBreak = false;
};
TableSource rawTable(const TMBLoftraSession& session, const TMBBlock& table);
// Writes the table over `tableSlice` of the candidate (one revision there) and proves it kept its shape.
void replaceRawTable(TMBLoftraSession& candidate, std::size_t table, TMBSlice tableSlice, const TableSource& source);
// Whether a view no longer describes the session's table.
bool staleTableView(const TMBLoftraSession& session, const TMBTableView& view);

// Comma- or tab-separated text as rows of cells.
std::vector<std::vector<std::u16string>> delimitedCells(std::u16string_view text, char16_t delimiter);

// ---- Moved regions: pieces of an old text found again, unchanged, in a new text.

struct MovedRegion {
    TMBSlice before;
    TMBSlice after;
};
std::vector<TMBSlice> movedSpans(const std::vector<TMBSlice>& spans, const std::vector<MovedRegion>& regions);

// How an offset with no region of its own is answered.
struct PointRule {
    bool skipEmpty = true;
    std::uint64_t oldLength = 0;
    std::uint64_t newLength = 0;
    bool zeroStays = true;
    const char* refusal = "";
    bool outOfRange = false;
};
std::uint64_t movedPoint(std::uint64_t offset, TMBSelectionEdge edge, const std::vector<MovedRegion>& regions,
                         const PointRule& rule);
TMBSelectionSet movedSelection(const TMBSelectionSet& set, const std::vector<MovedRegion>& regions,
                               const PointRule& rule);

// The source slice of a block without its one final line ending.
TMBSlice blockCore(std::u16string_view source, const TMBBlock& block);

// ==== Rebuilding text from writing pieces: inline HTML spans kept whole, merges across blocks.
// The pieces of writing range `writing`; each span of `spans` that lies wholly in it becomes one piece
// that writes the span's exact source, tags included.
std::vector<WritingPiece> nativeHtmlWritingPieces(const TMBLoftraSession& session, TMBSlice writing,
                                                  const TMBNativeHtmlSpanList& spans);

// One merge of the writing leaves from `first` to `last` over `selection`, with what replaced it.
struct CrossBlockMerge {
    TMBSlice selection;
    WritingLeaf first;
    WritingLeaf last;
    std::size_t firstIndex = 0; // among the session's writing leaves in writing order
    std::size_t lastIndex = 0;
    const std::vector<WritingPiece>& incoming;
    std::uint64_t incomingLength = 0;
};

// Code, breaks, tables, HTML, footnote definitions, math and front matter, reached through quotes and
// lists only, in document order.
std::vector<const TMBBlock*> nonWritingBlocks(const TMBLoftraSession& session);
// Throws the first check the candidate fails: merged context, glyphs, siblings, other blocks, definitions.
void verifyCrossBlockSurvivors(const TMBLoftraSession& session, const TMBLoftraSession& candidate,
                               const CrossBlockMerge& merge);
// The Markdown that reopens the quote and list-item frames of `block` that are not in `shared`, after the
// prefix of the innermost shared quote or item.
std::u16string writingOpeningPrefix(const TMBLoftraSession& session, const TMBBlock* block,
                                    const std::vector<const TMBBlock*>& shared);

} // namespace TMB::Loftra::detail
