// The writing page driven by real Qt events offscreen: keys, input-method events and the mouse over a
// real session, checked by the Markdown and the revision count a writer would see. Typed Markdown
// shortcuts are the editing subsystems'; here recording ones show which the page asks for.

#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/layout/TMBSharedChunks.h"
#include "TMBCore/views/TMBPageEditOperations.h"
#include "TMBCore/views/widgets/TMBPaletteColors.h"
#include "TMBCore/views/widgets/TMBPresentationRelease.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "support/QtTestApplication.h"
#include "support/TestFonts.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace TMB {
namespace {

using namespace Loftra;

// Copies UTF-16 text into a QString unit by unit, without conversion. The copy lets callers pass
// temporaries, such as a refusal message or a string built for a trace.
QString fromU16(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// One request the page made to a recording shortcut. The kind is "heading" followed by the level,
// "block" or "inline"; typed holds the characters passed along and stays empty for headings.
// Defaulted equality lets whole lists be compared, order included.
struct ShortcutCall {
    std::string kind;
    std::u16string typed;
    friend bool operator==(const ShortcutCall&, const ShortcutCall&) = default;
};

// Drives one page over one real session. open() builds, shows and waits for the full layout, while
// showToFirstPaint() stops as soon as something is painted, for tests about the time before the
// rest is laid out. Both go through build(), which replaces the session and the host. The counters
// and lists are not reset there, so they run on over every page a test opens, and tests compare
// differences or clear them.
class WritingPageTest : public testing::Test {
protected:
    // TMBPageEdits() hands out a shared table by reference. It is set to its defaults here as well
    // as in TearDown, so a test starts with the real edits whatever was installed before.
    void SetUp() override
    {
        Testing::qtTestApplication();
        Testing::pinTestFonts();
        TMBPageEdits() = TMBDefaultPageEdits();
    }

    // The host goes first, and its page with it, while the session the page points to still
    // exists. Restoring the default edits then drops the recording lambdas, which capture this
    // fixture and must not outlive it.
    void TearDown() override
    {
        host.reset();
        TMBPageEdits() = TMBDefaultPageEdits();
    }

    // Opens a document the way a user sees it once everything has settled. The assertions return
    // from this helper alone, so after a failed wait the calling test goes on and reports its own
    // failures too.
    void open(std::u16string text, int width = 900, int height = 600)
    {
        build(std::move(text), width, height);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        // Shown and laid out to the end.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page()->presentation()->frame.deferredFrom; }));
        page()->setFocus();
    }

    // The page and its scroll host, not shown yet.
    void build(std::u16string text, int width, int height)
    {
        session = std::make_unique<TMBLoftraSession>(std::move(text));
        // Undo and redo are carried out on the session by the callbacks, as the page has no
        // history of its own here. Refusals are collected rather than raised, so a test has to
        // look at the list to notice that an edit was turned down.
        TMBWritingInputOwnerCallbacks callbacks{
            .edited = [this] { ++edits; },
            .undo = [this] { session->undo(); },
            .redo = [this] { session->redo(); },
            .published = [this] { ++publications; },
            .refused = [this](const std::u16string& message) { refusals.push_back(fromU16(message)); },
            .appCommand = {},
            .admitInput = {},
        };
        auto* page = new TMBWritingInputView(
            session.get(),
            [this](const TMBLoftraSession& shown) {
                // The page asks for typography when it builds a presentation from the document.
                // Counting the requests therefore tells a rebuilt presentation from one that took
                // over the existing layout.
                ++typographyRequests;
                return TMBSharedWritingTypography(shown, std::nullopt, nullptr, Graphics::defaultSystemColors());
            },
            {.x = writingFlowOriginX, .y = writingFlowOriginY}, writingFlowGap, std::move(callbacks));
        // The host receives the page by plain pointer and the fixture keeps none, so the page is
        // reached through the host from here on. Both get the same flow origin, which page heights
        // are later computed from.
        host = std::make_unique<TMBWritingScrollHost>(page, TMBFlowPoint{writingFlowOriginX, writingFlowOriginY},
                                                      writingMaximumFlowWidth);
        host->resize(width, height);
    }

    // Builds and shows the page and waits for its first paint, which comes before the rest is laid out;
    // what it painted. Defined below, after the event filter that keeps it.
    std::shared_ptr<const TMBWritingPresentation> showToFirstPaint(std::u16string text);

    // The presentations the page shows from `shown` on while it lays out the rest, one per slice, the
    // last laying out the end; and the page's height after each but the first.
    std::vector<std::shared_ptr<const TMBWritingPresentation>>
    slicesFrom(std::shared_ptr<const TMBWritingPresentation> shown, std::vector<int>* pageHeights = nullptr)
    {
        // The list holds shared ownership of each presentation it has seen. A later one therefore
        // cannot reuse the address of an earlier one, and comparing pointers is enough to detect a
        // new slice.
        std::vector<std::shared_ptr<const TMBWritingPresentation>> slices{std::move(shown)};
        // The count of turns bounds the loop if the layout does not finish. Callers check that the
        // last slice has nothing deferred, which tells completion from giving up.
        for (int turn = 0; turn < 10000 && slices.back()->frame.deferredFrom; ++turn) {
            QCoreApplication::processEvents();
            if (page()->presentation() != slices.back()) {
                slices.push_back(page()->presentation());
                // The first presentation gets no height, so the height at index k - 1 belongs to
                // slice k.
                if (pageHeights) {
                    pageHeights->push_back(page()->height());
                }
            }
        }
        return slices;
    }

    // Borrowed from the host and valid while that host lives; opening another document replaces
    // both.
    TMBWritingInputView* page() const { return host->page(); }
    // The Markdown source, markers included: after typing *ab* it holds the stars.
    std::u16string markdown() const { return std::u16string(session->buffer.text->view()); }
    // The text as shown, without the markup: the same *ab* reads "ab" here. Carets and selections
    // in these tests are offsets into this text, in UTF-16 units, and not into the Markdown.
    std::u16string writing() const { return std::u16string(session->visualMap()->text->view()); }
    std::uint64_t caret() const { return session->visualSelectionSet().active.caret; }

    // Selects an empty range through the page rather than through the session, so that the page
    // also shows the new caret.
    void placeCaret(std::uint64_t offset) { page()->selectVisualSet(TMBPageSelection(offset, offset)); }

    // Replaces the three typed shortcuts with ones that note the request and return false without
    // touching the session. They stay installed across later calls of open() until TearDown.
    void recordShortcuts()
    {
        TMBPageEdits().typeHeadingShortcut = [this](TMBLoftraSession&, TMBSlice, int level) {
            shortcuts.push_back({"heading" + std::to_string(level), {}});
            return false;
        };
        TMBPageEdits().typeBlockShortcut = [this](TMBLoftraSession&, TMBSlice, std::u16string_view typed) {
            shortcuts.push_back({"block", std::u16string(typed)});
            return false;
        };
        TMBPageEdits().typeInlineShortcut = [this](TMBLoftraSession&, TMBSlice, std::u16string_view typed) {
            shortcuts.push_back({"inline", std::u16string(typed)});
            return false;
        };
    }

    // Sends one input-method event straight to the page. A preedit with an empty commit continues
    // a composition, an empty preedit with a commit ends it with that text, and two empty strings
    // cancel it. The default replacement range of zero length replaces nothing around the caret.
    void sendInputMethod(const QString& preedit, const QString& commit, int replacementStart = 0,
                         int replacementLength = 0)
    {
        // Puts the composition's caret after its last character. The length 1 makes it visible, as
        // Qt hides the cursor for a length of 0.
        QList<QInputMethodEvent::Attribute> attributes{
            {QInputMethodEvent::Cursor, static_cast<int>(preedit.size()), 1, QVariant()}};
        QInputMethodEvent event(preedit, attributes);
        event.setCommitString(commit, replacementStart, replacementLength);
        QApplication::sendEvent(page(), &event);
    }

    // The centre of the caret rectangle of a writing offset, in page coordinates.
    QPoint pointAt(std::uint64_t offset) const
    {
        const std::optional<TMBFlowRect> rect =
            TMBFlowCaret(page()->presentation()->frame, offset, TMBSelectionEdge::leading);
        // An assertion that returns cannot be used in a function with a result, so a missing caret
        // is reported here and an empty rectangle stands in for it below.
        EXPECT_TRUE(rect.has_value());
        const QRectF shown = page()->widgetRect(rect.value_or(TMBFlowRect{}));
        // One pixel to the right of the caret's edge, so that rounding down does not put the point
        // on the glyph before it.
        return QPoint(static_cast<int>(shown.x()) + 1, static_cast<int>(shown.center().y()));
    }

    // Declared before the host, so that it is destroyed after the page that points to it.
    std::unique_ptr<TMBLoftraSession> session;
    std::unique_ptr<TMBWritingScrollHost> host;
    // Goes up by one for each edit the page reports, across all documents a test opens.
    int edits = 0;
    int publications = 0;
    int typographyRequests = 0;
    // The page's reasons for turning down input, oldest first. Empty means that nothing was
    // refused since the test began or last cleared it.
    std::vector<QString> refusals;
    std::vector<ShortcutCall> shortcuts;
};

// Many screens of hard-wrapped paragraphs: `copies` times 400 of them.
std::u16string longDocument(int copies = 1)
{
    std::u16string text;
    for (int copy = 0; copy < copies; ++copy) {
        // Numbers restart with each copy, so "Paragraph 399" ends the document however many copies
        // it has, and searching for a number finds its first copy.
        for (int paragraph = 0; paragraph < 400; ++paragraph) {
            const QString number = QString::number(paragraph);
            text += u"Paragraph " +
                    std::u16string(reinterpret_cast<const char16_t*>(number.utf16()), number.size()) +
                    u" wraps\nby hand over two lines.\n\n";
        }
    }
    return text;
}

// Keeps the presentation the page showed at its first paint.
class FirstPaint final : public QObject {
public:
    std::shared_ptr<const TMBWritingPresentation> shown;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An event filter runs before the widget handles the event, so this is the presentation
        // about to be painted. Later paints are ignored, since the first one has already filled
        // the pointer.
        if (event->type() == QEvent::Paint && !shown) {
            shown = static_cast<TMBWritingSurface*>(watched)->presentation();
        }
        // The event is passed on, so the page still paints.
        return false;
    }
};

// The wait ends once a paint was seen, without asking for the rest of the layout. The filter is
// taken off again before it leaves scope. A failed wait is reported here and returns a null
// pointer, which callers assert on.
std::shared_ptr<const TMBWritingPresentation> WritingPageTest::showToFirstPaint(std::u16string text)
{
    build(std::move(text), 900, 600);
    FirstPaint first;
    page()->installEventFilter(&first);
    host->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.shown != nullptr; }));
    page()->removeEventFilter(&first);
    return first.shown;
}

