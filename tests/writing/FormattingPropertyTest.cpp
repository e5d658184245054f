// Formatting random ranges of random documents: a command either refuses and leaves everything as it
// was, or makes exactly one revision after which the writer reads exactly the same text, the selection
// keeps its ranges and direction, and one undo gives the old source back byte for byte.

#include "TMBCore/session/TMBSession.h"

#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <random>

using namespace TMB::Loftra;
using TMB::Testing::SessionSnapshot;
using TMB::Testing::scalarBoundary;
using TMB::Testing::visible;

namespace {

// The samples are written with LF and cover faces, links, atoms, escapes, hard breaks and
// containers. A document may draw the same sample twice, and so may hold the same link definition
// twice.
const std::u16string_view blockSamples[] = {
    u"Plain paragraph with words.",
    u"Some *emphasis*, **strong** and `code` here.",
    u"A [link](http://example.com \"title\") and ![image](p.png).",
    u"A [shortcut] and <http://auto.link> link.\n\n[shortcut]: /dest",
    u"Inline $x+1$ math and a [[Wiki]] link.",
    u"Escapes \\* and &amp; entities ==marked== ~~struck~~.",
    u"An empty [](/u) link and _under_ score.",
    u"Two lines\nof one paragraph.",
    u"Hard  \nbreak and a\\\nbackslash break.",
    u"# Heading *one*",
    u"Setext heading\n---",
    u"> Quoted line\n> and **more**",
    u"- item one\n- item *two*",
    u"1. first\n2. second",
    u"```js\ncode()\n```",
    u"| a | b |\n|---|---|\n| 1 | 2 |",
    u"Unicode \xD83D\xDE00 smile and caf\u00E9 (paren) x_y.",
    u"Some <em>html</em> and <strong>more</strong> here.",
};

// One ending is drawn for the whole document, so line endings are not mixed within it.
const std::u16string_view endings[] = {u"\n", u"\r\n", u"\r"};

const TMBInlineKind kinds[] = {TMBInlineKind::strong, TMBInlineKind::emphasis, TMBInlineKind::strikethrough,
                               TMBInlineKind::highlight, TMBInlineKind::codeSpan};

std::u16string randomDocument(std::mt19937& random)
{
    const std::u16string_view ending = endings[random() % std::size(endings)];
    std::u16string text;
    const int blocks = 2 + static_cast<int>(random() % 4);
    for (int i = 0; i < blocks; ++i) {
        // Line feeds inside a sample are replaced as well, otherwise a CR document would carry
        // stray LFs. Other units, halves of surrogate pairs included, are copied as they are.
        for (const char16_t unit : blockSamples[random() % std::size(blockSamples)])
            text += unit == u'\n' ? std::u16string(ending) : std::u16string(1, unit);
        // Two endings leave a blank line after the sample, so the next one starts a new block.
        text += ending;
        text += ending;
    }
    return text;
}

// One to three disjoint ranges, in order.
TMBSelectionSet randomSelection(std::mt19937& random, std::u16string_view writing)
{
    std::vector<std::uint64_t> ends;
    const int ranges = 1 + static_cast<int>(random() % 3);
    // The modulus is the size plus one, so the end of the text can be drawn too.
    for (int i = 0; i < 2 * ranges; ++i)
        ends.push_back(scalarBoundary(writing, random() % (writing.size() + 1)));
    std::sort(ends.begin(), ends.end());
    TMBSelectionSet set;
    // Pairs that are empty or touch the range before them are dropped. Sorted ends 3, 7, 7, 9 give
    // only 3 to 7, because the second pair does not start after 7.
    for (std::size_t i = 0; i + 1 < ends.size(); i += 2)
        if (ends[i] < ends[i + 1] && (set.spans.empty() || set.spans.back().end < ends[i]))
            set.spans.push_back({ends[i], ends[i + 1]});
    // When no pair survives, the set is a bare caret at the smallest offset, which also exercises
    // the command without any range.
    if (set.spans.empty()) {
        set.active = {ends.front(), ends.front()};
        return set;
    }
    const bool backward = random() % 2 == 0;
    // The first member is the anchor and the second the caret, so a backward selection runs from
    // the end of the last range to the start of the first.
    set.active = backward ? TMBSelection{set.spans.back().end, set.spans.front().begin}
                          : TMBSelection{set.spans.front().begin, set.spans.back().end};
    return set;
}

TEST(FormattingPropertyTest, FormattingNeverChangesTheTextTheWriterReads)
{
    // With a fixed seed and plain remainders in place of library distributions, a failure can be
    // replayed from the numbers in its trace.
    constexpr unsigned seed = 20261214;
    std::mt19937 random(seed);
    std::size_t formatted = 0;
    std::size_t refused = 0;
    for (int document = 0; document < 400; ++document) {
        TMBLoftraSession session(randomDocument(random));
        // The commands run one after another on the same session, so later ones meet Markdown that
        // earlier ones wrote.
        for (int command = 0; command < 8; ++command) {
            // This has to be a copy: the command replaces the map that the view reads from.
            const std::u16string writing(session.visualMap()->text->view());
            const TMBSelectionSet selection = randomSelection(random, writing);
            const TMBInlineKind kind = kinds[random() % std::size(kinds)];
            SCOPED_TRACE("seed " + std::to_string(seed) + ", document " + std::to_string(document) + ": " +
                         visible(session.buffer.text->view()) + " | range " +
                         (selection.spans.empty() ? std::string("caret")
                                                  : std::to_string(selection.spans.front().begin) + "-" +
                                                        std::to_string(selection.spans.back().end)) +
                         " kind " + std::to_string(static_cast<int>(kind)));
            const SessionSnapshot before(session);
            try {
                session.formatVisualSelectionSet(selection, kind);
            } catch (const std::invalid_argument&) {
                ++refused;
                ASSERT_TRUE(SessionSnapshot(session) == before) << "a refusal changed the session";
                continue;
            }
            ++formatted;
            ASSERT_EQ(visible(session.visualMap()->text->view()), visible(writing)) << "formatting changed the text";
            ASSERT_EQ(session.buffer.revision, before.revision + 1);
            const TMBSelectionSet after = session.visualSelectionSet();
            // The visible text has not changed, so the same writing offsets still name the same
            // characters.
            EXPECT_EQ(after.spans, selection.spans);
            EXPECT_EQ(after.active.anchor > after.active.caret, selection.active.anchor > selection.active.caret)
                << "the selection lost its direction";
            // Undoing about a quarter of the time checks the way back, yet lets formatting pile up
            // in the other runs.
            if (random() % 4 == 0) {
                ASSERT_TRUE(session.undo());
                ASSERT_EQ(visible(session.buffer.text->view()), visible(before.text)) << "one undo restores the source";
            }
        }
    }
    std::cout << "seed " << seed << ": " << formatted << " formatted, " << refused << " refused\n";
    // Without this the test could pass on refusals alone. Of the 3200 commands at least 641 must
    // format, since 640 against 2560 refused gives 640 > 640, which fails.
    EXPECT_GT(formatted, refused / 4) << "the test no longer reaches the formatting paths";
}

} // namespace
