// Container decorations looked for among the container items of the presentation shown before an edit:
// through random edits of a document with lists, quotes and footnotes, the marks, bars and item ink are
// those found by looking at every item, and equal to those of a presentation prepared from nothing.

#include "LayoutFixture.h"

#include "TMBCore/layout/TMBLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace TMB::Loftra {
namespace {

using Testing::sessionOf;
using Testing::typographyOf;

constexpr TMBFlowPoint origin{40, 20};

// Every drawn property of the marks and bars, and the frame's ink they widen, as exact numbers.
std::string containerDump(const TMBWritingPresentation& presentation)
{
    std::ostringstream out;
    out.precision(17);
    for (const TMBListMark& mark : presentation.listMarks) {
        out << "mark " << mark.itemIndex << ' ' << std::string(mark.marker.string().begin(), mark.marker.string().end())
            << ' ' << mark.x << ' ' << mark.y << ' ' << mark.width << ' ' << mark.height << ' ' << mark.ascent << ' '
            << mark.task;
        if (mark.ink) {
            out << " ink " << mark.ink->x << ' ' << mark.ink->y << ' ' << mark.ink->width << ' ' << mark.ink->height;
        }
        out << '\n';
    }
    for (const TMBFlowRect& bar : presentation.quoteBars) {
        out << "bar " << bar.x << ' ' << bar.y << ' ' << bar.width << ' ' << bar.height << '\n';
    }
    out << "frame ink " << presentation.frame.inkKnown << ' ' << presentation.frame.inkAbove << ' '
        << presentation.frame.inkBelow << '\n';
    return out.str();
}

// The page's way of preparing: the frame from the previous one, then the container decorations with the
// previous presentation (or none).
TMBWritingPresentation prepared(const TMBLoftraSession& session, const TMBWritingTypography& typography,
                                const TMBWritingPresentation* previous)
{
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    operands.width = 500;
    operands.origin = origin;
    operands.gap = 12;
    operands.indentStep = TMBWritingContainerIndent(session, typography);
    operands.previous = previous ? &previous->frame : nullptr;
    TMBWritingPresentation presentation;
    presentation.frame = TMBPrepareFlowFrame(session, operands);
    TMBPrepareContainerDecorations(presentation, typography, operands.indentStep, origin.x,
                                   Graphics::defaultSystemColors(), previous, &session);
    return presentation;
}

class ContainerDecorationsTest : public Testing::LayoutTest {};

// A document and the marks and bars its containers draw.
struct MarksCase {
    const char* name;
    std::u16string markdown;
    std::vector<std::u16string> marks;
    std::size_t bars;
};

// The presentation of the case's document, its marks and bars checked.
TMBWritingPresentation expectMarksAndBars(const MarksCase& c)
{
    const TMBLoftraSession session = sessionOf(c.markdown);
    TMBWritingPresentation shown = prepared(session, typographyOf(session), nullptr);
    std::vector<std::u16string> marks;
    for (const TMBListMark& mark : shown.listMarks) {
        marks.emplace_back(mark.marker.string());
    }
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(shown.quoteBars.size(), c.bars);
    return shown;
}

TEST_F(ContainerDecorationsTest, MarksAndBarsThroughRandomEditsAreThoseOfEveryItem)
{
    const std::u16string document = u"Opening words of the page.\n\n"
                                    u"- one\n- two with a longer line of words that wraps across the width\n"
                                    u"  - nested bullet\n\n"
                                    u"Between the lists.\n\n"
                                    u"3. three\n4. four\n   > quoted in an item\n\n"
                                    u"> A quote\n>\n> > inner quote\n> > that goes on\n>\n> last of the quote\n\n"
                                    u"- [ ] open task\n- [x] done task\n\n"
                                    u"Text with a note[^n].\n\n"
                                    u"[^n]: The note itself.\n\n"
                                    u"```\ncode\n```\n\n"
                                    u"Closing paragraph.\n";
    const std::u16string pieces[] = {u"w", u"word ", u"\n\n", u"- ", u"> ", u"1. ", u"\n", u"x"};
    const unsigned seed = 20261215;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TMBLoftraSession session = sessionOf(document);
    TMBWritingTypography typography = typographyOf(session);
    TMBWritingPresentation shown = prepared(session, typography, nullptr);
    int marksTakenOver = 0; // nothing moved: the previous marks and bars
    int itemsTakenOver = 0; // the previous container items, their marks made again
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::u16string text(*session.buffer.text);
        const std::size_t at = random() % (text.size() + 1);
        if (random() % 4 == 0) {
            // Anything anywhere: structure changes too.
            const std::size_t removed = std::min<std::size_t>(random() % 4, text.size() - at);
            session.replaceSource({at, at + removed}, pieces[random() % std::size(pieces)]);
        } else {
            // Words typed in a plain top-level paragraph, the common case a rebased index serves.
            const std::u16string_view plain[] = {u"Opening", u"Between", u"Closing"};
            const std::u16string_view anchor = plain[random() % std::size(plain)];
            const std::size_t found = text.find(anchor); // kept whole: typed after it
            const std::size_t typed = found == std::u16string::npos ? at : found + anchor.size() + random() % 2;
            session.replaceSource({typed, typed}, u"more words ");
        }
        typography = typographyOf(session, &typography);
        TMBWritingPresentation next = prepared(session, typography, &shown);
        const TMBWritingPresentation everyItem = prepared(session, typography, nullptr);
        ASSERT_EQ(containerDump(next), containerDump(everyItem)) << std::string(text.begin(), text.end());
        if (next.listMarks.sameStorage(shown.listMarks)) {
            ++marksTakenOver;
        } else if (next.containerItems.items.sameStorage(shown.containerItems.items)) {
            ++itemsTakenOver;
        }
        const TMBWritingTypography fresh = typographyOf(session);
        EXPECT_EQ(containerDump(next), containerDump(prepared(session, fresh, nullptr)));
        shown = std::move(next);
    }
    // Most words fall in plain paragraphs; some of them make a line more and move what follows.
    EXPECT_GT(marksTakenOver, 40);
    EXPECT_GT(itemsTakenOver, 5);
}

