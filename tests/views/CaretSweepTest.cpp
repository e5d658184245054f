// Every everyday key at every caret position of a corpus of real documents, a few of them also with
// CR LF line endings. The refusals per key and block kind are printed; TMB_CARET_SWEEP_VERBOSE=1 lists
// each refusal with its document and caret.

#include "support/CaretSweep.h"
#include "support/WritingCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace TMB::Testing {
namespace {

const std::filesystem::path corpus = std::filesystem::path(TMB_SOURCE_DIR) / "tests/views/caret-corpus";

std::u16string readDocument(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string text = bytes.str();
    return std::u16string(text.begin(), text.end()); // the corpus is ASCII
}

// Every attempt keeps every check.
void expectSweep(const std::string& name, std::u16string_view document, std::vector<SweepAttempt>& all)
{
    SCOPED_TRACE(name);
    const std::vector<SweepAttempt> attempts = sweepEveryCaret(document);
    for (const SweepAttempt& attempt : attempts) {
        EXPECT_TRUE(attempt.fault.empty()) << sweepKeyName(attempt.key) << " at " << attempt.caret << " in "
                                           << attempt.blockKind << ": " << attempt.fault;
        if (std::getenv("TMB_CARET_SWEEP_VERBOSE") && !attempt.refusal.empty())
            std::cout << name << ": " << sweepKeyName(attempt.key) << " at " << attempt.caret << " ("
                      << attempt.blockKind << "): " << attempt.refusal << "\n";
    }
    all.insert(all.end(), attempts.begin(), attempts.end());
}

// The refusals per key and block kind, and each sentence with its count.
void printCounts(const std::vector<SweepAttempt>& attempts)
{
    std::map<std::string, std::size_t> sentences;
    for (const SweepAttempt& attempt : attempts)
        if (!attempt.refusal.empty())
            ++sentences[std::string(sweepKeyName(attempt.key)) + " / " + attempt.blockKind + ": " + attempt.refusal];
    for (const auto& [name, count] : sweepCounts(attempts))
        std::cout << name << ": " << count.attempts << " tried, " << count.refusals << " refused, " << count.faults
                  << " faults\n";
    for (const auto& [sentence, count] : sentences)
        std::cout << "  " << count << " x " << sentence << "\n";
}

// The refusals the corpus still meets, per key and block kind (the deliberate ones among them are the
// blocks a key cannot write into: Return in a table cell, code, HTML or a formula, a paste of two
// formatted paragraphs there). A count above its ceiling fails; lower a ceiling when a fix brings its
// count down.
const std::map<std::string, std::size_t> refusalCeilings = {
    {"Backspace / html", 21},    {"Delete / html", 21},   {"Return / footnote", 52},
    {"Return / formula", 2},     {"Return / html", 22},   {"Return / rule", 1},
    {"Return / table cell", 31}, {"letter / formula", 2}, {"letter / html", 1},
    {"letter / rule", 1},        {"paste / code", 32},    {"paste / footnote", 51},
    {"paste / formula", 2},      {"paste / html", 22},    {"paste / rule", 1},
    {"paste / table cell", 31},
};
// The same for the documents written with CR LF.
constexpr std::size_t carriageReturnRefusalCeiling = 0;

void expectRefusalsWithinCeilings(const std::vector<SweepAttempt>& attempts)
{
    for (const auto& [name, count] : sweepCounts(attempts)) {
        const auto ceiling = refusalCeilings.find(name);
        EXPECT_LE(count.refusals, ceiling == refusalCeilings.end() ? 0 : ceiling->second) << name;
    }
}

std::size_t refusalsOf(const std::vector<SweepAttempt>& attempts)
{
    return std::count_if(attempts.begin(), attempts.end(),
                         [](const SweepAttempt& attempt) { return !attempt.refusal.empty(); });
}

TEST(CaretSweepTest, EveryKeyAtEveryCaretOfTheCorpus)
{
    std::vector<std::filesystem::path> documents;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        documents.push_back(entry.path());
    std::sort(documents.begin(), documents.end());
    ASSERT_GE(documents.size(), 15u);
    std::vector<SweepAttempt> attempts;
    for (const std::filesystem::path& document : documents)
        expectSweep(document.filename().string(), readDocument(document), attempts);
    printCounts(attempts);
    expectRefusalsWithinCeilings(attempts);
}

TEST(CaretSweepTest, EveryKeyAtEveryCaretOfDocumentsWithCarriageReturns)
{
    std::vector<SweepAttempt> attempts;
    for (const char* name : {"04-quotes.md", "05-tasks.md", "13-quote-list.md", "17-quote-last-line.md"})
        expectSweep(name, withLineEnding(readDocument(corpus / name), u"\r\n"), attempts);
    EXPECT_LE(refusalsOf(attempts), carriageReturnRefusalCeiling);
}

} // namespace
} // namespace TMB::Testing
