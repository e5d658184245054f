// The writing document in a real window: strict UTF-8 reading, typing, undo and redo through the
// bridge, saving with identity and mode kept, changes on disk, and the apply operation.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/platform/text/DrawnLines.h"
#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBFileReplacement.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

namespace TMB {
namespace {

using Testing::Workspace;

// Checks a writing document against real files in a temporary folder, comparing the session text,
// the bytes on disk, the saved baseline and the edited state after each kind of change. Text is
// changed by key presses on a shown page or by applyMarkdownData, and other programs are imitated
// with plain writes, renames and attribute calls. Tests that look at identities or recorded
// versions build their documents over the fixture's own history store, without a window. Versions
// reach that store through a queue, so those tests wait for the queue before they read the store.
class WritingDocumentTest : public ::testing::Test {
protected:
    // Opens a file in a shown window and puts the caret at the end of the page.
    TMBWritingDocument* open(const QString& path)
    {
        // Stays null when opening fails or yields another kind of document, which is why callers
        // assert on the result first. It is read straight after the call, so this helper relies on
        // the callback having run by the time the controller returns.
        TMBWritingDocument* opened = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(path, true, [&](TMBDocument* document, bool, auto error) {
            EXPECT_FALSE(error.has_value()) << (error ? error->description.toStdString() : "");
            opened = dynamic_cast<TMBWritingDocument*>(document);
        });
        if (opened) {
            // The local variable hides the static helper of the same name even in its own
            // initializer, so the call has to go through this.
            QWidget* page = this->page(opened);
            // Key presses are sent only once the window is exposed and the page has focus.
            // Ctrl+End then puts the caret after the last character, and the tests count on that:
            // typing "s" into "Base" gives "Bases".
            EXPECT_TRUE(QTest::qWaitForWindowExposed(page->window()));
            page->setFocus();
            QTest::keyClick(page, Qt::Key_End, Qt::ControlModifier);
        }
        return opened;
    }

    static QWidget* page(TMBWritingDocument* document)
    {
        // Needs at least one presenting window. A document from openWithHistory has none until
        // makeWindowControllers is called on it, so this helper suits documents from open().
        return document->presentingWindows().front()->writingPage()->widget();
    }

    static QByteArray sessionBytes(TMBWritingDocument* document) { return document->sessionMarkdownData(); }

    // A document over the test's history store, read from the file and given its path, without a window.
    TMBWritingDocument* openWithHistory(const QString& path)
    {
        // The document is handed to the controller before it is read. Tests that want it gone
        // earlier than the fixture call removeDocument on the controller and do not delete it
        // themselves.
        auto* document = new TMBWritingDocument(&history);
        workspace.controller.addDocument(document);
        TMBDocumentError error;
        // An EXPECT is used because the fatal ASSERT macros return without a value and so cannot
        // stand in a function that returns a pointer.
        EXPECT_TRUE(document->readFromFile(path, TMBMarkdownDocumentType, &error)) << error.description.toStdString();
        // The path is set only after a successful or failed read, as a separate step: readFromFile
        // alone is not relied on to give the document its path.
        document->setFilePath(path);
        return document;
    }

