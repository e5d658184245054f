// The one path from a paragraph, heading or table cell to its inline content, shared by the HTML
// writer, the heading anchors and the editing session: the block's content lines are joined into one
// text, the inline weaver parses it, and every slice of the result is mapped back to the source
// through a table that records, per unit of the joined text, the source range it came from. Most
// paragraphs need no table: their lines follow one another with one line feed between them, so the
// joined text is the source's own slice, which the weaver reads in place.

#include "TMBCore/markdown/InlineWeaving.h"
#include "TMBCore/markdown/TMBInlineWeaver.h"
#include "TMBCore/markdown/TextUnits.h"
#include "TMBCore/markdown/WovenInlines.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace detail {

// The joined content text of one block and, per unit, the source range that produced it.
struct BlockContent {
    std::u16string text;
    std::vector<TMBSlice> units;

    void append(char16_t unit, TMBSlice from)
    {
        text.push_back(unit);
        units.push_back(from);
    }

    std::uint64_t start(std::uint64_t offset) const
    {
        return offset < units.size() ? units[offset].begin : units.back().end;
    }

    TMBSlice slice(TMBSlice content) const
    {
        if (content.end > content.begin)
            return {start(content.begin), units[content.end - 1].end};
        return {start(content.begin), start(content.begin)};
    }
};

} // namespace detail

