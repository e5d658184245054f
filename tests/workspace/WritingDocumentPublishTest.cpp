// Export and publishing from the application: HTML and PDF exports written to the chosen file, the
// publish window of a document (its "Before Publish" version and its own settings), of a folder (its
// chapter order and profile) and of chosen files, the window's controls and exports, and a folder with
// a saved profile published again into its output folder, replacing only what it wrote there.

#include "TMBCore/publish/TMBPublish.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBPublishWindow.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPdfDocument>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Sends export and publish commands to a document's window through the action dispatcher and
// checks the files, status sentences and settings that result. A test writes Markdown, opens it,
// queues the panel answers and only then sends the command. Exports from the document, preview
// builds and repeated publications finish later, so the tests turn the event loop until a file, a
// sentence or the rebuild flag shows the end. The fixture shares a document store on disk for the
// length of a test, which gives documents their identity and keeps their versions.
TMBWritingDocument* open(Testing::Workspace& workspace, const QString& path)
{
    TMBWritingDocument* document = nullptr;
    workspace.controller.openDocumentWithContentsOfFile(
        path, true, [&](TMBDocument* opened, bool, auto) { document = dynamic_cast<TMBWritingDocument*>(opened); });
    return document;
}

bool send(TMBWritingDocument* document, QLatin1StringView command)
{
    // The document needs a window, since front() of an empty list is undefined; open() asks for
    // display for that reason.
    return TMBActionDispatcher::shared().send({.action = QString(command), .tag = 0},
                                              document->presentingWindows().front());
}

TEST(WritingDocumentPublish, ExportsWriteTheChosenFile)
{
    Testing::Workspace workspace;
    TMBWritingDocument* document = open(workspace, workspace.write(QStringLiteral("notes.md"), "# Notes\n\nSome *text*.\n"));
    ASSERT_NE(document, nullptr);
    struct Case {
        const char* name;
        QLatin1StringView command;
        QString file;
        QByteArray begins;
    };
    // The first bytes tell a finished export from an empty file or one of the wrong format.
    const Case cases[] = {
        {"HTML", Command::exportHTML, QStringLiteral("out.html"), "<!doctype html>"},
        {"PDF", Command::exportPDF, QStringLiteral("out.pdf"), "%PDF-"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each pass queues one path and its export takes it, so the HTML cannot land in out.pdf.
        workspace.panels->saveLocations.push_back(workspace.folder.filePath(test.file));
        EXPECT_TRUE(send(document, test.command));
        // The export runs off the main thread and writes the file whole, at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(workspace.folder.filePath(test.file)); }, 30'000));
        const QByteArray written = Testing::Workspace::read(workspace.folder.filePath(test.file));
        EXPECT_TRUE(written.startsWith(test.begins)) << written.left(40).toStdString();
    }
    // The source says *text*, so the em element shows that the Markdown was converted and not just
    // wrapped in a page.
    EXPECT_TRUE(Testing::Workspace::read(workspace.folder.filePath(QStringLiteral("out.html"))).contains("<em>text</em>"));
    EXPECT_TRUE(workspace.panels->errors.empty());
}

TEST(WritingDocumentPublish, PublishFolderAgainNeedsAProfileAndWritesIntoItsOutput)
{
    Testing::Workspace workspace;
    const QString project = workspace.folder.filePath(QStringLiteral("Book"));
    ASSERT_TRUE(QDir().mkpath(project));
    const QString chapter = project + QStringLiteral("/one.md");
    {
        QFile file(chapter);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# One\n\nText.\n");
    }
    TMBDocumentError error;
    // Opened before the chapter, so that the chapter joins this folder and the command has a
    // project to publish.
    ASSERT_NE(workspace.controller.openFolder(project, &error), nullptr);
    TMBWritingDocument* document = open(workspace, chapter);
    ASSERT_NE(document, nullptr);
    QWidget* window = document->presentingWindows().front();
    const TMBActionRequest again{.action = QString(Command::publishProjectAgain), .tag = 0};
    // validate only asks whether the command is available; nothing is published here.
    EXPECT_FALSE(TMBActionDispatcher::shared().validate(again, window)) << "no profile saved yet";

    const Loftra::TMBProjectSettingsFile settings(project.toStdString());
    // Written straight into the project's settings while the folder is open, so the command has to
    // find the profile without anything being reopened. The relative output name becomes a
    // subfolder of the project.
    ASSERT_TRUE(settings.setPublishProfile({{"output", "Published"}}, std::nullopt));
    EXPECT_TRUE(TMBActionDispatcher::shared().send(again, window));
    // The publication runs off the main thread; its sentence arrives through the event loop.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The PDF, the site folder and the EPUB all take their name from the project folder,
            // Book.
            return document->presentingWindows().front()->statusText() ==
                   QStringLiteral("Published Book.pdf, Book and Book.epub in Published.");
        },
        30'000))
        << document->presentingWindows().front()->statusText().toStdString();
    EXPECT_TRUE(Testing::Workspace::read(project + QStringLiteral("/Published/Book.pdf")).startsWith("%PDF-"));
    // The site is a folder inside the output, so its start page lies one level deeper than the
    // PDF.
    EXPECT_TRUE(QFileInfo::exists(project + QStringLiteral("/Published/Book/index.html")));
}