    // A history store of the test's own; declared first, so that it outlives the documents.
    QTemporaryDir storeFolder;
    // Members are built in the order declared and destroyed in reverse. The store needs the folder
    // to exist, the history needs the store, and the workspace with its documents goes first at
    // the end, while all three are still there.
    std::shared_ptr<Loftra::TMBDocumentStore> store =
        Loftra::TMBDocumentStore::open(QFile::encodeName(storeFolder.path()).toStdString());
    TMBDocumentStoreHistory history{store};
    Workspace workspace;
};

TEST_F(WritingDocumentTest, TypeUndoRedoSaveWritesTheSessionText)
{
    const QString path = workspace.write(QStringLiteral("note.md"), "# Note\n\nFirst line");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(document->undoStack().canUndo());

    // Seven letters are typed, and each becomes its own revision with its own undo step, which is
    // what the count of 7 below rests on.
    QTest::keyClicks(page(document), QStringLiteral("andmore"));
    EXPECT_EQ(sessionBytes(document), QByteArray("# Note\n\nFirst lineandmore"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(document->undoStack().count(), 7); // one step per session revision
    EXPECT_EQ(document->undoStack().undoText(), QStringLiteral("Edit Markdown"));

    // Four undos take back e, r, o and m, leaving "and" of "andmore". The one redo that follows
    // brings back the m and nothing more.
    for (int step = 0; step < 4; ++step)
        QTest::keyClick(page(document), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(sessionBytes(document), QByteArray("# Note\n\nFirst lineand"));
    QTest::keyClick(page(document), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sessionBytes(document), QByteArray("# Note\n\nFirst lineandm"));

    // saveDocument reports trouble through the panels rather than through an error argument, so
    // the recorded panel errors are checked to know that the save went through.
    document->saveDocument();
    EXPECT_TRUE(workspace.panels->errors.empty());
    EXPECT_EQ(Workspace::read(path), sessionBytes(document));
    // After a save the baseline must equal what was written; the edited state and the window's
    // modified mark are expected to clear along with it.
    EXPECT_EQ(document->sourceBaselineData(), sessionBytes(document));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(document->presentingWindows().front()->isWindowModified());
}

TEST_F(WritingDocumentTest, AByteOrderMarkAndNulBytesAreReadAsTextAndSavedBack)
{
    using namespace std::string_literals;
    // Each case gives the bytes on disk, the text the session should hold for them, and the bytes
    // expected after a save. The first and last differ only by the typed "X", which shows that
    // reading and saving undo each other.
    struct Case {
        const char* name;
        std::string file;
        QByteArray session;
        Loftra::TMBBlockKind firstBlock;
        std::string saved; // after typing "X" at the end and saving
    };
    // The mark EF BB BF is left out of the session and put back on saving. A NUL becomes the
    // replacement character EF BF BD in the session and turns into a NUL again on disk. The s
    // suffix keeps the length of a literal with a NUL inside, and "\xBD" stands apart from "c"
    // because c is a hexadecimal digit and would be drawn into the escape.
    const Case cases[] = {
        {"byte-order mark before a heading", "\xEF\xBB\xBF# Heading\n\ntext"s, "# Heading\n\ntext",
         Loftra::TMBBlockKind::heading, "\xEF\xBB\xBF# Heading\n\ntextX"s},
        {"NUL inside emphasis", "*a\0*\n\nb\0c"s,
         "*a\xEF\xBF\xBD*\n\nb\xEF\xBF\xBD"
         "c",
         Loftra::TMBBlockKind::paragraph, "*a\0*\n\nb\0cX"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            workspace.write(QString::fromUtf8(c.name).replace(' ', '-') + ".md", QByteArray::fromStdString(c.file));
        TMBWritingDocument* document = open(path);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(sessionBytes(document), c.session);
        // The kind of the first block shows how the parser saw the text: a mark left in front of
        // "#" would keep the line from being a heading.
        const Loftra::TMBBlock& first = document->loftraSession().parseResult()->root.children.front();
        EXPECT_EQ(first.kind, c.firstBlock);
        EXPECT_FALSE(document->isDocumentEdited());
        QTest::keyClicks(page(document), QStringLiteral("X"));
        TMBDocumentError error;
        EXPECT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error)) << error.description.toStdString();
        EXPECT_EQ(Workspace::read(path).toStdString(), c.saved);
        // The baseline holds the bytes as they are on disk, with the mark and the NUL, not the
        // session's form of them. Comparing it with the session text would differ in both cases.
        EXPECT_EQ(document->sourceBaselineData()->toStdString(), c.saved);
    }
}

TEST_F(WritingDocumentTest, ADiskChangeOnlyInTheByteOrderMarkNeedsNoProposal)
{
    const QString path = workspace.write(QStringLiteral("mark.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("s"));
    // The typed "s" already made the session "Bases", so the disk now differs from it by the mark
    // alone. The literal is in two pieces because B and a are hexadecimal digits and would
    // otherwise be read as part of \xBF.
    workspace.write(QStringLiteral("mark.md"), "\xEF\xBB\xBF"
                                               "Bases");
    document->checkExternalChange();
    EXPECT_TRUE(document->proposals().empty());
}

TEST_F(WritingDocumentTest, UndoingBackToTheSavedTextLeavesTheDocumentUnedited)
{
    const QString path = workspace.write(QStringLiteral("back.md"), "Text");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("ab"));
    EXPECT_TRUE(document->isDocumentEdited());
    // Two undos are needed for "ab", one for each letter. The document must then count as unedited
    // although it was never saved, because its text is again that of the file.
    QTest::keyClick(page(document), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(page(document), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(sessionBytes(document), QByteArray("Text"));
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(WritingDocumentTest, SaveKeepsTheIdentityAttributeAndTheFileMode)
{
    const QString path = workspace.write(QStringLiteral("kept.md"), "Kept");
    const QByteArray identity = "6F1C7E4A-1B2C-4D5E-8F90-A1B2C3D4E5F6";
    // Identities are kept in a user extended attribute, so on a file system without them there is
    // nothing to check and the test is skipped rather than failed.
    if (!TMBWriteFileAttribute(path, TMBDocumentIdentityAttribute, identity))
        GTEST_SKIP() << "The temporary folder's file system keeps no user extended attributes.";
    // 0640 is set explicitly so that the result does not depend on the umask, and it differs from
    // the usual 0644, so a replacement file made with default permissions would be noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The inode number identifies the file itself rather than its name. A different number after
    // the save shows that a new file took over the name.
    const ino_t inodeBefore = status.st_ino;
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("s"));
    document->saveDocument();
    EXPECT_EQ(Workspace::read(path), QByteArray("Kepts"));
    EXPECT_EQ(TMBReadFileAttribute(path, TMBDocumentIdentityAttribute), identity);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits from st_mode and leaves the permission bits with the
    // set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_NE(status.st_ino, inodeBefore) << "saved through a new file renamed over the old";
    // A finished save must leave no temporary file behind. QDir::Hidden is needed because the
    // names start with a dot and would be left out of the listing without it.
    EXPECT_TRUE(QDir(workspace.folder.path())
                    .entryList({QStringLiteral(".tambrel-save-*")}, QDir::Hidden | QDir::Files)
                    .isEmpty());
}

TEST_F(WritingDocumentTest, SavingKeepsTheStoresIdentityAndRecordsTheVersion)
{
    const QString path = workspace.write(QStringLiteral("bound.md"), "Bound");
    TMBWritingDocument* document = openWithHistory(path);
    TMBDocumentError error;
    // A document has no identity where the file system cannot keep the attribute. The history
    // error may be unset as well, so value_or supplies an empty one for the message.
    if (!document->documentUUID())
        GTEST_SKIP() << "No identity: "
                     << document->historyError().value_or(TMBDocumentError{}).description.toStdString();
    const QString identity = *document->documentUUID();
    EXPECT_EQ(TMBReadFileAttribute(path, TMBDocumentIdentityAttribute), identity.toUtf8());
    // Inserts at offset 5 with length 0, which is the end of "Bound". The fourth argument is the
    // whole text the caller believes is there, and the edit is refused if it does not match.
    ASSERT_TRUE(document->applyMarkdownData("s", 5, 0, "Bound", QStringLiteral("Edit Markdown"), &error));
    ASSERT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error)) << error.description.toStdString();
    EXPECT_EQ(Workspace::read(path), QByteArray("Bounds"));
    EXPECT_EQ(document->documentUUID(), identity);
    EXPECT_FALSE(document->historyError().has_value());
    EXPECT_EQ(TMBReadFileAttribute(path, TMBDocumentIdentityAttribute), identity.toUtf8());

    // Save As to a new file gives the copy its own identity; the old file keeps its own.
    const QString copy = workspace.folder.filePath(QStringLiteral("copy.md"));
    ASSERT_TRUE(document->saveToPath(copy, TMBSaveOperation::saveAs, &error));
    ASSERT_TRUE(document->documentUUID().has_value());
    EXPECT_NE(*document->documentUUID(), identity);
    EXPECT_EQ(TMBReadFileAttribute(path, TMBDocumentIdentityAttribute), identity.toUtf8());
    EXPECT_EQ(TMBReadFileAttribute(copy, TMBDocumentIdentityAttribute), document->documentUUID()->toUtf8());
}

TEST_F(WritingDocumentTest, AFileReplacedByRenameWhileClosedKeepsItsHistory)
{
    const QString path = workspace.write(QStringLiteral("renamed.md"), "Saved text\n");
    TMBWritingDocument* first = openWithHistory(path);
    if (!first->documentUUID())
        GTEST_SKIP() << "No identity: " << first->historyError().value_or(TMBDocumentError{}).description.toStdString();
    const QString identity = *first->documentUUID();
    // The first document is closed and its queued version written before the file is replaced.
    // Without that version in the store, the later opening would have no saved text to recognise
    // the file by.
    workspace.controller.removeDocument(first);
    ASSERT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(10)));

    // A tool rewrites the file the way most do: a new file renamed over it, without the attribute.
    const QString temporary = workspace.write(QStringLiteral("renamed.md.tmp"), "Saved text\n");
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
    // Confirms the starting point: the renamed file has the same text but no identity, so the
    // match can only come from the text.
    ASSERT_FALSE(TMBReadFileAttribute(path, TMBDocumentIdentityAttribute).has_value());

    TMBWritingDocument* second = openWithHistory(path);
    // The file was read before any window existed, so the message has to be held by the document
    // and shown once its first window is made.
    second->makeWindowControllers();
    EXPECT_EQ(second->presentingWindows().front()->statusText(),
              QStringLiteral("This file was replaced by another program; its text matches a saved version, so it "
                             "keeps its history."))
        << "the writer is told in the new window";
    EXPECT_EQ(second->documentUUID(), identity);
    EXPECT_FALSE(second->historyError().has_value());
    EXPECT_EQ(TMBReadFileAttribute(path, TMBDocumentIdentityAttribute), identity.toUtf8());
    TMBDocumentError error;
    // Offset 11 is the end of "Saved text\n", counting the line break, so the new line follows the
    // old one.
    ASSERT_TRUE(second->applyMarkdownData("More\n", 11, 0, "Saved text\n", QStringLiteral("Edit Markdown"), &error));
    ASSERT_TRUE(second->saveToPath(path, TMBSaveOperation::save, &error)) << error.description.toStdString();
    ASSERT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(10)));
    const auto versions = store->savedVersionsForDocumentUUID(identity.toStdString());
    ASSERT_FALSE(versions.empty());
    // Versions come back newest first, so front() is the one just saved.
    EXPECT_EQ(versions.front().data, "Saved text\nMore\n") << "later saves are recorded again";
}

TEST_F(WritingDocumentTest, TheDocumentFollowsItsFileWhenItIsMovedAndKeepsOneIdentity)
{
    ASSERT_TRUE(QDir(workspace.folder.path()).mkdir(QStringLiteral("elsewhere")));
    struct Case {
        const char* name;
        const char* movedTo;
        // Chooses between two ways of learning about the move: the document noticing it by itself,
        // or the writer naming the new place in Save As before anything was noticed.
        bool saveAsToTheNewName; // else Ctrl+S after the window noticed the move
    };
    const Case cases[] = {
        {"renamed in its folder, then saved", "renamed.md", false},
        {"moved to another folder, then saved", "elsewhere/moved.md", false},
        {"renamed, then saved as the new name at once", "chosen.md", true},
    };
    int number = 0;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The counter gives each case a file of its own, moving1.md to moving3.md, so a leftover
        // from one case cannot pass for the result of another.
        const QString path = workspace.write(QStringLiteral("moving%1.md").arg(++number), "Text");
        TMBWritingDocument* document = openWithHistory(path);
        TMBDocumentError error;
        if (!document->documentUUID())
            GTEST_SKIP() << "No identity: "
                         << document->historyError().value_or(TMBDocumentError{}).description.toStdString();
        const QString identity = *document->documentUUID();
        // The edit is made before the move, so the save has unsaved text to write and must write
        // it at the new place.
        ASSERT_TRUE(document->applyMarkdownData(" more", 4, 0, "Text", QStringLiteral("Edit Markdown"), &error));

        const QString moved = workspace.folder.filePath(QString::fromUtf8(entry.movedTo));
        ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(moved).constData()), 0);
        if (entry.saveAsToTheNewName) {
            // Save As normally gives the target an identity of its own. Here the target is the
            // document's own file under a new name, so the identity checked below must stay the
            // same.
            ASSERT_TRUE(document->saveToPath(moved, TMBSaveOperation::saveAs, &error))
                << error.description.toStdString();
        } else {
            // qWaitFor keeps handling events while it waits, which lets the change notice arrive.
            // The save then uses the path the document found, not one given by the test.
            ASSERT_TRUE(QTest::qWaitFor([&] { return document->filePath() == moved; }, 5000));
            ASSERT_TRUE(document->saveToPath(document->filePath(), TMBSaveOperation::save, &error))
                << error.description.toStdString();
        }
        EXPECT_EQ(document->filePath(), moved);
        EXPECT_EQ(Workspace::read(moved), QByteArray("Text more"));
        // A save that still used the old path would create the file there again, leaving two files
        // with the same text.
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(document->documentUUID(), identity);
        EXPECT_EQ(TMBReadFileAttribute(moved, TMBDocumentIdentityAttribute), identity.toUtf8());
        ASSERT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(10)));
        // The store must know the new place too, not only the document. The queue is emptied first
        // because the path and the version are checked in the store itself.
        EXPECT_EQ(store->resolvedFileForDocumentUUID(identity.toStdString()),
                  std::filesystem::path(QFile::encodeName(moved).toStdString()));
        const auto versions = store->savedVersionsForDocumentUUID(identity.toStdString());
        ASSERT_FALSE(versions.empty());
        EXPECT_EQ(versions.front().data, "Text more");
        workspace.controller.removeDocument(document);
    }
}

