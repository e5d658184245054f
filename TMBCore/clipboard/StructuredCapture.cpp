// Copy of a selection that touches a table, a code block or a block formula: the fragment is built
// block by block (tables rebuilt as pipe tables, code re-fenced, formulas as "$$" blocks, the paragraphs
// between them as inline fragments), and every rebuilt block is parsed on its own and must come back
// exactly as it was shown, or the copy is refused.

#include "TMBCore/writing/WritingInternal.h"

#include "TMBCore/formula/TMBFormulaAsset.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace TMB::Loftra::detail {
namespace {

// Both kinds count as the same thing here, so an indented block may come back from the check as a
// fenced one and still pass.
bool isCode(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::fencedCode || block.kind == TMBBlockKind::indentedCode;
}

// The slice counts UTF-16 units of the Markdown source, while writingText below takes offsets into
// the shown text; mixing the two sorts of slice reads the wrong characters.
std::u16string_view sourceText(const TMBLoftraSession& session, TMBSlice slice)
{
    return sourceOf(session).substr(slice.begin, slice.end - slice.begin);
}

std::u16string_view writingText(const TMBLoftraSession& session, TMBSlice slice)
{
    return mapOf(session).text->view().substr(slice.begin, slice.end - slice.begin);
}

// One block of the captured fragment with the stretches of it the selection holds.
struct Unit {
    // Points into the session's parse tree. captureStructuredFragment compares this address to
    // find a block's unit again, so the tree must not be rebuilt while units exist.
    const TMBBlock* block = nullptr;
    // Offsets into the shown text, in the order the selection's spans delivered them; several
    // spans inside one block add several pieces to the same unit.
    std::vector<TMBSlice> pieces;
};

// Parses the candidate in a session of its own and wants one code block back, with the same info
// text and with the body as the entire shown text, so stray text around the block fails too.
bool codeParsesBack(std::u16string_view markdown, const TMBBlock& block, std::u16string_view body)
{
    const TMBLoftraSession alone{std::u16string(markdown)};
    const TMBBlock& root = rootOf(alone);
    return root.children.size() == 1 && isCode(root.children.front()) && root.children.front().text == block.text &&
           *mapOf(alone).text == body;
}

// Joins the pieces with nothing between them and fences the result anew; the block's own source
// replaces that form when the whole block is held and its source stands up alone.
std::u16string codeMarkdown(const TMBLoftraSession& session, const Unit& unit)
{
    std::u16string body;
    for (const TMBSlice piece : unit.pieces)
        body += writingText(session, piece);
    std::u16string markdown = fenced(body, unit.block->text);
    const TMBVisualBlock* shown = visualBlockOf(session, *unit.block);
    // A single piece equal to the shown range means the whole block is selected. Source cut out of
    // a quote can still carry the quote's markers on its later lines, which would become code
    // text, hence the parse before it is used.
    if (shown && unit.pieces.size() == 1 && unit.pieces.front() == shown->visual) {
        const std::u16string_view own = sourceText(session, unit.block->source);
        if (codeParsesBack(own, *unit.block, body))
            markdown = own;
    }
    // The last gate for either form: a body or info text that the fence cannot carry unchanged
    // refuses the copy instead of altering it.
    if (!codeParsesBack(markdown, *unit.block, body))
        throw std::invalid_argument("Code capture would change literal text or language information");
    return markdown;
}

// Turns a missing projection into a refusal, so callers can use the reference without a null test.
const TMBVisualBlock& cellProjection(const TMBLoftraSession& session, const TMBBlock& cell)
{
    const TMBVisualBlock* shown = visualBlockOf(session, cell);
    if (!shown)
        throw std::invalid_argument("Table cell lacks actual projection ownership");
    return *shown;
}

// Rebuilds the complete table whatever pieces the unit holds; partly selected tables never get
// here, because captureStructuredFragment swaps them for a cell. Each cell is captured as an
// inline fragment, laid out as a pipe row, then compared with the same cell after a fresh parse.
TMBWritingFragment tableFragment(const TMBLoftraSession& session, const TMBBlock& table)
{
    std::vector<std::vector<TMBWritingFragment>> cells;
    for (const TMBBlock& row : table.children) {
        std::vector<TMBWritingFragment>& rowCells = cells.emplace_back();
        for (const TMBBlock& cell : row.children)
            rowCells.push_back(session.captureInlineFragment({cellProjection(session, cell).visual}));
    }
    std::u16string markdown;
    std::u16string text;
    for (std::size_t rowIndex = 0; rowIndex < cells.size(); ++rowIndex) {
        markdown += u"|";
        for (const TMBWritingFragment& cell : cells[rowIndex])
            markdown += u" " + tableInline(cell.markdown) + u" |";
        markdown += u"\n";
        // The delimiter row has to follow the header row directly, or the lines would not parse as
        // a table. Its alignments are read from the header's cells.
        if (rowIndex == 0) {
            markdown += u"|";
            for (const TMBBlock& cell : table.children.front().children)
                markdown += tableDelimiterPiece(cell.alignment);
            markdown += u"\n";
        }
        if (rowIndex > 0)
            text += u"\n";
        // The plain text puts a tab between cells and a newline between rows, so rows a, b and c,
        // d give "a\tb\nc\td" with no trailing newline.
        for (std::size_t cellIndex = 0; cellIndex < cells[rowIndex].size(); ++cellIndex)
            text += (cellIndex > 0 ? u"\t" : u"") + cells[rowIndex][cellIndex].text;
    }

    const TMBLoftraSession alone(markdown);
    const TMBBlock& root = rootOf(alone);
    // A table without rows also ends here, since its empty Markdown parses to no block at all.
    if (root.children.size() != 1 || root.children.front().kind != TMBBlockKind::table)
        throw std::invalid_argument("Table capture cannot represent its header and cell contents");
    const TMBBlock& rebuilt = root.children.front();
    // The row and column counts must be proved equal before the loops below, which index the
    // rebuilt table with the original's positions.
    if (rebuilt.children.size() != table.children.size())
        throw std::invalid_argument("Table capture changed its row count");
    for (std::size_t rowIndex = 0; rowIndex < table.children.size(); ++rowIndex)
        if (rebuilt.children[rowIndex].children.size() != table.children[rowIndex].children.size())
            throw std::invalid_argument("Table capture changed its column count");
    for (std::size_t rowIndex = 0; rowIndex < table.children.size(); ++rowIndex)
        for (std::size_t cellIndex = 0; cellIndex < table.children[rowIndex].children.size(); ++cellIndex) {
            const TMBBlock& cell = rebuilt.children[rowIndex].children[cellIndex];
            const TMBVisualBlock* shown = visualBlockOf(alone, cell);
            // The comparison uses the cell's Markdown from before tableInline escaped its pipes,
            // so it also proves that the table parser takes those added backslashes away again.
            if (!shown || cell.alignment != table.children[rowIndex].children[cellIndex].alignment ||
                alone.captureInlineFragment({shown->visual}).markdown != cells[rowIndex][cellIndex].markdown)
                throw std::invalid_argument(
                    "Table capture changed a cell's alignment, physical shape, style or metadata");
        }
    return {.markdown = std::move(markdown), .text = std::move(text)};
}

// Ranges are half open: span 0 to 5 does not touch a region from 5 to 9. An empty region at 5 is
// touched by span 5 to 6 but not by span 4 to 5. A bare caret strictly inside a region counts as
// touching.
bool touches(TMBSlice span, TMBSlice region)
{
    if (region.begin == region.end)
        return span.begin <= region.begin && region.begin < span.end;
    return span.begin < region.end && region.begin < span.end;
}

// The one table cell that holds a part of a table, or a refusal.
const TMBBlock& cellHolding(const TMBLoftraSession& session, const TMBBlock& table, TMBSlice piece)
{
    const TMBBlock* holder = nullptr;
    for (const TMBBlock& row : table.children)
        for (const TMBBlock& cell : row.children)
            if (const TMBVisualBlock* shown = visualBlockOf(session, cell);
                shown && shown->visual.begin <= piece.begin && piece.end <= shown->visual.end)
                holder = &cell;
    // A piece must fit inside one cell. With cells at 0 to 3 and 4 to 7, a piece from 2 to 5 fits
    // neither and is refused.
    if (!holder)
        throw std::invalid_argument(
            "Partial cross-cell transfer has no unambiguous table body; use plain text or Table Workspace");
    return *holder;
}

} // namespace

