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

std::uint64_t typingPlace(const TMBVisualMap& map)
{
    const std::uint64_t middle = map.text->size() / 2;
    for (const TMBVisualBlock& block : map.blocks) {
        if (block.kind == TMBBlockKind::paragraph && block.visual.begin >= middle) {
            return block.visual.begin + 10;
        }
    }
    return middle;
}

// A page over a prose document of `units` units in a 1000×800 scroll host, shown, with the caret where the
// benchmarks type.
struct OpenPage {
    TMBLoftraSession session;
    std::optional<TMBWritingTypography> cached;
    TMBWritingInputView* page;
    std::unique_ptr<TMBWritingScrollHost> host;

    explicit OpenPage(std::size_t units) : session(TMB::Bench::proseDocument(units))
    {
        application();
        page = new TMBWritingInputView(&session,
                                       [this](const TMBLoftraSession& shown) {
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
        host = std::make_unique<TMBWritingScrollHost>(
            page, TMBFlowPoint{.x = writingFlowOriginX, .y = writingFlowOriginY}, writingMaximumFlowWidth);
        host->resize(1000, 800);
        host->show();
        QApplication::processEvents();
        // Type in the first paragraph from the middle of the document on, where the page shows it: prose
        // is where a writer types most (SessionBench's typed letter measures the same place).
        const std::uint64_t caret = typingPlace(*session.visualMap());
        page->selectVisualSet(TMBPageSelection(caret, caret));
        host->ensureVisible(0, static_cast<int>(page->presentation()->caret ? page->presentation()->caret->y : 0));
        page->repaint();
    }
};

void keyPressToRepaintedPage(benchmark::State& state)
{
    OpenPage open(static_cast<std::size_t>(state.range(0)));
    const std::uint64_t fullParsesBefore = open.session.fullParses();
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(open.page, &press);
        open.page->repaint();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.counters["revision"] = static_cast<double>(open.session.buffer.revision);
    // Whether the session parsed the whole document again per letter (it should only reparse the paragraph).
    state.counters["fullParse"] =
        static_cast<double>(open.session.fullParses() - fullParsesBefore) / static_cast<double>(state.iterations());
}

// A caret move: the right arrow, alternating with the left one so the caret stays in its paragraph.
void arrowKeyToRepaintedPage(benchmark::State& state)
{
    OpenPage open(static_cast<std::size_t>(state.range(0)));
    bool right = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, right ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
        QApplication::sendEvent(open.page, &press);
        open.page->repaint();
        right = !right;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The paint alone: the same visible page repainted with nothing changed.
void repaintedPage(benchmark::State& state)
{
    OpenPage open(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        open.page->repaint();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(keyPressToRepaintedPage)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(arrowKeyToRepaintedPage)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(repaintedPage)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