// Runs a program and answers its standard output, or nothing when it could not run or failed.
std::optional<QByteArray> programOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also answers false when the program could not be started, so a tool that is
    // not installed gives nothing, the same as a failure, and the case that needs it is skipped.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The word struct is needed here and below because stat is also the name of a function, which
// hides the type.
struct stat statusOf(const QString& path)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}

TEST_F(WritingDocumentTest, SavingKeepsWhatTheWriterSetOnTheFile)
{
    const QString folder = workspace.folder.path();
    // The same edit and save run in each case; only what is done to the file beforehand and what
    // must still hold afterwards differ. The fields are functions so that each case can reach the
    // file or its folder.
    struct Case {
        const char* name;
        // Prepares the file (and answers false to skip the case where the system cannot).
        std::function<bool(const QString& path)> prepare;
        bool saved;
        std::function<void(const QString& path, const struct stat& before)> check;
    };
    const Case cases[] = {
        {"access control entries stay, and the group is not widened",
         [](const QString& path) {
             // Adding a named user's entry also creates a mask. For a file of mode 0644 with read
             // for nobody, the mask becomes read only.
             return programOutput(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:nobody:r"), path})
                 .has_value();
         },
         true,
         [](const QString& path, const struct stat& before) {
             // The header is left out because it names the file and its owner, which vary. The
             // group line and the mask must both still be r--: once a file has such entries, the
             // group bits of its mode show the mask, so copying the mode alone could mix the two
             // up.
             EXPECT_EQ(programOutput(QStringLiteral("getfacl"), {QStringLiteral("--omit-header"), path}),
                       QByteArray("user::rw-\nuser:nobody:r--\ngroup::r--\nmask::r--\nother::r--\n\n"));
             EXPECT_EQ(statusOf(path).st_mode, before.st_mode);
         }},
        {"the writer's own attributes stay",
         [](const QString& path) { return TMBWriteFileAttribute(path, "user.checked-by", "editor"); }, true,
         [](const QString& path, const struct stat&) {
             // This attribute is not one the document knows. A save through a new file has to
             // carry it over, since a fresh file starts without it.
             EXPECT_EQ(TMBReadFileAttribute(path, "user.checked-by"), QByteArray("editor"));
         }},
        {"every hard link sees the new text",
         [folder](const QString& path) {
             // Gives the file a second name. A new file renamed over one name would leave the
             // other with the old text, so such a file has to be written in place.
             return ::link(QFile::encodeName(path).constData(),
                           QFile::encodeName(folder + QStringLiteral("/other-name.md")).constData()) == 0;
         },
         true,
         [folder](const QString& path, const struct stat& before) {
             EXPECT_EQ(Workspace::read(folder + QStringLiteral("/other-name.md")), QByteArray("Text more"));
             // The same inode shows that the existing file was written, which is what keeps both
             // names on one text.
             EXPECT_EQ(statusOf(path).st_ino, before.st_ino);
             QFile::remove(folder + QStringLiteral("/other-name.md"));
         }},
        {"a writable file in a folder that takes no new files is saved in place",
         [folder](const QString&) { return ::chmod(QFile::encodeName(folder).constData(), 0555) == 0; }, true,
         [folder](const QString& path, const struct stat& before) {
             // With 0555 no temporary file can be created beside the document, so the save has to
             // write the existing file and the inode stays. The folder is then given back its
             // write permission, which the next case and the cleanup need.
             EXPECT_EQ(statusOf(path).st_ino, before.st_ino);
             ::chmod(QFile::encodeName(folder).constData(), 0700);
         }},
        {"a write-protected file is refused, never overridden",
         [](const QString& path) { return ::chmod(QFile::encodeName(path).constData(), 0444) == 0; }, false,
         [](const QString& path, const struct stat& before) {
             // Renaming over a file needs permission on the folder, not on the file, so a save by
             // replacement could get past the 0444. The unchanged text and mode show that the
             // protection was respected.
             EXPECT_EQ(Workspace::read(path), QByteArray("Text"));
             EXPECT_EQ(statusOf(path).st_mode, before.st_mode);
         }},
    };
    int number = 0;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString path = workspace.write(QStringLiteral("kept%1.md").arg(++number), "Text");
        // Sets a known mode whatever the umask is; the expected access list above is worked out
        // from it.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        TMBWritingDocument* document = openWithHistory(path);
        TMBDocumentError error;
        // Preparation comes after the document has read the file, so the conditions are met only
        // at the save, as when the writer changes them while the file is open.
        if (!entry.prepare(path)) {
            std::cout << "Skipped \"" << entry.name << "\": the temporary folder's file system cannot.\n";
            workspace.controller.removeDocument(document);
            continue;
        }
        // Taken after the preparation, so that check compares against the file as prepared,
        // including the mode and inode it had just before the save.
        const struct stat before = statusOf(path);
        ASSERT_TRUE(document->applyMarkdownData(" more", 4, 0, "Text", QStringLiteral("Edit Markdown"), &error));
        EXPECT_EQ(document->saveToPath(path, TMBSaveOperation::save, &error), entry.saved)
            << error.description.toStdString();
        if (entry.saved) {
            EXPECT_EQ(Workspace::read(path), QByteArray("Text more"));
            if (document->documentUUID()) {
                EXPECT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(10)));
                const auto versions = store->savedVersionsForDocumentUUID(document->documentUUID()->toStdString());
                ASSERT_FALSE(versions.empty());
                EXPECT_EQ(versions.front().data, "Text more");
            }
        } else {
            // A refused save must say why and name the file in its message.
            EXPECT_EQ(error.code, 513);
            EXPECT_EQ(error.description,
                      QStringLiteral("\u201ckept%1.md\u201d is write-protected, so it was not saved. Remove the "
                                     "protection, or use Save As to keep your version in another file.")
                          .arg(number));
        }
        // Runs for refused saves as well, and before the next file is written, because one of the
        // checks also restores the folder's permissions.
        entry.check(path, before);
        workspace.controller.removeDocument(document);
    }
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".tambrel-save-*")}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST_F(WritingDocumentTest, AnUnchangedDocumentDoesNotRewriteItsFile)
{
    const QString path = workspace.write(QStringLiteral("unchanged.md"), "Same");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    // Two signs together show that nothing was written: a replacement would change the inode, and
    // writing in place would change the modification time. The nanoseconds are compared too, since
    // the whole test can pass within one second.
    const struct stat before = statusOf(path);
    TMBDocumentError error;
    ASSERT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error)) << error.description.toStdString();
    const struct stat after = statusOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(WritingDocumentTest, OpeningKeepsTheTextOfItsOwnInterruptedSaveAndLeavesOthersAlone)
{
    const QByteArray identity = "6F1C7E4A-1B2C-4D5E-8F90-A1B2C3D4E5F6";
    const QString path = workspace.write(QStringLiteral("draft.md"), "Saved\n");
    if (!TMBWriteFileAttribute(path, TMBDocumentIdentityAttribute, identity))
        GTEST_SKIP() << "The temporary folder's file system keeps no user extended attributes.";
    // Makes a temporary file such as an interrupted save leaves behind, with the identity of the
    // document it belongs to. An empty owner leaves the file unmarked.
    const auto leftover = [&](const char* name, const QByteArray& text, const QByteArray& owner) {
        const QString file = workspace.write(QString::fromUtf8(name), text);
        if (!owner.isEmpty())
            TMBWriteFileAttribute(file, TMBDocumentIdentityAttribute, owner);
        return file;
    };
    // The four files cover the choices on opening: the document's own with newer text, its own
    // with the same text, one of another document, and one that names no owner. Only the first two
    // may be taken and removed.
    const QString own = leftover(".tambrel-save-1111.tmp", "Saved\nand the newest line\n", identity);
    const QString ownSame = leftover(".tambrel-save-2222.tmp", "Saved\n", identity);
    const QString others =
        leftover(".tambrel-save-3333.tmp", "Another file's text\n", "0E3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8");
    const QString unmarked = leftover(".tambrel-save-4444.tmp", "Nobody knows whose\n", QByteArray());

    TMBWritingDocument* document = openWithHistory(path);
    ASSERT_EQ(document->documentUUID(), QString::fromUtf8(identity));
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_FALSE(QFileInfo::exists(ownSame));
    EXPECT_TRUE(QFileInfo::exists(others)) << "never someone else's";
    EXPECT_TRUE(QFileInfo::exists(unmarked));
    ASSERT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(10)));
    const auto versions = store->savedVersionsForDocumentUUID(identity.toStdString());
    // Two versions, newest first: the text from the interrupted save, then the file's text. The
    // second leftover repeated the file's text and adds no third version.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].data, "Saved\nand the newest line\n");
    EXPECT_EQ(versions[1].data, "Saved\n");
    // The recovered text goes to the history only; the file on disk keeps what was last saved to
    // it.
    EXPECT_EQ(Workspace::read(path), QByteArray("Saved\n"));
}

