// Key press to repainted page: one typed letter on the writing page, offscreen, from the key event
// through the input controller, the presentation of the edited session and its installation to the
// finished paint of the page's visible part, in prose documents from 10 K to 1 M UTF-16 units.

#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "support/ProseDocument.h"

#include <QApplication>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace TMB;
using namespace TMB::Loftra;

QApplication& application()
{
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "views-bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

void keyPressToRepaintedPage(benchmark::State& state)
{
    application();
    TMBLoftraSession session(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    std::optional<TMBWritingTypography> cached;
    auto* page = new TMBWritingInputView(&session,
                                         [&cached](const TMBLoftraSession& shown) {
                                             cached = TMBSharedWritingTypography(shown, std::nullopt,
                                                                                 cached ? &*cached : nullptr,
                                                                                 Graphics::defaultSystemColors());
                                             return *cached;
                                         },
                                         {.x = writingFlowOriginX, .y = writingFlowOriginY}, writingFlowGap,
                                         {.edited = [] {},
                                          .undo = [] {},
                                          .redo = [] {},
                                          .published = {},
                                          .refused = {},
                                          .appCommand = {},
                                          .admitInput = {}});
    TMBWritingScrollHost host(page, {.x = writingFlowOriginX, .y = writingFlowOriginY}, writingMaximumFlowWidth);
    host.resize(1000, 800);
    host.show();
    QApplication::processEvents();
    // Type in the middle of the document, where the page shows it.
    const std::uint64_t middle = session.visualMap()->text.size() / 2;
    page->selectVisualSet(TMBPageSelection(middle, middle));
    host.ensureVisible(0, static_cast<int>(page->presentation()->caret ? page->presentation()->caret->y : 0));
    page->repaint();
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(page, &press);
        page->repaint();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.counters["revision"] = static_cast<double>(session.buffer.revision);
}

BENCHMARK(keyPressToRepaintedPage)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
