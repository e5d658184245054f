// The CommonMark 0.31.2 examples, rendered in dialect 0, byte for byte. Where our Markdown rules
// deliberately read differently from CommonMark, the example is listed below with the reason; a
// listed example that starts to pass fails the test as well, so the list stays exact.

#include "TMBCore/markdown/TMBMarkdown.h"
#include "support/CommonMarkExamples.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>

using namespace TMB::Loftra;
using namespace TMB::Testing;

namespace {

// Example number → why our output differs from the expected one.
const std::map<int, std::string> allowedDifferences = {};

} // namespace

TEST(CommonMarkConformanceTest, EveryExampleRendersAsExpectedInDialectZero)
{
    const std::vector<CommonMarkExample> examples = loadCommonMarkExamples(testDataPath("commonmark-0.31.2/spec.txt"));
    ASSERT_EQ(examples.size(), 652u);
    int passed = 0;
    int failed = 0;
    for (const CommonMarkExample& example : examples) {
        const std::string html = TMBRenderHTML(TMBFromUTF8(example.markdown), TMBDialect::commonMark, {});
        const bool matches = html == example.html;
        matches ? ++passed : ++failed;
        const auto allowed = allowedDifferences.find(example.number);
        SCOPED_TRACE("example " + std::to_string(example.number) + " (" + example.section + ")");
        if (allowed == allowedDifferences.end()) {
            EXPECT_EQ(html, example.html) << "Markdown:\n" << example.markdown;
        } else {
            EXPECT_FALSE(matches) << "listed as a difference (" << allowed->second << ") but renders as expected";
        }
    }
    std::cout << passed << " passed, " << failed << " failed\n";
}