TEST_F(WritingDocumentTest, WithoutAStoreTheStatusSaysWhyHistoryCouldNotBeOpened)
{
    const QString path = workspace.write(QStringLiteral("alone.md"), "Alone");
    // The reason is shared by the whole process rather than held by a document, so it is set
    // before the document is opened.
    TMBSetHistoryUnavailableReason(QStringLiteral("This document history uses an unsupported database version. The "
                                                  "original database has been preserved."));
    auto* document = new TMBWritingDocument(nullptr);
    workspace.controller.addDocument(document);
    TMBDocumentError error;
    ASSERT_TRUE(document->readFromFile(path, TMBMarkdownDocumentType, &error));
    document->setFilePath(path);
    // Cleared at once so that it does not reach later tests. The error checked below still holds
    // the full text, so it was put together while the file was being read.
    TMBSetHistoryUnavailableReason(QString());
    ASSERT_TRUE(document->historyError().has_value());
    EXPECT_EQ(document->historyError()->description,
              QStringLiteral("The file is available, but Tambrel history could not be opened. This document history "
                             "uses an unsupported database version. The original database has been preserved."));
}

TEST_F(WritingDocumentTest, AProgramWritingInPlaceInPiecesIsReadOnceItHasFinished)
{
    const QString path = workspace.write(QStringLiteral("in-place.md"), "Before\n");
    TMBWritingDocument* document = openWithHistory(path);
    ASSERT_TRUE(document->documentUUID().has_value() || document->historyError().has_value());
    const QByteArray whole = "First half of the new text,\nand the second half.\n";
    // Truncate, write half, pause, write the rest: what programs that write in place do.
    std::thread writer([&] {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Writes "First half of the ne" and flushes it, so that the half-written file is really on
        // disk during the pause and not still in the program's buffer.
        file.write(whole.left(20));
        file.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        file.write(whole.mid(20));
    });
    // The window goes on handling events, change notices among them, while the program writes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sessionBytes(document) == whole; }, 5000));
    writer.join();
    // Without an identity no versions can be looked up, so the test ends after the check on the
    // text.
    if (!document->documentUUID())
        return;
    ASSERT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(10)));
    // The emptied file and the first 20 bytes were both on disk for a while. Neither may appear as
    // a version; only the complete old and new texts may.
    for (const Loftra::TMBSavedVersion& version :
         store->savedVersionsForDocumentUUID(document->documentUUID()->toStdString())) {
        EXPECT_TRUE(version.data == "Before\n" || version.data == whole.toStdString())
            << "a version of an emptied or half-written file: " << version.data;
    }
}

