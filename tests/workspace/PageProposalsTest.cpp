// Proposals and task items in a real document window: the Accept and Reject buttons of each part
// where the page's marks put them, clicks that accept or reject, tool tips, revealing a part, the
// overlay's rebuild, and check boxes over task items.

#include "TMBCore/views/widgets/TMBPageWidgets.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using Testing::Workspace;

// Opens Markdown in a real window, adds proposals to the document's review and checks what the
// page shows and what clicks do to the text. The helpers step from the document to its window, the
// scroll host and the page, whose direct children are the buttons and check boxes. The lists of
// these widgets are snapshots: a click or a new layout can replace the widgets, so tests ask for
// the list again afterwards. Proposals are made against the text of the moment, so their ranges
// must fit the document as it then stands.
class PageProposalsTest : public ::testing::Test {
protected:
    // Gives null when the file did not open or is not a writing document, so each test asserts the
    // result before using it.
    TMBWritingDocument* open(const QByteArray& text)
    {
        const QString path = workspace.write(QStringLiteral("Page.md"), text);
        TMBWritingDocument* opened = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(path, true, [&](TMBDocument* document, bool, auto) {
            opened = dynamic_cast<TMBWritingDocument*>(document);
        });
        if (opened) {
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // cannot stand in a function that returns one.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window(opened)));
            // The first paint of the page asks for its decorations on the next turn of the loop.
            QCoreApplication::processEvents();
            // The first pass lets the page paint, and this second one runs the request for
            // decorations which that paint queued.
            QCoreApplication::processEvents();
        }
        return opened;
    }

    static TMBWritingWindow* window(TMBWritingDocument* document) { return document->presentingWindows().front(); }
    static TMBWritingScrollHost* host(TMBWritingDocument* document)
    {
        return dynamic_cast<TMBWritingScrollHost*>(window(document)->writingPage()->widget());
    }
    static TMBWritingInputView* page(TMBWritingDocument* document) { return host(document)->page(); }

    // The buttons on the page, right to left as they stand.
    static std::vector<TMBProposalPageButton*> buttons(TMBWritingDocument* document)
    {
        // Hidden children are found as well, so an empty list means that the buttons were taken
        // off the page, not merely made invisible.
        auto found = page(document)->findChildren<TMBProposalPageButton*>(QString(), Qt::FindDirectChildrenOnly);
        std::vector<TMBProposalPageButton*> shown(found.begin(), found.end());
        // With a single pending part this puts Reject at index 0 and Accept at index 1, which the
        // tests rely on.
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->x() > b->x(); });
        return shown;
    }
    static std::vector<TMBTaskCheckboxButton*> boxes(TMBWritingDocument* document)
    {
        auto found = page(document)->findChildren<TMBTaskCheckboxButton*>(QString(), Qt::FindDirectChildrenOnly);
        std::vector<TMBTaskCheckboxButton*> shown(found.begin(), found.end());
        // Top to bottom, so an index in the list matches the order of the task items in the text.
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return shown;
    }

    static std::shared_ptr<Loftra::TMBProposal> propose(TMBWritingDocument* document, Loftra::TMBHunkRange range,
                                                        std::string_view replacement)
    {
        // The range is a start and a length in the Markdown. In "alpha\n\nbeta\n" the word alpha
        // and two line breaks take 0 to 6, so {7, 4} covers "beta".
        auto proposal = Loftra::TMBProposal::make(document->sessionMarkdownData().toStdString(), range, replacement,
                                                  {.name = "Client", .version = "1", .actionName = "MCP Edit"});
        // Tests read the buttons right after this call without running the event loop, so they
        // also check that adding a proposal places them at once.
        document->review().addProposal(proposal);
        return proposal;
    }

    Workspace workspace;
};

