#pragma once
// The editing model of one Markdown document: its ink buffer, the parse of the current text with the
// inline content woven in, the writing-text projection of that parse, and the bookkeeping that lets
// layout reuse its work. A session is a value; every edit copies the live session into a candidate,
// changes and proves the candidate, and commits its text back as one revision.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/session/TMBInkBuffer.h"
#include "TMBCore/session/TMBSelection.h"
#include "TMBCore/session/TMBStructuralTypes.h"
#include "TMBCore/session/TMBVisualMap.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

// What a formatting call does to the faces of its range: toggle the one face it names, or take every face
// (links included) off, as the multi-range replacement does to the glyphs it inserts.
enum class TMBFaceChange : std::int32_t {
    toggle = 0,
    strip = 1,
};

enum class TMBWritingMode : std::int32_t {
    writing = 0,
    cards = 1,
    focus = 2,
};

// The text an edit inserts: typed (every character stands for itself) or a Markdown fragment (pasted).
enum class TMBInsertedText { typed, markdownFragment };
// Whether an empty range (a caret) touches the inline HTML span it stands in, as it does for Return.
enum class TMBCaretAdoption { rangesOnly, caretsToo };
// The key pressed on a formula paragraph.
enum class TMBFormulaKey { returnKey, deleteKey };
enum class TMBTaskState { unchecked, checked };

// Inside the one top-level list a receipt names, the items a change in one of them re-read: the list's
// items [first, first + oldItems) became [first, first + newItems), with their source and writing ranges.
// Every other item of the list only moved with the change, as every block outside the list did; the list
// itself keeps its begin and its end moves with the change.
struct TMBReceiptListItems {
    std::uint64_t first = 0;
    std::uint64_t oldItems = 1;
    std::uint64_t newItems = 1;
    TMBSlice oldSource;
    TMBSlice newSource;
    TMBSlice oldVisual;
    TMBSlice newVisual;

    friend bool operator==(const TMBReceiptListItems&, const TMBReceiptListItems&) = default;
};

// The record of a parse that re-read one top-level block, or a run of them, and proved nothing else
// changed.
struct TMBParagraphChangeReceipt {
    std::shared_ptr<const TMBParseGeneration> oldGeneration;
    std::shared_ptr<const TMBParseGeneration> newGeneration;
    std::uint64_t oldRevision = 0;
    std::uint64_t newRevision = 0;
    std::uint64_t blockIndex = 0;
    // The top-level blocks [blockIndex, blockIndex + oldBlocks) of the old parse became [blockIndex,
    // blockIndex + newBlocks) of the new one (Return splitting a paragraph, Backspace joining two); one
    // and one for a block re-read alone. The slices below then span the whole run.
    std::uint64_t oldBlocks = 1;
    std::uint64_t newBlocks = 1;
    TMBSlice oldSource;
    TMBSlice newSource;
    TMBSlice oldVisual;
    TMBSlice newVisual;
    TMBSlice oldChanged;
    TMBSlice newChanged; // same begin as oldChanged
    std::uint64_t oldSourceLength = 0;
    std::uint64_t newSourceLength = 0;
    std::uint64_t oldVisualLength = 0;
    std::uint64_t newVisualLength = 0;
    // When the block is a list of which only some items were re-read (a key in one item of a long list):
    // those items. The fields above still name the whole list, for whoever reads no further.
    std::optional<TMBReceiptListItems> items;
};

// One parse of a session's text as views and layout read it: the text, its parse and its projection,
// each immutable and shared, with the token that names them. A holder keeps reading the same
// consistent parse while the session moves on.
struct TMBSessionSnapshot {
    std::shared_ptr<const TMBPieceText> text; // the buffer's text at the parse (same object)
    std::shared_ptr<const TMBParseResult> parseResult;
    std::shared_ptr<const TMBVisualMap> visualMap;
    std::shared_ptr<const TMBParseGeneration> generation;
};

// How much work the parses of a session did; diagnostics only, nothing depends on them.
struct TMBParseCounters {
    std::uint64_t fullParses = 0;
    std::uint64_t paragraphReparses = 0;
    std::uint64_t paragraphProjections = 0;
    std::uint64_t unitsScanned = 0;   // by the last parse call
    std::uint64_t topLevelReused = 0; // by the last parse call
};