namespace {

using detail::BlockContent;

constexpr const char* contentOutOfRangeMessage = "block content exceeds source";

// Whether the block's lines, joined, are the source slice they span: no indentation put back, each
// line after the first starting right after the line feed that ended the one before, and no cell
// escapes to read.
bool joinsToSourceSlice(const TMBBlock& block, std::u16string_view source)
{
    if (block.kind == TMBBlockKind::tableCell || block.lines.empty())
        return false;
    for (std::size_t j = 0; j < block.lines.size(); ++j) {
        const TMBSlice line = block.lines[j];
        if (line.end < line.begin || line.end > source.size())
            throw std::out_of_range(contentOutOfRangeMessage);
        if (j < block.indents.size() && block.indents[j] != 0)
            return false;
        if (j > 0) {
            const std::uint64_t previousEnd = block.lines[j - 1].end;
            if (line.begin != previousEnd + 1 || source[previousEnd] != u'\n')
                return false;
        }
    }
    return true;
}

BlockContent joinedContent(const TMBBlock& block, std::u16string_view source)
{
    BlockContent content;
    const bool tableCell = block.kind == TMBBlockKind::tableCell;
    std::size_t length = block.lines.empty() ? 0 : block.lines.size() - 1;
    for (std::size_t j = 0; j < block.lines.size(); ++j)
        length += (j < block.indents.size() ? block.indents[j] : 0) +
                  (block.lines[j].end > block.lines[j].begin ? block.lines[j].end - block.lines[j].begin : 0);
    content.text.reserve(length);
    content.units.reserve(length);
    for (std::size_t j = 0; j < block.lines.size(); ++j) {
        const TMBSlice line = block.lines[j];
        if (line.end < line.begin || line.end > source.size())
            throw std::out_of_range(contentOutOfRangeMessage);
        if (j > 0)
            content.append(u'\n', {block.lines[j - 1].end, line.begin});
        if (j < block.indents.size())
            for (std::uint32_t space = 0; space < block.indents[j]; ++space)
                content.append(u' ', {line.begin, line.begin});
        std::uint64_t k = line.begin;
        while (k < line.end) {
            // A table cell's "\|" is a literal pipe of the cell's content; "\\" stays two backslashes there.
            if (tableCell && source[k] == u'\\' && k + 1 < line.end) {
                if (source[k + 1] == u'|') {
                    content.append(u'|', {k, k + 2});
                    k += 2;
                    continue;
                }
                if (source[k + 1] == u'\\') {
                    content.append(u'\\', {k, k + 1});
                    content.append(u'\\', {k + 1, k + 2});
                    k += 2;
                    continue;
                }
            }
            content.append(source[k], {k, k + 1});
            ++k;
        }
    }
    return content;
}

std::uint64_t length(TMBSlice slice)
{
    return slice.end - slice.begin;
}

// Makes a text piece's text its units of the joined content, which are the source units it covers
// unless the joining changed them (a line break ended by CR read as LF).
void assignPieceText(TMBInlineText& text, std::u16string_view units, std::u16string_view source, TMBSlice covered)
{
    const std::u16string_view sourceUnits = source.substr(covered.begin, covered.end - covered.begin);
    if (sourceUnits == units)
        text.assignSourceUnits(sourceUnits);
    else if (text.view() != units)
        text.assign(units);
}

// Cuts a childless text node wherever its units stop mapping to consecutive single source units.
void appendTextPieces(std::vector<TMBInline>& out, TMBInline&& node, const BlockContent& content,
                      std::u16string_view source)
{
    std::uint64_t x = node.content.begin;
    const std::uint64_t end = std::min<std::uint64_t>(node.content.end, content.units.size());
    while (x < end) {
        std::uint64_t last = x;
        if (length(content.units[x]) <= 1) {
            while (last + 1 < end && length(content.units[last + 1]) == length(content.units[x]) &&
                   content.units[last + 1].begin == content.units[last].end)
                ++last;
        }
        const TMBSlice covered{content.units[x].begin, content.units[last].end};
        const std::u16string_view units = std::u16string_view(content.text).substr(x, last + 1 - x);
        if (x == node.content.begin && last + 1 == end && std::u16string_view(node.text) == units) {
            // One piece: the node itself, its text already the piece's units.
            node.source = covered;
            node.content = covered;
            assignPieceText(node.text, units, source, covered);
            out.push_back(std::move(node));
            return;
        }
        TMBInline piece;
        piece.kind = node.kind;
        piece.source = covered;
        piece.content = covered;
        assignPieceText(piece.text, units, source, covered);
        piece.rare = node.rare;
        out.push_back(std::move(piece));
        x = last + 1;
    }
}

// In a table cell the pipe escape leaves a code span an even run of backslashes before its pipe; the
// writing text halves the run, each remaining backslash standing for two.
void undoubleCellCodeSpan(TMBInline& node)
{
    const std::u16string_view text = node.text;
    const std::vector<TMBSlice>& unitSources = node.unitSources();
    const bool mapped = unitSources.size() == text.size() && !text.empty();
    std::u16string rebuilt;
    std::vector<TMBSlice> sources;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'\\') {
            rebuilt.push_back(text[i]);
            if (mapped)
                sources.push_back(unitSources[i]);
            ++i;
            continue;
        }
        std::size_t run = i;
        while (run < text.size() && text[run] == u'\\')
            ++run;
        const bool halve = run < text.size() && text[run] == u'|' && (run - i) % 2 == 0;
        for (std::size_t k = i; k < run; k += halve ? 2 : 1) {
            rebuilt.push_back(u'\\');
            if (mapped)
                sources.push_back(halve ? TMBSlice{unitSources[k].begin, unitSources[k + 1].end} : unitSources[k]);
        }
        i = run;
    }
    node.text = rebuilt;
    node.setUnitSources(std::move(sources));
}

// A node other than a text leaf whose text is its content's units as they stand (raw HTML, most code
// spans and inline math) borrows them where the text being parsed is kept.
void borrowVerbatimText(TMBInlineText& text, TMBSlice content, std::u16string_view source)
{
    if (text.size() != content.end - content.begin || text.borrowed() || content.end > source.size())
        return;
    const std::u16string_view units = source.substr(content.begin, content.end - content.begin);
    if (text.view() == units)
        text.assignSourceUnits(units);
}

bool isTextLeaf(const TMBInline& node)
{
    return node.kind == TMBInlineKind::text && node.children.empty();
}

// Calls `visit` on `nodes` and then on every children list below them, each list before the lists of its
// nodes' children, so that a visit may replace a list's nodes before their children are reached. Emphasis
// nests without limit inside one paragraph, so the walk keeps its own stack of node lists.
template <typename List, typename Visit>
void eachNodeList(List& nodes, const Visit& visit)
{
    std::vector<TMBIndirectVector<TMBInline>*> pending;
    const auto visitList = [&](auto& list) {
        visit(list);
        for (TMBInline& node : list)
            if (!node.children.empty())
                pending.push_back(&node.children);
    };
    visitList(nodes);
    while (!pending.empty()) {
        TMBIndirectVector<TMBInline>& list = *pending.back();
        pending.pop_back();
        visitList(list);
    }
}

// Nodes woven from the source's own slice (ending at `end`) already carry source offsets; as when
// cut into pieces, a text leaf that covers no unit goes and one whose text differs from the units it
// covers takes them; any other node whose text is its content's units borrows them too.
template <typename List>
void keepCoveredText(List& nodes, std::u16string_view source, std::uint64_t end)
{
    eachNodeList(nodes, [&](auto& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [end](const TMBInline& node) {
                                      return isTextLeaf(node) &&
                                             node.content.begin >= std::min<std::uint64_t>(node.content.end, end);
                                  }),
                   list.end());
        for (TMBInline& node : list) {
            if (isTextLeaf(node)) {
                const TMBSlice covered{node.content.begin, std::min<std::uint64_t>(node.content.end, end)};
                node.text.assignSourceUnits(source.substr(covered.begin, covered.end - covered.begin));
                node.source = covered;
                node.content = covered;
                continue;
            }
            borrowVerbatimText(node.text, node.content, source);
        }
    });
}

// Whether `units` are the single units of `content`, one after another.
bool mapsOneToOne(const std::vector<TMBSlice>& units, TMBSlice content)
{
    if (units.size() != content.end - content.begin)
        return false;
    std::uint64_t at = content.begin;
    for (const TMBSlice unit : units) {
        if (unit.begin != at || unit.end != at + 1)
            return false;
        ++at;
    }
    return true;
}

// Maps woven nodes from content offsets to source offsets.
void mapToSource(std::vector<TMBInline>& nodes, const BlockContent& content, std::u16string_view source,
                 TMBCellCodeSpanEscapes cellCodeSpans)
{
    eachNodeList(nodes, [&](auto& list) {
        std::vector<TMBInline> mapped;
        mapped.reserve(list.size());
        for (TMBInline& node : list) {
            if (node.kind == TMBInlineKind::text && node.children.empty()) {
                appendTextPieces(mapped, std::move(node), content, source);
                continue;
            }
            // A span verbatim in the joined content stays verbatim where its units map one to one onto
            // consecutive source units (its text holds no line break, which the joining would change).
            const bool verbatim = node.kind == TMBInlineKind::codeSpan && node.unitSources().empty();
            if (verbatim)
                node.setUnitSources(TMBCodeSpanUnitSources(node));
            node.source = content.slice(node.source);
            node.content = content.slice(node.content);
            for (TMBSlice& unit : node.editedUnitSources())
                unit = content.slice(unit);
            if (cellCodeSpans == TMBCellCodeSpanEscapes::halved && node.kind == TMBInlineKind::codeSpan)
                undoubleCellCodeSpan(node);
            if (verbatim && mapsOneToOne(node.unitSources(), node.content))
                node.setUnitSources({});
            mapped.push_back(std::move(node));
        }
        list = std::move(mapped);
    });
}

} // namespace

