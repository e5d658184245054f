/*
 * Runs table-driven edits against real sessions and supplies the text helpers they need.
 * expectWritingEdits rewrites a case's document with a line ending, finds the marked range in the
 * writing text of a new session, snapshots that session and then edits it. A refused edit is
 * compared with the snapshot; an accepted one is compared with the expected source, with a writing
 * text spliced from the old one, and with the snapshot's text again after an undo.
 */
#include "support/WritingCases.h"

#include "TMBCore/writing/WritingInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace TMB::Testing {

std::u16string withLineEnding(std::u16string_view text, std::u16string_view ending)
{
    std::u16string result;
    for (const char16_t unit : text) {
        if (unit == u'\n')
            result += ending;
        else
            result.push_back(unit);
    }
    return result;
}

Loftra::TMBSelectionSet spanning(Loftra::TMBSlice range)
{
    Loftra::TMBSelectionSet selection;
    if (range.begin != range.end)
        selection.spans = {range};
    selection.active = {range.begin, range.end};
    return selection;
}

// Removing the markers gives the text to search for, and the marker positions become offsets into
// it. For "hel[lo]" the markers stand at 3 and 6 and the plain text is "hello", so a match at 10
// gives [13,15); the end loses one because "[" is gone.
Loftra::TMBSlice markedRange(const Loftra::TMBLoftraSession& session, std::u16string_view pattern)
{
    const std::size_t open = pattern.find(u'[');
    const std::size_t close = pattern.find(u']');
    if (open == std::u16string_view::npos || close == std::u16string_view::npos || close < open)
        throw std::logic_error("a marked range needs [ and ]");
    std::u16string plain(pattern.substr(0, open));
    plain += pattern.substr(open + 1, close - open - 1);
    plain += pattern.substr(close + 1);
    const std::u16string_view writing = session.visualMap()->text->view();
    const std::size_t at = writing.find(plain);
    // The second search starts one unit after the match, so an overlapping repeat counts too. A
    // bare "[]" therefore works just for an empty writing text.
    if (at == std::u16string::npos || writing.find(plain, at + 1) != std::u16string::npos)
        throw std::logic_error("the marked text must occur once in the writing text: " + visible(plain));
    return {at + open, at + close - 1};
}

// The text is copied into an owned string, so later edits of the session leave the snapshot as it
// was.
SessionSnapshot::SessionSnapshot(const Loftra::TMBLoftraSession& session)
    : text(session.buffer.text->view()),
      selection(session.buffer.selection),
      revision(session.buffer.revision),
      historySize(session.buffer.history.size()),
      cursor(session.buffer.history.cursor())
{
}

void expectWritingEdits(std::span<const EditCase> cases)
{
    using namespace Loftra;
    for (const EditCase& test : cases) {
        for (const std::u16string_view ending : lineEndings) {
            SCOPED_TRACE(std::string(test.name) + " with line ending " + visible(ending));
            TMBLoftraSession session(withLineEnding(test.before, ending));
            const TMBSlice range = markedRange(session, test.range);
            const SessionSnapshot before(session);
            const Refusal refusal = refusalOf([&] { session.replaceVisual(range, std::u16string(test.typed)); });
            EXPECT_EQ(refusal, test.refusal);
            // A refused case does not read the expected document, and the continue also skips the
            // undo check.
            if (refusal.kind != Refusal::Kind::none) {
                EXPECT_TRUE(SessionSnapshot(session) == before) << "a refusal changed the session";
                continue;
            }
            EXPECT_EQ(visible(session.buffer.text->view()), visible(withLineEnding(test.after, ending)));
            EXPECT_EQ(session.buffer.revision, before.revision + 1);
            EXPECT_EQ(session.buffer.history.cursor(), before.cursor + 1);

            const std::u16string typed = detail::normalizedLineBreaks(test.typed);
            // The session under test has already changed, so the old writing text comes from a
            // fresh session over the snapshot's source.
            const TMBLoftraSession original(std::u16string(before.text));
            const std::u16string_view originalWriting = original.visualMap()->text->view();
            const std::u16string expectedWriting = std::u16string(originalWriting.substr(0, range.begin)) + typed +
                                                   std::u16string(originalWriting.substr(range.end));
            EXPECT_EQ(visible(session.visualMap()->text->view()), visible(expectedWriting));
            const TMBSelectionSet caret = session.visualSelectionSet();
            EXPECT_TRUE(caret.spans.empty());
            // The length counted is that of the typed text after its line breaks are normalized: a
            // range beginning at 3 with two such units puts the caret at 5.
            EXPECT_EQ(caret.active.caret, range.begin + typed.size());

            // ASSERT returns from the whole function, so a failed undo ends the remaining cases
            // too.
            ASSERT_TRUE(session.undo());
            EXPECT_EQ(visible(session.buffer.text->view()), visible(before.text)) << "undo restores the source";
        }
    }
}

std::string visible(std::u16string_view text)
{
    std::u16string spelled;
    for (const char16_t unit : text) {
        if (unit == u'\n')
            spelled += u"\\n";
        else if (unit == u'\r')
            spelled += u"\\r";
        else
            spelled.push_back(unit);
    }
    return Loftra::TMBToUTF8(spelled);
}

std::uint64_t scalarBoundary(std::u16string_view text, std::uint64_t offset)
{
    while (offset > 0 && !Loftra::TMBScalarBoundary(text, offset))
        --offset;
    return offset;
}

std::pair<std::uint64_t, std::uint64_t> randomWritingRange(std::u16string_view writing, std::mt19937& random,
                                                            std::uint64_t word, std::uint64_t stretch)
{
    const std::uint64_t begin = scalarBoundary(writing, random() % (writing.size() + 1));
    // Both parameters are divisors here and must not be zero. The ends move back to a boundary, so
    // one unit taken from the front of a surrogate pair comes out as an empty range.
    const std::uint64_t length = random() % 4 == 0 ? random() % stretch : 1 + random() % word;
    return {begin, scalarBoundary(writing, std::min<std::uint64_t>(writing.size(), begin + length))};
}

} // namespace TMB::Testing
