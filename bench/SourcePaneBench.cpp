// The Markdown source pane on real documents (TMB_BENCH_DOCUMENT, else the mixed corpus), offscreen: opening it
// beside the page (the pane's first mirror of the source and its first paint), and a key typed in it until both
// the pane and the page are repainted (the commit as a session edit, the page's presentation, the pane's
// rewrite, and the event loop repainting what the key changed, as it does before the next key).

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/views/widgets/TMBWritingSurface.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include "support/BenchDocument.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>

#include <benchmark/benchmark.h>

namespace {

QApplication& application()
{
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "SourcePaneBench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

std::u16string corpus(std::size_t bytes)
{
    return TMB::Loftra::TMBFromUTF8(TMB::Bench::benchDocument(bytes, 21));
}

void sendKey(QWidget* widget, Qt::Key key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Wide enough that the page keeps its full measure beside the pane, so the pane's own cost shows
// apart from the page's relayout at a new width.
constexpr int wideWindow = 2600;

// Counts the paint events a widget receives, to show that both views were repainted after each key.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* watched) : watched_(watched)
    {
        if (watched)
            watched->installEventFilter(this);
    }
    ~PaintCounter() override
    {
        if (watched_)
            watched_->removeEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }

private:
    QPointer<QWidget> watched_;
};

// A letter, then its deletion, so the document keeps its size; each key, then what the window does before
// the next input: it repaints what the key changed on the screen. What the opening left for after its
// first paint is done before the first key, as it is soon after a writer's first look at the page.
void typeAndRepaint(benchmark::State& state, TMB::TMBWritingWindow& window, QWidget* target)
{
    auto* host = dynamic_cast<QScrollArea*>(window.writingPage()->widget());
    if (auto* page = dynamic_cast<TMB::TMBWritingInputView*>(host ? host->widget() : nullptr))
        page->finishDeferredLayout();
    PaintCounter page(window.writingPage()->surface());
    PaintCounter pane(window.sourcePaneShown() ? window.sourceView()->viewport() : nullptr);
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            sendKey(target, Qt::Key_Backspace, QString());
        else
            sendKey(target, Qt::Key_A, QStringLiteral("a"));
        typed = !typed;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    state.counters["pagePaints"] = benchmark::Counter(double(page.paints), benchmark::Counter::kAvgIterations);
    state.counters["panePaints"] = benchmark::Counter(double(pane.paints), benchmark::Counter::kAvgIterations);
}

void openSourcePane(benchmark::State& state)
{
    application();
    TMB::Loftra::TMBLoftraSession session(corpus(std::size_t(state.range(0))));
    TMB::TMBWritingWindow window(session);
    window.resize(wideWindow, 900);
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        window.setSourcePaneShown(true);
        window.sourceView()->viewport()->repaint();
        state.PauseTiming();
        window.setSourcePaneShown(false);
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The caret in the middle of the document, at the end of a line of text (never a blank line), placed in the
// pane, which places the page's caret there too.
void placeCaretInTheMiddle(TMB::TMBWritingWindow& window)
{
    TMB::TMBWritingTextView* pane = window.sourceView();
    QTextCursor middle(pane->document());
    middle.setPosition(pane->document()->characterCount() / 2);
    while (middle.block().length() <= 1 && middle.movePosition(QTextCursor::NextBlock)) {
    }
    middle.movePosition(QTextCursor::EndOfBlock);
    pane->setTextCursor(middle);
    QApplication::processEvents();
}

// Opens the corpus with the pane shown, puts the caret in the middle and types into the widget `target`
// picks, the pane or the page.
template <typename Target>
void typeInTheMiddleWithThePaneShown(benchmark::State& state, Target target)
{
    application();
    TMB::Loftra::TMBLoftraSession session(corpus(std::size_t(state.range(0))));
    TMB::TMBWritingWindow window(session);
    window.show();
    window.setSourcePaneShown(true);
    QApplication::processEvents();
    placeCaretInTheMiddle(window);
    typeAndRepaint(state, window, target(window));
    state.counters["revisions"] = double(session.buffer.revision);
}

void keyInSourcePane(benchmark::State& state)
{
    typeInTheMiddleWithThePaneShown(state, [](TMB::TMBWritingWindow& window) { return window.sourceView(); });
}

// The same key typed on the page itself at the same place, the pane still shown, for comparison: what the
// page costs either way.
void keyInPageForComparison(benchmark::State& state)
{
    typeInTheMiddleWithThePaneShown(state,
                                    [](TMB::TMBWritingWindow& window) { return window.writingPage()->widget(); });
}

} // namespace

BENCHMARK(openSourcePane)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(keyInSourcePane)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(keyInPageForComparison)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
