// Versions a writer sees and restores, in real windows offscreen: the versions window restores a whole
// version or one changed part as one undo step and refuses when the text or the identity changed;
// the versions pane lists the timeline by day and restores; Save Version and Start Separate History;
// writing alternatives are drafted, kept and used only while the text is unchanged; the Local
// Documents window browses, opens, locates, restores a copy and imports.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBLocalDocumentsController.h"
#include "TMBCore/workspace/TMBVariantsController.h"
#include "TMBCore/workspace/TMBVersionGroups.h"
#include "TMBCore/workspace/TMBVersionsController.h"
#include "TMBCore/workspace/TMBVersionPages.h"
#include "TMBCore/workspace/TMBVersionsPane.h"
#include "TMBCore/workspace/TMBWritingDocument.h"
#include "tests/workspace/WorkspaceTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace TMB {
namespace {

using namespace std::chrono_literals;
using Testing::Workspace;

// Drives the version features from a document on disk to the text a writer ends up with. The
// fixture shares one history, `open` loads a file into a window, and `editAndSave` turns each edit
// into a recorded version. The tests then work the versions window, the pane, the alternatives or
// the Local Documents window, and check the document's text, its undo stack and the messages
// shown. Recording and some reading happen in the background, so the tests wait for the queue or
// poll before they look.
const QByteArray threeParagraphs = "# Title\n\nFirst paragraph.\n\nSecond paragraph.\n\nThird paragraph.\n";

class VersionsTest : public ::testing::Test {
protected:
    // `open` hands over no history: documents find it through this shared pointer, so it has to be
    // set before the first one is opened.
    void SetUp() override { TMBSetSharedHistoryStore(&history); }
    void TearDown() override
    {
        // Documents are closed while the history is still shared and alive; only then is the
        // pointer cleared.
        for (TMBDocument* document : workspace.controller.documents())
            document->close();
        TMBSetSharedHistoryStore(nullptr);
    }

    // Returns null when the file could not be opened or is another kind of document. The result is
    // set inside the callback, which captures a local by reference, so this counts on the callback
    // having run before the call returns.
    TMBWritingDocument* open(const QString& path)
    {
        TMBWritingDocument* opened = nullptr;
        workspace.controller.openDocumentWithContentsOfFile(path, true, [&](TMBDocument* document, bool, auto error) {
            EXPECT_FALSE(error.has_value()) << (error ? error->description.toStdString() : "");
            opened = dynamic_cast<TMBWritingDocument*>(document);
        });
        return opened;
    }

    // Replaces `from` by `to` as the writer would, then saves and waits until the version is recorded.
    void editAndSave(TMBWritingDocument* document, const QByteArray& from, const QByteArray& to)
    {
        TMBDocumentError error;
        const QByteArray text = document->sessionMarkdownData();
        // Only the first occurrence is replaced, so `from` has to be a word that singles out the
        // place.
        const qsizetype at = text.indexOf(from);
        // A fatal assertion in a helper ends only the helper; the calling test carries on with the
        // text unedited.
        ASSERT_GE(at, 0);
        QByteArray changed = text;
        changed.replace(at, from.size(), to);
        // Replaces the whole text. The range is counted in UTF-16 units of the old text, not in
        // bytes ("é" is two bytes but one unit), and `text` is passed along as the text the edit
        // was prepared from.
        ASSERT_TRUE(document->applyMarkdownData(changed, 0, Loftra::TMBFromUTF8(text.toStdString()).size(), text,
                                                QStringLiteral("Edit Markdown"), &error));
        ASSERT_TRUE(document->saveToPath(document->filePath(), TMBSaveOperation::save, &error))
            << error.description.toStdString();
        // Saving only queues the version; without the wait a test could look for it before it is
        // in the store.
        ASSERT_TRUE(history.waitForQueuedVersions(10s));
    }