// The document's publish window, shown at once, once it shows its first snapshot.
TMBPublishWindow* shownPublishWindow(TMBWritingDocument* document)
{
    TMBPublishWindow* window = document->publishWindow();
    // Checked without waiting: the command has to put the window up before it returns, and only
    // the pages may come later.
    if (!window || !window->isVisible()) {
        ADD_FAILURE() << "no publish window shows";
        return nullptr;
    }
    // All three conditions are needed. The flag alone says nothing about loaded pages, and an
    // equal number of thumbnails shows that their list has caught up with the PDF.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !window->isRebuilding() && window->pdfDocument()->pageCount() > 0 &&
                     window->thumbnailCount() == window->pdfDocument()->pageCount(); },
        20'000));
    // Returned even after a timeout, because EXPECT records the failure and goes on.
    return window;
}

void clickButton(QWidget* window, const QString& title)
{
    // The title has to match exactly, including the single ellipsis character in "Export PDF…".
    // The first match is clicked; a missing button is recorded as a failure but does not stop the
    // test.
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == title)
            return QTest::mouseClick(button, Qt::LeftButton);
    }
    ADD_FAILURE() << "no button " << title.toStdString();
}

// A control of the sidebar by its label.
template <typename Control = QLineEdit>
Control* field(QWidget* window, const char* label)
{
    // Searches by type and accessible name together, so "Preset" is found only when the caller
    // asks for a QComboBox.
    for (Control* control : window->findChildren<Control*>()) {
        if (control->accessibleName() == QString::fromUtf8(label))
            return control;
    }
    ADD_FAILURE() << "no control " << label;
    return nullptr;
}

