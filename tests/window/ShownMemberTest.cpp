// A folder window switching between members: each member's scroll position, way back and folded
// headings survive switching away and back; a link from one member into another leaves the way back;
// Back returns to the exact place; unfinished input blocks a switch; the window keeps its writing mode.

#include "TMBCore/window/TMBWindowWorkspace.h"
#include "support/QtTestApplication.h"
#include "window/FakeShownDocument.h"

#include <QAbstractScrollArea>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Builds a member with three headings: the title at index 0, Start at 1 and End at 2. The headings
// are capitalised and the link texts are not, so a search for "Start" or "End" finds the heading
// and one for "the start" finds the link.
std::u16string longDocument(const std::u16string& title)
{
    std::u16string text = u"# " + title + u"\n\n## Start\n\n";
    // Enough paragraphs to make the page much taller than the 600 point window, so that scroll
    // positions can differ.
    for (int paragraph = 0; paragraph < 80; ++paragraph)
        text += u"A paragraph of plain prose that fills the page line after line.\n\n";
    text += u"## End\n\nSee [the start](#start) and [B's end](b.md#end).\n";
    return text;
}

// Stands in for the workspace: shows the file it is asked to open in the test's folder window.
struct FolderWorkspace final : TMBWindowWorkspace {
    // The path is noted even when no member has it. The way back is recorded after the switch, and
    // only if the switch succeeded, because the back stack belongs to the member on show: recorded
    // earlier, it would land on the stack of the member being left.
    void openDocumentAt(const QString& path, const std::optional<Loftra::TMBRevealLocation>& location,
                        TMBWritingWindow* from) override
    {
        opened.append(path);
        for (FakeShownDocument* member : members)
            if (member->path == path && window->showDocument(member, location))
                window->recordBackFromWindow(from);
    }
    QStringList backlinksToDocument(const QString&) override { return {}; }
    // Only notes the path; the window keeps showing what it showed.
    void openDocument(const QString& path) override { opened.append(path); }
    // The callback is dropped, so the window hears of no project changes during these tests.
    void onProjectChanged(const QString&, QObject*, std::function<void()>) override {}
    void onProjectChaptersChanged(const QString&, QObject*, std::function<void()>) override {}
    // The order of the members is the order of the chapters in the project outline.
    QStringList chapterPathsForProject(const QString&) override
    {
        QStringList paths;
        for (const FakeShownDocument* member : members)
            paths.append(member->path);
        return paths;
    }
    // The member's headings, each with its title lower-cased as its anchor.
    std::vector<TMBOutlineHeading> headingsForDocument(const QString& path) override
    {
        // Stays empty for a path that belongs to no member.
        std::vector<TMBOutlineHeading> headings;
        for (FakeShownDocument* member : members)
            if (member->path == path)
                headings = TMBOutlineHeadings(*member->session.visualMap());
        for (TMBOutlineHeading& heading : headings)
            heading.slug = heading.title.toLower();
        return headings;
    }

    // The window and the members are borrowed from the fixture, which sets them before the
    // workspace is shared.
    TMBWritingWindow* window = nullptr;
    QList<FakeShownDocument*> members;
    QStringList opened;
};

// Members are built in the order declared, so the folder comes before the documents whose paths
// lie in it. The window comes last and is destroyed first, while the documents and sessions it
// shows still exist.
class ShownMemberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Testing::qtTestApplication();
        // The window starts on the folder's own page, an empty session, and goes back to it when
        // no member is shown.
        window = std::make_unique<TMBWritingWindow>(folderPage, TMBFolderToolbarIdentifier);
        window->setProjectPath(folder.path());
        // Writes the members to disk with their baseline bytes, so their paths name real files.
        // Each file is closed, and so flushed, when it goes out of scope at the end of its round.
        for (FakeShownDocument* member : {&a, &b}) {
            QFile file(member->path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(member->baseline);
        }
        window->resize(900, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        workspace.window = window.get();
        workspace.members = {&a, &b};
        TMBSetSharedWorkspace(&workspace);
    }
    // The shared pointer refers to a member of this fixture, so it is cleared before the fixture
    // goes away.
    void TearDown() override { TMBSetSharedWorkspace(nullptr); }

    int scroll() const { return scroller()->verticalScrollBar()->value(); }
    // Looked up afresh at each call, since the page's widget may change when another member is
    // shown. The result is null if the widget is not a scroll area.
    QAbstractScrollArea* scroller() const
    {
        return qobject_cast<QAbstractScrollArea*>(window->writingPage()->widget());
    }

    QTemporaryDir folder;
    Loftra::TMBLoftraSession folderPage{std::u16string()};
    FakeShownDocument a{longDocument(u"A"), folder.filePath(QStringLiteral("a.md"))};
    FakeShownDocument b{longDocument(u"B"), folder.filePath(QStringLiteral("b.md"))};
    FolderWorkspace workspace;
    std::unique_ptr<TMBWritingWindow> window;
};