TEST_F(WritingPageTest, OpeningPaintsTheFirstScreensBeforeTheRestIsLaidOut)
{
    const std::shared_ptr<const TMBWritingPresentation> shown = showToFirstPaint(longDocument());
    ASSERT_TRUE(shown);
    const TMBFlowLayoutFrame& painted = shown->frame;
    ASSERT_TRUE(painted.deferredFrom) << "the first paint came before the rest was laid out";
    // The index of the first item without a layout, and so also the number of items laid out from
    // the top.
    const std::size_t laidOut = *painted.deferredFrom;
    EXPECT_GT(laidOut, 10u) << "the screen is filled";
    EXPECT_LT(laidOut, 60u) << "about two screens of 600 points are laid out, of " << painted.items.size() << " items";

    ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->presentation()->frame.deferredFrom; }));
    const TMBFlowLayoutFrame& whole = page()->presentation()->frame;
    // The partial frame already counts the items of the whole document, so indices mean the same
    // in both frames and can be compared one by one.
    ASSERT_EQ(whole.items.size(), painted.items.size());
    for (std::size_t i = 0; i < laidOut; ++i) {
        ASSERT_TRUE(whole.items[i].paragraph && painted.items[i].paragraph);
        // The finished frame must hold the very same local layout, not merely an equal one made
        // again.
        EXPECT_EQ(whole.items[i].paragraph->local, painted.items[i].paragraph->local) << "laid out once, item " << i;
    }
    EXPECT_EQ(typographyRequests, 1) << "one presentation prepared from the document, then finished";
    ASSERT_TRUE(whole.contentHeight);
    // The flow origin's height is added above and below the content, and the sum is rounded up so
    // the last fraction of a pixel is not cut off.
    EXPECT_EQ(page()->height(), static_cast<int>(std::ceil(*whole.contentHeight + 2 * writingFlowOriginY)))
        << "the page grew to the whole document";
    EXPECT_TRUE(refusals.empty());
}

// The first paint reads none of the items left for later, which the frame stands in for only when they are
// first read: a long document would otherwise make them all before it shows anything. A table laid out on
// the first screen still widens the page.
TEST_F(WritingPageTest, TheFirstPaintReadsNoneOfTheItemsLeftForLater)
{
    std::u16string wideTable = u"|";
    std::u16string delimiter = u"|";
    // Twelve columns are wider together than the 900 pixel window, so the page has to grow
    // sideways for a table near the top.
    for (int column = 0; column < 12; ++column) {
        wideTable += u" column |";
        delimiter += u" --- |";
    }
    const std::shared_ptr<const TMBWritingPresentation> shown =
        showToFirstPaint(wideTable + u"\n" + delimiter + u"\n\n" + longDocument());
    ASSERT_TRUE(shown);
    const TMBFlowLayoutFrame& painted = shown->frame;
    ASSERT_TRUE(painted.deferredFrom);
    const std::size_t chunks = painted.items.chunkCount();
    // The chunk that holds the first deferred item can hold laid out items too, and so may have
    // been read. The check starts one chunk later, and this makes sure there is one to look at.
    ASSERT_GT(chunks, painted.items.chunkOf(*painted.deferredFrom) + 1) << "whole chunks were left for later";
    for (std::size_t c = painted.items.chunkOf(*painted.deferredFrom) + 1; c < chunks; ++c) {
        const auto chunk = painted.items.chunk(c);
        // A chunk that is held or made has been read by someone. The loop goes through chunk() to
        // look at this state rather than through the items, since reading an item would make its
        // chunk.
        EXPECT_FALSE(chunk.held || chunk.made) << "chunk " << c << " of " << chunks << " was read";
    }
    EXPECT_GT(page()->width(), host->viewport()->width()) << "the table on the first screen";
}

// After the first paint the end of the document is laid out in several slices between which the event
// loop runs; each takes over what the one before laid out, and meanwhile the page is as high as the
// estimate says, until it takes the measured height.
TEST_F(WritingPageTest, TheRestIsLaidOutInSlicesUnderAnEstimatedHeight)
{
    // Four copies give 1600 paragraphs, enough for several slices after the first paint.
    const std::shared_ptr<const TMBWritingPresentation> shown = showToFirstPaint(longDocument(4));
    ASSERT_TRUE(shown);
    std::vector<int> pageHeights;
    const std::vector<std::shared_ptr<const TMBWritingPresentation>> slices = slicesFrom(shown, &pageHeights);
    const TMBFlowLayoutFrame& whole = slices.back()->frame;
    ASSERT_FALSE(whole.deferredFrom);
    EXPECT_GE(slices.size(), 4u) << "the first screens, at least two slices, and the last";
    for (std::size_t k = 1; k < slices.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "slice " << k);
        const TMBFlowLayoutFrame& before = slices[k - 1]->frame;
        const TMBFlowLayoutFrame& after = slices[k]->frame;
        ASSERT_TRUE(before.deferredFrom);
        // A finished frame has no deferred index, so the number of items stands in for it.
        // Progress is then strict for the last slice as well: from 900 of 1600, say, to 1600.
        EXPECT_GT(after.deferredFrom.value_or(after.items.size()), *before.deferredFrom);
        for (std::size_t i = 0; i < *before.deferredFrom; ++i) {
            // Compares the pointers, so a paragraph laid out again with the same result would
            // still fail.
            ASSERT_EQ(after.items[i].paragraph, before.items[i].paragraph) << "laid out once, item " << i;
        }
        if (after.deferredFrom) {
            const double estimate = *TMBEstimatedContentHeight(after);
            // An estimate may be off by a quarter of the measured height, and the page may differ
            // from the estimate by an eighth. Once everything is measured, the height has to match
            // exactly, as checked after the loop.
            EXPECT_NEAR(estimate, *whole.contentHeight, *whole.contentHeight / 4);
            EXPECT_NEAR(pageHeights[k - 1], estimate + 2 * writingFlowOriginY, estimate / 8)
                << "the page follows the estimate";
        }
    }
    EXPECT_EQ(pageHeights.back(), static_cast<int>(std::ceil(*whole.contentHeight + 2 * writingFlowOriginY)));
    EXPECT_EQ(typographyRequests, 1) << "every slice reuses the typography";
    EXPECT_TRUE(refusals.empty());
}

// Many screens of lists and quotes, with paragraphs between: bulleted lists with a nested list, numbered
// lists and quotes holding a list.
std::u16string longListDocument()
{
    std::u16string text;
    // The blocks take turns: block 0 is a bulleted list with five marks, block 1 a numbered list
    // with three, block 2 a quote with a list of two. The paragraph after each keeps neighbouring
    // lists from joining into one.
    for (int block = 0; block < 3000; ++block) {
        const QString number = QString::number(block);
        const std::u16string n(reinterpret_cast<const char16_t*>(number.utf16()), number.size());
        switch (block % 3) {
        case 0:
            text += u"- Bullet " + n + u"\n- Another\n  - Nested " + n + u"\n  - Nested more\n- Last\n\n";
            break;
        case 1:
            text += u"1. First " + n + u"\n2. Second\n3. Third\n\n";
            break;
        default:
            text += u"> Quoted " + n + u"\n>\n> - quoted item\n> - another\n\n";
            break;
        }
        text += u"Paragraph " + n + u" between them.\n\n";
    }
    return text;
}

// Each slice takes over the list marks and quote bars of the blocks the slice before laid out, sharing
// the marks rather than copying them, and makes those of the blocks it lays out (and of the block it
// goes on with); once done, the page draws every mark and bar a layout from scratch draws.
TEST_F(WritingPageTest, SlicesMakeOnlyTheListMarksOfWhatTheyLayOut)
{
    const std::shared_ptr<const TMBWritingPresentation> shown = showToFirstPaint(longListDocument());
    ASSERT_TRUE(shown && shown->frame.deferredFrom);
    const std::vector<std::shared_ptr<const TMBWritingPresentation>> slices = slicesFrom(shown);
    ASSERT_FALSE(slices.back()->frame.deferredFrom);
    ASSERT_GE(slices.size(), 5u);
    // The bulleted block has the most marks: Bullet, Another, two nested ones and Last.
    constexpr std::size_t marksOfOneBlock = 5;
    for (std::size_t k = 1; k < slices.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "slice " << k);
        const auto& before = slices[k - 1]->listMarks;
        const auto& after = slices[k]->listMarks;
        const std::size_t laidBefore = *slices[k - 1]->frame.deferredFrom;
        // A mark belongs to the new slice when its item lies at or after the index where the slice
        // before stopped.
        const std::size_t marksOfNewItems = static_cast<std::size_t>(std::count_if(
            after.begin(), after.end(), [&](const TMBListMark& mark) { return mark.itemIndex >= laidBefore; }));
        // Beside the new items' marks and those of the block gone on with: at most those of the items and
        // marks above that the chunks of the slice before left out of a whole chunk.
        const std::size_t made = after.size() - TMBSharedChunkPrefix(after, before);
        // Sharing works by whole chunks, so marks at the edge of an incomplete chunk are made
        // again. The two chunks in the bound allow for that, and a slice that copied all marks
        // would pass it once the document is long enough.
        EXPECT_LE(made, marksOfNewItems + marksOfOneBlock + 2 * TMBChunkedVector<TMBListMark>::chunkSize)
            << "of " << after.size() << " marks";
    }

    const std::shared_ptr<const TMBWritingPresentation> late = slices.back();
    // Moving the owners aside leaves the objects where they are, so the first page's pointer to
    // its session stays good while open() fills the fixture with a second pair.
    std::unique_ptr<TMBLoftraSession> lateSession = std::move(session);
    std::unique_ptr<TMBWritingScrollHost> lateHost = std::move(host);
    open(std::u16string(lateSession->buffer.text->view()));
    const TMBWritingPresentation& fresh = *page()->presentation();
    ASSERT_EQ(late->listMarks.size(), fresh.listMarks.size());
    for (std::size_t m = 0; m < fresh.listMarks.size(); ++m) {
        const TMBListMark& a = late->listMarks[m];
        const TMBListMark& b = fresh.listMarks[m];
        // Positions are compared exactly, without tolerance, since marks taken over from earlier
        // slices must end up where a new layout puts them.
        ASSERT_TRUE(a.itemIndex == b.itemIndex && a.x == b.x && a.y == b.y && a.width == b.width &&
                    a.marker == b.marker && a.ink == b.ink)
            << "mark " << m;
    }
    EXPECT_EQ(late->quoteBars, fresh.quoteBars);
    EXPECT_EQ(late->containerItems.barItems, fresh.containerItems.barItems);
    EXPECT_TRUE(refusals.empty());
    // Destroys the first page while its session, held by the local above, is still there.
    lateHost.reset();
}

