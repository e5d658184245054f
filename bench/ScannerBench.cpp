// Throughput of the block scanner on mixed Markdown, and its cost on inputs built to be expensive.

#include "support/MarkdownCorpus.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

using namespace TMB::Loftra;

// Bytes processed are those of the UTF-8 file the text came from. Every iteration starts from memory
// handed back to the system, as a process that scans one document does: otherwise only the first
// iteration pays for fresh pages (several milliseconds per megabyte here), and a dialect measured
// over one iteration looks several times slower than one measured over five.
void BM_ScanCorpus(benchmark::State& state)
{
    const std::u16string text = TMBFromUTF8(TMB::Bench::tenMegabyteCorpus());
    const auto dialect = static_cast<TMBDialect>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TMBBlockAtlas().scan(text, dialect));
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TMB::Bench::tenMegabyteCorpus().size()));
}
BENCHMARK(BM_ScanCorpus)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

std::u16string repeated(std::u16string_view unit, std::size_t count)
{
    std::u16string out;
    out.reserve(unit.size() * count);
    for (std::size_t k = 0; k < count; ++k)
        out += unit;
    return out;
}

void scanGrowing(benchmark::State& state, const std::u16string& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TMBBlockAtlas().scan(text, TMBDialect::writing));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

// Definition titles that run on over lines which would otherwise interrupt a paragraph.
void BM_TitlesOverInterruptingLines(benchmark::State& state)
{
    scanGrowing(state, repeated(u"[a]: /u 'x\n# h\n", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_TitlesOverInterruptingLines)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// Labels that run on over lines until an opening bracket fails them.
void BM_LabelsOverLines(benchmark::State& state)
{
    scanGrowing(state, repeated(u"[a\n# h\n", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_LabelsOverLines)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// One line nested far beyond the container limit.
void BM_DeepNesting(benchmark::State& state)
{
    scanGrowing(state, repeated(u"- > ", static_cast<std::size_t>(state.range(0))) + u"x");
}
BENCHMARK(BM_DeepNesting)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// Many lines, each nested to the container limit.
void BM_DeepLines(benchmark::State& state)
{
    scanGrowing(state, repeated(repeated(u"- ", 130) + u"x\n", static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_DeepLines)->RangeMultiplier(4)->Range(1 << 4, 1 << 10)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace
