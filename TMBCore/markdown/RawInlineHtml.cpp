// Angle brackets: URI and e-mail autolinks, and raw inline HTML (comments, processing instructions,
// CDATA sections, declarations, closing and open tags).
//
// The first ">" after each "<" and the ends of comments, instructions and CDATA sections come from
// indices built once per call of weave, so a text full of "<" is not rescanned for every one of them.

#include "TMBCore/markdown/InlineWeaving.h"
#include "TMBCore/markdown/MarkdownInternal.h"

namespace TMB::Loftra::detail {

namespace {

// Decides what a "<" in inline text opens and where that construct stops. Weaver::angle takes the
// first ">" after it, tests the text between them as an e-mail address or URI, and otherwise asks
// rawHtmlEnd for the end of an HTML construct. The small predicates above them define which units
// each part may hold. Both methods report failure by returning false and write their output
// parameters only on success, so the caller's node and position survive a failed attempt.
bool emailLocalUnit(char16_t u)
{
    return asciiAlphanumeric(u) || std::u16string_view(u".!#$%&'*+/=?^_`{|}~-").find(u) != std::u16string_view::npos;
}

// Only the scheme is checked: 2 to 32 units before the first colon, so "ab:" passes while "c:/x"
// fails with its colon at 1. Spaces and "<" are not looked for here, because angle has ruled them
// out already.
bool uriAutolink(std::u16string_view body)
{
    const std::size_t colon = body.find(u':');
    if (colon == std::u16string_view::npos || colon < 2 || colon > 32 || !asciiLetter(body[0])) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const char16_t u = body[i];
        if (!asciiAlphanumeric(u) && u != u'+' && u != u'-' && u != u'.') {
            return false;
        }
    }
    return true;
}

// Splits at the first "@", so a second one lands in the domain and fails there as an invalid label
// unit. A domain of one label is enough: "a@b" passes.
bool emailAutolink(std::u16string_view body)
{
    const std::size_t at = body.find(u'@');
    if (at == std::u16string_view::npos || at < 1 || at + 1 >= body.size()) {
        return false;
    }
    for (std::size_t i = 0; i < at; ++i) {
        if (!emailLocalUnit(body[i])) {
            return false;
        }
    }
    std::size_t labelStart = at + 1;
    // Runs one step past the last unit so that the final label, which no dot follows, is checked
    // too.
    for (std::size_t i = at + 1; i <= body.size(); ++i) {
        if (i < body.size() && body[i] != u'.') {
            if (!asciiAlphanumeric(body[i]) && body[i] != u'-') {
                return false;
            }
            continue;
        }
        const std::size_t length = i - labelStart;
        // The length test has to come first: for "a@b." the last label is empty and labelStart
        // equals the body's size, so reading it would be out of range.
        if (length < 1 || length > 63 || body[labelStart] == u'-' || body[i - 1] == u'-') {
            return false;
        }
        labelStart = i + 1;
    }
    return true;
}

bool tagNameStart(char16_t u)
{
    return asciiLetter(u);
}
bool tagNameUnit(char16_t u)
{
    return asciiAlphanumeric(u) || u == u'-';
}
bool attributeNameStart(char16_t u)
{
    return asciiLetter(u) || u == u'_' || u == u':';
}
bool attributeNameUnit(char16_t u)
{
    return asciiAlphanumeric(u) || u == u'_' || u == u'.' || u == u':' || u == u'-';
}
bool unquotedValueUnit(char16_t u)
{
    return !space(u) && u != u'"' && u != u'\'' && u != u'=' && u != u'<' && u != u'>' && u != u'`';
}

} // namespace

bool Weaver::angle(std::uint64_t p, TMBInline& node, std::uint64_t& next) const
{
    const auto g = WeaveContext::firstAtOrAfter(context_.closingAngles, p + 1);
    // Every form recognised here ends in ">", so without one in reach nothing can match.
    if (!g || !inside(*g)) {
        return false;
    }
    const std::u16string_view body = context_.text.substr(p + 1, *g - p - 1);
    bool candidate = !body.empty();
    for (const char16_t u : body) {
        if (space(u) || u == u'<') {
            candidate = false;
            break;
        }
    }
    if (linksAllowed_ && candidate) {
        const bool email = emailAutolink(body);
        // No body passes both tests, since an address admits no colon and a scheme needs one.
        // "mailto:a@b" is therefore a URI and gets no second prefix.
        if (email || uriAutolink(body)) {
            std::u16string destination = email ? u"mailto:" : u"";
            destination += body;
            node = makeInline(TMBInlineKind::link, {p, *g + 1}, {p + 1, *g}, std::move(destination));
            node.children.push_back(makeInline(TMBInlineKind::text, {p + 1, *g}, {p + 1, *g}, std::u16string(body)));
            next = *g + 1;
            return true;
        }
    }
    std::uint64_t end = 0;
    if (!rawHtmlEnd(p, *g, end)) {
        return false;
    }
    node = makeInline(TMBInlineKind::rawHtml, {p, end}, {p, end}, std::u16string(context_.text.substr(p, end - p)));
    next = end;
    return true;
}