bool waitForRebuild(TMBPublishWindow* window)
{
    // Returns true at once when no rebuild is running, so it is of use only after one has begun.
    return QTest::qWaitFor([&] { return !window->isRebuilding(); }, 20'000);
}

class PublishWindowTest : public ::testing::Test {
protected:
    // Runs before the test body opens a file, so the documents find this store when they need an
    // identity.
    void SetUp() override { TMBSetSharedHistoryStore(&history); }
    void TearDown() override
    {
        // Documents are closed while the store is still shared, since closing may reach for it.
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
        // Objects passed to deleteLater go only when their event is delivered, and no event loop
        // runs here, so the deletions are forced now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Comes last. The pointer leads to a member of the fixture and would dangle once the
        // fixture is destroyed.
        TMBSetSharedHistoryStore(nullptr);
    }

    // A folder "Book" with three chapters, opened as a project.
    QString book()
    {
        const QString project = workspace.folder.filePath(QStringLiteral("Book"));
        // EXPECT and not ASSERT, because the ASSERT macros use a plain return and do not compile
        // in a function that returns a value.
        EXPECT_TRUE(QDir().mkpath(project));
        // The leading digits make the order of file names the reading order, which is the order
        // the publish window shows at first.
        workspace.write(QStringLiteral("Book/1 Start.md"), "# Start\n\nFirst.\n");
        workspace.write(QStringLiteral("Book/2 Middle.md"), "# Middle\n\nSecond.\n");
        workspace.write(QStringLiteral("Book/3 End.md"), "# End\n\nThird.\n");
        TMBDocumentError error;
        EXPECT_NE(workspace.controller.openFolder(project, &error), nullptr);
        return project;
    }

    // Kept apart from the workspace folder, so the store's own files do not lie among the
    // documents.
    QTemporaryDir storeFolder;
    std::shared_ptr<Loftra::TMBDocumentStore> store =
        Loftra::TMBDocumentStore::open(QFile::encodeName(storeFolder.path()).toStdString());
    // Members are destroyed in reverse order: first the workspace with its controller, then this
    // history, then the store and its folder. Moving the workspace above would let the controller
    // outlive the history.
    TMBDocumentStoreHistory history{store};
    Testing::Workspace workspace;
};

TEST_F(PublishWindowTest, PublishDocumentShowsItsPagesAndKeepsItsSettings)
{
    TMBWritingDocument* document = open(workspace, workspace.write(QStringLiteral("essay.md"), "# Essay\n\nWords.\n"));
    ASSERT_NE(document, nullptr);
    // Dereferenced further down, and the lookup of saved versions depends on it, so the test stops
    // here without one.
    ASSERT_TRUE(document->documentUUID());
    EXPECT_TRUE(send(document, Command::publishDocument));
    TMBPublishWindow* window = shownPublishWindow(document);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tambrel — Publish"));
    EXPECT_GE(window->pdfDocument()->pageCount(), 1);
    // A single document is listed with its extension, while the chapters of a folder are listed
    // without it.
    EXPECT_EQ(window->chapterRows(), QStringList{QStringLiteral("1. essay.md")});
    EXPECT_EQ(window->statusText(),
              QStringLiteral("Snapshot ready. Pending changes are captured by the next Update Preview."));
    EXPECT_TRUE(workspace.panels->errors.empty());

    // Versions go through a queue. Asking the store before the queue is empty could miss the one
    // just made.
    ASSERT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(10)));
    bool beforePublish = false;
    // Other versions may stand beside it, so the name is looked for in the whole list.
    for (const auto& version : store->savedVersionSummariesForDocumentUUID(document->documentUUID()->toStdString()))
        beforePublish = beforePublish || version.name == "Before Publish";
    EXPECT_TRUE(beforePublish);

    // A preset applies at once and is kept for the document; the next window starts from it.
    auto* preset = field<QComboBox>(window, "Preset");
    ASSERT_NE(preset, nullptr);
    preset->setCurrentIndex(preset->findText(QStringLiteral("Manual")));
    // Called directly, so the test does not depend on which combo box signal the window listens
    // to.
    window->presetChanged();
    // Nobody typed a margin, so 52 can only have come from the preset.
    EXPECT_EQ(field(window, "Margin (pt)")->text(), QStringLiteral("52")) << "the margin field";
    EXPECT_TRUE(send(document, Command::publishDocument));
    // Fetched again, because the second command may replace the window and leave the old pointer
    // invalid.
    window = shownPublishWindow(document);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->controller().settings().text("preset"), "Manual");
}

