// Replacing a writing range inside paragraphs and headings by plain text: the typed text is written as
// an escaped literal, the emphasis and link delimiters the range cuts are written again around it, code
// spans get a fence long enough for their new content, and blanks or flanking characters that would
// change how a delimiter run reads are written as decimal character references. The session it runs on
// gets one minimal revision; its caller proves the result. Everything is read and written within the
// top-level blocks the edit touches (of a list, the items it touches), so an edit costs the size of its
// blocks, not of the document.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <map>
#include <ranges>
#include <stdexcept>
#include <unordered_map>

namespace TMB::Loftra {
namespace detail {
namespace {

bool delimited(TMBInlineKind kind)
{
    switch (kind) {
    case TMBInlineKind::emphasis:
    case TMBInlineKind::strong:
    case TMBInlineKind::strikethrough:
    case TMBInlineKind::link:
    case TMBInlineKind::inlineMath:
    case TMBInlineKind::highlight:
    case TMBInlineKind::wikiLink:
    case TMBInlineKind::footnoteReference:
        return true;
    default:
        return false;
    }
}

bool emphasisLike(TMBInlineKind kind)
{
    return kind == TMBInlineKind::emphasis || kind == TMBInlineKind::strong || kind == TMBInlineKind::strikethrough ||
           kind == TMBInlineKind::highlight;
}

struct Atom {
    const TMBInline* node = nullptr;
    TMBSlice writing;
};

// Where an inline's delimiters stand in the candidate text, once known.
struct Seams {
    std::optional<std::uint64_t> openingBegin;
    std::optional<std::uint64_t> openingEnd;
    std::optional<std::uint64_t> closingBegin;
    std::optional<std::uint64_t> closingEnd;
};

bool meets(TMBSlice block, TMBSlice range)
{
    return block.end >= range.begin && block.begin <= range.end;
}

// The blocks an edit in a source range reads and rewrites: the top-level blocks the range touches, and of
// a list among them only the items it touches (the whole list when it touches none). Nothing inline
// crosses an item's edge, so an edit in one item of a long list costs that item.
std::vector<const TMBBlock*> touchedUnits(const TMBLoftraSession& session, TMBSlice touched)
{
    const auto meeting = [touched](const TMBBlockList& blocks) {
        std::vector<const TMBBlock*> met;
        auto block = std::partition_point(blocks.begin(), blocks.end(), [touched](const TMBBlock& child) {
            return child.source.end < touched.begin;
        });
        for (; block != blocks.end() && block->source.begin <= touched.end; ++block)
            met.push_back(&*block);
        return met;
    };
    std::vector<const TMBBlock*> units;
    for (const TMBBlock* top : meeting(rootOf(session).children)) {
        const std::vector<const TMBBlock*> items =
            top->kind == TMBBlockKind::list ? meeting(top->children) : std::vector<const TMBBlock*>{};
        if (items.empty())
            units.push_back(top);
        units.insert(units.end(), items.begin(), items.end());
    }
    return units;
}

// The source of the blocks an edit in a source range touches, from the first one's start to the last one's
// end, as touchedRootBlocks gives it for the top-level blocks.
TMBSlice unitsSpan(const TMBLoftraSession& session, TMBSlice touched)
{
    const std::vector<const TMBBlock*> units = touchedUnits(session, touched);
    if (units.empty())
        return touched;
    return {std::min<std::uint64_t>(units.front()->source.begin, touched.begin),
            std::max<std::uint64_t>(units.back()->source.end, touched.end)};
}

// The inlines of the blocks an edit touches, with their writing ranges: of a table, only the cells the edit
// may reach, as a table may hold hundreds of thousands.
class AtomIndex {
public:
    // `touched` is the source of the edit's writing range `visual`.
    AtomIndex(const TMBLoftraSession& session, TMBSlice touched, TMBSlice visual) : map(mapOf(session))
    {
        const std::vector<const TMBBlock*> blocks = touchedUnits(session, touched);
        if (blocks.empty())
            return;
        covered = TMBSlice{blocks.front()->source.begin, blocks.back()->source.end};
        std::vector<const TMBBlock*> read;
        for (const TMBBlock* top : blocks) {
            if (top->kind != TMBBlockKind::table) {
                read.push_back(top);
                continue;
            }
            // A table and its rows hold no inlines of their own.
            for (const TMBBlock& row : meeting(top->children, touched, visual))
                for (const TMBBlock& cell : meeting(row.children, touched, visual))
                    read.push_back(&cell);
        }
        if (read.empty())
            return;
        readSpan = TMBSlice{read.front()->source.begin, read.back()->source.end};
        for (const TMBBlock* top : read)
            walkBlocks(*top, [&](const TMBBlock& inner, const std::vector<const TMBBlock*>&) {
                collect(inner);
                if ((inner.kind == TMBBlockKind::paragraph || inner.kind == TMBBlockKind::heading) &&
                    !inner.lines.empty())
                    textBlocks.push_back(&inner);
                return WalkStep::descend;
            });
    }

