// The merge behind the cloud documents window and the proposed name of a restored copy.

#include "CloudTestSupport.h"

namespace TMB::Loftra {
namespace {

using Plist::TMBPlistArray;
using Plist::TMBPlistDictionary;
using Plist::TMBPlistValue;

// "identity title metadata? backups/revisions/variants" per entry.
std::vector<std::string> dump(const TMBPlistArray& entries)
{
    // Each entry has to carry all the keys read here, since the lookups are dereferenced
    // unchecked. The word "catalog" appears only when metadataAvailable is true, so a made-up
    // title can be told from a real one.
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        lines.push_back(*entry.find("documentUUID")->get<std::string>() + " " +
                        *entry.find("metadata")->find("title")->get<std::string>() + " " +
                        (*entry.find("metadataAvailable")->get<bool>() ? "catalog " : "") +
                        std::to_string(static_cast<int>(entry.find("textBackupCount")->number())) + "/" +
                        std::to_string(static_cast<int>(entry.find("revisionCount")->number())) + "/" +
                        std::to_string(static_cast<int>(entry.find("variantCount")->number())));
    }
    return lines;
}

// Holds just the two keys the merge is tested with: the backup's own uuid and its document.
TMBPlistValue copy(std::string uuid, std::string document)
{
    return TMBPlistDictionary{{"uuid", std::move(uuid)}, {"documentUUID", std::move(document)}};
}

TMBPlistValue item(std::string kind, std::string document, std::string uuid)
{
    return TMBPlistDictionary{{"kind", std::move(kind)}, {"documentUUID", std::move(document)}, {"uuid", std::move(uuid)}};
}

TEST(CloudLibraryEntries, MergesTheThreeListsByUpperCaseIdentity)
{
    const TMBPlistArray catalog = {TMBPlistDictionary{
        {"documentUUID", "cccc"}, {"metadata", TMBPlistDictionary{{"title", "Notes.md"}}}, {"changeTag", "t"}}};
    // "u1" and "U1" differ only in case and count as one backup of CCCC, while "u2" and "u3" give
    // BBBB two.
    const TMBPlistArray backups = {copy("u1", "CCCC"), copy("U1", "CCCC"), copy("u2", "bbbb"), copy("u3", "bbbb")};
    // The three version rows are expected to count as 2: the exact repeat drops out, but the row
    // that spells its document "AAAA" is counted again, although all three land in one entry.
    const TMBPlistArray items = {item("version", "aaaa", "i1"), item("version", "aaaa", "i1"),
                                 item("version", "AAAA", "i1"), item("variant", "cccc", "i2")};
    // Documents missing from the catalog get a title that depends on where they were found, and an
    // upper-case identity; the catalog entry keeps its own spelling. The order follows the
    // identity, as by title "Notes.md" would come before "Recovered document".
    EXPECT_EQ(dump(TMBLibraryEntries(catalog, backups, items)),
              (std::vector<std::string>{"AAAA Cloud document AAAA 0/2/0", "BBBB Recovered document BBBB 2/0/0",
                                        "cccc Notes.md catalog 1/0/1"}));
    EXPECT_TRUE(TMBLibraryEntries({}, {}, {}).empty());
}

TEST(CloudLibraryEntries, ProposesARestoredName)
{
    // The folder and the old extension are dropped and ".md" is always added, so "drafts/Chapter
    // 1.markdown" also ends in ".md". An empty name becomes "Untitled".
    EXPECT_EQ(TMBRestoredCopyName("Notes.md"), "Notes — restored.md");
    EXPECT_EQ(TMBRestoredCopyName(""), "Untitled — restored.md");
    EXPECT_EQ(TMBRestoredCopyName("drafts/Chapter 1.markdown"), "Chapter 1 — restored.md");
}

} // namespace
} // namespace TMB::Loftra
