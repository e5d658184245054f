// The document as a sequence of top-level blocks and heading sections: the list of sections, and the
// move of one top-level block to another place. A move keeps every block's text and the separators at
// their positions, repairs a separator where two blocks would run together, proves by a fresh scan
// that every block survived, keeps the links the moved blocks use, carries the selection along, and
// records only the stretch of text that the move changed.

#include "TMBCore/structure/BlockMoves.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra {
namespace {

using namespace detail;

// canvasSections reads headings and their extents from the parsed tree, while moveBlock rewrites
// the order of the blocks. The move splits the source into block cores and separators, works out
// which old block goes to which position, and has assemble join them and reparsed check the
// result. One round of separator repair is allowed before the move is refused. The selection is
// then carried over by source offsets or, if it has a projection, by offsets in the shown writing.
// commitRearranged makes the only change to the live session, so an earlier exception leaves it
// untouched.
bool metadata(const TMBBlock& block)
{
    return block.kind == TMBBlockKind::referenceDefinition || block.kind == TMBBlockKind::frontMatter;
}

// Offsets count from the start of the top-level block, so the records of a block compare equal
// wherever it lands.
struct LinkRecord {
    TMBInlineKind kind = TMBInlineKind::link;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::u16string source;
    std::u16string destination;
    std::u16string title;

    friend bool operator==(const LinkRecord&, const LinkRecord&) = default;
};

// Collects links and images at any depth of the block, with their resolved destinations. The walk
// goes on inside a link, which may hold an image, but not inside an image. Comparing the lists
// before and after a move shows whether a reference now resolves differently, even though its own
// source is unchanged.
std::vector<LinkRecord> linkRecords(std::u16string_view source, const TMBBlock& topLevel)
{
    std::vector<LinkRecord> records;
    walkBlocks(topLevel, [&](const TMBBlock& block, const std::vector<const TMBBlock*>&) {
        walkInlines(block.inlines, 0, [&](const TMBInline& node, int) -> std::optional<int> {
            if (node.kind == TMBInlineKind::link || node.kind == TMBInlineKind::image) {
                records.push_back(
                    {.kind = node.kind,
                     .begin = node.source.begin - topLevel.source.begin,
                     .end = node.source.end - topLevel.source.begin,
                     .source = std::u16string(source.substr(node.source.begin, node.source.end - node.source.begin)),
                     .destination = node.text,
                     .title = node.title()});
                if (node.kind == TMBInlineKind::image)
                    return std::nullopt;
            }
            return 0;
        });
        return WalkStep::descend;
    });
    return records;
}

// Both lists are indexed by new position, not by old block index: the core at position i runs from
// coreStarts[i] to separatorStarts[i]. They fit only the text they were built with, so a changed
// separator calls for a new assembly.
struct Assembly {
    std::u16string text;
    std::vector<std::uint64_t> coreStarts;      // per position
    std::vector<std::uint64_t> separatorStarts; // per position
};

// Cores are taken through `placement`, separators by position. Cores `# A`, `B`, `# C` with
// separators `\n\n`, `\n` and an empty one, placed as {2, 0, 1}, give `# C\n\n# A\nB`, with
// coreStarts {0, 5, 9} and separatorStarts {3, 8, 10}. A last block without a line ending thus
// gains a separator when it moves up.
Assembly assemble(std::u16string_view prefix, const std::vector<std::u16string_view>& cores,
                  const std::vector<std::u16string>& separators, const std::vector<std::size_t>& placement)
{
    Assembly assembly;
    assembly.text = prefix;
    for (std::size_t i = 0; i < placement.size(); ++i) {
        assembly.coreStarts.push_back(assembly.text.size());
        assembly.text += cores[placement[i]];
        assembly.separatorStarts.push_back(assembly.text.size());
        assembly.text += separators[i];
    }
    return assembly;
}

// Whether every block reappears at its place with its kind and text; marks the separators to repair.
bool reparsed(const Assembly& assembly, const std::vector<std::u16string_view>& cores,
              const std::vector<TMBBlockKind>& kinds, const std::vector<std::size_t>& placement,
              std::vector<bool>* marks)
{
    const TMBParseResult parsed = TMBBlockAtlas().scan(assembly.text, TMBDialect::writing);
    const auto& blocks = parsed.root.children;
    // A differing block count fails the check even if each expected block is found, but it marks
    // no separator by itself.
    bool passed = blocks.size() == placement.size();
    std::size_t next = 0;
    for (std::size_t i = 0; i < placement.size(); ++i) {
        const std::uint64_t start = assembly.coreStarts[i];
        // Blocks that begin between two expected starts are skipped, so one misread block does not
        // throw off the comparison of those after it.
        while (next < blocks.size() && blocks[next].source.begin < start)
            ++next;
        // No block starts here, so this one was probably absorbed by what precedes it, and the
        // separator in front is marked.
        if (next >= blocks.size() || blocks[next].source.begin != start) {
            passed = false;
            if (marks && i > 0)
                (*marks)[i - 1] = true;
            continue;
        }
        const TMBBlock& found = blocks[next];
        const TMBSlice core = blockCore(assembly.text, found);
        // The block starts in the right place but reads differently, for instance because it took
        // in its successor. `A` and `B` joined by a single `\n` parse as one paragraph `A\nB`, so
        // the separator after `A` is marked.
        if (found.kind != kinds[placement[i]] ||
            std::u16string_view(assembly.text).substr(core.begin, core.end - core.begin) != cores[placement[i]]) {
            passed = false;
            if (marks && i + 1 < placement.size())
                (*marks)[i] = true;
        }
    }
    return passed;
}

// A CRLF pair counts once, at its `\n`; a lone `\r` counts too. `\r\n\n` therefore gives 2.
std::size_t lineBreakCount(std::u16string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')))
            ++count;
    return count;
}

} // namespace

