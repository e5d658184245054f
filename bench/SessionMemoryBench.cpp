// Opening a session (scan, weave, projection of the writing text) and what the opened session holds:
// time per source unit, and the heap bytes per source unit of its parse and map ("held/unit": live
// bytes after opening, the session's own copy of the text left out), at the peak of opening
// ("peak/unit", the text included), and of the parse alone ("parse/unit": the block tree with its
// inline nodes; the rest of what is held is the visual map). Counted by this program's own operator
// new, so these figures come from this program only; the typing figures stay in SessionBench.

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/TMBSession.h"

#include "support/CommonMarkText.h"
#include "support/HeapCount.h"
#include "support/ProseDocument.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace {

using namespace TMB::Loftra;

// Writes to every block of the subtree, so that a copy of a parse owns all its blocks.
void ownEveryBlock(TMBBlock& block)
{
    for (TMBBlock& child : block.children)
        ownEveryBlock(child);
}

// The heap bytes of `parse` held alone: a copy made to own every block, measured while it lives.
std::size_t parseBytes(const TMBParseResult& parse)
{
    const std::size_t before = TMB::Bench::liveHeapBytes();
    TMBParseResult copy = parse;
    ownEveryBlock(copy.root);
    return TMB::Bench::liveHeapBytes() - before;
}

// Arguments: source units, prose (0) or CommonMark (1).
void openSession(benchmark::State& state)
{
    const auto units = static_cast<std::size_t>(state.range(0));
    const std::u16string text =
        state.range(1) == 0 ? TMB::Bench::proseDocument(units) : TMB::Bench::commonMarkText(units);
    std::size_t held = 0;
    std::size_t peak = 0;
    std::size_t parse = 0;
    for (auto _ : state) {
        std::optional<TMBLoftraSession> session;
        const std::size_t before = TMB::Bench::liveHeapBytes();
        TMB::Bench::resetHeapPeak();
        session.emplace(text);
        const std::size_t textBytes = session->buffer.text->size() * sizeof(char16_t);
        held = TMB::Bench::liveHeapBytes() - before - textBytes;
        peak = std::max(peak, TMB::Bench::peakHeapBytes() - before);
        benchmark::DoNotOptimize(session->visualMap()->text->view().data());
        state.PauseTiming();
        parse = parseBytes(*session->parseResult());
        session.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["held/unit"] = static_cast<double>(held) / static_cast<double>(text.size());
    state.counters["peak/unit"] = static_cast<double>(peak) / static_cast<double>(text.size());
    state.counters["parse/unit"] = static_cast<double>(parse) / static_cast<double>(text.size());
}

} // namespace

BENCHMARK(openSession)
    ->ArgNames({"units", "text"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000, 10'000'000}, {0}})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);
