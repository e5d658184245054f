// Typed inline Markdown: when the writer closes a delimiter ("**", "_", "`", "~~", "==", a link's ")"),
// the literal characters typed so far become the formatting they denote, proven by parsing the typed
// text alone; and text typed right after such a closing delimiter is kept outside the inline it closes.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

// ">" closes an autolink, the link whose text is its address.
constexpr std::u16string_view closingDelimiters = u"*_`~=)]>";

// Kinds behind whose closing delimiter caretAfterInlineDelimiter accepts a source caret. Every
// other kind answers false, so a caret at its end is left to ordinary typing.
bool caretHoldingKind(TMBInlineKind kind)
{
    switch (kind) {
    case TMBInlineKind::emphasis:
    case TMBInlineKind::strong:
    case TMBInlineKind::strikethrough:
    case TMBInlineKind::codeSpan:
    case TMBInlineKind::link:
    case TMBInlineKind::highlight:
        return true;
    default:
        return false;
    }
}

// The overlap test is strict on both sides. For a run over {3, 7}, an empty range at 5 counts as
// inside it, while one at 3 or 7 only touches it and does not.
bool runsCarry(const TMBVisualMap& map, TMBSlice range, std::uint32_t face)
{
    return std::any_of(map.runs.begin(), map.runs.end(), [&](const TMBVisualRun& run) {
        return run.visual.begin < range.end && range.begin < run.visual.end && (run.faces & face);
    });
}

// An offset in the Markdown source. The matching offset in the writing text comes from
// visualSelectionSet() and is usually smaller, since delimiters are not shown.
std::uint64_t caretOf(const TMBLoftraSession& session)
{
    return session.buffer.selection.active.caret;
}

} // namespace

namespace detail {

// Tries spellings of the text on copies of the session and returns the first acceptable copy, or
// nothing when none reads correctly; the session passed in stays as it was. position counts in the
// source and writingCaret in the writing text, and both must name the same caret. The text must
// not be empty, because the fallback reads its first scalar.
std::optional<TMBLoftraSession> typedBesideInline(const TMBLoftraSession& session, std::uint64_t position,
                                                  std::uint64_t writingCaret, std::u16string_view text)
{
    // With "**a**" in the source and "b" typed at source offset 5, the writing caret is 1 and the
    // expected writing is "ab". A spelling that gets read as markup, or that breaks the inline
    // before it, shows other characters and fails this comparison.
    std::u16string expected(mapOf(session).text->view());
    expected.insert(writingCaret, text);
    const auto attempt = [&](const std::u16string& markdown) -> std::optional<TMBLoftraSession> {
        TMBLoftraSession candidate = session;
        candidate.buffer.replace({position, position}, markdown,
                                 TMBSelection{position + markdown.size(), position + markdown.size()});
        candidate.parse();
        // Equal characters are not enough, since an edit can leave the text alone and still change
        // how its neighbours are formatted. The glyphs around the insertion are therefore compared
        // too.
        const bool kept = *mapOf(candidate).text == expected && selectionGlyphsPreserved(session, candidate, {},
                                                                                         {.insertAt = writingCaret,
                                                                                          .insertedLength = text.size(),
                                                                                          .faceMask = 0,
                                                                                          .set = true,
                                                                                          .headingLoss = std::nullopt,
                                                                                          .blockFree = std::nullopt});
        if (!kept)
            return std::nullopt;
        return candidate;
    };
    std::optional<TMBLoftraSession> guarded = attempt(TMBMarkdownTextLiteral(text));
    if (!guarded) {
        // A letter right after "_" would make the "_" a part of the word and end nothing; its reference cannot.
        const std::size_t first = scalarLength(text, 0);
        // Only the first scalar needs the reference, as it alone touches the delimiter. Its length
        // is counted in char16_t units, so a scalar that takes two units is not split.
        guarded = attempt(decimalReference(scalarAt(text, 0)) + TMBMarkdownTextLiteral(text.substr(first)));
    }
    if (!guarded)
        return std::nullopt;
    // The plainest spelling that reads exactly as the guarded one.
    for (const LiteralForm form : {LiteralForm::plain, LiteralForm::lineStartEscaped, LiteralForm::syntaxEscaped})
        if (std::optional<TMBLoftraSession> plainer = attempt(typedLiteral(text, form));
            plainer && sameReading(*plainer, *guarded))
            return plainer;
    // No plainer form matched, so the spelling already proven by attempt stands.
    return guarded;
}

} // namespace detail