namespace detail {

// Spans from the first to the last non-empty visual block within the block's source. A block that
// shows nothing gets an empty range at the visual offset of its start, so callers must expect zero
// length.
TMBSlice writingRangeOf(const TMBLoftraSession& session, const TMBBlock& block)
{
    std::optional<TMBSlice> range;
    for (const TMBVisualBlock& visual : mapOf(session).blocks) {
        if (visual.source.begin < block.source.begin || visual.source.end > block.source.end ||
            visual.visual.begin == visual.visual.end)
            continue;
        range = range ? TMBSlice{std::min<std::uint64_t>(range->begin, visual.visual.begin),
                                 std::max<std::uint64_t>(range->end, visual.visual.end)}
                      : TMBSlice(visual.visual);
    }
    if (range)
        return *range;
    const std::uint64_t at = mapOf(session).visualOffset(block.source.begin);
    return {at, at};
}

// Narrows the edit to the stretch between the common prefix and suffix. `after` must already hold
// offsets in the new text. The buffer is replaced and parsed again here, so blocks and views taken
// from the session earlier must not be used afterwards.
void commitRearranged(TMBLoftraSession& session, std::u16string_view text, TMBSelectionSet after)
{
    const std::u16string_view live = sourceOf(session);
    std::size_t prefix = 0;
    const std::size_t shorter = std::min(live.size(), text.size());
    while (prefix < shorter && live[prefix] == text[prefix])
        ++prefix;
    // The bound keeps the suffix from overlapping the prefix in the shorter text. For `aa`
    // becoming `aaa` the prefix takes 2 units and the suffix 0, leaving an insertion of one `a` at
    // 2.
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && live[live.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    // Two different characters can share a high surrogate, which leaves the prefix ending inside a
    // pair. Stepping back keeps the edit on whole characters.
    if (prefix > 0 && prefix < live.size() && isLowSurrogate(live[prefix]))
        --prefix;
    std::size_t liveEnd = live.size() - suffix;
    std::size_t textEnd = text.size() - suffix;
    // Characters can also share just the low surrogate. That unit belongs to the common suffix, so
    // both ends move past it together.
    if (liveEnd < live.size() && isLowSurrogate(live[liveEnd])) {
        ++liveEnd;
        ++textEnd;
    }
    session.buffer.replace({prefix, liveEnd}, std::u16string(text.substr(prefix, textEnd - prefix)),
                           session.buffer.selection, std::move(after));
    session.parse();
}

} // namespace detail

// A section runs to the next top-level heading of the same or a higher rank, or to the end of the
// source, so sections nest. With levels 1, 2, 2, 1 the first ends at the fourth heading and the
// second at the third. Text before the first heading belongs to no section. The title is the shown
// text, empty if no visual block matches the heading.
std::vector<TMBCanvasSection> TMBLoftraSession::canvasSections() const
{
    const auto& blocks = rootOf(*this).children;
    const std::u16string_view source = sourceOf(*this);
    std::vector<TMBCanvasSection> sections;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TMBBlock& heading = blocks[i];
        if (heading.kind != TMBBlockKind::heading)
            continue;
        std::uint64_t end = source.size();
        for (std::size_t j = i + 1; j < blocks.size(); ++j)
            if (blocks[j].kind == TMBBlockKind::heading && blocks[j].level <= heading.level) {
                end = blocks[j].source.begin;
                break;
            }
        std::u16string title;
        for (const TMBVisualBlock& visual : mapOf(*this).blocks)
            if (isKind(visual, TMBBlockKind::heading) && visual.source == heading.source) {
                title = mapOf(*this).text->view().substr(visual.visual.begin, visual.visual.end - visual.visual.begin);
                break;
            }
        sections.push_back({.source = {heading.source.begin, end},
                            .blockIndex = i,
                            .level = heading.level,
                            .title = std::move(title)});
    }
    return sections;
}