TEST_F(WritingPageTest, InputBeforeTheRestIsLaidOutReachesTheWholeDocument)
{
    build(longDocument(), 900, 600);
    host->show();
    // No event loop turn was run after showing, so the presentation already exists here with its
    // rest deferred.
    ASSERT_TRUE(page()->presentation() && page()->presentation()->frame.deferredFrom);
    page()->setFocus();
    QTest::keyClick(page(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(page(), QStringLiteral("z"));
    // The source ends with a blank line, so a letter at the very end starts a paragraph of its own
    // there. A caret that stopped at the end of the part laid out would put it among the first
    // paragraphs.
    EXPECT_TRUE(markdown().ends_with(u"Paragraph 399 wraps\nby hand over two lines.\n\nz"));
    EXPECT_TRUE(page()->presentation()->caret) << "the caret is shown at the end of the document";
    EXPECT_TRUE(refusals.empty());
}

// A letter typed before the end of the document is laid out lays out again only what the frame before it
// laid out (the screens around the caret), reusing every paragraph it did not change. A caret moved far
// below the part laid out (by Ctrl+End or a click's selection) first lays out the screens around it, at an
// estimated place, with the items between standing in; the page shows it there. Once the slices are done,
// every item stands where a layout of the finished text from scratch puts it, carets and hits there are
// the same, and the page still shows the caret.
TEST_F(WritingPageTest, ALetterTypedBeforeTheRestIsLaidOutStaysLocal)
{
    // One place to type at. The move runs after the first paint, while the rest is still deferred.
    struct Case {
        const char* name;
        std::function<void()> move; // the caret before typing
        bool laidOutAhead;          // the caret lies below the part laid out from the top
    };
    const std::u16string text = longDocument(4);
    const Case cases[] = {
        {"at the caret opening leaves", [] {}, false},
        {"in the second paragraph", [this] { placeCaret(40); }, false},
        {"far below the screen", [this] { placeCaret(writing().size() - 20); }, true},
        {"at the end, after Ctrl+End", [this] { QTest::keyClick(page(), Qt::Key_End, Qt::ControlModifier); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(showToFirstPaint(text));
        page()->setFocus();
        c.move();
        const std::shared_ptr<const TMBWritingPresentation> before = page()->presentation();
        ASSERT_TRUE(before->frame.deferredFrom) << "the rest still waits";
        ASSERT_TRUE(before->caret);
        // Items between the part laid out from the top and a distant caret have guessed positions.
        // Finding some shows that the page skipped ahead, and finding none shows that it stayed in
        // the part laid out in order.
        const std::size_t standingIn = static_cast<std::size_t>(std::count_if(
            before->frame.items.begin(), before->frame.items.end(), [](const TMBPlacedFlowItem& placed) {
                return TMBEstimatedPlacement(placed);
            }));
        EXPECT_EQ(standingIn > 0, c.laidOutAhead);
        // Taken before the key, because typing moves the caret past the new letter.
        const std::uint64_t typedAt = caret();
        QTest::keyClicks(page(), QStringLiteral("z"));
        ASSERT_EQ(writing().substr(typedAt, 1), u"z");
        const std::shared_ptr<const TMBWritingPresentation> typed = page()->presentation();
        ASSERT_TRUE(typed->caret);
        ASSERT_TRUE(typed->frame.deferredFrom) << "the rest still waits";
        // Together with the next line this allows the boundary to shift by one item either way,
        // but not to jump to the caret or back to the top.
        EXPECT_LE(*typed->frame.deferredFrom, *before->frame.deferredFrom + 1);
        EXPECT_GE(*typed->frame.deferredFrom + 1, *before->frame.deferredFrom);
        std::size_t laidAgain = 0;
        for (std::size_t i = 0; i < std::min(*typed->frame.deferredFrom, *before->frame.deferredFrom); ++i) {
            // An item counts as laid out again when it has a layout now and had none before, or
            // had a different one. Items beyond the smaller of the two boundaries are left out, as
            // one frame may not have reached them.
            const auto& now = typed->frame.items[i].paragraph;
            const auto& then = before->frame.items[i].paragraph;
            laidAgain += now && (!then || now->local != then->local);
        }
        EXPECT_EQ(laidAgain, 1u) << "only the paragraph typed in is laid out again";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->presentation()->frame.deferredFrom; }));
        EXPECT_TRUE(refusals.empty());
        const std::shared_ptr<const TMBWritingPresentation> late = page()->presentation();
        ASSERT_TRUE(late->caret);
        // Page coordinates have the same origin as the scroll bar's value, so the caret is visible
        // when it lies between the value and the value plus the viewport's height.
        const QRectF caretShown = page()->widgetRect(*late->caret);
        const int scrolled = host->verticalScrollBar()->value();
        EXPECT_GE(caretShown.top(), scrolled) << "the page still shows the caret";
        EXPECT_LE(caretShown.bottom(), scrolled + host->viewport()->height());

        // The same text laid out from scratch, beside it.
        std::unique_ptr<TMBLoftraSession> lateSession = std::move(session);
        // The finished page and its session are kept alive beside the new pair, because hits in
        // its frame are resolved against that session below.
        std::unique_ptr<TMBWritingScrollHost> lateHost = std::move(host);
        open(std::u16string(lateSession->buffer.text->view()));
        const TMBFlowLayoutFrame& fresh = page()->presentation()->frame;
        ASSERT_EQ(late->frame.items.size(), fresh.items.size());
        for (std::size_t i = 0; i < fresh.items.size(); ++i) {
            const TMBPlacedFlowItem& a = late->frame.items[i];
            const TMBPlacedFlowItem& b = fresh.items[i];
            // Exact equality of origin and height shows that no guessed position is left, not even
            // for items that were laid out ahead of their turn.
            ASSERT_TRUE(a.kind == b.kind && a.origin == b.origin && a.height == b.height) << "item " << i;
        }
        EXPECT_EQ(late->frame.contentHeight, fresh.contentHeight);
        const std::size_t length = writing().size();
        // Steps of 97 units sample carets all over a long text at a bearable cost and fall at
        // varying places within the paragraphs.
        for (std::uint64_t offset = 0; offset <= length; offset += 97) {
            EXPECT_EQ(TMBFlowCaret(late->frame, offset, TMBSelectionEdge::leading),
                      TMBFlowCaret(fresh, offset, TMBSelectionEdge::leading))
                << "offset " << offset;
        }
        // Hits are sampled down the whole height in the same way, 60 points in from the flow's
        // left edge, so that they land on the text.
        for (double y = 10; y < *fresh.contentHeight; y += 1234.5) {
            const TMBFlowPoint point{.x = 60, .y = y};
            const auto lateHit = TMBHitFlow(late->frame, *lateSession, point, std::nullopt);
            const auto freshHit = TMBHitFlow(fresh, *session, point, std::nullopt);
            ASSERT_TRUE(lateHit && freshHit);
            EXPECT_EQ(lateHit->offset, freshHit->offset) << "y " << y;
        }
        // The finished page goes before its session, ahead of the next case.
        lateHost.reset();
    }
}

// The items a frame holds a layout for.
std::size_t laidOutItems(const TMBFlowLayoutFrame& frame)
{
    // A paragraph pointer marks an item with a layout of its own, wherever it stands. Unlike the
    // deferred index, this count includes items laid out ahead around a distant place.
    return static_cast<std::size_t>(std::count_if(frame.items.begin(), frame.items.end(),
                                                  [](const TMBPlacedFlowItem& placed) { return placed.paragraph != nullptr; }));
}

// Scrolled (by the scroll bar, before the slices reach it) or pressed far below the part laid out, the page
// lays out that place first, within a few turns of the event loop and with a few screens of items, so that
// the screen is never left blank and the press lands on the text shown there; the rest is still laid out in
// slices after it, and the page keeps showing the same text as they place it exactly.
TEST_F(WritingPageTest, APlaceScrolledOrPressedToIsLaidOutFirst)
{
    struct Case {
        const char* name;
        double share; // of the scroll bar's range
        bool press;
    };
    const Case cases[] = {
        {"scrolled to the middle", 0.5, false},
        {"scrolled near the end", 0.95, false},
        {"pressed in the middle", 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(showToFirstPaint(longDocument(4)));
        page()->setFocus();
        QScrollBar& bar = *host->verticalScrollBar();
        // The range is taken from the estimated height, since the page is not measured yet. A
        // share of 0.95 of a maximum of 10000 would scroll to 9500.
        const int scroll = static_cast<int>(c.share * bar.maximum());
        bar.setValue(scroll);
        const int viewportHeight = host->viewport()->height();
        if (c.press) {
            // The pointer stays where it is on the screen while the page scrolls under it.
            const QPointF screen = host->viewport()->mapToGlobal(QPointF(120, viewportHeight / 2));
            const QPointF pressed = page()->mapFromGlobal(screen);
            // Checks that the point still has no layout, as otherwise the press would prove
            // nothing.
            ASSERT_FALSE(TMBLaidOutThrough(page()->presentation()->frame, pressed.y(), pressed.y()));
            QMouseEvent press(QEvent::MouseButtonPress, pressed, screen, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            // Sent directly and handled at once, so no turn of the event loop can lay out the
            // place beforehand.
            QApplication::sendEvent(page(), &press);
            // The position is mapped again for the release, as handling the press can scroll the
            // page and change which page coordinate lies under the same screen point.
            QMouseEvent release(QEvent::MouseButtonRelease, page()->mapFromGlobal(screen), screen, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(page(), &release);
        } else {
            // A few turns are enough to lay out the place scrolled to, but far too few to finish
            // the document, which the next assertion confirms.
            for (int turn = 0; turn < 3; ++turn) {
                QCoreApplication::processEvents();
            }
        }
        const std::shared_ptr<const TMBWritingPresentation> shown = page()->presentation();
        ASSERT_TRUE(shown->frame.deferredFrom) << "the rest still waits";
        // Read again rather than taken from the value set, because laying out the place may move
        // the page to keep its text on screen.
        const int top = bar.value();
        EXPECT_TRUE(TMBLaidOutThrough(shown->frame, top, top + viewportHeight)) << "nothing shown blank";
        // Less than a quarter of the items shows that the page did not lay out everything above
        // the place in order to reach it.
        EXPECT_LT(laidOutItems(shown->frame), shown->frame.items.size() / 4)
            << "the first screens and the place, of " << shown->frame.items.size() << " items";
        EXPECT_NEAR(top, scroll, 2 * viewportHeight) << "shown about where the scroll bar was put";
        // The writing offset at the top edge, kept to recognise the text later. Scroll values
        // cannot serve for that, since they change as guessed heights become exact.
        const std::uint64_t shownAtTop = TMBEstimatedOffsetAt(shown->frame, top);
        if (c.press) {
            ASSERT_TRUE(shown->caret);
            const QRectF caretShown = page()->widgetRect(*shown->caret);
            // The press was at half the viewport's height, so the caret must be within 40 points
            // of it, wherever the page has scrolled to.
            EXPECT_NEAR(caretShown.center().y(), top + viewportHeight / 2, 40) << "the caret lands where pressed";
        }

        ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->presentation()->frame.deferredFrom; }));
        const TMBFlowLayoutFrame& whole = page()->presentation()->frame;
        const int nowTop = bar.value();
        // The text formerly at the top must still be on the screen or at most 200 units above it;
        // the next line checks the lower edge.
        EXPECT_LE(TMBEstimatedOffsetAt(whole, nowTop), shownAtTop + 200) << "the page still shows the same text";
        EXPECT_GE(TMBEstimatedOffsetAt(whole, nowTop + viewportHeight), shownAtTop);
        EXPECT_TRUE(refusals.empty());
    }
}

// One paragraph of many short lines, a log pasted as it is: `lines` of them, then a closing paragraph.
std::u16string logParagraph(int lines)
{
    std::u16string text;
    // Lines end in a single line feed, which keeps them in one paragraph. The blank line before
    // the closing sentence then ends it, so the document has two blocks.
    for (int line = 0; line < lines; ++line) {
        const QString number = QString::number(line);
        text += u"12:00:" + std::u16string(reinterpret_cast<const char16_t*>(number.utf16()), number.size()) +
                u" request served\n";
    }
    return text + u"\nThe end.\n";
}

// A paragraph too long to lay out at once is painted first with its first lines alone; the slices lay
// out the rest of it from there. A letter typed in its first lines, or at the document's end after
// Ctrl+End, is typed where the caret is, and the page ends as high as the whole document.
TEST_F(WritingPageTest, AParagraphTooLongToLayOutAtOnceIsPaintedInPart)
{
    // The expected Markdown is the text with a "z" put in after typedAt, so typedAt must be an
    // exact prefix of the source.
    struct Case {
        const char* name;
        std::function<void()> move; // the caret before typing
        std::u16string typedAt;     // the Markdown just before the typed letter
    };
    const std::u16string text = logParagraph(4000);
    const Case cases[] = {
        {"at the caret opening leaves", [] {}, u""},
        {"on the third line", [this] { placeCaret(writing().find(u"12:00:2 ")); }, u"12:00:0 request served\n12:00:1 request served\n"},
        {"at the end, after Ctrl+End", [this] { QTest::keyClick(page(), Qt::Key_End, Qt::ControlModifier); }, text.substr(0, text.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const TMBWritingPresentation> shown = showToFirstPaint(text);
        ASSERT_TRUE(shown);
        // The writing offset up to which the first paragraph is laid out; it has a value as long
        // as that paragraph is incomplete.
        const std::optional<std::uint64_t> laidUntil = TMBPartlyLaidUntil(shown->frame);
        ASSERT_TRUE(laidUntil) << "the first paint came before the paragraph was laid out";
        // Item 0 is partly laid out, so the deferred items start at 1 although the paragraph
        // itself is not finished.
        EXPECT_EQ(shown->frame.deferredFrom, 1u);
        EXPECT_LT(*laidUntil, writing().size() / 10) << "a few screens of it";
        page()->setFocus();
        c.move();
        QTest::keyClicks(page(), QStringLiteral("z"));
        EXPECT_EQ(markdown(), c.typedAt + u"z" + text.substr(c.typedAt.size()));
        ASSERT_TRUE(page()->presentation()->caret);
        // A paragraph of 4000 lines can take longer than the five seconds Qt waits by default, so
        // the limit is a minute.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->presentation()->frame.deferredFrom; }, 60000));
        const TMBFlowLayoutFrame& whole = page()->presentation()->frame;
        EXPECT_FALSE(TMBPartlyLaidUntil(whole));
        ASSERT_TRUE(whole.contentHeight);
        EXPECT_EQ(page()->height(), static_cast<int>(std::ceil(*whole.contentHeight + 2 * writingFlowOriginY)));
        EXPECT_TRUE(page()->presentation()->caret);
        EXPECT_TRUE(refusals.empty());
        // The page is destroyed before the next case replaces the session it points to.
        host.reset();
    }
}


// Keys that move the caret or edit beside it, pressed before the end of the document is laid out, read and
// lay out only the items around the caret; the rest is still laid out in slices after them.
TEST_F(WritingPageTest, KeysBesideTheCaretBeforeTheRestIsLaidOutStayLocal)
{
    // The edits flag tells the keys that change the Markdown from those that move the caret alone.
    struct Case {
        const char* name;
        Qt::Key key;
        bool edits;
    };
    const Case cases[] = {
        {"Down", Qt::Key_Down, false},
        {"Right", Qt::Key_Right, false},
        {"Return", Qt::Key_Return, true},
        {"Backspace", Qt::Key_Backspace, true},
    };
    const std::u16string text = longDocument(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(showToFirstPaint(text));
        page()->setFocus();
        // The first paragraph is 41 units long, so 40 is just before its full stop. A step either
        // way is possible there: Right goes to 41 and Backspace to 39.
        placeCaret(40);
        const std::u16string before = markdown();
        QTest::keyClick(page(), c.key);
        ASSERT_TRUE(page()->presentation()->frame.deferredFrom) << "the rest still waits";
        EXPECT_TRUE(page()->presentation()->caret);
        EXPECT_NE(caret(), 40u);
        EXPECT_EQ(markdown() != before, c.edits);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page()->presentation()->frame.deferredFrom; }));
        EXPECT_TRUE(refusals.empty());
    }
}

