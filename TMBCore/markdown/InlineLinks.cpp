// Links, images, reference links, wiki links and footnote references, and the verdicts that decide
// whether a link's text holds a link.
//
// A link whose text holds a link is not a link, and its text is then parsed again as part of the
// enclosing text. Parsing every link text from scratch each time costs exponential time on nested
// failing links, so the verdict of each bracket pair is settled once and remembered in the
// pair's table, and a probe that walks into the text of a failed link takes that text's own verdict
// instead of walking it again.

#include "TMBCore/markdown/InlineWeaving.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/UnitSearch.h"

#include <optional>
#include <vector>

namespace TMB::Loftra::detail {

namespace {

constexpr std::uint64_t maxLinkText = 1'000'000;

} // namespace

std::u16string Weaver::literal(TMBSlice slice) const
{
    // A probe only needs to know where nodes end and which are links.
    if (probing_) {
        return {};
    }
    return TMBDecodeMarkdownLiteral(context_.text.substr(slice.begin, slice.end - slice.begin));
}

std::vector<TMBInline> Weaver::subParse(TMBSlice slice, Links links, PairContent content)
{
    // The brackets inside a pair's content match as they did in this weaver's prescan, so the sub-parse
    // keeps this weaver's table. Wiki display text is prescanned without autolinks, so it keeps the
    // table only when autolinks cannot make a difference, and a display text cut at "|" always finds
    // its own brackets.
    BracketTable* table = table_;
    if (links == Links::allowed) {
        if (!table_->linksAllowed) {
            table = nullptr;
        }
    } else if (content == PairContent::part ||
               (table_->linksAllowed &&
                context_.text.substr(slice.begin, slice.end - slice.begin).find(u'<') != std::u16string_view::npos)) {
        table = nullptr;
    }
    Weaver child(context_, table, slice, depth_ + 1, links, WeaveRole::building);
    return child.parse();
}

bool Weaver::link(std::uint64_t start, LinkOpener opener, TMBInline& node, std::uint64_t& next)
{
    const bool image = opener == LinkOpener::image;
    const std::uint64_t o = image ? start + 1 : start;
    const BracketTable::Pair* pair = pairAt(o);
    if (!pair) {
        return false;
    }
    const std::uint64_t c = table_->closeOf(*pair);
    if (c - o > maxLinkText) {
        return false;
    }
    std::u16string destination;
    std::u16string linkTitle;
    std::uint64_t end = 0;
    const bool inlineSyntax = inside(c + 1) && unit(c + 1) == u'(' && inlineTail(c + 2, destination, linkTitle, end);
    if (!inlineSyntax && !referenceTail(o, c, destination, linkTitle, end)) {
        return false;
    }

    const auto pairIndex = static_cast<std::uint32_t>(pair - table_->pairs.data());
    if (!image) {
        // A link's text at the nesting limit is kept as it stands, so there no link inside can fail it.
        LinkVerdict verdict = LinkVerdict::noLink;
        if (probing_) {
            verdict = table_->pairs[pairIndex].verdict;
        } else if (depth_ + 1 < maxInlineDepth) {
            verdict = settleVerdict(context_, *table_, pairIndex);
        }
        if (verdict == LinkVerdict::unknown) {
            neededVerdict_ = pairIndex;
            return false;
        }
        if (verdict != LinkVerdict::noLink) {
            failedPair_ = pairIndex;
            return false;
        }
    }

    node = makeInline(image ? TMBInlineKind::image : TMBInlineKind::link, {start, end}, {o + 1, c},
                      std::move(destination));
    node.setTitle(std::move(linkTitle));
    // A probe only needs to know where the node ends and whether it is a link.
    if (!probing_) {
        node.children = subParse({o + 1, c}, Links::allowed, PairContent::whole);
    }
    next = end;
    return true;
}

bool Weaver::inlineTail(std::uint64_t i, std::u16string& destination, std::u16string& linkTitle,
                        std::uint64_t& end) const
{
    while (inside(i) && linkWhitespace(unit(i))) {
        ++i;
    }
    if (inside(i) && unit(i) == u'<') {
        std::uint64_t j = i + 1;
        for (;;) {
            if (!inside(j)) {
                return false;
            }
            const char16_t u = unit(j);
            if (u == u'\\' && inside(j + 1) && asciiPunctuation(unit(j + 1))) {
                j += 2;
                continue;
            }
            if (u == u'\n' || u == u'\r' || u == u'<') {
                return false;
            }
            if (u == u'>') {
                break;
            }
            ++j;
        }
        destination = literal({i + 1, j});
        i = j + 1;
    } else {
        std::uint64_t j = i;
        int parentheses = 0;
        while (inside(j)) {
            const char16_t u = unit(j);
            if (linkWhitespace(u) || u < 0x20) {
                break;
            }
            if (u == u'\\' && inside(j + 1) && asciiPunctuation(unit(j + 1))) {
                j += 2;
                continue;
            }
            if (u == u'(') {
                if (++parentheses > maxDestinationParentheses) {
                    return false;
                }
            } else if (u == u')') {
                if (parentheses == 0) {
                    break;
                }
                --parentheses;
            }
            ++j;
        }
        if (parentheses != 0) {
            return false;
        }
        destination = literal({i, j});
        i = j;
    }
    const std::uint64_t afterDestination = i;
    while (inside(i) && linkWhitespace(unit(i))) {
        ++i;
    }
    if (inside(i) && unit(i) == u')') {
        end = i + 1;
        return true;
    }
    if (i == afterDestination || !title(i, linkTitle)) {
        return false;
    }
    while (inside(i) && linkWhitespace(unit(i))) {
        ++i;
    }
    if (!inside(i) || unit(i) != u')') {
        return false;
    }
    end = i + 1;
    return true;
}

bool Weaver::title(std::uint64_t& position, std::u16string& out) const
{
    if (!inside(position)) {
        return false;
    }
    const char16_t opening = unit(position);
    if (opening != u'"' && opening != u'\'' && opening != u'(') {
        return false;
    }
    const char16_t closing = opening == u'(' ? u')' : opening;
    std::uint64_t j = position + 1;
    for (;;) {
        if (!inside(j)) {
            return false;
        }
        const char16_t u = unit(j);
        if (u == u'\\' && inside(j + 1) && asciiPunctuation(unit(j + 1))) {
            j += 2;
            continue;
        }
        if (u == closing) {
            break;
        }
        if (opening == u'(' && u == u'(') {
            return false;
        }
        ++j;
    }
    out = literal({position + 1, j});
    position = j + 1;
    return true;
}

bool Weaver::referenceTail(std::uint64_t o, std::uint64_t c, std::u16string& destination, std::u16string& linkTitle,
                           std::uint64_t& end) const
{
    TMBSlice label{o + 1, c};
    end = c + 1;
    if (inside(c + 1) && unit(c + 1) == u'[') {
        const BracketTable::Pair* second = pairAt(c + 1);
        if (!second) {
            return false;
        }
        const std::uint64_t d = table_->closeOf(*second);
        if (d - (c + 1) > maxLabelLength + 1) {
            return false;
        }
        if (d > c + 2) {
            label = {c + 2, d};
        }
        end = d + 1;
    }
    if (label.end - label.begin > maxLabelLength || context_.references.empty()) {
        return false;
    }
    const auto found =
        context_.references.find(TMBReferenceLabel(context_.text.substr(label.begin, label.end - label.begin)));
    if (found == context_.references.end()) {
        return false;
    }
    destination = found->second.destination;
    linkTitle = found->second.title;
    return true;
}

bool Weaver::wikiLink(std::uint64_t p, TMBInline& node)
{
    if (!inside(p + 3) || unit(p + 1) != u'[') {
        return false;
    }
    const BracketTable::Pair* pair = pairAt(p + 1);
    if (!pair || !inside(table_->closeOf(*pair) + 1) || unit(table_->closeOf(*pair) + 1) != u']') {
        return false;
    }
    const std::uint64_t c = table_->closeOf(*pair);
    std::uint64_t bar = p + 2;
    while (bar < c && unit(bar) != u'|') {
        ++bar;
    }
    const std::uint64_t displayBegin = bar < c ? bar + 1 : p + 2;
    node = makeInline(TMBInlineKind::wikiLink, {p, c + 2}, {displayBegin, c},
                      std::u16string(context_.text.substr(p + 2, bar - (p + 2))));
    if (!probing_) {
        node.children =
            subParse({displayBegin, c}, Links::forbidden, bar == c ? PairContent::whole : PairContent::part);
    }
    return true;
}

bool Weaver::footnoteReference(std::uint64_t p, TMBInline& node) const
{
    if (!inside(p + 3) || unit(p + 1) != u'^') {
        return false;
    }
    const BracketTable::Pair* pair = pairAt(p);
    if (!pair || !inside(table_->closeOf(*pair)) || table_->closeOf(*pair) <= p + 2) {
        return false;
    }
    const std::uint64_t c = table_->closeOf(*pair);
    node = makeInline(TMBInlineKind::footnoteReference, {p, c + 1}, {p + 2, c},
                      std::u16string(context_.text.substr(p + 2, c - (p + 2))));
    return true;
}

LinkVerdict settleVerdict(WeaveContext& context, BracketTable& table, std::uint32_t pair)
{
    if (table.pairs[pair].verdict != LinkVerdict::unknown) {
        return table.pairs[pair].verdict;
    }
    // Without a pair of brackets inside, only an autolink could be a link in the content, and each kind
    // holds a ":", an "@" or the "." of "www.": content without them (most link texts) needs no probe.
    const BracketTable::Pair& bracketPair = table.pairs[pair];
    const std::u16string_view content =
        context.text.substr(0, table.closeOf(bracketPair)).substr(table.openOf(bracketPair) + 1);
    if (!bracketPair.holdsPairs && findFirstOf<u':', u'@', u'.'>(content, 0) == content.size()) {
        return table.pairs[pair].verdict = LinkVerdict::noLink;
    }
    // Each probe runs until it finds a link or the end of its pair's content; when it needs the verdict
    // of an inner pair it waits while that pair is probed, then tries the same place again. Only the
    // innermost probe runs, so only it has a weaver: a waiting probe keeps where it stands and whether
    // what it found so far was fragile, which keeps a paragraph of nested links to a few bytes a level.
    // Where a probe stands, and whether what it found so far depended on where its pair's content ends.
    struct ProbePlace {
        std::uint32_t pair;
        std::uint64_t position;
        bool fragile;
    };
    std::vector<ProbePlace> waiting;
    std::optional<Weaver> weaver;
    ProbePlace running{};
    const auto start = [&](ProbePlace probe) {
        const BracketTable::Pair& entry = table.pairs[probe.pair];
        running = probe;
        weaver.emplace(context, &table, TMBSlice{table.openOf(entry) + 1, table.closeOf(entry)}, 0, Links::allowed,
                       WeaveRole::probing);
        weaver->resumeProbe(probe.fragile);
    };
    start({pair, table.openOf(bracketPair) + 1, false});
    for (;;) {
        const Weaver::ProbeStep step = weaver->probe(running.position);
        if (step.kind == Weaver::ProbeStep::advanced) {
            running.position = step.next;
            continue;
        }
        if (step.kind == Weaver::ProbeStep::needsVerdict) {
            waiting.push_back({running.pair, running.position, weaver->probeFragile()});
            start({step.pair, table.openOf(table.pairs[step.pair]) + 1, false});
            continue;
        }
        table.pairs[running.pair].verdict = step.kind == Weaver::ProbeStep::reachedEnd ? LinkVerdict::noLink
                                            : step.fragile                               ? LinkVerdict::fragileLink
                                                                                         : LinkVerdict::link;
        if (waiting.empty()) {
            break;
        }
        start(waiting.back());
        waiting.pop_back();
    }
    return table.pairs[pair].verdict;
}

} // namespace TMB::Loftra::detail