// The range covers the literal characters already in the writing, and text is those characters
// plus the closing one: "**a*" in the range goes with "**a**" as text. A false result leaves the
// session untouched, so the caller can still type the character literally.
bool TMBLoftraSession::typeInlineShortcut(TMBSlice range, std::u16string_view text)
{
    const std::u16string_view writing = mapOf(*this).text->view();
    // The order of the tests matters: the bounds come before substr, and the empty test comes
    // before size() - 1, which would wrap around.
    if (range.end > writing.size() || range.begin > range.end || text.empty() ||
        writing.substr(range.begin, range.end - range.begin) != text.substr(0, text.size() - 1))
        throw std::invalid_argument("Typed Markdown no longer owns its literal prefix");
    const std::optional<WritingLeaf> leaf = writingLeaf(*this, range);
    if (!leaf || (leaf->block->kind != TMBBlockKind::paragraph && leaf->block->kind != TMBBlockKind::heading) ||
        runsCarry(mapOf(*this), range, TMBFace::code))
        return false;
    const TMBLoftraSession probe{std::u16string(text)};
    const TMBBlock& probeRoot = rootOf(probe);
    // The text must be one inline and nothing else. "a **b**" parses as a text inline followed by
    // a strong one and is turned down.
    if (probeRoot.children.size() != 1 || probeRoot.children.front().kind != TMBBlockKind::paragraph ||
        probeRoot.children.front().inlines.size() != 1)
        return false;
    const TMBInlineKind kind = probeRoot.children.front().inlines.front().kind;
    const std::uint64_t shownLength = mapOf(probe).text->size();

    TMBLoftraSession candidate = *this;
    // The source slice can be longer than the range when the literals are stored escaped. Writing
    // the raw text over the whole slice lets the delimiters take effect.
    const TMBSlice replaced = mapOf(*this).sourceRange(range);
    candidate.buffer.replace(replaced, std::u16string(text),
                             TMBSelection{replaced.begin + text.size(), replaced.begin + text.size()});
    candidate.parse();
    // For the writing "x **a*" with range {2, 6}, the expected result is "x a" and shownLength is
    // 1. Delimiters that pair differently in the surrounding paragraph than they did alone fail
    // here.
    std::u16string expected(writing);
    expected.replace(range.begin, range.end - range.begin, mapOf(probe).text->view());
    if (*mapOf(candidate).text != expected || !selectionGlyphsPreserved(*this, candidate, {range},
                                                                        {.insertAt = range.begin,
                                                                         .insertedLength = shownLength,
                                                                         .faceMask = 0,
                                                                         .set = true,
                                                                         .headingLoss = std::nullopt,
                                                                         .blockFree = std::nullopt}))
        return false;
    const TMBVisualMap& map = mapOf(candidate);
    const TMBInline* made = nullptr;
    walkBlocks(rootOf(candidate), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
            // Nested inlines of one kind can show the same characters, as in "****a****". The
            // widest source slice wins, so the caret lands behind the last delimiter rather than
            // between two.
            if (node.kind == kind && map.visualOffset(node.source.begin) == range.begin &&
                map.visualOffset(node.source.end) == range.begin + shownLength &&
                (!made || node.source.end - node.source.begin > made->source.end - made->source.begin))
                made = &node;
            return 0;
        });
        return WalkStep::descend;
    });
    if (!made)
        return false;
    // The caret is set as a source offset because the writing offset cannot tell the inside of the
    // closing delimiter from the outside. caretAfterInlineDelimiter relies on this difference for
    // the next character typed.
    TMBSelectionSet after;
    after.active = {made->source.end, made->source.end};
    commitSelectionCandidate(candidate, buffer.selection, after);
    return true;
}

bool TMBLoftraSession::caretAfterInlineDelimiter() const
{
    const TMBSelectionSet& selection = buffer.selection;
    const TMBPieceText& source = *buffer.text;
    const std::uint64_t caret = selection.active.caret;
    // The test for zero has to precede the read of the unit before the caret. These cheap checks
    // also spare the walk over the blocks in most positions.
    if (!selection.spans.empty() || selection.projection || caret == 0 || caret > source.size() ||
        closingDelimiters.find(source[caret - 1]) == std::u16string_view::npos)
        return false;
    const TMBSelectionSet shown = visualSelectionSet();
    if (!shown.spans.empty())
        return false;
    const TMBVisualMap& map = mapOf(*this);
    const std::uint64_t writingCaret = shown.active.caret;
    // If the writing caret already maps back to this source offset, ordinary insertion lands
    // outside the inline without help.
    if (map.sourceRange({writingCaret, writingCaret}).begin == caret)
        return false;
    bool ends = false;
    walkBlocks(rootOf(*this), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
            if (caretHoldingKind(node.kind) && node.source.end == caret &&
                map.visualOffset(node.source.end) == writingCaret)
                ends = true;
            return 0;
        });
        return ends ? WalkStep::stop : WalkStep::descend;
    });
    return ends;
}

void TMBLoftraSession::insertAfterInlineDelimiter(std::u16string_view text)
{
    // This check also establishes what typedBesideInline needs: a collapsed caret whose source and
    // writing offsets agree, and text that is not empty.
    if (!caretAfterInlineDelimiter() || text.empty() || holdsLineBreak(text))
        throw std::invalid_argument("Outside inline insertion needs its current scalar caret");
    const std::optional<TMBLoftraSession> candidate =
        typedBesideInline(*this, caretOf(*this), visualSelectionSet().active.caret, text);
    if (!candidate)
        throw std::invalid_argument("Outside typing would change existing inline content");
    // The candidate's selection already stands behind the inserted Markdown, whose length may
    // exceed that of the typed text when it was escaped or written as a reference.
    commitSelectionCandidate(*candidate, buffer.selection, candidate->buffer.selection);
    // A blank typed at the paragraph's end is a reference until the writer types on after it.
    markChangedEscapes(*this);
}

} // namespace TMB::Loftra
