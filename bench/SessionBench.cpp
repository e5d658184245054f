// One typed letter through the whole edit protocol: copy the live session, replace on the candidate,
// parse the candidate, commit it on the live session. Letters are typed and deleted in turn inside one
// paragraph in the middle of the document, so the document keeps its size.

#include "TMBCore/session/TMBSession.h"

#include "support/ProseDocument.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace TMB::Loftra;

namespace {

// A caret inside a one-line top-level paragraph near the middle of the document.
std::uint64_t caretInMiddleParagraph(const TMBLoftraSession& session)
{
    const auto& blocks = session.parseResult()->root.children;
    for (std::size_t i = blocks.size() / 2; i < blocks.size(); ++i)
        if (blocks[i].kind == TMBBlockKind::paragraph && blocks[i].lines.size() == 1)
            return blocks[i].lines[0].begin + 10;
    throw std::logic_error("no paragraph to type in");
}

void typedLetter(benchmark::State& state)
{
    TMBLoftraSession live(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    const std::uint64_t caret = caretInMiddleParagraph(live);
    live.buffer.select({caret, caret});
    const std::uint64_t reparsesBefore = live.paragraphReparses();
    bool typed = false;
    for (auto _ : state) {
        TMBLoftraSession candidate = live;
        if (typed)
            candidate.buffer.replace({caret, caret + 1}, u"", TMBSelection{caret, caret});
        else
            candidate.buffer.replace({caret, caret}, u"e", TMBSelection{caret + 1, caret + 1});
        candidate.parse();
        live.commitSelectionCandidate(candidate, live.buffer.selection, candidate.buffer.selection);
        typed = !typed;
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
    state.counters["paragraphPath"] =
        static_cast<double>(live.paragraphReparses() - reparsesBefore) / static_cast<double>(state.iterations());
    state.counters["receipt"] = live.receipt() ? 1 : 0;
}

void copySession(benchmark::State& state)
{
    TMBLoftraSession live(TMB::Bench::proseDocument(10'000));
    for (std::int64_t i = 0; i < state.range(0); ++i)
        live.buffer.replace({0, 0}, u"x", TMBSelection{1, 1});
    live.parse();
    for (auto _ : state) {
        TMBLoftraSession candidate = live;
        benchmark::DoNotOptimize(candidate);
    }
}

// What the candidate pays on its first one-paragraph parse: its parse result is shared with the live
// session, so it changes a deep copy (the tree holds its blocks and inline nodes by value).
void copyParseResult(benchmark::State& state)
{
    const TMBLoftraSession live(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        TMBParseResult copy = *live.parseResult();
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
}

} // namespace

BENCHMARK(typedLetter)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(copyParseResult)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
// A copy costs the same whatever the length of the undo history.
BENCHMARK(copySession)->Arg(10)->Arg(100'000)->Unit(benchmark::kNanosecond);