    std::vector<Atom> codeSpans;
    std::vector<Atom> delimitedAtoms;
    std::vector<const TMBBlock*> textBlocks;
    // The source of the blocks the edit touches, when it touches any.
    std::optional<TMBSlice> covered;

private:
    const TMBVisualMap& map;
    // The runs of the blocks read by their source, indexed once the first atom asks (a paragraph of plain
    // text and line breaks has none, however long).
    TMBSlice readSpan{};
    std::map<std::pair<std::uint64_t, std::uint64_t>, const TMBVisualRun*> runsBySource;
    bool runsIndexed = false;

    // The blocks of a list in source order (rows, or a row's cells) whose source meets `touched` or whose
    // writing may meet `visual`, ends included, and any between: the writing of a block lies within what
    // its source's ends map to.
    std::ranges::subrange<TMBBlockList::const_iterator> meeting(const TMBBlockList& blocks, TMBSlice touched,
                                                                 TMBSlice visual) const
    {
        const auto first = std::partition_point(blocks.begin(), blocks.end(), [&](const TMBBlock& block) {
            return block.source.end < touched.begin && map.visualOffset(block.source.end) < visual.begin;
        });
        const auto last = std::partition_point(first, blocks.end(), [&](const TMBBlock& block) {
            return block.source.begin <= touched.end || map.visualOffset(block.source.begin) <= visual.end;
        });
        return {first, last};
    }

    void indexRuns(std::uint64_t begin, std::uint64_t end)
    {
        auto run = std::lower_bound(map.runSourceEnds.begin(), map.runSourceEnds.end(), begin);
        for (std::size_t i = static_cast<std::size_t>(run - map.runSourceEnds.begin()); i < map.runs.size(); ++i) {
            if (map.runs[i].source.begin > end)
                break;
            runsBySource.emplace(std::pair{map.runs[i].source.begin, map.runs[i].source.end}, &map.runs[i]);
        }
    }

    const TMBVisualRun* runFor(TMBSlice source)
    {
        if (!runsIndexed) {
            indexRuns(readSpan.begin, readSpan.end);
            runsIndexed = true;
        }
        const auto found = runsBySource.find({source.begin, source.end});
        return found == runsBySource.end() ? nullptr : found->second;
    }

    TMBSlice leafRange(const TMBInline& node)
    {
        if (node.kind == TMBInlineKind::image) {
            if (const TMBVisualRun* run = runFor(node.source))
                return run->visual;
            return {map.visualOffset(node.source.begin), map.visualOffset(node.source.end)};
        }
        const TMBVisualRun* run = runFor(node.content);
        if (node.kind == TMBInlineKind::softBreak || node.kind == TMBInlineKind::hardBreak) {
            const TMBVisualRun* outer = runFor(node.source);
            if (outer && (!run || outer->visual.begin >= run->visual.begin))
                run = outer;
        }
        if (run)
            return run->visual;
        return {map.visualOffset(node.content.begin), map.visualOffset(node.content.end)};
    }

