// Footnote renumbering: rewrites a text's footnote labels as the numbers the HTML writer shows for
// them, so that the labels (and with them the writer's fn- and fnref- ids) run on across the
// chapters of a book. Optionally gathers the definitions at the end of the text.

#include "TMBCore/markdown/HtmlWriter.h"
#include "TMBCore/markdown/MarkdownInternal.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {
namespace {

struct Edit {
    TMBSlice range;      // begin = end for an insertion
    std::u16string text; // empty for a removal
};

// A removal or replacement sorts before an insertion at the same place, so that removing a block
// also drops the edits inside it.
void sortEdits(std::vector<Edit>& edits)
{
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.range.begin < b.range.begin || (a.range.begin == b.range.begin && a.range.end > b.range.end);
    });
}

std::u16string_view sourceRange(std::u16string_view source, std::uint64_t begin, std::uint64_t end)
{
    if (begin > source.size()) {
        throw std::out_of_range("string_view::substr");
    }
    return source.substr(begin, std::min<std::uint64_t>(std::max(end, begin), source.size()) - begin);
}

// The source from `from` to `to` with every edit applied that lies inside it and does not overlap
// an edit already applied. An insertion at `to` belongs to the text that follows: a reference that
// opens the line after a gathered definition must not gain its backslash twice.
std::u16string apply(std::u16string_view source, const std::vector<Edit>& edits, std::uint64_t from, std::uint64_t to)
{
    std::u16string out;
    std::uint64_t cursor = from;
    for (const Edit& edit : edits) {
        if (edit.range.begin >= cursor && edit.range.end <= to && edit.range.begin < to) {
            out += sourceRange(source, cursor, edit.range.begin);
            out += edit.text;
            cursor = edit.range.end;
        }
    }
    out += sourceRange(source, cursor, to);
    return out;
}

