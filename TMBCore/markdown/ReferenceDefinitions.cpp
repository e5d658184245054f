// Link reference definitions: label, destination and optional title, each of which may run on over lines.

#include "TMBCore/markdown/MarkdownInternal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

namespace TMB::Loftra::detail {
namespace {

// A place in the lines of one container: line index and offset.
struct Place {
    std::size_t line = 0;
    // Indexes the whole scanned text, not the line, so it is compared with a line's `end`
    // directly.
    std::uint64_t at = 0;
};

} // namespace

// Reads label, colon, destination and title in turn with a cursor that can cross lines. Any
// failure returns none before `references_` or `next` is written, so the caller can try the same
// line as something else. On success `next` is the first line after the definition.
std::optional<TMBBlock> Scanner::reference(const Lines& lines, std::size_t start, std::size_t& next)
{
    const Lead head = lead(lines[start]);
    if (head.columns > 3 || head.at == lines[start].end || text[head.at] != u'[')
        return std::nullopt;
    // Moves to the start of the following line when that line exists and is not blank.
    const auto nextLine = [&](Place& place) {
        // On false the place stays where it was. Since a blank line stops it, neither a label nor
        // a title can span one.
        if (place.line + 1 >= lines.size() || blank(lines[place.line + 1]))
            return false;
        ++place.line;
        place.at = lines[place.line].begin;
        return true;
    };
    const auto lineEnd = [&](const Place& place) { return lines[place.line].end; };
    const auto skipSpace = [&](Place& place) {
        while (place.at < lineEnd(place) && isSpaceOrTab(text[place.at]))
            ++place.at;
    };

    // Label, gathered as written with each line break as one LF.
    std::u16string label;
    Place place{start, head.at + 1};
    for (;;) {
        // Checked on every pass, so an unclosed bracket stops the scan early instead of running
        // through the rest of the lines.
        if (label.size() > maxLabelLength)
            return std::nullopt;
        if (place.at == lineEnd(place)) {
            if (!nextLine(place))
                return std::nullopt;
            label += u'\n';
            continue;
        }
        const char16_t unit = text[place.at];
        if (unit == u']')
            break;
        if (unit == u'[')
            return std::nullopt;
        label += unit;
        ++place.at;
        // The unit after a backslash is taken unseen, so in `[a\]b]` the first `]` doesn't close
        // the label. The backslash stays in the label.
        if (unit == u'\\' && place.at < lineEnd(place))
            label += text[place.at++];
    }
    if (label.empty() || label.size() > maxLabelLength)
        return std::nullopt;
    ++place.at;
    if (place.at == lineEnd(place) || text[place.at] != u':')
        return std::nullopt;
    if (dialect == TMBDialect::writing && label.front() == u'^')
        return std::nullopt;
    // A label of nothing but white space passes the length test above but normalises to an empty
    // key, which is refused.
    std::u16string key = TMBReferenceLabel(label);
    if (key.empty())
        return std::nullopt;
    ++place.at;

    // Destination, on this line or the next.
    skipSpace(place);
    if (place.at == lineEnd(place)) {
        if (!nextLine(place))
            return std::nullopt;
        skipSpace(place);
    }
    const std::uint64_t end = lineEnd(place);
    std::uint64_t p = place.at;
    std::u16string_view destination;
    if (text[p] == u'<') {
        const std::uint64_t begin = ++p;
        while (p < end && text[p] != u'>') {
            if (text[p] == u'<')
                return std::nullopt;
            // Steps over an escaped `>` or `<` as a pair; the bound keeps a final backslash from
            // carrying `p` past the line's end.
            p += (text[p] == u'\\' && p + 1 < end) ? 2 : 1;
        }
        if (p >= end)
            return std::nullopt;
        destination = text.substr(begin, p - begin);
        ++p;
    } else {
        const std::uint64_t begin = p;
        // Depth of unescaped parentheses, which must balance: `a(b)c` goes 1, 0 and passes, `a)b`
        // drops to -1 and fails, `a(b` ends at 1 and fails.
        std::int32_t open = 0;
        while (p < end && !isSpaceOrTab(text[p])) {
            const char16_t unit = text[p];
            if (unit < 0x20 || unit == 0x7F || unit == u'<')
                return std::nullopt;
            if (unit == u'\\' && p + 1 < end && asciiPunctuation(text[p + 1])) {
                p += 2;
                continue;
            }
            if (unit == u'(' && ++open > maxDestinationParentheses)
                return std::nullopt;
            if (unit == u')' && --open < 0)
                return std::nullopt;
            ++p;
        }
        if (open != 0)
            return std::nullopt;
        destination = text.substr(begin, p - begin);
    }
    const Place afterDestination{place.line, p};

    // Title: opened on this line after white space, or alone at the start of the next line.
    const auto readTitle = [&](Place& at, std::u16string& title) {
        const char16_t opener = text[at.at];
        if (opener != u'"' && opener != u'\'' && opener != u'(')
            return false;
        const char16_t closer = opener == u'(' ? u')' : opener;
        std::u16string raw;
        ++at.at;
        for (;;) {
            if (at.at == lineEnd(at)) {
                if (!nextLine(at))
                    return false;
                raw += u'\n';
                continue;
            }
            const char16_t unit = text[at.at];
            if (unit == u'\\' && at.at + 1 < lineEnd(at) && asciiPunctuation(text[at.at + 1])) {
                raw += unit;
                raw += text[at.at + 1];
                at.at += 2;
                continue;
            }
            if (unit == closer)
                break;
            if (opener == u'(' && unit == u'(')
                return false;
            raw += unit;
            ++at.at;
        }
        ++at.at;
        skipSpace(at);
        if (at.at != lineEnd(at))
            return false;
        // Set only on success, so a failed attempt leaves the title empty.
        title = TMBDecodeMarkdownLiteral(raw);
        return true;
    };

    std::u16string title;
    Place last = afterDestination;
    skipSpace(last);
    if (last.at == lineEnd(last)) {
        // Works on a copy, because a failed title here doesn't spoil the definition: with `"b" c`
        // on the next line, `last` stays on the destination's line and that next line is left for
        // the following block.
        Place titlePlace = last;
        if (nextLine(titlePlace)) {
            skipSpace(titlePlace);
            if (readTitle(titlePlace, title))
                last = titlePlace;
        }
    } else if (last.at == afterDestination.at || !readTitle(last, title)) {
        // Text on the destination's own line must be a valid title set off by white space, so
        // `<a>"b"` is no definition.
        return std::nullopt;
    }

    // An existing key is kept, so the first definition of a label wins; a later duplicate still
    // yields its block.
    references_.try_emplace(std::move(key), TMBReference{TMBDecodeMarkdownLiteral(destination), std::move(title)});
    TMBBlock block = leafBlock(TMBBlockKind::referenceDefinition, {lines[start].begin, lines[last.line].next()});
    // The block carries the label as written, not the normalised key.
    block.text = std::move(label);
    next = last.line + 1;
    return block;
}

} // namespace TMB::Loftra::detail
