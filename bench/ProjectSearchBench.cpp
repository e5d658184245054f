// Searching the generated project of 10,000 Markdown files (about 100 MB, support/GeneratedProject.h):
// Open Quickly answering each typed letter, ranking alone and through the real panel; find in folder
// over the whole project beside ripgrep's case-insensitive search of the same folder (rg -i, the
// peer), for a word that occurs nowhere (every byte is read), a rare one and one on nearly every line
// (the record cap ends the search), and one half way through; and the time from a request to the
// first and to the last results delivered on the main thread.

#include "TMBCore/workspace/TMBFolderSearch.h"
#include "TMBCore/workspace/TMBProjectFiles.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBQuickOpen.h"
#include "TMBCore/workspace/TMBQuickOpenController.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include "support/GeneratedProject.h"

#include <QApplication>
#include <QLineEdit>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

QApplication& application()
{
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ProjectSearchBench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

// What a writer types, one letter at a time; each prefix is one answer of the panel.
const QString typedQuery = QStringLiteral("part 41 chap 7");

const QStringList& projectFiles()
{
    static const QStringList files = [] {
        application();
        TMB::TMBProjectIndex index(TMB::Bench::generatedProject().root);
        bool done = false;
        index.onChanged(&index, [&] { done = true; });
        index.scan();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return index.snapshot()->files();
    }();
    return files;
}

void BM_QuickOpenRankPerLetter(benchmark::State& state)
{
    const auto candidates = TMB::TMBQuickOpenProjectCandidates(TMB::Bench::generatedProject().root, {}, projectFiles());
    qsizetype letter = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        letter = letter % typedQuery.size() + 1;
        shown = TMB::TMBQuickOpenResults(candidates, typedQuery.left(letter)).size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["candidates"] = double(candidates.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * candidates.size()));
}
BENCHMARK(BM_QuickOpenRankPerLetter)->Unit(benchmark::kMillisecond);

// A real key press in the panel's field until its list shows the new rows.
void BM_QuickOpenPanelPerLetter(benchmark::State& state)
{
    projectFiles();
    TMB::TMBWorkspaceController controller;
    controller.openProject(TMB::Bench::generatedProject().root);
    TMB::TMBProjectIndex* index = controller.indexForProject(TMB::Bench::generatedProject().root);
    while (!index->snapshot()->scanned())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    TMB::TMBQuickOpenController* panel = controller.showQuickOpen();
    qsizetype letter = 0;
    for (auto _ : state) {
        if (letter == typedQuery.size()) {
            state.PauseTiming();
            panel->field()->clear();
            letter = 0;
            state.ResumeTiming();
        }
        const QChar typed = typedQuery[letter++];
        QKeyEvent press(QEvent::KeyPress, typed.toUpper().unicode(), Qt::NoModifier, QString(typed));
        QCoreApplication::sendEvent(panel->field(), &press);
        QCoreApplication::processEvents();
    }
    state.counters["candidates"] = double(projectFiles().size());
}
BENCHMARK(BM_QuickOpenPanelPerLetter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The listing every search starts with.
void BM_ListProjectDocuments(benchmark::State& state)
{
    const TMB::Bench::GeneratedProject& generated = TMB::Bench::generatedProject();
    qsizetype listed = 0;
    for (auto _ : state)
        listed = TMB::TMBListProjectDocuments(generated.root).size();
    state.counters["files"] = double(listed);
}
BENCHMARK(BM_ListProjectDocuments)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nowhere (every byte is read), in the last folder's 20 files, on nearly every line (the record cap
// ends the search), in one folder half way through.
const char* const searchedWords[] = {"zebrafish", "part499 see", "the", "part250 see"};

void BM_FindInFolder(benchmark::State& state)
{
    const TMB::Bench::GeneratedProject& generated = TMB::Bench::generatedProject();
    const QString query = QString::fromLatin1(searchedWords[state.range(0)]);
    state.SetLabel(query.toStdString());
    TMB::TMBFolderSearchOutcome outcome;
    for (auto _ : state)
        outcome = TMB::TMBSearchFolder(generated.root, query);
    state.counters["matches"] = double(outcome.total);
    state.counters["files"] = double(outcome.files.size());
    state.SetBytesProcessed(std::int64_t(state.iterations() * generated.bytes));
}
BENCHMARK(BM_FindInFolder)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: every match of the folder, counted per file, written nowhere.
void BM_RipgrepCaseInsensitive(benchmark::State& state)
{
    const TMB::Bench::GeneratedProject& generated = TMB::Bench::generatedProject();
    const std::string word = searchedWords[state.range(0)];
    state.SetLabel(word);
    const std::string command = "rg -i --count --no-messages -- '" + word + "' '" + generated.root.toStdString() +
                                "' > /dev/null";
    if (std::system("rg --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("ripgrep is not installed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * generated.bytes));
}
BENCHMARK(BM_RipgrepCaseInsensitive)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the request on the main thread to the first results shown there (range 0) or to the last
// delivery with the status line (range 1), for the word of the second range argument.
void BM_FindResultsDelivered(benchmark::State& state)
{
    application();
    const TMB::Bench::GeneratedProject& generated = TMB::Bench::generatedProject();
    const bool first = state.range(0) == 0;
    const QString query = QString::fromLatin1(searchedWords[state.range(1)]);
    state.SetLabel((first ? "first results: " : "all results: ") + query.toStdString());
    bool delivered = false;
    TMB::TMBFolderSearch search([&] { delivered = !search.searching() || (first && !search.results().empty()); });
    for (auto _ : state) {
        state.PauseTiming();
        // Each search starts from nothing shown.
        search.searchFor(QString(), QString());
        state.ResumeTiming();
        delivered = false;
        search.searchFor(query, generated.root);
        while (!delivered)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        state.PauseTiming();
        while (search.searching())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FindResultsDelivered)->ArgsProduct({{0, 1}, {1, 2, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