std::u16string decimal(std::uint64_t number)
{
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

bool lineBreak(char16_t unit)
{
    return unit == u'\n' || unit == u'\r';
}

void dropTrailingLineBreaks(std::u16string& text)
{
    while (!text.empty() && lineBreak(text.back())) {
        text.pop_back();
    }
}

std::u16string_view trimmedBlockText(std::u16string_view text)
{
    const std::size_t last = text.find_last_not_of(u" \t\n\r");
    if (last == std::u16string_view::npos) {
        return {};
    }
    text = text.substr(0, last + 1);
    return text.substr(text.find_first_not_of(u" \t"));
}

// The line break for the lines the gathering adds: the one that ends the body as rewritten, which a
// second gathering finds there again, else the first one of the source.
std::u16string_view gatheringLineBreak(std::u16string_view source, std::u16string_view body)
{
    if (body.ends_with(u"\r\n")) {
        return u"\r\n";
    }
    if (!body.empty() && lineBreak(body.back())) {
        return body.back() == u'\n' ? u"\n" : u"\r";
    }
    const std::size_t lineFeed = source.find(u'\n');
    if (lineFeed != std::u16string_view::npos) {
        return lineFeed > 0 && source[lineFeed - 1] == u'\r' ? u"\r\n" : u"\n";
    }
    return source.find(u'\r') != std::u16string_view::npos ? u"\r" : u"\n";
}

// The last block of the body when the definitions are gathered: the last block that neither
// leaves the body (a definition that is gathered or removed) nor is the "---" break an earlier
// gathering wrote before them. None when the body is empty. `keptDefinitions` are top-level
// blocks in document order, so sorted by address.
const TMBBlock* lastBodyBlock(std::u16string_view source, const TMBBlock& root,
                              const std::vector<const TMBBlock*>& keptDefinitions)
{
    bool skippedBreak = false;
    for (auto child = root.children.rbegin(); child != root.children.rend(); ++child) {
        if (child->kind == TMBBlockKind::footnoteDefinition &&
            !std::binary_search(keptDefinitions.begin(), keptDefinitions.end(), &*child, std::less<>())) {
            continue;
        }
        const std::u16string_view trimmed =
            trimmedBlockText(sourceRange(source, child->source.begin, child->source.end));
        if (child->kind == TMBBlockKind::thematicBreak && trimmed == u"---" && !skippedBreak) {
            skippedBreak = true;
            continue;
        }
        return &*child;
    }
    return nullptr;
}

// The line that closes a top-level block left open at the end of the body, or nothing. Such a
// block would run on through the gathered definitions and show them as code; the closing line
// ends it where the body ends, so it renders as before.
std::u16string closingLine(std::u16string_view source, const TMBBlock& block)
{
    if (block.kind == TMBBlockKind::mathBlock) {
        return block.math ? u"" : u"$$";
    }
    if (block.kind == TMBBlockKind::htmlBlock && !block.lines.empty()) {
        // Kinds 1 to 5 end only at their end marker.
        std::map<std::u16string, TMBReference> noReferences;
        std::vector<std::string> noDiagnostics;
        const Scanner scanner(source, TMBDialect::writing, noReferences, noDiagnostics);
        return scanner.htmlBlockCloser({.begin = block.lines.front().begin, .end = block.lines.front().end},
                                       {.begin = block.lines.back().begin, .end = block.lines.back().end});
    }
    if (block.kind != TMBBlockKind::fencedCode) {
        return {};
    }
    const std::u16string_view text = sourceRange(source, block.source.begin, block.source.end);
    const std::size_t runBegin = text.find_first_not_of(u" \t");
    const char16_t marker = text[runBegin];
    const std::size_t runLength = std::min(text.find_first_not_of(marker, runBegin), text.size()) - runBegin;

    // The last line is the closing fence when it is not the opening line and passes the closing test.
    const std::u16string_view content = text.substr(0, text.find_last_not_of(u"\n\r") + 1);
    const std::size_t lastBreak = content.find_last_of(u"\n\r");
    if (lastBreak != std::u16string_view::npos) {
        const std::u16string_view lastLine = content.substr(lastBreak + 1);
        std::size_t at = 0;
        std::size_t columns = 0;
        for (; at < lastLine.size() && isSpaceOrTab(lastLine[at]); ++at) {
            columns += lastLine[at] == u'\t' ? columnsToTabStop(columns) : 1;
        }
        const std::size_t runEnd = std::min(lastLine.find_first_not_of(marker, at), lastLine.size());
        if (columns < codeIndent && runEnd - at >= runLength &&
            lastLine.find_first_not_of(u" \t", runEnd) == std::u16string_view::npos) {
            return {};
        }
    }
    return std::u16string(runLength, marker);
}

// A label made only of digits, written as a footnote number would be written.
bool numberLike(std::u16string_view label)
{
    return std::all_of(label.begin(), label.end(), [](char16_t unit) { return unit >= u'0' && unit <= u'9'; }) &&
           (label.size() == 1 || label.front() != u'0');
}

bool asciiPunctuation(char16_t unit)
{
    return (unit >= u'!' && unit <= u'/') || (unit >= u':' && unit <= u'@') || (unit >= u'[' && unit <= u'`') ||
           (unit >= u'{' && unit <= u'~');
}

// Keeps a reference to an undefined label literal text in the rewritten source, by escaping every
// bracket in it that is not escaped yet. Escaping only the opening "[" would not settle: the
// freed "]" could pair with an earlier "[" ("[^[^b]"), and references nested in the label
// ("[^a [^c]]") would come to life on the next renumbering. The brackets inside the reference
// pair only among themselves, so escaping them all leaves every other pair as it was.
void keepLiteral(std::u16string_view source, TMBSlice reference, std::vector<Edit>& edits)
{
    const std::u16string_view text = sourceRange(source, reference.begin, reference.end);
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == u'\\' && index + 1 < text.size() && asciiPunctuation(text[index + 1])) {
            ++index;
        } else if (text[index] == u'[' || text[index] == u']') {
            edits.push_back({{reference.begin + index, reference.begin + index}, u"\\"});
        }
    }
}

