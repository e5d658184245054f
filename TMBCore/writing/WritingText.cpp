// The text helpers of the writing edits: line endings, scalars, decimal character references, the
// escaped literal that keeps typed text from joining the Markdown around it, and code-span fences.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {
bool holdsLineBreak(std::u16string_view text)
{
    return std::any_of(text.begin(), text.end(), isLineBreak);
}

// A CR LF pair counts as one break and a lone CR as its own, so "a\r\n\rb" becomes "a\n\nb". The
// result can be shorter than the input, so offsets into one do not carry over to the other.
std::u16string normalizedLineBreaks(std::u16string_view text)
{
    std::u16string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            normalized.push_back(u'\n');
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            normalized.push_back(text[i]);
        }
    }
    return normalized;
}

// The result is a view into the text, empty when the text does not end in a break. A final CR LF
// is returned whole, so cutting it off never leaves a stray CR behind.
std::u16string_view trailingLineEnding(std::u16string_view text)
{
    if (text.empty())
        return {};
    if (text.back() == u'\n')
        return text.size() >= 2 && text[text.size() - 2] == u'\r' ? text.substr(text.size() - 2)
                                                                  : text.substr(text.size() - 1);
    if (text.back() == u'\r')
        return text.substr(text.size() - 1);
    return {};
}

std::u16string_view firstLineEnding(std::u16string_view text)
{
    const std::size_t at = text.find_first_of(u"\r\n");
    // Text without a break falls back to a literal with static lifetime; the other returns borrow
    // from the caller's text.
    if (at == std::u16string_view::npos)
        return u"\n";
    if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
        return text.substr(at, 2);
    return text.substr(at, 1);
}

std::u16string withoutTrailingBlanks(std::u16string text)
{
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.pop_back();
    return text;
}

std::size_t scalarStart(std::u16string_view text, std::size_t offset)
{
    // Only an offset between the two halves of a pair moves back; the end of the text and an
    // unpaired surrogate stay where they are.
    if (offset > 0 && offset < text.size() && isLowSurrogate(text[offset]) && isHighSurrogate(text[offset - 1]))
        return offset - 1;
    return offset;
}

std::size_t scalarLength(std::u16string_view text, std::size_t start)
{
    if (start + 1 < text.size() && isHighSurrogate(text[start]) && isLowSurrogate(text[start + 1]))
        return 2;
    return 1;
}

// The offset must be below the text's size, since the unit there is read without a check. Either
// half of a pair gives the whole scalar, and an unpaired surrogate comes back as its own value.
char32_t scalarAt(std::u16string_view text, std::size_t offset)
{
    const std::size_t start = scalarStart(text, offset);
    if (scalarLength(text, start) == 2)
        return combineSurrogates(text[start], text[start + 1]);
    return text[start];
}

// The number is the scalar's value in base ten: U+002A gives "&#42;".
std::u16string decimalReference(char32_t codePoint)
{
    std::u16string reference = u"&#";
    for (const char digit : std::to_string(static_cast<std::uint32_t>(codePoint)))
        reference.push_back(static_cast<char16_t>(digit));
    reference.push_back(u';');
    return reference;
}

bool delimiterWhitespace(char32_t codePoint)
{
    return codePoint == 0x09 || codePoint == 0x0A || codePoint == 0x0C || codePoint == 0x0D ||
           TMBSpaceSeparator(codePoint);
}

// With both ends asked for, "*ab*" becomes "&#42;", the literal of "ab", then "&#42;". The end
// scalars are written as references because a reference cannot act as a Markdown delimiter.
std::u16string escapedLiteral(std::u16string_view text, LiteralEnds ends)
{
    if (text.empty())
        return {};
    std::size_t middleBegin = 0;
    std::size_t middleEnd = text.size();
    std::u16string literal;
    if (ends.lead) {
        literal = decimalReference(scalarAt(text, 0));
        middleBegin = scalarLength(text, 0);
    }
    std::u16string tail;
    // When the lead reference has already taken the only scalar, nothing is left for the tail;
    // without this test a single character would be written twice.
    if (ends.trail && middleBegin < text.size()) {
        // Stepping back to the scalar's start keeps a final surrogate pair in one reference
        // instead of splitting it between the middle and the tail.
        const std::size_t last = scalarStart(text, text.size() - 1);
        tail = decimalReference(scalarAt(text, last));
        middleEnd = last;
    }
    if (middleBegin < middleEnd)
        literal += TMBMarkdownTextLiteral(text.substr(middleBegin, middleEnd - middleBegin));
    return literal + tail;
}