TEST_F(WritingDocumentTest, ASaveDoesNotWaitForADatabaseAnotherProgramHolds)
{
    const QString path = workspace.write(QStringLiteral("busy.md"), "Text");
    TMBWritingDocument* document = openWithHistory(path);
    if (!document->documentUUID())
        GTEST_SKIP() << "No identity";
    // The version from opening is written first, so that only the work of the coming save meets
    // the lock.
    ASSERT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(10)));
    sqlite3* other = nullptr;
    ASSERT_EQ(
        sqlite3_open(QFile::encodeName(storeFolder.filePath(QStringLiteral("DocumentHistory.sqlite"))).constData(),
                     &other),
        SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write, so from
    // here on no other connection can write to the database.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    TMBDocumentError error;
    ASSERT_TRUE(document->applyMarkdownData(" saved", 4, 0, "Text", QStringLiteral("Edit Markdown"), &error));
    ASSERT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error)) << error.description.toStdString();
    EXPECT_EQ(Workspace::read(path), QByteArray("Text saved"));
    EXPECT_FALSE(document->historyError().has_value()) << "the save neither waited nor failed on the database";
    EXPECT_TRUE(document->documentUUID().has_value());
    // Releasing the lock lets the queued version go through. The wait for the queue has to come
    // after this, since it could not finish while the lock was held.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(history.waitForQueuedVersions(std::chrono::seconds(20)));
    EXPECT_EQ(store->savedVersionsForDocumentUUID(document->documentUUID()->toStdString()).front().data, "Text saved");
}

TEST_F(WritingDocumentTest, NotUTF8IsRefusedAndTheFileLeftUntouched)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool opens;
    };
    // 0x80 continues a sequence nobody began, C0 AF spells "/" in two bytes where one is required,
    // ED A0 80 encodes the surrogate U+D800, and E2 82 is a three-byte sequence without its end.
    // The last case is valid: a replacement character in the file is ordinary text and must not be
    // taken for a sign of bad bytes. Literals are split before c, d and b because those are
    // hexadecimal digits.
    const Case cases[] = {
        {"lone continuation byte",
         QByteArray("ab\x80"
                    "cd",
                    5),
         false},
        {"overlong encoding", QByteArray("\xC0\xAF", 2), false},
        {"encoded surrogate", QByteArray("\xED\xA0\x80", 3), false},
        {"truncated sequence at the end", QByteArray("text\xE2\x82", 6), false},
        {"replacement character written correctly",
         QByteArray("a\xEF\xBF\xBD"
                    "b",
                    5),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = workspace.write(QString::fromUtf8(c.name) + QStringLiteral(".md"), c.bytes);
        const QDateTime before = QFileInfo(path).lastModified();
        TMBWritingDocument document;
        TMBDocumentError error;
        EXPECT_EQ(document.readFromFile(path, TMBMarkdownDocumentType, &error), c.opens);
        if (!c.opens) {
            EXPECT_EQ(error.code, 261);
            EXPECT_EQ(error.description, QStringLiteral("This document is not valid UTF-8 Markdown."));
            // A refused read leaves no baseline, so the document never claims to match a file it
            // could not read.
            EXPECT_FALSE(document.sourceBaselineData().has_value());
        }
        EXPECT_EQ(Workspace::read(path), c.bytes);
        // The bytes and the time together show that the file was neither repaired nor written
        // again, whether it opened or not.
        EXPECT_EQ(QFileInfo(path).lastModified(), before);
    }
    const QString bad = workspace.write(QStringLiteral("bad.md"), QByteArray("\xFF", 1));
    // The same refusal through the controller must give no document, only the error, and leave
    // nothing in its list of open documents.
    workspace.controller.openDocumentWithContentsOfFile(bad, true, [](TMBDocument* document, bool, auto error) {
        EXPECT_EQ(document, nullptr);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, 261);
    });
    EXPECT_TRUE(workspace.controller.documents().isEmpty());
}