std::uint64_t lineStart(std::u16string_view source, std::uint64_t offset)
{
    offset = std::min<std::uint64_t>(offset, source.size());
    while (offset > 0 && !lineBreak(source[offset - 1])) {
        --offset;
    }
    return offset;
}

// Where the line break before `lineBegin` (the start of a line) begins; `lineBegin` itself after
// the last line of a text without a final break.
std::uint64_t breakBefore(std::u16string_view source, std::uint64_t lineBegin)
{
    lineBegin = std::min<std::uint64_t>(lineBegin, source.size());
    if (lineBegin == 0 || !lineBreak(source[lineBegin - 1])) {
        return lineBegin;
    }
    const bool crlf = source[lineBegin - 1] == u'\n' && lineBegin > 1 && source[lineBegin - 2] == u'\r';
    return lineBegin - (crlf ? 2 : 1);
}

// A definition that stays without a number keeps its label, except that a label a footnote number
// could take gets a leading "0": the kept definition, coming first, must not take over a number
// handed out here.
void keepLabelClearOfNumbers(std::u16string_view source, const TMBBlock& definition, std::vector<Edit>& edits)
{
    if (!numberLike(definition.text)) {
        return;
    }
    const std::u16string_view opening = sourceRange(source, definition.source.begin, definition.source.end);
    const std::uint64_t labelBegin =
        definition.source.begin + std::min(opening.find_first_not_of(u" \t"), opening.size()) + 2;
    edits.push_back({{labelBegin, labelBegin}, u"0"});
}

// Whether the lines after a top-level definition could join the block before it once the definition
// is gone: the nearest block before it that is no definition (definitions take no lazy lines, and
// their indented lines would belong to this one) is a list or quote, and the block after it starts
// indented, is a paragraph right on the next line, or is another list or quote. Such a definition
// stays where it is, numbered in place even when the others are gathered.
bool holdsNeighboursApart(std::u16string_view source, const TMBBlockList& children, std::size_t index)
{
    if (index + 1 >= children.size()) {
        return false;
    }
    std::size_t before = index;
    while (before > 0 && children[before - 1].kind == TMBBlockKind::footnoteDefinition) {
        --before;
    }
    if (before == 0 ||
        (children[before - 1].kind != TMBBlockKind::list && children[before - 1].kind != TMBBlockKind::blockQuote)) {
        return false;
    }
    const TMBBlock& next = children[index + 1];
    const bool indented = next.source.begin < source.size() && isSpaceOrTab(source[next.source.begin]);
    const bool lazy = next.kind == TMBBlockKind::paragraph && next.source.begin == children[index].source.end;
    return indented || lazy || next.kind == children[before - 1].kind;
}

