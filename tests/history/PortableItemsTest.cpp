// Schema version 1 of portable history items: what is accepted and how it is normalised, the
// size limits, and the JSON wire form in both directions.

#include "HistoryTestSupport.h"

#include "TMBCore/platform/plist/TMBPlist.h"

#include <cmath>

namespace TMB::Loftra::testing {
namespace {

// The full message expected for an item that breaks the schema. AcceptsAndRefuses expects it for
// each refusal, while DecodingRefusals expects it just for JSON that parses and has good Base64
// but holds an item the schema does not allow.
const std::string schemaText =
    "Cloud history requires the exact portable v1 schema, matching content hashes and scalar-safe UTF-16 ranges "
    "(16 MiB per text).";

// Builds a valid backup in which only the time varies. The hash is computed from the same byte
// string as the data, so the pair matches, and there is no name because a backup with one is
// refused.
TMBPlistValue backupItem(double savedAt)
{
    return TMBPlistDictionary{{"kind", "backup"},          {"uuid", itemA},
                              {"documentUUID", documentA}, {"savedAt", savedAt},
                              {"data", TMBPlistData{"b"}}, {"hash", TMBContentHash("b")}};
}

std::string upperHex(std::string text)
{
    // std::toupper returns an int, hence the cast back. The digest is lower-case hexadecimal, so
    // only the letters a to f change and the value it spells stays the same.
    for (char& character : text)
        character = static_cast<char>(std::toupper(character));
    return text;
}

TEST(PortableItems, AcceptsAndRefuses)
{
    const TMBPlistValue version = versionItem(itemA, documentA, "text");
    // One character outside the Basic Multilingual Plane between two letters. In UTF-16 units, a
    // is 0, the surrogate pair is 1 and 2, and b is 3, so the text is 4 units long. The literal is
    // split before b because a hexadecimal escape takes every hex digit that follows, and \x9Eb
    // would be read as one number.
    const std::string base = "a\xF0\x9D\x84\x9E"
                             "b";
    // Start 1 and length 2 cover exactly the surrogate pair, ending at unit 3. The range cases
    // below move away from this position.
    const TMBPlistValue variant = variantItem(itemB, documentA, "x", base, 1, 2);
    struct Case {
        const char* name;
        TMBPlistValue item;
        bool accepted;
    };
    // Most refusals change one key of an accepted item, so the refusal can be put down to that
    // key. The case with byte FF changes the hash as well, since otherwise the stale hash would be
    // reason enough to refuse it. For the variant, length 1 ends at unit 2, between the two
    // surrogates, and length 4 ends at unit 5 of a text of 4. The parent given in lower case
    // equals the item's own uuid once case is ignored.
    const Case cases[] = {
        {"version", version, true},
        {"variant around the surrogate pair", variant, true},
        {"backup", backupItem(5), true},
        {"not a dictionary", TMBPlistArray{}, false},
        {"unknown kind", with(version, "kind", "draft"), false},
        {"extra key", with(version, "author", "me"), false},
        {"backup with a name", with(backupItem(5), "name", "x"), false},
        {"version without name", without(version, "name"), false},
        {"uuid not a UUID", with(version, "uuid", "A-B"), false},
        {"hash in upper-case hexadecimal", with(version, "hash", upperHex(TMBContentHash("text"))), false},
        {"hash of other bytes", with(version, "hash", TMBContentHash("other")), false},
        {"data as a string", with(version, "data", "text"), false},
        {"data not UTF-8", with(with(version, "data", TMBPlistData{"\xFF"}), "hash", TMBContentHash("\xFF")), false},
        {"name of 4096 units", with(version, "name", std::string(4096, 'n')), true},
        {"name of 4097 units", with(version, "name", std::string(4097, 'n')), false},
        {"name of 2048 pairs",
         with(version, "name",
              [] {
                  std::string name;
                  // 2048 pairs are 4096 UTF-16 units but 8192 bytes of UTF-8. Accepting them shows
                  // that the name limit does not count bytes.
                  for (int pair = 0; pair < 2048; ++pair)
                      name += "\xF0\x9D\x84\x9E";
                  return name;
              }()),
         true},
        {"name of 2048 pairs and one unit",
         with(version, "name",
              [] {
                  // One unit plus 2048 pairs gives 4097 units, yet only 2049 code points. Refusing
                  // it shows that the limit does not count code points either.
                  std::string name = "n";
                  for (int pair = 0; pair < 2048; ++pair)
                      name += "\xF0\x9D\x84\x9E";
                  return name;
              }()),
         false},
        {"savedAt zero", with(version, "savedAt", 0), true},
        {"savedAt the last second of 9999", with(version, "savedAt", 253402300799.0), true},
        {"savedAt one second later", with(version, "savedAt", 253402300800.0), false},
        {"savedAt negative", with(version, "savedAt", -1), false},
        {"savedAt a boolean", with(version, "savedAt", false), false},
        {"savedAt not a number", with(version, "savedAt", std::nan("")), false},
        {"parent is the item itself in another case",
         with(version, "parentUUID", "2a5c4d3e-6f70-4182-9394-b5c6d7e8f90a"), false},
        {"parent", with(version, "parentUUID", itemB), true},
        {"provenance without source", with(version, "provenance", TMBPlistDictionary{}), false},
        {"variant range 2.5", with(variant, "rangeStart", 2.5), false},
        {"variant range ends inside the pair", with(variant, "rangeLength", 1), false},
        {"variant range past the text", with(variant, "rangeLength", 4), false},
        {"variant kind section", with(variant, "variantKind", "section"), true},
        {"variant kind other", with(variant, "variantKind", "chapter"), false},
        {"variant base hash wrong", with(variant, "baseHash", TMBContentHash("x")), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.accepted) {
            EXPECT_NO_THROW(TMBCloudHistoryValidateItem(testCase.item));
        } else {
            // Each refusal carries the same domain, code 1 and text, so the error does not tell
            // which rule was broken. The trace with the case name is what identifies a failing
            // row.
            expectError([&] { TMBCloudHistoryValidateItem(testCase.item); }, TMBCloudHistoryErrorDomain, 1, schemaText);
        }
    }
}

TEST(PortableItems, NormalisesIdentitiesNumbersAndBackupTimes)
{
    // Three identities are given in lower case, one of them nested in the provenance, and the time
    // is negative zero. One validation has to normalise them all.
    const TMBPlistValue lower = with(
        with(versionItem("2a5c4d3e-6f70-4182-9394-b5c6d7e8f90a", documentA, "t", -0.0), "parentUUID",
             "3b6d5e4f-7081-4293-a4a5-c6d7e8f90a1b"),
        "provenance", TMBPlistDictionary{{"source", "mcp"}, {"snapshotUUID", "1f4b3c2d-5e6f-4071-8283-a4b5c6d7e8f9"}});
    // Validation returns the normalised item, and the checks below read that result rather than
    // the input.
    const TMBPlistValue normal = TMBCloudHistoryValidateItem(lower);
    EXPECT_EQ(*normal.find("uuid"), TMBPlistValue(itemA));
    EXPECT_EQ(*normal.find("parentUUID"), TMBPlistValue(itemB));
    EXPECT_EQ(*normal.find("provenance")->find("snapshotUUID"), TMBPlistValue(documentB));
    // Negative zero compares equal to zero, so an equality check could not see a sign that was
    // left behind. The sign bit has to be read directly.
    EXPECT_FALSE(std::signbit(normal.find("savedAt")->number()));
    EXPECT_TRUE(normal.find("savedAt")->get<double>());
    EXPECT_EQ(TMBCloudHistoryValidateItem(normal), normal) << "normalising twice changes nothing";

    struct Case {
        double savedAt;
        double normal;
    };
    // Backup times are rounded to whole milliseconds: 12.3456 becomes 12.346. The time 0.0125 is
    // 12.5 ms and becomes 13 ms, so a half goes up and not to the even neighbour 12. A whole
    // number of seconds stays as it is.
    for (const Case& testCase : {Case{12.3456, 12.346}, Case{0.0125, 0.013}, Case{7, 7}}) {
        SCOPED_TRACE(testCase.savedAt);
        EXPECT_EQ(TMBCloudHistoryValidateItem(backupItem(testCase.savedAt)).find("savedAt")->number(), testCase.normal);
    }
    // The start is written as 1.0 here, and the validated item must hold it as a 64-bit integer.
    const TMBPlistValue variant = TMBCloudHistoryValidateItem(variantItem(itemB, documentA, "x", "abc", 1.0, 2));
    EXPECT_TRUE(variant.find("rangeStart")->get<std::int64_t>());
}

TEST(PortableItems, TextsUpToSixteenMebibytes)
{
    const std::string largest(TMBPortableTextLimit, 'a');
    const std::string larger(TMBPortableTextLimit + 1, 'a');
    // The limit itself is still allowed. The next line adds a single byte and must be refused.
    EXPECT_NO_THROW(TMBCloudHistoryValidateItem(versionItem(itemA, documentA, largest)));
    EXPECT_THROW(TMBCloudHistoryValidateItem(versionItem(itemA, documentA, larger)), TMBError);
    // Here the text of the variant is one byte and only its base is too long, so the limit holds
    // for each text separately. The range 0, 0 is empty and valid, as the 64 MiB test below shows,
    // and so is not the cause.
    EXPECT_THROW(TMBCloudHistoryValidateItem(variantItem(itemA, documentA, "x", larger, 0, 0)), TMBError);
}

TEST(PortableWireForm, WritesSortedCompactJSONWithEscapedSolidus)
{
    const TMBPlistValue item = with(versionItem(itemA, documentA, "hi", 1.5), "provenance",
                                    TMBPlistDictionary{{"source", "git"}, {"savedAt", 3}, {"snapshotUUID", itemB}});
    // The expected text is spelled out by hand so that key order, spacing and escapes are all
    // fixed. Keys are sorted in the nested provenance too, although the item lists source first.
    // The bytes of "hi" appear as aGk=, and the whole number 3 has no decimal point.
    const std::string expected =
        std::string("{\"data\":\"aGk=\",\"documentUUID\":\"") + documentA + "\",\"hash\":\"" + TMBContentHash("hi") +
        "\",\"kind\":\"version\",\"name\":\"a\\/b\",\"provenance\":{\"savedAt\":3,\"snapshotUUID\":\"" + itemB +
        "\",\"source\":\"git\"},\"savedAt\":1.5,\"schemaVersion\":1,\"uuid\":\"" + itemA + "\"}";
    EXPECT_EQ(TMBCloudHistoryEncodeItem(with(item, "name", "a/b")), expected);
    // The decoder returns the normalised form, so the comparison is with the validated item and
    // not with the raw one.
    EXPECT_EQ(TMBCloudHistoryDecodeItem(expected), TMBCloudHistoryValidateItem(with(item, "name", "a/b")));
}

TEST(PortableWireForm, RoundTripsEveryKind)
{
    // The backup comes from backupItem, which sets no schemaVersion, yet decoding refuses JSON
    // without one. The round trip therefore also shows that the encoder writes that key. Its time
    // of 12.3456 becomes 12.346 on the way, which is why the loop compares with the validated
    // item.
    const TMBPlistValue items[] = {
        versionItem(itemA, documentA, "line \"one\"\n\ttwo \xC3\xA9\x01"),
        variantItem(itemB, documentA, "x", "abc", 1, 2),
        backupItem(12.3456),
    };
    for (const TMBPlistValue& item : items) {
        const std::string json = TMBCloudHistoryEncodeItem(item);
        EXPECT_EQ(TMBCloudHistoryDecodeItem(json), TMBCloudHistoryValidateItem(item)) << json;
        EXPECT_EQ(TMBCloudHistoryEncodeItem(TMBCloudHistoryDecodeItem(json)), json) << "one wire form per item";
    }
}

TEST(PortableWireForm, DecodingRefusals)
{
    const std::string good = TMBCloudHistoryEncodeItem(versionItem(itemA, documentA, "hi"));
    // Copies the good JSON and swaps the first occurrence of one piece. The piece must be present:
    // if find returned npos, replace would throw std::out_of_range instead of giving a case.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string json = good;
        json.replace(json.find(from), from.size(), to);
        return json;
    };
    struct Case {
        const char* name;
        std::string json;
        std::string message; // empty: accepted
    };
    // The messages show how far decoding got. A version of 1.0 counts as 1, but true does not.
    // Removing schemaVersion takes its comma along, so the rest stays valid JSON. The escaped line
    // break is legal JSON and is refused only as Base64. In aGl= the letter l is 37, or 100101,
    // whose last two bits are left over and must be zero, as in k, 36. The 5000 nested arrays must
    // end in the ordinary schema error.
    const Case cases[] = {
        {"schemaVersion 1.0", replaced("\"schemaVersion\":1", "\"schemaVersion\":1.0"), ""},
        {"schemaVersion 2", replaced("\"schemaVersion\":1", "\"schemaVersion\":2"),
         "Unsupported cloud history schema."},
        {"schemaVersion true", replaced("\"schemaVersion\":1", "\"schemaVersion\":true"),
         "Unsupported cloud history schema."},
        {"no schemaVersion", replaced("\"schemaVersion\":1,", ""), "Unsupported cloud history schema."},
        {"not JSON", "{\"kind\":", "Unsupported cloud history schema."},
        {"an array at the top", "[1]", "Unsupported cloud history schema."},
        {"Base64 with a line break", replaced("aGk=", "aG\\nk="), "Cloud history contains invalid Base64 text."},
        {"Base64 without its equals sign", replaced("aGk=", "aGk"), "Cloud history contains invalid Base64 text."},
        {"Base64 with stray bits", replaced("aGk=", "aGl="), "Cloud history contains invalid Base64 text."},
        {"data as a number", replaced("\"aGk=\"", "5"), "Cloud history contains invalid Base64 text."},
        {"an extra key", replaced("\"kind\"", "\"extra\":0,\"kind\""), schemaText},
        {"deep nesting in an extra key",
         replaced("\"kind\"",
                  std::string("\"extra\":") + std::string(5000, '[') + std::string(5000, ']') + ",\"kind\""),
         schemaText},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.message.empty()) {
            EXPECT_NO_THROW(TMBCloudHistoryDecodeItem(testCase.json));
        } else {
            expectError([&] { TMBCloudHistoryDecodeItem(testCase.json); }, TMBCloudHistoryErrorDomain, 1,
                        testCase.message);
        }
    }
}

TEST(PortableWireForm, SixtyFourMebibyteLimits)
{
    // A payload of blanks is no JSON either, yet the message is the one about size and not the one
    // for unreadable JSON, so the length is checked before the content is parsed.
    expectError([] { TMBCloudHistoryDecodeItem(std::string(TMBPortableWireLimit + 1, ' ')); },
                TMBCloudHistoryErrorDomain, 1, "Cloud history payload is missing or exceeds 64 MiB.");
    // The largest item, two texts of 16 MiB, is about 45 MiB as JSON, so the writer's own limit is
    // a guard no valid item reaches.
    const std::string largest(TMBPortableTextLimit, '\x01');
    // The helper's data and hash belong to "x", so both keys are replaced. Changing the data alone
    // would leave a hash that does not match, and the item would be refused.
    const TMBPlistValue item =
        with(with(variantItem(itemA, documentA, "x", largest, 0, 0), "data", TMBPlistData{largest}), "hash",
             TMBContentHash(largest));
    EXPECT_LT(TMBCloudHistoryEncodeItem(item).size(), TMBPortableWireLimit);
}

} // namespace
} // namespace TMB::Loftra::testing
