/*
 * Builds writing pieces by hand and checks the exact Markdown written for them, with no session
 * involved. Three small helpers make plain, linked and separator pieces, and the table feeds lists
 * of them to writingSerialize, which opens and closes faces and links as they change from piece to
 * piece. The last tests cover pieces that carry their own raw Markdown, and the functions that
 * escape attributes, link endings and code fences.
 */
#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

using namespace TMB::Loftra;
using namespace TMB::Loftra::detail;
using TMB::Testing::visible;

namespace {

WritingPiece text(std::u16string_view glyphs, std::uint32_t face = 0)
{
    WritingPiece piece;
    piece.text = glyphs;
    piece.face = face;
    return piece;
}

// The suffix is the complete closing of the link, from the bracket on, and is written as given.
// The serializer adds only the opening bracket, so "](/d)" around a gives [&#97;](/d).
WritingPiece linked(std::u16string_view glyphs, std::uint32_t face, std::u16string_view suffix)
{
    WritingPiece piece = text(glyphs, face | TMBFace::link);
    piece.destination = u"/d";
    piece.linkSuffix = suffix;
    return piece;
}

// The text is a line feed for every kind; `kind` alone decides whether a blank line, a plain break
// or a backslash break is written.
WritingPiece separator(PieceSeparator kind)
{
    WritingPiece piece = text(u"\n");
    piece.separator = kind;
    return piece;
}

struct SerializeCase {
    const char* name;
    std::vector<WritingPiece> pieces;
    FaceMarkup faces;
    std::u16string_view markdown;
};

// Face 1 is emphasis, 2 is strong and 3 is both, with strong outside. Going from 3 to 2 closes
// only the underscore and leaves the asterisks open. A code span needs a backtick run longer than
// those inside, so a`b gets two. It is padded when it starts with a backtick or has spaces at both
// ends, because Markdown strips one space from each side, but a span of spaces only is not
// stripped and gets no padding.
const SerializeCase serializeCases[] = {
    {"five letters", {text(u"hello")}, FaceMarkup::delimiters, u"&#104;ell&#111;"},
    {"two letters", {text(u"ab")}, FaceMarkup::delimiters, u"&#97;&#98;"},
    {"one letter", {text(u"a")}, FaceMarkup::delimiters, u"&#97;"},
    {"emphasis between plain pieces",
     {text(u"a "), text(u"b", TMBFace::emphasis), text(u" c")},
     FaceMarkup::delimiters,
     u"&#97;&#32;_&#98;_&#32;&#99;"},
    {"strong outside emphasis", {text(u"a", 3)}, FaceMarkup::delimiters, u"**_&#97;_**"},
    {"highlight", {text(u"a", TMBFace::highlight)}, FaceMarkup::delimiters, u"==&#97;=="},
    {"strikethrough", {text(u"a", TMBFace::strikethrough)}, FaceMarkup::delimiters, u"~~&#97;~~"},
    {"strong and emphasis to strong closes only emphasis",
     {text(u"a", 3), text(u"b", TMBFace::strong)},
     FaceMarkup::delimiters,
     u"**_&#97;_&#98;**"},
    {"emphasis to strong", {text(u"a", 1), text(u"b", 2)}, FaceMarkup::delimiters, u"_&#97;_**&#98;**"},
    {"a link", {linked(u"a", 0, u"](/d)")}, FaceMarkup::delimiters, u"[&#97;](/d)"},
    {"faces stay inside the brackets",
     {linked(u"a", TMBFace::strong, u"](/d)")},
     FaceMarkup::delimiters,
     u"[**&#97;**](/d)"},
    {"two faces of one link form one link",
     {linked(u"a", 0, u"](/d)"), linked(u"b", TMBFace::emphasis, u"](/d)")},
     FaceMarkup::delimiters,
     u"[&#97;_&#98;_](/d)"},
    {"a paragraph break splits equal links",
     {linked(u"a", 0, u"](/d)"), separator(PieceSeparator::paragraph), linked(u"b", 0, u"](/d)")},
     FaceMarkup::delimiters,
     u"[&#97;](/d)\n\n[&#98;](/d)"},
    {"separators close open faces",
     {text(u"a", 1), separator(PieceSeparator::softBreak), text(u"b", 1), separator(PieceSeparator::hardBreak),
      text(u"c")},
     FaceMarkup::delimiters,
     u"_&#97;_\n_&#98;_\\\n&#99;"},
    {"code with a backtick inside", {text(u"a`b", TMBFace::code)}, FaceMarkup::delimiters, u"``a`b``"},
    {"code starting with a backtick", {text(u"`a", TMBFace::code)}, FaceMarkup::delimiters, u"`` `a ``"},
    {"code of spaces only", {text(u"  ", TMBFace::code)}, FaceMarkup::delimiters, u"`  `"},
    {"code with spaces around a letter", {text(u" a ", TMBFace::code)}, FaceMarkup::delimiters, u"`  a  `"},
    {"code without face markup is literal", {text(u"ab", TMBFace::code)}, FaceMarkup::none, u"&#97;&#98;"},
    {"a surrogate pair is one reference", {text(u"\U0001F600x")}, FaceMarkup::delimiters, u"&#128512;&#120;"},
};

TEST(WritingSerialization, WritesPiecesBackAsMarkdown)
{
    for (const SerializeCase& test : serializeCases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(visible(writingSerialize(test.pieces, test.faces)), visible(test.markdown));
    }
}

TEST(WritingSerialization, AnEmptyLinkKeepsItsFacesWithoutFaceMarkup)
{
    // With FaceMarkup::none the emphasis on ordinary text is dropped, as the second check shows,
    // but a piece that is only a raw token still gets its underscores.
    WritingPiece empty;
    empty.face = TMBFace::link | TMBFace::emphasis;
    empty.rawToken = u"[](/x)";
    EXPECT_EQ(visible(writingSerialize({empty}, FaceMarkup::none)), visible(u"_[](/x)_"));
    EXPECT_EQ(visible(writingSerialize({text(u"a", TMBFace::emphasis)}, FaceMarkup::none)), visible(u"&#97;"));
}

TEST(WritingSerialization, AnEmphasisTagSpanIsWrittenAsItStands)
{
    WritingPiece html = text(u"a", TMBFace::emphasis);
    html.rawMarkdown = u"<em>a</em>";
    // Marks emphasis as already expressed by the raw source, so no underscores are put around the
    // tags.
    html.rawFaces = TMBFace::emphasis;
    EXPECT_EQ(visible(writingSerialize({html}, FaceMarkup::delimiters)), visible(u"<em>a</em>"));
}

TEST(WritingSerialization, AttributesAndLinkSuffixes)
{
    // ASCII punctuation and spaces become references, 46 for the full stop and 32 for the space,
    // while letters stay, é included.
    EXPECT_EQ(visible(writingAttribute(u"a. b\u00e9")), visible(u"a&#46;&#32;b\u00e9"));
    EXPECT_EQ(visible(writingLinkSuffix(u"/a b", u"")), visible(u"](<&#47;a&#32;b>)"));
    // An empty destination still gets its angle brackets, and an empty title is left out along
    // with its quotes.
    EXPECT_EQ(visible(writingLinkSuffix(u"", u"")), visible(u"](<>)"));
    EXPECT_EQ(visible(writingLinkSuffix(u"x", u"T")), visible(u"](<x> \"T\")"));
}

TEST(WritingSerialization, FenceInfoIsEscapedAndTheFenceOutgrowsTheBody)
{
    // The body holds a run of three backticks, so the fence takes four and that run cannot close
    // it.
    EXPECT_EQ(visible(fenced(u"a\n```", u"x-y")), visible(u"````x&#45;y\na\n```\n````"));
    // Markdown allows no backtick in the info string after a backtick fence, so this one uses
    // tildes. An empty body adds no blank line between the fences.
    EXPECT_EQ(visible(fenced(u"", u"c`")), visible(u"~~~c&#96;\n~~~"));
}

} // namespace