// Decides whether the structured capture applies at all: if a selection touches none of these
// kinds, captureStructuredFragment returns nothing.
bool isStructuredKind(TMBBlockKind kind)
{
    return kind == TMBBlockKind::fencedCode || kind == TMBBlockKind::indentedCode || kind == TMBBlockKind::table ||
           kind == TMBBlockKind::mathBlock;
}

// Matches on kind as well as source range, because a container and its only child can cover the
// same source. The pointer leads into the session's visual map and is null when the block is not
// shown.
const TMBVisualBlock* visualBlockOf(const TMBLoftraSession& session, const TMBBlock& block)
{
    const TMBVisualBlockList& blocks = mapOf(session).blocks;
    const auto found = std::find_if(blocks.begin(), blocks.end(), [&block](const TMBVisualBlock& shown) {
        return shown.kind == block.kind && shown.source == block.source;
    });
    return found == blocks.end() ? nullptr : &*found;
}

// Returns the formula only if the visual map agrees with the parse: exactly one run owns it, and
// that run shows it as a single object replacement character. Any other state gives nothing, which
// callers take as "not a formula block".
std::optional<TMBFormulaAsset> blockFormula(const TMBLoftraSession& session, const TMBBlock& block)
{
    std::optional<TMBFormulaAsset> asset = TMBFormulaFromBlock(sourceOf(session), block);
    if (!asset)
        return std::nullopt;
    const TMBVisualMap& map = mapOf(session);
    int owners = 0;
    for (const TMBVisualRun& run : map.runs) {
        if (!run.formula() || !(run.formula()->source == block.source))
            continue;
        // One run that claims this source but differs in any respect rejects the block at once,
        // even if another run would match.
        if (!(*run.formula() == *asset) || run.visual.end - run.visual.begin != 1 || !(run.source == asset->source) ||
            (*map.text)[run.visual.begin] != TMBObjectReplacement)
            return std::nullopt;
        ++owners;
    }
    // Zero owners means the formula is not shown as an atom; two would leave it unclear which
    // character stands for it.
    if (owners != 1)
        return std::nullopt;
    return asset;
}

