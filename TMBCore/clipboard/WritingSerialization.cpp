// Writing pieces back to Markdown. Faces become delimiters opened in one fixed order so that a change
// of faces closes and opens as little as possible; links group the pieces they enclose so delimiters
// never cross a link's brackets; every stretch of text starts and ends with a character reference so
// it cannot join the delimiters around it. The output is never trusted: copy and paste parse it again
// and compare pieces.

#include "TMBCore/writing/WritingInternal.h"

#include <array>

namespace TMB::Loftra::detail {
namespace {

std::u16string_view separatorMarkup(PieceSeparator separator)
{
    switch (separator) {
    case PieceSeparator::paragraph:
        return u"\n\n";
    case PieceSeparator::hardBreak:
        return u"\\\n";
    default:
        return u"\n";
    }
}

// The delimiters open in the output, innermost last.
class FaceWriter {
public:
    FaceWriter(std::u16string& output, FaceMarkup markup) : out(output), faces(markup) {}

    void transition(std::uint32_t face)
    {
        std::vector<std::size_t> wanted;
        if (faces != FaceMarkup::none)
            for (std::size_t index = 0; index < faceDelimiters.size(); ++index)
                if (face & faceDelimiters[index].face)
                    wanted.push_back(index);
        std::size_t common = 0;
        while (common < open.size() && common < wanted.size() && open[common] == wanted[common])
            ++common;
        for (std::size_t index = open.size(); index > common; --index)
            out += faceDelimiters[open[index - 1]].markdown;
        for (std::size_t index = common; index < wanted.size(); ++index)
            out += faceDelimiters[wanted[index]].markdown;
        open = std::move(wanted);
    }

private:
    std::u16string& out;
    FaceMarkup faces;
    std::vector<std::size_t> open;
};

bool sameLink(const WritingPiece& a, const WritingPiece& b)
{
    return a.linkSuffix == b.linkSuffix && a.destination == b.destination && a.title == b.title;
}

void writePiece(std::u16string& out, const WritingPiece& piece, FaceMarkup faces)
{
    if (!piece.rawToken.empty()) {
        // Without face delimiters around the text, an empty link still needs its own.
        if (faces == FaceMarkup::none)
            for (const FaceDelimiter& delimiter : faceDelimiters)
                if (piece.face & delimiter.face)
                    out += delimiter.markdown;
        out += piece.rawToken;
        if (faces == FaceMarkup::none)
            for (auto delimiter = faceDelimiters.rbegin(); delimiter != faceDelimiters.rend(); ++delimiter)
                if (piece.face & delimiter->face)
                    out += delimiter->markdown;
    } else if (!piece.rawMarkdown.empty()) {
        out += piece.rawMarkdown;
    } else if (piece.image) {
        out += piece.imageMarkdown;
    } else if (piece.formula) {
        out += piece.formulaSource;
    } else if (faces != FaceMarkup::none && (piece.face & TMBFace::code)) {
        out += serializeCode(piece.text, 1, false).markdown;
    } else {
        out += writingLiteral(piece.text);
    }
}

} // namespace

std::u16string writingSerialize(const std::vector<WritingPiece>& pieces, FaceMarkup faces)
{
    std::u16string out;
    FaceWriter writer(out, faces);
    for (std::size_t first = 0; first < pieces.size();) {
        std::size_t last = first + 1;
        while (last < pieces.size() && sameLink(pieces[first], pieces[last]) &&
               pieces[last].separator != PieceSeparator::paragraph)
            ++last;
        const bool linked = !pieces[first].linkSuffix.empty();
        if (linked) {
            writer.transition(0);
            out += u"[";
        }
        for (std::size_t index = first; index < last; ++index) {
            const WritingPiece& piece = pieces[index];
            if (piece.separator != PieceSeparator::none) {
                writer.transition(0);
                out += separatorMarkup(piece.separator);
                continue;
            }
            writer.transition(piece.rawMarkdown.empty() ? piece.face : piece.face & ~piece.rawFaces);
            writePiece(out, piece, faces);
        }
        if (linked) {
            writer.transition(0);
            out += pieces[first].linkSuffix;
        }
        first = last;
    }
    writer.transition(0);
    return out;
}

std::u16string writingLiteral(std::u16string_view text)
{
    if (text.empty())
        return {};
    // The reference of 0 reads back as U+FFFD: the edge says so openly, and the proof after serialising
    // refuses a fragment whose text held U+0000 there.
    const auto reference = [](char32_t codePoint) { return decimalReference(codePoint == 0 ? 0xFFFD : codePoint); };
    std::u16string literal = reference(scalarAt(text, 0));
    const std::size_t middleBegin = scalarLength(text, 0);
    if (middleBegin >= text.size())
        return literal;
    const std::size_t last = scalarStart(text, text.size() - 1);
    literal += TMBMarkdownTextLiteral(text.substr(middleBegin, last - middleBegin));
    return literal + reference(scalarAt(text, last));
}

std::u16string writingAttribute(std::u16string_view text)
{
    std::u16string escaped;
    escaped.reserve(text.size());
    for (const char16_t unit : text) {
        if (unit < 33 || (unit < 127 && TMBMarkdownPunctuation(unit)))
            escaped += decimalReference(unit);
        else
            escaped.push_back(unit);
    }
    return escaped;
}

std::u16string writingLinkSuffix(std::u16string_view destination, std::u16string_view title)
{
    std::u16string suffix = u"](<" + writingAttribute(destination) + u">";
    if (!title.empty())
        suffix += u" \"" + writingAttribute(title) + u"\"";
    return suffix + u")";
}

} // namespace TMB::Loftra::detail
