// Projection of a parsed document into the writing text: from scratch, and after one letter typed
// into a paragraph in the middle of the document. Arguments: the size, and the text: the mixed corpus (0),
// prose (1) or the CommonMark suite's document (2).

#include <benchmark/benchmark.h>

#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/session/TMBSession.h"
#include "support/CommonMarkText.h"
#include "support/MarkdownCorpus.h"
#include "support/ProseDocument.h"

namespace {

using namespace TMB::Loftra;

// Measures how long filling a TMBVisualMap takes, with parsing kept out of the timed loops. Both
// benchmarks get their text here, where the second argument picks the generator and a value other
// than 1 or 2 falls back to the mixed corpus, converted from UTF-8. The full benchmark projects
// the whole parse result; the paragraph benchmark holds one session from before and one from after
// an inserted letter, and projects just the changed paragraph against the old map.
std::u16string documentText(const benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    switch (state.range(1)) {
    case 1:
        return TMB::Bench::proseDocument(size);
    case 2:
        return TMB::Bench::commonMarkText(size);
    default:
        return TMBFromUTF8(TMB::Bench::markdownCorpus(size));
    }
}

void BM_FullProjection(benchmark::State& state)
{
    const TMBLoftraSession session(documentText(state));
    const std::u16string_view text = *session.buffer.text;
    for (auto _ : state) {
        TMBVisualMap map;
        map.project(text, *session.parseResult(), session.visualMap().get());
        benchmark::DoNotOptimize(map.text->view().data());
    }
    // Two bytes per UTF-16 unit: a text of 1,000,000 units counts as 2,000,000 bytes per
    // iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()) * 2);
}

void BM_ParagraphReprojection(benchmark::State& state)
{
    const TMBLoftraSession old(documentText(state));
    const TMBPieceText& oldText = *old.buffer.text;
    const auto& blocks = old.parseResult()->root.children;
    // One letter typed into the first paragraph past the middle of the document that the fast path takes.
    for (std::size_t index = blocks.size() / 2; index < blocks.size(); ++index) {
        const TMBBlock& block = blocks[index];
        if (block.kind != TMBBlockKind::paragraph || block.lines.size() != 1)
            continue;
        std::u16string edited(oldText.view());
        edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(block.lines.front().begin), u'x');
        const TMBLoftraSession fresh(edited);
        // Using the same index relies on the inserted letter leaving the number of top-level
        // blocks before this one unchanged.
        const TMBBlock& paragraph = fresh.parseResult()->root.children[index];
        TMBVisualMap probe;
        const TMBPieceText& editedText = *fresh.buffer.text;
        // An untimed trial on the same inputs: a paragraph it rejects is skipped, which is why the
        // timed loop below ignores the result.
        if (!probe.projectParagraph(editedText, oldText, paragraph, block.source, old.visualMap().get()))
            continue;
        for (auto _ : state) {
            TMBVisualMap map;
            map.projectParagraph(editedText, oldText, paragraph, block.source, old.visualMap().get());
            benchmark::DoNotOptimize(map.text->view().data());
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                static_cast<std::int64_t>(edited.size()) * 2);
        // A State can be iterated only once, so the first accepted paragraph ends the search.
        return;
    }
    state.SkipWithError("no paragraph past the middle takes the one-paragraph path");
}

// The two products add up: 3 sizes of the mixed corpus plus 2 sizes of each of the 2 other texts
// make 7 runs.
BENCHMARK(BM_FullProjection)
    ->ArgNames({"size", "text"})
    ->ArgsProduct({{100 * 1024, 1024 * 1024, 10 * 1024 * 1024}, {0}})
    ->ArgsProduct({{1'000'000, 10'000'000}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphReprojection)
    ->ArgNames({"size", "text"})
    ->ArgsProduct({{10 * 1024, 100 * 1024, 1024 * 1024, 10 * 1024 * 1024}, {0}})
    ->ArgsProduct({{1'000'000, 10'000'000}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace
