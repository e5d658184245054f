// Opening a Markdown file to the first painted writing window, offscreen, the way the application
// does it: read the bytes, check them as strict UTF-8 and parse them into the session, build the
// window (toolbar, bars, menu bar, page), then show it and wait for the page's first paint. The
// counters split the time between those steps and give the resident memory once the window settled.
// Then a typed key in the open window, from the key event through the repainted page.
//
// The document is the file named by TMB_BENCH_DOCUMENT (a real writer's Markdown), written again and
// again up to each size; without it, the mixed corpus.

#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include "support/MarkdownCorpus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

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

std::string documentOfSize(std::size_t bytes)
{
    const QByteArray path = qgetenv("TMB_BENCH_DOCUMENT");
    if (path.isEmpty())
        return TMB::Bench::markdownCorpus(bytes, 21);
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray real = file.readAll() + "\n\n";
    std::string document;
    document.reserve(bytes + std::size_t(real.size()));
    while (document.size() < bytes)
        document.append(real.constData(), std::size_t(real.size()));
    return document;
}

// The document of a size written as "large.md" into a folder; its path.
QString writtenDocument(const QTemporaryDir& folder, std::size_t bytes)
{
    const QString path = folder.filePath(QStringLiteral("large.md"));
    const std::string document = documentOfSize(bytes);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(document.data(), qint64(document.size()));
    return path;
}

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() < 2 ? 0 : fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / double(1 << 20);
}

// Runs the event loop a while, so that work the window left for after its first paint is done.
void settle()
{
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(20);
    }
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
    const QString path = writtenDocument(folder, std::size_t(state.range(0)));
    const double emptyResident = residentMegabytes();
    double readMs = 0, parseMs = 0, windowMs = 0, paintMs = 0, residentMb = 0;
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
        settle();
        // The first opening's: later ones find memory the allocator kept from the one before.
        if (residentMb == 0)
            residentMb = residentMegabytes() - emptyResident;
        document->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["read_ms"] = readMs / runs;
    state.counters["utf8_parse_ms"] = parseMs / runs;
    state.counters["window_ms"] = windowMs / runs;
    state.counters["show_paint_ms"] = paintMs / runs;
    state.counters["resident_mb"] = residentMb;
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

// Where the key benchmark types: ten units into the first paragraph from the middle of the document on.
std::uint64_t typingPlace(const TMB::Loftra::TMBVisualMap& map)
{
    const std::uint64_t middle = map.text->size() / 2;
    for (const TMB::Loftra::TMBVisualBlock& block : map.blocks)
        if (block.kind == TMB::Loftra::TMBBlockKind::paragraph && block.visual.begin >= middle &&
            block.visual.end - block.visual.begin > 10)
            return block.visual.begin + 10;
    return middle;
}

// A letter typed into a paragraph of the open window: the key event through the input view, the
// session's edit and the page's presentation to the repainted visible page.
void keyToPixels(benchmark::State& state)
{
    application();
    QTemporaryDir folder;
    const QString path = writtenDocument(folder, std::size_t(state.range(0)));
    TMB::TMBWorkspaceController controller;
    TMB::TMBWritingDocument* document = nullptr;
    controller.openDocumentWithContentsOfFile(path, true, [&document](TMB::TMBDocument* opened, bool, auto) {
        document = dynamic_cast<TMB::TMBWritingDocument*>(opened);
    });
    if (!document) {
        state.SkipWithError("the document did not open");
        return;
    }
    settle();
    TMB::TMBWritingWindow* window = document->presentingWindows().front();
    auto* host = dynamic_cast<QScrollArea*>(window->writingPage()->widget());
    auto* page = host ? dynamic_cast<TMB::TMBWritingInputView*>(host->widget()) : nullptr;
    if (!host || !page) {
        state.SkipWithError("the window has no writing page");
        return;
    }
    TMB::Loftra::TMBLoftraSession& session = document->loftraSession();
    const std::uint64_t caret = typingPlace(*session.visualMap());
    page->setFocus();
    page->selectVisualSet(TMB::Loftra::TMBPageSelection(caret, caret));
    if (page->presentation() && page->presentation()->caret)
        host->ensureVisible(0, int(page->presentation()->caret->y));
    page->repaint();
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(page, &press);
        page->repaint();
    }
    state.SetBytesProcessed(std::int64_t(session.buffer.text->size()) * state.iterations());
    document->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BENCHMARK(keyToPixels)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK(openToFirstPaint)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