// Lets the process map only `extra` bytes more than it maps now, so large allocations fail.
void limitAddressSpace(std::size_t extra)
{
    // The limit counts everything the process has mapped, so the present size is needed as a
    // starting point. The kernel gives it in kilobytes on the line "VmSize:", which is 7
    // characters long; stoull skips the blanks after it and stops at the unit.
    std::ifstream status("/proc/self/status");
    std::size_t mappedKilobytes = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            mappedKilobytes = std::stoull(line.substr(7));
    // Kilobytes become bytes before the extra is added. The limit holds for the whole process and
    // is not lifted again, so this is only for a process that is about to end.
    const rlimit limit{.rlim_cur = mappedKilobytes * 1024 + extra, .rlim_max = RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
}

TEST_F(WritingDocumentTest, ATextTooLargeForMemoryIsRefusedAndTheDocumentKeepsItsText)
{
    // Run apart: the child's address space is limited, the test program's is not.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The large text is 3,145,728 pieces of 16 bytes, 48 MiB, and is built before the limit is
    // set, so that only reading it can run out of memory. Reading may then map 256 MiB more. The
    // exit code is 0 only if the small text was read, the large one refused with the expected
    // error, and the small one kept. _Exit ends the child at once, without running destructors
    // under the limit.
    EXPECT_EXIT(
        {
            TMBWritingDocument document(nullptr);
            TMBDocumentError error;
            const bool keptRead = document.readFromData("kept\n", TMBMarkdownDocumentType, &error);
            QByteArray large;
            for (int i = 0; i < (48 << 20) / 16; ++i)
                large.append("words in prose. ");
            limitAddressSpace(std::size_t{256} << 20);
            const bool largeRead = document.readFromData(large, TMBMarkdownDocumentType, &error);
            const bool refused =
                !largeRead && error.code == TMBFileReadUnknownError &&
                error.description == QStringLiteral("The document is too large for the memory available.");
            std::_Exit(keptRead && refused && document.sessionMarkdownData() == "kept\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WritingDocumentTest, AnUneditedDocumentReloadsAChangeOnDisk)
{
    const QString path = workspace.write(QStringLiteral("reload.md"), "Before");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    // The document has no edits of its own, so nothing can be lost and the new text replaces the
    // old without a proposal.
    workspace.write(QStringLiteral("reload.md"), "After another editor");
    document->checkExternalChange(); // the application became active
    EXPECT_EQ(sessionBytes(document), QByteArray("After another editor"));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->presentingWindows().front()->statusText(),
              QStringLiteral("Reloaded changes saved by another editor."));
}

TEST_F(WritingDocumentTest, TheFileWatcherNoticesARenamedReplacement)
{
    const QString path = workspace.write(QStringLiteral("watched.md"), "Before");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    // Another editor saves the way careful editors do: a new file renamed over the old one.
    const QString other = workspace.write(QStringLiteral("other.tmp"), "Saved elsewhere");
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    // checkExternalChange is not called here, so the new text can only arrive through the watcher
    // while qWaitFor handles events.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sessionBytes(document) == "Saved elsewhere"; }, 5000));
    // Watching goes on after the replacement.
    workspace.write(QStringLiteral("watched.md"), "Third version");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sessionBytes(document) == "Third version"; }, 5000));
}

TEST_F(WritingDocumentTest, AnEditedDocumentGetsAProposalAndTheFirstSaveIsRefusedOnce)
{
    const QString path = workspace.write(QStringLiteral("edited.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("mine"));
    workspace.write(QStringLiteral("edited.md"), "Base theirs");

    TMBDocumentError error;
    // The test does not ask for a check first: the save itself has to find that the disk no longer
    // holds the baseline "Base", and stop before it writes.
    EXPECT_FALSE(document->saveToPath(path, TMBSaveOperation::save, &error));
    EXPECT_EQ(error.code, 516);
    EXPECT_EQ(error.description, QStringLiteral("The file changed on disk. Its changes are now shown in the page; save "
                                                "again to replace it with your version."));
    EXPECT_EQ(Workspace::read(path), QByteArray("Base theirs"));
    ASSERT_NE(document->fileProposal(), nullptr);
    EXPECT_EQ(document->fileProposal()->sourceKind(), Loftra::TMBProposalSource::fileOnDisk);
    EXPECT_EQ(document->fileProposal()->sourceName(), "File on disk");
    EXPECT_EQ(document->fileProposal()->actionName(), "Changes on Disk");
    // Placed against the writer's text at once; both inserted at the same place, so it conflicts.
    EXPECT_EQ(document->fileProposal()->baseData(), "Basemine");
    ASSERT_EQ(document->fileProposal()->parts().size(), 1u);
    EXPECT_EQ(document->fileProposal()->parts()[0].state, Loftra::TMBPartState::conflicted);
    EXPECT_EQ(document->presentingWindows().front()->statusText(), QStringLiteral("File changed on disk"));
    // The refusal changes neither side: the disk still has their text and the session still has
    // the writer's.
    EXPECT_EQ(sessionBytes(document), QByteArray("Basemine"));

    // The change has now been shown, so the second save counts as the writer's decision. It
    // overwrites the file and drops the proposal, which has nothing left to offer.
    EXPECT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error));
    EXPECT_EQ(Workspace::read(path), QByteArray("Basemine"));
    EXPECT_EQ(document->fileProposal(), nullptr);
    EXPECT_TRUE(document->proposals().empty());
}

TEST_F(WritingDocumentTest, TheDiskStatusLastsWhileTheChangeOnDiskIsPending)
{
    const QString path = workspace.write(QStringLiteral("status.md"), "one\n\ntwo\n");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("x"));
    workspace.write(QStringLiteral("status.md"), "one\n\nthree\n");
    // The writer's "x" and the change from "two" to "three" leave the edited document with a
    // pending proposal, and the disk status stands for as long as that is undecided.
    document->checkExternalChange();
    TMBWritingWindow* window = document->presentingWindows().front();
    EXPECT_EQ(document->diskStatus(), QStringLiteral("File changed on disk"));
    EXPECT_EQ(window->statusText(), QStringLiteral("File changed on disk"));
    document->review().rejectAllParts(document->fileProposal());
    EXPECT_EQ(window->statusText(), QString()) << "rejected: the disk status clears";
    // With the change on disk settled, news about proposals must not wipe a message that came from
    // somewhere else. Clearing the status on every such notice would lose this one.
    window->reportDocumentStatus(QStringLiteral("Another message"));
    document->postProposalsChange();
    EXPECT_EQ(window->statusText(), QStringLiteral("Another message"));
}

TEST_F(WritingDocumentTest, AChangeShownOnActivationDoesNotStopTheSave)
{
    const QString path = workspace.write(QStringLiteral("shown.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("s"));
    workspace.write(QStringLiteral("shown.md"), "Theirs");
    // The change is shown here, before the save. That takes the place of the refusal, so the first
    // save goes through and replaces "Theirs" with "Bases".
    document->checkExternalChange();
    EXPECT_EQ(document->proposals().size(), 1u);
    TMBDocumentError error;
    EXPECT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error)) << error.description.toStdString();
    EXPECT_EQ(Workspace::read(path), QByteArray("Bases"));
}

