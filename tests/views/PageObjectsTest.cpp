// The page's small values: reveal locations name only what they were made with, and a formula binding
// is one immutable record that copies share, selection bookmarks included.

#include "TMBCore/views/TMBViews.h"

#include <gtest/gtest.h>

namespace TMB::Loftra {
namespace {

// Each location is made from one kind of position, and asking it for another must say so plainly
// and not give a number that could be taken for a place.
TEST(PageObjects, RevealLocationsNameOnlyWhatTheyWereMadeWith)
{
    // Zero is a real offset, the start of the source, so it must come back as 0 and not be
    // confused with a missing one.
    const TMBRevealLocation source = TMBRevealLocation::withSourceOffset(0);
    EXPECT_FALSE(source.heading().has_value());
    EXPECT_EQ(source.sourceOffset(), 0u);
    EXPECT_EQ(source.visualOffset(), TMBOffsetNotFound);
    const TMBRevealLocation visual = TMBRevealLocation::withVisualOffset(7);
    EXPECT_EQ(visual.sourceOffset(), TMBOffsetNotFound);
    EXPECT_EQ(visual.visualOffset(), 7u);
    const TMBRevealLocation heading = TMBRevealLocation::withHeading(u"Intro");
    EXPECT_EQ(heading.heading(), std::u16string(u"Intro"));
    EXPECT_EQ(heading.sourceOffset(), TMBOffsetNotFound);
}

TEST(PageObjects, ACopiedFormulaBindingIsTheSameBindingWithItsBookmarks)
{
    TMBFormulaAsset formula;
    formula.body = u"x^2";
    TMBSelectionSet visual = TMBPageSelection(2, 2);
    TMBSelectionSet source = TMBPageSelection(3, 3);
    // Give the source selection a projection, the part a copy could most easily lose; its span 1
    // to 2 is looked for again in the copy.
    source.projection = TMBProjectedSelection{.basis = nullptr, .spans = {{1, 2}}, .active = {1, 2}, .navigation = {}};
    const TMBFormulaSelectionBinding binding(formula, 9, source, visual);
    const TMBFormulaSelectionBinding copy = binding; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(copy.sameBinding(binding));
    EXPECT_EQ(copy.formulaOwner(), binding.formulaOwner());
    EXPECT_EQ(copy.formulaOwner()->body, u"x^2");
    EXPECT_EQ(copy.revision(), 9u);
    // An ASSERT, because the next line reads through the optional.
    ASSERT_TRUE(copy.sourceSelection()->projection.has_value());
    EXPECT_EQ(copy.sourceSelection()->projection->spans, (std::vector<TMBSlice>{{1, 2}}));
    // Built from equal values but separately, so sameBinding has to compare the shared record and
    // not its contents.
    const TMBFormulaSelectionBinding other(formula, 9, source, visual);
    EXPECT_FALSE(other.sameBinding(binding));
}

} // namespace
} // namespace TMB::Loftra