// `to` names a gap in the old order: the block goes before old block `to`, or last when `to`
// equals the block count. Both `from` and `from + 1` therefore mean its present place. Refusals
// are thrown before anything is written.
void TMBLoftraSession::moveBlock(std::uint64_t from, std::uint64_t to)
{
    const auto& blocks = rootOf(*this).children;
    const std::size_t n = blocks.size();
    if (from >= n || to > n)
        throw std::out_of_range("Canvas block index exceeds document");
    if (metadata(blocks[from]))
        throw std::invalid_argument("Canvas metadata cannot be moved");
    if (to == from || to == from + 1)
        return;
    if (to < n && metadata(blocks[to]))
        throw std::invalid_argument("Canvas cannot move a block before metadata");

    // Metadata keeps its index and the other blocks fill the remaining places in their new order.
    // With metadata at index 2 of four blocks, moving 0 to 4 makes `movable` {1, 3, 0} and
    // `placement` {1, 3, 2, 0}, which maps new position to old index.
    std::vector<std::size_t> movable;
    for (std::size_t i = 0; i < n; ++i)
        if (!metadata(blocks[i]) && i != from)
            movable.push_back(i);
    const auto insertAt =
        to == n ? movable.end() : std::find(movable.begin(), movable.end(), static_cast<std::size_t>(to));
    movable.insert(insertAt, from);
    std::vector<std::size_t> placement(n);
    for (std::size_t j = 0, next = 0; j < n; ++j)
        placement[j] = metadata(blocks[j]) ? j : movable[next++];
    // The order can still be unchanged here, as when only metadata lies between the block and its
    // target.
    bool identity = true;
    for (std::size_t j = 0; j < n; ++j)
        identity = identity && placement[j] == j;
    if (identity)
        return;

    const std::u16string_view source = sourceOf(*this);
    const std::u16string_view prefix = source.substr(0, blocks.front().source.begin);
    std::vector<std::u16string_view> cores;
    std::vector<std::u16string> separators;
    std::vector<TMBBlockKind> kinds;
    std::vector<TMBSlice> coreSlices;
    // Prefix, cores and separators cover the source without gaps, and the last separator runs to
    // its end. The cores are views into the live text, so they must be used before the commit.
    for (std::size_t i = 0; i < n; ++i) {
        const TMBSlice core = blockCore(source, blocks[i]);
        const std::uint64_t next = i + 1 < n ? blocks[i + 1].source.begin : source.size();
        coreSlices.push_back(core);
        cores.push_back(source.substr(core.begin, core.end - core.begin));
        separators.emplace_back(source.substr(core.end, next - core.end));
        kinds.push_back(blocks[i].kind);
    }
    Assembly assembly = assemble(prefix, cores, separators, placement);
    std::vector<bool> marks(n, false);
    if (!reparsed(assembly, cores, kinds, placement, &marks)) {
        // A marked separator with at most one line break gets one more, in its own line-ending
        // style: `\r\n` becomes `\r\n\r\n`. One with two or more already holds a blank line, so
        // another would not help. The text after the last block is left alone.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (!marks[i] || lineBreakCount(separators[i]) > 1)
                continue;
            const std::size_t firstBreak = separators[i].find_first_of(u"\r\n");
            separators[i] +=
                firstBreak == std::u16string::npos ? std::u16string(u"\n") : lineEndingFrom(separators[i], firstBreak);
        }
        assembly = assemble(prefix, cores, separators, placement);
        if (!reparsed(assembly, cores, kinds, placement, nullptr))
            throw std::invalid_argument("Canvas move would merge or reinterpret Markdown blocks");
    }

    // Without reference definitions a link carries its own destination, so there is nothing to
    // compare. The copy costs a full parse and is built just for this check or for a projected
    // selection.
    const bool references = !parseResult()->references.empty();
    const bool projected = buffer.selection.projection.has_value();
    std::optional<TMBLoftraSession> candidate;
    if (references || projected)
        candidate.emplace(assembly.text);
    if (references) {
        const auto& moved = rootOf(*candidate).children;
        for (std::size_t i = 0; i < n; ++i)
            if (i >= moved.size() || linkRecords(source, blocks[placement[i]]) != linkRecords(assembly.text, moved[i]))
                throw std::invalid_argument("Canvas move would change a used Link or Image destination or title");
    }

    // The inverse of `placement`, from old index to new position: {2, 0, 1} gives {1, 2, 0}.
    std::vector<std::size_t> positionOf(n);
    for (std::size_t i = 0; i < n; ++i)
        positionOf[placement[i]] = i;
    TMBSelectionSet after;
    if (!projected) {
        std::vector<MovedRegion> regions{{.before = {0, prefix.size()}, .after = {0, prefix.size()}}};
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t coreStart = assembly.coreStarts[positionOf[k]];
            regions.push_back({.before = coreSlices[k], .after = {coreStart, coreStart + cores[k].size()}});
            const std::uint64_t oldSeparator = coreSlices[k].end;
            // A core's region follows the block, while a separator's stays at its position. The
            // old length is used on both sides because a repaired separator has grown at its end,
            // and offsets within the old part still fit.
            const std::uint64_t oldLength = (k + 1 < n ? blocks[k + 1].source.begin : source.size()) - oldSeparator;
            regions.push_back({.before = {oldSeparator, oldSeparator + oldLength},
                               .after = {assembly.separatorStarts[k], assembly.separatorStarts[k] + oldLength}});
        }
        after = movedSelection(buffer.selection, regions,
                               {.skipEmpty = true,
                                .oldLength = source.size(),
                                .newLength = assembly.text.size(),
                                .zeroStays = true,
                                .refusal = "Canvas selection has no owned source boundary",
                                .outOfRange = true});
    } else {
        const auto& moved = rootOf(*candidate).children;
        if (moved.size() != n)
            throw std::invalid_argument("Canvas move cannot retain the selected block projection");
        const std::u16string_view oldWriting = mapOf(*this).text->view();
        const std::u16string_view newWriting = mapOf(*candidate).text->view();
        std::vector<TMBSlice> oldRanges(n);
        std::vector<TMBSlice> newRanges(n);
        // A projected selection is carried through the shown writing, which works only if each
        // block shows exactly the same text at its new place.
        for (std::size_t i = 0; i < n; ++i) {
            oldRanges[i] = writingRangeOf(*this, blocks[i]);
            newRanges[i] = writingRangeOf(*candidate, moved[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const TMBSlice old = oldRanges[placement[i]];
            const TMBSlice now = newRanges[i];
            if (oldWriting.compare(old.begin, old.end - old.begin, newWriting, now.begin, now.end - now.begin) != 0)
                throw std::invalid_argument("Canvas move cannot retain the selected block projection");
        }
        std::vector<MovedRegion> regions;
        // An offset keeps its distance from the start of its region, so the two sides must have
        // equal length.
        const auto addRegion = [&](TMBSlice before, TMBSlice afterRange) {
            if (before.end - before.begin != afterRange.end - afterRange.begin)
                throw std::invalid_argument("Canvas move cannot retain a selected projection boundary");
            regions.push_back({.before = before, .after = afterRange});
        };
        std::optional<std::size_t> previous;
        for (std::size_t k = 0; k < n; ++k) {
            if (oldRanges[k].begin == oldRanges[k].end)
                continue;
            // The gap between two shown blocks stays with its position, as separators do in the
            // source, while the block's own range goes to its new position.
            if (previous)
                addRegion({oldRanges[*previous].end, oldRanges[k].begin},
                          {newRanges[*previous].end, newRanges[k].begin});
            addRegion(oldRanges[k], newRanges[positionOf[k]]);
            previous = k;
        }
        if (previous)
            addRegion({oldRanges[*previous].end, oldWriting.size()}, {newRanges[*previous].end, newWriting.size()});
        const TMBSelectionSet movedWriting =
            movedSelection(visualSelectionSet(), regions,
                           {.skipEmpty = false,
                            .oldLength = oldWriting.size(),
                            .newLength = newWriting.size(),
                            .zeroStays = false,
                            .refusal = "Canvas projected selection has no owned move boundary"});
        // The moved offsets refer to the new writing, so the copy parsed from the new text has to
        // map them to source, not the live session.
        after = candidate->mappedSourceSet(movedWriting);
    }
    commitRearranged(*this, assembly.text, std::move(after));
}

} // namespace TMB::Loftra