// The rest of a document laid out in slices behind the first screen, each slice's presentation made from the
// one before as the page makes it (marks and bars, then text decorations): its marks, bars and ink equal
// those its frame gets with no presentation before it, and the last those of a presentation made at once.
TEST_F(ContainerDecorationsTest, SlicesTakeTheMarksAndInkAboveOverAsTheyWere)
{
    std::u16string markdown;
    for (int part = 0; part < 12; ++part) {
        markdown += u"# Part\n\n- one [link](x)\n- two\n  1. nested\n  2. more ~~struck~~\n\n"
                    u"> quoted\n> - in a quote\n\n9. nine\n10. ten\n\nText with a [link](y).\n\n";
    }
    const TMBLoftraSession session = sessionOf(markdown);
    const TMBWritingTypography typography = typographyOf(session);
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    operands.width = 500;
    operands.origin = origin;
    operands.gap = 12;
    operands.indentStep = TMBWritingContainerIndent(session, typography);
    const auto decorated = [&](const TMBFlowLayoutFrame& frame, const TMBWritingPresentation* previous) {
        TMBWritingPresentation presentation{.frame = frame};
        TMBPrepareContainerDecorations(presentation, typography, operands.indentStep, origin.x,
                                       Graphics::defaultSystemColors(), previous, &session);
        TMBPrepareTextDecorations(presentation, session, Graphics::defaultSystemColors(), previous);
        return presentation;
    };
    operands.layoutUntil = 100;
    TMBWritingPresentation shown = decorated(TMBPrepareFlowFrame(session, operands), nullptr);
    operands.layoutUntil.reset();
    operands.layoutBudget = 60;
    int slices = 0;
    while (shown.frame.deferredFrom) {
        SCOPED_TRACE("slice " + std::to_string(slices));
        operands.previous = &shown.frame;
        const TMBFlowLayoutFrame frame = TMBPrepareFlowFrame(session, operands);
        TMBWritingPresentation next = decorated(frame, &shown);
        ASSERT_EQ(containerDump(next), containerDump(decorated(frame, nullptr)));
        shown = std::move(next);
        ++slices;
    }
    EXPECT_GT(slices, 10);
    operands.previous = nullptr;
    operands.layoutBudget.reset();
    EXPECT_EQ(containerDump(shown), containerDump(decorated(TMBPrepareFlowFrame(session, operands), nullptr)));
}