    // Children's ranges first: a node with children covers them. Then the atoms, in document order.
    void collect(const TMBInline& top)
    {
        std::unordered_map<const TMBInline*, TMBSlice> ranges;
        std::vector<std::pair<const TMBInline*, bool>> pending{{&top, false}};
        while (!pending.empty()) {
            const auto [node, expanded] = pending.back();
            pending.pop_back();
            if (node->kind == TMBInlineKind::image || node->children.empty()) {
                ranges[node] = leafRange(*node);
            } else if (!expanded) {
                pending.emplace_back(node, true);
                for (const TMBInline& child : node->children)
                    pending.emplace_back(&child, false);
            } else {
                TMBSlice cover = ranges[&node->children.front()];
                for (const TMBInline& child : node->children) {
                    const TMBSlice range = ranges[&child];
                    cover = {std::min(cover.begin, range.begin), std::max(cover.end, range.end)};
                }
                ranges[node] = cover;
            }
        }
        std::vector<const TMBInline*> order{&top};
        while (!order.empty()) {
            const TMBInline* node = order.back();
            order.pop_back();
            if (node->kind == TMBInlineKind::image)
                continue;
            if (node->kind == TMBInlineKind::codeSpan)
                codeSpans.push_back({node, ranges[node]});
            else if (delimited(node->kind))
                delimitedAtoms.push_back({node, ranges[node]});
            for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
                order.push_back(&*child);
        }
    }

    void collect(const TMBBlock& block)
    {
        // A top-level leaf that is neither a code span nor delimited is no atom and covers none.
        for (const TMBInline& node : block.inlines)
            if (!node.children.empty() || node.kind == TMBInlineKind::codeSpan || delimited(node.kind))
                collect(node);
    }
};

// Offsets of the old source in the candidate, where [s0, s1) became `length` units.
struct CandidateMapping {
    std::uint64_t s0 = 0;
    std::uint64_t s1 = 0;
    std::uint64_t length = 0;

    std::uint64_t start(std::uint64_t p) const { return p <= s0 ? p : p >= s1 ? p - s1 + s0 + length : s0; }
    std::uint64_t end(std::uint64_t p) const { return p <= s0 ? p : p >= s1 ? p - s1 + s0 + length : s0 + length; }
};

// The stretch of the source an edit reads and rewrites: the top-level blocks it touches with the unit
// before and after them (a line break, or nothing at the text's ends), so that what stands at a block's
// edges reads as it does in the whole text. An edit that touches no block (typed on a blank line, where
// the writer's empty paragraph stands) works on its own range and the units on both sides of it.
class SourceWindow {
public:
    SourceWindow(const TMBPieceText& source, TMBSlice span)
    {
        base = span.begin > 0 ? span.begin - 1 : 0;
        std::u16string scratch;
        units = std::u16string(source.slice(base, std::min<std::uint64_t>(source.size(), span.end + 1), scratch));
    }

    std::uint64_t base = 0;
    std::u16string units;

    std::u16string_view between(std::uint64_t begin, std::uint64_t end) const
    {
        return std::u16string_view(units).substr(begin - base, end - begin);
    }
    std::u16string_view upTo(std::uint64_t offset) const { return between(base, offset); }
    std::u16string_view from(std::uint64_t offset) const { return std::u16string_view(units).substr(offset - base); }
};

// Whether the backslashes just before `at` end with one that escapes what follows (an odd run).
bool escapingBackslashBefore(std::u16string_view text, std::uint64_t at)
{
    std::uint64_t run = 0;
    while (run < at && text[at - 1 - run] == u'\\')
        ++run;
    return run % 2 == 1;
}

// What the candidate's units become when it is written out: a scalar as its decimal reference, or an
// escape the editor wrote earlier as its plain character again. The candidate is a window of the text
// that starts at `base`; offsets are the whole text's.
class EscapeMap {
public:
    EscapeMap(std::u16string_view candidate, std::uint64_t windowBase) : text(candidate), base(windowBase) {}