// The keys a writer presses right after typing read the writing text the letter made through its pieces:
// none of them joins the document into one string (a copy of the whole text per key in a long document).
TEST_F(WritingPageTest, KeysAfterALetterReadTheWritingTextInItsPieces)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier}, {"Delete", Qt::Key_Delete, Qt::NoModifier},
        {"Left", Qt::Key_Left, Qt::NoModifier},           {"Right", Qt::Key_Right, Qt::NoModifier},
        {"Down", Qt::Key_Down, Qt::NoModifier},           {"Up", Qt::Key_Up, Qt::NoModifier},
        {"End", Qt::Key_End, Qt::NoModifier},             {"Page Down", Qt::Key_PageDown, Qt::NoModifier},
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier},
    };
    open(longDocument());
    page()->setFocus();
    // "Paragraph " is ten units long, so the caret stands right before the 7, well inside the
    // text.
    placeCaret(writing().find(u"Paragraph 7 wraps") + 10);
    page()->repaint();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(page(), 'x');
        // Taken from the session and not through writing(), which would ask this same text for its
        // joined view and spoil the check below.
        const std::shared_ptr<const TMBPieceText> typed = session->visualMap()->text;
        // A text in a single piece would have nothing to join, and the check after the key would
        // pass for nothing.
        ASSERT_GT(typed->pieceCount(), 1u);
        QTest::keyClick(page(), c.key, c.modifiers);
        // Painting is part of what a key causes, so it must not join the text either.
        page()->repaint();
        EXPECT_FALSE(typed->holdsView());
        EXPECT_TRUE(refusals.empty());
        // Returns to the first paragraphs after keys such as Ctrl+End, so the next letter is typed
        // near the top again. caret() reads the selection and does not touch the text.
        placeCaret(std::min<std::uint64_t>(caret(), 200));
    }
}

// The owners left pending are counted for the presentation the page shows, however often the window asks:
// a presentation laid out in full has none, the same with one item refused has one, and shown again, none.
TEST_F(WritingPageTest, PendingOwnersAreCountedForThePresentationShown)
{
    open(u"First paragraph.\n\nSecond paragraph.\n\nThird.");
    const std::shared_ptr<const TMBWritingPresentation> laid = page()->presentation();
    EXPECT_EQ(page()->pendingOwnerCount(), 0u);
    // Starts as a copy of the shown presentation; its items are then put back one by one, as each
    // is taken by value and can be changed.
    auto refused = std::make_shared<TMBWritingPresentation>(*laid);
    refused->frame.items.clear();
    for (TMBPlacedFlowItem item : laid->frame.items) {
        // One item is already in the list when the second comes up, so the second gets the reason
        // and counts as pending.
        if (refused->frame.items.size() == 1)
            item.reason = "refused for the test";
        refused->frame.items.push_back(std::move(item));
    }
    // The refused one comes first, so that showing the original again must bring the count back
    // from 1 to 0.
    for (const auto& shown : {std::shared_ptr<const TMBWritingPresentation>(refused), laid}) {
        page()->installPreparedPresentation(shown);
        const std::size_t expected = shown == laid ? 0 : 1;
        EXPECT_EQ(page()->pendingOwnerCount(), expected);
        // Asked a second time without a change in between, the count must not drift.
        EXPECT_EQ(page()->pendingOwnerCount(), expected);
    }
}

TEST_F(WritingPageTest, PresentationsReplacedByTypingAreFreed)
{
    open(u"- one\n- two\n\n> quoted\n\nSome prose here.\n");
    placeCaret(writing().find(u"prose"));
    page()->repaint();
    // Weak pointers watch the replaced presentations without keeping them alive.
    std::vector<std::weak_ptr<const TMBWritingPresentation>> replaced;
    for (const char letter : {'a', 'b', 'c'}) {
        replaced.push_back(page()->presentation());
        QTest::keyClick(page(), letter);
        page()->repaint();
        // The page shows something new whether the old one still exists or has been freed already,
        // in which case lock() gives null.
        EXPECT_NE(page()->presentation(), replaced.back().lock());
    }
    // The three letters stand directly before "prose", so it starts three units after "abcprose"
    // does.
    EXPECT_EQ(writing().find(u"abcprose"), writing().find(u"prose") - 3);
    // Freed on the releasing thread: each one at the latest shortly after the page let go of it.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Other places may let go of a presentation a little later than the page, so the test
        // waits for all three to expire rather than checking once.
        return std::all_of(replaced.begin(), replaced.end(), [](const auto& weak) { return weak.expired(); });
    }));
    EXPECT_TRUE(refusals.empty());
}

