// The writing window's gate, refresh and status decisions, without widgets.

#include "TMBCore/window/TMBWindowRules.h"

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Checks three pure decisions of the writing window as tables: whether input on the page is
// admitted, whether a refresh may run, and what the status line says. Each function takes a small
// state struct and returns its answer, so no application or window is needed. Cases set the fields
// that matter and leave the rest at their defaults, which means the defaults themselves describe a
// document with nothing pending.
TEST(WindowRules, InputGateRefusesWithTheWindowsSentences)
{
    struct Case {
        const char* name;
        TMBInputGateState state;
        TMBInputGateVerdict verdict;
        QString sentence;
    };
    // The empty state is admitted, so sourceMatchesSession must default to true while the other
    // flags default to false. The third case fixes the order: with both flags set, the folder
    // page's sentence wins over the one for a failed commit. A source pane that is merely ahead is
    // no refusal, so its verdict, commitSourceFirst, comes without a sentence.
    const Case cases[] = {
        {"plain document", {}, TMBInputGateVerdict::admit, {}},
        {"folder page", {.showsFolderPage = true}, TMBInputGateVerdict::refuse, TMBChooseDocumentSentence},
        {"folder page wins over a failed commit",
         {.showsFolderPage = true, .commitFailed = true},
         TMBInputGateVerdict::refuse,
         TMBChooseDocumentSentence},
        {"while refreshing", {.refreshing = true}, TMBInputGateVerdict::refuse, TMBFinishMarkdownEditSentence},
        {"refused source edit pending",
         {.commitFailed = true},
         TMBInputGateVerdict::refuse,
         TMBFinishMarkdownEditSentence},
        {"source pane composing",
         {.sourceComposing = true},
         TMBInputGateVerdict::refuse,
         TMBFinishMarkdownEditSentence},
        {"source pane ahead of the session",
         {.sourceMatchesSession = false},
         TMBInputGateVerdict::commitSourceFirst,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBInputGateDecision decision = TMBDecideWritingInput(c.state);
        EXPECT_EQ(decision.verdict, c.verdict);
        EXPECT_EQ(decision.sentence, c.sentence);
    }
    // The table compares against these same constants and would not notice a changed wording; the
    // literals here pin the text the writer reads.
    EXPECT_EQ(TMBChooseDocumentSentence, QStringLiteral("Choose a document in the sidebar."));
    EXPECT_EQ(TMBFinishMarkdownEditSentence, QStringLiteral("Finish the Markdown edit before visual input."));
}

TEST(WindowRules, RefreshNeverRewritesTextTheSessionDoesNotHold)
{
    struct Case {
        const char* name;
        TMBRefreshState state;
        bool allowed;
    };
    // One flag is enough to forbid a refresh, since each stands for text in an editor that the
    // session has not taken in and a refresh would overwrite.
    const Case cases[] = {
        {"nothing pending", {}, true},
        {"refused source commit", {.commitFailed = true}, false},
        {"page composing", {.pageComposing = true}, false},
        {"source composing", {.sourceComposing = true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMBRefreshAllowed(c.state), c.allowed);
    }
}

TEST(WindowRules, NoticeLastsUntilTheRevisionMovesThenDiskStatusShows)
{
    const TMBWindowNotice notice{.text = QStringLiteral("Link target missing."), .revision = 7};
    struct Case {
        const char* name;
        TMBStatusInputs inputs;
        QString text;
        bool noticeKept;
    };
    // The notice belongs to revision 7. At 7 it hides the disk status; at 8 it is dropped from the
    // decision as well as from the text, so it cannot come back on a later refresh. Without a
    // notice, blocks the page cannot show go before the disk status, and with nothing left the
    // text is empty.
    const Case cases[] = {
        {"same revision keeps the notice",
         {.notice = notice, .revision = 7, .pendingOwnerCount = 0, .diskStatus = QStringLiteral("disk")},
         notice.text,
         true},
        {"a later revision drops it for the disk status",
         {.notice = notice,
          .revision = 8,
          .pendingOwnerCount = 0,
          .diskStatus = QStringLiteral("File changed on disk")},
         QStringLiteral("File changed on disk"),
         false},
        {"blocks the page cannot show",
         {.notice = std::nullopt, .revision = 3, .pendingOwnerCount = 2, .diskStatus = QStringLiteral("disk")},
         TMBBlocksUnavailableSentence,
         false},
        {"nothing to say",
         {.notice = std::nullopt, .revision = 3, .pendingOwnerCount = 0, .diskStatus = QString()},
         QString(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMBStatusDecision decision = TMBStatusAfterRefresh(c.inputs);
        EXPECT_EQ(decision.text, c.text);
        EXPECT_EQ(decision.notice.has_value(), c.noticeKept);
    }
    EXPECT_EQ(TMBBlocksUnavailableSentence,
              QStringLiteral("Some blocks are unavailable in visual mode. Open Markdown to edit them."));
}

} // namespace
} // namespace TMB
