// The inline parser's scanning loop: prescan, code spans, escapes, character references, text runs,
// line breaks, delimiter runs, inline math and the final merge. Brackets are InlineLinks.cpp's,
// angle brackets RawInlineHtml.cpp's, extended autolinks Autolinks.cpp's.

#include "TMBCore/markdown/InlineWeaving.h"
#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBInlineWeaver.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/UnitSearch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace TMB::Loftra {

namespace detail {

namespace {

// A set of ASCII units, tested with one lookup.
class AsciiSet {
public:
    constexpr explicit AsciiSet(std::u16string_view units)
    {
        for (const char16_t unit : units) {
            members_[unit] = true;
        }
    }
    constexpr bool contains(char16_t unit) const { return unit < 0x80 && members_[unit]; }

private:
    bool members_[0x80] = {};
};

// The units that end a text run: each may start another kind of node.
constexpr AsciiSet stopUnits(u"\\`&<[]!*_~=\r\n$");
// The stop units and what every extended autolink holds: the ":" of a scheme, the "." of "www." and
// the "@" of an address. A slice without any of them is one text run.
constexpr AsciiSet plainTextStops(u"\\`&<[]!*_~=\r\n$:.@");

// What may start inside a text run besides its stop units.
enum class Autolinks { none, links, linksAndAddresses };

// The lanes from `first` on.
NarrowLanes lanesFrom(std::uint8_t first)
{
    constexpr NarrowLanes indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return reinterpret_cast<NarrowLanes>(indices >= first);
}

// Whether any lane is set.
bool anyLane(NarrowLanes lanes)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// ASCII letters of either case: setting the case bit maps the capitals onto the small letters.
NarrowLanes letterLanes(NarrowLanes lanes)
{
    return reinterpret_cast<NarrowLanes>(((lanes | everyByte<0x20>)-everyByte<u'a'>) < everyByte<26>);
}

// The lanes of the sixteen units at `units` where a text run surely goes on: no stop unit, and nothing
// an extended autolink or address could start at. Letters after a letter, spaces and units past ASCII
// (with 0x7F, which never stops a run either) go on; a letter after a space or punctuation may start an
// address where an "@" can follow (`linksAndAddresses`), and otherwise only its "h", "f" and "w" may
// start a link, and where the units after them are known (`afterKnown`), only an "h" or "f" before a
// "t" and a "w" before a "w". Every other lane is left to the exact test. The units before the lanes
// are read only where one may start.
NarrowLanes runGoesOn(const char16_t* units, bool afterKnown, Autolinks autolinks)
{
    const NarrowLanes lanes = loadNarrowLanes(units);
    const NarrowLanes letter = letterLanes(lanes);
    const NarrowLanes goesOn =
        letter | matchingBytes<u' '>(lanes) | reinterpret_cast<NarrowLanes>(lanes >= everyByte<0x7F>);
    if (autolinks == Autolinks::none)
        return goesOn;
    NarrowLanes starts = letter;
    if (autolinks == Autolinks::links && afterKnown) {
        const NarrowLanes after = loadNarrowLanes(units + 1);
        starts = (matchingBytes<u'h', u'f'>(lanes) & matchingBytes<u't'>(after)) |
                 (matchingBytes<u'w'>(lanes) & matchingBytes<u'w'>(after));
    } else if (autolinks == Autolinks::links) {
        starts = matchingBytes<u'h', u'f', u'w'>(lanes);
    }
    if (!anyLane(starts))
        return goesOn;
    return goesOn & ~(starts & ~letterLanes(loadNarrowLanes(units - 1)));
}

// The first unit at or after `from` that the weave context indexes, or the size of the text: "`", "-"
// and two ranges, "<" to "@" (with "=", which the context passes over) and "[" to "]".
std::size_t findIndexed(std::u16string_view text, std::size_t from)
{
    while (from + narrowLaneCount <= text.size()) {
        const NarrowLanes lanes = loadNarrowLanes(text.data() + from);
        const std::size_t lane = firstLane(bytesInRange<u'<', u'@'>(lanes) | bytesInRange<u'[', u']'>(lanes) |
                                           matchingBytes<u'`', u'-'>(lanes));
        if (lane < narrowLaneCount) {
            return from + lane;
        }
        from += narrowLaneCount;
    }
    const auto indexed = [](char16_t u) {
        return (u >= u'<' && u <= u'@') || (u >= u'[' && u <= u']') || u == u'`' || u == u'-';
    };
    while (from < text.size() && !indexed(text[from])) {
        ++from;
    }
    return from;
}

std::u16string unitsOf(std::u16string_view text, TMBSlice slice)
{
    return std::u16string(text.substr(slice.begin, slice.end - slice.begin));
}

} // namespace

TMBInline makeInline(TMBInlineKind kind, TMBSlice source, TMBSlice content, std::u16string text)
{
    TMBInline node;
    node.kind = kind;
    node.source = source;
    node.content = content;
    node.text = std::move(text);
    return node;
}

void blank(TMBInline& node)
{
    node.kind = TMBInlineKind::text;
    node.source = {};
    node.content = {};
    node.text.clear();
    node.children.clear();
    node.rare.reset();
}

WeaveContext::WeaveContext(std::u16string_view text_, TMBSlice slice_,
                           const std::map<std::u16string, TMBReference>& references_, TMBDialect dialect_)
    : text(text_), slice(slice_), references(references_), dialect(dialect_)
{
    const auto holds = [&](std::uint64_t at, std::u16string_view what) {
        return at + what.size() <= slice.end && text.substr(at, what.size()) == what;
    };
    // An index that holds anything holds a few entries in most paragraphs: room for them is made at
    // once rather than by doubling from one.
    constexpr std::size_t firstRoom = 16;
    const auto add = [](auto& index, auto entry) {
        if (index.empty())
            index.reserve(firstRoom);
        index.push_back(entry);
    };
    // The units indexed: backtick runs, ">", "@", the starts of "-->", "?>" and "]]>", and the bracket
    // prescan's units.
    const std::u16string_view scanned = text.substr(0, slice.end);
    for (std::uint64_t p = findIndexed(scanned, slice.begin); p < slice.end; p = findIndexed(scanned, p)) {
        const char16_t u = text[p];
        if (u == u'`') {
            // Every unit of the run: an escape may leave the prescan inside it.
            std::uint64_t q = p;
            while (q < slice.end && text[q] == u'`') {
                add(bracketStops, q);
                ++q;
            }
            add(backtickRuns, BacktickRun{.length = q - p, .start = p});
            p = q;
            continue;
        }
        if (u == u'>') {
            add(closingAngles, p);
        } else if (u == u'@') {
            add(atSigns, p);
        } else if (u == u'-' && holds(p, u"-->")) {
            add(commentEnds, p);
        } else if (u == u'?' && holds(p, u"?>")) {
            add(instructionEnds, p);
        } else if (u == u']' || u == u'<' || u == u'\\' || u == u'[') {
            add(bracketStops, p);
            if (u == u']' && holds(p, u"]]>")) {
                add(cdataEnds, p);
            }
        }
        ++p;
    }
    std::sort(backtickRuns.begin(), backtickRuns.end());
}

std::optional<std::uint64_t> WeaveContext::firstAtOrAfter(const std::vector<std::uint64_t>& offsets, std::uint64_t from)
{
    const auto found = std::lower_bound(offsets.begin(), offsets.end(), from);
    if (found == offsets.end()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<std::uint64_t> WeaveContext::closingBacktickRun(std::uint64_t length, std::uint64_t after) const
{
    const auto run =
        std::lower_bound(backtickRuns.begin(), backtickRuns.end(), BacktickRun{.length = length, .start = after + 1});
    if (run == backtickRuns.end() || run->length != length) {
        return std::nullopt;
    }
    return run->start;
}

void BracketTable::add(std::uint64_t open, std::uint64_t close, bool holdsPairs)
{
    pairs.push_back({.open = static_cast<std::uint32_t>(open - base),
                     .close = static_cast<std::uint32_t>(close - base),
                     .holdsPairs = holdsPairs});
}

void BracketTable::finish()
{
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.open < b.open; });
}

const BracketTable::Pair* BracketTable::at(std::uint64_t open) const
{
    if (open < base) {
        return nullptr;
    }
    const std::uint64_t offset = open - base;
    const auto found = std::lower_bound(pairs.begin(), pairs.end(), offset,
                                        [](const Pair& pair, std::uint64_t at) { return pair.open < at; });
    return found != pairs.end() && found->open == offset ? &*found : nullptr;
}

Weaver::Weaver(WeaveContext& context, BracketTable* table, TMBSlice slice, std::uint32_t depth, Links links,
               WeaveRole role)
    : context_(context),
      table_(table),
      slice_(slice),
      depth_(depth),
      linksAllowed_(links == Links::allowed),
      probing_(role == WeaveRole::probing)
{
}

BracketTable& Weaver::bracketTable()
{
    if (!table_) {
        table_ = &ownTable_.emplace();
        table_->base = context_.slice.begin;
        table_->linksAllowed = linksAllowed_;
        scanBrackets(*table_);
    }
    return *table_;
}

void Weaver::scanBrackets(BracketTable& table) const
{
    struct Open {
        std::uint64_t offset;
        bool holdsPairs;
    };
    std::vector<Open> opens;
    TMBInline scratch;
    // Only these units matter to the brackets: angle brackets, escapes and code spans hide them. The
    // context has found them all; `stop` walks them from the first in the slice.
    const std::vector<std::uint64_t>& stops = context_.bracketStops;
    auto stop = std::lower_bound(stops.begin(), stops.end(), slice_.begin);
    const auto nextStop = [&](std::uint64_t from) {
        while (stop != stops.end() && *stop < from) {
            ++stop;
        }
        return stop != stops.end() ? std::min(*stop, slice_.end) : slice_.end;
    };
    for (std::uint64_t p = nextStop(slice_.begin); p < slice_.end; p = nextStop(p)) {
        const char16_t u = unit(p);
        if (u == u'<') {
            std::uint64_t next = 0;
            p = angle(p, scratch, next) ? next : p + 1;
        } else if (u == u'\\') {
            p += (p + 1 < slice_.end && asciiPunctuation(unit(p + 1))) ? 2 : 1;
        } else if (u == u'`') {
            std::uint64_t q = p;
            while (q < slice_.end && unit(q) == u'`') {
                ++q;
            }
            const auto closing = context_.closingBacktickRun(q - p, p);
            p = (closing && *closing < slice_.end) ? *closing + (q - p) : q;
        } else if (u == u']') {
            if (!opens.empty()) {
                const Open open = opens.back();
                opens.pop_back();
                table.add(open.offset, p, open.holdsPairs);
                if (!opens.empty()) {
                    opens.back().holdsPairs = true;
                }
            }
            ++p;
        } else {
            opens.push_back({p, false});
            ++p;
        }
    }
    table.finish();
}

const BracketTable::Pair* Weaver::pairAt(std::uint64_t open) const
{
    return table_->at(open);
}

char32_t Weaver::pointBefore(std::uint64_t position) const
{
    if (position == slice_.begin) {
        return 0;
    }
    const char16_t last = unit(position - 1);
    if (isLowSurrogate(last) && position - 1 > slice_.begin && isHighSurrogate(unit(position - 2))) {
        return combineSurrogates(unit(position - 2), last);
    }
    return last;
}

char32_t Weaver::pointAt(std::uint64_t position) const
{
    if (position >= slice_.end) {
        return 0;
    }
    const char16_t first = unit(position);
    if (isHighSurrogate(first) && position + 1 < slice_.end && isLowSurrogate(unit(position + 1))) {
        return combineSurrogates(first, unit(position + 1));
    }
    return first;
}

std::vector<TMBInline> Weaver::parse()
{
    // Most link texts are a word or two of plain text: they need no records, no prescan and no merge.
    if (slice_.begin < slice_.end && isPlainText()) {
        std::vector<TMBInline> text;
        text.push_back(makeInline(TMBInlineKind::text, slice_, slice_, unitsOf(context_.text, slice_)));
        return text;
    }
    return toInlines(weave(), context_.text, LeafText::joined);
}

bool Weaver::isPlainText() const
{
    const std::u16string_view units = context_.text.substr(slice_.begin, slice_.end - slice_.begin);
    return std::none_of(units.begin(), units.end(), [](char16_t u) { return plainTextStops.contains(u); });
}

WovenInlines Weaver::weave()
{
    if (slice_.end - slice_.begin > maxWovenLength) {
        throw std::bad_alloc();
    }
    woven_.base = slice_.begin;
    if (depth_ >= maxInlineDepth) {
        insertPending({.begin = 0, .end = relative(slice_.end)}, -1);
        return std::move(woven_);
    }
    bracketTable();
    // Most slices make a record every few units; sized once, the first chunk is not regrown step by step.
    constexpr std::uint64_t unitsPerRecord = 8;
    woven_.nodes.reserve((slice_.end - slice_.begin) / unitsPerRecord + unitsPerRecord);
    // One node serves every step. Plain text, delimiter runs and line breaks only set its kind and
    // offsets, their records say the rest: the node stays blank but for those, and a node that fills
    // more leaves it blank again.
    TMBInline node;
    for (std::uint64_t p = slice_.begin; p < slice_.end;) {
        madeRun_ = false;
        const std::uint64_t at = p;
        produce(p, node);
        p = node.source.end;
        // Every record ends by `at`: only a node whose source reaches back before it (a line break's
        // spaces) can overlap them.
        if (node.source.begin < at) {
            trimPendingText(node.source.begin);
        }
        // Nodes before the first delimiter run can never move into emphasis, so adjacent text there is
        // joined now, as the final conversion would join it, instead of piling up one node per stop unit.
        const bool delimiterRun = madeRun_;
        const bool plainText =
            sourceText_ ||
            (node.kind == TMBInlineKind::text && node.content == node.source && node.children.empty() && !node.rare &&
             std::u16string_view(node.text) ==
                 context_.text.substr(node.source.begin, node.source.end - node.source.begin));
        std::optional<WovenNode> lineBreak;
        if (firstRun_ < 0 && !delimiterRun && plainText && !woven_.nodes.empty() &&
            woven_.nodes.back().kind == WovenKind::text && woven_.nodes.back().end == relative(node.source.begin)) {
            woven_.nodes.back().end = relative(node.source.end);
        } else if (plainText) {
            insertPending({.begin = relative(node.source.begin), .end = relative(node.source.end)}, -1);
        } else if ((lineBreak = breakRecord(node))) {
            insertPending(*lineBreak, -1);
        } else {
            // A break is held only where its record could not say where its content starts.
            if (node.kind == TMBInlineKind::softBreak || node.kind == TMBInlineKind::hardBreak) {
                node.text = u"\n";
            }
            holdPending(std::move(node), -1);
        }
        if (!sourceText_ && !lineBreak) {
            blank(node);
        }
        if (delimiterRun) {
            WovenNode& run = record(lastPending_);
            run.run = runFlags_;
            run.link = lastRun_;
            if (lastRun_ >= 0) {
                record(lastRun_).nextRun = lastPending_;
            } else {
                firstRun_ = lastPending_;
            }
            lastRun_ = lastPending_;
        }
    }
    resolveEmphasis();
    firstRun_ = lastRun_ = -1;
    return std::move(woven_);
}

std::optional<WovenNode> Weaver::breakRecord(const TMBInline& node) const
{
    const bool soft = node.kind == TMBInlineKind::softBreak;
    if ((!soft && node.kind != TMBInlineKind::hardBreak) ||
        node.content.begin - node.source.begin > std::numeric_limits<decltype(WovenNode::use)>::max()) {
        return std::nullopt;
    }
    return WovenNode{.begin = relative(node.source.begin),
                     .end = relative(node.source.end),
                     .kind = soft ? WovenKind::softBreak : WovenKind::hardBreak,
                     .use = static_cast<std::uint8_t>(node.content.begin - node.source.begin)};
}

Weaver::ProbeStep Weaver::probe(std::uint64_t position)
{
    ProbeStep step;
    if (position >= slice_.end) {
        step.kind = ProbeStep::reachedEnd;
        return step;
    }
    TMBInline node;
    if (!produce(position, node)) {
        step.kind = ProbeStep::needsVerdict;
        step.pair = *neededVerdict_;
        return step;
    }
    step.next = node.source.end;
    // A wiki link or footnote reference in a link's text would put a link inside the link as well.
    if (node.kind == TMBInlineKind::link || node.kind == TMBInlineKind::wikiLink ||
        node.kind == TMBInlineKind::footnoteReference) {
        step.kind = ProbeStep::foundLink;
        step.fragile = fragile_;
        return step;
    }
    // A link attempt failed here because its text holds a link, and the bracket became text. This scan
    // now walks through that same text; when a scan of the text alone found a link without depending on
    // where the text ends, this scan finds it too.
    if (failedPair_ && node.kind == TMBInlineKind::text && table_->pairs[*failedPair_].verdict == LinkVerdict::link) {
        step.kind = ProbeStep::foundLink;
        step.fragile = fragile_;
    }
    return step;
}

bool Weaver::produce(std::uint64_t p, TMBInline& node)
{
    sourceText_ = false;
    neededVerdict_.reset();
    failedPair_.reset();
    const char16_t u = unit(p);
    std::uint64_t next = 0;
    if (u == u'&' && characterReference(p, node)) {
        return true;
    }
    if (u == u'\\' && escapeOrBackslashBreak(p, node)) {
        return true;
    }
    if (u == u'`') {
        codeSpan(p, node);
        return true;
    }
    if (bare(p, node, next)) {
        return true;
    }
    if (u == u'!' && inside(p + 1) && unit(p + 1) == u'[' && link(p, LinkOpener::image, node, next)) {
        return true;
    }
    if (u == u'[' && linksAllowed_) {
        if (link(p, LinkOpener::bracket, node, next)) {
            return true;
        }
        if (neededVerdict_) {
            return false;
        }
    }
    if (u == u'<' && angle(p, node, next)) {
        return true;
    }
    // Both write a link of their own, so where links are not allowed (in a wiki link's display text) they
    // stay text as well.
    if (u == u'[' && linksAllowed_ && context_.dialect == TMBDialect::writing &&
        (wikiLink(p, node) || footnoteReference(p, node))) {
        failedPair_.reset();
        return true;
    }
    if (u == u'$' && context_.dialect == TMBDialect::writing && inlineMath(p, node)) {
        return true;
    }
    if (u == u'\n' || u == u'\r') {
        lineBreak(p, node);
        return true;
    }
    if (u == u'*' || u == u'_' || u == u'~' || u == u'=') {
        delimiterRun(p, node);
        return true;
    }
    textRun(p, node);
    return true;
}

bool Weaver::characterReference(std::uint64_t p, TMBInline& node) const
{
    std::uint64_t next = 0;
    std::u16string value;
    if (entity(context_.text, p, slice_.end, next, value)) {
        node = makeInline(TMBInlineKind::characterReference, {p, next}, {p, next}, std::move(value));
        return true;
    }
    // The name scan may have stopped at the slice end.
    constexpr std::uint64_t longestReference = 35;
    if (p + longestReference >= slice_.end) {
        fragile_ = true;
    }
    return false;
}

bool Weaver::escapeOrBackslashBreak(std::uint64_t p, TMBInline& node) const
{
    if (!inside(p + 1)) {
        return false;
    }
    const char16_t after = unit(p + 1);
    if (asciiPunctuation(after)) {
        node = makeInline(TMBInlineKind::escape, {p, p + 2}, {p, p + 2}, std::u16string(1, after));
        return true;
    }
    if (after == u'\n' || after == u'\r') {
        std::uint64_t end = p + 2;
        if (after == u'\r' && inside(p + 2) && unit(p + 2) == u'\n') {
            end = p + 3;
        }
        // Its text, a line feed, is its record's to say (see weave).
        node.kind = TMBInlineKind::hardBreak;
        node.source = {p, end};
        node.content = {p + 1, end};
        return true;
    }
    return false;
}

void Weaver::codeSpan(std::uint64_t p, TMBInline& node) const
{
    std::uint64_t r = p;
    while (inside(r) && unit(r) == u'`') {
        ++r;
    }
    const std::uint64_t length = r - p;
    const auto closing = context_.closingBacktickRun(length, p);
    if (!closing || !inside(*closing)) {
        sourceTextNode({p, r}, node);
        return;
    }
    const std::uint64_t q = *closing;
    node = makeInline(TMBInlineKind::codeSpan, {p, q + length}, {r, q}, {});
    // The text reads each line break as a space and drops one space at each end of a span that holds
    // more than spaces. Only a span so rewritten keeps where each unit of its text comes from.
    const std::u16string_view content = context_.text.substr(r, q - r);
    const bool breaks = findFirstOf<u'\r', u'\n'>(content, 0) < content.size();
    std::vector<TMBSlice> units;
    if (!breaks) {
        // The span's own units, borrowed where the text being woven is kept.
        node.text.assignSourceUnits(content);
    } else {
        std::u16string spaced;
        spaced.reserve(q - r);
        units.reserve(q - r);
        for (std::uint64_t i = r; i < q; ++i) {
            const char16_t u = unit(i);
            if (u == u'\r' && i + 1 < q && unit(i + 1) == u'\n') {
                spaced.push_back(u' ');
                units.push_back({i, i + 2});
                ++i;
            } else if (u == u'\n' || u == u'\r') {
                spaced.push_back(u' ');
                units.push_back({i, i + 1});
            } else {
                spaced.push_back(u);
                units.push_back({i, i + 1});
            }
        }
        node.text = spaced;
    }
    const bool onlySpaces = node.text.view().find_first_not_of(u' ') == std::u16string::npos;
    if (node.text.size() >= 2 && node.text.front() == u' ' && node.text.back() == u' ' && !onlySpaces) {
        if (breaks) {
            node.text = node.text.substr(1, node.text.size() - 2);
            units.pop_back();
            units.erase(units.begin());
        } else {
            node.text.assignSourceUnits(content.substr(1, content.size() - 2));
            for (std::uint64_t i = r + 1; i + 1 < q; ++i)
                units.push_back({i, i + 1});
        }
    }
    node.setUnitSources(std::move(units));
}

bool Weaver::inlineMath(std::uint64_t p, TMBInline& node) const
{
    if (!inside(p + 1) || space(unit(p + 1)) || unit(p + 1) == u'$') {
        return false;
    }
    std::uint64_t i = p + 1;
    for (;;) {
        if (!inside(i)) {
            return false;
        }
        const char16_t u = unit(i);
        if (u == u'\n' || u == u'\r') {
            return false;
        }
        if (u == u'$') {
            break;
        }
        i += (u == u'\\' && inside(i + 1)) ? 2 : 1;
    }
    if (space(unit(i - 1))) {
        return false;
    }
    node = makeInline(TMBInlineKind::inlineMath, {p, i + 1}, {p + 1, i}, unitsOf(context_.text, {p + 1, i}));
    return true;
}

void Weaver::lineBreak(std::uint64_t p, TMBInline& node) const
{
    std::uint64_t e = p + 1;
    if (unit(p) == u'\r' && inside(p + 1) && unit(p + 1) == u'\n') {
        e = p + 2;
    }
    std::uint64_t s = p;
    while (s > slice_.begin && unit(s - 1) == u' ') {
        --s;
    }
    // Its text, a line feed, is its record's to say (see weave).
    node.kind = p - s >= 2 ? TMBInlineKind::hardBreak : TMBInlineKind::softBreak;
    node.source = {s, e};
    node.content = {p, e};
}

void Weaver::delimiterRun(std::uint64_t p, TMBInline& node)
{
    const char16_t c = unit(p);
    std::uint64_t q = p;
    while (inside(q) && unit(q) == c) {
        ++q;
    }
    sourceTextNode({p, q}, node);
    if (probing_) {
        return;
    }
    const std::uint64_t length = q - p;
    const bool delimits = c == u'*' || c == u'_' ||
                          (c == u'~' && length <= 2 && context_.dialect != TMBDialect::commonMark) ||
                          (c == u'=' && length == 2 && context_.dialect == TMBDialect::writing);
    if (!delimits) {
        return;
    }
    const char32_t before = pointBefore(p);
    const char32_t after = pointAt(q);
    const bool beforeSpace = space(before);
    const bool afterSpace = space(after);
    // Most neighbours are ASCII, where the punctuation table's answer is a plain lookup's.
    const auto punctuation = [](char32_t point) {
        return point < 0x80 ? asciiPunctuation(point) : TMBMarkdownPunctuation(point);
    };
    const bool beforePunctuation = punctuation(before);
    const bool afterPunctuation = punctuation(after);
    const bool leftFlanking = !afterSpace && (!afterPunctuation || beforeSpace || beforePunctuation);
    const bool rightFlanking = !beforeSpace && (!beforePunctuation || afterSpace || afterPunctuation);

    DelimiterRun run{.character = c, .lengthModulo3 = static_cast<std::uint8_t>(length % 3)};
    if (c == u'_') {
        run.canOpen = leftFlanking && (!rightFlanking || beforePunctuation);
        run.canClose = rightFlanking && (!leftFlanking || afterPunctuation);
    } else {
        run.canOpen = leftFlanking;
        run.canClose = rightFlanking;
    }
    // weave chains the run's record with the other runs once the record is pending.
    runFlags_ = run.packed();
    madeRun_ = true;
}

void Weaver::textRun(std::uint64_t p, TMBInline& node) const
{
    std::uint64_t q = p + 1;
    std::uint64_t next = 0;
    const bool autolinks = linksAllowed_ && context_.dialect != TMBDialect::commonMark;
    // Where no address starts in any of the lanes from q: the exact test says so for the first and the
    // last lane from every q in [linksOnlyFrom, linksOnlyBefore).
    std::uint64_t linksOnlyFrom = notFound;
    std::uint64_t linksOnlyBefore = 0;
    if (autolinks) {
        findAddressBounds();
        linksOnlyFrom = atSignsEnd_;
        constexpr std::uint64_t addressReach = 7 + narrowLaneCount - 1;
        linksOnlyBefore = emailTailStart_ > addressReach ? emailTailStart_ - addressReach : 0;
    }
    const char16_t* const units = context_.text.data();
    while (q < slice_.end) {
        // Sixteen units at a time while they surely go on, the exact test where they may not. Once
        // fewer remain, the lanes are the slice's last sixteen units, those before q set aside.
        if (slice_.end > narrowLaneCount) {
            const std::uint64_t at = std::min(q, slice_.end - narrowLaneCount);
            const Autolinks kinds = !autolinks                                    ? Autolinks::none
                                    : at >= linksOnlyFrom && at < linksOnlyBefore ? Autolinks::links
                                                                                  : Autolinks::linksAndAddresses;
            // The link test asks whether the slice reaches 8 units on before it reads the unit after the
            // first: the units after the lanes count only where every such answer is "inside".
            constexpr std::uint64_t linkReach = 8;
            NarrowLanes mayStop = ~runGoesOn(units + at, at + narrowLaneCount + linkReach <= slice_.end, kinds);
            if (at < q)
                mayStop &= lanesFrom(static_cast<std::uint8_t>(q - at));
            const std::size_t lane = firstLane(mayStop);
            q = at + lane;
            if (lane == narrowLaneCount)
                continue;
        }
        if (stopUnits.contains(unit(q))) {
            break;
        }
        // What an autolink found here is made again once the weave reaches it.
        if (bare(q, node, next)) {
            blank(node);
            break;
        }
        ++q;
    }
    if (q == slice_.end) {
        fragile_ = true; // the run ended with the slice
    }
    sourceTextNode({p, q}, node);
}

// Inline: every text run, delimiter run and unclosed backtick run ends here.
inline void Weaver::sourceTextNode(TMBSlice source, TMBInline& node) const
{
    node.kind = TMBInlineKind::text;
    node.source = source;
    node.content = source;
    sourceText_ = true;
}

void Weaver::trimPendingText(std::uint64_t end)
{
    // Runs before emphasis resolution, while the chain is the store's order.
    while (!woven_.nodes.empty()) {
        WovenNode& last = woven_.nodes.back();
        TMBInline* held = last.kind == WovenKind::held ? &woven_.held[static_cast<std::size_t>(last.link)] : nullptr;
        if ((held && held->kind != TMBInlineKind::text) || woven_.source(last).end <= end) {
            return;
        }
        if (woven_.source(last).begin < end) {
            last.end = relative(end);
            if (held) {
                held->source = woven_.source(last);
                held->content = held->source;
                held->text = unitsOf(context_.text, held->source);
            }
            return;
        }
        if (held) {
            woven_.held.pop_back();
        }
        unlinkPending(static_cast<std::int32_t>(woven_.nodes.size() - 1));
        woven_.nodes.pop_back();
    }
}

void Weaver::holdPending(TMBInline&& node, std::int32_t before)
{
    const auto index = static_cast<std::int32_t>(woven_.held.size());
    const TMBSlice source = node.source;
    // A paragraph that holds one node mostly holds a few: room for them is made at once, so that
    // they are not moved each time the vector doubles.
    constexpr std::size_t firstRoom = 8;
    if (woven_.held.empty())
        woven_.held.reserve(firstRoom);
    woven_.held.push_back(std::move(node));
    insertPending(
        {.begin = relative(source.begin), .end = relative(source.end), .link = index, .kind = WovenKind::held}, before);
}

void Weaver::unlinkPending(std::int32_t index)
{
    const WovenNode& entry = record(index);
    if (entry.previous >= 0) {
        record(entry.previous).next = entry.next;
    } else {
        woven_.first = entry.next;
    }
    if (entry.next >= 0) {
        record(entry.next).previous = entry.previous;
    } else {
        lastPending_ = entry.previous;
    }
}

void Weaver::releasePending(std::int32_t index)
{
    record(index) = {.next = freePending_};
    freePending_ = index;
}

} // namespace detail

std::vector<TMBInline> TMBInlineWeaver::weave(std::u16string_view text, TMBSlice slice,
                                              const std::map<std::u16string, TMBReference>& references,
                                              TMBDialect dialect) const
{
    const std::uint64_t length = text.size();
    TMBSlice clamped;
    clamped.begin = std::min(slice.begin, length);
    clamped.end = slice.end < clamped.begin ? clamped.begin : std::min(slice.end, length);
    if (clamped.begin == clamped.end) {
        return {};
    }
    detail::WeaveContext context(text, clamped, references, dialect);
    detail::Weaver weaver(context, nullptr, clamped, 0, detail::Links::allowed, detail::WeaveRole::building);
    return weaver.parse();
}

} // namespace TMB::Loftra