// The container items of a frame, read item by item from the frame itself.
std::vector<std::uint64_t> containerItemsReadFromFrame(const TMBFlowLayoutFrame& frame)
{
    std::vector<std::uint64_t> found;
    for (std::size_t index = 0; index < frame.items.size(); ++index) {
        const TMBFlowChain& chain = frame.items[index].item->ancestors;
        if (std::any_of(chain.begin(), chain.end(), [](const TMBFlowOwner& owner) {
                return owner.kind == TMBBlockKind::listItem || owner.kind == TMBBlockKind::blockQuote ||
                       owner.kind == TMBBlockKind::footnoteDefinition;
            })) {
            found.push_back(index);
        }
    }
    return found;
}

// Frames that take items over from the one before (the first screen's, one laid out in slices, one after an
// edit that moves the items below it) find the container items that reading every one of their items finds.
TEST_F(ContainerDecorationsTest, ContainerItemsFoundAfreshAreThoseOfEveryItemTheFrameHolds)
{
    std::u16string markdown;
    for (int part = 0; part < 10; ++part) {
        markdown += u"# Part\n\n- one\n- two\n  1. nested\n\n> quoted\n> - in a quote\n\n"
                    u"Text with a note[^n].\n\n[^n]: The note.\n\n```\ncode\n```\n\n";
    }
    TMBLoftraSession session = sessionOf(markdown);
    const unsigned seed = 20261217;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::u16string pieces[] = {u"w", u"\n\n", u"- ", u"> ", u"\n"};
    TMBWritingTypography typography = typographyOf(session);
    std::optional<TMBFlowLayoutFrame> shown;
    int deferred = 0; // frames that left items for later after marking some
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
        operands.width = 500;
        operands.origin = origin;
        operands.gap = 12;
        operands.indentStep = TMBWritingContainerIndent(session, typography);
        operands.previous = shown ? &*shown : nullptr;
        if (step % 3 == 0) {
            operands.layoutUntil = 150;
        } else if (step % 3 == 1) {
            operands.layoutBudget = 40;
        }
        const TMBFlowLayoutFrame frame = TMBPrepareFlowFrame(session, operands);
        TMBWritingPresentation presentation{.frame = frame};
        TMBPrepareContainerDecorations(presentation, typography, operands.indentStep, origin.x,
                                       Graphics::defaultSystemColors(), nullptr, &session);
        ASSERT_EQ(presentation.containerItems.items.vector(), containerItemsReadFromFrame(frame));
        // The items laid out so far are marked as in the frame of every item; none left for later is.
        operands.previous = nullptr;
        operands.layoutUntil.reset();
        operands.layoutBudget.reset();
        TMBWritingPresentation whole{.frame = TMBPrepareFlowFrame(session, operands)};
        TMBPrepareContainerDecorations(whole, typography, operands.indentStep, origin.x,
                                       Graphics::defaultSystemColors(), nullptr, &session);
        const std::size_t laid = frame.deferredFrom.value_or(frame.items.size());
        TMBWritingPresentation marksAbove;
        for (const TMBListMark& mark : whole.listMarks) {
            if (mark.itemIndex < laid) {
                marksAbove.listMarks.push_back(mark);
            }
        }
        const auto marksOf = [](const TMBWritingPresentation& shownMarks) {
            const std::string dump = containerDump(shownMarks);
            return dump.substr(0, std::min(dump.find("bar "), dump.find("frame ink")));
        };
        EXPECT_EQ(marksOf(presentation), marksOf(marksAbove));
        deferred += frame.deferredFrom && !marksAbove.listMarks.empty() ? 1 : 0;
        shown = frame;
        if (step % 3 == 2) {
            const std::u16string text(*session.buffer.text);
            const std::size_t at = random() % (text.size() + 1);
            session.replaceSource({at, at}, pieces[random() % std::size(pieces)]);
            typography = typographyOf(session, &typography);
        }
    }
    EXPECT_GT(deferred, 10);
}