TEST_F(ShownMemberTest, ScrollBackStackAndFoldsSurviveSwitchingAwayAndBack)
{
    ASSERT_TRUE(window->showDocument(&a));
    EXPECT_FALSE(window->showsFolderPage());
    // The member is given relative to the project folder, not as the full path.
    EXPECT_EQ(window->restorableShownMember(), std::optional<QString>("a.md"));
    ASSERT_NE(scroller(), nullptr);
    window->showOutline();
    // Row 0 is the title heading, found again at the end under the key "1:A".
    window->toggleOutlineFold(0);
    // A link to a heading of the same member: a way back without a file.
    const std::uint64_t link = a.session.visualMap()->text->view().find(u"the start");
    ASSERT_TRUE(window->openLinkAt(link));
    ASSERT_EQ(window->backStack().size(), 1u);
    // The empty path marks a place in the same member; a link from another file carries that
    // file's path.
    EXPECT_EQ(window->backStack().front(), (TMBBackEntry{.offset = link, .filePath = {}}));
    // The link's heading is revealed first; the writer then scrolls on.
    const std::uint64_t start = a.session.visualMap()->text->view().find(u"Start");
    // The heading is revealed some time after the link is opened. Scrolling before that would let
    // the reveal overwrite the position the test sets.
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.session.visualSelectionSet().active.caret == start; }));
    // A scroll bar cuts a value down to its maximum, so the page must be able to scroll past 900
    // for the number to mean anything later.
    ASSERT_GT(scroller()->verticalScrollBar()->maximum(), 900);
    scroller()->verticalScrollBar()->setValue(900);

    ASSERT_TRUE(window->showDocument(&b));
    // B has a back stack and folds of its own, both empty, although A has one of each at this
    // moment.
    EXPECT_TRUE(window->backStack().empty());
    EXPECT_TRUE(window->foldedHeadings().isEmpty());
    EXPECT_EQ(&window->session(), &b.session);
    EXPECT_EQ(b.presenting, QList<TMBWritingWindow*>{window.get()});

    ASSERT_TRUE(window->showDocument(&a));
    // Waits because the position may come back only once the page has been laid out again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scroll() == 900; })) << scroll();
    EXPECT_EQ(window->backStack().size(), 1u);
    EXPECT_TRUE(window->foldedHeadings().contains(QStringLiteral("1:A")));

    // A null document means no member: the folder's page and its session return.
    ASSERT_TRUE(window->showDocument(nullptr));
    EXPECT_TRUE(window->showsFolderPage());
    EXPECT_EQ(&window->session(), &folderPage);
}

TEST_F(ShownMemberTest, ALinkIntoAnotherMemberLeavesTheWayBackThere)
{
    ASSERT_TRUE(window->showDocument(&a));
    const std::uint64_t link = a.session.visualMap()->text->view().find(u"B's end");
    ASSERT_TRUE(window->openLinkAt(link));
    // The link says b.md, and the workspace is asked for the full path, beside the member that
    // holds the link.
    EXPECT_EQ(workspace.opened, QStringList{b.path});
    EXPECT_EQ(&window->session(), &b.session);
    ASSERT_EQ(window->backStack().size(), 1u);
    // The entry lies on B's stack but points into A: the offset is the link's place in A's visual
    // text.
    EXPECT_EQ(window->backStack().front(), (TMBBackEntry{.offset = link, .filePath = a.path}));
    // The link's heading is revealed: its line selected, the caret at its start.
    const std::uint64_t end = b.session.visualMap()->text->view().find(u"End");
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.session.visualSelectionSet().active.caret == end; }));

    // Back brings A back with the caret at the link.
    window->navigateBack();
    EXPECT_EQ(&window->session(), &a.session);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.session.visualSelectionSet().active.caret == link; }));
    // Going back uses the entry up and adds none for B, so a second Back has nowhere to go.
    EXPECT_TRUE(window->backStack().empty());
}

TEST_F(ShownMemberTest, BackReturnsToTheExactCaretAndScroll)
{
    ASSERT_TRUE(window->showDocument(&a));
    const std::uint64_t link = a.session.visualMap()->text->view().find(u"the start");
    ASSERT_TRUE(window->openLinkAt(link));
    const std::uint64_t start = a.session.visualMap()->text->view().find(u"Start");
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.session.visualSelectionSet().active.caret == start; }));
    EXPECT_EQ(scroll(), 0) << "the heading at the top scrolls to the top";
    window->navigateBack();
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.session.visualSelectionSet().active.caret == link; }));
    // The exact value depends on fonts and layout, so it is kept for comparison instead of being
    // written as a number.
    const int afterBack = scroll();
    EXPECT_GT(afterBack, 0) << "the link near the end is scrolled one third down the page";
    // Back with an empty stack changes nothing.
    window->navigateBack();
    EXPECT_EQ(a.session.visualSelectionSet().active.caret, link);
    EXPECT_EQ(scroll(), afterBack);
}