// A copied stretch of writing text: Markdown that parses back to exactly what was selected, and its plain text.
struct TMBWritingFragment {
    std::u16string markdown;
    std::u16string text;

    friend bool operator==(const TMBWritingFragment&, const TMBWritingFragment&) = default;
};

// A link or image (its outer source slice) and the absolute "file://" address it is to point to.
struct TMBResourceDestination {
    TMBSlice slice;
    std::u16string address;
};

// Why a session could not be made from a text (the constructor and `reset` refuse with it).
inline constexpr const char* TMBSessionOutOfMemoryMessage = "The document is too large for the memory available.";

class TMBLoftraSession {
public:
    // The text, saved text, selection and history; candidates are edited through it directly.
    TMBInkBuffer buffer;
    TMBWritingMode mode = TMBWritingMode::writing;

    // The only way to make a session from text; parses it at once. Refuses with
    // std::invalid_argument(TMBSessionOutOfMemoryMessage) when the parse does not fit in memory.
    explicit TMBLoftraSession(std::u16string text);
    TMBLoftraSession(const TMBLoftraSession&) = default;
    TMBLoftraSession& operator=(const TMBLoftraSession&) = default;
    TMBLoftraSession(TMBLoftraSession&&) noexcept = default;
    TMBLoftraSession& operator=(TMBLoftraSession&&) noexcept = default;

    // The parse of the text at the last parse; shared with every copy, never changed while shared.
    const TMBSessionSnapshot& snapshot() const { return current; }
    const std::shared_ptr<const TMBParseResult>& parseResult() const { return current.parseResult; }
    const std::shared_ptr<const TMBVisualMap>& visualMap() const { return current.visualMap; }
    const std::shared_ptr<const TMBPieceText>& parsedText() const { return current.text; }
    // The token of the last parse that did work; results made for a parse compare it by identity.
    const std::shared_ptr<const TMBParseGeneration>& generation() const { return current.generation; }
    // Present when the last parse that did work re-read one paragraph and proved nothing else changed.
    const std::optional<TMBParagraphChangeReceipt>& receipt() const { return lastReceipt; }
    // The buffer's revision at the last parse that did work.
    std::uint64_t parsedRevision() const { return revisionAtParse; }
    bool parsed() const { return installed; }
    const TMBParseCounters& counters() const { return work; }
    std::uint64_t fullParses() const { return work.fullParses; }
    std::uint64_t paragraphReparses() const { return work.paragraphReparses; }
    std::uint64_t paragraphProjections() const { return work.paragraphProjections; }
    std::uint64_t unitsScanned() const { return work.unitsScanned; }
    std::uint64_t topLevelReused() const { return work.topLevelReused; }

    // Brings the parse, projection, generation and receipt up to date with the buffer's text.
    void parse();
    // Fills the inlines of every paragraph, heading and table cell of a subtree scanned from the buffer's text.
    // Weaves `block` scanned from `source`, which holds the units its offsets name. Its text nodes borrow
    // their units from `storage`, the shared string `source` is a view into, where one is given.
    void weaveBlock(TMBBlock& block, std::u16string_view source,
                    const std::map<std::u16string, TMBReference>& references,
                    const std::shared_ptr<const std::u16string>& storage = nullptr) const;

    // Records the one range where the candidate's text differs as one revision, then re-parses.
    void commitSelectionCandidate(const TMBLoftraSession& candidate, TMBSelectionSet before, TMBSelectionSet after);
    void replaceSource(TMBSlice slice, std::u16string text);
    void replaceSourceSelectionSet(const TMBSelectionSet& set, std::u16string text);
    // A copy of this session with `text` in place of the set's spans, parsed and not yet committed.
    TMBLoftraSession sourceSetCandidate(const TMBSelectionSet& set, std::u16string text) const;
    void reset(std::u16string text);
    bool undo();
    bool redo();

