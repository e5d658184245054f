// Export and publishing from the application: HTML and PDF exports written to the chosen file, a
// document published as PDF, site and EPUB into the chosen folder, and a folder with a saved profile
// published again into its output folder, replacing what stood there.

#include "TMBCore/publish/TMBPublish.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPdfDocument>

#include <gtest/gtest.h>

namespace TMB {
namespace {

TMBWritingDocument* open(Testing::Workspace& workspace, const QString& path)
{
    TMBWritingDocument* document = nullptr;
    workspace.controller.openDocumentWithContentsOfFile(
        path, true, [&](TMBDocument* opened, bool, auto) { document = dynamic_cast<TMBWritingDocument*>(opened); });
    return document;
}

bool send(TMBWritingDocument* document, QLatin1StringView command)
{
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
    const Case cases[] = {
        {"HTML", Command::exportHTML, QStringLiteral("out.html"), "<!doctype html>"},
        {"PDF", Command::exportPDF, QStringLiteral("out.pdf"), "%PDF-"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        workspace.panels->saveLocations.push_back(workspace.folder.filePath(test.file));
        EXPECT_TRUE(send(document, test.command));
        const QByteArray written = Testing::Workspace::read(workspace.folder.filePath(test.file));
        EXPECT_TRUE(written.startsWith(test.begins)) << written.left(40).toStdString();
    }
    EXPECT_TRUE(Testing::Workspace::read(workspace.folder.filePath(QStringLiteral("out.html"))).contains("<em>text</em>"));
    EXPECT_TRUE(workspace.panels->errors.empty());
}

TEST(WritingDocumentPublish, PublishDocumentWritesThePublicationsIntoTheChosenFolder)
{
    Testing::Workspace workspace;
    TMBWritingDocument* document = open(workspace, workspace.write(QStringLiteral("essay.md"), "# Essay\n\nWords.\n"));
    ASSERT_NE(document, nullptr);
    const QString out = workspace.folder.filePath(QStringLiteral("out"));
    workspace.panels->openLocations = {out};
    // A site already there is replaced, not merged into.
    ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/essay/stale")));
    EXPECT_TRUE(send(document, Command::publishDocument));
    EXPECT_TRUE(workspace.panels->errors.empty()) << workspace.panels->errors.front().description.toStdString();
    EXPECT_TRUE(Testing::Workspace::read(out + QStringLiteral("/essay.pdf")).startsWith("%PDF-"));
    EXPECT_TRUE(Testing::Workspace::read(out + QStringLiteral("/essay.epub")).startsWith("PK"));
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/essay/index.html")));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/essay/stale")));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"essay", "essay.epub", "essay.pdf"}))
        << "no temporary item is left";
    EXPECT_EQ(document->presentingWindows().front()->statusText(),
              QStringLiteral("Published essay.pdf, essay and essay.epub in %1.").arg(out));
}

// The pixels of every page of a PDF file at 72 dpi that are plainly red.
int redPixels(const QString& pdf)
{
    QPdfDocument document;
    if (document.load(pdf) != QPdfDocument::Error::None)
        return -1;
    int red = 0;
    for (int page = 0; page < document.pageCount(); ++page) {
        const QImage image = document.render(page, document.pagePointSize(page).toSize());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                red += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
            }
    }
    return red;
}

// The publication reads pictures as the window does: every format Qt's image readers know, not PNG
// alone.
TEST(WritingDocumentPublish, ThePublishedPDFCarriesPicturesInEveryFormatThePageShows)
{
    for (const char* format : {"png", "jpg", "webp", "tiff"}) {
        SCOPED_TRACE(format);
        Testing::Workspace workspace;
        const QString name = QStringLiteral("red.") + QString::fromLatin1(format);
        QImage red(120, 80, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(workspace.folder.filePath(name), format));
        TMBWritingDocument* document =
            open(workspace, workspace.write(QStringLiteral("essay.md"), "Before.\n\n![red](" + name.toUtf8() + ")\n"));
        ASSERT_NE(document, nullptr);
        const QString out = workspace.folder.filePath(QStringLiteral("out"));
        workspace.panels->openLocations = {out};
        EXPECT_TRUE(send(document, Command::publishDocument));
        EXPECT_GT(redPixels(out + QStringLiteral("/essay.pdf")), 120 * 80 / 2) << "the picture is printed at its size";
    }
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
    ASSERT_NE(workspace.controller.openFolder(project, &error), nullptr);
    TMBWritingDocument* document = open(workspace, chapter);
    ASSERT_NE(document, nullptr);
    QWidget* window = document->presentingWindows().front();
    const TMBActionRequest again{.action = QString(Command::publishProjectAgain), .tag = 0};
    EXPECT_FALSE(TMBActionDispatcher::shared().validate(again, window)) << "no profile saved yet";

    const Loftra::TMBProjectSettingsFile settings(project.toStdString());
    ASSERT_TRUE(settings.setPublishProfile({{"output", "Published"}}, std::nullopt));
    EXPECT_TRUE(TMBActionDispatcher::shared().send(again, window));
    EXPECT_EQ(document->presentingWindows().front()->statusText(),
              QStringLiteral("Published Book.pdf, Book and Book.epub in Published."));
    EXPECT_TRUE(Testing::Workspace::read(project + QStringLiteral("/Published/Book.pdf")).startsWith("%PDF-"));
    EXPECT_TRUE(QFileInfo::exists(project + QStringLiteral("/Published/Book/index.html")));
}

} // namespace
} // namespace TMB