// Typing on, the indent for the widest number is carried over edits that touch no numbered item and
// measured again after those that do; after every edit it is the indent of the text measured from nothing.
TEST_F(ContainerDecorationsTest, TheIndentThroughEditsIsTheOneMeasuredFromNothing)
{
    struct Edit {
        const char* name;
        std::u16string after; // the edit inserts right after the first occurrence of this text
        std::size_t removed;
        std::u16string inserted;
    };
    const Edit edits[] = {
        {"a word in a plain paragraph", u"Intro", 0, u" more"},
        {"a letter in a table cell", u"| c", 0, u"x"},
        {"a tenth item", u"9. nine\n", 0, u"10. ten\n"},
        {"a word in a heading", u"# Middle", 0, u" more"},
        {"a list starting at ninety-eight", u"Intro more words.\n\n", 1, u"98"},
        {"code at the start of a numbered item", u"1. ", 0, u"`"},
        {"a word in the last paragraph", u"End", 0, u" more"},
        {"a letter in a bullet item", u"- bul", 0, u"l"},
        {"a numbered item turned into a paragraph", u"Intro more words.\n\n", 3, u""},
    };
    TMBLoftraSession session = sessionOf(u"Intro words.\n\n8. eight\n9. nine\n\n| a | b |\n|---|---|\n| c | d |\n\n"
                                         u"# Middle\n\n1. one `code`\n\n- bullet\n\nEnd words.\n");
    TMBWritingTypography typography = typographyOf(session);
    TMBWritingContainerIndent(session, typography);
    std::vector<std::pair<std::u16string, double>> indents;
    for (const Edit& edit : edits) {
        const std::u16string text(*session.buffer.text);
        const std::size_t at = text.find(edit.after);
        ASSERT_NE(at, std::u16string::npos) << edit.name;
        const std::uint64_t from = at + edit.after.size();
        session.replaceSource({from, from + edit.removed}, edit.inserted);
        // Held while the next is measured, as the page holds the presentation it shows.
        const TMBWritingTypography shown = typography;
        typography = typographyOf(session, &shown);
        indents.emplace_back(*session.buffer.text, TMBWritingContainerIndent(session, typography));
    }
    std::set<double> distinct;
    for (std::size_t k = 0; k < indents.size(); ++k) {
        SCOPED_TRACE(edits[k].name);
        const TMBLoftraSession fresh = sessionOf(indents[k].first);
        EXPECT_EQ(indents[k].second, TMBWritingContainerIndent(fresh, typographyOf(fresh)));
        distinct.insert(indents[k].second);
    }
    EXPECT_GE(distinct.size(), 3u) << "the edits do not change the indent";
}

// An edit inside one top-level container: its marks and bars are made again, those of the containers
// before it (and after it, when they stay in place) are the previous presentation's, the very marker texts,
// and every mark and bar equals those of a presentation prepared from nothing.
TEST_F(ContainerDecorationsTest, EditInsideOneContainerTakesOverTheOthersMarks)
{
    const std::u16string document = u"- first list\n- with two items\n\n"
                                    u"> A quote\n>\n> > inner quote\n\n"
                                    u"Between the containers.\n\n"
                                    u"1. one\n2. two\n   > quoted in an item\n\n"
                                    u"- [ ] open task\n- [x] done task\n\n"
                                    u"Text with a note[^n].\n\n"
                                    u"[^n]: The note itself.\n\n"
                                    u"> Last quote\n> of the page\n";
    struct EditCase {
        const char* name;
        std::u16string_view after; // the edit is made right after this text
        std::size_t removed;
        std::u16string_view inserted;
        bool followingStay; // what follows the numbered list keeps its place
    };
    const EditCase cases[] = {
        {"letter in a numbered item", u"2. tw", 0, u"x", true},
        {"letter removed from a numbered item", u"1. on", 1, u"", true},
        {"letter in a quote in an item", u"quoted in", 0, u"x", true},
        {"words that wrap a numbered item", u"1. one", 0,
         u" and many more words that wrap the item across the width of the page and further still", false},
        {"new numbered item", u"2. two", 0, u"\n3. three", false},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMBLoftraSession session = sessionOf(document);
        TMBWritingTypography typography = typographyOf(session);
        const TMBWritingPresentation shown = prepared(session, typography, nullptr);
        const std::size_t at = document.find(c.after) + c.after.size();
        session.replaceSource({at, at + c.removed}, std::u16string(c.inserted));
        typography = typographyOf(session, &typography);
        const TMBWritingPresentation next = prepared(session, typography, &shown);
        EXPECT_EQ(containerDump(next), containerDump(prepared(session, typography, nullptr)));
        // The first list's two bullets and the first quote's bars stand before the edit; the footnote's
        // label is the last mark.
        ASSERT_GE(next.listMarks.size(), 3u);
        ASSERT_GE(next.quoteBars.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_TRUE(next.listMarks[k].marker.sameObject(shown.listMarks[k].marker)) << k;
        }
        EXPECT_EQ(next.listMarks.back().marker.sameObject(shown.listMarks.back().marker), c.followingStay);
    }
}

