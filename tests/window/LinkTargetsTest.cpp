// Opening links: where each kind of destination leads (opened outside, opened inside at a heading,
// scrolled to within the document, or refused with a sentence; programs and desktop launchers never),
// and Ctrl+Return and Ctrl+click on a real window's page.

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBLinkTargets.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "support/QtTestApplication.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace TMB {
namespace {

// Stands in for the desktop while a test runs: records the addresses it was asked to open.
struct OpenedUrls {
    // The installed function holds this object's address, so the object must stay where it was
    // made for as long as the function is in place.
    OpenedUrls()
    {
        TMBSetDesktopOpener([this](const QUrl& url) { opened.append(url); });
    }
    // The recording function would write into a destroyed object, so it has to be replaced here.
    // What comes back is the real desktop, not whatever opener was set before, so two of these
    // must not overlap.
    ~OpenedUrls() { TMBSetDesktopOpener([](const QUrl& url) { QDesktopServices::openUrl(url); }); }
    QList<QUrl> opened;
};

void writeFile(const QString& path, QFileDevice::Permissions permissions)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each file gets this same script text, figure.png included, so differing results can come
    // only from names and permissions.
    file.write("#!/bin/sh\n");
    file.close();
    // Set after the writing is done, because run.sh is given no write permission.
    file.setPermissions(permissions);
}

TEST(LinkTargets, DestinationsOpenOutsideOrAreRefused)
{
    QTemporaryDir folder;
    const QString document = folder.filePath(QStringLiteral("notes.md"));
    writeFile(folder.filePath(QStringLiteral("figure.png")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(folder.filePath(QStringLiteral("run.sh")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Not executable, unlike run.sh, so its refusal cannot rest on the execute permission.
    writeFile(folder.filePath(QStringLiteral("app.desktop")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(folder.filePath(QStringLiteral("Other.md")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString other = folder.filePath(QStringLiteral("Other.md"));
    const QString programs = QStringLiteral("Links never start programs.");
    struct Case {
        const char* name;
        QString destination;
        bool wiki;
        QString documentPath;
        QString opens; // empty: refused
        QString refusal;
        QString document = {};         // opened in Tambrel
        const char* heading = nullptr; // revealed (in `document`, or in this document)
    };
    // A case expects an address to open, a refusal, or a place inside the application: a document,
    // a heading, or both. The fragment of "Other.md#part-two" is split off as the heading before
    // the file is looked for. figure.png exists on disk, yet from an unsaved document it is
    // refused, since there is no folder to start from.
    const Case cases[] = {
        {"a web address", "https://example.org/a?b=c", false, document, "https://example.org/a?b=c", {}},
        {"a mail address", "mailto:me@example.org", false, document, "mailto:me@example.org", {}},
        {"a file beside the document", "figure.png", false, document,
         QUrl::fromLocalFile(folder.filePath(QStringLiteral("figure.png"))).toString(), {}},
        {"a program beside the document", "run.sh", false, document, {}, programs},
        {"a desktop launcher", "app.desktop", false, document, {}, programs},
        {"a program by file address", QUrl::fromLocalFile(folder.filePath(QStringLiteral("run.sh"))).toString(), false,
         document, {}, programs},
        {"a file on another host", "file://server/share/x.md", false, document, {}, "Only web and mail links open outside Tambrel."},
        {"another scheme", "ssh://host", false, document, {}, "Only web and mail links open outside Tambrel."},
        {"a missing file", "gone.md", false, document, {}, "The linked file does not exist."},
        {"a relative file of an unsaved document", "figure.png", false, {}, {},
         "Save the document to follow links to files beside it."},
        {"a heading of this document", "#intro", false, document, {}, {}, {}, "intro"},
        {"another Markdown file", "Other.md", false, document, {}, {}, other, nullptr},
        {"another Markdown file at a heading", "Other.md#part-two", false, document, {}, {}, other, "part-two"},
        {"a Markdown file by file address", QUrl::fromLocalFile(other).toString() + "#x", false, document, {}, {}, other,
         "x"},
        {"a wiki link", "Other Page", true, document, {}, "Open the document's folder to follow links."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The decision is read from the returned target alone, so this test needs neither the
        // recorder nor a window.
        const TMBLinkTarget target = TMBResolveLink({.destination = test.destination, .wiki = test.wiki}, test.documentPath);
        EXPECT_EQ(target.open ? target.open->toString() : QString(), test.opens);
        EXPECT_EQ(target.refusal, test.refusal);
        EXPECT_EQ(target.document, test.document);
        EXPECT_EQ(target.heading.value_or(QString()), test.heading ? QString::fromUtf8(test.heading) : QString());
        // value_or above turns a missing heading into an empty string, the same as a heading that
        // is present but empty, so presence is checked by itself.
        EXPECT_EQ(target.heading.has_value(), test.heading != nullptr);
    }
}

TEST(LinkTargets, CtrlReturnAndCtrlClickOpenTheLinkOnThePage)
{
    Testing::qtTestApplication();
    // Declared before the window and so destroyed after it, which keeps the recorder in place for
    // the window's whole life.
    OpenedUrls desktop;
    Loftra::TMBLoftraSession session(u"See [the site](https://example.org/) now.\n");
    TMBWritingWindow window(session);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.writingPage()->widget()->setFocus();

    // Offsets count the visible text, "See the site now.", without brackets or address. The link's
    // text runs from 4 to 12, so 1 lies outside it and 6 inside.
    window.session().selectVisualSet(Loftra::TMBPlainSelectionSet({1, 1}));
    window.refreshFromSession();
    // The command counts as handled even though nothing opens: the window answers with a sentence
    // in its status line.
    EXPECT_TRUE(TMBActionDispatcher::shared().send({.action = QString(Command::openLinkAtCaret), .tag = 0}, &window));
    EXPECT_EQ(window.statusText(), QStringLiteral("Place the cursor on a link to open it."));
    EXPECT_TRUE(desktop.opened.isEmpty());

    window.session().selectVisualSet(Loftra::TMBPlainSelectionSet({6, 6})); // in "the site"
    // The selection was changed in the session directly, so the window is brought up to date
    // before it is sent a command.
    window.refreshFromSession();
    EXPECT_TRUE(TMBActionDispatcher::shared().send({.action = QString(Command::openLinkAtCaret), .tag = 0}, &window));
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened.front(), QUrl(QStringLiteral("https://example.org/")));

    // Ctrl+click on the link's text opens it too, and leaves the caret where it was.
    auto* surface = dynamic_cast<TMBWritingInputView*>(window.writingPage()->surface());
    ASSERT_NE(surface, nullptr);
    // Must be read while the caret still stands at 6, since its rectangle is what supplies a point
    // on the link. After the move to 1 it would give a point in "See".
    const QPoint onLink = surface->inputCaretRectangle().center().toPoint();
    // With the caret off the link, the click can find the link only by its own position.
    window.session().selectVisualSet(Loftra::TMBPlainSelectionSet({1, 1}));
    window.refreshFromSession();
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ControlModifier, onLink);
    // One address from the command and one from the click.
    ASSERT_EQ(desktop.opened.size(), 2);
    EXPECT_EQ(window.session().visualSelectionSet().active.caret, 1u);
}

} // namespace
} // namespace TMB
