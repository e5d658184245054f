// A direct edit that replaces a whole large document, split the way the MCP server makes it: the main
// thread prepares it (commits the windows' text, compares it with the expected text, copies the session),
// a connection thread proves it (parses the new text and proves it on the copy), and the main thread
// installs it (swaps the proven session in as one undo step). The counters give the main thread's share
// (prepare + install) beside the proof that no longer holds it.

#include "TMBCore/workspace/TMBPreparedMarkdownEdit.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include "support/BenchDocument.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

QApplication& application()
{
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "DirectEditBench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

void replaceTheWholeDocument(benchmark::State& state)
{
    application();
    const auto bytes = std::size_t(state.range(0));
    const QByteArray first = QByteArray::fromStdString(TMB::Bench::benchDocument(bytes, 21));
    const QByteArray second = QByteArray::fromStdString(TMB::Bench::benchDocument(bytes, 22));
    TMB::TMBWorkspaceController controller;
    auto* document = new TMB::TMBWritingDocument(nullptr);
    TMB::TMBDocumentError error;
    if (!document->readFromData(first, TMB::TMBMarkdownDocumentType, &error))
        state.SkipWithError("the corpus is not UTF-8");
    controller.addDocument(document);
    double mainMs = 0, proofMs = 0;
    bool atFirst = true;
    for (auto _ : state) {
        const QByteArray& current = atFirst ? first : second;
        const QByteArray& next = atFirst ? second : first;
        QElapsedTimer step;
        step.start();
        const auto edit =
            document->prepareMarkdownData(next, 0, std::uint64_t(document->loftraSession().buffer.text->size()),
                                          current, QStringLiteral("MCP Edit"), &error);
        double main = double(step.nsecsElapsed()) / 1e6;
        step.restart();
        if (!edit || !edit->prove(&error))
            state.SkipWithError("the edit was refused");
        const double proof = double(step.nsecsElapsed()) / 1e6;
        step.restart();
        if (!edit->install(&error))
            state.SkipWithError("the edit was not installed");
        main += double(step.nsecsElapsed()) / 1e6;
        state.SetIterationTime((main + proof) / 1e3);
        mainMs += main;
        proofMs += proof;
        atFirst = !atFirst;
    }
    const double runs = double(state.iterations());
    state.counters["mainThreadMs"] = mainMs / runs;
    state.counters["proofMs"] = proofMs / runs;
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

} // namespace

BENCHMARK(replaceTheWholeDocument)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(3584 << 10)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