TEST_F(PageProposalsTest, APendingPartOffersAcceptLeftOfRejectAndAcceptsOnAClick)
{
    TMBWritingDocument* document = open("alpha\n\nbeta\n");
    ASSERT_NE(document, nullptr);
    propose(document, {7, 4}, "gamma");

    const std::vector<TMBProposalPageButton*> shown = buttons(document);
    ASSERT_EQ(shown.size(), 2u);
    TMBProposalPageButton* reject = shown[0];
    TMBProposalPageButton* accept = shown[1];
    EXPECT_EQ(reject->text(), QStringLiteral("Reject"));
    EXPECT_EQ(accept->text(), QStringLiteral("Accept"));
    EXPECT_EQ(accept->toolTip(), QStringLiteral("Accept change 1"));
    EXPECT_EQ(reject->toolTip(), QStringLiteral("Reject change 1"));
    EXPECT_EQ(accept->objectName(), QStringLiteral("TMBProposalAccept"));
    EXPECT_EQ(reject->objectName(), QStringLiteral("TMBProposalReject"));
    // The index counts from 0, while the tool tips above count the same part as change 1.
    EXPECT_EQ(accept->partIndex(), 0u);
    EXPECT_EQ(accept->proposalUUID().toStdString(), document->proposals().front()->uuid());

    const auto presentation = page(document)->presentation();
    ASSERT_EQ(presentation->proposalMarks.size(), 1u);
    // The mark's rectangles are in the page's layout coordinates and must be converted before they
    // are compared with a widget's geometry.
    const QRectF area = page(document)->widgetRect(presentation->proposalMarks[0].controlsRect);
    // QRect::right() is the last pixel inside, one less than the edge: a button at 100 that is 50
    // wide gives 149, and its edge is 150. The tolerance allows for rounding the layout's
    // fractions to whole pixels.
    EXPECT_NEAR(reject->geometry().right() + 1, area.right(), 1.0) << "Reject ends at the area's right edge";
    EXPECT_EQ(accept->geometry().right() + 1, reject->x() - 4) << "Accept stands 4 points to its left";
    EXPECT_NEAR(reject->geometry().center().y(), area.center().y(), 1.0);
    EXPECT_EQ(window(document)->proposalTips(), QStringList{QStringLiteral("Proposed by Client")});

    // Accepting removes the part's buttons, so neither pointer is used after the click.
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("alpha\n\ngamma\n"));
    EXPECT_EQ(document->undoStack().undoText(), QStringLiteral("Accept Assistant Change"));
    EXPECT_TRUE(document->proposals().empty());
    EXPECT_TRUE(buttons(document).empty()) << "the buttons of the accepted part are gone";
    EXPECT_EQ(page(document)->proposalOverlay(), nullptr);
    EXPECT_TRUE(page(document)->presentation()->proposalMarks.empty());
}

TEST_F(PageProposalsTest, TheButtonsFollowTheMarksWhenThePageIsLaidOutAgain)
{
    TMBWritingDocument* document = open("alpha\n\nbeta\n");
    ASSERT_NE(document, nullptr);
    propose(document, {7, 4}, "gamma");
    // Kept as a number, since the button itself may be replaced when the page is laid out again.
    const int before = buttons(document).at(0)->geometry().right();
    window(document)->resize(700, 600);
    // Lets the resize, the new layout and the placing of the buttons happen before anything is
    // measured.
    QCoreApplication::processEvents();
    const auto presentation = page(document)->presentation();
    ASSERT_EQ(presentation->proposalMarks.size(), 1u);
    const QRectF area = page(document)->widgetRect(presentation->proposalMarks[0].controlsRect);
    const std::vector<TMBProposalPageButton*> shown = buttons(document);
    ASSERT_EQ(shown.size(), 2u) << "placed again, not added twice";
    EXPECT_NEAR(shown[0]->geometry().right() + 1, area.right(), 1.0);
    EXPECT_NE(shown[0]->geometry().right(), before) << "the narrower page moved the box";
}

TEST_F(PageProposalsTest, AConflictedPartOffersOnlyRejectWhichDropsIt)
{
    TMBWritingDocument* document = open("alpha\n\nbeta\n");
    ASSERT_NE(document, nullptr);
    propose(document, {7, 4}, "gamma");
    TMBDocumentError error;
    // Replaces the very four bytes the proposal wants to change, so its "beta" is no longer there
    // to be replaced. The fourth argument is the full text as it stands before the edit.
    ASSERT_TRUE(document->applyMarkdownData("bet", 7, 4, "alpha\n\nbeta\n", QStringLiteral("Edit Markdown"), &error));
    document->review().reconcileProposals();
    ASSERT_EQ(document->proposals().front()->parts()[0].state, Loftra::TMBPartState::conflicted);

    const std::vector<TMBProposalPageButton*> shown = buttons(document);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text(), QStringLiteral("Reject"));
    // A known sentence is put in the status line first, so the last check can tell that dropping
    // the part wrote nothing there.
    window(document)->reportDocumentStatus(QStringLiteral("Unrelated"));
    QTest::mouseClick(shown[0], Qt::LeftButton);
    EXPECT_TRUE(document->proposals().empty());
    // The hand edit stays: rejecting drops the proposal and does not bring "beta" back.
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("alpha\n\nbet\n"));
    EXPECT_TRUE(buttons(document).empty());
    EXPECT_EQ(window(document)->statusText(), QStringLiteral("Unrelated"));
}

