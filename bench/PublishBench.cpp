// Publishing a 30-chapter project: the EPUB book, the HTML site and a whole snapshot (PDF, site and
// EPUB together), at three project sizes up to 2 MB of Markdown, so the figures show how the work
// grows; and one chapter laid out for the page beside the same chapter laid out for paper. With
// TMB_PUBLISH_BENCH_PROJECT set to a folder, the 2 MB project is also written there as chapter files for
// bench/compare-publish.sh.

#include "TMBCore/layout/TMBFlowFrame.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/publish/TMBOutputLayout.h"
#include "TMBCore/publish/TMBPublish.h"

#include "support/MarkdownCorpus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using namespace TMB::Loftra;

constexpr int chapterCount = 30;
constexpr std::time_t stamp = 946'684'800;

std::vector<TMBPublishChapterInput> project(std::size_t totalBytes)
{
    std::vector<TMBPublishChapterInput> chapters;
    for (int index = 1; index <= chapterCount; ++index) {
        char title[32];
        std::snprintf(title, sizeof title, "Chapter %02d", index);
        chapters.push_back({.data = "# " + std::string(title) + "\n\n" +
                                    TMB::Bench::markdownCorpus(totalBytes / chapterCount, std::uint32_t(index)),
                            .title = title});
    }
    return chapters;
}

std::size_t bytesOf(const std::vector<TMBPublishChapterInput>& chapters)
{
    std::size_t bytes = 0;
    for (const auto& chapter : chapters)
        bytes += chapter.data.size();
    return bytes;
}

void BM_PublishEPUB(benchmark::State& state)
{
    const auto chapters = project(std::size_t(state.range(0)));
    TMBPublishController controller(chapters);
    controller.captureResources();
    for (auto _ : state)
        benchmark::DoNotOptimize(controller.currentEPUB(stamp));
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytesOf(chapters)));
}
BENCHMARK(BM_PublishEPUB)->Arg(256 << 10)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

void BM_PublishSite(benchmark::State& state)
{
    const auto chapters = project(std::size_t(state.range(0)));
    TMBPublishController controller(chapters);
    TMBTemporaryFolder folder("tmb-publish-bench-");
    int run = 0;
    for (auto _ : state) {
        const auto site = folder.path() / std::to_string(run++);
        controller.writeCurrentHTMLToDirectory(site);
        state.PauseTiming();
        std::filesystem::remove_all(site);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytesOf(chapters)));
}
BENCHMARK(BM_PublishSite)->Arg(256 << 10)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

void BM_PublishSnapshot(benchmark::State& state)
{
    const auto chapters = project(std::size_t(state.range(0)));
    TMBPublishController controller(chapters);
    controller.setSettings(TMBPublishPreset("Report").values);
    for (auto _ : state)
        controller.rebuildPreview();
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytesOf(chapters)));
    state.counters["pages"] = double(controller.snapshotManifest()["chapters"].size());
}
BENCHMARK(BM_PublishSnapshot)->Arg(256 << 10)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// One chapter's flow laid out at a printed page's width for the page (argument 1: 0) and for paper (1),
// which leaves its lines' caret geometry unproven until a link or a decoration on a line asks for it.
void BM_ChapterLayout(benchmark::State& state)
{
    const TMBLoftraSession session(TMBFromUTF8(TMB::Bench::markdownCorpus(std::size_t(state.range(0)), 7)));
    const TMB::Graphics::SystemColors colors = TMB::Graphics::defaultSystemColors();
    const TMBWritingTypography typography =
        TMBPublishWritingTypography(session, std::nullopt, TMBPublishStyle{}, colors);
    TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
    operands.width = 480;
    operands.origin = {TMBOutputFlow::originX, 0};
    operands.gap = TMBOutputFlow::gap;
    operands.indentStep = TMBWritingContainerIndent(session, typography);
    operands.snapshot = nullptr;
    operands.environment = {.colors = colors, .images = std::make_shared<TMBLocalImageLoader>()};
    operands.purpose = state.range(1) == 0 ? TMBLayoutPurpose::page : TMBLayoutPurpose::paper;
    for (auto _ : state)
        benchmark::DoNotOptimize(TMBPrepareFlowFrame(session, operands));
    state.SetBytesProcessed(std::int64_t(state.iterations() * state.range(0)));
}
BENCHMARK(BM_ChapterLayout)->ArgsProduct({{256 << 10, 1 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);

// Writes the 2 MB project as chapter files when asked to, before the benchmarks run.
const bool projectWritten = [] {
    const char* folder = std::getenv("TMB_PUBLISH_BENCH_PROJECT");
    if (!folder)
        return false;
    std::filesystem::create_directories(folder);
    for (const auto& chapter : project(2 << 20)) {
        std::ofstream(std::filesystem::path(folder) / (*chapter.title + ".md"), std::ios::binary) << chapter.data;
    }
    return true;
}();

} // namespace
