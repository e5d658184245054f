// Writing runs of text with faces back as Markdown. Delimiters nest in one fixed order (strong outermost,
// then emphasis, strikethrough, highlight), so a change of faces between two runs closes and opens as
// few runs as the order allows. Whether a delimiter run opens or closes depends on the characters on
// both sides of it; plain text is written as itself wherever those rules already give the intended
// run, and only a character whose plain form would keep a run from opening or closing is written as
// a decimal character reference (whose "&" and ";" are punctuation on the run's side). The writer
// that never depends on its neighbours (a reference at both ends of every plain run) stays available
// for when the lighter form fails its proof.

#include "TMBCore/writing/WritingInternal.h"

#include <array>

namespace TMB::Loftra::detail {
namespace {

// A character beside a delimiter run as the flanking rules see it; the edge of a line counts as whitespace.
struct Neighbour {
    bool whitespace = true;
    bool punctuation = false;
};

Neighbour classify(char32_t codePoint)
{
    return {.whitespace = delimiterWhitespace(codePoint), .punctuation = TMBMarkdownPunctuation(codePoint)};
}

// The flanking rules of delimiter runs: "_" may not open or close inside a word, the others may.
bool delimiterWorks(std::u16string_view delimiter, bool opening, Neighbour before, Neighbour after)
{
    const bool leftFlanking = !after.whitespace && (!after.punctuation || before.whitespace || before.punctuation);
    const bool rightFlanking = !before.whitespace && (!before.punctuation || after.whitespace || after.punctuation);
    if (delimiter.front() != u'_')
        return opening ? leftFlanking : rightFlanking;
    return opening ? leftFlanking && (!rightFlanking || before.punctuation)
                   : rightFlanking && (!leftFlanking || after.punctuation);
}

// Plain text with every ASCII punctuation character escaped; its two ends are written apart so that a
// reference can stand in for either.
std::u16string escapedMiddle(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char16_t unit : text) {
        if (unit < 0x80 && TMBMarkdownPunctuation(unit))
            out.push_back(u'\\');
        out.push_back(unit);
    }
    return out;
}

bool spaceOrTab(char32_t codePoint)
{
    return codePoint == u' ' || codePoint == u'\t';
}

} // namespace

void FaceMarkdownWriter::syncDelimiters(std::uint32_t faces)
{
    std::vector<std::uint32_t> wanted;
    for (const FaceDelimiter& entry : faceDelimiters)
        if (faces & entry.face)
            wanted.push_back(entry.face);
    std::size_t common = 0;
    while (common < open.size() && common < wanted.size() && open[common] == wanted[common])
        ++common;
    const auto markdownOf = [](std::uint32_t face) {
        for (const FaceDelimiter& entry : faceDelimiters)
            if (entry.face == face)
                return entry.markdown;
        return std::u16string_view();
    };
    for (std::size_t i = open.size(); i > common; --i)
        tokens.push_back({.kind = TokenKind::delimiter, .content = std::u16string(markdownOf(open[i - 1]))});
    for (std::size_t i = common; i < wanted.size(); ++i)
        tokens.push_back(
            {.kind = TokenKind::delimiter, .content = std::u16string(markdownOf(wanted[i])), .opening = true});
    open = std::move(wanted);
}

void FaceMarkdownWriter::text(std::u16string_view text, std::uint32_t faces)
{
    if (text.empty())
        return;
    syncDelimiters(faces);
    tokens.push_back({.kind = TokenKind::text, .content = std::u16string(text)});
}

void FaceMarkdownWriter::code(std::u16string_view text, std::uint32_t faces)
{
    verbatim(serializeCode(text, 1, false).markdown, faces);
}

void FaceMarkdownWriter::verbatim(std::u16string_view markdown, std::uint32_t faces)
{
    syncDelimiters(faces);
    if (!markdown.empty())
        tokens.push_back({.kind = TokenKind::markdown, .content = std::u16string(markdown)});
}

void FaceMarkdownWriter::raw(std::u16string_view markdown, bool lineBreak)
{
    syncDelimiters(0);
    if (!markdown.empty())
        tokens.push_back(
            {.kind = lineBreak ? TokenKind::lineBreak : TokenKind::markdown, .content = std::u16string(markdown)});
}

