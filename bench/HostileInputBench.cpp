// Time and memory of rendering hostile Markdown: inputs built to make the engine's work or memory grow
// faster than the input (wide tables over short rows, deep bracket nesting, dense inline markup, deeply
// indented list lines). Each reports, besides its throughput, the peak of live heap bytes during one
// render and all bytes allocated by it, per byte of UTF-8 input ("peak/in", "allocated/in"), and the
// peak per byte of HTML written ("peak/out"). The counts come from this program's own operator new.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <benchmark/benchmark.h>

#include "support/HeapCount.h"

#include <algorithm>
#include <string>

namespace {

using namespace TMB::Loftra;

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t k = 0; k < count; ++k) {
        out += piece;
    }
    return out;
}

// About `bytes` bytes of each hostile shape.
std::string hostile(int shape, std::size_t bytes)
{
    switch (shape) {
    case 0: { // tables of 1,025 columns over 512 one-cell rows, side by side (5 KB each)
        const std::string table =
            "|" + repeated("a|", 1025) + "\n|" + repeated("-|", 1025) + "\n" + repeated("x\n", 512) + "\n";
        return repeated(table, std::max<std::size_t>(1, bytes / table.size()));
    }
    case 1: // "[" x n, "x", "]" x n, "(u)": nested wiki links inside a link
        return std::string(bytes / 2, '[') + "x" + std::string(bytes / 2, ']') + "(u)";
    case 2: // "[" x n, "a", "]" x n
        return std::string(bytes / 2, '[') + "a" + std::string(bytes / 2, ']');
    case 3: // one paragraph of "*em* "
        return repeated("*em* ", bytes / 5);
    case 4: // one paragraph of alternating "*_"
        return repeated("*_", bytes / 2);
    case 5: { // line i of a list indented 2 i spaces
        std::string out;
        for (std::size_t line = 0; out.size() < bytes; ++line) {
            out += std::string(2 * line, ' ') + "- a\n";
        }
        return out;
    }
    default:
        return {};
    }
}

void BM_HostileRender(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0));
    const std::string input = hostile(shape, static_cast<std::size_t>(state.range(1)));
    const std::u16string text = TMBDecodeMarkdownFile(input).text;
    std::size_t peak = 0;
    std::size_t allocated = 0;
    std::size_t output = 0;
    for (auto _ : state) {
        const std::size_t before = TMB::Bench::liveHeapBytes();
        TMB::Bench::resetHeapPeak();
        const std::size_t allocatedBefore = TMB::Bench::allocatedHeapBytes();
        const std::string html = TMBRenderHTML(text, TMBDialect::writing, {});
        benchmark::DoNotOptimize(html.data());
        peak = std::max(peak, TMB::Bench::peakHeapBytes() - before);
        allocated = TMB::Bench::allocatedHeapBytes() - allocatedBefore;
        output = html.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["peak/in"] = static_cast<double>(peak) / static_cast<double>(input.size());
    state.counters["allocated/in"] = static_cast<double>(allocated) / static_cast<double>(input.size());
    state.counters["peak/out"] = static_cast<double>(peak) / static_cast<double>(std::max<std::size_t>(output, 1));
    state.counters["out/in"] = static_cast<double>(output) / static_cast<double>(input.size());
}
BENCHMARK(BM_HostileRender)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1 << 16, 1 << 18, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

} // namespace
