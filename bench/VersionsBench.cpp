// Opening the versions pane on a long history, offscreen: a document with many saved versions in a
// Git repository with many commits of its file. The pane is shown; the timer runs until its list's
// first paint with the saved versions ("first paint"), then until the commits, read off the main
// thread, are merged in and painted ("commits"). The main thread never waits for Git: the first
// counter includes no Git work.
//
// Arguments: saved versions, commits of the file (0: the file lies in no repository). The Git log is
// limited to the newest 200 commits, so more commits cost Git's walk, not the pane.

#include "TMBCore/history/TMBPortableHistory.h"
#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBVersionsPane.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace {

QApplication& application()
{
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "VersionsBench";
        static char* argv[] = {name, nullptr};
        auto* app = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return app;
    }();
    return *made;
}

// Counts the paints of the widget it watches.
struct PaintWatcher : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A repository whose file has `commits` commits, written with fast-import in one go.
void makeRepository(const std::string& folder, int commits)
{
    const std::string stream = folder + "/import.stream";
    {
        std::ofstream out(stream, std::ios::binary);
        for (int commit = 0; commit < commits; ++commit) {
            const std::string text = "# Notes\n\nRevision " + std::to_string(commit) + "\n";
            out << "commit refs/heads/main\ncommitter Writer <w@example.org> " << (1'600'000'000 + commit * 60)
                << " +0000\ndata 12\nRevision ok\n";
            out << "M 100644 inline notes.md\ndata " << text.size() << "\n" << text << "\n";
        }
    }
    const std::string command = "cd '" + folder + "' && git init -q -b main . && git fast-import --quiet < import.stream && " +
                                "git checkout -q main && rm import.stream";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("could not make the repository");
}

void BM_OpenVersionsPane(benchmark::State& state)
{
    application();
    const auto savedVersions = int(state.range(0));
    const auto commits = int(state.range(1));
    QTemporaryDir folder;
    const std::string root = QFile::encodeName(folder.path()).toStdString();
    if (commits > 0)
        makeRepository(root, commits);
    else
        std::ofstream(root + "/notes.md") << "# Notes\n";
    const QString path = folder.filePath(QStringLiteral("notes.md"));
    QTemporaryDir storeFolder;
    auto store = TMB::Loftra::TMBDocumentStore::open(QFile::encodeName(storeFolder.path()).toStdString());
    TMB::TMBDocumentStoreHistory history(store);
    auto* document = new TMB::TMBWritingDocument(&history);
    TMB::TMBDocumentError error;
    document->readFromFile(path, QStringLiteral("Markdown document"), &error);
    document->setFilePath(path);
    const std::string identity = document->documentUUID().value_or(QString()).toStdString();
    TMB::Loftra::TMBPlistArray items;
    for (int version = 0; version < savedVersions; ++version) {
        const std::string text = "# Notes\n\nSaved " + std::to_string(version) + "\n";
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "5A5A5A5A-0000-4000-8000-%012d", version);
        TMB::Loftra::TMBPlistDictionary item;
        item["kind"] = std::string("version");
        item["uuid"] = std::string(uuid);
        item["documentUUID"] = identity;
        item["name"] = std::string(version % 10 == 0 ? "Named draft" : "");
        item["savedAt"] = 1'600'000'030.0 + version * 61;
        item["data"] = TMB::Loftra::TMBPlistData{text};
        item["hash"] = TMB::Loftra::TMBContentHash(text);
        items.emplace_back(std::move(item));
    }
    store->importPortableItems(items);

    double firstPaint = 0;
    double merged = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(300, 800);
        auto* layout = new QVBoxLayout(&window);
        auto* pane = new TMB::TMBVersionsPane(&window);
        layout->addWidget(pane);
        pane->setDocument(document);
        PaintWatcher watcher;
        pane->list()->viewport()->installEventFilter(&watcher);
        QElapsedTimer timer;
        timer.start();
        window.show();
        while (watcher.paints == 0 || !pane->timeline() || pane->timeline()->entries().empty())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const double painted = double(timer.nsecsElapsed()) / 1e6;
        while (pane->timeline()->projectHistoryStatus() == TMB::Loftra::TMBProjectHistoryStatus::reading)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const int paintsBefore = watcher.paints;
        while (watcher.paints == paintsBefore)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        firstPaint += painted;
        merged += double(timer.nsecsElapsed()) / 1e6;
        // The text as opened is recorded too, on the version queue's own time.
        if (pane->timeline()->entries().size() < std::size_t(savedVersions + std::min(commits, 200)))
            state.SkipWithError("the timeline did not list every version");
    }
    state.counters["first_paint_ms"] = firstPaint / double(state.iterations());
    state.counters["with_commits_ms"] = merged / double(state.iterations());
    delete document;
}

BENCHMARK(BM_OpenVersionsPane)
    ->Args({1'000, 0})
    ->Args({10'000, 0})
    ->Args({1'000, 5'000})
    ->Args({10'000, 5'000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