std::u16string FaceMarkdownWriter::finish(LiteralEdges edges)
{
    syncDelimiters(0);
    const auto isText = [&](std::size_t i) { return tokens[i].kind == TokenKind::text; };
    const auto lineEdge = [&](std::size_t i, int step) {
        const std::size_t next = i + static_cast<std::size_t>(step);
        return next >= tokens.size() || tokens[next].kind == TokenKind::lineBreak;
    };

    // Blanks at the edge of a line would be trimmed or read as a hard break; they are always references.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!isText(i))
            continue;
        Token& token = tokens[i];
        const std::u16string_view content = token.content;
        if (edges == LiteralEdges::everyEdge)
            token.leadReference = token.trailReference = true;
        if (lineEdge(i, -1) && spaceOrTab(scalarAt(content, 0)))
            token.leadReference = true;
        if (lineEdge(i, 1) && spaceOrTab(scalarAt(content, content.size() - 1)))
            token.trailReference = true;
    }

    // The character just before and just after token i as it will be written.
    const auto neighbourBefore = [&](std::size_t i) -> Neighbour {
        if (i == 0 || tokens[i - 1].kind == TokenKind::lineBreak)
            return {};
        const Token& token = tokens[i - 1];
        if (token.kind == TokenKind::text && token.trailReference)
            return classify(u';');
        return classify(scalarAt(token.content, token.content.size() - 1));
    };
    const auto neighbourAfter = [&](std::size_t i) -> Neighbour {
        if (i + 1 >= tokens.size() || tokens[i + 1].kind == TokenKind::lineBreak)
            return {};
        const Token& token = tokens[i + 1];
        if (token.kind == TokenKind::text) {
            if (token.leadReference)
                return classify(u'&');
            const char32_t first = scalarAt(token.content, 0);
            return classify(first < 0x80 && TMBMarkdownPunctuation(first) ? u'\\' : first);
        }
        return classify(scalarAt(token.content, 0));
    };

    // A run that would not open or close gets a reference on the one side that makes it work, the outer
    // side when either would, else on both sides one after the other. References only make a run's neighbours
    // punctuation, and a run between two punctuation characters always works, so marking ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            if (token.kind != TokenKind::delimiter ||
                delimiterWorks(token.content, token.opening, neighbourBefore(i), neighbourAfter(i)))
                continue;
            std::size_t first = i;
            while (first > 0 && tokens[first - 1].kind == TokenKind::delimiter)
                --first;
            std::size_t last = i;
            while (last + 1 < tokens.size() && tokens[last + 1].kind == TokenKind::delimiter)
                ++last;
            bool* before = first > 0 && isText(first - 1) ? &tokens[first - 1].trailReference : nullptr;
            bool* after = last + 1 < tokens.size() && isText(last + 1) ? &tokens[last + 1].leadReference : nullptr;
            bool* outer = token.opening ? before : after;
            bool* inner = token.opening ? after : before;
            const auto worksWith = [&](bool* side) {
                if (!side || *side)
                    return false;
                *side = true;
                const bool works = delimiterWorks(token.content, token.opening, neighbourBefore(i), neighbourAfter(i));
                *side = false;
                return works;
            };
            bool* chosen = worksWith(outer) ? outer : worksWith(inner) ? inner : (outer && !*outer ? outer : inner);
            if (chosen && !*chosen)
                *chosen = changed = true;
        }
    }

    std::u16string markdown;
    for (const Token& token : tokens) {
        if (token.kind != TokenKind::text) {
            markdown += token.content;
            continue;
        }
        const std::u16string_view content = token.content;
        std::size_t middleBegin = 0;
        std::size_t middleEnd = content.size();
        if (token.leadReference) {
            markdown += decimalReference(scalarAt(content, 0));
            middleBegin = scalarLength(content, 0);
        }
        std::u16string tail;
        if (token.trailReference && middleBegin < content.size()) {
            middleEnd = scalarStart(content, content.size() - 1);
            tail = decimalReference(scalarAt(content, middleEnd));
        }
        if (middleBegin < middleEnd)
            markdown += escapedMiddle(content.substr(middleBegin, middleEnd - middleBegin));
        markdown += tail;
    }
    tokens.clear();
    return markdown;
}

} // namespace TMB::Loftra::detail