// Lists the shown blocks that can be captured, in source order. The entries point into the
// session's tree and are valid only as long as it is.
std::vector<Region> regions(const TMBLoftraSession& session)
{
    std::map<std::tuple<TMBBlockKind, std::uint64_t, std::uint64_t>, TMBSlice> shown;
    for (const TMBVisualBlock& block : mapOf(session).blocks)
        shown.emplace(std::tuple{block.kind, block.source.begin, block.source.end}, block.visual);
    std::vector<Region> found;
    walkBlocks(rootOf(session), [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        const auto visual = shown.find({block.kind, block.source.begin, block.source.end});
        switch (block.kind) {
        case TMBBlockKind::paragraph:
        case TMBBlockKind::heading:
        case TMBBlockKind::fencedCode:
        case TMBBlockKind::indentedCode:
        case TMBBlockKind::table:
            if (visual != shown.end())
                found.push_back({&block, visual->second});
            // A table stays one region and its cells are not listed; cellHolding finds the cell
            // later when just a part of the table is held.
            return WalkStep::skipChildren;
        case TMBBlockKind::document:
        case TMBBlockKind::blockQuote:
        case TMBBlockKind::list:
        case TMBBlockKind::listItem:
            return WalkStep::descend;
        default:
            // Any other kind gets a region only if it proves to be a formula. Text of the rest
            // belongs to no region, so selecting it makes the separator check in
            // captureStructuredFragment refuse the copy.
            if (visual != shown.end() && blockFormula(session, block))
                found.push_back({&block, visual->second});
            return WalkStep::skipChildren;
        }
    });
    std::stable_sort(found.begin(), found.end(),
                     [](const Region& a, const Region& b) { return a.block->source.begin < b.block->source.begin; });
    return found;
}