    void escape(std::uint64_t offset)
    {
        const std::size_t start = scalarStart(text, offset - base);
        // A character inside an escape about to be written plainly keeps that escape instead.
        auto covering = entries.upper_bound(start);
        if (covering != entries.begin() && !(--covering)->second.reference &&
            start < covering->first + covering->second.units) {
            entries.erase(covering);
            return;
        }
        entries.insert_or_assign(start, Entry{.units = scalarLength(text, start),
                                              .written = decimalReference(scalarAt(text, start)),
                                              .reference = true});
    }
    void relax(TMBSlice escape, std::u16string plain)
    {
        entries.emplace(escape.begin - base, Entry{.units = escape.end - escape.begin, .written = std::move(plain)});
    }
    bool holds(std::uint64_t offset) const
    {
        const auto found = entries.find(scalarStart(text, offset - base));
        return found != entries.end() && found->second.reference;
    }

    // Writes every entry and moves the caret by what the entries before it added or took.
    std::u16string apply(std::uint64_t& caret) const
    {
        std::u16string result;
        result.reserve(text.size() + entries.size() * 8);
        std::uint64_t copied = 0;
        std::int64_t moved = static_cast<std::int64_t>(caret);
        for (const auto& [offset, entry] : entries) {
            result.append(text.substr(copied, offset - copied));
            result += entry.written;
            copied = offset + entry.units;
            if (base + offset < caret)
                moved += static_cast<std::int64_t>(entry.written.size()) - static_cast<std::int64_t>(entry.units);
        }
        result.append(text.substr(copied));
        caret = static_cast<std::uint64_t>(moved);
        return result;
    }

private:
    struct Entry {
        std::size_t units = 0;
        std::u16string written;
        bool reference = false;
    };
    std::u16string_view text;
    std::uint64_t base = 0;
    std::map<std::uint64_t, Entry> entries; // by offset in the window
};

// What a caret position inside new code content costs in the serialized body.
std::size_t codeCaretOffset(const SerializedCode& code, std::u16string_view content, std::size_t units,
                            bool inTableCell)
{
    std::size_t offset = code.contentStart;
    for (std::size_t i = 0; i < units && i < content.size(); ++i) {
        std::size_t weight = 1;
        if (inTableCell) {
            if (content[i] == u'|') {
                weight = 2;
            } else if (content[i] == u'\\') {
                std::size_t run = i;
                while (run < content.size() && content[run] == u'\\')
                    ++run;
                if (run < content.size() && content[run] == u'|')
                    weight = 2;
            }
        }
        offset += weight;
    }
    return offset;
}

bool enclosedByTableCell(const TMBVisualMap& map, TMBSlice writing)
{
    return anyRecordReaching(map.blocks, writing, [&](const TMBVisualBlock& block) {
        return isKind(block, TMBBlockKind::tableCell) && block.visual.begin <= writing.begin &&
               writing.end <= block.visual.end;
    });
}

std::size_t minimumFenceOf(const TMBInline& span)
{
    return span.content.begin - span.source.begin;
}

// The Markdown of the edit over the window it rewrites, and the caret, before the minimal revision is
// taken from it.
struct LeafEdit {
    std::u16string candidate; // what the window's units become
    std::uint64_t caret = 0;
};

std::optional<LeafEdit> codeSpanEdit(const TMBLoftraSession& session, const SourceWindow& window,
                                     const AtomIndex& atoms, TMBSlice visual, std::u16string_view text)
{
    const auto span = std::find_if(atoms.codeSpans.begin(), atoms.codeSpans.end(), [&](const Atom& atom) {
        return atom.writing.begin <= visual.begin && visual.end <= atom.writing.end;
    });
    if (span == atoms.codeSpans.end())
        return std::nullopt;
    const std::u16string& decoded = span->node->text;
    const std::size_t from = std::min<std::size_t>(visual.begin - span->writing.begin, decoded.size());
    const std::size_t to = std::min<std::size_t>(visual.end - span->writing.begin, decoded.size());
    std::u16string content = decoded.substr(0, from);
    content += text;
    content += decoded.substr(to);
    if (content.empty())
        return std::nullopt;
    const bool inTableCell = enclosedByTableCell(mapOf(session), span->writing);
    const SerializedCode code = serializeCode(content, minimumFenceOf(*span->node), inTableCell);
    const std::size_t caretInCode = codeCaretOffset(code, content, from + text.size(), inTableCell);
    const TMBSlice outer = span->node->source;
    LeafEdit edit{.candidate = std::u16string(window.upTo(outer.begin)), .caret = outer.begin + caretInCode};
    edit.candidate += code.markdown;
    edit.candidate += window.from(outer.end);
    return edit;
}

// A setext heading emptied by a deletion may read as a paragraph or a thematic break: it becomes an ATX
// heading of its level with no text.
std::optional<LeafEdit> emptiedSetextHeading(const TMBLoftraSession& session, const SourceWindow& window,
                                             TMBSlice visual, std::u16string_view text, const AtomIndex& atoms,
                                             const CandidateMapping& mapping, std::u16string_view candidate)
{
    if (visual.begin == visual.end || !text.empty())
        return std::nullopt;
    std::optional<TMBVisualBlock> record;
    anyRecordReaching(mapOf(session).blocks, visual, [&](const TMBVisualBlock& block) {
        if (isKind(block, TMBBlockKind::heading) && block.visual == visual)
            record = block;
        return record.has_value();
    });
    if (!record)
        return std::nullopt;
    const auto heading = std::find_if(atoms.textBlocks.begin(), atoms.textBlocks.end(), [&](const TMBBlock* block) {
        return block->kind == TMBBlockKind::heading && block->source == record->source;
    });
    if (heading == atoms.textBlocks.end() || (*heading)->level > 2)
        return std::nullopt;
    const TMBBlock& block = **heading;
    std::u16string_view after = window.between(block.lines.back().end, block.source.end);
    const std::u16string_view ending = trailingLineEnding(after);
    after.remove_suffix(ending.size());
    if (!holdsLineBreak(after))
        return std::nullopt;

    // The whole candidate is parsed: a heading emptied by a deletion is rare.
    const std::u16string_view source = sourceOf(session);
    std::u16string whole(source.substr(0, window.base));
    whole += candidate;
    whole += source.substr(window.base + window.units.size());
    const TMBLoftraSession parsed{std::move(whole)};
    const std::uint64_t start = mapping.start(block.source.begin);
    const auto& children = rootOf(parsed).children;
    const bool kept = std::any_of(children.begin(), children.end(), [&](const TMBBlock& child) {
        return child.kind == TMBBlockKind::heading && child.level == block.level && child.source.begin == start;
    });
    if (kept)
        return std::nullopt;
    LeafEdit edit{.candidate = std::u16string(window.upTo(block.source.begin)),
                  .caret = block.source.begin + static_cast<std::uint64_t>(block.level) + 1};
    edit.candidate.append(static_cast<std::size_t>(block.level), u'#');
    edit.candidate.push_back(u' ');
    edit.candidate += ending;
    edit.candidate += window.from(block.source.end);
    return edit;
}

LeafEdit leafEdit(const TMBLoftraSession& session, const SourceWindow& window, const AtomIndex& atoms,
                  TMBSlice mapped, TMBSlice visual, std::u16string_view text, LiteralForm form, WrittenEscapeUse written)
{
    const TMBVisualMap& map = mapOf(session);
    if (auto edit = codeSpanEdit(session, window, atoms, visual, text))
        return std::move(*edit);

    const bool editing = visual.begin < visual.end;
    std::uint64_t s0 = mapped.begin;
    std::uint64_t s1 = mapped.end;
    const Atom* startCode = nullptr;
    const Atom* endCode = nullptr;
    for (const Atom& span : atoms.codeSpans) {
        const TMBSlice w = span.writing;
        const TMBSlice outer = span.node->source;
        if (w.begin <= visual.begin && visual.begin < w.end && w.end < visual.end) {
            s0 = std::min(s0, outer.begin);
            startCode = &span;
        }
        if (visual.begin < w.begin && w.begin < visual.end && visual.end <= w.end) {
            s1 = std::max(s1, outer.end);
            endCode = &span;
        }
        if (editing && visual.begin <= w.begin && w.end <= visual.end) {
            s0 = std::min(s0, outer.begin);
            s1 = std::max(s1, outer.end);
        }
    }
    std::vector<const Atom*> leading;
    for (const Atom& atom : atoms.delimitedAtoms) {
        const TMBSlice w = atom.writing;
        if (!editing || w.begin == w.end || w.begin < visual.begin || visual.end < w.end)
            continue;
        s0 = std::min<std::uint64_t>(s0, atom.node->source.begin);
        s1 = std::max<std::uint64_t>(s1, atom.node->source.end);
        if (w.begin == visual.begin && !text.empty())
            leading.push_back(&atom);
    }
    std::vector<const Atom*> cutAtStart;
    std::vector<const Atom*> cutAtEnd;
    for (const Atom& atom : atoms.delimitedAtoms) {
        const TMBInline& node = *atom.node;
        if (node.content.begin < s0 && s0 < node.content.end && node.source.end <= s1)
            cutAtStart.push_back(&atom);
        if (s0 <= node.source.begin && node.content.begin < s1 && s1 < node.content.end)
            cutAtEnd.push_back(&atom);
    }
    const auto ascending = [](const Atom* a, const Atom* b) { return a->node->source.begin < b->node->source.begin; };
    std::stable_sort(leading.begin(), leading.end(), ascending);
    std::stable_sort(cutAtEnd.begin(), cutAtEnd.end(), ascending);
    std::stable_sort(cutAtStart.begin(), cutAtStart.end(),
                     [&](const Atom* a, const Atom* b) { return ascending(b, a); });

    std::map<const TMBInline*, Seams> seams;
    std::u16string replacement;
    const auto emitOpening = [&](const Atom* atom) {
        seams[atom->node].openingBegin = s0 + replacement.size();
        replacement += window.between(atom->node->source.begin, atom->node->content.begin);
        seams[atom->node].openingEnd = s0 + replacement.size();
    };
    const auto emitClosing = [&](const Atom* atom) {
        seams[atom->node].closingBegin = s0 + replacement.size();
        replacement += window.between(atom->node->content.end, atom->node->source.end);
        seams[atom->node].closingEnd = s0 + replacement.size();
    };
    const auto codeOf = [&](const Atom& span, std::u16string_view content) {
        return serializeCode(content, minimumFenceOf(*span.node), enclosedByTableCell(map, span.writing));
    };

    for (const Atom* atom : leading)
        emitOpening(atom);
    std::uint64_t caretOffset = 0;
    if (startCode) {
        std::u16string content(startCode->node->text.substr(
            0, std::min<std::size_t>(visual.begin - startCode->writing.begin, startCode->node->text.size())));
        content += text;
        const SerializedCode code = codeOf(*startCode, content);
        caretOffset = replacement.size() + code.contentEnd;
        replacement += code.markdown;
    } else {
        replacement += typedLiteral(text, form);
        caretOffset = replacement.size();
    }
    for (auto atom = leading.rbegin(); atom != leading.rend(); ++atom)
        emitClosing(*atom);
    for (const Atom* atom : cutAtStart)
        emitClosing(atom);
    for (const Atom* atom : cutAtEnd)
        emitOpening(atom);
    if (endCode) {
        const std::u16string& decoded = endCode->node->text;
        const std::size_t from = std::min<std::size_t>(visual.end - endCode->writing.begin, decoded.size());
        replacement += codeOf(*endCode, std::u16string_view(decoded).substr(from)).markdown;
    }

    // The candidate window and its units by the whole text's offsets.
    const std::uint64_t base = window.base;
    std::u16string candidate(window.upTo(s0));
    candidate += replacement;
    candidate += window.from(s1);
    const std::uint64_t candidateEnd = base + candidate.size();
    const auto unitAt = [&](std::uint64_t offset) { return candidate[offset - base]; };
    const auto scalarOf = [&](std::uint64_t offset) { return scalarAt(candidate, offset - base); };
    const CandidateMapping mapping{.s0 = s0, .s1 = s1, .length = replacement.size()};
    EscapeMap escapes(candidate, base);

    // Escapes this editor wrote earlier in the blocks the edit touches may read as their plain characters now.
    if (written != WrittenEscapeUse::kept) {
        std::vector<WrittenEscape> around = writtenEscapesIn(session, touchedRootBlocks(session, {s0, s1}));
        const std::uint64_t shift = s0 + replacement.size();
        // Beside the edit: the row of escapes that ends where it starts, and the row that starts where it ends.
        const bool everyOne = written == WrittenEscapeUse::relaxedAround;
        const std::size_t rowLimit = written == WrittenEscapeUse::relaxedNext ? 1 : around.size();
        std::uint64_t rowStart = s0;
        std::size_t taken = 0;
        for (auto escape = around.rbegin(); escape != around.rend() && taken < rowLimit; ++escape) {
            if (escape->source.end > s0 || (!everyOne && escape->source.end != rowStart))
                continue;
            rowStart = escape->source.begin;
            ++taken;
            escapes.relax(escape->source, std::move(escape->plain));
        }
        std::uint64_t rowEnd = s1;
        taken = 0;
        for (auto escape = around.begin(); escape != around.end() && taken < rowLimit; ++escape) {
            if (escape->source.begin < s1 || (!everyOne && escape->source.begin != rowEnd))
                continue;
            rowEnd = escape->source.end;
            ++taken;
            escapes.relax({escape->source.begin - s1 + shift, escape->source.end - s1 + shift}, std::move(escape->plain));
        }
    }

    // A backslash left just before the edit would escape the guarded literal's first character (its own
    // backslash, or the "&" of a reference); it is written as a reference itself.
    if (form >= LiteralForm::fullyEscaped && s0 < candidateEnd &&
        (asciiPunctuation(unitAt(s0)) || isSpaceOrTab(unitAt(s0))) && escapingBackslashBefore(candidate, s0 - base))
        escapes.escape(s0 - 1);

    // Blanks at either edge of a paragraph's text would be dropped by the parser.
    for (const TMBBlock* block : atoms.textBlocks) {
        if (!meets(block->source, {s0, s1}))
            continue;
        const std::uint64_t first = mapping.start(block->lines.front().begin);
        const std::uint64_t last = std::max(first, mapping.end(block->lines.back().end));
        std::uint64_t at = first;
        for (; at < last && isSpaceOrTab(unitAt(at)); ++at)
            escapes.escape(at);
        for (std::uint64_t back = last; back > at && isSpaceOrTab(unitAt(back - 1)); --back)
            escapes.escape(back - 1);
    }

    // Blanks just inside a delimiter run, or a flanking change next to it, would undo the emphasis.
    for (const Atom& atom : atoms.delimitedAtoms) {
        const TMBInline& node = *atom.node;
        if (!emphasisLike(node.kind) || atom.writing.begin > visual.end || visual.begin > atom.writing.end)
            continue;
        Seams& seam = seams[&node];
        if (node.source.begin < s0 && node.content.begin <= s0) {
            seam.openingBegin = node.source.begin;
            seam.openingEnd = node.content.begin;
        }
        if (s1 < node.source.end && s1 <= node.content.end) {
            seam.closingBegin = mapping.end(node.content.end);
            seam.closingEnd = mapping.end(node.source.end);
        }
        if (!seam.openingEnd || !seam.closingBegin || *seam.openingEnd > *seam.closingBegin)
            continue;
        const std::uint64_t open = *seam.openingEnd;
        const std::uint64_t close = *seam.closingBegin;
        std::uint64_t forward = open;
        for (; forward < close && delimiterWhitespace(scalarOf(forward)); forward += scalarLength(candidate, forward - base))
            escapes.escape(forward);
        for (std::uint64_t back = close; back > forward;) {
            const std::uint64_t start = base + scalarStart(candidate, back - 1 - base);
            if (!delimiterWhitespace(scalarOf(start)))
                break;
            escapes.escape(start);
            back = start;
        }
        if (open == close)
            continue;
        const auto punctuationOrEscaped = [&](std::uint64_t offset) {
            return TMBMarkdownPunctuation(scalarOf(offset)) || escapes.holds(offset);
        };
        const auto plain = [&](std::uint64_t offset) {
            const char32_t point = scalarOf(offset);
            return !delimiterWhitespace(point) && !TMBMarkdownPunctuation(point);
        };
        if (*seam.openingBegin > base && punctuationOrEscaped(open) && plain(*seam.openingBegin - 1))
            escapes.escape(*seam.openingBegin - 1);
        if (*seam.closingEnd < candidateEnd && punctuationOrEscaped(close - 1) && plain(*seam.closingEnd))
            escapes.escape(*seam.closingEnd);
    }

    std::uint64_t caret = s0 + caretOffset;
    std::u16string escaped = escapes.apply(caret);
    if (auto setext = emptiedSetextHeading(session, window, visual, text, atoms, mapping, escaped))
        return std::move(*setext);
    return {.candidate = std::move(escaped), .caret = caret};
}

} // namespace

LeafSourceEdit leafSourceEdit(const TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                              LiteralForm form, WrittenEscapeUse written)
{
    const TMBSlice mapped = mapOf(session).sourceRange(visual);
    const AtomIndex atoms(session, mapped, visual);
    // The escapes the edit may write plainly again lie in the top-level blocks around it, which the
    // window then covers as well.
    const std::optional<TMBSlice> covered = atoms.covered;
    const TMBSlice touched =
        covered ? TMBSlice{std::min(covered->begin, mapped.begin), std::max(covered->end, mapped.end)} : mapped;
    const SourceWindow window(*session.buffer.text,
                              !covered ? mapped
                              : written == WrittenEscapeUse::kept ? unitsSpan(session, touched)
                                                                  : touchedRootBlocks(session, touched));
    const LeafEdit edit = leafEdit(session, window, atoms, mapped, visual, text, form, written);
    const std::u16string_view live = window.units;
    const std::u16string_view proposed = edit.candidate;
    std::size_t prefix = 0;
    const std::size_t shorter = std::min(live.size(), proposed.size());
    while (prefix < shorter && live[prefix] == proposed[prefix])
        ++prefix;
    if (prefix > 0 && prefix < live.size() && isLowSurrogate(live[prefix]))
        --prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && live[live.size() - 1 - suffix] == proposed[proposed.size() - 1 - suffix])
        ++suffix;
    std::size_t liveEnd = live.size() - suffix;
    std::size_t proposedEnd = proposed.size() - suffix;
    if (liveEnd < live.size() && isLowSurrogate(live[liveEnd])) {
        ++liveEnd;
        ++proposedEnd;
    }
    return {.source = {window.base + prefix, window.base + liveEnd},
            .text = std::u16string(proposed.substr(prefix, proposedEnd - prefix)),
            .caret = edit.caret};
}

void applyLeafSourceEdit(TMBLoftraSession& session, const LeafSourceEdit& edit)
{
    session.buffer.replace(edit.source, edit.text, TMBSelection{edit.caret, edit.caret});
    session.parse();
}

std::optional<LeafSourceEdit> replaceWritingText(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                                                LiteralForm form, WrittenEscapeUse written)
{
    const TMBVisualMap& map = mapOf(session);
    if (visual.end < visual.begin || visual.end > map.text->size())
        throw std::out_of_range("visual edit exceeds projection");
    // Only the records that reach the range are read: a key costs its place, not the document.
    const bool atMissingCell = anyRecordReaching(map.blocks, visual, [visual](const TMBVisualBlock& block) {
        const std::uint64_t start = block.visual.begin;
        return isKind(block, TMBBlockKind::tableCell) && block.generated &&
               ((visual.begin == visual.end && visual.begin == start) || (visual.begin <= start && start < visual.end));
    });
    if (atMissingCell)
        throw std::invalid_argument("Use Table Workspace to edit a missing table cell");
    TMBInkBuffer::checkReplacement(visual, text, *map.text);
    if (session.replaceCodeBlock(visual, std::u16string(text)))
        return std::nullopt;
    if (holdsLineBreak(text)) {
        pasteLines(session, visual, text, form);
        return std::nullopt;
    }
    LeafSourceEdit edit = leafSourceEdit(session, visual, text, form, written);
    applyLeafSourceEdit(session, edit);
    return edit;
}

} // namespace detail

void TMBLoftraSession::replaceVisualImpl(TMBSlice visual, std::u16string text)
{
    detail::replaceWritingText(*this, visual, text, detail::LiteralForm::fullyEscaped, detail::WrittenEscapeUse::kept);
}

} // namespace TMB::Loftra
