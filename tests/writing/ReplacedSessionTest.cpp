// A session made by one source replacement is the session made from the whole new text: the same text,
// revision, history entry, selection, written escapes and parse, whether the difference lies inside the
// replaced units, runs on past them, or would split a surrogate pair; and where it lies inside, a long
// text held in pieces is never joined.

#include "TMBCore/writing/WritingInternal.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

namespace TMB::Loftra {
namespace {

using Testing::visible;

void expectSameSession(const TMBLoftraSession& found, const TMBLoftraSession& expected)
{
    EXPECT_EQ(visible(found.buffer.text->view()), visible(expected.buffer.text->view()));
    EXPECT_EQ(found.buffer.revision, expected.buffer.revision);
    EXPECT_EQ(found.buffer.history.size(), expected.buffer.history.size());
    EXPECT_EQ(found.buffer.history.cursor(), expected.buffer.history.cursor());
    // At cursor 0 no revision has been applied, so there is none to read or compare.
    if (expected.buffer.history.cursor() > 0) {
        const TMBRevision& made = found.buffer.history.lastApplied();
        const TMBRevision& wanted = expected.buffer.history.lastApplied();
        // The session made from whole text is given no slice, so both records must follow from the
        // two texts: when abcdef is replaced by abXYef, the units that differ are cd and XY, not
        // the six handed in.
        EXPECT_EQ(made.slice, wanted.slice);
        EXPECT_EQ(visible(made.removed), visible(wanted.removed));
        EXPECT_EQ(visible(made.inserted), visible(wanted.inserted));
        EXPECT_EQ(made.before, wanted.before);
        EXPECT_EQ(made.after, wanted.after);
    }
    EXPECT_EQ(found.buffer.selection, expected.buffer.selection);
    EXPECT_EQ(found.buffer.writtenEscapes, expected.buffer.writtenEscapes);
    EXPECT_EQ(visible(found.visualMap()->text->view()), visible(expected.visualMap()->text->view()));
    // Equal text can hide lost emphasis, so the faces over the whole visual text, from 0 to its
    // size, are compared too.
    const auto faces = [](const TMBLoftraSession& session) {
        return detail::facedText(*session.visualMap(), {0, session.visualMap()->text->size()});
    };
    EXPECT_TRUE(faces(found) == faces(expected));
}

struct ReplacementCase {
    const char* name;
    std::u16string before; // the replaced units marked by [ and ]
    std::u16string text;
};

// The emoji rows rest on UTF-16 halves: U+1F600 is D83D DE00 and U+1F601 is D83D DE01, so only the
// low halves differ; U+10600 is D801 DE00, so only the high halves differ. In a lone half the
// letter after the escape must not be a hexadecimal digit, or it would become part of the escape.
const ReplacementCase cases[] = {
    {"an HTML span becomes delimiters", u"a [<em>word</em>] b\n\nc", u"*word*"},
    {"a common start and end", u"x [abcdef] y", u"abXYef"},
    {"one a prefix of the other runs on", u"x [ab] abc", u"abc"},
    {"one a suffix of the other", u"x [bc] y", u"abc"},
    {"an insertion", u"x [] y", u"z"},
    {"a deletion", u"x [yy] z", u""},
    {"the same units", u"x [yy] z", u"yy"},
    {"at the start", u"[<em>a</em>] b", u"*a*"},
    {"at the end", u"a [<em>b</em>]", u"*b*"},
    {"over a line break", u"a [<em>b</em>\nc] d", u"*b*\r\nc"},
    {"a pair's low half differs", u"a [\U0001F600] b", u"\U0001F601"},
    {"a pair's high half differs", u"a [\U0001F600] b", u"\U00010600"},
    {"a pair's halves both kept", u"a [x\U0001F600] b", u"y\U0001F600"},
    {"a lone high half gets its low half", u"a [\xD83Dx] b", u"\U0001F600"},
    {"the replaced units begin inside a pair", u"\xD83D[\xDE00x] b", u"\xDE01x"},
};

// The source without its marks and the marked slice.
std::pair<std::u16string, TMBSlice> unmarked(std::u16string marked)
{
    // The opening mark goes first, so the closing one is found at its offset in the text without
    // either mark: x [yy] z gives open 2, then close 4, the slice {2, 4}. Only the first of each
    // mark is taken, so a source must have no bracket of its own before them.
    const std::size_t open = marked.find(u'[');
    marked.erase(open, 1);
    const std::size_t close = marked.find(u']');
    marked.erase(close, 1);
    return {marked, {open, close}};
}

std::u16string replacedText(std::u16string source, const detail::SourceReplacement& replacement)
{
    return source.replace(replacement.slice.begin, replacement.slice.end - replacement.slice.begin, replacement.text);
}

TEST(ReplacedSession, IsTheSessionOfTheWholeNewText)
{
    for (const ReplacementCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto [source, slice] = unmarked(test.before);
        const TMBLoftraSession base(source);
        const detail::SourceReplacement replacement{.slice = slice, .text = test.text};
        expectSameSession(detail::sessionWithReplacement(base, replacement),
                          detail::sessionWithText(base, replacedText(source, replacement)));
    }
}

TEST(ReplacedSession, ALongTextInPiecesIsReadOnlyWhereItChanges)
{
    const std::u16string paragraph = u"Some prose with a [link](https://example.com/) in it.\n\n";
    std::u16string source;
    for (int count = 0; count < 200; ++count)
        source += paragraph;
    const std::size_t middle = 100 * paragraph.size();
    source.insert(middle, u"A <em>word</em> here.\n\n");
    TMBLoftraSession base(source);
    // This insertion leaves the base text in pieces, which the ASSERT below confirms, since a text
    // already joined would prove nothing. The same s goes into source, so that it stays equal to
    // the base's text.
    base.replaceSource({5, 5}, u"s");
    source.insert(5, u"s");
    ASSERT_FALSE(base.buffer.text->holdsView());
    // The s at 5 moved the inserted paragraph to middle + 1; after its A and blank, the 13 units
    // of the em element run from middle + 3 to middle + 16.
    const detail::SourceReplacement replacement{.slice = {middle + 3, middle + 16}, .text = u"*word*"};
    const TMBLoftraSession found = detail::sessionWithReplacement(base, replacement);
    // Asked before expectSameSession, whose view() calls want the text as one view and could
    // themselves join the pieces.
    EXPECT_FALSE(base.buffer.text->holdsView());
    EXPECT_FALSE(found.buffer.text->holdsView());
    expectSameSession(found, detail::sessionWithText(base, replacedText(source, replacement)));
}

} // namespace
} // namespace TMB::Loftra