TEST_F(PublishWindowTest, TheWindowsControlsAndExports)
{
    TMBWritingDocument* document = open(workspace, workspace.write(QStringLiteral("essay.md"), "# Essay\n\nWords.\n"));
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(send(document, Command::publishDocument));
    TMBPublishWindow* window = shownPublishWindow(document);
    ASSERT_NE(window, nullptr);

    const QString pdf = workspace.folder.filePath(QStringLiteral("out.pdf"));
    workspace.panels->saveLocations.push_back(pdf);
    clickButton(window, QStringLiteral("Export PDF…"));
    // Read without waiting, because this export writes the pages already built. Equal bytes show
    // that it does not build them a second time.
    EXPECT_EQ(Testing::Workspace::read(pdf).toStdString(), *window->controller().displayedPDFData());

    const QString site = workspace.folder.filePath(QStringLiteral("site"));
    // The same path twice: the first export creates the folder, and the second finds it there and
    // is refused.
    workspace.panels->saveLocations = {site, site};
    clickButton(window, QStringLiteral("Export HTML…"));
    EXPECT_EQ(window->statusText(), QStringLiteral("HTML exported. Open index.html to browse and search offline."));
    EXPECT_TRUE(QFileInfo::exists(site + QStringLiteral("/index.html")));
    clickButton(window, QStringLiteral("Export HTML…"));
    EXPECT_EQ(window->statusText(),
              QStringLiteral("Choose a new HTML folder. Existing files and folders are never replaced."));

    // A margin outside the range is refused in the status line; the displayed pages stay.
    const std::string displayed = *window->controller().displayedPDFData();
    auto* margin = field(window, "Margin (pt)");
    // 30 lies below the lower limit of 44 points.
    margin->setText(QStringLiteral("30"));
    clickButton(window, QStringLiteral("Update Preview"));
    ASSERT_TRUE(waitForRebuild(window));
    // Events still waiting when the flag drops are handled here, so that the status line is final
    // before it is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->statusText(), QStringLiteral("Use a page margin from 44 to 120 points."));
    EXPECT_EQ(*window->controller().displayedPDFData(), displayed);

    // A logo that is not PNG or JPEG is refused; clearing says so.
    workspace.panels->openLocations = {workspace.write(QStringLiteral("logo.gif"), "GIF89a")};
    clickButton(window, QStringLiteral("Choose Logo…"));
    EXPECT_EQ(window->statusText(), QStringLiteral("Choose a PNG or JPEG logo."));
    clickButton(window, QStringLiteral("Clear"));
    EXPECT_EQ(window->statusText(), QStringLiteral("Logo cleared. Update Preview to apply it."));
}