SerializedCode serializeCode(std::u16string_view content, std::size_t minimumFence, bool inTableCell)
{
    if (content.empty())
        return {};
    std::u16string body;
    if (inTableCell) {
        // A pipe ends a cell unless escaped, and a backslash run before a pipe escapes itself in pairs.
        for (std::size_t i = 0; i < content.size();) {
            std::size_t run = i;
            while (run < content.size() && content[run] == u'\\')
                ++run;
            const bool beforePipe = run < content.size() && content[run] == u'|';
            body.append(content.substr(i, run - i));
            if (beforePipe) {
                body.append(content.substr(i, run - i));
                body.append(u"\\|");
                i = run + 1;
            } else if (run == i) {
                body.push_back(content[i]);
                ++i;
            } else {
                i = run;
            }
        }
    } else {
        body = content;
    }
    // Backtick runs are measured in the content, which is enough for the body too, as the pipe
    // escapes add no backticks.
    std::size_t longest = 0;
    for (std::size_t i = 0; i < content.size();) {
        std::size_t run = i;
        while (run < content.size() && content[run] == u'`')
            ++run;
        longest = std::max(longest, run - i);
        i = run == i ? i + 1 : run;
    }
    // A code span closes only at a run as long as its opener, so the fence must outgrow each run
    // inside: with a minimum of 1, "a``b" gets three backticks.
    const std::size_t fence = std::max(minimumFence, longest + 1);
    const bool spaced = content.front() == u' ' && content.back() == u' ' &&
                        content.find_first_not_of(u' ') != std::u16string_view::npos;
    // A backtick at an edge would merge with the fence. Content with a space at both ends loses
    // one from each side when parsed, so the padding is what gets stripped; content of spaces
    // alone is not stripped and needs none.
    const std::size_t padding = content.front() == u'`' || content.back() == u'`' || spaced ? 1 : 0;

    SerializedCode code;
    code.markdown.assign(fence, u'`');
    code.markdown.append(padding, u' ');
    // The recorded range covers the body as written, including added pipe escapes but not the
    // padding or the fences.
    code.contentStart = code.markdown.size();
    code.markdown += body;
    code.contentEnd = code.markdown.size();
    code.markdown.append(padding, u' ');
    code.markdown.append(fence, u'`');
    return code;
}

FacedText facedText(const TMBVisualMap& map, TMBSlice writing)
{
    std::u16string scratch;
    FacedText shown{.text = std::u16string(map.text->slice(writing.begin, writing.end, scratch)), .faces = {}};
    // There is one entry per UTF-16 unit of the text, and units no run covers keep 0.
    shown.faces.assign(shown.text.size(), 0);
    // The binary search relies on runs being ordered by their visual end. Runs that cross an edge
    // of the slice are clipped to it below.
    auto run = std::partition_point(map.runs.begin(), map.runs.end(), [&](const TMBVisualRun& candidate) {
        return candidate.visual.end <= writing.begin;
    });
    for (; run != map.runs.end() && run->visual.begin < writing.end; ++run)
        for (std::uint64_t k = std::max<std::uint64_t>(run->visual.begin, writing.begin);
             k < std::min<std::uint64_t>(run->visual.end, writing.end); ++k)
            shown.faces[k - writing.begin] = run->faces & formattingFaces;
    return shown;
}

// The first line gets no prefix, as only breaks add one: "a\r\nb" with prefix "> " and ending "\n"
// gives "a\n> b". A final break leaves a bare prefix at the end.
std::u16string writingFramedLines(std::u16string_view markdown, std::u16string_view prefix,
                                  std::u16string_view lineEnding)
{
    std::u16string framed;
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        if (!isLineBreak(markdown[i])) {
            framed.push_back(markdown[i]);
            continue;
        }
        if (markdown[i] == u'\r' && i + 1 < markdown.size() && markdown[i + 1] == u'\n')
            ++i;
        framed += lineEnding;
        framed += prefix;
    }
    return framed;
}

TMBLoftraSession sessionWithText(const TMBLoftraSession& base, std::u16string text)
{
    const std::u16string_view old = sourceOf(base);
    std::size_t prefix = std::mismatch(old.begin(), old.end(), text.begin(), text.end()).first - old.begin();
    // The suffix may use only what the prefix left of the shorter text, so the two never overlap:
    // from "aa" to "aaa" the prefix is 2 and the suffix 0, which inserts one "a" at 2.
    const std::size_t limit = std::min(old.size(), text.size()) - prefix;
    std::size_t suffix = 0;
    while (suffix < limit && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    // Never cut a surrogate pair (the units before the prefix's end and after the suffix's start are equal
    // in both texts).
    if (prefix > 0 && ((prefix < old.size() && isLowSurrogate(old[prefix])) ||
                       (prefix < text.size() && isLowSurrogate(text[prefix]))))
        --prefix;
    if (suffix > 0 && isLowSurrogate(old[old.size() - suffix]))
        --suffix;
    // The edit is made on a copy, so the base session stays as it was and the view of its old text
    // remains valid.
    TMBLoftraSession session = base;
    session.buffer.replace({prefix, old.size() - suffix}, text.substr(prefix, text.size() - suffix - prefix),
                           TMBSelection{prefix, prefix});
    // The tree and visual map must be rebuilt after the buffer changes, before a caller reads them
    // from the returned session.
    session.parse();
    return session;
}

} // namespace TMB::Loftra::detail