    // Selections between source and writing offsets (TMBSelectionMapping.h).
    TMBSelectionSet visualSelectionSet() const;
    TMBSelectionSet mappedSourceSet(const TMBSelectionSet& visualSet) const;
    void selectSourceSet(const TMBSelectionSet& set);
    void selectVisualSet(const TMBSelectionSet& visualSet);
    void finalizeSourceSelectionSet(std::uint64_t revision, const TMBSelectionSet& set);
    void finalizeVisualSelectionSet(std::uint64_t revision, const TMBSelectionSet& visualSet);
    void finalizeSourceSelection(std::uint64_t revision, TMBSelection selection);
    void finalizeVisualSelection(std::uint64_t revision, TMBSelection selection);

    // Writing-mode edits in writing offsets, built by the editing subsystem (TMBCore/writing and
    // TMBCore/structure). Each changes the session by at most one revision and leaves it unchanged when
    // it throws.
    void replaceVisual(TMBSlice visual, std::u16string text);
    void replaceVisualImpl(TMBSlice visual, std::u16string text);
    bool tryLiteralInsertion(TMBSlice visual, std::u16string_view text);
    bool replaceCodeBlock(TMBSlice visual, std::u16string text);
    // Several writing ranges replaced by one text: the text at the first, the others deleted; one revision.
    void replaceVisualSelectionSet(TMBSelectionSet visual, std::u16string text);
    bool rewriteNativeHtmlWriting(TMBSelectionSet selection, std::u16string_view text, TMBInsertedText inserted);

    // Inline formatting in writing offsets (kind: emphasis, strong, strikethrough, code span or highlight):
    // the face toggled over every range of a selection set, or over one range, as one revision; the
    // writing text never changes. formatVisualImpl is the working core both run on a candidate.
    void formatVisualSelectionSet(TMBSelectionSet visual, TMBInlineKind kind);
    void formatVisual(TMBSlice visual, TMBInlineKind kind);
    void formatVisualImpl(TMBSlice visual, TMBInlineKind kind, TMBFaceChange change);
    // The source with every inline HTML emphasis span the ranges touch rewritten as Markdown delimiters;
    // nothing when none is touched.
    std::optional<std::u16string> adoptNativeHtmlFrames(const std::vector<TMBSlice>& writing,
                                                        TMBCaretAdoption carets) const;

    // Structural edits, built by TMBCore/structure: Return, block styles and containers, task boxes,
    // pipe tables, block and section moves. Same contract: one revision at most, unchanged on a throw;
    // the ones answering bool answer false, changing nothing, when the view or request they were given
    // no longer matches the document.
    void insertParagraph(TMBSlice visual);
    bool editFormulaParagraph(TMBSlice visual, TMBFormulaKey key, TMBSelectionSet before);
    // The body typed in the formula inspector, applied to the formula it was opened for; refused when the
    // document or the selection changed since (the revision and both selections it recorded then).
    bool replaceFormulaBody(std::uint64_t revision, const TMBFormulaAsset& asset, const TMBSelectionSet& source,
                            const TMBSelectionSet& visual, std::u16string body);
    void setBlockStyle(const TMBSelectionSet& visual, int level);
    void setBlockContainer(const TMBSelectionSet& visual, TMBBlockContainer container);
    void setTaskChecked(TMBSlice item, TMBTaskState state, const TMBSelectionSet& visual);
    std::optional<TMBTableView> tableView(std::size_t table) const;
    bool setTableCell(const TMBTableView& view, std::size_t row, std::size_t column, std::u16string text);
    bool setTableCells(const TMBTableView& view, std::size_t row, std::size_t column,
                       const std::vector<std::vector<std::u16string>>& cells);
    bool pasteTableCells(const TMBTableView& view, std::size_t row, std::size_t column, std::u16string_view text,
                         char16_t delimiter, std::size_t selectedRows, std::size_t selectedColumns);
    std::vector<TMBTableCellPosition> findTableCells(std::size_t table, std::u16string_view query) const;
    bool insertTableRow(const TMBTableView& view, std::size_t index);
    bool insertTableColumn(const TMBTableView& view, std::size_t index);
    bool deleteTableRow(const TMBTableView& view, std::size_t index);
    bool deleteTableColumn(const TMBTableView& view, std::size_t index);
    bool moveTableRow(const TMBTableView& view, std::size_t from, std::size_t to);
    bool moveTableColumn(const TMBTableView& view, std::size_t from, std::size_t to);
    std::vector<TMBCanvasSection> canvasSections() const;
    void moveBlock(std::uint64_t from, std::uint64_t to);
    bool moveSection(TMBSlice section, std::uint64_t revision, std::uint64_t target);

