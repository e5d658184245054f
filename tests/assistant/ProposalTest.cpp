/*
 * Tests a proposal by itself, without a document or a review list: how an edit is split into
 * parts, how the parts are labelled, and how they move or conflict as the base text changes.
 * Locations and lengths count UTF-16 units although the texts are UTF-8. Each test builds a
 * proposal from a base, a range and a replacement, then compares a short description of its parts.
 * The base is the text as it stands, and the target is that base with the pending parts applied,
 * so accepting a part moves its text from one to the other.
 */
#include "AssistantTestSupport.h"

#include <gtest/gtest.h>

namespace TMB::Testing {
namespace {

// Fixes the source so that tests vary just the edit. The result is null when the range or the
// texts are invalid, or when the edit changes nothing.
std::shared_ptr<TMBProposal> propose(std::string_view base, std::uint64_t location, std::uint64_t length,
                                     std::string_view replacement)
{
    return TMBProposal::make(
        base, {.location = location, .length = length}, replacement,
        {.kind = TMBProposalSource::assistant, .name = "Client", .version = "1", .actionName = "MCP Edit"});
}

// "state@location+length" per part, for compact expectations.
std::string partsOf(const TMBProposal& proposal)
{
    // Indexed by the numeric value of the state, so the order here has to follow the declaration
    // order of TMBPartState.
    static const char* const states[] = {"pending", "conflicted", "accepted", "rejected"};
    std::string text;
    for (const TMBProposalPart& part : proposal.parts()) {
        if (!text.empty())
            text += ' ';
        text += std::string(states[static_cast<int>(part.state)]) + '@' + std::to_string(part.range.location) + '+' +
                std::to_string(part.range.length);
    }
    return text;
}

TEST(Proposal, LabelsNameTheFirstLineOfEachPart)
{
    struct Case {
        const char* name;
        std::string base;
        std::uint64_t location, length;
        std::string replacement;
        std::u16string label;
    };
    // The emoji takes two UTF-16 units, the 59th and 60th. A cut after 59 units would split it, so
    // the label keeps the 58 letters and then adds the ellipsis.
    const std::string emojiLine = std::string(58, 'a') + "\xF0\x9F\x98\x80" + std::string(10, 'b') + "\n";
    // A replacement is labelled by its new text and a deletion by the old text after "Remove:".
    // Lines holding nothing but white space are passed over when another line has words, and the
    // label is trimmed, so "\t new words " gives "new words".
    const Case cases[] = {
        {"replaced line", "a\nb\nc\n", 2, 2, "B\n", u"B"},
        {"deleted line", "a\nb\nc\n", 2, 2, "", u"Remove: b"},
        {"deleted blank lines", "a\n\n\nc\n", 2, 2, "", u"Remove blank lines"},
        {"inserted blank line", "a\nb\n", 2, 0, "\n", u"Blank lines"},
        {"first non-blank line, trimmed", "a\n", 2, 0, "  \n\t new words \nmore\n", u"new words"},
        {"long line cut before the emoji holding unit 59", "a\n", 2, 0, emojiLine,
         std::u16string(58, u'a') + u"\u2026"},
        {"long line cut at unit 59", "a\n", 2, 0, std::string(70, 'x') + "\n", std::u16string(59, u'x') + u"\u2026"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto proposal = propose(testCase.base, testCase.location, testCase.length, testCase.replacement);
        ASSERT_TRUE(proposal);
        ASSERT_EQ(proposal->parts().size(), 1u);
        EXPECT_EQ(proposal->parts().front().label, testCase.label);
    }
}

TEST(Proposal, InvalidOrEmptyEditsMakeNoProposal)
{
    struct Case {
        const char* name;
        std::string base;
        std::uint64_t location, length;
        std::string replacement;
    };
    // In the surrogate rows x is unit 0, the emoji is units 1 and 2, and y is unit 3. The range
    // 0+2 therefore ends in the middle of the emoji, and 2+1 begins there. The byte FF cannot
    // occur in UTF-8, and C3 opens a two-byte sequence that is not finished.
    const Case cases[] = {
        {"replacement equal to the replaced text", "a\nb\n", 2, 1, "b"},
        {"range past the end", "a\n", 1, 5, "x"},
        {"location past the end", "a\n", 3, 0, "x"},
        {"range ending inside a surrogate pair", "x\xF0\x9F\x98\x80y", 0, 2, "z"},
        {"range starting inside a surrogate pair", "x\xF0\x9F\x98\x80y", 2, 1, "z"},
        {"base not UTF-8", "a\xFF\n", 0, 1, "b"},
        {"replacement not UTF-8", "a\n", 0, 1, "\xC3"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each of these is reported by a null pointer, not by an exception, so callers have to
        // test the result.
        EXPECT_FALSE(propose(testCase.base, testCase.location, testCase.length, testCase.replacement));
    }
}

TEST(Proposal, RebaseShiftsUntouchedPartsAndConflictsTouchedOnes)
{
    const std::string base = "one\n\ntwo\n\nthree\n";
    // Replace "two" and "three" by new lines: two parts, at "two\n" (5+4) and "three\n" (10+6).
    const auto proposalFor = [&] { return propose(base, 5, 11, "TWO\n\nTHREE\n"); };
    ASSERT_EQ(partsOf(*proposalFor()), "pending@5+4 pending@10+6");

    struct Case {
        const char* name;
        std::string newText;
        std::string parts;
    };
    // The first row adds 5 units before both parts, so 5 becomes 10 and 10 becomes 15. In the
    // second, the touched part shrinks to an empty range at 5 while the later one moves by the
    // single added "!", from 10 to 11. Inserting "zero\n" directly before a part adds 5 units and
    // is no conflict, since the part's own line is unchanged.
    const Case cases[] = {
        {"edit in an earlier paragraph shifts both", "one more\n\ntwo\n\nthree\n", "pending@10+4 pending@15+6"},
        {"edit of a part's line conflicts that part only", "one\n\ntwo!\n\nthree\n", "conflicted@5+0 pending@11+6"},
        {"insertion at a part's location shifts it", "one\n\nzero\ntwo\n\nthree\n", "pending@10+4 pending@15+6"},
        {"bytes that are not UTF-8 conflict everything", "one\xFF\n",
         "conflicted@9223372036854775807+0 "
         "conflicted@9223372036854775807+0"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto proposal = proposalFor();
        EXPECT_TRUE(proposal->rebaseOntoData(testCase.newText));
        EXPECT_EQ(partsOf(*proposal), testCase.parts);
        // The new text becomes the base even when it is not UTF-8 and no part can be placed in it.
        EXPECT_EQ(proposal->baseData(), testCase.newText);
    }
    const auto proposal = proposalFor();
    // Rebasing onto the same text reports false, so a caller can tell that nothing moved.
    EXPECT_FALSE(proposal->rebaseOntoData(base));
    ASSERT_TRUE(proposal->rebaseOntoData("one more\n\ntwo\n\nthree\n"));
    // The target is rebuilt from the new base: the writer's "one more" stays and both pending
    // replacements are applied to it.
    EXPECT_EQ(proposal->targetData(), "one more\n\nTWO\n\nTHREE\n");
}

TEST(Proposal, InsertionAtTheSamePointAsAPendingInsertionConflicts)
{
    const auto proposal = propose("a\nb\n", 2, 0, "new\n");
    ASSERT_EQ(partsOf(*proposal), "pending@2+0");
    // Both sides insert at unit 2, and nothing tells which line should come first, so the part
    // conflicts. This differs from an insertion before a part that replaces existing text, which
    // merely shifts it.
    EXPECT_TRUE(proposal->rebaseOntoData("a\nmine\nb\n"));
    EXPECT_EQ(partsOf(*proposal), "conflicted@2+0");
    // A conflicted part never becomes pending again.
    EXPECT_TRUE(proposal->rebaseOntoData("a\nb\n"));
    EXPECT_EQ(partsOf(*proposal), "conflicted@2+0");
}

TEST(Proposal, AcceptingOnePartMovesTheLaterOnes)
{
    const std::string base = "a\n\nb\n\nc\n";
    const auto proposal = propose(base, 0, base.size(), "a12345\n\nB\n\nC\n");
    ASSERT_EQ(partsOf(*proposal), "pending@0+2 pending@3+2 pending@6+2");
    const std::string result = "a12345\n\nb\n\nc\n";
    // The first line grows from 2 units to 7, so the later parts move by 5, from 3 to 8 and from 6
    // to 11. The accepted part keeps the range it had before.
    proposal->didAcceptPart(0, result);
    EXPECT_EQ(partsOf(*proposal), "accepted@0+2 pending@8+2 pending@11+2");
    // The target is the same as before the acceptance, because the accepted line has passed into
    // the base.
    EXPECT_EQ(proposal->targetData(), "a12345\n\nB\n\nC\n");
    EXPECT_FALSE(proposal->isResolved());
    proposal->didAcceptPendingParts(proposal->targetData());
    // With no part left pending there is nothing to add to the base, so both texts are equal.
    EXPECT_EQ(proposal->targetData(), proposal->baseData());
    EXPECT_TRUE(proposal->isResolved());
}

TEST(Proposal, RejectionAndSnapshots)
{
    const std::string base = "a\n\nb\n\nc\n";
    const auto proposal = propose(base, 0, base.size(), "A\n\nB\n\nC\n");
    // Taken before the acceptance, as an undo step needs it, and restored after a rejection has
    // been made in between.
    const TMBProposalSnapshot beforeAcceptance = proposal->snapshot();
    proposal->didAcceptPart(0, "A\n\nb\n\nc\n");
    EXPECT_FALSE(proposal->rejectPart(0)); // accepted
    // An index past the last part is answered with false, like a part that is already decided, and
    // does not throw.
    EXPECT_FALSE(proposal->rejectPart(9));
    EXPECT_TRUE(proposal->rejectPart(1));
    EXPECT_FALSE(proposal->rejectPart(1));
    proposal->restoreSnapshot(beforeAcceptance);
    // Restoring returns part 0 to pending and the base to its old text, but the later rejection of
    // part 1 survives. The target therefore has "A" and "C" around the original "b".
    EXPECT_EQ(partsOf(*proposal), "pending@0+2 rejected@3+2 pending@6+2");
    EXPECT_EQ(proposal->baseData(), base);
    EXPECT_EQ(proposal->targetData(), "A\n\nb\n\nC\n");

    // A conflicted part may be rejected, and the last open part resolves the proposal.
    const auto single = propose("a\nb\n", 2, 2, "B\n");
    ASSERT_TRUE(single->rebaseOntoData("a\nbb\n"));
    EXPECT_TRUE(single->rejectPart(0));
    EXPECT_TRUE(single->isResolved());
}

TEST(Proposal, RetainsBaseAndTargetBytes)
{
    const std::string base(999, 'a');
    const auto proposal = propose(base + "\n", 1000, 0, "0123456789");
    ASSERT_TRUE(proposal);
    // The base holds 1000 bytes, 999 letters and a newline, and the target holds those and the 10
    // digits. Together that makes 1000 + 1010 = 2010.
    EXPECT_EQ(proposal->retainedByteCount(), 2010u);
    EXPECT_EQ(proposal->uuid(), proposal->operationUUID());
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(proposal->uuid().size(), 36u);
}

} // namespace
} // namespace TMB::Testing
