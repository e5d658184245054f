// Document identity through the states a file passes: new, bound, moved, copied, its attribute
// lost, carrying another document's identity; fresh identities for copies and created files; and
// the list of documents known here.

#include "HistoryTestSupport.h"

#include <cctype>

namespace TMB::Loftra::testing {
namespace {

// Runs its check before each test, since these tests keep a document's identity in an attribute of
// the file itself as well as in the store.
class DocumentIdentity : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        TMB_REQUIRE_USER_ATTRIBUTES(documents);
    }
};

// A UUID in text form is 32 digits and four dashes, 36 characters. Digits and dashes are not lower
// case, so only letters can fail the second condition.
bool isUpperCaseUUID(const std::string& text)
{
    return text.size() == 36 && std::none_of(text.begin(), text.end(), [](char c) { return std::islower(c); });
}

TEST_F(DocumentIdentity, ANewFileGetsAnUpperCaseIdentityItsBindingAndTheAttribute)
{
    const auto file = markdown("Essay.md");
    const std::string identity = store->documentUUIDForFile(file);
    EXPECT_TRUE(isUpperCaseUUID(identity)) << identity;
    EXPECT_EQ(attributeOf(file), identity);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(identity), file);
    // With an x in front the text is no longer a UUID; the lookup answers with nothing instead of
    // throwing.
    EXPECT_EQ(store->resolvedFileForDocumentUUID(std::string(identity).replace(0, 1, "x")), std::nullopt);
    EXPECT_EQ(store->documentUUIDForFile(file), identity) << "asked again, the same identity";
}

// A rename keeps the attribute with the file, so the identity arrives at the new path together
// with the text. The store must then point to that path and take its title from it, without
// listing a second document.
TEST_F(DocumentIdentity, AMovedFileKeepsItsIdentityAndTheBindingFollows)
{
    const auto file = markdown("Draft.md");
    const std::string identity = store->documentUUIDForFile(file);
    const auto moved = documents / "Final.md";
    std::filesystem::rename(file, moved);
    EXPECT_EQ(store->documentUUIDForFile(moved), identity);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(identity), moved);
    ASSERT_EQ(store->localDocuments().size(), 1u);
    EXPECT_EQ(store->localDocuments()[0].title, "Final.md");
}

TEST_F(DocumentIdentity, ACopySharingTheIdentityIsRefusedUntilTheOriginalIsGone)
{
    const auto original = markdown("Original.md");
    const std::string identity = store->documentUUIDForFile(original);
    const auto copy = markdown("Copy.md");
    // Copies the attribute by hand, as a copy that preserves attributes would.
    setAttribute(copy, identity);
    expectStoreError([&] { store->documentUUIDForFile(copy); }, TMBDocumentStoreError::identityConflict,
                     "Two reachable files share this Tambrel identity. Choose which file to reconnect before using "
                     "its history.");
    // With the original gone only one file carries the identity, so the same call that was refused
    // now succeeds and the binding passes to the copy.
    std::filesystem::remove(original);
    EXPECT_EQ(store->documentUUIDForFile(copy), identity);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(identity), copy);
}

TEST_F(DocumentIdentity, SeparateHistoryForACopyAndNotForTheBoundFileItself)
{
    const auto original = markdown("Original.md");
    const std::string identity = store->documentUUIDForFile(original);
    const auto copy = markdown("Copy.md");
    setAttribute(copy, identity);
    // Gives the copy an identity of its own by replacing its attribute, while the original keeps
    // both its identity and its binding.
    const std::string separate = store->assignNewDocumentUUID(copy);
    EXPECT_NE(separate, identity);
    EXPECT_EQ(attributeOf(copy), separate);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(identity), original);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(separate), copy);

    // The original is the file its identity is bound to, so replacing that identity would cut it
    // off from its history.
    expectStoreError([&] { store->assignNewDocumentUUID(original); }, TMBDocumentStoreError::identityConflict,
                     "This file is already connected to another Tambrel identity. Reconnect it explicitly.");
    EXPECT_EQ(attributeOf(original), identity) << "a refused replacement leaves the attribute";
}

// Without the attribute, the path alone is not enough: the store restores the identity for the
// file it bound, but not for another file that has taken its name.
TEST_F(DocumentIdentity, ALostAttributeIsRestoredOnlyForTheSameFile)
{
    const auto file = markdown("Notes.md");
    const std::string identity = store->documentUUIDForFile(file);
    removeAttribute(file);
    EXPECT_EQ(store->documentUUIDForFile(file), identity);
    EXPECT_EQ(attributeOf(file), identity);

    // Another file takes the path (written beside it, then renamed over it: a new inode).
    removeAttribute(file);
    // The replacement is written while the old file still exists, so the two cannot share an inode
    // number. Deleting first could let the file system hand the same number out again.
    const auto replacement = markdown("Notes.md.new", "other text");
    std::filesystem::rename(replacement, file);
    expectStoreError([&] { store->documentUUIDForFile(file); }, TMBDocumentStoreError::identityConflict,
                     "This file cannot be matched to its retained history. Use Local Documents → Locate File to "
                     "reconnect the original, or Save As to keep an independent copy.");
}

