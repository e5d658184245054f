// Throughput of the change hunks on document pairs near the line-diff limit and far beyond it.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// A Markdown-like document of `lineCount` lines and a revision of it with a scattered tenth of the lines
// replaced, removed or followed by new ones; the same seed always gives the same pair.
std::pair<std::string, std::string> documentPair(std::size_t lineCount)
{
    std::mt19937 random(1214);
    const auto sentence = [&random](std::size_t number) {
        static const char* const words[] = {"formula",           "paragraph", "hunk",    "revision",
                                            "\xC3\xA9t\xC3\xA9", "$x^2$",     "**bold**"};
        std::string text = number % 17 == 0 ? "## Section " : "";
        const std::size_t count = 4 + random() % 12;
        for (std::size_t word = 0; word < count; ++word) {
            text += words[random() % std::size(words)];
            text += ' ';
        }
        return text + std::to_string(number) + "\n";
    };
    std::string base;
    std::string target;
    for (std::size_t line = 0; line < lineCount; ++line) {
        const std::string text = sentence(line);
        base += text;
        switch (random() % 30) {
        case 0:
            target += sentence(line + lineCount);
            break;
        case 1:
            break;
        case 2:
            target += text + sentence(line + 2 * lineCount);
            break;
        default:
            target += text;
        }
    }
    return {base, target};
}

void changeHunks(benchmark::State& state)
{
    const auto [base, target] = documentPair(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TMB::Loftra::TMBReviewedMarkdownChanges(base, target));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (base.size() + target.size())));
}

} // namespace

// 990 lines keep the table under its cell limit; 2000 and 50,000 lines take the combined hunk.
BENCHMARK(changeHunks)->Arg(990)->Arg(2000)->Arg(50'000)->Unit(benchmark::kMillisecond);