// Tries the original source first if asked to, then a form put together from opening, body and
// closing. Either is returned only after parsing alone to the same formula; if the last one fails,
// the call throws.
std::u16string formulaMarkdown(const TMBLoftraSession& session, const TMBBlock& block, FormulaSource order)
{
    const std::optional<TMBFormulaAsset> asset = blockFormula(session, block);
    if (!asset)
        throw std::invalid_argument("Formula transfer requires a complete actual closed supported block");
    const auto parsesBack = [&asset](const std::u16string& candidate) {
        const TMBLoftraSession alone(candidate);
        const TMBBlock& root = rootOf(alone);
        if (root.children.size() != 1)
            return false;
        const std::optional<TMBFormulaAsset> again = blockFormula(alone, root.children.front());
        // The number of content entries is compared along with the body, so two formulas whose
        // bodies are equal but split differently do not pass as the same.
        return again && again->body == asset->body && again->content.size() == asset->content.size() &&
               *mapOf(alone).text == std::u16string(1, TMBObjectReplacement);
    };
    if (order == FormulaSource::tryOwnSourceFirst) {
        std::u16string own(sourceText(session, {block.source.begin, asset->closing.end}));
        if (parsesBack(own))
            return own;
    }
    std::u16string detached(sourceText(session, {block.source.begin, asset->opening.end}));
    detached += u"\n";
    // Tests the content entries, not the body text: an entry with an empty body still gets its
    // line, while no entries put the closing directly under the opening.
    if (!asset->content.empty())
        detached += asset->body + u"\n";
    detached += sourceText(session, {asset->closingBodyBegin, asset->closing.end});
    if (!parsesBack(detached))
        throw std::invalid_argument("Detached block Formula changed its raw body or actual closed owner");
    return detached;
}

// Writes controls, spaces and ASCII punctuation as character references, which Markdown resolves
// in an info string, so "c++" has both plus signs replaced by references to 43. Stepping by whole
// scalars keeps surrogate pairs together.
std::u16string fenceInfo(std::u16string_view info)
{
    std::u16string escaped;
    for (std::size_t at = 0; at < info.size();) {
        const std::size_t length = scalarLength(info, at);
        const char32_t codePoint = scalarAt(info, at);
        if (codePoint < 0x21 || (codePoint < 0x7F && TMBMarkdownPunctuation(codePoint)))
            escaped += decimalReference(codePoint);
        else
            escaped += info.substr(at, length);
        at += length;
    }
    return escaped;
}

std::u16string fenced(std::u16string_view body, std::u16string_view info)
{
    // Markdown forbids backticks in the info text of a backtick fence, so such an info text moves
    // the block to tildes.
    const char16_t mark = info.find(u'`') == std::u16string_view::npos ? u'`' : u'~';
    std::size_t longest = 0;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t run = at;
        while (run < body.size() && body[run] == mark)
            ++run;
        longest = std::max(longest, run - at);
        at = run == at ? at + 1 : run;
    }
    // The fence must outgrow any run of its mark in the body, or that run could close it early: a
    // longest run of 4 gives 5 marks, and none gives the minimum of 3.
    const std::u16string fence(std::max<std::size_t>(3, longest + 1), mark);
    std::u16string markdown = fence + fenceInfo(info) + u"\n" + std::u16string(body);
    // An empty body adds no line, so the closing fence follows the opening one directly; otherwise
    // there would be a blank line of code.
    if (!body.empty())
        markdown += u"\n";
    return markdown + fence;
}