// Waits until the releasing thread freed everything handed to it so far: it frees in the order handed over,
// so a marker handed now is freed after them.
void awaitReleasingThread()
{
    std::promise<void> freed;
    std::future<void> marker = freed.get_future();
    TMBReleasePresentation(std::shared_ptr<const TMBWritingPresentation>(
        new TMBWritingPresentation, [&freed](const TMBWritingPresentation* presentation) {
            // The marker is deleted before the promise is set, so when the wait returns its
            // release is complete. The promise is captured by reference and lives until this
            // function ends.
            delete presentation;
            freed.set_value();
        }));
    // The limit keeps a releasing thread that has stopped from hanging the test; a timeout fails
    // it instead.
    ASSERT_EQ(marker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(WritingPageTest, AKeysReplacedPresentationIsFreedOnlyAfterThePaintOnceTheEventLoopTurns)
{
    open(u"- one\n- two\n\n> quoted\n\nSome prose here.\n");
    placeCaret(writing().find(u"prose"));
    page()->repaint();
    // Carries out what opening and placing the caret left posted, so that the checks below see the
    // release caused by the key alone.
    QCoreApplication::sendPostedEvents();
    const std::weak_ptr<const TMBWritingPresentation> replaced = page()->presentation();
    QTest::keyClick(page(), 'a');
    ASSERT_NE(page()->presentation(), replaced.lock());
    page()->repaint();
    // Anything handed over by now is freed after this, so a presentation that still exists was not
    // handed over yet. Without the wait, a slow releasing thread could look the same.
    awaitReleasingThread();
    EXPECT_FALSE(replaced.expired()) << "freed on the key's way to its paint";
    // Stands for the next turn of the event loop, which hands the replaced presentation over. The
    // wait after it lets the releasing thread finish.
    QCoreApplication::sendPostedEvents();
    awaitReleasingThread();
    EXPECT_TRUE(replaced.expired());
    EXPECT_TRUE(refusals.empty());
}

TEST_F(WritingPageTest, ABurstOfKeysKeepsOneReplacedPresentation)
{
    open(u"- one\n- two\n\n> quoted\n\nSome prose here.\n");
    placeCaret(writing().find(u"prose"));
    page()->repaint();
    QCoreApplication::sendPostedEvents();
    std::vector<std::weak_ptr<const TMBWritingPresentation>> replaced;
    // The keys follow one another without a paint or a delivery of posted events between them, as
    // in fast typing.
    for (const char letter : {'a', 'b', 'c', 'd'}) {
        replaced.push_back(page()->presentation());
        QTest::keyClick(page(), letter);
    }
    EXPECT_EQ(writing().find(u"abcdprose"), writing().find(u"prose") - 4);
    // Counts after the releasing thread has caught up, so presentations merely waiting to be freed
    // are not taken for kept ones.
    const auto alive = [&] {
        awaitReleasingThread();
        return std::count_if(replaced.begin(), replaced.end(), [](const auto& weak) { return !weak.expired(); });
    };
    // Four were replaced and three are already freed: a new replacement pushes out the one kept
    // before it, so memory does not grow with the length of the burst.
    EXPECT_EQ(alive(), 1);
    EXPECT_FALSE(replaced.back().expired()) << "the last one replaced is the one kept";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(alive(), 0);
    EXPECT_TRUE(refusals.empty());
}

TEST_F(WritingPageTest, TypedKeysAskForTheirShortcuts)
{
    // A document, a caret in its writing text, the keys to type and the requests they must cause,
    // in order.
    struct Case {
        const char* name;
        std::u16string text;
        std::uint64_t caret;
        QString keys;
        std::vector<ShortcutCall> expected;
    };
    const Case cases[] = {
        {"two number signs and a space at a line start",
         u"One\n\nTwo\n",
         4,
         "## ",
         {{"heading2", u""}, {"block", u"## "}}},
        {"emphasis", u"One two\n", 4, "*a*", {{"inline", u"*a*"}}},
        {"a number sign mid-line is text", u"One two\n", 3, "#", {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        open(testCase.text);
        recordShortcuts();
        placeCaret(testCase.caret);
        QTest::keyClicks(page(), testCase.keys);
        EXPECT_EQ(shortcuts, testCase.expected);
        // The message is evaluated when the expectation fails, and then the list has a first entry
        // to read.
        EXPECT_TRUE(refusals.empty()) << refusals.front().toStdString();
        shortcuts.clear();
    }
    // Checks the last case's text: typed at 3 in "One two", the number sign goes in as an ordinary
    // character.
    EXPECT_EQ(writing(), u"One# two");
}

TEST_F(WritingPageTest, ReturnAfterAFenceGoesToTheBlockShortcut)
{
    open(u"One\n\nTwo\n");
    recordShortcuts();
    placeCaret(4); // the writing text is "One\nTwo"
    QTest::keyClicks(page(), QStringLiteral("```"));
    // Forgets what the backticks themselves asked for, so that the list holds the request made by
    // Return alone.
    shortcuts.clear();
    QTest::keyClick(page(), Qt::Key_Return);
    ASSERT_EQ(shortcuts.size(), 1u);
    // Return is passed on as a line feed after the fence, which is how the block shortcut can tell
    // it from more typing.
    EXPECT_EQ(shortcuts.front(), (ShortcutCall{"block", u"```\n"}));
}

TEST_F(WritingPageTest, TypedInlineMarkdownBecomesItsFormatting)
{
    // The two texts show both sides of a conversion: the Markdown keeps the markers, while the
    // writing text loses them.
    struct InlineCase {
        const char* name;
        QString keys;
        std::u16string markdown;
        std::u16string writing;
    };
    const InlineCase cases[] = {
        {"emphasis", QStringLiteral("*ab*"), u"One *ab*two\n", u"One abtwo"},
        {"strong", QStringLiteral("**ab**"), u"One **ab**two\n", u"One abtwo"},
        {"inline code", QStringLiteral("`ab`"), u"One `ab`two\n", u"One abtwo"},
        {"a letter after the closing star stays outside", QStringLiteral("*ab*c"), u"One *ab*ctwo\n", u"One abctwo"},
    };
    for (const InlineCase& test : cases) {
        SCOPED_TRACE(test.name);
        open(u"One two\n");
        // Just before "two", so the closing marker is typed right against a letter that must stay
        // outside the formatting.
        placeCaret(4);
        QTest::keyClicks(page(), test.keys);
        EXPECT_EQ(markdown(), test.markdown);
        // The writing text ends up without stars or backticks: "One " plus "ab" plus "two" for the
        // first case.
        EXPECT_EQ(writing(), test.writing);
        EXPECT_TRUE(refusals.empty()) << refusals.front().toStdString();
    }
}

TEST_F(WritingPageTest, TypedBlockMarkdownBecomesItsBlock)
{
    struct BlockCase {
        const char* name;
        QString keys;
        std::u16string markdown;
    };
    const BlockCase cases[] = {
        {"two number signs make a heading", QStringLiteral("## "), u"One\n\n## Two\n"},
        {"a dash makes a list item", QStringLiteral("- "), u"One\n\n- Two\n"},
        {"a greater-than sign makes a quote", QStringLiteral("> "), u"One\n\n> Two\n"},
        {"a task box makes a task", QStringLiteral("- [ ] "), u"One\n\n- [ ] Two\n"},
        {"a number sign mid-line stays text", QStringLiteral("#"), u"One\n\nT#wo\n"},
    };
    for (const BlockCase& test : cases) {
        SCOPED_TRACE(test.name);
        open(u"One\n\nTwo\n");
        // The second line starts at 4, where the block markers count. The plain number sign is
        // typed at 5, after the T, and has to stay text there.
        placeCaret(test.keys == QStringLiteral("#") ? 5 : 4); // the writing text is "One\nTwo"
        QTest::keyClicks(page(), test.keys);
        EXPECT_EQ(markdown(), test.markdown);
        EXPECT_TRUE(refusals.empty()) << refusals.front().toStdString();
    }
}

TEST_F(WritingPageTest, AFenceTypedOnAnEmptyLineAndReturnMakeACodeBlock)
{
    open(u"One\n");
    placeCaret(3);
    // Makes the empty line that the fence is typed on.
    QTest::keyClick(page(), Qt::Key_Return);
    QTest::keyClicks(page(), QStringLiteral("```"));
    QTest::keyClick(page(), Qt::Key_Return);
    // A letter typed next shows where the caret was left, which the Markdown alone could not tell.
    QTest::keyClicks(page(), QStringLiteral("x"));
    // The caret went into the new block's body.
    EXPECT_EQ(markdown(), u"One\n\n```\nx\n```\n\n\n");
    EXPECT_TRUE(refusals.empty()) << refusals.front().toStdString();
}

TEST_F(WritingPageTest, BackspaceInsideTypedMarkupKeepsTheMarkup)
{
    open(u"One two\n");
    recordShortcuts();
    placeCaret(4);
    QTest::keyClicks(page(), QStringLiteral("**a"));
    // Removes the "a" between the typed markers. The stars before it must still count as typed
    // markup, so that the closing ones ask for the span "**b**" from its beginning.
    QTest::keyClick(page(), Qt::Key_Backspace);
    QTest::keyClicks(page(), QStringLiteral("b**"));
    ASSERT_FALSE(shortcuts.empty());
    EXPECT_EQ(shortcuts.back(), (ShortcutCall{"inline", u"**b**"}));
}

TEST_F(WritingPageTest, TypingMakesOneRevisionPerKey)
{
    open(u"Hello\n");
    placeCaret(5);
    // The revision is read after placing the caret, and the test compares the difference, whatever
    // number the session starts with.
    const std::uint64_t revision = session->buffer.revision;
    QTest::keyClicks(page(), QStringLiteral("abc"));
    EXPECT_EQ(markdown(), u"Helloabc\n");
    // Three letters make three revisions and three reported edits; they are not gathered into one.
    EXPECT_EQ(session->buffer.revision, revision + 3);
    EXPECT_EQ(edits, 3);
    QTest::keyClick(page(), Qt::Key_Backspace);
    EXPECT_EQ(markdown(), u"Helloab\n");
}

TEST_F(WritingPageTest, KeysHeldWithAltControlOrMetaTypeNothing)
{
    open(u"Text\n");
    placeCaret(4);
    // F and E could pass for text if the page looked at the key alone. The plain S afterwards
    // shows that the page still takes letters, so the silence before it was due to the modifiers.
    for (const Qt::KeyboardModifier modifier : {Qt::AltModifier, Qt::ControlModifier, Qt::MetaModifier}) {
        QTest::keyClick(page(), Qt::Key_F, modifier);
        QTest::keyClick(page(), Qt::Key_E, modifier);
    }
    QTest::keyClick(page(), Qt::Key_S);
    EXPECT_EQ(markdown(), u"Texts\n");
}

TEST_F(WritingPageTest, PastedLineEndsArriveAsLineFeeds)
{
    open(u"Hello\n");
    placeCaret(5);
    // Holds both foreign line ends. The pair of carriage return and line feed must become one line
    // feed and not two, and the lone carriage return one as well.
    page()->insertLiteralText(u" a\r\nb\rc");
    EXPECT_EQ(writing().find(u'\r'), std::u16string::npos);
    EXPECT_NE(writing().find(u"a\nb\nc"), std::u16string::npos) << fromU16(writing()).toStdString();
}

TEST_F(WritingPageTest, TwoSelectedSpansAreDeletedAsOneEdit)
{
    open(u"Hello world\n");
    TMBSelectionSet twoSpans = TMBPageSelection(6, 9);
    // The helper makes a single span, so the two are set by hand: the "H" at 0 to 1 and "wor" at 6
    // to 9. Deleting both from "Hello world" leaves "ello ld".
    twoSpans.spans = {{0, 1}, {6, 9}};
    page()->selectVisualSet(twoSpans);
    const std::uint64_t revision = session->buffer.revision;
    QTest::keyClick(page(), Qt::Key_Backspace);
    EXPECT_EQ(markdown(), u"ello ld\n");
    // Both spans go in one revision, so one undo can bring them back together.
    EXPECT_EQ(session->buffer.revision, revision + 1);
}

TEST_F(WritingPageTest, ALetterTypedOverTwoDraggedSpansGoesInThePlaceOfTheFirst)
{
    open(u"*Hello* brave world\n");
    QTest::mousePress(page(), Qt::LeftButton, Qt::NoModifier, pointAt(1));
    QTest::mouseMove(page(), pointAt(4));
    QTest::mouseRelease(page(), Qt::LeftButton, Qt::NoModifier, pointAt(4));
    // Holding Control adds a second span instead of replacing the first. In "Hello brave world"
    // the drags cover "ell" at 1 to 4 and "ave" at 8 to 11.
    QTest::mousePress(page(), Qt::LeftButton, Qt::ControlModifier, pointAt(8));
    QTest::mouseMove(page(), pointAt(11));
    QTest::mouseRelease(page(), Qt::LeftButton, Qt::ControlModifier, pointAt(11));
    ASSERT_EQ(session->visualSelectionSet().spans, (std::vector<TMBSlice>{{1, 4}, {8, 11}}));
    const std::uint64_t revision = session->buffer.revision;
    QTest::keyClick(page(), Qt::Key_X);
    // The second span is gone; the letter is typed as a plain glyph and the emphasis stays around it.
    EXPECT_EQ(writing(), u"Hxo br world");
    EXPECT_EQ(markdown(), u"*H*x*o* br world\n");
    // Deleting two spans and inserting the letter is one revision, which is why the single undo
    // below restores the original text completely.
    EXPECT_EQ(session->buffer.revision, revision + 1);
    session->undo();
    EXPECT_EQ(markdown(), u"*Hello* brave world\n");
}

TEST_F(WritingPageTest, TabAndShiftTabWalkTheTableCells)
{
    // Letters typed above a table move it: the page keeps its layout and reads its cells at their new place.
    // The page finds the caret's table and row among the others without reading every item and cell.
    std::u16string paragraphs = u"Above\n\n";
    for (int k = 0; k < 600; ++k) {
        paragraphs += u"item\n\n";
    }
    // The text above and below places the table among other items, and typedAbove shifts it after
    // the page was laid out.
    const struct {
        const char* name;
        std::u16string above;
        QString typedAbove;
        std::u16string below = u"";
    } documents[] = {
        {"a table", u"", QString()},
        {"a table moved by typing above it", u"Above\n\n", QStringLiteral("xy")},
        {"a table between two others", u"| x | y |\n| - | - |\n| z | w |\n\nBetween\n\n", QString(),
         u"\nAfter\n\n| p |\n| - |\n| q |\n"},
        {"a table in a list item", u"- first\n- ", QString()},
        {"a table below many items, moved by typing above them", paragraphs, QStringLiteral("xy"),
         u"\nAfter\n\n| p |\n| - |\n| q |\n"},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name);
        // After "- " the table's further rows need two spaces of indentation to remain in the list
        // item.
        const std::u16string indent = document.above.ends_with(u"- ") ? u"  " : u"";
        open(document.above + u"| a | bb |\n" + indent + u"| - | - |\n" + indent + u"| ccc | d |\n" + document.below);
        if (!document.typedAbove.isEmpty()) {
            // At the end of the word "Above", so the letters lengthen a paragraph before the table
            // and move the cells' offsets by two.
            placeCaret(writing().find(u"Above") + 5);
            QTest::keyClicks(page(), document.typedAbove);
        }
        // Gives the selection that covers a cell's whole text. It looks for the first match in the
        // current writing text, so the cell texts must not occur further up: "Above" has a capital
        // A and does not match the cell "a".
        const auto cellOf = [this](std::u16string_view text) {
            const std::uint64_t at = writing().find(text);
            EXPECT_NE(at, std::u16string::npos) << fromU16(std::u16string(text)).toStdString();
            return std::vector<TMBSlice>{{at, at + text.size()}};
        };
        placeCaret(writing().find(u'a'));
        const std::u16string before = markdown();
        struct Step {
            Qt::Key key;
            std::u16string_view cell;
        };
        // The steps cross the row boundary both ways: Tab from "bb" goes on to "ccc" in the next
        // row and Shift+Tab goes back.
        const Step steps[] = {
            {Qt::Key_Tab, u"bb"},  {Qt::Key_Tab, u"ccc"}, {Qt::Key_Backtab, u"bb"},
            {Qt::Key_Tab, u"ccc"}, {Qt::Key_Tab, u"d"},   {Qt::Key_Tab, u"d"}, // the last cell stays
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(fromU16(std::u16string(step.cell)).toStdString());
            // Qt reports Shift+Tab as a key of its own, Backtab, with the Shift modifier still
            // set.
            QTest::keyClick(page(), step.key, step.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            EXPECT_EQ(session->visualSelectionSet().spans, cellOf(step.cell));
        }
        EXPECT_EQ(markdown(), before); // moving between cells types nothing
    }
}

// Tab reads only the caret's table: on a page still being laid out it moves to the next cell without laying
// out the rest of the document first, wherever the table stands.
TEST_F(WritingPageTest, TabMovesToTheNextCellWhileTheRestIsLaidOutLater)
{
    // Cell words that do not occur in the long paragraphs, so searching for them finds the cell.
    const std::u16string table = u"| zeta | kappa |\n| - | - |\n| sigma | omega |\n";
    const struct {
        const char* name;
        std::u16string text;
    } documents[] = {
        {"a table on the first screen", table + u"\n" + longDocument()},
        {"a table at the end, far below the screen", longDocument() + table},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name);
        ASSERT_TRUE(showToFirstPaint(document.text));
        page()->setFocus();
        const std::u16string before = markdown();
        // One unit into the first cell. For the table at the end, this places the caret far below
        // the part laid out from the top.
        placeCaret(writing().find(u"zeta") + 1);
        ASSERT_TRUE(page()->presentation()->frame.deferredFrom) << "the rest still waits";
        const struct {
            Qt::Key key;
            std::u16string_view cell;
        } steps[] = {{Qt::Key_Tab, u"kappa"}, {Qt::Key_Tab, u"sigma"}, {Qt::Key_Backtab, u"kappa"}};
        for (const auto& step : steps) {
            SCOPED_TRACE(fromU16(std::u16string(step.cell)).toStdString());
            QTest::keyClick(page(), step.key, step.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            const std::uint64_t at = writing().find(step.cell);
            EXPECT_EQ(session->visualSelectionSet().spans, (std::vector<TMBSlice>{{at, at + step.cell.size()}}));
            // Checked after each key, because finishing the layout for a single step would be
            // enough to break the promise.
            EXPECT_TRUE(page()->presentation()->frame.deferredFrom) << "the rest still waits";
        }
        EXPECT_EQ(markdown(), before);
        EXPECT_TRUE(refusals.empty());
    }
}

TEST_F(WritingPageTest, ScrollingToATableCellBringsItIntoView)
{
    std::u16string text;
    for (int paragraph = 0; paragraph < 60; ++paragraph)
        text += u"Paragraph text before the table.\n\n";
    text += u"| a | b |\n| - | - |\n| c | far |\n";
    open(text, 700, 300);
    // This reference belongs to the presentation the page holds; scrolling below does not edit the
    // document.
    const TMBFlowLayoutFrame& frame = page()->presentation()->frame;
    const auto table =
        std::find_if(frame.items.begin(), frame.items.end(), [](const auto& item) { return item.table; });
    ASSERT_NE(table, frame.items.end());
    ASSERT_EQ(host->verticalScrollBar()->value(), 0);
    // Row 0 is the header, so row 1 and column 1 name the cell "far".
    host->scrollToTableCell(static_cast<std::size_t>(table - frame.items.begin()), 1, 1);
    const std::uint64_t far = writing().find(u"far");
    // The cell's caret point is turned from page into viewport coordinates, which take the
    // scrolling into account.
    const QPoint cell = page()->mapTo(host->viewport(), pointAt(far));
    EXPECT_GT(host->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(host->viewport()->rect().contains(cell)) << cell.x() << "," << cell.y();
    // The table has two rows, so row 5 is turned down with an exception and not clamped to the
    // last one.
    EXPECT_THROW(host->scrollToTableCell(static_cast<std::size_t>(table - frame.items.begin()), 5, 0),
                 std::invalid_argument);
}

TEST_F(WritingPageTest, CompositionCommitsOnce)
{
    open(u"Hello\n");
    placeCaret(5);
    const std::uint64_t revision = session->buffer.revision;
    sendInputMethod(QStringLiteral("k"), QString());
    sendInputMethod(QStringLiteral("ka"), QString());
    EXPECT_TRUE(page()->hasMarkedText());
    // The page shows the composition in its place while the session's text and revision stay as
    // they were.
    EXPECT_EQ(page()->displayedString(), u"Helloka");
    EXPECT_EQ(session->buffer.revision, revision);
    sendInputMethod(QString(), QStringLiteral("\u304B"));
    EXPECT_FALSE(page()->hasMarkedText());
    EXPECT_EQ(markdown(), u"Hello\u304B\n");
    // The two preedit events leave no revisions behind; the commit alone makes one.
    EXPECT_EQ(session->buffer.revision, revision + 1);
    EXPECT_TRUE(refusals.empty());
}

TEST_F(WritingPageTest, CancelledCompositionChangesNothing)
{
    open(u"Hello\n");
    placeCaret(5);
    const std::uint64_t revision = session->buffer.revision;
    const TMBSelectionSet selection = session->visualSelectionSet();
    sendInputMethod(QStringLiteral("k"), QString());
    sendInputMethod(QStringLiteral("ka"), QString());
    // Both strings empty: the input method gives up the composition. Text, selection and revision
    // must be those from before it began.
    sendInputMethod(QString(), QString());
    EXPECT_FALSE(page()->hasMarkedText());
    EXPECT_EQ(markdown(), u"Hello\n");
    EXPECT_EQ(session->visualSelectionSet(), selection);
    EXPECT_EQ(session->buffer.revision, revision);
}

TEST_F(WritingPageTest, ReturnCommitsACompositionWithoutALineBreak)
{
    open(u"Hello\n");
    placeCaret(5);
    sendInputMethod(QStringLiteral("ka"), QString());
    // During a composition Return is used up by committing it. The Markdown gains "ka" and no
    // second paragraph.
    QTest::keyClick(page(), Qt::Key_Return);
    EXPECT_FALSE(page()->hasMarkedText());
    EXPECT_EQ(markdown(), u"Helloka\n");
}

TEST_F(WritingPageTest, UndoDuringACompositionDoesNothing)
{
    open(u"Hello\n");
    placeCaret(5);
    // Gives the session an edit that could be undone, so that an undo slipping through would
    // remove the "x".
    QTest::keyClicks(page(), QStringLiteral("x"));
    sendInputMethod(QStringLiteral("ka"), QString());
    QTest::keyClick(page(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(page()->hasMarkedText());
    EXPECT_EQ(markdown(), u"Hellox\n");
    EXPECT_EQ(page()->displayedString(), u"Helloxka");
    EXPECT_TRUE(refusals.empty());
}

TEST_F(WritingPageTest, AChangeFromOutsideDuringACompositionIsReported)
{
    open(u"Hello\n");
    placeCaret(5);
    sendInputMethod(QStringLiteral("ka"), QString());
    // Changes the source behind the page's back, so the place where the composition began is no
    // longer what the page remembers.
    session->replaceSource({0, 0}, u"X");
    sendInputMethod(QStringLiteral("kan"), QString());
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals.back(), QStringLiteral("Marked input origin changed"));
    // The outside change stays, and nothing of the refused composition reaches the source.
    EXPECT_EQ(markdown(), u"XHello\n");
}

TEST_F(WritingPageTest, ClicksAndDragsSelect)
{
    open(u"Hello brave world\n\nSecond paragraph here\n");
    QTest::mouseClick(page(), Qt::LeftButton, Qt::NoModifier, pointAt(6));
    EXPECT_EQ(caret(), 6u);
    EXPECT_TRUE(session->visualSelectionSet().spans.empty());
    // A click with Shift extends the selection from the caret left at 6 by the click before.
    QTest::mouseClick(page(), Qt::LeftButton, Qt::ShiftModifier, pointAt(11));
    EXPECT_EQ(session->visualSelectionSet().spans, (std::vector<TMBSlice>{{6, 11}}));
    // A double click in the middle of "brave" selects the word, 6 to 11, without the spaces around
    // it.
    QTest::mouseDClick(page(), Qt::LeftButton, Qt::NoModifier, pointAt(8));
    EXPECT_EQ(session->visualSelectionSet().spans, (std::vector<TMBSlice>{{6, 11}}));
    QTest::mousePress(page(), Qt::LeftButton, Qt::NoModifier, pointAt(0));
    // Dragging from 0 to 5 starts a new selection, which replaces the word selected before.
    QTest::mouseMove(page(), pointAt(5));
    QTest::mouseRelease(page(), Qt::LeftButton, Qt::NoModifier, pointAt(5));
    EXPECT_EQ(session->visualSelectionSet().spans, (std::vector<TMBSlice>{{0, 5}}));
}

TEST_F(WritingPageTest, TheInputMethodsCaretIsTheDrawnCaret)
{
    open(u"Hello world\n");
    placeCaret(5);
    const QRectF asked = page()->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
    ASSERT_TRUE(page()->presentation()->caret.has_value());
    // The input method places its candidate window by this rectangle, so it has to be the caret
    // the page draws, in widget coordinates.
    EXPECT_EQ(asked, page()->widgetRect(*page()->presentation()->caret));
    EXPECT_GT(asked.height(), 0);
    EXPECT_EQ(page()->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("Hello world"));
    EXPECT_EQ(page()->inputMethodQuery(Qt::ImCursorPosition).toInt(), 5);
}

TEST_F(WritingPageTest, TheInputMethodReadsTheCaretsLine)
{
    // Longer than the text handed to an input method on both sides together, so that the limits
    // show.
    const std::u16string longLine(3000, u'a');
    struct Case {
        const char* name;
        std::u16string document;
        std::uint64_t anchor;
        std::uint64_t caret;
        QString preedit;
        QString surrounding;
        int cursor;
        int anchorInLine;
        QString before;
        QString after;
        QString selected;
    };
    const Case cases[] = {
        {"the middle line", u"One\n\nTwo three\n\nFour\n", 8, 8, {}, "Two three", 4, 4, "Two ", "three", ""},
        {"a line's start", u"One\n\nTwo three\n\nFour\n", 4, 4, {}, "Two three", 0, 0, "", "Two three", ""},
        {"a line's end", u"One\n\nTwo three\n\nFour\n", 13, 13, {}, "Two three", 9, 9, "Two three", "", ""},
        {"a selection", u"One\n\nTwo three\n\nFour\n", 6, 11, {}, "Two three", 7, 2, "Two thr", "ee", "o thr"},
        {"a composition", u"Hello world\n", 5, 5, "ka", "Helloka world", 7, 7, "Helloka", " world", ""},
        {"a long line, bounded on each side",
         longLine + u"\n",
         1500,
         1500,
         {},
         QString(2048, u'a'),
         1024,
         1024,
         QString(1024, u'a'),
         QString(1024, u'a'),
         ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        open(test.document);
        // The selection is set before the composition begins, since the composition starts at that
        // caret.
        page()->selectVisualSet(TMBPageSelection(test.anchor, test.caret));
        if (!test.preedit.isEmpty()) {
            sendInputMethod(test.preedit, QString());
        }
        EXPECT_EQ(page()->inputMethodQuery(Qt::ImSurroundingText).toString(), test.surrounding);
        EXPECT_EQ(page()->inputMethodQuery(Qt::ImCursorPosition).toInt(), test.cursor);
        EXPECT_EQ(page()->inputMethodQuery(Qt::ImAnchorPosition).toInt(), test.anchorInLine);
        EXPECT_EQ(page()->inputMethodQuery(Qt::ImTextBeforeCursor).toString(), test.before);
        EXPECT_EQ(page()->inputMethodQuery(Qt::ImTextAfterCursor).toString(), test.after);
        EXPECT_EQ(page()->inputMethodQuery(Qt::ImCurrentSelection).toString(), test.selected);
        EXPECT_TRUE(refusals.empty());
    }
}

TEST_F(WritingPageTest, OnlyChangesTheSessionDoesNotShowAskForANewTypography)
{
    open(u"Hello brave world\n\nSecond paragraph\n");
    placeCaret(3);
    // An action and the number of typographies it may ask for: none when the selection alone
    // changes, one when the text changes or a refresh is demanded.
    struct Step {
        const char* name;
        std::function<void()> act;
        int requests;
    };
    const Step steps[] = {
        {"an arrow key", [this] { QTest::keyClick(page(), Qt::Key_Right); }, 0},
        {"a click", [this] { QTest::mouseClick(page(), Qt::LeftButton, Qt::NoModifier, pointAt(8)); }, 0},
        {"a selection", [this] { QTest::keyClick(page(), Qt::Key_Right, Qt::ShiftModifier); }, 0},
        {"a typed letter", [this] { QTest::keyClicks(page(), QStringLiteral("x")); }, 1},
        {"an arrow after typing", [this] { QTest::keyClick(page(), Qt::Key_Left); }, 0},
        {"an explicit refresh", [this] { page()->refreshInputPresentation(); }, 1},
        {"undo", [this] { QTest::keyClick(page(), Qt::Key_Z, Qt::ControlModifier); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = typographyRequests;
        const std::shared_ptr<const TMBWritingPresentation> shown = page()->presentation();
        step.act();
        EXPECT_EQ(typographyRequests - before, step.requests);
        // The page has to show the session's state after each step, with or without a new
        // typography.
        EXPECT_TRUE(page()->isPresentationCurrent());
        if (step.requests == 0) {
            // A new selection on the same layout shares the layout's items rather than copying them.
            EXPECT_NE(page()->presentation(), shown);
            EXPECT_TRUE(page()->presentation()->frame.items.sameStorage(shown->frame.items));
        }
    }
    EXPECT_EQ(markdown(), u"Hello brave world\n\nSecond paragraph\n");
    EXPECT_TRUE(refusals.empty());

    // A new palette changes the colours the typography is built with.
    const int before = typographyRequests;
    // Starts from the page's own palette and changes three colours to a dark scheme. The check
    // asks for more requests than before, not for an exact number.
    QPalette dark = page()->palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    page()->setPalette(dark);
    EXPECT_GT(typographyRequests, before);
}

TEST_F(WritingPageTest, ArrowsMoveTheWayTheyPointOnAHebrewLine)
{
    open(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n");
    // Offsets follow the order of reading, which runs from right to left here. Left therefore goes
    // on from 2 to 3, and Right twice goes back to 1.
    placeCaret(2);
    QTest::keyClick(page(), Qt::Key_Left);
    EXPECT_EQ(caret(), 3u);
    QTest::keyClick(page(), Qt::Key_Right);
    QTest::keyClick(page(), Qt::Key_Right);
    EXPECT_EQ(caret(), 1u);
}

TEST_F(WritingPageTest, UpAndDownLeaveTheDocumentsEndsHoweverTheCaretGotThere)
{
    // "one two" / "three four five": the writing text is "one two\nthree four five" (23 units).
    struct Case {
        const char* name;
        // Brings the caret to an end of the document in one particular way. How it got there must
        // not affect the vertical move that follows.
        std::function<void(TMBWritingInputView*)> reach;
        Qt::Key key;
        bool upward; // the caret must end on the other line
    };
    const Case cases[] = {
        {"Up after Ctrl+End", [](TMBWritingInputView* view) { QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier); },
         Qt::Key_Up, true},
        {"Up after End", [](TMBWritingInputView* view) { QTest::keyClick(view, Qt::Key_End); }, Qt::Key_Up, true},
        {"Up after Right to the very end",
         [this](TMBWritingInputView* view) {
             placeCaret(22);
             QTest::keyClick(view, Qt::Key_Right);
         },
         Qt::Key_Up, true},
        {"Down after Ctrl+Home", [](TMBWritingInputView* view) { QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier); },
         Qt::Key_Down, false},
        {"Down after Left to the very start",
         [this](TMBWritingInputView* view) {
             placeCaret(1);
             QTest::keyClick(view, Qt::Key_Left);
         },
         Qt::Key_Down, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        open(u"one two\n\nthree four five\n");
        // Starts inside the second line, so that reaching either end is a real move.
        placeCaret(20);
        test.reach(page());
        const std::uint64_t reached = caret();
        // The end is 7 units, a line feed and 15 units, together 23; the start is 0.
        ASSERT_EQ(reached, test.upward ? 23u : 0u);
        refusals.clear();
        QTest::keyClick(page(), test.key);
        EXPECT_TRUE(refusals.empty()) << refusals.front().toStdString();
        // The first line covers 0 to 7 and the second starts at 8, so these bounds tell whether
        // the caret changed lines without fixing its column.
        if (test.upward)
            EXPECT_LE(caret(), 7u) << "the caret stayed at " << caret();
        else
            EXPECT_GE(caret(), 8u) << "the caret stayed at " << caret();
    }
}

TEST_F(WritingPageTest, ThePageFollowsTheContentHeightAsLinesAreTypedAndRemoved)
{
    open(u"Hello\n", 900, 300);
    // Computes the height from the shown content and the viewport, so the expectation follows the
    // fonts and the window instead of fixed numbers.
    const auto expectedHeight = [this] {
        const std::optional<double> content = page()->presentation()->frame.contentHeight;
        return static_cast<int>(
            std::ceil(TMBScrollPageHeight(content, host->viewport()->height(), writingFlowOriginY)));
    };
    const int shortPage = page()->height();
    EXPECT_EQ(shortPage, expectedHeight());
    placeCaret(5);
    // Inserts the lines one at a time, so the page has to grow by steps and not in a single
    // layout.
    for (int line = 0; line < 30; ++line) {
        page()->insertLiteralText(u"\nAnother line");
    }
    ASSERT_TRUE(refusals.empty());
    EXPECT_GT(page()->height(), shortPage);
    EXPECT_EQ(page()->height(), expectedHeight());
    EXPECT_EQ(host->measuredDocumentHeight(), page()->presentation()->frame.contentHeight);
    // Selects all that follows "Hello", so deleting it restores the first text and must shrink the
    // page to its first height.
    page()->selectVisualSet(TMBPageSelection(5, static_cast<std::uint64_t>(writing().size())));
    QTest::keyClick(page(), Qt::Key_Backspace);
    EXPECT_EQ(writing(), u"Hello");
    EXPECT_EQ(page()->height(), shortPage);
}

TEST_F(WritingPageTest, TheCaretStaysInViewAsTheWriterTypesAndMoves)
{
    std::u16string text;
    for (int paragraph = 0; paragraph < 40; ++paragraph)
        text += u"Paragraph " + std::u16string(1, static_cast<char16_t>(u'a' + paragraph % 26)) + u" of the page.\n\n";
    // Whether the whole caret is visible, not just its top. It is given a width of 2 and its
    // height is rounded down, so a fraction of a pixel at the edge does not count as hidden. A
    // page without a caret does not pass.
    const auto caretInView = [this] {
        const std::optional<TMBFlowRect>& caret = page()->presentation()->caret;
        if (!caret) {
            return false;
        }
        const QRectF shown = page()->widgetRect({.x = caret->x, .y = caret->y, .width = 2, .height = caret->height});
        const QRect inViewport(page()->mapTo(host->viewport(), shown.topLeft().toPoint()),
                               QSize(static_cast<int>(shown.width()), static_cast<int>(std::floor(shown.height()))));
        return host->viewport()->rect().contains(inViewport);
    };
    // Keys or commands from one end of the text, and whether they leave the page scrolled.
    struct Case {
        const char* name;
        bool fromEnd; // the caret starts at the end of the writing text, else at its start
        std::function<void()> keys;
        bool scrolled; // whether the page must have scrolled past its top margin (the caret reveal is minimal)
    };
    const Case cases[] = {
        {"typing lines at the bottom of the viewport", false,
         [this] {
             QTest::keyClick(page(), Qt::Key_Down, Qt::ControlModifier); // to the first paragraph's end
             for (int line = 0; line < 12; ++line) {
                 QTest::keyClick(page(), Qt::Key_Return);
                 QTest::keyClicks(page(), QStringLiteral("new"));
             }
         },
         true},
        {"the down arrow past the bottom", false,
         [this] {
             for (int line = 0; line < 30; ++line)
                 QTest::keyClick(page(), Qt::Key_Down);
         },
         true},
        {"Ctrl+End", false, [this] { QTest::keyClick(page(), Qt::Key_End, Qt::ControlModifier); }, true},
        {"Ctrl+Home from the end", true, [this] { QTest::keyClick(page(), Qt::Key_Home, Qt::ControlModifier); }, false},
        {"a composition committed at the end", true,
         [this] {
             // The composition scrolls to the caret on its own, and the commit then has to keep it
             // in view.
             sendInputMethod(QStringLiteral("ka"), QString());
             sendInputMethod(QString(), QStringLiteral("か"));
         },
         true},
        {"Backspace at the end", true, [this] { QTest::keyClick(page(), Qt::Key_Backspace); }, true},
        {"a menu command's edit at the end while scrolled to the top", true,
         [this] {
             // Moves the page away from the caret, so the edit alone must bring it back.
             host->verticalScrollBar()->setValue(0);
             // Runs the edit through the page as a menu would, on the session the page passes in.
             page()->performEngineEdit([](TMBLoftraSession& candidate) {
                 TMBPageEdits().replaceVisualSelectionSet(candidate, candidate.visualSelectionSet(), u"Pasted.");
             });
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(text, 700, 300);
        if (c.fromEnd) {
            placeCaret(writing().size());
            // Placing the caret may scroll just far enough to show it; this goes to the very
            // bottom, so that cases from the end start alike.
            host->verticalScrollBar()->setValue(host->verticalScrollBar()->maximum());
        }
        c.keys();
        ASSERT_TRUE(refusals.empty()) << refusals.front().toStdString();
        EXPECT_TRUE(caretInView()) << "scrolled to " << host->verticalScrollBar()->value();
        // Compared with the top margin and not with zero, because showing the first line need not
        // uncover the margin above it.
        EXPECT_EQ(host->verticalScrollBar()->value() > writingFlowOriginY, c.scrolled);
    }
}

// Moving the caret or the selection over a page that shows pictures and formulas keeps the items laid out
// (a selection never changes the layout), and the window then shows what a presentation made afresh shows.
TEST_F(WritingPageTest, MovesOverPicturesAndFormulasKeepTheLayout)
{
    // The process number in the name keeps test runs at the same time from writing to one
    // another's picture.
    const QString picture = QDir::temp().filePath(QStringLiteral("tmb-moves-%1.png").arg(QCoreApplication::applicationPid()));
    QImage red(40, 24, QImage::Format_RGB32);
    red.fill(QColor(200, 40, 20));
    ASSERT_TRUE(red.save(picture));
    const std::u16string text = u"A picture ![p](" + picture.toStdU16String() +
                                u") inline, and a line long enough to wrap at the page's width.\n\n"
                                u"A formula $x^2+1$ in a sentence.\n\n$$\nx = 1\n$$\n\n![gone](no-such-file.png)\n\n"
                                u"The end.\n";
    open(text, 500, 400);
    ASSERT_FALSE(page()->presentation()->frame.assets.empty());
    // The picture is decoded in the background; once it arrives the page lays its frame out again with it.
    const auto everyAssetDrawn = [this] {
        const std::vector<TMBPreparedFlowAsset>& assets = page()->presentation()->frame.assets;
        return std::all_of(assets.begin(), assets.end(), [](const TMBPreparedFlowAsset& asset) { return asset.image; });
    };
    placeCaret(0);
    ASSERT_TRUE(QTest::qWaitFor(everyAssetDrawn)) << "the picture shows once decoded";
    // Lets the repaint caused by the picture's arrival finish before the window is captured.
    QTest::qWait(20);
    struct Step {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // The steps follow the document downwards, past a picture, an inline formula, a block formula
    // and a missing file, and then return to the top.
    const Step steps[] = {
        {"right past the picture's text", Qt::Key_Right, Qt::NoModifier},
        {"down a line", Qt::Key_Down, Qt::NoModifier},
        {"down to the formula", Qt::Key_Down, Qt::NoModifier},
        {"a selection in the formula's line", Qt::Key_Right, Qt::ShiftModifier},
        {"a selection down to the block formula", Qt::Key_Down, Qt::ShiftModifier},
        {"the caret down past the missing picture", Qt::Key_Down, Qt::NoModifier},
        {"back left", Qt::Key_Left, Qt::NoModifier},
        {"to the top", Qt::Key_Home, Qt::ControlModifier},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::shared_ptr<const TMBWritingPresentation> before = page()->presentation();
        QTest::keyClick(page(), step.key, step.modifiers);
        QTest::qWait(20);
        const std::shared_ptr<const TMBWritingPresentation> moved = page()->presentation();
        ASSERT_NE(moved, before) << "the move is shown";
        EXPECT_TRUE(moved->frame.items.sameStorage(before->frame.items)) << "the items laid out are kept";
        // Captures what the window has on screen, put together from partial repaints. Drawing the
        // widget again with grab() would hide a region that was not updated.
        const QImage shown = host->screen()->grabWindow(host->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        // A presentation made from nothing, as a page shows it first.
        page()->invalidatePresentation();
        page()->refreshInputPresentation();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page()->presentation()->frame.deferredFrom; }));
        QTest::qWait(20);
        ASSERT_NE(page()->presentation(), moved);
        // The fresh presentation must put the caret at the same place, or the images would differ
        // for a reason other than the painting.
        EXPECT_EQ(page()->presentation()->caret, moved->caret);
        const QImage fresh = host->screen()->grabWindow(host->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(shown == fresh) << "the window shows what a fresh presentation shows";
    }
    ASSERT_TRUE(refusals.empty()) << refusals.front().toStdString();
    QFile::remove(picture);
}

TEST_F(WritingPageTest, PageDownScrollsAwayFromTheCaretAndTypingBringsItBack)
{
    std::u16string text;
    for (int paragraph = 0; paragraph < 40; ++paragraph)
        text += u"Paragraph of the page.\n\n";
    open(text, 700, 300);
    placeCaret(0);
    QTest::keyClick(page(), Qt::Key_PageDown);
    EXPECT_GT(host->verticalScrollBar()->value(), writingFlowOriginY + 100);
    // Page Down scrolls the view and leaves the caret at the start, which is what lets the next
    // key show that typing scrolls back.
    EXPECT_EQ(caret(), 0u);
    QTest::keyClick(page(), Qt::Key_A);
    // Back just far enough to show the first line's caret.
    EXPECT_LE(host->verticalScrollBar()->value(), writingFlowOriginY);
    const QRectF shown = page()->widgetRect(*page()->presentation()->caret);
    EXPECT_TRUE(host->viewport()->rect().contains(page()->mapTo(host->viewport(), shown.topLeft().toPoint())));
}

TEST_F(WritingPageTest, ScrollHostCentresTheFlow)
{
    open(u"Hello\n", 900, 600);
    const int visible = host->viewport()->width();
    // Computed from the viewport's real size and not from the 900 by 600 of the host, as the
    // host's own parts can take some of it.
    const TMBScrollViewport expected = TMBScrollViewportFor(visible, host->viewport()->height(), 56, 680);
    EXPECT_EQ(page()->layoutWidth(), expected.flowWidth);
    // The flow's left edge, x = 0, must appear at the inset that centres the column in the window.
    EXPECT_EQ(page()->widgetRect({.x = 0, .y = 0, .width = 1, .height = 1}).x(), expected.inset);
    // A single short line still gets a page that fills the viewport.
    EXPECT_GE(page()->height(), host->viewport()->height());
}

TEST_F(WritingPageTest, DrawsThePage)
{
    open(u"# A heading\n\nSome *emphasis* and **strong** text, with `code`.\n\n- one\n- two\n", 900, 400);
    placeCaret(3);
    const QImage image = host->grab().toImage();
    // Something other than the background was drawn where the text stands.
    const QColor background = image.pixelColor(2, 2);
    bool inked = false;
    // Looks through the area of the first lines and stops at the first pixel that differs from the
    // corner, which lies in the empty margin.
    for (int y = 40; y < 120 && !inked; ++y) {
        for (int x = 100; x < 400 && !inked; ++x) {
            inked = image.pixelColor(x, y) != background;
        }
    }
    EXPECT_TRUE(inked);
}

// Records the rectangles a widget is asked to paint.
class PaintRecorder : public QObject {
public:
    std::vector<QRect> rects;

    // Notes the bounding rectangle of each paint and passes the event on, so recording does not
    // change what is drawn.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        }
        return false;
    }
};

TEST_F(WritingPageTest, EditsRepaintOnlyWhatChangedAndThePageMatchesAFreshPaint)
{
    std::u16string text;
    for (int k = 0; k < 6; ++k) {
        text += u"A paragraph of the page, number " + std::u16string(1, char16_t(u'1' + k)) + u".\n\n";
    }
    text += u"- a list item\n\n```\ncode here\n```\n\nThe end.\n";
    open(text, 900, 600);
    PaintRecorder recorder;
    page()->installEventFilter(&recorder);
    placeCaret(writing().find(u"number 3") + 3);
    // Lets the repaint from placing the caret happen now, so that it is not counted for the first
    // step.
    QTest::qWait(20);
    // The flag is set for changes within one line. Moves between lines and edits across them may
    // repaint more, so their bands are not measured.
    struct Step {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool withinALine; // the repainted band stays within about a line
    };
    const Step steps[] = {
        {"a letter typed", Qt::Key_X, Qt::NoModifier, true},
        {"another letter", Qt::Key_Y, Qt::NoModifier, true},
        {"a letter deleted", Qt::Key_Backspace, Qt::NoModifier, true},
        {"the caret moved right", Qt::Key_Right, Qt::NoModifier, true},
        {"a selection made", Qt::Key_Right, Qt::ShiftModifier, true},
        {"the caret moved down", Qt::Key_Down, Qt::NoModifier, false},
        {"a letter typed on the next line", Qt::Key_Z, Qt::NoModifier, true},
        {"a selection over lines", Qt::Key_Down, Qt::ShiftModifier, false},
        {"the selection typed over", Qt::Key_W, Qt::NoModifier, false},
    };
    const int lineBand = 80; // a line with the slack around it
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        recorder.rects.clear();
        QTest::keyClick(page(), step.key, step.modifiers);
        // Gives the event loop time to deliver the paint, which Qt puts off until after the key is
        // handled.
        QTest::qWait(20);
        ASSERT_FALSE(recorder.rects.empty()) << "the change is painted";
        if (step.withinALine) {
            for (const QRect& rect : recorder.rects) {
                EXPECT_LE(rect.height(), lineBand) << "only the changed band is painted";
            }
        }
        // What the window shows after the partial paints equals the whole page painted afresh.
        const QImage shown = host->screen()->grabWindow(host->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        // grab() paints the whole host anew, while the capture above shows what the partial paints
        // left. A band that was too small would leave old pixels behind and make the two differ.
        const QImage fresh = host->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh) << "the window shows the current page";
    }
    // The recorder is a local, so the page lets go of it before it is destroyed.
    page()->removeEventFilter(&recorder);
}

} // namespace
} // namespace TMB
