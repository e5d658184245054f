// Typesetting cost of the writing page: 1,000 paragraphs of 80 words broken into lines at a page width,
// each line measured (typographic and ink bounds) as the paragraph layout does.

#include "TMBCore/platform/text/TMBText.h"
#include "support/ParagraphWords.h"

#include <benchmark/benchmark.h>

namespace {

using namespace TMB::Text;

// Both benchmarks work on the same generated paragraphs, built before timing starts, so only
// typesetting is measured. One walks each paragraph line by line at the width given as the
// benchmark argument; the other sets each paragraph as a single line, with no width. Both report
// throughput in bytes of UTF-16 text.
constexpr std::size_t paragraphCount = 1000;
constexpr std::size_t wordsPerParagraph = 80;

std::vector<AttributedString> paragraphs()
{
    Attributes body;
    body.font = Font::system(15);
    body.paragraphStyle = ParagraphStyle{WritingDirection::natural, 24};
    std::vector<AttributedString> result;
    for (auto& text : TMB::Bench::paragraphsOfWords(paragraphCount, wordsPerParagraph, 20261214)) {
        result.emplace_back(std::move(text), body);
    }
    return result;
}

void BM_LayOutParagraphs(benchmark::State& state)
{
    const double width = static_cast<double>(state.range(0));
    const auto texts = paragraphs();
    std::size_t bytes = 0;
    for (const auto& text : texts) {
        bytes += text.length() * sizeof(char16_t);
    }
    std::size_t lines = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the lines of one pass, not a sum over
        // iterations.
        lines = 0;
        for (const auto& text : texts) {
            // Built inside the timed loop, so its construction cost counts once per paragraph.
            const Typesetter typesetter(text);
            for (std::size_t start = 0; start < text.length();) {
                // The count is relative to start and must be at least 1: a zero would leave start
                // in place and the loop would not end.
                const std::size_t count = typesetter.suggestLineBreak(start, width);
                const Line line = typesetter.createLine({start, start + count});
                benchmark::DoNotOptimize(line.ascent() + line.descent() + line.inkBounds().height);
                start += count;
                ++lines;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_LayOutParagraphs)->Arg(600)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_SetOneLine(benchmark::State& state)
{
    const auto texts = paragraphs();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& text : texts) {
            benchmark::DoNotOptimize(makeLine(text).width());
        }
    }
    // Summed once, outside the timing; multiplying by the iteration count gives the total bytes.
    for (const auto& text : texts) {
        bytes += text.length() * sizeof(char16_t);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_SetOneLine)->Unit(benchmark::kMillisecond);

} // namespace