namespace detail {

WovenBlock::WovenBlock(WovenInlines nodes, std::u16string_view source, std::uint64_t end,
                       std::unique_ptr<BlockContent> joined, TMBBlockKind kind)
    : nodes_(std::move(nodes)),
      source_(source),
      end_(end),
      joined_(std::move(joined)),
      tableCell_(kind == TMBBlockKind::tableCell)
{
}

WovenBlock::WovenBlock(WovenBlock&&) noexcept = default;
WovenBlock::~WovenBlock() = default;

std::u16string_view WovenBlock::text() const
{
    return joined_ ? std::u16string_view(joined_->text) : source_;
}

std::vector<TMBInline> WovenBlock::modelNodes(TMBCellCodeSpanEscapes cellCodeSpans) &&
{
    if (joined_) {
        std::vector<TMBInline> nodes = toInlines(std::move(nodes_), joined_->text, LeafText::covered);
        mapToSource(nodes, *joined_, source_, tableCell_ ? cellCodeSpans : TMBCellCodeSpanEscapes::asRendered);
        return nodes;
    }
    // Text leaves take the units they cover as they are made; what lies below the records is
    // finished here.
    for (TMBInline& held : nodes_.held) {
        if (!isTextLeaf(held)) {
            borrowVerbatimText(held.text, held.content, source_);
            keepCoveredText(held.children, source_, end_);
        }
    }
    return toInlines(std::move(nodes_), source_, LeafText::covered);
}

std::vector<TMBInline> WovenBlock::takeHeld(std::int32_t index)
{
    std::vector<TMBInline> nodes;
    nodes.push_back(std::move(nodes_.held[static_cast<std::size_t>(index)]));
    if (joined_)
        mapToSource(nodes, *joined_, source_, TMBCellCodeSpanEscapes::asRendered);
    else
        keepCoveredText(nodes, source_, end_);
    return nodes;
}

std::optional<WovenBlock> weaveBlock(std::u16string_view source, const TMBBlock& block,
                                     const std::map<std::u16string, TMBReference>& references, TMBDialect dialect)
{
    if (joinsToSourceSlice(block, source)) {
        const TMBSlice slice{block.lines.front().begin, block.lines.back().end};
        if (slice.begin == slice.end)
            return std::nullopt;
        WeaveContext context(source, slice, references, dialect);
        Weaver weaver(context, nullptr, slice, 0, Links::allowed, WeaveRole::building);
        return WovenBlock(weaver.weave(), source, slice.end, nullptr, block.kind);
    }
    auto content = std::make_unique<BlockContent>(joinedContent(block, source));
    if (content->text.empty())
        return std::nullopt;
    const std::u16string_view text = content->text;
    const TMBSlice slice{0, text.size()};
    WeaveContext context(text, slice, references, dialect);
    Weaver weaver(context, nullptr, slice, 0, Links::allowed, WeaveRole::building);
    return WovenBlock(weaver.weave(), source, slice.end, std::move(content), block.kind);
}

} // namespace detail

std::optional<std::vector<TMBInline>> TMBBlockInlines(std::u16string_view source, const TMBBlock& block,
                                                      const std::map<std::u16string, TMBReference>& references,
                                                      TMBDialect dialect, TMBCellCodeSpanEscapes cellCodeSpans)
{
    std::optional<detail::WovenBlock> woven = detail::weaveBlock(source, block, references, dialect);
    if (!woven)
        return std::nullopt;
    return std::move(*woven).modelNodes(cellCodeSpans);
}

void TMBWeaveBlockInlines(TMBBlock& block, std::u16string_view source, std::shared_ptr<const std::u16string> storage,
                          const std::map<std::u16string, TMBReference>& references, TMBDialect dialect,
                          TMBCellCodeSpanEscapes cellCodeSpans)
{
    const TMBKeptUnits kept(storage.get());
    if (auto nodes = TMBBlockInlines(source, block, references, dialect, cellCodeSpans))
        block.inlines.assign(std::move(*nodes), kept.lent() ? std::move(storage) : nullptr);
}

} // namespace TMB::Loftra