// An edit inside one item of a top-level list: the marks and bars of that item are made again and every
// other's taken over, the marks of the list's other items too while they stay in place; on a frame laid out
// whole or only in part, every mark and bar equals a decoration of the same frame with nothing before it.
TEST_F(ContainerDecorationsTest, EditInsideOneListItemMakesOnlyThatItemsMarksAgain)
{
    const std::u16string document = u"Opening words.\n\n"
                                    u"- first item\n- second item\n  - nested one\n  - nested two\n"
                                    u"- third item\n  > quoted in the third\n  > more of the quote\n"
                                    u"- [ ] task four\n- [x] task five\n- sixth item\n\n"
                                    u"1. one\n2. two\n3. three\n   1. inner one\n   2. inner two\n4. four\n\n"
                                    u"> A quote\n> - list in a quote\n> - and more\n\n"
                                    u"Closing words.\n";
    constexpr int movedOn = -1; // the items after the edit moved or changed: not counted
    struct EditCase {
        const char* name;
        std::u16string_view after; // the edit is made right after this text
        std::size_t removed;
        std::u16string_view inserted;
        int remade; // marks that are not the previous presentation's, on the whole frame
    };
    const EditCase cases[] = {
        {"letter in a bullet item", u"- third it", 0, u"x", 1},
        {"letter in a nested item", u"nested on", 0, u"x", 3},
        {"letter in a quote in an item", u"quoted in", 0, u"x", 1},
        {"letter in a task item", u"task fo", 0, u"x", 1},
        {"task checked", u"- [", 1, u"x", 1},
        {"letter removed from a numbered item", u"2. tw", 1, u"", 1},
        {"letter in an inner numbered item", u"inner on", 0, u"x", 3},
        {"letter in a list in a quote", u"list in a", 0, u"x", 2},
        {"words that wrap an item", u"- second item", 0,
         u" and many more words that wrap the item across the width of the page and further still", movedOn},
        {"new item", u"- third item", 0, u"\n- new item", movedOn},
        {"item removed", u"- [x] task five\n", 13, u"", movedOn},
        {"nested item added", u"nested two", 0, u"\n  - nested three", movedOn},
        {"letter that ends the list's items", u"- sixth item\n", 0, u"x", movedOn},
    };
    // How far the frames before and after the edit are laid out: whole, or only their first screen.
    const std::optional<double> whole;
    const std::optional<double> firstScreen = 120;
    const std::pair<std::optional<double>, std::optional<double>> extents[] = {
        {whole, whole}, {firstScreen, firstScreen}, {firstScreen, whole}, {whole, firstScreen}};
    for (const auto& [shownUntil, nextUntil] : extents) {
        for (const EditCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (shownUntil ? ", first screen" : ", whole") +
                         (nextUntil ? " then first screen" : " then whole"));
            TMBLoftraSession session = sessionOf(document);
            TMBWritingTypography typography = typographyOf(session);
            const auto frameAfter = [&](const TMBFlowLayoutFrame* previous, std::optional<double> layoutUntil) {
                TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
                operands.width = 500;
                operands.origin = origin;
                operands.gap = 12;
                operands.layoutUntil = layoutUntil;
                operands.indentStep = TMBWritingContainerIndent(session, typography);
                operands.previous = previous;
                return TMBPrepareFlowFrame(session, operands);
            };
            const auto decorated = [&](const TMBFlowLayoutFrame& frame, const TMBWritingPresentation* previous) {
                TMBWritingPresentation presentation{.frame = frame};
                TMBPrepareContainerDecorations(presentation, typography, TMBWritingContainerIndent(session, typography),
                                               origin.x, Graphics::defaultSystemColors(), previous, &session);
                return presentation;
            };
            const TMBWritingPresentation shown = decorated(frameAfter(nullptr, shownUntil), nullptr);
            const std::size_t at = document.find(c.after);
            ASSERT_NE(at, std::u16string::npos);
            const std::size_t from = at + c.after.size();
            session.replaceSource({from, from + c.removed}, std::u16string(c.inserted));
            typography = typographyOf(session, &typography);
            const TMBFlowLayoutFrame frame = frameAfter(&shown.frame, nextUntil);
            const TMBWritingPresentation next = decorated(frame, &shown);
            ASSERT_EQ(containerDump(next), containerDump(decorated(frame, nullptr)));
            if (shownUntil || nextUntil) {
                continue;
            }
            EXPECT_EQ(containerDump(next), containerDump(prepared(session, typographyOf(session), nullptr)));
            if (c.remade != movedOn) {
                ASSERT_EQ(next.listMarks.size(), shown.listMarks.size());
                int remade = 0;
                for (std::size_t k = 0; k < next.listMarks.size(); ++k) {
                    remade += next.listMarks[k].marker.sameObject(shown.listMarks[k].marker) ? 0 : 1;
                }
                EXPECT_EQ(remade, c.remade);
            }
        }
    }
}

