/*
 * Shared ground for the history tests. StoreTest opens a store in a fresh folder for each test,
 * and its TemporaryFolder member removes everything on disk at the end. versionItem and
 * variantItem build consistent record dictionaries, and with and without change or drop one key in
 * a copy of them. Errors go through errorOf, which turns a thrown TMBError into a value whose
 * domain, code and message expectError compares. The attribute helpers share one attribute name
 * and depend on the file system, which the skip macro probes.
 */
#pragma once
// What the history tests share: a temporary folder, files, the probe for user extended
// attributes, a store opened in a folder of its own, and checks of thrown errors.

#include "TMBCore/history/TMBHistory.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace TMB::Loftra::testing {

// Sole owner of its folder: copying is deleted because two owners would remove the same tree.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // An empty TMPDIR counts as unset; otherwise the pattern would start at the file system
        // root.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tambrel-history-XXXXXX";
        // mkdtemp overwrites the X characters in place, so the pattern must be writable and is the
        // real path only after this call.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        // A test may have taken away rights on the folder, and its entries cannot be removed
        // without them. Both calls use the error code form because an exception leaving a
        // destructor would end the program.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, the same as an empty file.
inline std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline constexpr const char* identityAttributeName = "user.com.tambrel.document-id";

// Whether files in the folder keep user extended attributes (not so on vfat, exfat, older tmpfs).
inline bool userAttributesWork(const std::filesystem::path& folder)
{
    const auto probe = folder / ".attribute-probe";
    writeFile(probe, "");
    const bool works = ::setxattr(probe.c_str(), "user.tambrel-probe", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return works;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper. Use it directly in a test body or SetUp.
#define TMB_REQUIRE_USER_ATTRIBUTES(folder)                                                                            \
    if (!::TMB::Loftra::testing::userAttributesWork(folder))                                                           \
    GTEST_SKIP() << "the temporary folder " << (folder) << " keeps no user extended attributes"

// Any failure gives nullopt, including a value longer than 512 bytes; an attribute that exists but
// is empty gives an empty string. The value has no terminating zero, so the returned length sets
// the string's size.
inline std::optional<std::string> attributeOf(const std::filesystem::path& file)
{
    char buffer[512];
    const ssize_t length = ::getxattr(file.c_str(), identityAttributeName, buffer, sizeof buffer);
    if (length < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(length));
}

inline void setAttribute(const std::filesystem::path& file, std::string_view value)
{
    ASSERT_EQ(::setxattr(file.c_str(), identityAttributeName, value.data(), value.size(), 0), 0);
}

inline void removeAttribute(const std::filesystem::path& file)
{
    ::removexattr(file.c_str(), identityAttributeName);
}

// The error a call throws; a failure when it throws none or another kind.
inline TMBError errorOf(const std::function<void()>& call)
{
    // An exception of another type is not caught here and reaches the test framework.
    try {
        call();
    } catch (const TMBError& error) {
        return error;
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and a placeholder error returned.
    ADD_FAILURE() << "the call succeeded";
    return TMBError("none", 0, "");
}

inline void expectError(const std::function<void()>& call, std::string_view domain, long code, std::string_view message)
{
    const TMBError error = errorOf(call);
    EXPECT_EQ(error.domain(), domain);
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.message(), message);
}

inline void expectStoreError(const std::function<void()>& call, TMBDocumentStoreError code, std::string_view message)
{
    expectError(call, TMBDocumentStoreErrorDomain, static_cast<long>(code), message);
}

// A store in a folder of its own, beside a folder of Markdown files.
class StoreTest : public ::testing::Test {
protected:
    // The order of these members matters: the paths are computed from temporary, and store,
    // declared last, is released before the folder is deleted.
    TemporaryFolder temporary;
    std::filesystem::path historyFolder = temporary.path() / "history";
    std::filesystem::path documents = temporary.path() / "documents";
    std::shared_ptr<TMBDocumentStore> store;

    void SetUp() override
    {
        std::filesystem::create_directories(documents);
        store = TMBDocumentStore::open(historyFolder);
    }

    std::filesystem::path markdown(std::string_view name, std::string_view text = "# Title\n")
    {
        const auto file = documents / name;
        writeFile(file, text);
        return file;
    }
};

// Identities in upper case, the form in which the import tests expect them back.
inline constexpr const char* documentA = "0E3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8";
inline constexpr const char* documentB = "1F4B3C2D-5E6F-4071-8283-A4B5C6D7E8F9";
inline constexpr const char* itemA = "2A5C4D3E-6F70-4182-9394-B5C6D7E8F90A";
inline constexpr const char* itemB = "3B6D5E4F-7081-4293-A4A5-C6D7E8F90A1B";

inline TMBPlistValue versionItem(std::string_view uuid, std::string_view document, std::string_view text,
                                 double savedAt = 1000)
{
    return TMBPlistDictionary{{"kind", "version"},
                              {"uuid", std::string(uuid)},
                              {"documentUUID", std::string(document)},
                              {"name", ""},
                              {"savedAt", savedAt},
                              {"data", TMBPlistData{std::string(text)}},
                              {"hash", TMBContentHash(text)}};
}

// The range lies in base, not in text.
inline TMBPlistValue variantItem(std::string_view uuid, std::string_view document, std::string_view text,
                                 std::string_view base, std::int64_t start, std::int64_t length)
{
    return TMBPlistDictionary{{"kind", "variant"},
                              {"uuid", std::string(uuid)},
                              {"documentUUID", std::string(document)},
                              {"name", "Shorter"},
                              {"savedAt", 2000.5},
                              {"data", TMBPlistData{std::string(text)}},
                              {"hash", TMBContentHash(text)},
                              {"baseData", TMBPlistData{std::string(base)}},
                              {"baseHash", TMBContentHash(base)},
                              {"rangeStart", start},
                              {"rangeLength", length},
                              {"variantKind", "paragraph"}};
}

// The item is taken by value, so the caller's record stays as it was. The item must hold a
// dictionary; an absent key is added.
inline TMBPlistValue with(TMBPlistValue item, std::string_view key, TMBPlistValue value)
{
    (*item.get<TMBPlistDictionary>())[std::string(key)] = std::move(value);
    return item;
}

inline TMBPlistValue without(TMBPlistValue item, std::string_view key)
{
    item.get<TMBPlistDictionary>()->erase(std::string(key));
    return item;
}

} // namespace TMB::Loftra::testing
