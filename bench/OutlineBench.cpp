// The outline beside the page of a document of many headings, offscreen: opening it (the headings read,
// the rows listed, and the window's paint after it), and listing its rows again, as a fold or the words
// counted after an edit do.

#include "TMBCore/window/TMBWritingWindow.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

QApplication& application()
{
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "OutlineBench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

// Sections of a heading (two of every three subheadings) and a short paragraph.
std::u16string sections(std::int64_t headings)
{
    std::u16string text;
    for (std::int64_t k = 0; k < headings; ++k) {
        const std::string number = std::to_string(k);
        text += (k % 3 == 0 ? u"# Section " : u"## Part ") + std::u16string(number.begin(), number.end()) +
                u"\n\nA few words of the section.\n\n";
    }
    return text;
}

std::unique_ptr<TMB::TMBWritingWindow> shownWindow(TMB::Loftra::TMBLoftraSession& session)
{
    auto window = std::make_unique<TMB::TMBWritingWindow>(session);
    window->resize(1400, 900);
    window->show();
    QApplication::processEvents();
    return window;
}

void openOutline(benchmark::State& state)
{
    application();
    const std::u16string text = sections(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TMB::Loftra::TMBLoftraSession session(text);
        auto window = shownWindow(session);
        state.ResumeTiming();
        window->showOutline();
        QApplication::processEvents();
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void relistOutline(benchmark::State& state)
{
    application();
    TMB::Loftra::TMBLoftraSession session(sections(state.range(0)));
    auto window = shownWindow(session);
    window->showOutline();
    QApplication::processEvents();
    for (auto _ : state) {
        window->toggleOutlineFold(0);
        QApplication::processEvents();
    }
}

} // namespace

BENCHMARK(openOutline)->Arg(300)->Arg(3'000)->Arg(30'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(relistOutline)->Arg(300)->Arg(3'000)->Arg(30'000)->Unit(benchmark::kMillisecond);