TEST_F(PageProposalsTest, AButtonOfAPartNoLongerListedSaysSo)
{
    TMBWritingDocument* document = open("alpha\n");
    ASSERT_NE(document, nullptr);
    // Built by hand and never placed on the page; its identifier matches no proposal of this
    // document.
    TMBProposalPageButton stale(QStringLiteral("Accept"));
    stale.setProposalUUID(QStringLiteral("0D6E2C1A-0000-4000-8000-000000000000"));
    window(document)->acceptProposalInPage(stale);
    EXPECT_EQ(window(document)->statusText(), QStringLiteral("This change is no longer pending."));
    // Emptied so that the next check cannot pass on the sentence the accept call left behind.
    window(document)->reportDocumentStatus(QString());
    window(document)->rejectProposalInPage(stale);
    EXPECT_EQ(window(document)->statusText(), QStringLiteral("This change is no longer pending."));

    // A listed proposal whose part is already resolved answers with the review's refusal.
    const auto proposal = propose(document, {0, 5}, "omega");
    // Rejecting its only part settles the proposal, and adding it again puts it back in the list
    // with that part already resolved. The lookup then succeeds and the refusal has to come from
    // the part's state.
    document->review().rejectPart(proposal, 0);
    document->review().addProposal(proposal);
    TMBProposalPageButton resolved(QStringLiteral("Accept"));
    resolved.setProposalUUID(QString::fromStdString(proposal->uuid()));
    window(document)->acceptProposalInPage(resolved);
    EXPECT_EQ(window(document)->statusText(), QStringLiteral("This change is no longer pending."));
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("alpha\n"));
}

