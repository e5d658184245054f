/*
 * Drives the review list of a FakeDocument through accepting, rejecting, undoing and failing. The
 * fixture turns a replacement for the whole text into a proposal, hooks the proposal's journal to
 * a vector and adds it to the review. Tests then act through document.review_ and compare the
 * text, the undo steps, the state of the parts and the journal records. An acceptance writes a
 * prepared record, makes the edit, then writes an applied one, and the failure tests break this
 * sequence at different points.
 */
#include "AssistantTestSupport.h"

#include <gtest/gtest.h>

namespace TMB::Testing {
namespace {

struct ReviewFixture : ::testing::Test {
    // Three paragraphs of one line, separated by blank lines. A replacement that changes some of
    // the letters gives one part for each changed letter, numbered from 0 in text order.
    FakeDocument document{"a\n\nb\n\nc\n"};
    std::vector<json> journal;
    // Lets one record through and refuses the next, so "prepared" is stored and "applied" fails.
    // It looks at whether the vector is empty, so it has this effect only before anything has been
    // recorded.
    bool journalFailsAfterFirst = false;
    bool journalFails = false;

    // Proposes a replacement for the whole current text and lists it for review. The range spans
    // everything, yet unchanged lines do not become parts.
    std::shared_ptr<TMBProposal> propose(std::string replacement,
                                         TMBProposalSource source = TMBProposalSource::assistant)
    {
        auto proposal = TMBProposal::make(document.text_, {.location = 0, .length = document.text_.size()}, replacement,
                                          {.kind = source, .name = "Client", .version = "1", .actionName = "Tidy"});
        // The callback throws before it stores anything, so a failed write leaves no trace in the
        // vector.
        proposal->setJournal([this](const json& record) {
            if (journalFails || (journalFailsAfterFirst && !journal.empty())) {
                throw TMBMCPError("The journal is full.");
            }
            // Keeps the record in its stored form, in which texts have become hashes, so tests can
            // check resultHash and the absence of resultData.
            journal.push_back(TMBMCPStoredRecord(record));
        });
        document.review_.addProposal(proposal);
        return proposal;
    }

