// Opening a Markdown file to the first painted writing window, offscreen, the way the application
// does it: read the bytes, check them as strict UTF-8 and parse them into the session, build the
// window (toolbar, bars, menu bar, page), then show it and wait for the page's first paint. The
// counters split the time between those steps.

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include "support/MarkdownCorpus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QApplication& application()
{
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "WindowBench";
        static char* argv[] = {name, nullptr};
        auto* app = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return app;
    }();
    return *made;
}

// Notes the first paint of a widget.
class PaintWatch final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void openToFirstPaint(benchmark::State& state)
{
    application();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.md"));
    {
        const std::string corpus = TMB::Bench::markdownCorpus(std::size_t(state.range(0)), 21);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(corpus.data(), qint64(corpus.size()));
    }
    double readMs = 0, parseMs = 0, windowMs = 0, paintMs = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        TMB::TMBWorkspaceController controller;
        QElapsedTimer step;
        step.start();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray data = file.readAll();
        bytes = data.size();
        const double read = step.nsecsElapsed() / 1e6;

        step.restart();
        auto* document = new TMB::TMBWritingDocument(nullptr);
        TMB::TMBDocumentError error;
        if (!document->readFromData(data, TMB::TMBMarkdownDocumentType, &error))
            state.SkipWithError("the corpus is not UTF-8");
        document->setFilePath(path);
        controller.addDocument(document);
        const double parse = step.nsecsElapsed() / 1e6;

        step.restart();
        document->makeWindowControllers();
        const double window = step.nsecsElapsed() / 1e6;

        step.restart();
        TMB::TMBWritingWindow* shown = document->presentingWindows().front();
        PaintWatch watch;
        // The writing surface is the scroll area's page widget and paints itself, opaque over the viewport.
        auto* host = dynamic_cast<QScrollArea*>(shown->writingPage()->widget());
        (host ? host->widget() : shown->writingPage()->widget())->installEventFilter(&watch);
        document->showWindows();
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double paint = step.nsecsElapsed() / 1e6;

        state.SetIterationTime((read + parse + window + paint) / 1e3);
        readMs += read;
        parseMs += parse;
        windowMs += window;
        paintMs += paint;
        state.PauseTiming();
        document->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["read_ms"] = readMs / runs;
    state.counters["utf8_parse_ms"] = parseMs / runs;
    state.counters["window_ms"] = windowMs / runs;
    state.counters["show_paint_ms"] = paintMs / runs;
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

BENCHMARK(openToFirstPaint)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