TEST_F(PageProposalsTest, TheChangedTextShowsWhoProposedItAsATip)
{
    TMBWritingDocument* document = open("alpha\n\nbeta\n");
    ASSERT_NE(document, nullptr);
    propose(document, {7, 4}, "gamma");
    const auto presentation = page(document)->presentation();
    ASSERT_FALSE(presentation->proposalMarks.at(0).rects.empty());
    // These rectangles cover the changed text, unlike controlsRect, which is the place of the
    // buttons. The centre of the first one is certain to lie over the text.
    const QPoint over = page(document)->widgetRect(presentation->proposalMarks[0].rects.front()).center().toPoint();
    // Sent directly, so the test need not move the pointer and wait for the hover delay. The event
    // wants the position both in the page and on the screen.
    QHelpEvent help(QEvent::ToolTip, over, page(document)->mapToGlobal(over));
    QApplication::sendEvent(page(document), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Proposed by Client"));
    // The tip belongs to the whole application and would otherwise stay up into the next test.
    QToolTip::hideText();
}

TEST_F(PageProposalsTest, RemovingEveryProposalClearsTheOverlayOnce)
{
    TMBWritingDocument* document = open("alpha\n\nbeta\n");
    ASSERT_NE(document, nullptr);
    TMBWritingWindow* shown = window(document);
    // Kept to compare identity: equal pointers mean the page still uses the same prepared object,
    // not just one with equal content.
    const auto plain = page(document)->presentation();
    shown->rebuildProposalOverlay();
    EXPECT_EQ(page(document)->presentation(), plain) << "no overlay before, none after: nothing is prepared again";

    const auto proposal = propose(document, {7, 4}, "gamma");
    EXPECT_NE(page(document)->proposalOverlay(), nullptr);
    document->review().rejectAllParts(proposal);
    EXPECT_EQ(page(document)->proposalOverlay(), nullptr);
    const auto cleared = page(document)->presentation();
    EXPECT_TRUE(cleared->proposalMarks.empty());
    // Rebuilding with nothing left to show must keep the presentation made when the overlay was
    // cleared, just as it kept the plain one at the start.
    shown->rebuildProposalOverlay();
    EXPECT_EQ(page(document)->presentation(), cleared);
}

TEST_F(PageProposalsTest, RevealScrollsAPartIntoViewAndOnlyTheFirstLineOfATallOne)
{
    QByteArray text;
    // Sixty short paragraphs push both targets below the first screen, so revealing them has to
    // scroll.
    for (int i = 0; i < 60; ++i)
        text += "Paragraph " + QByteArray::number(i) + ".\n\n";
    // Taken before the target is appended, so the size so far is the offset at which it starts.
    const int shortStart = text.size();
    text += "Short target.\n\n";
    const int longStart = text.size();
    for (int i = 0; i < 400; ++i)
        text += "words ";
    text += "end.\n";
    TMBWritingDocument* document = open(text);
    ASSERT_NE(document, nullptr);
    const auto shortPart = propose(document, {std::uint64_t(shortStart), 5}, "Small");
    // The length leaves out the final line break: 400 times "words " is 2400 bytes and "end." adds
    // 4, so the range covers 2404 of the 2405 bytes.
    const auto longPart =
        propose(document, {std::uint64_t(longStart), std::uint64_t(text.size() - longStart - 1)}, "replaced");
    TMBWritingWindow* shown = window(document);
    QScrollBar* bar = host(document)->verticalScrollBar();
    const int visible = host(document)->viewport()->height();

    // A known proposal with a part index it does not have, then an unknown proposal: both must
    // answer false and leave the scroll bar at 0.
    EXPECT_FALSE(shown->revealProposal(shortPart->uuid(), 7)) << "no such part";
    EXPECT_FALSE(shown->revealProposal("unknown", 0));
    EXPECT_EQ(bar->value(), 0);

    // Returns a copy, so the mark can still be read after the page prepares a new presentation. If
    // none matches, the failure is recorded and an empty mark returned.
    auto markOf = [&](const std::shared_ptr<Loftra::TMBProposal>& proposal) {
        for (const auto& mark : page(document)->presentation()->proposalMarks)
            if (mark.proposalUUID == proposal->uuid())
                return mark;
        ADD_FAILURE() << "no mark";
        return Loftra::TMBProposalMark{};
    };
    // Within the viewport: the widget rectangle, less the scrolled distance.
    auto shownRect = [&](const Loftra::TMBFlowRect& rect) {
        // The scroll bar is read at each call, so a rectangle must be converted after the
        // scrolling it is meant to check.
        return page(document)->widgetRect(rect).translated(0, -bar->value());
    };

    ASSERT_TRUE(shown->revealProposal(shortPart->uuid(), 0));
    const Loftra::TMBProposalMark small = markOf(shortPart);
    EXPECT_GT(bar->value(), 0);
    EXPECT_GE(shownRect(small.rects.front()).top(), 0);
    EXPECT_LE(shownRect(small.box).bottom(), visible) << "the whole part fits and is shown";

    // Back to the top, so the tall part is revealed by its own scroll and not by what the short
    // one left.
    bar->setValue(0);
    ASSERT_TRUE(shown->revealProposal(longPart->uuid(), 0));
    const Loftra::TMBProposalMark tall = markOf(longPart);
    // Guards the fixture itself: in a viewport high enough for the whole part, the checks below
    // would say nothing about tall parts.
    ASSERT_GT(tall.box.y + tall.box.height - tall.rects.front().y, visible - 16) << "the fixture must be tall";
    const QRectF first = shownRect(tall.rects.front());
    EXPECT_GE(first.top(), 0);
    // The 8 is the margin kept below the line, and the extra 1 allows for rounding.
    EXPECT_LE(first.bottom() + 8, visible + 1) << "its first line with the margin is in view";
    EXPECT_GT(shownRect(tall.box).bottom(), visible) << "only the first line was brought into view";

    // The same part was revealed a moment ago, so only the dropped presentation can explain the
    // refusal.
    page(document)->invalidatePresentation();
    EXPECT_FALSE(shown->revealProposal(shortPart->uuid(), 0)) << "stale presentation";
}

TEST_F(PageProposalsTest, ComposingTextHidesTheButtonsUntilTheComposition)
{
    TMBWritingDocument* document = open("alpha\n\nbeta\n");
    ASSERT_NE(document, nullptr);
    propose(document, {7, 4}, "gamma");
    ASSERT_EQ(buttons(document).size(), 2u);
    page(document)->setFocus();
    // Carries "k" as text still being composed, with no commit string, so the page has marked text
    // that is not yet final.
    QInputMethodEvent compose(QStringLiteral("k"), {});
    QApplication::sendEvent(page(document), &compose);
    ASSERT_TRUE(page(document)->hasMarkedText());
    // Asks for the decorations in the middle of the composition, when placing them would bring the
    // buttons back.
    window(document)->refreshWritingDecorations();
    EXPECT_TRUE(buttons(document).empty());
    QInputMethodEvent commit;
    // This event has no composing text, only the commit, so it both inserts "k" and ends the
    // composition. The buttons must then return without the test asking for a refresh.
    commit.setCommitString(QStringLiteral("k"));
    QApplication::sendEvent(page(document), &commit);
    EXPECT_FALSE(page(document)->hasMarkedText());
    EXPECT_EQ(buttons(document).size(), 2u);
}

TEST_F(PageProposalsTest, TaskItemsGetCheckBoxesLeftOfTheirFirstLine)
{
    TMBWritingDocument* document = open("- [ ] one\n- [x] two\n  - [ ] nested\n\nplain\n");
    ASSERT_NE(document, nullptr);
    const std::vector<TMBTaskCheckboxButton*> shown = boxes(document);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown[0]->isChecked());
    EXPECT_TRUE(shown[1]->isChecked());
    EXPECT_FALSE(shown[2]->isChecked());

    // The nested item's box: 27 points left of its first line, centred on it.
    const auto presentation = page(document)->presentation();
    const std::u16string_view writing = document->loftraSession().visualMap()->text->view();
    // An offset in the visible text, counted in UTF-16 units, which is what the items' projected
    // ranges are compared with. It is not an offset in the Markdown, where the list markers count
    // too.
    const std::uint64_t nestedStart = writing.find(u"nested");
    const Loftra::TMBPlacedFlowItem* nested = nullptr;
    for (const auto& item : presentation->frame.items)
        if (item.item->projected.begin == nestedStart)
            nested = &item;
    ASSERT_NE(nested, nullptr);
    const auto& line = nested->paragraph->local->ctLines.front();
    const QRectF expected = page(document)->widgetRect(
        {nested->origin->x - 27, nested->origin->y + line.top + (line.height - 22) / 2, 22, 22});
    EXPECT_EQ(shown[2]->geometry(), expected.toRect());

    QTest::mouseClick(shown[0], Qt::LeftButton);
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("- [x] one\n- [x] two\n  - [ ] nested\n\nplain\n"));
    ASSERT_EQ(boxes(document).size(), 3u);
    EXPECT_TRUE(boxes(document)[0]->isChecked()) << "placed again from the new text";
    // The list is fetched again because the first click changed the text and the boxes were placed
    // anew, so the old pointers may no longer be valid.
    QTest::mouseClick(boxes(document)[1], Qt::LeftButton);
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("- [x] one\n- [ ] two\n  - [ ] nested\n\nplain\n"));
}

TEST_F(PageProposalsTest, AStaleCheckBoxChangesNothing)
{
    TMBWritingDocument* document = open("- [ ] one\n");
    ASSERT_NE(document, nullptr);
    TMBTaskCheckboxButton* box = boxes(document).at(0);
    // Makes the box claim a revision other than the document's, as if it had been placed for a
    // different state of the text.
    box->setSourceRevision(box->sourceRevision() + 1);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(document->sessionMarkdownData(), QByteArray("- [ ] one\n"));
    // A click toggles a checkable button by itself, so the refused change has to set the mark
    // back. The box is read after the click, so it must also still exist.
    EXPECT_FALSE(box->isChecked()) << "it shows the document's state";
}

TEST_F(PageProposalsTest, ADocumentWithoutTasksGetsNoCheckBoxes)
{
    // Plain bullets and a numbered item: a list item without a "[ ]" or "[x]" marker is not a
    // task.
    TMBWritingDocument* document = open("- one\n- two\n\n1. first\n");
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(boxes(document).empty());
}

} // namespace
} // namespace TMB