bool Weaver::rawHtmlEnd(std::uint64_t p, std::uint64_t g, std::uint64_t& end) const
{
    const std::u16string_view text = context_.text;
    const std::u16string_view body = text.substr(p + 1, g - p - 1);
    const auto endsAt = [&](std::optional<std::uint64_t> found, std::uint64_t markerLength) {
        // The marker's last unit must be in reach as well, not just its first.
        if (!found || !inside(*found + markerLength - 1)) {
            return false;
        }
        end = *found + markerLength;
        return true;
    };

    if (body.starts_with(u"!--")) {
        // The body holds at least "!--", so p + 4 is at most g and can be read unchecked. "<!-->"
        // and "<!--->" are complete comments of 5 and 6 units.
        if (text[p + 4] == u'>') {
            end = p + 5;
            return true;
        }
        if (text[p + 4] == u'-' && inside(p + 5) && text[p + 5] == u'>') {
            end = p + 6;
            return true;
        }
        return endsAt(WeaveContext::firstAtOrAfter(context_.commentEnds, p + 4), 3);
    }
    if (body.starts_with(u"?")) {
        // The search starts after the opening "?", so that in "<?>" it cannot also serve as the
        // closing one.
        return endsAt(WeaveContext::firstAtOrAfter(context_.instructionEnds, p + 2), 2);
    }
    if (body.size() >= 8 && body.starts_with(u"![CDATA[")) {
        return endsAt(WeaveContext::firstAtOrAfter(context_.cdataEnds, p + 9), 3);
    }
    if (body.size() >= 2 && body[0] == u'!' && asciiLetter(body[1])) {
        std::size_t i = 1;
        while (i < body.size() && asciiLetter(body[i])) {
            ++i;
        }
        // A declaration needs whitespace after its name, so "<!X>" fails, and it ends at the first
        // ">" even within quotes.
        if (i < body.size() && space(body[i])) {
            end = g + 1;
            return true;
        }
        return false;
    }
    // Tags: scanned unit by unit; they may reach past the first ">" inside a quoted attribute value.
    std::uint64_t i = p + 1;
    const bool closing = inside(i) && text[i] == u'/';
    if (closing) {
        ++i;
    }
    if (!inside(i) || !tagNameStart(text[i])) {
        return false;
    }
    while (inside(i) && tagNameUnit(text[i])) {
        ++i;
    }
    if (closing) {
        while (inside(i) && linkWhitespace(text[i])) {
            ++i;
        }
        if (!inside(i) || text[i] != u'>') {
            return false;
        }
        end = i + 1;
        return true;
    }
    // Each round either returns or consumes one attribute, with its value if it has one.
    for (;;) {
        const std::uint64_t beforeSpace = i;
        while (inside(i) && linkWhitespace(text[i])) {
            ++i;
        }
        if (!inside(i)) {
            return false;
        }
        if (text[i] == u'>') {
            end = i + 1;
            return true;
        }
        if (text[i] == u'/') {
            if (inside(i + 1) && text[i + 1] == u'>') {
                end = i + 2;
                return true;
            }
            return false;
        }
        // Whitespace must separate attributes: <a b="1"c> fails at the "c".
        if (i == beforeSpace || !attributeNameStart(text[i])) {
            return false;
        }
        while (inside(i) && attributeNameUnit(text[i])) {
            ++i;
        }
        // Looks ahead for "=" with a separate index. In "<a b c>" there is none after "b", so i
        // stays before the space and the next round still sees the separator.
        std::uint64_t j = i;
        while (inside(j) && linkWhitespace(text[j])) {
            ++j;
        }
        if (!inside(j) || text[j] != u'=') {
            continue;
        }
        ++j;
        while (inside(j) && linkWhitespace(text[j])) {
            ++j;
        }
        if (!inside(j)) {
            return false;
        }
        const char16_t quote = text[j];
        if (quote == u'"' || quote == u'\'') {
            ++j;
            while (inside(j) && text[j] != quote) {
                ++j;
            }
            if (!inside(j)) {
                return false;
            }
            // Any ">" between the quotes has been stepped over, so the tag may end beyond g.
            i = j + 1;
        } else {
            const std::uint64_t valueStart = j;
            while (inside(j) && unquotedValueUnit(text[j])) {
                ++j;
            }
            // An unquoted value cannot be empty: "<a b=>" fails. It may contain "/", so in "<a
            // b=x/>" the value is "x/".
            if (j == valueStart) {
                return false;
            }
            i = j;
        }
    }
}

} // namespace TMB::Loftra::detail