    // Looks a version up by its text, so that tests need not assume a position. On a miss it
    // returns 0, which is also a valid index, but the test is already marked as failed.
    static std::size_t indexOfVersion(const TMBVersionsController& versions, const QByteArray& text)
    {
        for (std::size_t index = 0; index < versions.versions().size(); ++index) {
            if (versions.versions()[index].data == text)
                return index;
        }
        ADD_FAILURE() << "no version holds " << text.toStdString();
        return 0;
    }

    // Members are destroyed in reverse order: the workspace goes first, then the history, then the
    // store, and last the folder that holds the store's files.
    QTemporaryDir storeFolder;
    std::shared_ptr<Loftra::TMBDocumentStore> store =
        Loftra::TMBDocumentStore::open(QFile::encodeName(storeFolder.path()).toStdString());
    TMBDocumentStoreHistory history{store};
    Workspace workspace;
};

TEST_F(VersionsTest, RestoresAWholeVersionOrOneChangedPartAsOneUndoStep)
{
    const QString path = workspace.write(QStringLiteral("essay.md"), threeParagraphs);
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->documentUUID());
    // The two edits have the untouched second paragraph between them, so the original differs from
    // the current text in two separate parts.
    editAndSave(document, "First", "Opening");
    editAndSave(document, "Third", "Closing");
    const QByteArray current = document->sessionMarkdownData();