    // Catches std::exception because refusals here are not all TMBMCPError: a document that
    // rejects an edit throws std::invalid_argument.
    std::string failureOf(const std::function<void()>& operation)
    {
        try {
            operation();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
};

TEST_F(ReviewFixture, ListsInArrivalOrderOnce)
{
    const auto first = propose("A\n\nb\n\nc\n");
    const auto second = propose("a\n\nB\n\nc\n");
    // Adding a proposal that is already listed must change nothing. The counts below stay at 2
    // because this third call neither announces the proposal nor schedules another reconcile.
    document.review_.addProposal(first);
    ASSERT_EQ(document.review_.proposals().size(), 2u);
    EXPECT_EQ(document.review_.proposals()[0], first);
    EXPECT_EQ(document.review_.proposals()[1], second);
    EXPECT_EQ(document.proposalNotices_, 2);
    EXPECT_EQ(document.scheduledReconciles_, 2);
}

TEST_F(ReviewFixture, AcceptingOnePartIsOneUndoStepWithItsState)
{
    const auto proposal = propose("A\n\nB\n\nC\n");
    // Parts count from 0, so this takes the middle one. No value in the returned optional means
    // that there is nothing to warn about.
    EXPECT_EQ(document.review_.acceptPart(proposal, 1), std::nullopt);
    EXPECT_EQ(document.text_, "a\n\nB\n\nc\n");
    ASSERT_EQ(document.undoSteps_.size(), 1u);
    EXPECT_EQ(document.undoSteps_.back().actionName, "Accept Assistant Change");
    EXPECT_EQ(proposal->parts()[1].state, TMBPartState::accepted);
    // The last part starts at 6, after "a", "b" and four newlines. It stays there because "B" is
    // as long as "b".
    EXPECT_EQ(proposal->parts()[2].range.location, 6u);
    // One acceptance leaves two records, the intention before the edit and the outcome after it.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].at("stage"), "prepared");
    EXPECT_EQ(journal[0].at("part"), 1);
    EXPECT_EQ(journal[1].at("stage"), "applied");
    // The hash covers the whole document after the edit, not just the accepted lines.
    EXPECT_EQ(journal[1].at("resultHash"), TMBMCPHash("a\n\nB\n\nc\n"));
    EXPECT_FALSE(journal[1].contains("resultData"));

    document.undo();
    EXPECT_EQ(document.text_, "a\n\nb\n\nc\n");
    // The part state is restored by the same undo step as the text. Otherwise the list would show
    // a change as accepted that the text no longer contains.
    EXPECT_EQ(proposal->parts()[1].state, TMBPartState::pending);
    document.redo();
    EXPECT_EQ(document.text_, "a\n\nB\n\nc\n");
    EXPECT_EQ(proposal->parts()[1].state, TMBPartState::accepted);
}

TEST_F(ReviewFixture, AcceptingAllPartsUsesTheProposalsActionNameAndResolvesIt)
{
    const auto proposal = propose("A\n\nb\n\nC\n");
    document.review_.acceptAllParts(proposal);
    EXPECT_EQ(document.text_, "A\n\nb\n\nC\n");
    // Accepting everything names the undo step after the proposal, unlike the fixed name used for
    // a single part.
    EXPECT_EQ(document.undoSteps_.back().actionName, "Tidy");
    EXPECT_TRUE(document.review_.proposals().empty());
    // The middle line is the same on both sides and makes no part, so "A" is 0 and "C" is 1.
    EXPECT_EQ(journal.back().at("parts"), json::array({0, 1}));
    document.undo();
    ASSERT_EQ(document.review_.proposals().size(), 1u); // undo brings it back
    EXPECT_EQ(proposal->parts()[0].state, TMBPartState::pending);
}

TEST_F(ReviewFixture, ConflictsRefuseWithTheSentenceOfTheirSource)
{
    struct Case {
        const char* name;
        TMBProposalSource source;
        const char* oneRefusal;
        const char* allRefusal;
    };
    const Case cases[] = {
        {"assistant", TMBProposalSource::assistant,
         "You changed these lines after the proposal arrived. Reject this change, or ask for a new proposal.",
         "You changed lines this proposal also changes. Reject those changes before accepting the rest."},
        {"change on disk", TMBProposalSource::fileOnDisk,
         "You also changed these lines. Reject this change to keep your version.",
         "You changed lines the file on disk also changes. Reject those changes before accepting the rest."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Puts back the starting text, because the previous row leaves "a!" and "C" behind. No
        // proposal is listed at this point, so the change conflicts with nothing.
        document.type("a\n\nb\n\nc\n");
        const auto proposal = propose("A\n\nb\n\nC\n", testCase.source);
        document.type("a!\n\nb\n\nc\n"); // the writer changes the first part's line
        // One conflict blocks the whole call. The part for "C" could be applied by itself, but the
        // text must stay as the writer left it.
        EXPECT_EQ(failureOf([&] { document.review_.acceptAllParts(proposal); }), testCase.allRefusal);
        EXPECT_EQ(document.text_, "a!\n\nb\n\nc\n");
        EXPECT_EQ(failureOf([&] { document.review_.acceptPart(proposal, 0); }), testCase.oneRefusal);
        // Rejecting the conflicting part frees the rest: the writer's "a!" is kept and "C" is then
        // taken from the proposal.
        document.review_.rejectPart(proposal, 0);
        document.review_.acceptAllParts(proposal);
        EXPECT_EQ(document.text_, "a!\n\nb\n\nC\n");
        EXPECT_TRUE(document.review_.proposals().empty());
    }
}

TEST_F(ReviewFixture, RejectingTheLastOpenPartRemovesTheProposalWithOneRecord)
{
    const auto proposal = propose("A\n\nb\n\nc\n");
    document.review_.rejectPart(proposal, 0);
    EXPECT_TRUE(document.review_.proposals().empty());
    // The single part was also the last open one, so its rejection ends the proposal, and that end
    // is recorded once. The base hash is that of the text, which a rejection does not alter.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].at("kind"), "mcp-rejected");
    EXPECT_EQ(journal[0].at("baseHash"), TMBMCPHash("a\n\nb\n\nc\n"));
    // Acting on a finished proposal gives a message and no second record, with different wording
    // for one part, for rejecting all and for accepting all.
    EXPECT_EQ(failureOf([&] { document.review_.rejectPart(proposal, 0); }), "This change is no longer pending.");
    EXPECT_EQ(failureOf([&] { document.review_.rejectAllParts(proposal); }),
              "No changes in this proposal are pending.");
    EXPECT_EQ(failureOf([&] { document.review_.acceptAllParts(proposal); }), "This proposal is no longer pending.");
}

TEST_F(ReviewFixture, UndoingAnAcceptanceKeepsALaterRejection)
{
    const auto proposal = propose("A\n\nB\n\nC\n");
    document.review_.acceptPart(proposal, 0);
    document.review_.rejectPart(proposal, 2);
    // The undo step belongs to the acceptance of part 0 alone. The rejection of part 2 came later
    // and is no edit of the text, so restoring the older state must not revive it.
    document.undo();
    EXPECT_EQ(proposal->parts()[0].state, TMBPartState::pending);
    EXPECT_EQ(proposal->parts()[2].state, TMBPartState::rejected);
}

TEST_F(ReviewFixture, JournalFailuresBeforeAndAfterTheEdit)
{
    const auto refused = propose("A\n\nb\n\nc\n");
    journalFails = true;
    // The failure hits the first record, before the edit, so the acceptance stops with text and
    // undo steps untouched.
    EXPECT_EQ(failureOf([&] { document.review_.acceptPart(refused, 0); }), "The journal is full.");
    EXPECT_EQ(document.text_, "a\n\nb\n\nc\n");
    EXPECT_TRUE(document.undoSteps_.empty());

    journalFails = false;
    // The refused attempt stored nothing, so the vector is still empty and the next "prepared"
    // record gets through.
    journalFailsAfterFirst = true;
    // Part 0 stayed pending after the refusal and can be accepted now. This time the text has
    // changed before the journal fails, so the result is a returned warning and not an exception,
    // which would suggest that nothing had happened.
    const auto warning = document.review_.acceptPart(refused, 0);
    EXPECT_EQ(warning, "The change was accepted, but it could not be recorded in the assistant activity. Undo is "
                       "available; the document has not been saved.");
    EXPECT_EQ(document.text_, "A\n\nb\n\nc\n");
    EXPECT_EQ(document.undoSteps_.size(), 1u);
}

TEST_F(ReviewFixture, ARefusedEditLeavesTextListAndProposal)
{
    // Refuses at the moment of the edit, after the review has already written its first record.
    struct StaleDocument : FakeDocument {
        using FakeDocument::FakeDocument;
        void applyMarkdownData(std::string_view, TMBHunkRange, std::string_view, const std::string&,
                               std::function<void()>) override
        {
            throw std::invalid_argument("The text changed.");
        }
    };
    StaleDocument stale("a\nb\n");
    auto proposal = TMBProposal::make(
        stale.text_, {.location = 2, .length = 2}, "B\n",
        {.kind = TMBProposalSource::assistant, .name = "Client", .version = "1", .actionName = "Edit"});
    std::vector<std::string> stages;
    proposal->setJournal([&](const json& record) { stages.push_back(record.at("stage")); });
    stale.review_.addProposal(proposal);
    EXPECT_EQ(failureOf([&] { stale.review_.acceptPart(proposal, 0); }), "The text changed.");
    // The prepared record must not be left without an outcome, so the failed edit is followed by
    // "refused" in place of "applied".
    EXPECT_EQ(stages, (std::vector<std::string>{"prepared", "refused"}));
    EXPECT_EQ(proposal->parts()[0].state, TMBPartState::pending);
    EXPECT_EQ(stale.review_.proposals().size(), 1u);
}

} // namespace
} // namespace TMB::Testing