// The edits that remove the children of `parent` marked in `removed`. A child of the document starts
// its line and goes with its whole source. A nested child starts after the prefixes of its
// containers; removing only its source would join that prefix to the line after it ("    " to a
// paragraph outside the container, "> " to the next quote line). So each run of adjacent removed
// children goes with whole lines, unless its first line opens the parent: that line's markers
// stay, and the next child moves up behind them or, without one, a quote's markers stay alone on
// their line.
// Where removing would change how the rest parses, the definitions stay (and are listed in `kept`):
// a child after a blank line cannot move up behind the markers (an item opened by a blank line ends
// there), an item left empty cannot interrupt a paragraph and would join the text before it, and a
// top-level definition may be all that keeps the lines after it out of a container.
void removalEdits(std::u16string_view source, const TMBBlock& parent, const std::vector<bool>& removed,
                  std::vector<Edit>& edits, std::vector<const TMBBlock*>& kept)
{
    const TMBBlockList& children = parent.children;
    const auto keep = [&](std::size_t from, std::size_t to) {
        for (std::size_t index = from; index <= to; ++index) {
            keepLabelClearOfNumbers(source, children[index], edits);
            kept.push_back(&children[index]);
        }
    };
    for (std::size_t first = 0; first < children.size(); ++first) {
        if (!removed[first]) {
            continue;
        }
        if (parent.kind == TMBBlockKind::document) {
            if (holdsNeighboursApart(source, children, first)) {
                keep(first, first);
            } else {
                edits.push_back({children[first].source, {}});
            }
            continue;
        }
        std::size_t last = first;
        while (last + 1 < children.size() && removed[last + 1] &&
               lineStart(source, children[last + 1].source.begin) == children[last].source.end) {
            ++last;
        }
        const TMBSlice firstSource = children[first].source;
        const std::uint64_t end = children[last].source.end;
        const bool opensParent =
            first == 0 && lineStart(source, parent.source.begin) == lineStart(source, firstSource.begin);
        if (!opensParent) {
            edits.push_back({{lineStart(source, firstSource.begin), end}, {}});
        } else if (last + 1 < children.size() && lineStart(source, children[last + 1].source.begin) == end) {
            // Spaces left in front of the next child would widen the item's content indentation.
            const TMBSlice nextSource = children[last + 1].source;
            const std::u16string_view nextText = sourceRange(source, nextSource.begin, nextSource.end);
            const std::uint64_t nextContent =
                nextSource.begin + std::min(nextText.find_first_not_of(u" \t"), nextText.size());
            edits.push_back({{firstSource.begin, nextContent}, {}});
        } else if (last + 1 < children.size() || parent.kind == TMBBlockKind::listItem) {
            keep(first, last);
        } else {
            edits.push_back({{firstSource.begin, std::max(firstSource.begin, breakBefore(source, end))}, {}});
        }
        first = last;
    }
}

} // namespace