// Covers programs that save by writing a new file and renaming it over the old one. The ordinary
// lookup refuses such a file, and reconnecting by text accepts it only if its whole text equals a
// recorded version.
TEST_F(DocumentIdentity, AFileReplacedByRenameIsReconnectedWhenItsTextIsASavedVersion)
{
    struct Case {
        const char* name;
        std::string replacementText;
        bool reconnects;
    };
    // Any recorded version will do, not just the newest, but the match is exact: one extra line
    // feed is enough to refuse.
    const Case cases[] = {
        {"the newest version's text", "second\n", true},
        {"an older version's text", "first\n", true},
        {"text no version holds", "edited by sed\n", false},
        {"the newest text with a line more", "second\n\n", false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each row has a file and an identity of its own, so the versions of one row cannot match
        // the text of another.
        const auto file = markdown(std::string(entry.name) + ".md", "first\n");
        const std::string identity = store->documentUUIDForFile(file);
        store->recordSavedData("first\n", identity, file, "");
        writeFile(file, "second\n");
        store->recordSavedData("second\n", identity, file, "");
        // Another program writes a new file and renames it over the document: no attribute.
        const auto replacement = documents / "replacement.tmp";
        writeFile(replacement, entry.replacementText);
        std::filesystem::rename(replacement, file);
        // The lookup must refuse first, in the accepted rows too: only the separate call below
        // reconnects, and a plain lookup never does so by itself here.
        expectStoreError([&] { store->documentUUIDForFile(file); }, TMBDocumentStoreError::identityConflict,
                         "This file cannot be matched to its retained history. Use Local Documents → Locate File to "
                         "reconnect the original, or Save As to keep an independent copy.");
        const auto reconnected = store->reconnectFileByText(file);
        if (!entry.reconnects) {
            // A refusal is reported as nothing, not as an error, and writes no attribute to the
            // file.
            EXPECT_EQ(reconnected, std::nullopt);
            EXPECT_EQ(attributeOf(file), std::nullopt);
            continue;
        }
        EXPECT_EQ(reconnected, identity);
        EXPECT_EQ(attributeOf(file), identity);
        EXPECT_EQ(store->documentUUIDForFile(file), identity) << "bound again: later saves are recorded";
    }
}

TEST_F(DocumentIdentity, AFileWithAnIdentityIsNeverReconnectedByText)
{
    const auto file = markdown("Kept.md", "text\n");
    const std::string identity = store->documentUUIDForFile(file);
    store->recordSavedData("text\n", identity, file, "");
    // The text equals a saved version, so only the attribute already on the file can be the reason
    // for the empty answer.
    EXPECT_EQ(store->reconnectFileByText(file), std::nullopt);
    EXPECT_EQ(attributeOf(file), identity);
}

TEST_F(DocumentIdentity, AFileOfAnotherDocumentIsNotBoundWithoutAReplacement)
{
    const auto file = markdown("Foreign.md");
    setAttribute(file, documentB);
    // The file carries documentB, so binding it to documentA must fail instead of overwriting the
    // attribute.
    expectStoreError([&] { store->bindDocumentUUID(documentA, file); }, TMBDocumentStoreError::identityConflict,
                     "This file belongs to a different Tambrel document. Reconnect it explicitly.");
    // The identity it carries is unknown here: it keeps it and gains a binding.
    EXPECT_EQ(store->documentUUIDForFile(file), documentB);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(documentB), file);
}