    // Copy and paste of writing selections, built by the clipboard (TMBCore/clipboard). A capture only
    // reads the session; a paste changes it by one revision or throws leaving it unchanged.
    std::optional<TMBWritingFragment> captureVisualFragment(const TMBSelectionSet& selection) const;
    TMBWritingFragment captureInlineFragment(const std::vector<TMBSlice>& slices) const;
    std::optional<TMBWritingFragment> captureStructuredFragment(const TMBSelectionSet& selection) const;
    void pasteVisualFragment(const TMBSelectionSet& selection, std::u16string_view markdown);
    void pasteVisualFragmentImpl(const TMBSelectionSet& selection, std::u16string_view markdown,
                                 TMBInsertedText inserted);
    // Whole blocks (tables, code, block formulas): false when the fragment is not structured and the
    // selection does not mix structured blocks with writing text.
    bool pasteStructuredFragment(const TMBSelectionSet& selection, std::u16string_view markdown);
    // Image fragments, and the Markdown of a fragment from another document with its relative
    // destinations replaced by absolute file addresses (nothing else changed, proven).
    std::optional<std::u16string> copyVisualImage(const TMBSelectionSet& selection) const;
    void pasteVisualImage(const TMBSelectionSet& selection, std::u16string_view markdown);
    // A copied fragment pasted into the Markdown source over the set's spans: its Markdown as it stands,
    // except that the references and escapes it carries only to stand alone anywhere are written
    // plainly wherever the document reads the same.
    void pasteSourceFragment(const TMBSelectionSet& set, std::u16string_view markdown);
    std::u16string markdownWithResourceDestinations(const std::vector<TMBResourceDestination>& rewrites) const;
    std::u16string markdownWithImageDestinations(const std::vector<TMBResourceDestination>& rewrites) const;

    // The selection becomes the body of a new fenced code block; false when the place cannot hold one.
    bool insertCodeBlock(const TMBSelectionSet& selection);
    // Typed Markdown taking effect: the literal characters of `range` plus the character being typed.
    // The block shortcuts answer false, changing nothing, where the typed text is to stay literal.
    bool typeBlockShortcut(TMBSlice range, std::u16string_view text);
    bool typeHeadingShortcut(TMBSlice range, int level);
    bool typeInlineShortcut(TMBSlice range, std::u16string_view text);
    bool caretAfterInlineDelimiter() const;
    void insertAfterInlineDelimiter(std::u16string_view text);

private:
    // The top-level paragraph the one-paragraph path re-read: its index and its source before.
    struct ReparsedParagraph {
        std::size_t blockIndex = 0;
        TMBSlice oldSource;
    };
    // Re-reads the one top-level paragraph that holds the change; nothing leaves everything to a full parse.
    std::optional<ReparsedParagraph> reparseParagraph(std::size_t prefix, std::size_t suffix,
                                                      const std::shared_ptr<const TMBParseGeneration>& newGeneration,
                                                      std::optional<TMBParagraphChangeReceipt>& candidate);
    // The basis of the current parse, made once by the first writing selection that needs it.
    std::shared_ptr<const TMBProjectionBasis> projectionBasis() const;
    // After a commit made this session's text equal to the candidate's: takes over the candidate's
    // parse and projection when the candidate's last parse started from this session's parse, so the
    // result is the one this session's own parse would make. False leaves the parse to the caller.
    bool adoptCandidateParse(const TMBLoftraSession& candidate);

    TMBSessionSnapshot current;
    bool installed = false; // false until the first parse and after reset, which forces a full parse
    std::optional<TMBParagraphChangeReceipt> lastReceipt;
    std::uint64_t revisionAtParse = 0;
    TMBParseCounters work;
    // The generation the last parse that did work started from, and what it added to the counters.
    std::shared_ptr<const TMBParseGeneration> parsedFrom;
    TMBParseCounters lastStep;
    // Built on demand by the (const) selection mapping for the generation it names.
    mutable std::shared_ptr<const TMBProjectionBasis> basis;
};

} // namespace TMB::Loftra
