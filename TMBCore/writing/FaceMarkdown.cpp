// Writing runs of text with faces back as Markdown. Delimiters nest in one fixed order (strong outermost,
// then emphasis, strikethrough, highlight), so a change of faces between two runs closes and opens as
// few runs as the order allows. Plain text is spelled as the caller asks: as the source spelled it, with
// inline syntax guarded, or with every punctuation escaped. Whether a delimiter run opens or closes
// depends on the characters on both sides of it as spelled; only a character whose spelling would keep a
// run from opening or closing is written as a decimal character reference (whose "&" and ";" are
// punctuation on the run's side). The writer that never depends on its neighbours (a reference at both
// ends of every plain run) stays available for when the lighter forms fail their proof.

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

bool spaceOrTab(char32_t codePoint)
{
    return codePoint == u' ' || codePoint == u'\t';
}

// One plain run spelled out: its Markdown, the escapes the spelling wrote, and the spellings of its first
// and last glyphs (where they end and begin, and how many writing units they stand for), so that either
// can give way to a reference.
struct Spelled {
    std::u16string markdown;
    std::vector<TMBSlice> escapes;
    std::size_t firstEnd = 0;
    std::size_t firstUnits = 0;
    std::size_t lastBegin = 0;
    std::size_t lastUnits = 0;
};

class Speller {
public:
    explicit Speller(Spelled& target) : out(target) {}

    // A stretch of glyphs spelled as one chunk (an escape or reference of the source).
    void chunk(std::u16string_view markdown, std::size_t units, bool written)
    {
        const std::size_t begin = out.markdown.size();
        out.markdown += markdown;
        if (written)
            out.escapes.push_back({begin, out.markdown.size()});
        glyph(begin, units);
    }

    // Glyphs spelled as themselves, each escaped where `escaped` says so.
    template <typename Escaped>
    void literal(std::u16string_view glyphs, Escaped&& escaped)
    {
        for (std::size_t at = 0; at < glyphs.size();) {
            const std::size_t length = scalarLength(glyphs, at);
            const std::size_t begin = out.markdown.size();
            if (asciiPunctuation(glyphs[at]) && escaped(at)) {
                out.markdown += u'\\';
                out.escapes.push_back({begin, begin + 2});
            }
            out.markdown += glyphs.substr(at, length);
            glyph(begin, length);
            at += length;
        }
    }

private:
    void glyph(std::size_t begin, std::size_t units)
    {
        if (first) {
            out.firstEnd = out.markdown.size();
            out.firstUnits = units;
            first = false;
        }
        out.lastBegin = begin;
        out.lastUnits = units;
    }

    Spelled& out;
    bool first = true;
};

Spelled spell(std::u16string_view text, const std::vector<GlyphSpelling>& spelling, TextSpelling form, bool lineStart)
{
    Spelled spelled;
    Speller speller(spelled);
    const bool allPunctuation = form >= TextSpelling::escaped;
    if (spelling.empty() || allPunctuation) {
        const std::optional<std::size_t> marker = lineStart ? lineStartMarker(text) : std::nullopt;
        speller.literal(text, [&](std::size_t at) {
            return allPunctuation || (form == TextSpelling::guarded && (inlineSyntax(text[at]) || at == marker));
        });
        return spelled;
    }
    const std::optional<std::size_t> marker = lineStart ? lineStartMarker(text) : std::nullopt;
    std::size_t offset = 0;
    for (const GlyphSpelling& part : spelling) {
        const std::u16string_view glyphs = text.substr(offset, part.length);
        const bool plainAgain = part.kind == GlyphSpelling::Kind::written &&
                                (form == TextSpelling::plainAgain ||
                                 (form == TextSpelling::plainSeams && part.markdown.starts_with(u"&")));
        if (part.kind == GlyphSpelling::Kind::literal || part.kind == GlyphSpelling::Kind::unspelled || plainAgain)
            speller.literal(glyphs, [&](std::size_t at) {
                return part.kind == GlyphSpelling::Kind::unspelled ||
                       (form == TextSpelling::guarded && (inlineSyntax(glyphs[at]) || offset + at == marker));
            });
        else
            speller.chunk(part.markdown, part.length, part.kind == GlyphSpelling::Kind::written);
        offset += part.length;
    }
    return spelled;
}

std::u16string references(std::u16string_view glyphs)
{
    std::u16string markdown;
    for (std::size_t at = 0; at < glyphs.size(); at += scalarLength(glyphs, at))
        markdown += decimalReference(scalarAt(glyphs, at));
    return markdown;
}

} // namespace

void FaceMarkdownWriter::syncDelimiters(std::uint32_t faces)
{
    std::vector<std::uint32_t> wanted;
    std::vector<std::u16string_view> spelled;
    for (std::size_t k = 0; k < faceDelimiters.size(); ++k)
        if (faces & faceDelimiters[k].face) {
            wanted.push_back(faceDelimiters[k].face);
            spelled.push_back(preferred[k]);
        }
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
        tokens.push_back({.kind = TokenKind::delimiter,
                          .content = std::u16string(markdownOf(open[i - 1])),
                          .spelling = {},
                          .escapes = {},
                          .preferred = openPreferred[i - 1]});
    openPreferred.resize(common);
    for (std::size_t i = common; i < wanted.size(); ++i) {
        tokens.push_back({.kind = TokenKind::delimiter,
                          .content = std::u16string(markdownOf(wanted[i])),
                          .spelling = {},
                          .escapes = {},
                          .preferred = spelled[i],
                          .opening = true});
        openPreferred.push_back(spelled[i]);
    }
    open = std::move(wanted);
}