// Escapes pipes so that they do not split the cell. The cell is parsed first, because backslashes
// act differently inside code spans and outside them.
std::u16string tableInline(std::u16string_view cellMarkdown)
{
    const TMBLoftraSession alone{std::u16string(cellMarkdown)};
    std::vector<TMBSlice> codeSpans;
    for (const TMBBlock& block : rootOf(alone).children)
        walkInlines(block.inlines, 0, [&codeSpans](const TMBInline& node, int) -> std::optional<int> {
            if (node.kind == TMBInlineKind::image)
                return std::nullopt;
            if (node.kind == TMBInlineKind::codeSpan)
                codeSpans.push_back(node.source);
            return 0;
        });
    std::sort(codeSpans.begin(), codeSpans.end(), [](TMBSlice a, TMBSlice b) { return a.begin < b.begin; });

    std::u16string escaped;
    const auto copySegment = [&](std::size_t begin, std::size_t end, bool code) {
        std::size_t backslashes = 0;
        for (std::size_t at = begin; at < end; ++at) {
            const char16_t unit = cellMarkdown[at];
            if (unit == u'|') {
                // In code, one backslash before a pipe becomes three: the one already copied plus
                // two added here. In ordinary text an odd count means the pipe is already escaped,
                // so "a|b" gains a backslash and "a\|b" stays as it is.
                if (code)
                    escaped.append(backslashes + 1, u'\\');
                else if (backslashes % 2 == 0)
                    escaped.push_back(u'\\');
            }
            escaped.push_back(unit);
            backslashes = unit == u'\\' ? backslashes + 1 : 0;
        }
    };
    std::size_t at = 0;
    for (const TMBSlice span : codeSpans) {
        // Skips a span that starts inside text already copied, which would otherwise appear twice.
        // This relies on the sort above.
        if (span.begin < at)
            continue;
        copySegment(at, span.begin, false);
        copySegment(span.begin, span.end, true);
        at = span.end;
    }
    copySegment(at, cellMarkdown.size(), false);
    return escaped;
}

} // namespace TMB::Loftra::detail