    struct Case {
        const char* name;
        // The index of the changed part to restore, or no value for the whole version.
        std::optional<std::size_t> change;
        QByteArray expected;
        QString actionName;
    };
    // Restoring part 0 turns "Opening" back into "First" but leaves "Closing", which belongs to
    // part 1. Restoring the whole version undoes both.
    const Case cases[] = {
        {"one changed part", 0, "# Title\n\nFirst paragraph.\n\nSecond paragraph.\n\nClosing paragraph.\n",
         QStringLiteral("Restore Changed Part")},
        {"the whole version", std::nullopt, threeParagraphs, QStringLiteral("Restore Version")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Shown again for each case, because the restore and undo of the case before have moved
        // the document on.
        document->showVersions();
        TMBVersionsController* versions = document->versionsController();
        ASSERT_NE(versions, nullptr);
        ASSERT_TRUE(versions->isVisible());
        const std::size_t original = indexOfVersion(*versions, threeParagraphs);
        ASSERT_EQ(versions->changesForVersionAtIndex(original).size(), 2u);
        // Comparing with this index shows that a restore adds exactly one step, even when it
        // changes several parts.
        const int steps = document->undoStack().index();
        TMBDocumentError error;
        ASSERT_TRUE(versions->restoreVersionAtIndex(original, test.change, &error)) << error.description.toStdString();
        EXPECT_EQ(document->sessionMarkdownData(), test.expected);
        EXPECT_EQ(document->undoStack().index(), steps + 1);
        EXPECT_EQ(document->undoStack().undoText(), test.actionName);
        // Besides checking the undo, this puts back the text that the next case starts from.
        document->undoStack().undo();
        EXPECT_EQ(document->sessionMarkdownData(), current);
    }
}

TEST_F(VersionsTest, TheChangedPartsOfAComparisonAreMarkedOnBothSides)
{
    struct Case {
        const char* name;
        const char* current;
        const char* version;
        std::vector<std::string> markedInCurrent;
        std::vector<std::string> markedInVersion;
    };
    // Whole lines are marked, not the words that differ, and added lines take their blank line
    // along ("B.\n\n"). Each side needs offsets of its own: "One, longer." is 8 units longer than
    // "One.", so the third paragraph starts at 12 in the current text but at 20 in the version.
    const Case cases[] = {
        {"one paragraph changed", "A.\n\nB.\n\nC.\n", "A.\n\nBee.\n\nC.\n", {"B.\n"}, {"Bee.\n"}},
        {"lines only in the version", "A.\n\nC.\n", "A.\n\nB.\n\nC.\n", {}, {"B.\n\n"}},
        {"lines only in the current text", "A.\n\nB.\n\nC.\n", "A.\n\nC.\n", {"B.\n\n"}, {}},
        {"a later change after one that grew the text", "One.\n\nTwo.\n\nThree.\n",
         "One, longer.\n\nTwo.\n\nThree!\n", {"One.\n", "Three.\n"}, {"One, longer.\n", "Three!\n"}},
        {"text beyond one UTF-16 unit per byte", "Café 😀.\n\nX.\n\nZ.\n",
         "Café 😀!\n\nX.\n\nZed.\n", {"Café 😀.\n", "Z.\n"},
         {"Café 😀!\n", "Zed.\n"}},
    };
    // Cuts the marked pieces out of a text. Slices count UTF-16 units, so the text is converted
    // before cutting: "Café 😀.\n" is 12 bytes but 9 units, and cutting the bytes would end in the
    // wrong place.
    const auto marked = [](const std::string& text, const std::vector<Loftra::TMBSlice>& slices) {
        const std::u16string units = Loftra::TMBFromUTF8(text);
        std::vector<std::string> pieces;
        for (const Loftra::TMBSlice& slice : slices)
            pieces.push_back(Loftra::TMBToUTF8(units.substr(slice.begin, slice.end - slice.begin)));
        return pieces;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto hunks = Loftra::TMBReviewedMarkdownChanges(test.current, test.version);
        // Checked before `*hunks` is read below; the comparison can come back without a result.
        ASSERT_TRUE(hunks);
        const TMBChangedParts parts = TMBChangedPartsOfHunks(*hunks);
        EXPECT_EQ(marked(test.current, parts.current), test.markedInCurrent);
        EXPECT_EQ(marked(test.version, parts.version), test.markedInVersion);
    }

    // The versions window shows them as the selection of each page.
    const QString path = workspace.write(QStringLiteral("essay.md"), threeParagraphs);
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    editAndSave(document, "Second paragraph.", "Second paragraph, rewritten.");
    document->showVersions();
    TMBVersionsController* versions = document->versionsController();
    ASSERT_NE(versions, nullptr);
    // The oldest version, chosen as the writer does.
    QTest::keyClick(versions->versionPicker(), Qt::Key_End);
    // The picker's rows and `versions()` share one order, so an index from one can be used with
    // the other.
    ASSERT_EQ(versions->versionPicker()->currentIndex(), int(indexOfVersion(*versions, threeParagraphs)));
    // The version's text may still be read on the timeline's thread.
    for (int wait = 0; wait < 500 && versions->comparison()->findChildren<QScrollArea*>().size() < 2; ++wait)
        QTest::qWait(10);
    const std::pair<QString, std::vector<std::string>> sides[] = {
        {QStringLiteral("Current document"), {"Second paragraph, rewritten.\n"}},
        {QStringLiteral("Saved version"), {"Second paragraph.\n"}},
    };
    for (const auto& [title, expected] : sides) {
        SCOPED_TRACE(title.toStdString());
        // Both pages are scroll areas, so the right one is told by its accessible name. If no name
        // matches, the first area stays chosen and the comparison of the marked text fails.
        auto* scroll = versions->comparison()->findChild<QScrollArea*>();
        for (QScrollArea* candidate : versions->comparison()->findChildren<QScrollArea*>()) {
            if (candidate->accessibleName() == title)
                scroll = candidate;
        }
        // A missing scroll area or a widget of another type both end up as null, which the
        // assertion below reports instead of a crash.
        const auto* page = dynamic_cast<TMBWritingOutputView*>(scroll ? scroll->widget() : nullptr);
        ASSERT_NE(page, nullptr);
        const Loftra::TMBLoftraSession& shown = page->snapshotSession();
        // The selection's spans count UTF-16 units like the slices above, so the same helper reads
        // them.
        EXPECT_EQ(marked(Loftra::TMBToUTF8(shown.buffer.text->view()), shown.buffer.selection.spans), expected);
        ASSERT_TRUE(page->presentation());
        // The spans are only the session's state; a selection plan with content shows that the
        // page has something to draw for them.
        EXPECT_FALSE(page->presentation()->selectionPlan.content.empty()) << "drawn on the page";
    }
}

TEST_F(VersionsTest, RefusesARestoreWhenTheTextOrTheHistoryChanged)
{
    const QString path = workspace.write(QStringLiteral("essay.md"), threeParagraphs);
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    editAndSave(document, "Second", "Middle");
    document->showVersions();
    TMBVersionsController* versions = document->versionsController();
    const std::size_t original = indexOfVersion(*versions, threeParagraphs);

    // Typing after the comparison was taken: the document refuses, and the text stays as typed.
    QWidget* page = document->presentingWindows().front()->writingPage()->widget();
    // Typing goes to the page that has the focus; the versions window keeps the comparison it made
    // before.
    page->setFocus();
    QTest::keyClicks(page, QStringLiteral("typed"));
    const QByteArray typed = document->sessionMarkdownData();
    TMBDocumentError error;
    EXPECT_FALSE(versions->restoreVersionAtIndex(original, 0, &error));
    EXPECT_EQ(error.description,
              QStringLiteral("The document changed since this operation was prepared. Refresh it before applying changes."));
    EXPECT_EQ(document->sessionMarkdownData(), typed);
    // The window's button says so in its status.
    versions->versionPicker()->setCurrentIndex(int(original));
    // Setting the index from code does not send `activated`, which a combo box emits for a choice
    // by the user, so the test sends it itself.
    emit versions->versionPicker()->activated(int(original));
    versions->restoreChangeButton()->click();
    // `error` still holds the refusal from the direct call above, so the button must report the
    // very same text.
    EXPECT_EQ(versions->statusLabel()->text(), error.description);

    // A new identity since loading: the document was saved as a new file.
    ASSERT_TRUE(versions->loadVersions(&error));
    ASSERT_TRUE(document->saveToPath(workspace.folder.filePath(QStringLiteral("elsewhere.md")), TMBSaveOperation::saveAs,
                                     &error));
    // The loaded versions belong to the history the document had before it was saved under a new
    // name.
    EXPECT_FALSE(versions->restoreVersionAtIndex(original, std::nullopt, &error));
    EXPECT_EQ(error.description, QStringLiteral("Document history changed. Refresh Versions before restoring."));
    EXPECT_EQ(error.domain, QStringLiteral("com.tambrel.versions"));
    // The identity still differs here, yet the message is about the choice: the index is checked
    // before the history.
    EXPECT_FALSE(versions->restoreVersionAtIndex(99, std::nullopt, &error));
    EXPECT_EQ(error.description, QStringLiteral("Choose a saved version first."));
}

TEST_F(VersionsTest, ThePaneListsTheTimelineAndRestoresTheSelectedVersion)
{
    const QString path = workspace.write(QStringLiteral("essay.md"), threeParagraphs);
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    editAndSave(document, "First", "Opening");
    TMBWritingWindow* window = document->presentingWindows().front();
    // The pane exists along with its window, but its timeline is made only once the pane is shown.
    auto* pane = dynamic_cast<TMBVersionsPane*>(window->versionsPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->timeline()); // nothing is read while the pane is hidden

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->performAction({.action = QString(Command::showVersionTimeline)});
    ASSERT_TRUE(pane->isVisible());
    ASSERT_TRUE(pane->timeline());
    // The project's history is read in the background, so the status is polled. The document's
    // folder is not in a repository, which leaves only the saved versions in the list.
    QTRY_COMPARE(pane->timeline()->projectHistoryStatus(), Loftra::TMBProjectHistoryStatus::notRepository);
    // The text as it was opened and the one edit.
    ASSERT_EQ(pane->timeline()->entries().size(), 2u);
    // The list is a tree with a row for each day group at the top and the versions below it. Both
    // versions are from today, hence one row.
    EXPECT_EQ(pane->list()->model()->rowCount(), 1); // "Today"
    EXPECT_EQ(pane->list()->model()->index(0, 0).data().toString(), QStringLiteral("Today"));
    EXPECT_FALSE(pane->message()->isVisible());

    // The older version (the second entry) restored whole, one undo step.
    pane->selectEntryAt(1);
    // The button is enabled some time after the selection. Clicking it too early would do nothing,
    // since a disabled button ignores `click()`.
    QTRY_VERIFY(pane->restoreButton()->isEnabled());
    EXPECT_NE(pane->page()->widget(), nullptr);
    pane->restoreButton()->click();
    EXPECT_EQ(document->sessionMarkdownData(), threeParagraphs);
    EXPECT_EQ(document->undoStack().undoText(), QStringLiteral("Restore Version"));
    EXPECT_TRUE(window->statusText().startsWith(QStringLiteral("Restored “Automatic save”.")));

    // A save recorded later reaches the pane through the store's announcement.
    editAndSave(document, "Second", "Middle");
    QTRY_COMPARE(pane->timeline()->entries().size(), 3u);

    // Compare… opens the comparison sheet on the window, with the selected version chosen.
    pane->selectEntryAt(2);
    QTRY_VERIFY(pane->compareButton()->isEnabled());
    pane->compareButton()->click();
    ASSERT_NE(pane->comparison(), nullptr);
    EXPECT_TRUE(pane->comparison()->isSheet());
    EXPECT_TRUE(TMBHasAttachedSheet(window));
    // The sheet opens with the version selected in the pane, not with the newest one.
    EXPECT_EQ(pane->comparison()->versionPicker()->currentIndex(), 2);
    // Only one part differs: the restore had already brought "First" back, so "Middle" is the sole
    // change left against the original.
    EXPECT_EQ(pane->comparison()->statusLabel()->text(),
              QStringLiteral("1 changed parts · Restore edits the open document and supports Undo. Save to write the file."));
    // A second comparison while the sheet is up does nothing.
    TMBVersionsController* first = pane->comparison();
    // The sheet already open must stay the same object, not be replaced by a new one.
    pane->compareSelectedVersion();
    EXPECT_EQ(pane->comparison(), first);
    pane->comparison()->close();
}

TEST_F(VersionsTest, DayGroupsDateLinesAndStatusMessages)
{
    // A fixed moment is passed in, so the grouping does not depend on the day the test runs.
    const QDateTime now(QDate(2026, 12, 16), QTime(10, 0)); // a Wednesday
    // Entries carry their date as seconds since the epoch; 9:30 local time is before `now` on the
    // same day, so the first entry is not in the future.
    const auto at = [](QDate day) {
        Loftra::TMBVersionEntry entry;
        entry.date = double(QDateTime(day, QTime(9, 30)).toSecsSinceEpoch());
        return entry;
    };
    const std::vector<Loftra::TMBVersionEntry> entries = {at(QDate(2026, 12, 16)), at(QDate(2026, 12, 15)),
                                                          at(QDate(2026, 12, 14)), at(QDate(2026, 12, 13)),
                                                          at(QDate(2025, 1, 1))};
    const std::vector<TMBVersionGroup> groups = TMBGroupVersionsByDay(entries, now);
    // Five entries make four groups, as the last one gathers everything before this week: the
    // Sunday three days ago and a day almost two years back.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].title, QStringLiteral("Today"));
    EXPECT_EQ(groups[1].title, QStringLiteral("Yesterday"));
    EXPECT_EQ(groups[2].title, QStringLiteral("This week"));
    // A group holds indexes into the entries passed in, not copies. Index 2 is Monday the 14th,
    // the day this week began.
    EXPECT_EQ(groups[2].entries, std::vector<std::size_t>{2});
    EXPECT_EQ(groups[3].entries, (std::vector<std::size_t>{3, 4})); // Sunday belongs to the week before
    // Today's entry needs no year in its line.
    EXPECT_FALSE(TMBVersionDateLine(entries[0], now).contains(QStringLiteral("2026")));
    // A copy, since the entries are const and only this line needs an author.
    Loftra::TMBVersionEntry old = entries[4];
    old.author = "Ann";
    EXPECT_TRUE(TMBVersionDateLine(old, now).endsWith(QStringLiteral(" · Ann")));

    using Status = Loftra::TMBProjectHistoryStatus;
    struct Case {
        Status status;
        bool entries;
        bool git;
        QString message;
    };
    // With versions in the list, reading shows no message, while a document without a file or an
    // unreadable history is reported all the same. With neither versions nor a repository, the
    // text says that saving keeps versions.
    const Case cases[] = {
        {Status::reading, false, true, QStringLiteral("Loading history…")},
        {Status::reading, true, true, QString()},
        {Status::notRepository, false, true, QStringLiteral("No versions yet. Every save keeps one here.")},
        {Status::noFile, true, true, QStringLiteral("Save the document to start keeping its versions here.")},
        {Status::unreadable, true, true, QStringLiteral("This folder's project history could not be read.")},
        {Status::notPermitted, false, true,
         QStringLiteral("No versions yet. Open the folder that contains this document to include its project history.")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message.toStdString());
        EXPECT_EQ(TMBVersionsStatusMessage(test.status, test.entries, test.git), test.message);
    }
}

TEST_F(VersionsTest, SaveVersionKeepsANamedVersion)
{
    const QString path = workspace.write(QStringLiteral("essay.md"), threeParagraphs);
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    TMBWritingWindow* window = document->presentingWindows().front();
    // Answers for two prompts in order: the first is only spaces, the second a name with a space
    // at each end.
    workspace.panels->texts = {QStringLiteral("   "), QStringLiteral(" Draft two ")};
    document->saveNamedVersion(); // a blank name does nothing
    document->saveNamedVersion();
    // Both calls asked for a name, so the first was turned down for its blank answer and not
    // before the question.
    EXPECT_EQ(workspace.panels->questions, (QStringList{QStringLiteral("Save Version"), QStringLiteral("Save Version")}));
    EXPECT_EQ(window->statusText(), QStringLiteral("Named version saved."));
    ASSERT_TRUE(history.waitForQueuedVersions(10s));
    // Asked of the store itself, so this shows that the version was recorded and not just
    // announced in the status.
    const auto versions = store->savedVersionsForDocumentUUID(document->documentUUID()->toStdString());
    ASSERT_FALSE(versions.empty());
    // The name keeps its outer spaces: blanks count only when deciding whether there is a name at
    // all.
    EXPECT_EQ(versions.front().name, " Draft two "); // kept as typed
}

TEST_F(VersionsTest, AlternativesAreDraftedKeptAndUsedOnlyOnTheUnchangedText)
{
    const QString path = workspace.write(QStringLiteral("essay.md"), threeParagraphs);
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    TMBWritingWindow* window = document->presentingWindows().front();
    Loftra::TMBLoftraSession& session = document->loftraSession();
    // "Second" starts at 27 (9 for the title and its blank line, 18 for the first paragraph), so
    // the caret goes to 30, inside the word. A byte offset serves as a text position here because
    // the text is plain ASCII.
    const std::uint64_t second = std::uint64_t(threeParagraphs.indexOf("Second") + 3);

    // The caret in a heading section's title: the paragraph command refuses, the section one drafts.
    session.selectSourceSet(Loftra::TMBPlainSelectionSet({2, 2}));
    document->createAlternativeOfKind(TMBParagraphKind);
    EXPECT_EQ(window->statusText(),
              QStringLiteral("Place the cursor in a paragraph outside a list or quote to draft an alternative."));

    // Two equal ends make a caret, so the command has to find the paragraph around it.
    session.selectSourceSet(Loftra::TMBPlainSelectionSet({second, second}));
    document->createAlternativeOfKind(TMBParagraphKind);
    TMBVariantsController* alternatives = document->alternativesController();
    ASSERT_NE(alternatives, nullptr);
    ASSERT_NE(alternatives->draftWindow(), nullptr);
    // The draft takes the paragraph with its line end but without the blank line after it.
    EXPECT_EQ(Loftra::TMBToUTF8(*alternatives->draftSession()->buffer.text), "Second paragraph.\n");

    // Edits in the draft leave the document alone; each is one "Edit Alternative" step.
    QWidget* draftPage = alternatives->draftWindow()->writingPage()->widget();
    // Places the caret before "Second" directly in the session, so the window has to be refreshed
    // before keys are typed into it.
    alternatives->draftSession()->selectSourceSet(Loftra::TMBPlainSelectionSet({0, 0}));
    alternatives->draftWindow()->refreshFromSession();
    draftPage->setFocus();
    QTest::keyClicks(draftPage, QStringLiteral("A "));
    EXPECT_EQ(Loftra::TMBToUTF8(*alternatives->draftSession()->buffer.text), "A Second paragraph.\n");
    // The draft has an undo stack of its own, apart from the document's.
    EXPECT_EQ(alternatives->draftUndo().undoText(), QStringLiteral("Edit Alternative"));
    EXPECT_EQ(document->sessionMarkdownData(), threeParagraphs);

    // The name field is still empty, so nothing is kept and the draft window stays open with a
    // hint.
    alternatives->keepDraft();
    EXPECT_EQ(alternatives->draftWindow()->statusText(), QStringLiteral("Give this alternative a name before keeping it."));
    alternatives->draftNameField()->setText(QStringLiteral("Shorter"));
    alternatives->keepDraft();
    ASSERT_EQ(alternatives->variants().size(), 1u);
    EXPECT_EQ(alternatives->variants()[0].data, "A Second paragraph.\n");
    EXPECT_TRUE(alternatives->isVisible());
    EXPECT_EQ(alternatives->choices()->currentText(), QStringLiteral("Shorter"));

    // Used on the unchanged text: only the passage changes, one undo step.
    TMBDocumentError error;
    // The document still has the text the alternative was drafted from. Its passage is replaced
    // and the blank lines around it stay.
    ASSERT_TRUE(alternatives->promoteVariantAtIndex(0, &error)) << error.description.toStdString();
    EXPECT_EQ(document->sessionMarkdownData(),
              "# Title\n\nFirst paragraph.\n\nA Second paragraph.\n\nThird paragraph.\n");
    EXPECT_EQ(document->undoStack().undoText(), QStringLiteral("Use Writing Alternative"));
    document->undoStack().undo();
    EXPECT_EQ(document->sessionMarkdownData(), threeParagraphs);

    // After any edit the document refuses it.
    QWidget* page = window->writingPage()->widget();
    page->setFocus();
    QTest::keyClicks(page, QStringLiteral("x"));
    // The "x" just typed changed the document, although the alternative itself is unchanged and
    // index 0 is still valid.
    EXPECT_FALSE(alternatives->promoteVariantAtIndex(0, &error));
    EXPECT_EQ(error.description,
              QStringLiteral("The document changed since this operation was prepared. Refresh it before applying changes."));
    // Only one alternative exists, so index 3 is refused for the choice, even though the document
    // has changed as well.
    EXPECT_FALSE(alternatives->promoteVariantAtIndex(3, &error));
    EXPECT_EQ(error.description, QStringLiteral("Choose an alternative for an open document."));
}

TEST_F(VersionsTest, LocalDocumentsBrowseOpenLocateRestoreACopyAndImport)
{
    const QString path = workspace.write(QStringLiteral("kept.md"), threeParagraphs);
    TMBWritingDocument* document = open(path);
    ASSERT_NE(document, nullptr);
    editAndSave(document, "First", "Opening");
    // Copied while the document is open, since it is closed on the next line.
    const QString identity = *document->documentUUID();
    document->close();
    const QString other = workspace.write(QStringLiteral("other.md"), "Other\n");
    // This file is never opened or saved by the test; asking for its identity is what enters it in
    // the store as the second local document.
    const std::string otherIdentity = store->documentUUIDForFile(QFile::encodeName(other).toStdString());

    TMBLocalDocumentsController* local = workspace.controller.showLocalDocuments();
    ASSERT_TRUE(local->isVisible());
    ASSERT_EQ(local->documents().size(), 2u);
    // The start of the identity tells apart documents whose files share a name.
    EXPECT_EQ(local->documentPicker()->itemText(0), QStringLiteral("kept.md · ") + identity.left(8));
    EXPECT_EQ(local->versions().size(), 2u);
    EXPECT_TRUE(local->openButton()->isEnabled());
    EXPECT_NE(local->preview()->widget(), nullptr);
    EXPECT_TRUE(local->statusLabel()->text().startsWith(QStringLiteral("Local saved version.")));

    // Locate a file that belongs to another document: refused, nothing rebound.
    workspace.panels->openLocations = {other};
    local->locateFile();
    EXPECT_FALSE(local->statusLabel()->text().isEmpty());
    EXPECT_EQ(store->documentUUIDForFile(QFile::encodeName(other).toStdString()), otherIdentity);

    // Restore a Copy onto an existing name is refused and overwrites nothing.
    local->versionPicker()->setCurrentIndex(1);
    workspace.panels->saveLocations = {other};
    local->restoreCopy();
    // The refusal is shown as an error panel, and the file keeps its own text.
    ASSERT_EQ(workspace.panels->errors.size(), 1u);
    EXPECT_EQ(Workspace::read(other), QByteArray("Other\n"));
    // Onto a new name: a new file with its own identity and one version, opened.
    const QString copy = workspace.folder.filePath(QStringLiteral("Restored document.md"));
    workspace.panels->saveLocations = {copy};
    local->restoreCopy();
    EXPECT_EQ(Workspace::read(copy), threeParagraphs);
    const std::string copyIdentity = store->documentUUIDForFile(QFile::encodeName(copy).toStdString());
    // With the old identity, the copy's later saves would be mixed into the history of "kept.md".
    EXPECT_NE(copyIdentity, identity.toStdString());
    const auto copyVersions = store->savedVersionsForDocumentUUID(copyIdentity);
    ASSERT_EQ(copyVersions.size(), 1u);
    EXPECT_EQ(copyVersions[0].name, "Restored local version");
    // Found among the open documents, so restoring a copy also opened it.
    EXPECT_NE(workspace.controller.documentForFile(copy), nullptr);

    // The deleted file: Open File is disabled and the status says why.
    QFile::remove(path);
    local->showWindow();
    // Found by the start of its label, as the copy has joined the list and the row may have
    // changed. Setting the row from code is not a choice by the user, so `changeDocument` is
    // called by hand.
    local->documentPicker()->setCurrentIndex(local->documentPicker()->findText(QStringLiteral("kept.md"), Qt::MatchStartsWith));
    local->changeDocument();
    EXPECT_EQ(local->documentPicker()->currentText().left(7), QStringLiteral("kept.md"));
    EXPECT_FALSE(local->openButton()->isEnabled());
    // Versions come from the store, so a copy can be restored without the file.
    EXPECT_TRUE(local->restoreButton()->isEnabled());
    EXPECT_TRUE(local->statusLabel()->text().startsWith(QStringLiteral("The file is unavailable.")));

    // Import the history of another installation.
    QTemporaryDir previous;
    {
        // The store is let go at the end of the block, before the import reads its folder.
        auto old = Loftra::TMBDocumentStore::open(QFile::encodeName(previous.path()).toStdString());
        const QString imported = workspace.write(QStringLiteral("imported.md"), "Imported\n");
        old->recordSavedData("Imported\n", "0E3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8",
                             QFile::encodeName(imported).toStdString(), "");
    }
    workspace.panels->openLocations = {previous.path()};
    local->importHistory();
    // The button stays disabled while the import runs, so its return marks the end and the status
    // can be read.
    QTRY_VERIFY(local->importButton()->isEnabled());
    EXPECT_EQ(local->statusLabel()->text(),
              QStringLiteral("Local history imported. Existing Publish settings were kept. Use Locate File to reconnect "
                             "documents or restore a separate copy."));
    // The two documents from the start, the restored copy and the imported one.
    EXPECT_GE(local->documents().size(), 4u);
}

} // namespace
} // namespace TMB