void FaceMarkdownWriter::preferDelimiters(const std::array<std::u16string_view, 4>& delimiters)
{
    preferred = delimiters;
}

void FaceMarkdownWriter::text(std::u16string_view text, std::uint32_t faces, std::vector<GlyphSpelling> spelling)
{
    if (text.empty())
        return;
    syncDelimiters(faces);
    tokens.push_back(
        {.kind = TokenKind::text, .content = std::u16string(text), .spelling = std::move(spelling), .escapes = {}});
}

void FaceMarkdownWriter::code(std::u16string_view text, std::uint32_t faces)
{
    verbatim(serializeCode(text, 1, false).markdown, faces);
}

void FaceMarkdownWriter::verbatim(std::u16string_view markdown, std::uint32_t faces)
{
    syncDelimiters(faces);
    if (!markdown.empty())
        tokens.push_back(
            {.kind = TokenKind::markdown, .content = std::u16string(markdown), .spelling = {}, .escapes = {}});
}

void FaceMarkdownWriter::raw(std::u16string_view markdown, bool lineBreak)
{
    syncDelimiters(0);
    if (!markdown.empty())
        tokens.push_back({.kind = lineBreak ? TokenKind::lineBreak : TokenKind::markdown,
                          .content = std::u16string(markdown),
                          .spelling = {},
                          .escapes = {}});
}

void FaceMarkdownWriter::written(WrittenMarkdown markdown)
{
    syncDelimiters(0);
    if (!markdown.markdown.empty())
        tokens.push_back({.kind = TokenKind::markdown,
                          .content = std::move(markdown.markdown),
                          .spelling = {},
                          .escapes = std::move(markdown.escapes)});
}

WrittenMarkdown FaceMarkdownWriter::finish(TextSpelling spelling)
{
    syncDelimiters(0);
    const auto isText = [&](std::size_t i) { return tokens[i].kind == TokenKind::text; };
    const auto lineEdge = [&](std::size_t i, int step) {
        const std::size_t next = i + static_cast<std::size_t>(step);
        return next >= tokens.size() || tokens[next].kind == TokenKind::lineBreak;
    };

    std::vector<Spelled> spelled(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::delimiter && !tokens[i].preferred.empty() && spelling <= TextSpelling::source)
            tokens[i].content = tokens[i].preferred;
        if (!isText(i))
            continue;
        Token& token = tokens[i];
        spelled[i] = spell(token.content, token.spelling, spelling, lineEdge(i, -1));
        // Blanks at the edge of a line would be trimmed or read as a hard break; they are always references.
        const std::u16string_view markdown = spelled[i].markdown;
        if (spelling == TextSpelling::everyEdge)
            token.leadReference = token.trailReference = true;
        if (lineEdge(i, -1) && spaceOrTab(scalarAt(markdown, 0)))
            token.leadReference = true;
        if (lineEdge(i, 1) && spaceOrTab(scalarAt(markdown, markdown.size() - 1)))
            token.trailReference = true;
    }

    // The character just before and just after token i as it will be written.
    const auto neighbourBefore = [&](std::size_t i) -> Neighbour {
        if (i == 0 || tokens[i - 1].kind == TokenKind::lineBreak)
            return {};
        const Token& token = tokens[i - 1];
        if (token.kind == TokenKind::text) {
            const std::u16string_view markdown = spelled[i - 1].markdown;
            return classify(token.trailReference ? u';' : scalarAt(markdown, markdown.size() - 1));
        }
        return classify(scalarAt(token.content, token.content.size() - 1));
    };
    const auto neighbourAfter = [&](std::size_t i) -> Neighbour {
        if (i + 1 >= tokens.size() || tokens[i + 1].kind == TokenKind::lineBreak)
            return {};
        const Token& token = tokens[i + 1];
        if (token.kind == TokenKind::text)
            return classify(token.leadReference ? u'&' : scalarAt(spelled[i + 1].markdown, 0));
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

    WrittenMarkdown out;
    const auto append = [&](std::u16string_view markdown, const std::vector<TMBSlice>& escapes, TMBSlice kept) {
        const std::size_t shift = out.markdown.size();
        out.markdown += markdown.substr(kept.begin, kept.end - kept.begin);
        for (const TMBSlice escape : escapes)
            if (kept.begin <= escape.begin && escape.end <= kept.end)
                out.escapes.push_back({escape.begin - kept.begin + shift, escape.end - kept.begin + shift});
    };
    const auto appendReferences = [&](std::u16string_view glyphs) {
        const std::size_t begin = out.markdown.size();
        out.markdown += references(glyphs);
        out.escapes.push_back({begin, out.markdown.size()});
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!isText(i)) {
            append(token.content, token.escapes, {0, token.content.size()});
            continue;
        }
        const Spelled& text = spelled[i];
        const std::u16string_view content = token.content;
        const bool oneSpelling = text.firstEnd > text.lastBegin;
        if (oneSpelling && (token.leadReference || token.trailReference)) {
            appendReferences(content);
            continue;
        }
        TMBSlice kept{0, text.markdown.size()};
        if (token.leadReference) {
            appendReferences(content.substr(0, text.firstUnits));
            kept.begin = text.firstEnd;
        }
        if (token.trailReference)
            kept.end = text.lastBegin;
        append(text.markdown, text.escapes, kept);
        if (token.trailReference)
            appendReferences(content.substr(content.size() - text.lastUnits));
    }
    tokens.clear();
    return out;
}

} // namespace TMB::Loftra::detail
