// Publishing a 30-chapter project: the EPUB book, the HTML site and a whole snapshot (PDF, site and
// EPUB together), at three project sizes up to 2 MB of Markdown, so the figures show how the work
// grows. With TMB_PUBLISH_BENCH_PROJECT set to a folder, the 2 MB project is also written there as
// chapter files for bench/compare-publish.sh.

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