namespace TMB::Loftra {

using namespace detail;

// Returns nothing when no structured block is touched. Otherwise it cuts the spans into pieces per
// block, checks that no selected character is left over, and writes the blocks in source order;
// whatever it cannot carry throws.
std::optional<TMBWritingFragment> TMBLoftraSession::captureStructuredFragment(const TMBSelectionSet& selection) const
{
    const std::vector<Region> found = regions(*this);
    bool structured = false;
    bool formulaTouched = false;
    for (const Region& region : found) {
        if (!isStructuredKind(region.block->kind))
            continue;
        for (const TMBSlice span : selection.spans)
            if (touches(span, region.visual)) {
                structured = true;
                // The loop runs on after the first hit, since a later formula changes how the
                // paragraphs of the same selection are captured.
                formulaTouched = formulaTouched || region.block->kind == TMBBlockKind::mathBlock;
            }
    }
    if (!structured)
        return std::nullopt;

    const std::u16string_view text = mapOf(*this).text->view();
    std::set<std::uint64_t> regionEnds;
    std::set<std::uint64_t> regionBegins;
    for (const Region& region : found) {
        regionEnds.insert(region.visual.end);
        regionBegins.insert(region.visual.begin);
    }
    std::vector<Unit> units;
    // The returned reference is good only until the next new unit, because growing the vector may
    // move its elements; it is used at once below.
    const auto unitOf = [&units](const TMBBlock& block) -> Unit& {
        const auto known =
            std::find_if(units.begin(), units.end(), [&block](const Unit& unit) { return unit.block == &block; });
        return known != units.end() ? *known : units.emplace_back(Unit{&block, {}});
    };
    for (const TMBSlice span : selection.spans) {
        std::vector<TMBSlice> spanPieces;
        for (const Region& region : found) {
            // Without overlap the ends cross over: span 0 to 4 and region 6 to 9 give begin 6 and
            // end 4, which the test below drops.
            const TMBSlice piece{std::max(span.begin, region.visual.begin), std::min(span.end, region.visual.end)};
            // An empty block has no characters to overlap, so it is held when its position lies
            // inside the span; otherwise blank blocks would vanish from the copy.
            const bool emptyHeld = region.visual.begin == region.visual.end && span.begin <= region.visual.begin &&
                                   region.visual.begin < span.end;
            if (!(piece.begin < piece.end) && !emptyHeld)
                continue;
            const TMBSlice held = piece.begin < piece.end ? piece : region.visual;
            const bool partialTable = region.block->kind == TMBBlockKind::table &&
                                      (span.begin > region.visual.begin || span.end < region.visual.end);
            // A partly held table hands its piece to the one cell around it, which is then copied
            // as inline text and not as a table.
            const TMBBlock& owner = partialTable ? cellHolding(*this, *region.block, held) : *region.block;
            spanPieces.push_back(held);
            unitOf(owner).pieces.push_back(held);
        }
        // The sweep below moves through the pieces once, so they must be in order of their begin
        // in the shown text.
        std::sort(spanPieces.begin(), spanPieces.end(), [](TMBSlice a, TMBSlice b) { return a.begin < b.begin; });
        auto piece = spanPieces.begin();
        for (std::uint64_t offset = span.begin; offset < span.end; ++offset) {
            while (piece != spanPieces.end() && piece->end <= offset)
                ++piece;
            if (piece != spanPieces.end() && piece->begin <= offset)
                continue;
            // An offset outside every piece must be the newline between two neighbouring regions.
            // With regions 0 to 2 and 3 to 5, offset 2 passes as one ends at 2 and the next begins
            // at 3.
            if (text[offset] != u'\n' || !regionEnds.contains(offset) || !regionBegins.contains(offset + 1))
                throw std::invalid_argument(
                    "Structured clipboard selection crosses unsupported content or an unowned separator");
        }
    }
    // Spans may come in any order, so the units are put back in document order before they are
    // joined.
    std::stable_sort(units.begin(), units.end(),
                     [](const Unit& a, const Unit& b) { return a.block->source.begin < b.block->source.begin; });

    TMBWritingFragment fragment;
    for (std::size_t index = 0; index < units.size(); ++index) {
        const Unit& unit = units[index];
        const TMBBlock& block = *unit.block;
        TMBWritingFragment part;
        if (const std::optional<TMBFormulaAsset> formula = blockFormula(*this, block)) {
            const TMBVisualBlock* shown = visualBlockOf(*this, block);
            // Two spans over the same formula add two pieces and are refused as well, instead of
            // copying it once or twice.
            if (!shown || unit.pieces.size() != 1 || !(unit.pieces.front() == shown->visual))
                throw std::invalid_argument("Block Formula capture must enclose exactly its complete opaque atom");
            part = {.markdown = formulaMarkdown(*this, block, FormulaSource::tryOwnSourceFirst), .text = formula->body};
        } else if (isCode(block)) {
            part.markdown = codeMarkdown(*this, unit);
            for (const TMBSlice piece : unit.pieces)
                part.text += writingText(*this, piece);
        } else if (block.kind == TMBBlockKind::table) {
            part = tableFragment(*this, block);
        } else if (formulaTouched && (block.kind == TMBBlockKind::paragraph || block.kind == TMBBlockKind::heading)) {
            TMBSelectionSet inner;
            inner.spans = unit.pieces;
            // Every unit was created together with its first piece, so front and back are valid
            // here.
            inner.active = {unit.pieces.front().begin, unit.pieces.back().end};
            std::optional<TMBWritingFragment> captured = captureVisualFragment(inner);
            if (!captured)
                throw std::invalid_argument("Mixed Formula capture lost its actual writing body");
            part = std::move(*captured);
        } else {
            // Takes paragraphs and headings when no formula is touched, and also the single cells
            // that stand in for partly selected tables.
            part = captureInlineFragment(unit.pieces);
        }
        // Markdown needs a blank line to keep neighbouring blocks apart, whereas the plain text
        // separates them with one newline.
        fragment.markdown += (index > 0 ? u"\n\n" : u"") + part.markdown;
        fragment.text += (index > 0 ? u"\n" : u"") + part.text;
    }
    return fragment;
}

} // namespace TMB::Loftra