TEST_F(PublishWindowTest, PublishFolderUsesAndKeepsTheFoldersOrderAndProfile)
{
    const QString project = book();
    // The middle chapter is the open one, so a list that begins with "1 Start" has to come from
    // the folder and not from the current document.
    TMBWritingDocument* document = open(workspace, project + QStringLiteral("/2 Middle.md"));
    ASSERT_NE(document, nullptr);
    // No such file exists. If the command asked for files inside a project, this answer would
    // spoil the chapter rows checked below.
    workspace.panels->openLocations = {QStringLiteral("/never/asked.md")};
    EXPECT_TRUE(send(document, Command::publishProject));
    TMBPublishWindow* window = shownPublishWindow(document);
    ASSERT_NE(window, nullptr);
    // Each row is its position, a dot and the file name without extension, so "1 Start.md" in
    // first place reads "1. 1 Start".
    EXPECT_EQ(window->chapterRows(),
              (QStringList{QStringLiteral("1. 1 Start"), QStringLiteral("2. 2 Middle"), QStringLiteral("3. 3 End")}));
    // The test sets no identifier, so the controller has to start with one made for this folder.
    EXPECT_TRUE(window->controller().settings().text("identifier").starts_with("urn:uuid:"));

    struct Move {
        const char* name;
        int select;
        const char* button;
        QStringList rows;
    };
    // The cases run in turn on one window, each starting from the rows the last one left. Middle
    // goes up, the two moves at the ends change nothing, and the last move brings back the first
    // order. Positions are counted anew each time: "2. 2 Middle" becomes "1. 2 Middle".
    const Move moves[] = {
        {"up from the second row", 1, "Move Up",
         {QStringLiteral("1. 2 Middle"), QStringLiteral("2. 1 Start"), QStringLiteral("3. 3 End")}},
        {"up from the first row does nothing", 0, "Move Up",
         {QStringLiteral("1. 2 Middle"), QStringLiteral("2. 1 Start"), QStringLiteral("3. 3 End")}},
        {"down from the last row does nothing", 2, "Move Down",
         {QStringLiteral("1. 2 Middle"), QStringLiteral("2. 1 Start"), QStringLiteral("3. 3 End")}},
        {"down from the first row", 0, "Move Down",
         {QStringLiteral("1. 1 Start"), QStringLiteral("2. 2 Middle"), QStringLiteral("3. 3 End")}},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        // Rows count from zero, so 1 selects the second chapter. The row is set in each pass,
        // because the selection left by the move before is not the one the case needs.
        window->findChild<QListWidget*>(QStringLiteral("TMBPublishChapters"))->setCurrentRow(move.select);
        clickButton(window, QString::fromUtf8(move.button));
        EXPECT_EQ(window->chapterRows(), move.rows);
    }
    // The table ends in the order of the file names. One more move makes the saved order differ
    // from it, so the check below can tell the two apart.
    window->findChild<QListWidget*>(QStringLiteral("TMBPublishChapters"))->setCurrentRow(1);
    clickButton(window, QStringLiteral("Move Up"));
    EXPECT_EQ(window->statusText(), QStringLiteral("Chapter order changed. Update Preview to capture the new order."));
    // A settings object of its own reads what the folder keeps, independent of what the window
    // holds in memory.
    const Loftra::TMBProjectSettingsFile settings(project.toStdString());
    const auto order = settings.chapterURLs();
    // Stops the test before order[0] is read from a list that may be too short.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].filename(), "2 Middle.md") << "the folder keeps the new order";
    const auto profile = settings.publishProfile();
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->profile.value("identifier", std::string()).starts_with("urn:uuid:"));
    // The test names no output folder, so this value was filled in before the profile was saved.
    EXPECT_EQ(profile->profile.value("output", std::string()), "Published");

    // Now the folder publishes again without a window, in the saved order, off the main thread: the
    // command returns before the publication is done, and its sentence arrives through the event loop.
    const QString published = QStringLiteral("Published Book.pdf, Book and Book.epub in Published.");
    EXPECT_TRUE(send(document, Command::publishProjectAgain));
    // Read before the event loop turns again, so the sentence cannot have arrived; finding it here
    // would mean that the command had waited for the publication.
    EXPECT_NE(document->presentingWindows().front()->statusText(), published);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return document->presentingWindows().front()->statusText() == published; }, 30'000))
        << document->presentingWindows().front()->statusText().toStdString();
    EXPECT_TRUE(Testing::Workspace::read(project + QStringLiteral("/Published/Book.pdf")).startsWith("%PDF-"));
}

TEST_F(PublishWindowTest, PublishFolderOutsideAProjectAsksForMarkdownFiles)
{
    const QString first = workspace.write(QStringLiteral("a.md"), "# A\n");
    const QString second = workspace.write(QStringLiteral("b.markdown"), "# B\n");
    TMBWritingDocument* document = open(workspace, first);
    ASSERT_NE(document, nullptr);
    // One valid document and one PDF: a single file of the wrong kind refuses the whole choice.
    workspace.panels->openLocations = {first, workspace.write(QStringLiteral("c.pdf"), "%PDF-")};
    EXPECT_TRUE(send(document, Command::publishProject));
    EXPECT_EQ(document->presentingWindows().front()->statusText(),
              QStringLiteral("Choose Markdown documents for the project."));
    // A refused choice must not leave a publish window behind.
    EXPECT_EQ(document->publishWindow(), nullptr);

    // Chosen against the order of the names, so b in first place shows that the rows follow the
    // choice. It also shows that .markdown is accepted like .md.
    workspace.panels->openLocations = {second, first};
    EXPECT_TRUE(send(document, Command::publishProject));
    TMBPublishWindow* window = shownPublishWindow(document);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->chapterRows(), (QStringList{QStringLiteral("1. b"), QStringLiteral("2. a")}));
}