TEST_F(ShownMemberTest, TheWritingModeBelongsToTheWindow)
{
    ASSERT_TRUE(window->showDocument(&a));
    // Set while A is on show. B has a session of its own that was not told, so the mode must be
    // carried over when the window switches.
    window->setWritingMode(Loftra::TMBWritingMode::cards);
    ASSERT_TRUE(window->showDocument(&b));
    EXPECT_EQ(b.session.mode, Loftra::TMBWritingMode::cards);
}

TEST_F(ShownMemberTest, ShowingTheShownMemberOnlyRevealsTheLocation)
{
    ASSERT_TRUE(window->showDocument(&a));
    a.delegate.commits = 0;
    // The widget's address serves as its identity: the same pointer after the call means the page
    // was kept.
    QWidget* pageBefore = window->writingPage()->widget();
    ASSERT_TRUE(window->showDocument(&a, Loftra::TMBRevealLocation::withHeading(u"end")));
    EXPECT_EQ(window->writingPage()->widget(), pageBefore) << "nothing was rebuilt";
    const std::uint64_t end = a.session.visualMap()->text->view().find(u"End");
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.session.visualSelectionSet().active.caret == end; }));
}

TEST_F(ShownMemberTest, TheProjectOutlineListsTheChaptersAndOpensAnotherAtItsHeading)
{
    ASSERT_TRUE(window->showDocument(&a));
    window->showOutline();
    window->setProjectOutline(true);
    ASSERT_TRUE(window->projectOutline());
    // Flattens the rows to a chapter flag and a title, taken from the row itself for a chapter and
    // from its heading otherwise.
    std::vector<std::pair<bool, QString>> rows;
    for (const TMBProjectOutlineRow& row : window->projectOutlineRows())
        rows.emplace_back(row.chapter, row.chapter ? row.title : row.heading.title);
    // Each chapter is titled by its level-1 heading, which is not listed again.
    EXPECT_EQ(rows, (std::vector<std::pair<bool, QString>>{
                        {true, "A"}, {false, "Start"}, {false, "End"}, {true, "B"}, {false, "Start"}, {false, "End"}}));
    ASSERT_EQ(window->projectOutlineRows().size(), 6u);
    // The index counts the page's headings with the title included: A is 0, Start 1, End 2. Row 5
    // is a heading of B, which is not on the page, so it has no index.
    EXPECT_EQ(window->projectOutlineRows()[2].shownHeading, std::optional<std::size_t>(2)) << "the page's own heading";
    EXPECT_EQ(window->projectOutlineRows()[5].shownHeading, std::nullopt);

    // A heading of the shown chapter moves the caret in the page.
    window->goToProjectRow(1);
    const std::uint64_t start = a.session.visualMap()->text->view().find(u"Start");
    EXPECT_EQ(a.session.visualSelectionSet().active.caret, start);
    EXPECT_TRUE(workspace.opened.isEmpty());

    // One of another chapter opens that chapter at the heading.
    window->goToProjectRow(5);
    EXPECT_EQ(workspace.opened, QStringList{b.path});
    EXPECT_EQ(&window->session(), &b.session);
    const std::uint64_t end = b.session.visualMap()->text->view().find(u"End");
    EXPECT_TRUE(QTest::qWaitFor([&] { return b.session.visualSelectionSet().active.caret == end; }));
    EXPECT_TRUE(window->projectOutline()) << "the scope stays with the window";

    window->setProjectOutline(false);
    EXPECT_FALSE(window->projectOutline());
    // Back in the single scope the outline holds the headings of B, the member now on show: its
    // title, Start and End.
    EXPECT_EQ(window->outlineHeadings().size(), 3u);
}

TEST_F(ShownMemberTest, AnImageOfTheFolderShowsInPlaceOfThePageUntilADocumentIsShown)
{
    const QString cover = folder.filePath(QStringLiteral("cover.png"));
    // The size is what the status text further down reports.
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(cover));
    ASSERT_TRUE(window->showDocument(&a));

    // A refused path has to leave the member on show untouched, which the next line checks.
    EXPECT_FALSE(window->showImageAtPath(a.path)) << "not an image";
    EXPECT_EQ(&window->session(), &a.session);
    ASSERT_TRUE(window->showImageAtPath(cover));
    // While an image is shown no member is, so the window counts as being on the folder's page.
    EXPECT_TRUE(window->showsFolderPage());
    EXPECT_EQ(window->shownImagePath(), cover);
    EXPECT_EQ(window->statusText(), QStringLiteral("Image · 1200 × 800 px"));
    // The [*] is Qt's placeholder for the mark of a modified window; Qt does not display it
    // literally.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("cover.png[*]"));
    EXPECT_FALSE(window->writingPage()->widget()->isVisible());

    ASSERT_TRUE(window->showDocument(&b));
    EXPECT_TRUE(window->shownImagePath().isEmpty());
    EXPECT_TRUE(window->writingPage()->widget()->isVisible());

    // A document window has no image page.
    Loftra::TMBLoftraSession own{u"Text\n"};
    // Made without the folder toolbar, over a session of its own.
    TMBWritingWindow single(own);
    EXPECT_FALSE(single.showImageAtPath(cover));
}

} // namespace
} // namespace TMB
