// Throughput of rendering Markdown to HTML (scan, weave and markup together) on the generated
// corpus of the scanner benchmark, per dialect, and of the XHTML variant.

#include "support/MarkdownCorpus.h"

#include "TMBCore/markdown/TMBMarkdown.h"

#include <benchmark/benchmark.h>

namespace {

using namespace TMB::Loftra;

// Bytes processed are those of the UTF-8 file the text came from.
void BM_RenderCorpus(benchmark::State& state)
{
    const std::u16string text = TMBFromUTF8(TMB::Bench::tenMegabyteCorpus());
    const auto dialect = static_cast<TMBDialect>(state.range(0));
    const TMBHTMLOptions options{.firstFootnote = 1, .xhtml = state.range(1) != 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(TMBRenderHTML(text, dialect, options));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TMB::Bench::tenMegabyteCorpus().size()));
}
BENCHMARK(BM_RenderCorpus)
    ->ArgNames({"dialect", "xhtml"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

// The whole road of a file: UTF-8 decoding, rendering and the markup, as tmb-render takes it.
void BM_RenderCorpusFromUTF8(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(TMBRenderHTML(TMBFromUTF8(TMB::Bench::tenMegabyteCorpus()), TMBDialect::extended, {}));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TMB::Bench::tenMegabyteCorpus().size()));
}
BENCHMARK(BM_RenderCorpusFromUTF8)->Unit(benchmark::kMillisecond);

// Footnote renumbering of a chapter, which runs a writer over it first.
void BM_NumberFootnotes(benchmark::State& state)
{
    const std::u16string text = TMBFromUTF8(TMB::Bench::tenMegabyteCorpus());
    for (auto _ : state) {
        benchmark::DoNotOptimize(TMBNumberFootnotes(text, 1, TMBDialect::writing, TMBFootnoteGathering::atEnd));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TMB::Bench::tenMegabyteCorpus().size()));
}
BENCHMARK(BM_NumberFootnotes)->Unit(benchmark::kMillisecond);

} // namespace