TEST_F(WritingDocumentTest, DiskBytesEqualToTheEditorNeedNoProposal)
{
    const QString path = workspace.write(QStringLiteral("same.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("s"));
    // The file differs from the baseline "Base" but equals the session text. There is nothing to
    // decide, so the first save succeeds without a refusal.
    workspace.write(QStringLiteral("same.md"), "Bases");
    TMBDocumentError error;
    EXPECT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error));
    EXPECT_TRUE(document->proposals().empty());
}

TEST_F(WritingDocumentTest, NotUTF8OnDiskWhileEditedIsRefusedOnceThenReplaced)
{
    const QString path = workspace.write(QStringLiteral("broken.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("s"));
    // FF and FE never occur in UTF-8, so these bytes cannot be shown as a proposal the way changed
    // text can.
    workspace.write(QStringLiteral("broken.md"), QByteArray("\xFF\xFE", 2));
    TMBDocumentError error;
    EXPECT_FALSE(document->saveToPath(path, TMBSaveOperation::save, &error));
    EXPECT_EQ(error.code, 261);
    EXPECT_TRUE(document->proposals().empty());
    EXPECT_EQ(document->presentingWindows().front()->statusText(),
              QStringLiteral("The file on disk is not valid UTF-8 Markdown. Your edits are kept; saving replaces it. "
                             "Its bytes are kept in \u201cbroken (from disk).md.orig\u201d."));
    // The writer cannot see these bytes in the page, so a copy is put beside the file before a
    // second save replaces them. Its name takes the base name, adds "(from disk)", and ends in
    // .orig after the old suffix.
    EXPECT_EQ(Workspace::read(workspace.folder.filePath(QStringLiteral("broken (from disk).md.orig"))),
              QByteArray("\xFF\xFE", 2));
    EXPECT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error));
    EXPECT_EQ(Workspace::read(path), QByteArray("Bases"));
}

TEST_F(WritingDocumentTest, NotUTF8NoticedByTheWatcherIsKeptBesideAndTheFirstSaveAsks)
{
    const QString path = workspace.write(QStringLiteral("latin.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("s"));
    // In Latin-1 these bytes are accented letters. In UTF-8, E9 begins a three-byte sequence, and
    // the space after it cannot continue one.
    const QByteArray theirs("Caf\xe9 cr\xe8me", 11);
    workspace.write(QStringLiteral("latin.md"), theirs);
    TMBWritingWindow* window = document->presentingWindows().front();
    // No save and no explicit check has happened yet, so the status can only have come from the
    // watcher.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->statusText().startsWith(QStringLiteral("The file on disk")); }, 5000));
    const QString kept = workspace.folder.filePath(QStringLiteral("latin (from disk).md.orig"));
    EXPECT_EQ(Workspace::read(kept), theirs) << "kept as soon as it was noticed";
    EXPECT_EQ(window->statusText(), QStringLiteral("The file on disk is not valid UTF-8 Markdown. Your edits are kept; "
                                                   "saving replaces it. Its bytes are kept in \u201clatin (from "
                                                   "disk).md.orig\u201d."));

    TMBDocumentError error;
    // A change shown as a proposal lets the first save through, but this one does not, even though
    // it was already reported: the writer has seen a message, not the text that would be lost.
    EXPECT_FALSE(document->saveToPath(path, TMBSaveOperation::save, &error)) << "the first save asks";
    EXPECT_EQ(error.code, 261);
    EXPECT_EQ(Workspace::read(path), theirs);
    EXPECT_TRUE(document->saveToPath(path, TMBSaveOperation::save, &error)) << error.description.toStdString();
    EXPECT_EQ(Workspace::read(path), QByteArray("Bases"));
    // The copy outlives the save that replaced the original bytes, which by now exist nowhere
    // else.
    EXPECT_EQ(Workspace::read(kept), theirs);
}

TEST_F(WritingDocumentTest, AMissingFileIsReportedAndNotSavedOver)
{
    const QString path = workspace.write(QStringLiteral("gone.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QFile::remove(path);
    TMBDocumentError error;
    // A save to the document's own path must not create the file again, since the file may only
    // have been moved and a second one would then stand in its old place.
    EXPECT_FALSE(document->saveToPath(path, TMBSaveOperation::save, &error));
    EXPECT_EQ(document->presentingWindows().front()->statusText(),
              QStringLiteral("The document file is unavailable. Locate it before saving."));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(WritingDocumentTest, SaveToLeavesBaselineAndEditedStateSaveAsMovesThem)
{
    const QString path = workspace.write(QStringLiteral("copy.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    // Counts announcements of a new baseline: none for a copy saved elsewhere, exactly one for
    // Save As.
    int announcements = 0;
    document->onSourceBaselineChange([&] { ++announcements; });
    QTest::keyClicks(page(document), QStringLiteral("s"));
    const QString exported = workspace.folder.filePath(QStringLiteral("exported.md"));
    TMBDocumentError error;
    // saveTo writes the current text to another file and changes nothing about the document, so it
    // is still edited against "Base" and still belongs to its first path.
    EXPECT_TRUE(document->saveToPath(exported, TMBSaveOperation::saveTo, &error));
    EXPECT_EQ(Workspace::read(exported), QByteArray("Bases"));
    EXPECT_EQ(document->sourceBaselineData(), QByteArray("Base"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(document->filePath(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(announcements, 0);

    const QString renamed = workspace.folder.filePath(QStringLiteral("renamed.md"));
    // Queues the answer the save panel will give, as saveDocumentAs asks for a place rather than
    // taking one.
    workspace.panels->saveLocations.push_back(renamed);
    document->saveDocumentAs();
    EXPECT_EQ(document->filePath(), QFileInfo(renamed).absoluteFilePath());
    EXPECT_EQ(Workspace::read(renamed), QByteArray("Bases"));
    EXPECT_EQ(Workspace::read(path), QByteArray("Base"));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(announcements, 1);
}

TEST_F(WritingDocumentTest, ApplyChangesTheTextAsOneNamedUndoStep)
{
    TMBWritingDocument document;
    TMBDocumentError error;
    ASSERT_TRUE(document.readFromData("Hello world", TMBMarkdownDocumentType, &error));
    struct Case {
        const char* name;
        QByteArray replacement;
        std::uint64_t location;
        std::uint64_t length;
        QByteArray expected;
        bool applies;
        int code;
    };
    // The text is 11 bytes long, so location 12 lies past its end, and 6 + 6 = 12 does too. Code 4
    // means that the text is not the expected one; 261 covers bad ranges and bad bytes. Replacing
    // "world" with itself succeeds but leaves no undo step.
    const Case cases[] = {
        {"expected differs by one byte", "X", 0, 1, "Hello worle", false, 4},
        {"range beyond the text", "X", 12, 0, "Hello world", false, 261},
        {"length beyond the text", "X", 6, 6, "Hello world", false, 261},
        {"replacement not UTF-8", QByteArray("\xC3", 1), 0, 0, "Hello world", false, 261},
        {"same text changes nothing", "world", 6, 5, "Hello world", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a code left by the case before cannot satisfy the check,
        // above all the last one, which expects 0.
        error = {};
        EXPECT_EQ(document.applyMarkdownData(c.replacement, c.location, c.length, c.expected,
                                             QStringLiteral("Restore Version"), &error),
                  c.applies);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(document.sessionMarkdownData(), QByteArray("Hello world"));
        EXPECT_FALSE(document.undoStack().canUndo());
        EXPECT_FALSE(document.isDocumentEdited());
    }
    EXPECT_TRUE(document.applyMarkdownData("!", 11, 0, "Hello world", QStringLiteral("First"), &error));
    // The expected text already contains the "!" of the first edit, since each call is checked
    // against the text as it is then. Offset 6 is just before "world", giving "Hello Dear world!".
    EXPECT_TRUE(document.applyMarkdownData("Dear ", 6, 0, "Hello world!", QStringLiteral("Second"), &error));
    EXPECT_EQ(document.sessionMarkdownData(), QByteArray("Hello Dear world!"));
    EXPECT_EQ(document.undoStack().count(), 2);
    EXPECT_EQ(document.undoStack().undoText(), QStringLiteral("Second"));
    // One undo takes back the whole of the second edit, and the name offered next is that of the
    // first.
    document.undoStack().undo();
    EXPECT_EQ(document.sessionMarkdownData(), QByteArray("Hello world!"));
    EXPECT_EQ(document.undoStack().undoText(), QStringLiteral("First"));
}

// An edit the writer did not type leaves the writer's selection on the text it was on: before the edit it
// stays, after it it moves with the text, and from inside the replaced text it goes to the replacement's end.
TEST_F(WritingDocumentTest, AnAppliedEditLeavesTheWritersSelectionOnItsText)
{
    // The replacement is 13 units for 5, so positions behind it move by 8: 14 becomes 22 and 16
    // becomes 24. Position 8 lies inside and goes to 6 + 13 = 19, as does 11, the old end.
    // Position 6 is the start and stays. In the backward case the larger number stays first, so
    // the direction is kept.
    struct Case {
        const char* name;
        Loftra::TMBSelection before;
        Loftra::TMBSelection after;
    };
    // "world" (6 to 11) becomes "there, friend" (13 units): what follows moves 8 units on.
    const Case cases[] = {
        {"caret before the edit", {2, 2}, {2, 2}},
        {"caret at the edit's start", {6, 6}, {6, 6}},
        {"caret inside the replaced text", {8, 8}, {19, 19}},
        {"caret at the replaced text's end", {11, 11}, {19, 19}},
        {"caret after the edit", {14, 14}, {22, 22}},
        {"selection across the edit", {0, 14}, {0, 22}},
        {"backward selection across the edit", {16, 3}, {24, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMBWritingDocument document;
        TMBDocumentError error;
        ASSERT_TRUE(document.readFromData("Hello world, again", TMBMarkdownDocumentType, &error));
        // The selection is set in the session's buffer directly, as there is no window, and before
        // the edit, so the edit has something to carry along.
        document.loftraSession().buffer.select(c.before);
        ASSERT_TRUE(document.applyMarkdownData("there, friend", 6, 5, "Hello world, again",
                                               QStringLiteral("Edit Markdown"), &error));
        EXPECT_EQ(document.sessionMarkdownData(), QByteArray("Hello there, friend, again"));
        EXPECT_EQ(document.loftraSession().buffer.selection.active, c.after);
    }
}

TEST_F(WritingDocumentTest, ClosingAnEditedDocumentAsksAndCancelKeepsItOpen)
{
    const QString path = workspace.write(QStringLiteral("close.md"), "Base");
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    QTest::keyClicks(page(document), QStringLiteral("s"));
    TMBWritingWindow* window = document->presentingWindows().front();
    workspace.panels->closeChoice = TMBCloseChoice::cancel;
    // Cancel makes close() answer false and the document stays in the controller's list; the panel
    // was asked once, for this file by name.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(workspace.panels->reviewed, QStringList{QStringLiteral("close.md")});
    EXPECT_EQ(workspace.controller.documents().size(), 1);
    workspace.panels->closeChoice = TMBCloseChoice::save;
    window->close();
    EXPECT_EQ(Workspace::read(path), QByteArray("Bases"));
    // The document leaves the list only after events have been handled, so its removal is waited
    // for instead of being checked straight away.
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace.controller.documents().isEmpty(); }, 2000));
}

// Lines laid out out of sight are drawn with glyphs the drawing thread keeps for the lines it drew last;
// once their document closes, the thread keeps none of them.
TEST_F(WritingDocumentTest, ClosingADocumentLeavesNoneOfItsDrawnLinesKept)
{
    // 300 wrapped paragraphs make the text much longer than the page, so most of it starts out of
    // sight and there is something to scroll through.
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "Paragraph " + QByteArray::number(i) +
                " holds words enough to wrap onto more than one line of the page, and goes on a while longer.\n\n";
    TMBWritingDocument* document = open(workspace.write(QStringLiteral("long.md"), text));
    ASSERT_NE(document, nullptr);
    auto* host = dynamic_cast<TMBWritingScrollHost*>(document->presentingWindows().front()->writingPage()->widget());
    ASSERT_NE(host, nullptr);
    // The scroll range is read next, and it covers the whole text only once the layout put off
    // until later has been done.
    host->page()->finishDeferredLayout();
    QScrollBar& bar = *host->verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0);
    for (int at = 0; at < bar.maximum(); at += bar.pageStep()) {
        bar.setValue(at);
        // repaint() draws at once, whereas update() would merge the requests and could draw only
        // the last position. Going on by one page at a time brings new lines into view at each
        // step.
        host->page()->repaint();
    }
    // Without this the zero at the end would prove nothing, as it would also hold if no lines had
    // ever been kept.
    ASSERT_GT(Text::drawnLinesKept(), 0u) << "lines laid out out of sight were drawn";

    document->close();
    // Objects given to deleteLater are destroyed when this event is delivered. Sending it here
    // does that without returning to the event loop, so the count below is taken after the page is
    // gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(workspace.controller.documents().isEmpty());
    EXPECT_EQ(Text::drawnLinesKept(), 0u);
}

} // namespace
} // namespace TMB