// 600 blocks: a list, headings and paragraphs near the top, then numbered and bulleted lists every 40 blocks
// below the first chunk of items, and, when asked, a quote near the end.
std::u16string longDocument(bool quoteBelow, std::u16string_view lineEnd)
{
    std::u16string markdown;
    for (std::size_t k = 0; k < 600; ++k) {
        const std::string number = std::to_string(k);
        const std::u16string word = u"word " + std::u16string(number.begin(), number.end());
        if (k == 2) {
            markdown += u"- first item\n- second item\n\n";
        } else if (k == 5 || k == 8) {
            markdown += u"## A heading\n\n";
        } else if (k >= 300 && k % 40 == 7) {
            markdown += u"- " + word + u"\n- second\n  - nested\n\n";
        } else if (k >= 300 && k % 40 == 27) {
            markdown += u"9. " + word + u"\n10. [ ] ten\n\n";
        } else if (quoteBelow && k == 590) {
            markdown += u"> " + word + u"\n> - in a quote\n\n";
        } else {
            markdown += word + u"\n\n";
        }
    }
    std::u16string ended;
    for (const char16_t unit : markdown) {
        if (unit == u'\n') {
            ended += lineEnd;
        } else {
            ended += unit;
        }
    }
    return ended;
}

// A structural edit near the top of a long document (a list item more or less, paragraphs split or joined, a
// heading made a paragraph, a block inserted, a paragraph grown by lines) moves every item below it: their
// marks are the previous ones with each y and ink made from the moved item, taken over without making the
// moved chunks of items, and every mark equals a decoration of the same frame with nothing before it and of a
// document read afresh. A quote below the edit has its bar gathered again: every item below is decorated.
TEST_F(ContainerDecorationsTest, AStructuralEditTakesTheMarksBelowItOverMoved)
{
    struct EditCase {
        const char* name;
        std::u16string_view after; // the edit replaces `removed` right after this text
        std::u16string_view removed;
        std::u16string_view inserted;
        bool moves = true; // the items below the edit move
    };
    const EditCase cases[] = {
        {"list item added", u"- second item", u"", u"\n- new item"},
        {"list items joined", u"- first item", u"\n- ", u""},
        {"paragraph split", u"word 12", u"", u"\n\n"},
        {"paragraphs joined", u"word 10", u"\n\n", u""},
        {"heading made a paragraph", u"word 4\n\n", u"## ", u""},
        {"code block inserted", u"word 14\n\n", u"", u"```\ncode\n```\n\n"},
        {"paragraph grown by lines", u"word 16", u"",
         u" and many more words that wrap the paragraph across the width of the page and further still"},
        {"letter typed", u"word 18", u"", u"x", false},
    };
    for (const std::u16string_view lineEnd : {u"\n", u"\r\n"}) {
        for (const bool quoteBelow : {false, true}) {
            for (const EditCase& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (quoteBelow ? ", quote below" : "") +
                             (lineEnd.size() == 2 ? ", CR LF" : ""));
                const std::u16string markdown = longDocument(quoteBelow, lineEnd);
                TMBLoftraSession session = sessionOf(markdown);
                const TMBWritingTypography before = typographyOf(session);
                const double indent = TMBWritingContainerIndent(session, before);
                const Graphics::SystemColors colors = Graphics::defaultSystemColors();
                TMBWritingPresentation shown{.frame = Testing::frameOf(session, before)};
                TMBPrepareContainerDecorations(shown, before, indent, 0, colors, nullptr, &session);

                std::u16string after(c.after);
                std::u16string removed(c.removed);
                std::u16string inserted(c.inserted);
                if (lineEnd.size() == 2) {
                    for (std::u16string* text : {&after, &removed, &inserted}) {
                        for (std::size_t at = text->find(u'\n'); at != std::u16string::npos;
                             at = text->find(u'\n', at + 2)) {
                            text->insert(at, u"\r");
                        }
                    }
                }
                const std::size_t found = markdown.find(after);
                ASSERT_NE(found, std::u16string::npos);
                const std::uint64_t at = found + after.size();
                ASSERT_EQ(markdown.substr(at, removed.size()), removed);
                session.replaceSource({at, at + removed.size()}, inserted);
                const TMBWritingTypography typography = typographyOf(session, &before);
                const TMBFlowLayoutFrame frame = Testing::frameOf(session, typography, 600, &shown.frame);
                TMBWritingPresentation next{.frame = frame};
                const std::size_t made = Testing::madeMovedChunks(next.frame);
                TMBPrepareContainerDecorations(next, typography, TMBWritingContainerIndent(session, typography), 0,
                                               colors, &shown, &session);
                const bool takenOver = next.listMarks.back().marker.sameObject(shown.listMarks.back().marker);
                EXPECT_EQ(takenOver, !quoteBelow || !c.moves);
                if (!quoteBelow) {
                    EXPECT_EQ(Testing::madeMovedChunks(next.frame), made);
                }
                TMBWritingPresentation everyItem{.frame = frame};
                TMBPrepareContainerDecorations(everyItem, typography, TMBWritingContainerIndent(session, typography), 0,
                                               colors, nullptr, &session);
                ASSERT_EQ(containerDump(next), containerDump(everyItem));
                const TMBLoftraSession fresh = sessionOf(std::u16string(*session.buffer.text));
                const TMBWritingTypography freshTypography = typographyOf(fresh);
                TMBWritingPresentation afresh{.frame = Testing::frameOf(fresh, freshTypography)};
                TMBPrepareContainerDecorations(afresh, freshTypography,
                                               TMBWritingContainerIndent(fresh, freshTypography), 0, colors, nullptr,
                                               &fresh);
                EXPECT_EQ(containerDump(next), containerDump(afresh));
            }
        }
    }
}