TEST_F(DocumentIdentity, AttributeValues)
{
    struct Case {
        const char* name;
        std::string value;
        std::optional<std::string> identity; // nothing: refused as invalid
    };
    const std::string lower = "0e3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8";
    // An attribute that is present but malformed is refused, not treated as missing: even an empty
    // one gets no fresh identity. The row that is not UTF-8 replaces the first character with a
    // bad byte, so its length is still 36 and only the byte is wrong.
    const Case cases[] = {
        {"upper case", documentA, documentA},
        {"lower case, reported and rewritten upper-cased", lower, documentA},
        {"129 bytes", std::string(129, 'A'), std::nullopt},
        {"empty", "", std::nullopt},
        {"trailing line feed", std::string(documentA) + "\n", std::nullopt},
        {"braces around it", std::string("{") + documentA + "}", std::nullopt},
        {"not UTF-8", std::string("\xFF") + std::string(documentA).substr(1), std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto file = markdown(std::string(testCase.name) + ".md");
        setAttribute(file, testCase.value);
        if (testCase.identity) {
            EXPECT_EQ(store->documentUUIDForFile(file), *testCase.identity);
            // The lower-case value must also have been rewritten in the file, not merely reported
            // in upper case.
            EXPECT_EQ(attributeOf(file), *testCase.identity);
            // Both accepted rows use documentA. If the first file stayed, the second would be a
            // reachable copy with the same identity and be refused as a conflict.
            std::filesystem::remove(file);
        } else {
            expectStoreError([&] { store->documentUUIDForFile(file); }, TMBDocumentStoreError::invalidIdentity,
                             "This file has an invalid Tambrel document identity.");
        }
    }
}

TEST_F(DocumentIdentity, ACreatedFileDisconnectsTheHistoryThatReachedItsPlace)
{
    const auto file = markdown("Chapter.md", "old text");
    const std::string old = store->documentUUIDForFile(file);
    // Records a version so that the old identity has history that must outlive the loss of its
    // file.
    store->recordSavedData("old text", old, file, "");
    std::filesystem::remove(file);
    writeFile(file, "new text");

    // The new file stands at the path the old identity is bound to. It gets an identity of its
    // own, and the old one loses its file but keeps its versions.
    const std::string created = store->assignCreatedDocumentUUID(file);
    EXPECT_NE(created, old);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(created), file);
    EXPECT_EQ(store->resolvedFileForDocumentUUID(old), std::nullopt);
    bool oldListed = false;
    for (const TMBLocalDocument& document : store->localDocuments()) {
        if (document.uuid != old)
            continue;
        oldListed = true;
        // This is the title shown for an identity that has history here but no file.
        EXPECT_EQ(document.title, "Saved document");
        EXPECT_EQ(document.file, std::nullopt);
    }
    // Without this flag the loop would pass even if the old identity were missing from the list.
    EXPECT_TRUE(oldListed);
    EXPECT_EQ(store->savedVersionsForDocumentUUID(old).size(), 1u);

    // The first call has given the file an attribute, so a second one is refused; it does not hand
    // out another identity or return the existing one.
    expectStoreError([&] { store->assignCreatedDocumentUUID(file); }, TMBDocumentStoreError::identityConflict,
                     "This file already has a document identity. Create a separate new file before assigning new "
                     "history.");
}

TEST_F(DocumentIdentity, RefusesWhatIsNoExistingFileAndAnIdentityThatIsNoUUID)
{
    const auto file = markdown("Plain.md");
    struct Case {
        const char* name;
        std::filesystem::path path;
    };
    // The relative path names a file that does exist in the documents folder, yet it is refused
    // like a folder or a missing file.
    const Case cases[] = {
        {"a folder", documents},
        {"a missing file", documents / "Missing.md"},
        {"a relative path", "Plain.md"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        expectStoreError([&] { store->documentUUIDForFile(testCase.path); }, TMBDocumentStoreError::invalidLocation,
                         "The document must be an existing Markdown file.");
    }
    // The file is a valid one here, so the identity alone causes the refusal.
    expectStoreError([&] { store->bindDocumentUUID("not-a-uuid", file); }, TMBDocumentStoreError::invalidIdentity,
                     "The document identity is not a UUID.");
}

TEST_F(DocumentIdentity, LocalDocumentsListsEveryKnownIdentitySortedAsAFileBrowserSorts)
{
    // Chosen so that plain byte order would fail: it would put the capital of "Chapter 9.md"
    // before "appendix.md". Ignoring case but comparing digit by digit would put 10 before 9, so
    // numbers must be compared by value.
    for (const char* name : {"chapter 10.md", "Chapter 9.md", "appendix.md"})
        store->documentUUIDForFile(markdown(name));
    // Versions without a binding, as an import leaves them.
    store->importPortableItems(TMBPlistArray{versionItem(itemA, documentB, "imported")});
    std::vector<std::string> titles;
    for (const TMBLocalDocument& document : store->localDocuments())
        titles.push_back(document.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"appendix.md", "Chapter 9.md", "chapter 10.md", "Saved document"}));
    // The imported versions make documentB known without any file, so it appears under the general
    // title and with no location.
    EXPECT_EQ(store->localDocuments().back().uuid, documentB);
    EXPECT_EQ(store->localDocuments().back().file, std::nullopt);
}

} // namespace
} // namespace TMB::Loftra::testing
