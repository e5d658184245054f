// The project index on the generated project of 10,000 Markdown files in 500 folders (about 100 MB):
// the first complete scan (files per second, the bytes the index holds against the text it holds),
// a scan with nothing changed, and how long a file written by another program takes to reach the
// index, and opening the project's folder window until its sidebar lists the folder. The project is
// generated once per run (support/GeneratedProject.h).

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBFolderDocument.h"
#include "TMBCore/workspace/TMBProjectFilesSidebar.h"
#include "TMBCore/workspace/TMBProjectIndex.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"

#include "support/GeneratedProject.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr int folderCount = TMB::Bench::generatedFolderCount;
constexpr int filesPerFolder = TMB::Bench::generatedFilesPerFolder;

QApplication& application()
{
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ProjectIndexBench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

using Project = TMB::Bench::GeneratedProject;

const Project& project()
{
    return TMB::Bench::generatedProject();
}

// Until the index reported one more completed scan than before.
void waitForScan(int scansBefore, const int& scans)
{
    while (scans == scansBefore)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

void BM_FirstScan(benchmark::State& state)
{
    application();
    const Project& generated = project();
    double heldRatio = 0;
    double processSeconds = 0;
    for (auto _ : state) {
        // The CPU time of every thread of the program, so the scan's work reads apart from the load of
        // the machine it shares.
        const std::clock_t started = std::clock();
        auto index = std::make_unique<TMB::TMBProjectIndex>(generated.root);
        int scans = 0;
        index->onChanged(index.get(), [&] { ++scans; });
        index->scan();
        waitForScan(0, scans);
        state.PauseTiming();
        processSeconds = double(std::clock() - started) / CLOCKS_PER_SEC;
        const auto snapshot = index->snapshot();
        // The snapshot's storage (allocated capacities) against the text it holds.
        heldRatio = double(snapshot->heldBytes()) / double(snapshot->textBytes());
        state.counters["files"] = double(snapshot->fileCount());
        state.counters["textKiB"] = double(snapshot->textBytes()) / 1024.0;
        index.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * generated.bytes));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * folderCount * filesPerFolder);
    state.counters["heldPerText"] = heldRatio;
    state.counters["processCPUs"] = processSeconds;
}
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RescanUnchanged(benchmark::State& state)
{
    application();
    TMB::TMBProjectIndex index(project().root);
    int scans = 0;
    index.onChanged(&index, [&] { ++scans; });
    index.scan();
    waitForScan(0, scans);
    for (auto _ : state) {
        const int before = scans;
        index.scan();
        waitForScan(before, scans);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * folderCount * filesPerFolder);
}
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// From writing a new file (as another program would) to the index holding it, change delay included.
void BM_OutsideChange(benchmark::State& state)
{
    application();
    TMB::TMBProjectIndex index(project().root);
    int scans = 0;
    index.onChanged(&index, [&] { ++scans; });
    index.scan();
    waitForScan(0, scans);
    int round = 0;
    for (auto _ : state) {
        const QString relative = QStringLiteral("Part 7/Outside %1.md").arg(round++);
        QFile out(QDir(project().root).filePath(relative));
        out.open(QIODevice::WriteOnly);
        out.write("#outside\n");
        out.close();
        while (!index.snapshot()->entryForPath(relative))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        QFile::remove(out.fileName());
        while (index.snapshot()->entryForPath(relative))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OutsideChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// From asking to open the folder to its window shown with the sidebar listing the folder's top level
// (the index keeps scanning in the background meanwhile).
void BM_SidebarShown(benchmark::State& state)
{
    application();
    const Project& generated = project();
    TMB::TMBWorkspaceController controller;
    for (auto _ : state) {
        TMB::TMBFolderDocument* folder = nullptr;
        controller.openDocumentWithContentsOfFile(generated.root, true, [&](TMB::TMBDocument* document, bool, auto) {
            folder = dynamic_cast<TMB::TMBFolderDocument*>(document);
        });
        auto* sidebar = folder ? dynamic_cast<TMB::TMBProjectFilesSidebar*>(
                                     folder->windowControllers().front()->filesSidebar())
                               : nullptr;
        while (!sidebar || !sidebar->isVisible() || sidebar->outline()->topLevelItemCount() == 0)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        state.PauseTiming();
        folder->close();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SidebarShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