// Each kind of container draws beside its items, also when it is the only container of the document.
TEST_F(ContainerDecorationsTest, EachContainerKindDrawsItsMarkOrBar)
{
    const MarksCase cases[] = {
        {"bullets", u"- a\n- b\n", {u"\u2022", u"\u2022"}, 0},
        {"numbers", u"3. a\n4. b\n", {u"3.", u"4."}, 0},
        {"tasks", u"- [ ] a\n- [x] b\n", {u"\u2610", u"\u2611"}, 0},
        {"footnote label", u"Text[^n].\n\n[^n]: The note.\n", {u"n"}, 0},
        {"quote", u"> a\n>\n> b\n", {}, 1},
        {"quote in a list item", u"Before.\n\n- > a\n", {u"\u2022"}, 1},
        {"no container", u"Plain.\n\n# Head\n", {}, 0},
    };
    for (const MarksCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectMarksAndBars(c);
    }
}

// An empty item is marked like a written one, and its empty line (where the caret stands) starts where
// the written item's text starts.
TEST_F(ContainerDecorationsTest, EmptyItemsAreMarkedAndIndentedLikeWrittenOnes)
{
    // Each document holds a written item, then an empty one of the same container.
    const MarksCase cases[] = {
        {"bullet", u"- a\n-\n", {u"\u2022", u"\u2022"}, 0},
        {"number", u"1. a\n2.\n", {u"1.", u"2."}, 0},
        {"task", u"- [ ] a\n- [ ] \n", {u"\u2610", u"\u2610"}, 0},
        {"quote", u"> a\n\n>\n", {}, 2},
        {"nested bullet", u"- a\n  - b\n  -\n", {u"\u2022", u"\u25E6", u"\u25E6"}, 0},
    };
    for (const MarksCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBWritingPresentation shown = expectMarksAndBars(c);
        const auto& items = shown.frame.items;
        ASSERT_GE(items.size(), 2u);
        const TMBPlacedFlowItem& written = items[items.size() - 2];
        const TMBPlacedFlowItem& empty = items.back();
        ASSERT_TRUE(empty.item->emptySlot);
        ASSERT_TRUE(written.origin && empty.origin);
        EXPECT_DOUBLE_EQ(empty.origin->x, written.origin->x);
        const auto caret = TMBFlowCaret(shown.frame, empty.item->projected.begin, TMBSelectionEdge::leading);
        ASSERT_TRUE(caret);
        EXPECT_DOUBLE_EQ(caret->x, written.origin->x);
    }
}

} // namespace
} // namespace TMB::Loftra
