// Where a reveal puts the caret and the scroll position, and how a folder window names its shown
// member for restoration.

#include "TMBCore/window/TMBNavigationRules.h"

#include <gtest/gtest.h>

namespace TMB {
namespace {

using Loftra::TMBRevealLocation;

// Checks rules that return an answer and need no window. One turns a reveal location into a
// selection, with a notice if the heading is missing; two turn a caret position and the heights of
// clip and page into a scroll position. The last pair are opposites: one stores a shown member's
// path relative to its folder, and the other joins it to the folder again, each giving nothing for
// a path outside.
TEST(NavigationRules, RevealSelectsTheHeadingLineOrPutsACaret)
{
    const Loftra::TMBLoftraSession session(u"Intro text\n\n## Second *part*\n\nBody\n\n## Second part\n");
    const std::u16string_view writing = session.visualMap()->text->view();
    // The writing text has no asterisks, so both headings read alike: the search from the front
    // finds the first and the one from the back the second.
    const std::uint64_t second = writing.find(u"Second part");
    const std::uint64_t third = writing.rfind(u"Second part");
    struct Case {
        const char* name;
        TMBRevealLocation location;
        std::uint64_t anchor;
        std::uint64_t caret;
        const char* notice;
    };
    // A heading is selected backwards, with the anchor after its 11 characters and the caret at
    // its start. The repeated title is reached by the suffix "-1". Source offset 3 is also writing
    // offset 3, because no markup comes before it, and 10,000 is cut to the end of the text.
    const Case cases[] = {
        {"a heading by its slug", TMBRevealLocation::withHeading(u"second-part"), second + 11, second, nullptr},
        {"the second heading of that title", TMBRevealLocation::withHeading(u"second-part-1"), third + 11, third, nullptr},
        {"a missing heading", TMBRevealLocation::withHeading(u"nowhere"), 0, 0, "Heading not found: nowhere"},
        {"a source offset", TMBRevealLocation::withSourceOffset(3), 3, 3, nullptr},
        {"a source offset past the end", TMBRevealLocation::withSourceOffset(10'000), writing.size(), writing.size(),
         nullptr},
        {"a writing offset", TMBRevealLocation::withVisualOffset(5), 5, 5, nullptr},
        {"no offset at all", TMBRevealLocation::withVisualOffset(Loftra::TMBOffsetNotFound), 0, 0, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TMBRevealSelection reveal = TMBSelectionRevealing(session, test.location);
        EXPECT_EQ(reveal.selection.active.anchor, test.anchor);
        EXPECT_EQ(reveal.selection.active.caret, test.caret);
        EXPECT_EQ(reveal.notice.value_or(QString()), test.notice ? QString::fromUtf8(test.notice) : QString());
    }
}

TEST(NavigationRules, ScrollOriginsStayWithinThePage)
{
    // One third down, clamped to the top and to the last full screen.
    EXPECT_DOUBLE_EQ(TMBRevealScrollOrigin(1000, 600, 5000), 800);
    // With a clip of 600, a third is 200: 1000 - 200 = 800 above, while 100 - 200 falls below the
    // top. Next, 4900 - 200 = 4700 is cut to the last full screen, 5000 - 600 = 4400.
    EXPECT_DOUBLE_EQ(TMBRevealScrollOrigin(100, 600, 5000), 0);
    EXPECT_DOUBLE_EQ(TMBRevealScrollOrigin(4900, 600, 5000), 4400);
    // The last full screen would begin at 400 - 600 = -200, so the limit at the top must win over
    // it.
    EXPECT_DOUBLE_EQ(TMBRevealScrollOrigin(300, 600, 400), 0) << "a page shorter than the clip";
    // Typewriter: the caret line's middle in the middle.
    EXPECT_DOUBLE_EQ(TMBTypewriterScrollOrigin(1000, 20, 600, 5000), 710);
    // The call above gives 1000 + 10 - 300 = 710, half the line down and half the clip up. Here
    // 200 + 10 - 300 is negative, so 0.
    EXPECT_DOUBLE_EQ(TMBTypewriterScrollOrigin(200, 20, 600, 5000), 0);
    EXPECT_DOUBLE_EQ(TMBTypewriterScrollOrigin(4990, 20, 600, 5000), 4400);
}

TEST(NavigationRules, ShownMemberIsRestoredOnlyInsideItsFolder)
{
    EXPECT_EQ(TMBShownMemberRelativePath("/books/novel", "/books/novel/part 1/chapter.md"),
              std::optional<QString>("part 1/chapter.md"));
    EXPECT_EQ(TMBShownMemberRelativePath("/books/novel", "/books/other/chapter.md"), std::nullopt);
    // The folder's name is only the beginning of "novelette", so a match must end at a separator.
    EXPECT_EQ(TMBShownMemberRelativePath("/books/novel", "/books/novelette/a.md"), std::nullopt);
    EXPECT_EQ(TMBRestoredMemberPath("/books/novel", "part 1/chapter.md"),
              std::optional<QString>("/books/novel/part 1/chapter.md"));
    EXPECT_EQ(TMBRestoredMemberPath("/books/novel", "../secret.md"), std::nullopt);
    // The first ".." merely undoes "a" and the second leaves the folder, so the path has to be
    // resolved as a whole before it is judged.
    EXPECT_EQ(TMBRestoredMemberPath("/books/novel", "a/../../secret.md"), std::nullopt);
    // Joined to the folder, an empty path would name the folder itself, which is no member.
    EXPECT_EQ(TMBRestoredMemberPath("/books/novel", ""), std::nullopt);
}

} // namespace
} // namespace TMB