TEST_F(PublishWindowTest, ThePreviewIsBuiltWhileTheWriterTypes)
{
    TMBWritingDocument* document = open(workspace, workspace.write(QStringLiteral("essay.md"), "Words\n"));
    ASSERT_NE(document, nullptr);
    // The builder's pages wait for the test, so the build is surely running while the writer types.
    static std::atomic<bool> released;
    released = false;
    auto controller = std::make_unique<Loftra::TMBPublishController>(
        std::vector<Loftra::TMBPublishChapterInput>{{.data = "# Chapter\n", .title = "Chapter"}});
    // Set before the controller moves into the window and the build starts, so the first chapter
    // already meets the wait.
    controller->setChapterPaginator([](const Loftra::TMBLoftraSession& session,
                                       const Loftra::TMBPublishSettings& settings, const Loftra::TMBPrintPage& page,
                                       const Loftra::TMBPageSink& sink) {
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Once released, the usual paginator does the work, so the preview at the end is a real
        // one.
        Loftra::TMBPaginateChapter(session, settings, page, sink);
    });
    TMBPublishWindow window(std::move(controller), *workspace.panels);
    // Only EXPECT checks stand between this start and the release. An ASSERT that failed there
    // would leave the test with the builder still waiting.
    window.rebuildPreview();
    EXPECT_TRUE(window.isRebuilding());

    TMBWritingWindow* writing = document->presentingWindows().front();
    writing->show();
    QWidget* page = writing->writingPage()->widget();
    page->setFocus();
    QTest::keyClicks(page, QStringLiteral("Typed "));
    // The text has to be in the document already, which it could not be if the build held up the
    // main thread.
    EXPECT_TRUE(document->sessionMarkdownData().contains("Typed ")) << document->sessionMarkdownData().toStdString();
    // The build is still running after the keys were handled, so the typing really happened during
    // it.
    EXPECT_TRUE(window.isRebuilding());

    released = true;
    ASSERT_TRUE(waitForRebuild(&window));
    // Lets events that are still queued run before the result is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.controller().displayedPDFData());
}

// The plainly red pixels of every page of a PDF at 72 dpi.
int redPixels(QPdfDocument& document)
{
    int red = 0;
    for (int page = 0; page < document.pageCount(); ++page) {
        // Page sizes are in points of 1/72 inch, and using them as pixel sizes gives one pixel per
        // point.
        const QImage image = document.render(page, document.pagePointSize(page).toSize());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The comparison adds 1 or 0. The limits leave room for the small colour shifts of
                // JPEG, where 254, 0, 0 still counts, while a blended edge such as 255, 128, 128
                // does not.
                red += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
            }
        }
    }
    return red;
}

// The publication reads pictures as the page does, through Qt's image readers: every format they know,
// not PNG alone.
TEST_F(PublishWindowTest, ThePublishedPDFCarriesPicturesInEveryFormatThePageShows)
{
    for (const char* format : {"png", "jpg", "webp", "tiff"}) {
        SCOPED_TRACE(format);
        const QString name = QStringLiteral("red.") + QString::fromLatin1(format);
        QImage red(120, 80, QImage::Format_RGB32);
        red.fill(Qt::red);
        // Saving fails when Qt has no writer for the format, and the test then stops here instead
        // of publishing an essay without its picture.
        ASSERT_TRUE(red.save(workspace.folder.filePath(name), format));
        const QString essay = QStringLiteral("essay-") + QString::fromLatin1(format) + QStringLiteral(".md");
        TMBWritingDocument* document =
            open(workspace, workspace.write(essay, "Before.\n\n![red](" + name.toUtf8() + ")\n"));
        ASSERT_NE(document, nullptr);
        EXPECT_TRUE(send(document, Command::publishDocument));
        TMBPublishWindow* window = shownPublishWindow(document);
        ASSERT_NE(window, nullptr);
        // At one pixel per point the picture covers up to 120 × 80 = 9600 red pixels. Asking for
        // more than 4800 allows for losses at the edges, while a missing picture gives none and a
        // much smaller one too few.
        EXPECT_GT(redPixels(*window->pdfDocument()), 120 * 80 / 2) << "the picture is printed at its size";
        // Closed so that the windows of the four formats do not pile up on the screen.
        window->close();
    }
}

} // namespace
} // namespace TMB
