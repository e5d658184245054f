// One typed letter through the whole edit protocol, in documents from 10 K to 30 M units; letters are
// typed and deleted in turn inside one paragraph, so the document keeps its size.

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/TMBSession.h"

#include "support/CommonMarkText.h"
#include "support/ProseDocument.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace TMB::Loftra;

namespace {

enum class Place : std::int64_t { start = 0, middle = 1, end = 2 };

// The first one-line top-level paragraph from the start, the middle or the end of the document.
std::size_t paragraphIndex(const TMBBlockList& blocks, Place place)
{
    const std::size_t from = place == Place::start    ? 0
                             : place == Place::middle ? blocks.size() / 2
                                                      : blocks.size() * 9 / 10;
    for (std::size_t i = from; i < blocks.size(); ++i)
        if (blocks[i].kind == TMBBlockKind::paragraph && blocks[i].lines.size() == 1 &&
            blocks[i].lines[0].end - blocks[i].lines[0].begin > 40)
            return i;
    throw std::logic_error("no paragraph to type in");
}

// The live session a run types into, with where it types, kept for the next run with the same
// arguments: the repetitions of one case then open the document once, which at 10 M takes longer than
// the typing measured.
struct TypingSetup {
    std::vector<std::int64_t> arguments;
    std::unique_ptr<TMBLoftraSession> live;
    std::uint64_t caret = 0;
    bool typed = false; // whether the letter stands in the text
};

TypingSetup& typingSetup(const benchmark::State& state)
{
    static TypingSetup setup;
    const std::vector<std::int64_t> arguments{state.range(0), state.range(1), state.range(2), state.range(3)};
    if (setup.live && setup.arguments == arguments)
        return setup;
    setup.live.reset();
    const auto units = static_cast<std::size_t>(state.range(0));
    const auto place = static_cast<Place>(state.range(1));
    const bool withLink = state.range(2) != 0;
    std::u16string text = state.range(3) == 0 ? TMB::Bench::proseDocument(units) : TMB::Bench::commonMarkText(units);
    std::uint64_t caret = 0;
    {
        const TMBLoftraSession probe(text);
        const auto& blocks = probe.parseResult()->root.children;
        const TMBBlock& paragraph = blocks[paragraphIndex(blocks, place)];
        caret = paragraph.lines[0].begin + 10;
        if (withLink) {
            const std::u16string link = u"[a link](https://example.com/) ";
            text.insert(paragraph.lines[0].begin, link);
            caret += link.size();
        }
    }
    setup = TypingSetup{.arguments = arguments,
                        .live = std::make_unique<TMBLoftraSession>(std::move(text)),
                        .caret = caret,
                        .typed = false};
    setup.live->buffer.select({caret, caret});
    return setup;
}

// One letter typed and deleted in turn through the whole edit protocol: copy the live session,
// replace on the candidate, parse the candidate, commit it on the live session. Arguments: document
// units, place (start, middle, end), whether the paragraph holds a link, prose (0) or CommonMark (1).
void typedLetter(benchmark::State& state)
{
    TypingSetup& setup = typingSetup(state);
    TMBLoftraSession& live = *setup.live;
    const std::uint64_t caret = setup.caret;
    const std::uint64_t reparsesBefore = live.paragraphReparses();
    const std::uint64_t projectionsBefore = live.paragraphProjections();
    for (auto _ : state) {
        TMBLoftraSession candidate = live;
        if (setup.typed)
            candidate.buffer.replace({caret, caret + 1}, u"", TMBSelection{caret, caret});
        else
            candidate.buffer.replace({caret, caret}, u"e", TMBSelection{caret + 1, caret + 1});
        candidate.parse();
        live.commitSelectionCandidate(candidate, live.buffer.selection, candidate.buffer.selection);
        setup.typed = !setup.typed;
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["paragraphPath"] = static_cast<double>(live.paragraphReparses() - reparsesBefore) / iterations;
    state.counters["paragraphProjection"] =
        static_cast<double>(live.paragraphProjections() - projectionsBefore) / iterations;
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

// A revision's text joined into one view after a typed letter, the way a page reads it, while the view of
// the revision before it is still held (the page shows it until the new one is presented).
void joinedAfterTyping(benchmark::State& state)
{
    const auto units = static_cast<std::size_t>(state.range(0));
    std::shared_ptr<const TMBPieceText> shown = std::make_shared<const TMBPieceText>(std::u16string(units, u'x'));
    std::shared_ptr<const TMBPieceText> held;
    for (auto _ : state) {
        auto typed = shown->replaced(units / 2, 0, u"a");
        benchmark::DoNotOptimize(typed->view().data());
        held = std::exchange(shown, std::move(typed));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units * sizeof(char16_t)));
}

} // namespace

// Size curve in the middle of prose, with and without a link in the paragraph.
BENCHMARK(typedLetter)
    ->ArgNames({"units", "place", "link", "text"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000, 10'000'000}, {1}, {0, 1}, {0}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
// Start and end of 1 M and 10 M, with and without a link.
BENCHMARK(typedLetter)
    ->ArgNames({"units", "place", "link", "text"})
    ->ArgsProduct({{1'000'000, 10'000'000}, {0, 2}, {0, 1}, {0}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
// The CommonMark text, and 30 M where memory allows.
BENCHMARK(typedLetter)
    ->ArgNames({"units", "place", "link", "text"})
    ->Args({1'000'000, 1, 0, 1})
    ->Args({10'000'000, 1, 0, 1})
    ->Args({30'000'000, 1, 0, 0})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(copyParseResult)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(joinedAfterTyping)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
// A copy costs the same whatever the length of the undo history.
BENCHMARK(copySession)->Arg(10)->Arg(100'000)->Unit(benchmark::kNanosecond);
