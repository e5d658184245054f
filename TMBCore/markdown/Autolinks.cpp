// Extended autolinks (dialects 1 and 2): "www.", "http://", "https://" and "ftp://" links and bare
// e-mail addresses. The scanning loop asks at every unit of a text run, so every rejection comes first
// and costs a few comparisons.

#include "TMBCore/markdown/InlineWeaving.h"
#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <algorithm>
#include <iterator>

namespace TMB::Loftra::detail {

namespace {

// Closing parentheses and semicolons are absent from the set because bareUrl drops those under
// conditions of their own.
bool trailingPunctuation(char16_t u)
{
    return std::u16string_view(u"?!.,:*_~\"'").find(u) != std::u16string_view::npos;
}

} // namespace

// Scans the domain that starts at `from` and keeps the result in domainRun_, so a later probe
// inside the scanned stretch costs one comparison. Such a probe gets the run of the earlier start,
// so its dots may lie before `from`, and its end too when just trailing dots remain; callers
// compare them with their own start.
const Weaver::DomainRun& Weaver::domainRun(std::uint64_t from) const
{
    if (domainRun_.from <= from && from < domainRun_.scanEnd) {
        return domainRun_;
    }
    DomainRun run{.from = from};
    std::uint64_t l = from;
    while (l < slice_.end) {
        const char16_t u = unit(l);
        if (u == u'.' || u == u'_' || u == u'-' || asciiAlphanumeric(u)) {
            ++l;
            continue;
        }
        if (u < 0x80) {
            break;
        }
        char32_t point = u;
        std::uint64_t width = 1;
        // A surrogate pair is judged as one code point and stepped over whole; a lone surrogate
        // ends the domain.
        if (detail::isHighSurrogate(u) && l + 1 < slice_.end && detail::isLowSurrogate(unit(l + 1))) {
            point = detail::combineSurrogates(u, unit(l + 1));
            width = 2;
        } else if (detail::isSurrogate(u)) {
            break;
        }
        if (space(point) || hostPunctuation(point)) {
            break;
        }
        l += width;
    }
    run.scanEnd = l;
    // Whether the scan stopped at the slice end, or would have looked past it for a pair's low half.
    run.reachedSliceEnd = l >= slice_.end || (detail::isHighSurrogate(unit(l)) && l + 1 >= slice_.end);
    // Trailing dots belong to the sentence, so they leave `end` but stay below scanEnd, which the
    // cache test uses.
    while (l > from && unit(l - 1) == u'.') {
        --l;
    }
    run.end = l;
    const std::u16string_view domain = context_.text.substr(from, l - from);
    if (const std::size_t last = domain.rfind(u'.'); last != std::u16string_view::npos) {
        run.lastDot = from + last;
        // With the last dot at 0, `last - 1` would wrap round to npos and rfind would find the
        // same dot again.
        if (const std::size_t second = last == 0 ? std::u16string_view::npos : domain.rfind(u'.', last - 1);
            second != std::u16string_view::npos) {
            run.secondLastDot = from + second;
            // For "a.b_c.example.com" the last dots are at 5 and 13; the underscore at 3 comes
            // before them, so the flag stays false.
            run.underscoreAfterSecondLastDot = domain.find(u'_', second + 1) != std::u16string_view::npos;
        }
    }
    domainRun_ = run;
    return domainRun_;
}

// Tests the unit before `p`, then the prefix, then the domain, and last extends the link over its
// path and trims its tail. `node` and `next` are written on success alone.
bool Weaver::bareUrl(std::uint64_t p, TMBInline& node, std::uint64_t& next) const
{
    const std::u16string_view text = context_.text;
    const bool atBegin = p == slice_.begin;
    if (!atBegin) {
        const char16_t before = unit(p - 1);
        if (before != u' ' && !space(before) &&
            std::u16string_view(u"\"'(*_~").find(before) == std::u16string_view::npos) {
            return false;
        }
    }
    const auto prefixed = [&](std::u16string_view prefix) {
        return inside(p + prefix.size() - 1) && text[p] == prefix.front() && text.substr(p, prefix.size()) == prefix;
    };
    std::uint64_t domainStart = p;
    bool scheme = true;
    // Only "h", "f" and "w" start one (the caller asked), so a prefix is tested only where its first unit
    // stands. Testing all four in turn asked whether the slice reaches 8 units on even where no prefix
    // matched; a probe learns that as before.
    const char16_t first = text[p];
    if (first != u'h') {
        inside(p + 7);
    }
    if (first == u'h' && prefixed(u"http://")) {
        domainStart = p + 7;
    } else if (first == u'h' && prefixed(u"https://")) {
        domainStart = p + 8;
    } else if (first == u'f' && prefixed(u"ftp://")) {
        domainStart = p + 6;
    } else if (first == u'w' && prefixed(u"www.")) {
        // domainStart stays at `p`, so "www" counts as a label of the domain and supplies the dot
        // required below.
        scheme = false;
    } else {
        return false;
    }

    const DomainRun& run = domainRun(domainStart);
    // Set ahead of the rejections below, so a refused candidate also leaves the mark when its scan
    // ran into the slice end.
    if (run.reachedSliceEnd) {
        fragile_ = true;
    }
    if (run.end <= domainStart) {
        return false;
    }
    const std::uint64_t l = run.end;
    const bool dotted = run.lastDot != notFound && run.lastDot >= domainStart;
    if (!scheme && (!dotted || run.lastDot == domainStart || run.lastDot == l - 1)) {
        return false;
    }
    // The last two labels follow the second-to-last dot; the whole domain when it has fewer dots.
    const bool lastTwoLabels =
        dotted && run.lastDot > domainStart && run.secondLastDot != notFound && run.secondLastDot >= domainStart;
    const bool underscore = lastTwoLabels
                                ? run.underscoreAfterSecondLastDot
                                : text.substr(domainStart, l - domainStart).find(u'_') != std::u16string_view::npos;
    if (underscore) {
        return false;
    }

    std::uint64_t e = l;
    while (inside(e) && !space(unit(e)) && unit(e) != u'<') {
        ++e;
    }
    std::uint64_t opening = 0;
    std::uint64_t closing = 0;
    for (std::uint64_t i = p; i < e; ++i) {
        opening += unit(i) == u'(';
        closing += unit(i) == u')';
    }
    while (e > l) {
        const char16_t u = unit(e - 1);
        if (trailingPunctuation(u)) {
            --e;
        } else if (u == u')' && closing > opening) {
            --e;
            --closing;
        } else if (u == u';') {
            std::uint64_t i = e - 2;
            while (i > p && asciiAlphanumeric(unit(i))) {
                --i;
            }
            if (unit(i) != u'&' || i == e - 2) {
                break;
            }
            e = i;
        } else {
            break;
        }
    }

    // Before the slice a link text's "[" stands, which would not let a link start here.
    if (atBegin) {
        fragile_ = true;
    }
    const std::u16string_view units = text.substr(p, e - p);
    node = makeInline(TMBInlineKind::link, {p, e}, {p, e},
                      scheme ? std::u16string(units) : u"http://" + std::u16string(units));
    // The child shows the decoded text, while the destination above is built from the units as
    // written.
    node.children.push_back(makeInline(TMBInlineKind::text, {p, e}, {p, e}, TMBDecodeMarkdownLiteral(units)));
    next = e;
    return true;
}

// Reads forward from `p` through an optional prefix, the local part, "@" and the domain. `node`
// and `next` are written on success alone.
bool Weaver::bareEmail(std::uint64_t p, TMBInline& node, std::uint64_t& next) const
{
    const std::u16string_view text = context_.text;
    // A start in the middle of an address would link just its tail.
    if (p > slice_.begin && addressUnit(unit(p - 1))) {
        return false;
    }
    const auto prefixed = [&](std::u16string_view prefix) {
        return inside(p + prefix.size() - 1) && text[p] == prefix.front() && text.substr(p, prefix.size()) == prefix;
    };
    std::uint64_t localStart = p;
    bool written = true;
    bool xmpp = false;
    if (prefixed(u"mailto:")) {
        localStart = p + 7;
    } else if (prefixed(u"xmpp:")) {
        localStart = p + 5;
        xmpp = true;
    } else {
        written = false;
    }
    std::uint64_t at = localStart;
    while (inside(at) && addressUnit(unit(at))) {
        ++at;
    }
    if (at == localStart || !inside(at) || unit(at) != u'@') {
        return false;
    }
    std::uint64_t end = at + 1;
    while (inside(end) &&
           (asciiAlphanumeric(unit(end)) || unit(end) == u'-' || unit(end) == u'.' || unit(end) == u'_')) {
        ++end;
    }
    while (end > at + 1 && unit(end - 1) == u'.') {
        --end;
    }
    const std::u16string_view domain = text.substr(at + 1, end - at - 1);
    // A final hyphen or underscore refuses the whole address; it is not trimmed as dots are.
    if (domain.empty() || domain.find(u'.') == std::u16string_view::npos || domain.back() == u'-' ||
        domain.back() == u'_') {
        return false;
    }
    // An "xmpp:" address may take one resource after a slash. If nothing but dots follows, `end`
    // stays put and the slash remains outside the link.
    if (xmpp && inside(end) && unit(end) == u'/') {
        std::uint64_t resourceEnd = end + 1;
        while (inside(resourceEnd) &&
               (asciiAlphanumeric(unit(resourceEnd)) || unit(resourceEnd) == u'@' || unit(resourceEnd) == u'.')) {
            ++resourceEnd;
        }
        while (resourceEnd > end + 1 && unit(resourceEnd - 1) == u'.') {
            --resourceEnd;
        }
        if (resourceEnd > end + 1) {
            end = resourceEnd;
        }
    }
    const std::u16string units(text.substr(p, end - p));
    // An added "mailto:" goes into the destination alone; the visible text keeps the source units.
    node = makeInline(TMBInlineKind::link, {p, end}, {p, end}, written ? units : u"mailto:" + units);
    node.children.push_back(makeInline(TMBInlineKind::text, {p, end}, {p, end}, units));
    next = end;
    return true;
}

// Binary search, so atSigns must be ascending. With {3, 8, 20} and the slice 5 to 12 the result is
// 9; with {3, 20} no entry falls inside and it is the slice's begin, 5.
std::uint64_t Weaver::findAtSignsEnd() const
{
    const auto last = std::lower_bound(context_.atSigns.begin(), context_.atSigns.end(), slice_.end);
    return last == context_.atSigns.begin() || *std::prev(last) < slice_.begin ? slice_.begin : *std::prev(last) + 1;
}

// Walks back over the address units that touch the slice end, where an address could be cut off.
// For "foo bar" the result is 4; if the last unit is no address unit, it is the slice end itself.
std::uint64_t Weaver::findEmailTailStart() const
{
    std::uint64_t start = slice_.end;
    while (start > slice_.begin && addressUnit(unit(start - 1))) {
        --start;
    }
    return start;
}

} // namespace TMB::Loftra::detail