std::pair<std::u16string, std::uint64_t> Writer::number(std::uint64_t firstNumber, TMBFootnoteGathering gathering) const
{
    const auto labelNumber = [&](const Footnote& footnote) { return decimal(firstNumber + footnote.number - 1); };

    std::vector<Edit> edits; // labels and references
    std::vector<Edit> gatheredRemovals;
    std::vector<const TMBBlock*> placed(footnoteOrder.size(), nullptr);

    for (const Reference& site : footnoteSites) {
        if (site.footnote) {
            edits.push_back({site.source, u"[^" + labelNumber(*site.footnote) + u"]"});
        } else {
            keepLiteral(sourceText, site.source, edits);
        }
    }

    // A definition that would be removed (never referenced, or a later definition of a taken
    // label) stays when a numbered definition is nested in it: removing it would lose that
    // footnote's text. It is visited like any container, so only what nothing needs goes. It keeps
    // its label, except that a label a footnote number could take gets a leading "0": the kept
    // definition, coming first, must not take over a number handed out here.
    // Block nesting is bounded by the scanner's container limit, so plain recursion is safe.
    struct Visit {
        bool holdsNumbered = false; // the block is or holds a definition that keeps its text
        bool removed = false;
    };
    std::vector<const TMBBlock*> keptDefinitions; // kept top-level definitions without a number
    const auto visit = [&](const auto& self, const TMBBlock& block, const TMBBlock* parent,
                           std::size_t indexInParent) -> Visit {
        const bool top = parent && parent->kind == TMBBlockKind::document;
        bool holdsNumbered = false;
        std::vector<bool> removed(block.children.size(), false);
        for (std::size_t index = 0; index < block.children.size(); ++index) {
            const Visit child = self(self, block.children[index], &block, index);
            holdsNumbered = child.holdsNumbered || holdsNumbered;
            removed[index] = child.removed;
        }
        if (std::find(removed.begin(), removed.end(), true) != removed.end()) {
            std::vector<const TMBBlock*> kept;
            removalEdits(sourceText, block, removed, edits, kept);
            if (block.kind == TMBBlockKind::document) {
                keptDefinitions.insert(keptDefinitions.end(), kept.begin(), kept.end());
            }
        }
        if (block.kind != TMBBlockKind::footnoteDefinition) {
            return {holdsNumbered, false};
        }
        const Footnote& footnote = footnotes.at(TMBReferenceLabel(block.text));
        const bool numbered = footnote.definition == &block && footnote.number != 0;
        if (!numbered && !holdsNumbered) {
            return {false, true};
        }
        if (!numbered) {
            keepLabelClearOfNumbers(sourceText, block, edits);
            if (top) {
                keptDefinitions.push_back(&block);
            }
            return {true, false};
        }
        const std::u16string_view opening = sourceRange(sourceText, block.source.begin, block.source.end);
        const std::uint64_t labelBegin =
            block.source.begin + std::min(opening.find_first_not_of(u" \t"), opening.size()) + 2;
        edits.push_back({{labelBegin, labelBegin + block.text.size()}, labelNumber(footnote)});
        if (top && gathering == TMBFootnoteGathering::atEnd &&
            !holdsNeighboursApart(sourceText, parse.root.children, indexInParent)) {
            placed[footnote.number - 1] = &block;
            gatheredRemovals.push_back({block.source, {}});
        }
        return {true, false};
    };
    visit(visit, parse.root, nullptr, 0);
    std::sort(keptDefinitions.begin(), keptDefinitions.end(), std::less<>());

    std::vector<Edit> all = edits;
    all.insert(all.end(), gatheredRemovals.begin(), gatheredRemovals.end());
    sortEdits(edits);
    sortEdits(all);

    // With gathering the body ends after its last block, which is closed first if it runs on.
    const TMBBlock* lastBlock = nullptr;
    std::uint64_t cut = sourceText.size();
    if (!gatheredRemovals.empty()) {
        lastBlock = lastBodyBlock(sourceText, parse.root, keptDefinitions);
        cut = lastBlock ? lastBlock->source.end : 0;
    }
    std::u16string result = apply(sourceText, all, 0, cut);

    if (!gatheredRemovals.empty()) {
        const std::u16string_view newline = gatheringLineBreak(sourceText, result);
        const std::u16string closing = lastBlock ? closingLine(sourceText, *lastBlock) : std::u16string();
        if (!closing.empty()) {
            if (!lineBreak(result.back())) {
                result += newline;
            }
            result += closing;
        }
        if (!result.empty()) {
            if (!lineBreak(result.back())) {
                result += newline;
            }
            result += newline;
        }
        result += u"---";
        result += newline;
        for (const TMBBlock* definition : placed) {
            if (!definition) {
                continue;
            }
            std::u16string text = apply(sourceText, edits, definition->source.begin, definition->source.end);
            dropTrailingLineBreaks(text);
            result += newline;
            result += text;
            result += newline;
        }
    }
    if (sourceText.empty() || !lineBreak(sourceText.back())) {
        dropTrailingLineBreaks(result);
    }
    // A first line of exactly "---" opens front matter that a later "---" line closes: the gathered
    // one, or one that followed a removed definition. Unless the text opened with front matter, the
    // line is a thematic break, and one space before it keeps it one.
    const auto opensWithRule = [](std::u16string_view text) {
        return text.starts_with(u"---") && (text.size() == 3 || lineBreak(text[3]));
    };
    const bool frontMatter =
        !parse.root.children.empty() && parse.root.children.front().kind == TMBBlockKind::frontMatter;
    if (!frontMatter && opensWithRule(result) && (!gatheredRemovals.empty() || !opensWithRule(sourceText))) {
        result.insert(0, 1, u' ');
    }
    return {std::move(result), firstNumber + footnoteOrder.size()};
}

} // namespace detail

std::pair<std::u16string, std::uint64_t> TMBNumberFootnotes(std::u16string_view source, std::uint64_t firstNumber,
                                                            TMBDialect dialect, TMBFootnoteGathering gathering)
{
    detail::Writer writer(source, dialect, TMBHTMLOptions{.firstFootnote = 1});
    writer.run();
    return writer.number(firstNumber, gathering);
}

} // namespace TMB::Loftra
