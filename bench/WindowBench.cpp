// Opening a Markdown file to the first painted writing window, offscreen, the way the application
// does it: read the bytes, check them as strict UTF-8 and parse them into the session, build the
// window (toolbar, bars, menu bar, page), then show it and wait for the page's first paint. The
// counters split the time between those steps, give the time until the rest of the document is laid out
// behind the first paint, the longest the event loop was held meanwhile (and the longest, median and 90th
// percentile of the turns that laid out a slice of the rest), and the resident memory once
// the window settled, beside the bytes the allocator has handed out and not had back (the live heap;
// the rest of the resident memory is the program's own and pages the allocator keeps for reuse), and both
// again once the document is closed.
// Then a typed key in the open window, from the key event through the repainted page, and a scroll right
// after opening to a place not laid out yet, until the page shows it. Documents of very many tiny blocks
// (one-word list items, headings, task items, paragraphs between lone CRs) and single paragraphs of dense
// markup are opened the same way, to their first paint, and the latter have a letter typed into them after it.
//
// The document is the file named by TMB_BENCH_DOCUMENT (a real writer's Markdown), written again and
// again up to each size; without it, the mixed corpus.

#include "TMBCore/layout/TMBFlowJump.h"
#include "TMBCore/views/widgets/TMBWritingInputView.h"
#include "TMBCore/window/TMBActionDispatcher.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include "support/BenchDocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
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

// A change a benchmark makes to its document before it is written.
using Preparation = std::string (*)(std::string);

// The document of a size written as "large.md" into a folder, prepared where a benchmark asks; its path.
QString writtenDocument(const QTemporaryDir& folder, std::size_t bytes, Preparation prepared = nullptr)
{
    const QString path = folder.filePath(QStringLiteral("large.md"));
    const std::string document = prepared ? prepared(TMB::Bench::benchDocument(bytes, 21))
                                          : TMB::Bench::benchDocument(bytes, 21);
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

// The bytes the allocator has handed out and not had back, in MiB; 0 when it is not jemalloc.
double liveHeapMegabytes()
{
    using Control = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
    static const auto control = reinterpret_cast<Control>(dlsym(RTLD_DEFAULT, "mallctl"));
    if (!control)
        return 0;
    std::uint64_t epoch = 1;
    std::size_t size = sizeof epoch;
    control("epoch", &epoch, &size, &epoch, size); // refreshes the statistics
    std::size_t allocated = 0;
    size = sizeof allocated;
    if (control("stats.allocated", &allocated, &size, nullptr, 0) != 0)
        return 0;
    return double(allocated) / double(1 << 20);
}

// The value a share `q` of `values` lie at or below; 0 for none.
double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + std::ptrdiff_t(q * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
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

// A document opened from its file through the window's first paint, and how long each step took.
struct OpenedToFirstPaint {
    TMB::TMBWritingDocument* document = nullptr;
    TMB::TMBWritingInputView* page = nullptr;
    qint64 bytes = 0;
    double readMs = 0, parseMs = 0, windowMs = 0, paintMs = 0;
};

OpenedToFirstPaint openToFirstPaint(TMB::TMBWorkspaceController& controller, const QString& path,
                                    benchmark::State& state)
{
    OpenedToFirstPaint opened;
    QElapsedTimer step;
    step.start();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    opened.bytes = data.size();
    opened.readMs = step.nsecsElapsed() / 1e6;

    step.restart();
    auto* document = new TMB::TMBWritingDocument(nullptr);
    TMB::TMBDocumentError error;
    if (!document->readFromData(data, TMB::TMBMarkdownDocumentType, &error))
        state.SkipWithError("the corpus is not UTF-8");
    document->setFilePath(path);
    controller.addDocument(document);
    opened.parseMs = step.nsecsElapsed() / 1e6;

    step.restart();
    document->makeWindowControllers();
    opened.windowMs = step.nsecsElapsed() / 1e6;

    step.restart();
    TMB::TMBWritingWindow* shown = document->presentingWindows().front();
    PaintWatch watch;
    // The writing surface is the scroll area's page widget and paints itself, opaque over the viewport.
    auto* host = dynamic_cast<QScrollArea*>(shown->writingPage()->widget());
    (host ? host->widget() : shown->writingPage()->widget())->installEventFilter(&watch);
    document->showWindows();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    opened.paintMs = step.nsecsElapsed() / 1e6;
    opened.document = document;
    opened.page = dynamic_cast<TMB::TMBWritingInputView*>(host ? host->widget() : nullptr);
    return opened;
}

void closeDocument(TMB::TMBWritingDocument* document)
{
    document->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void openToFirstPaint(benchmark::State& state)
{
    application();
    QTemporaryDir folder;
    const QString path = writtenDocument(folder, std::size_t(state.range(0)));
    const double emptyResident = residentMegabytes();
    const double emptyHeap = liveHeapMegabytes();
    double heapMb = 0, closedResidentMb = 0, closedHeapMb = 0;
    double readMs = 0, parseMs = 0, windowMs = 0, paintMs = 0, residentMb = 0, restMs = 0, longestMs = 0;
    std::vector<double> turnsMs; // every turn of the event loop that laid out a slice of the rest
    qint64 bytes = 0;
    for (auto _ : state) {
        TMB::TMBWorkspaceController controller;
        const OpenedToFirstPaint opened = openToFirstPaint(controller, path, state);
        bytes = opened.bytes;
        state.SetIterationTime((opened.readMs + opened.parseMs + opened.windowMs + opened.paintMs) / 1e3);
        readMs += opened.readMs;
        parseMs += opened.parseMs;
        windowMs += opened.windowMs;
        paintMs += opened.paintMs;
        state.PauseTiming();
        // The rest of the document, laid out behind the first paint while the event loop runs.
        TMB::TMBWritingInputView* page = opened.page;
        QElapsedTimer step;
        step.start();
        while (page && page->presentation() && page->presentation()->frame.deferredFrom) {
            QElapsedTimer turn;
            turn.start();
            const auto* before = page->presentation().get();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double turnMs = turn.nsecsElapsed() / 1e6;
            if (page->presentation().get() != before)
                turnsMs.push_back(turnMs);
            longestMs = std::max(longestMs, turnMs);
        }
        restMs += step.nsecsElapsed() / 1e6;
        settle();
        // The first opening's: later ones find memory the allocator kept from the one before.
        const bool first = residentMb == 0;
        if (first) {
            residentMb = residentMegabytes() - emptyResident;
            heapMb = liveHeapMegabytes() - emptyHeap;
        }
        closeDocument(opened.document);
        if (first) {
            settle();
            closedResidentMb = residentMegabytes() - emptyResident;
            closedHeapMb = liveHeapMegabytes() - emptyHeap;
        }
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["read_ms"] = readMs / runs;
    state.counters["utf8_parse_ms"] = parseMs / runs;
    state.counters["window_ms"] = windowMs / runs;
    state.counters["show_paint_ms"] = paintMs / runs;
    state.counters["rest_laid_out_ms"] = restMs / runs;
    state.counters["longest_turn_ms"] = longestMs;
    state.counters["longest_slice_ms"] = turnsMs.empty() ? 0 : *std::max_element(turnsMs.begin(), turnsMs.end());
    state.counters["slices"] = double(turnsMs.size()) / runs;
    state.counters["median_turn_ms"] = quantile(turnsMs, 0.5);
    state.counters["p90_turn_ms"] = quantile(turnsMs, 0.9);
    state.counters["resident_mb"] = residentMb;
    state.counters["heap_mb"] = heapMb;
    // What the first opening still held once its document was closed: the memory closing gives back.
    state.counters["closed_resident_mb"] = closedResidentMb;
    state.counters["closed_heap_mb"] = closedHeapMb;
    // The document's own share of the resident memory. The first opening of a process also pays once for
    // what any document needs (library code paged in, font and glyph caches, pages the allocator keeps),
    // about 25 MB that stay after closing: resident_mb of a size run alone counts them, of a size run after
    // smaller ones in the same process does not; this difference reads the same either way.
    state.counters["document_resident_mb"] = residentMb - closedResidentMb;
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

// `piece` repeated to about `bytes` bytes.
std::string filled(std::string_view piece, std::size_t bytes)
{
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() + piece.size() <= std::max(bytes, piece.size()))
        out += piece;
    return out;
}

// Documents of very many tiny blocks, and single paragraphs of dense markup, of about `bytes` bytes.
using Family = std::string (*)(std::size_t bytes);
std::string listItems(std::size_t bytes) { return filled("- a\n", bytes); }
std::string headings(std::size_t bytes) { return filled("# h\n", bytes); }
std::string taskItems(std::size_t bytes) { return filled("- [ ] a\n", bytes); }
std::string loneCarriageReturns(std::size_t bytes) { return filled("a\r\r", bytes); }
std::string emphasisRun(std::size_t bytes) { return filled("*em* ", bytes); }
std::string wwwRun(std::size_t bytes) { return filled("www.a_", bytes); }
// One block a megabyte long: a paragraph of many short lines, a log, lazy lines in a quote 127 deep, a table
// of one-cell rows.
std::string shortLines(std::size_t bytes) { return filled("b\n", bytes); }
std::string logLines(std::size_t bytes) { return filled("2026-12-16 05:22:59 INFO request served\n", bytes); }
std::string deepLazyLines(std::size_t bytes) { return std::string(127, '>') + " a\n" + filled("b\n", bytes); }
std::string oneCellRows(std::size_t bytes) { return "|a|b|c|\n|-|-|-|\n" + filled("r\n", bytes); }
std::string unclosedBrackets(std::size_t bytes)
{
    return std::string(bytes / 2, '[') + "a" + std::string(bytes / 2, ']');
}
std::string nestedLinks(std::size_t bytes)
{
    std::string out(bytes / 5, '[');
    out += "a";
    for (std::size_t k = 0; k < bytes / 5; ++k)
        out += "](u)";
    return out;
}

// A table as wide as the document allows: a header, its delimiter row and three rows of one-letter cells.
std::string wideTable(std::size_t bytes)
{
    const std::size_t columns = std::max<std::size_t>(bytes / 10, 1);
    return filled("|c", 2 * columns) + "\n" + filled("|-", 2 * columns) + "\n" + filled("|x", 2 * columns) + "\n" +
           filled("|y", 2 * columns) + "\n" + filled("|z", 2 * columns) + "\n";
}
// Tables of a thousand columns, a header, its delimiter row and one row each, one after the other.
std::string wideTables(std::size_t bytes)
{
    const std::string table = filled("|c", 2000) + "\n" + filled("|-", 2000) + "\n" + filled("|x", 2000) + "\n\n";
    return filled(table, bytes);
}

// A document of one family of about `bytes` bytes written as "family.md" into a folder; its path.
QString writtenFamily(const QTemporaryDir& folder, Family family, std::size_t bytes)
{
    const QString path = folder.filePath(QStringLiteral("family.md"));
    const std::string document = family(bytes);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(document.data(), qint64(document.size()));
    return path;
}

// A document of one family opened to its first paint: the time, and what the process holds then more than
// before it opened (the first opening's).
void openFamilyToFirstPaint(benchmark::State& state, Family family)
{
    application();
    QTemporaryDir folder;
    const QString path = writtenFamily(folder, family, std::size_t(state.range(0)));
    const double emptyResident = residentMegabytes();
    const double emptyHeap = liveHeapMegabytes();
    double parseMs = 0, paintMs = 0, residentMb = 0, heapMb = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        TMB::TMBWorkspaceController controller;
        const OpenedToFirstPaint opened = openToFirstPaint(controller, path, state);
        bytes = opened.bytes;
        state.SetIterationTime((opened.readMs + opened.parseMs + opened.windowMs + opened.paintMs) / 1e3);
        parseMs += opened.parseMs;
        paintMs += opened.paintMs;
        state.PauseTiming();
        if (residentMb == 0) {
            residentMb = residentMegabytes() - emptyResident;
            heapMb = liveHeapMegabytes() - emptyHeap;
        }
        closeDocument(opened.document);
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["utf8_parse_ms"] = parseMs / runs;
    state.counters["show_paint_ms"] = paintMs / runs;
    state.counters["resident_mb"] = residentMb;
    state.counters["heap_mb"] = heapMb;
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

// A key pressed as soon as the page is first painted, while the rest of the document still waits to be
// laid out: key event to repainted page.
void keyAfterOpening(benchmark::State& state, const QString& path, int key, Qt::KeyboardModifiers modifiers,
                     const QString& text)
{
    for (auto _ : state) {
        state.PauseTiming();
        TMB::TMBWorkspaceController controller;
        const OpenedToFirstPaint opened = openToFirstPaint(controller, path, state);
        if (!opened.page) {
            state.SkipWithError("the window has no writing page");
            break;
        }
        opened.page->setFocus();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        state.ResumeTiming();
        QApplication::sendEvent(opened.page, &press);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        state.PauseTiming();
        closeDocument(opened.document);
        state.ResumeTiming();
    }
}

// A letter typed at the caret opening leaves (the document's start).
void firstKeyAfterOpening(benchmark::State& state)
{
    application();
    QTemporaryDir folder;
    keyAfterOpening(state, writtenDocument(folder, std::size_t(state.range(0))), Qt::Key_A, Qt::NoModifier,
                    QStringLiteral("a"));
}

// The same in a document of one family: the key re-reads the block a megabyte long it is typed into.
void firstKeyInFamily(benchmark::State& state, Family family)
{
    application();
    QTemporaryDir folder;
    keyAfterOpening(state, writtenFamily(folder, family, std::size_t(state.range(0))), Qt::Key_A, Qt::NoModifier,
                    QStringLiteral("a"));
}

// Ctrl+End: the page shows the document's end.
void jumpToEndAfterOpening(benchmark::State& state)
{
    application();
    QTemporaryDir folder;
    keyAfterOpening(state, writtenDocument(folder, std::size_t(state.range(0))), Qt::Key_End, Qt::ControlModifier,
                    QString());
}

// The scroll bar dragged to the middle as soon as the page is first painted, while the rest of the
// document still waits to be laid out: from the scroll to the turn of the event loop after which the page
// shows laid-out text over the whole screen (the place is laid out before the slices reach it).
void scrollToMiddleAfterOpening(benchmark::State& state)
{
    application();
    QTemporaryDir folder;
    const QString path = writtenDocument(folder, std::size_t(state.range(0)));
    double turns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TMB::TMBWorkspaceController controller;
        const OpenedToFirstPaint opened = openToFirstPaint(controller, path, state);
        auto* host = opened.page ? dynamic_cast<QScrollArea*>(opened.page->parentWidget()->parentWidget()) : nullptr;
        if (!host) {
            state.SkipWithError("the window has no writing page");
            break;
        }
        QScrollBar& bar = *host->verticalScrollBar();
        const auto shownLaidOut = [&] {
            const int top = bar.value();
            return TMB::Loftra::TMBLaidOutThrough(opened.page->presentation()->frame, top,
                                                  top + host->viewport()->height());
        };
        state.ResumeTiming();
        bar.setValue(bar.maximum() / 2);
        while (!shownLaidOut()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            ++turns;
        }
        state.PauseTiming();
        closeDocument(opened.document);
        state.ResumeTiming();
    }
    state.counters["turns"] = turns / double(state.iterations());
}

// The places the key benchmarks work at, found in the source from the middle of the document on.
enum class Place {
    wrappedLine,    // inside the second line of a hard-wrapped paragraph
    listItem,       // inside a list item's text
    listItemEnd,    // at the end of a list item's text (Return there makes a new item)
    lastItemEnd,    // at the end of the text of a list's last item
    heading,        // inside a heading
    tableCell,      // inside a table cell
    linkParagraph,  // in the plain text before a link
    paragraphStart, // at the start of a paragraph that follows another (Backspace joins them)
    paragraphEnd,   // at the end of a paragraph that another follows
    htmlEmphasis,   // at the start of the text of an HTML emphasis span ("<em>word</em>")
    insideHtmlEmphasis, // after the first letter of an HTML emphasis span's text
    documentEnd,    // at the end of the document's text, where a writer writes on
    listItemStart,  // at the start of the text of a list item that follows another (Backspace joins them)
    quoteStart,     // at the start of a block quote's paragraph after a blank line (Backspace leaves the quote)
    taskItem,       // inside a task list item's text
    headingStart,   // at the start of a heading's text (Backspace makes it a paragraph)
    codeLine,       // inside a line of a fenced code block
    innerQuoteStart, // at the start of a paragraph of a quote inside a quote (Backspace leaves the inner one)
    paragraphWord    // at the first word of a paragraph that starts with one
};

bool letterAt(std::u16string_view text, std::size_t at)
{
    return at < text.size() && ((text[at] >= u'a' && text[at] <= u'z') || (text[at] >= u'A' && text[at] <= u'Z'));
}

// A writer's document with one task list item or one block quote, for a document that has none: the first
// list item, or the first paragraph after a blank line, from the middle on that starts with three letters.
bool startsWithLetters(const std::string& document, std::size_t at)
{
    return at + 3 <= document.size() && std::all_of(document.begin() + std::ptrdiff_t(at),
                                                    document.begin() + std::ptrdiff_t(at + 3),
                                                    [](char unit) { return std::isalpha(static_cast<unsigned char>(unit)); });
}

std::string withBlockAt(std::string document, std::string_view opening, std::string_view marker)
{
    for (std::size_t at = document.find(opening, document.size() / 2); at != std::string::npos;
         at = document.find(opening, at + 1))
        if (startsWithLetters(document, at + opening.size())) {
            document.insert(at + opening.size(), marker);
            break;
        }
    return document;
}

std::string withTaskItem(std::string document)
{
    return document.find("\n- [ ] ") != std::string::npos ? document : withBlockAt(std::move(document), "\n- ", "[ ] ");
}

std::string withBlockQuote(std::string document)
{
    return document.find("\n\n> ") != std::string::npos ? document : withBlockAt(std::move(document), "\n\n", "> ");
}

std::string withInnerQuote(std::string document)
{
    return withBlockAt(std::move(document), "\n\n", "> > ");
}

// An HTML emphasis span around the first word of the first paragraph from the middle on that starts with
// three letters, for a document that has none there.
std::string withHtmlEmphasis(std::string document)
{
    for (std::size_t at = document.find("\n\n", document.size() / 2); at != std::string::npos;
         at = document.find("\n\n", at + 1))
        if (startsWithLetters(document, at + 2)) {
            std::size_t end = at + 2;
            while (end < document.size() && std::isalpha(static_cast<unsigned char>(document[end])))
                ++end;
            document.insert(end, "</em>");
            document.insert(at + 2, "<em>");
            break;
        }
    return document;
}

// A fenced code block as a writer's technical document holds one, after the first blank line from the
// middle on.
constexpr std::string_view codeBlockLine = "let total = first + second;";
std::string withCodeBlock(std::string document)
{
    const std::size_t blank = document.find("\n\n", document.size() / 2);
    if (blank != std::string::npos)
        document.insert(blank + 2, "```js\n" + std::string(codeBlockLine) + "\nreturn total;\n```\n\n");
    return document;
}

Preparation preparationFor(Place place)
{
    switch (place) {
    case Place::taskItem:
        return withTaskItem;
    case Place::quoteStart:
        return withBlockQuote;
    case Place::codeLine:
        return withCodeBlock;
    case Place::innerQuoteStart:
        return withInnerQuote;
    case Place::htmlEmphasis:
    case Place::insideHtmlEmphasis:
        return withHtmlEmphasis;
    default:
        return nullptr;
    }
}

// The source offset of a place, or nothing when the document has none.
std::optional<std::uint64_t> sourcePlace(std::u16string_view source, Place place)
{
    if (place == Place::documentEnd) {
        std::size_t end = source.size();
        while (end > 0 && (source[end - 1] == u'\n' || source[end - 1] == u'\r'))
            --end;
        return end > 0 ? std::optional<std::uint64_t>(end) : std::nullopt;
    }
    // A prepared block or span is found wherever it went: the middle of the UTF-8 document it was put
    // after is not the middle of its UTF-16 text.
    if (place == Place::codeLine) {
        const std::u16string line(codeBlockLine.begin(), codeBlockLine.end());
        const std::size_t found = source.find(line);
        return found != std::u16string_view::npos ? std::optional<std::uint64_t>(found + 4) : std::nullopt;
    }
    if (place == Place::htmlEmphasis || place == Place::insideHtmlEmphasis) {
        const std::size_t found = source.find(u"\n\n<em>");
        return found != std::u16string_view::npos && letterAt(source, found + 6) && letterAt(source, found + 8)
                   ? std::optional<std::uint64_t>(found + (place == Place::htmlEmphasis ? 6 : 7))
                   : std::nullopt;
    }
    for (std::size_t line = source.find(u'\n', source.size() / 2); line != std::u16string_view::npos;
         line = source.find(u'\n', line + 1)) {
        const std::size_t at = line + 1;
        const std::size_t end = std::min(source.find(u'\n', at), source.size());
        if (end - at < 12)
            continue;
        const std::u16string_view text = source.substr(at, end - at);
        const bool afterText = line > 0 && source[line - 1] != u'\n';
        switch (place) {
        case Place::wrappedLine:
            if (afterText && letterAt(source, line - 1) && letterAt(text, 0) && letterAt(text, 4) &&
                letterAt(text, 5) && text.find(u'[') == std::u16string_view::npos)
                return at + 5;
            break;
        case Place::listItem:
        case Place::listItemEnd:
            if (text.starts_with(u"- ") && letterAt(text, 2) && letterAt(text, 6) && letterAt(text, 7) &&
                (letterAt(text, text.size() - 1) || text.back() == u'.') && end < source.size() &&
                source.substr(end, 3) == u"\n- ")
                return place == Place::listItem ? at + 7 : end;
            break;
        case Place::lastItemEnd:
            if (text.starts_with(u"- ") && letterAt(text, 2) && letterAt(text, 3) &&
                (letterAt(text, text.size() - 1) || text.back() == u'.') && source.substr(end, 2) == u"\n\n" &&
                line >= 2 && source.substr(source.rfind(u'\n', line - 1) + 1, 2) == u"- ")
                return end;
            break;
        case Place::heading:
            if (text.starts_with(u"## ") && letterAt(text, 5) && letterAt(text, 6))
                return at + 6;
            break;
        case Place::tableCell:
            if (text.starts_with(u"| ") && letterAt(text, 2) && letterAt(text, 3) && letterAt(text, 4) && afterText &&
                source[line - 1] == u'|' && text.find(u"---") == std::u16string_view::npos)
                return at + 4;
            break;
        case Place::linkParagraph:
            if (const std::size_t link = text.find(u"]("); link != std::u16string_view::npos && letterAt(text, 0)) {
                const std::size_t open = text.rfind(u'[', link);
                if (open != std::u16string_view::npos && open >= 4 && letterAt(text, open - 2) &&
                    letterAt(text, open - 3))
                    return at + open - 2;
            }
            break;
        case Place::paragraphStart:
            if (line >= 2 && source[line - 1] == u'\n' && letterAt(source, line - 2) && letterAt(text, 0) &&
                letterAt(text, 1))
                return at;
            break;
        case Place::paragraphEnd:
            if (letterAt(text, 0) && text.back() != u' ' && source.substr(end, 2) == u"\n\n")
                return end;
            break;
        case Place::listItemStart:
            if (text.starts_with(u"- ") && letterAt(text, 2) && letterAt(text, 3) && line >= 2 &&
                source.substr(source.rfind(u'\n', line - 1) + 1, 2) == u"- ")
                return at + 2;
            break;
        case Place::quoteStart:
            if (text.starts_with(u"> ") && letterAt(text, 2) && letterAt(text, 3) && line >= 1 &&
                source[line - 1] == u'\n')
                return at + 2;
            break;
        case Place::headingStart:
            if (text.starts_with(u"## ") && letterAt(text, 3) && letterAt(text, 4))
                return at + 3;
            break;
        case Place::innerQuoteStart:
            if (text.starts_with(u"> > ") && letterAt(text, 4) && letterAt(text, 5) && line >= 1 &&
                source[line - 1] == u'\n')
                return at + 4;
            break;
        case Place::paragraphWord:
            if (line >= 1 && source[line - 1] == u'\n' && letterAt(text, 0) && letterAt(text, 1) &&
                letterAt(text, 2) && letterAt(text, 3))
                return at;
            break;
        case Place::taskItem:
            if (text.starts_with(u"- [ ] ") && letterAt(text, 6) && letterAt(text, 7) && letterAt(text, 8))
                return at + 8;
            break;
        case Place::documentEnd:
        case Place::codeLine:
        case Place::htmlEmphasis:
        case Place::insideHtmlEmphasis:
            break;
        }
    }
    return std::nullopt;
}

// A window open on a document of the benchmark's size, its page, and a caret at a place on the screen.
class OpenWindow {
public:
    explicit OpenWindow(benchmark::State& state, Preparation prepared = nullptr)
    {
        application();
        open(state, writtenDocument(folder_, std::size_t(state.range(0)), prepared));
    }
    // A document of one family instead of a writer's.
    OpenWindow(benchmark::State& state, Family family)
    {
        application();
        open(state, writtenFamily(folder_, family, std::size_t(state.range(0))));
    }
    ~OpenWindow() { close(); }

    // Closes the document and deletes its window.
    void close()
    {
        if (document_)
            document_->close();
        document_ = nullptr;
        window_ = nullptr;
        page_ = nullptr;
        host_ = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool ready() const { return page_ != nullptr; }
    TMB::Loftra::TMBLoftraSession& session() { return document_->loftraSession(); }
    TMB::TMBWritingInputView& page() { return *page_; }
    QScrollArea& host() { return *host_; }

    // Selects the writing range of a source range (a caret when empty) and scrolls it into view.
    bool select(benchmark::State& state, Place place, std::uint64_t extent = 0)
    {
        const std::u16string_view source = *session().buffer.text;
        const std::optional<std::uint64_t> at = sourcePlace(source, place);
        if (!at) {
            state.SkipWithError("the document has no such place");
            return false;
        }
        selectSource(*at, extent);
        return true;
    }

    // Selects the writing range of the source range from `at` (a caret when empty) and scrolls it into view.
    void selectSource(std::uint64_t at, std::uint64_t extent = 0)
    {
        const TMB::Loftra::TMBVisualMap& map = *session().visualMap();
        const std::uint64_t begin = map.visualOffset(at);
        page_->setFocus();
        page_->selectVisualSet(TMB::Loftra::TMBPageSelection(begin, begin + extent));
        if (page_->presentation() && page_->presentation()->caret)
            host_->ensureVisible(0, int(page_->presentation()->caret->y));
        page_->repaint();
        // What the opening left for after its first paint is done before the first timed key, as it is
        // soon after a writer's first look at the page: the keys measure typing, not the opening.
        page_->finishDeferredLayout();
    }

    // One key through the page's event handling, then what the window does before the next input: it
    // repaints what the key changed on the screen.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : page_, &press);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    // A command as the window's menu item sends it, then what the window does before the next input.
    bool send(QLatin1StringView command)
    {
        const bool performed = TMB::TMBActionDispatcher::shared().send({.action = QString(command), .tag = 0}, window_);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return performed;
    }

private:
    void open(benchmark::State& state, const QString& path)
    {
        path_ = path;
        controller_.openDocumentWithContentsOfFile(path_, true, [this](TMB::TMBDocument* opened, bool, auto) {
            document_ = dynamic_cast<TMB::TMBWritingDocument*>(opened);
        });
        if (!document_) {
            state.SkipWithError("the document did not open");
            return;
        }
        settle();
        window_ = document_->presentingWindows().front();
        host_ = dynamic_cast<QScrollArea*>(window_->writingPage()->widget());
        page_ = host_ ? dynamic_cast<TMB::TMBWritingInputView*>(host_->widget()) : nullptr;
        if (!page_)
            state.SkipWithError("the window has no writing page");
    }

    QTemporaryDir folder_;
    QString path_;
    TMB::TMBWorkspaceController controller_;
    TMB::TMBWritingDocument* document_ = nullptr;
    TMB::TMBWritingWindow* window_ = nullptr;
    QScrollArea* host_ = nullptr;
    TMB::TMBWritingInputView* page_ = nullptr;
};

// A letter typed at a place of the open window: the key event through the input view, the session's
// edit and the page's presentation to the repainted visible page.
void keyToPixels(benchmark::State& state, Place place)
{
    OpenWindow window(state, preparationFor(place));
    if (!window.ready() || !window.select(state, place))
        return;
    const std::uint64_t revision = window.session().buffer.revision;
    for (auto _ : state)
        window.press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    if (window.session().buffer.revision == revision)
        state.SkipWithError("the key was refused");
    state.SetBytesProcessed(std::int64_t(window.session().buffer.text->size()) * state.iterations());
}

// An edit at a place, undone again outside the timing: Return at a list item's end, Backspace joining two
// paragraphs, Bold on a word.
void editToPixels(benchmark::State& state, Place place, int key, Qt::KeyboardModifiers modifiers, std::uint64_t extent)
{
    OpenWindow window(state, preparationFor(place));
    if (!window.ready() || !window.select(state, place, extent))
        return;
    bool refused = false;
    for (auto _ : state) {
        const std::uint64_t revision = window.session().buffer.revision;
        window.press(key, modifiers);
        state.PauseTiming();
        refused = refused || window.session().buffer.revision == revision;
        window.page().undo();
        window.select(state, place, extent);
        state.ResumeTiming();
    }
    if (refused)
        state.SkipWithError("the edit was refused");
    state.SetBytesProcessed(std::int64_t(window.session().buffer.text->size()) * state.iterations());
}

// A letter typed in the first cell of the first body row of a document of one family of tables (its third
// line), undone again outside the timing.
void keyInFamilyTable(benchmark::State& state, Family family)
{
    OpenWindow window(state, family);
    if (!window.ready())
        return;
    const std::u16string_view source = *window.session().buffer.text;
    const std::size_t third = source.find(u'\n', source.find(u'\n') + 1) + 1;
    window.selectSource(third + 2);
    bool refused = false;
    for (auto _ : state) {
        const std::uint64_t revision = window.session().buffer.revision;
        window.press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        state.PauseTiming();
        refused = refused || window.session().buffer.revision == revision;
        window.page().undo();
        window.selectSource(third + 2);
        state.ResumeTiming();
    }
    if (refused)
        state.SkipWithError("the key was refused");
    state.SetBytesProcessed(std::int64_t(window.session().buffer.text->size()) * state.iterations());
}

// A menu command at a place (Toggle Task, Insert Code Block), through the session's edit to the repainted
// page, undone again outside the timing.
void commandToPixels(benchmark::State& state, Place place, QLatin1StringView command)
{
    OpenWindow window(state, preparationFor(place));
    if (!window.ready() || !window.select(state, place))
        return;
    bool refused = false;
    for (auto _ : state) {
        const std::uint64_t revision = window.session().buffer.revision;
        window.send(command);
        state.PauseTiming();
        refused = refused || window.session().buffer.revision == revision;
        window.page().undo();
        window.select(state, place);
        state.ResumeTiming();
    }
    if (refused)
        state.SkipWithError("the command was refused");
    state.SetBytesProcessed(std::int64_t(window.session().buffer.text->size()) * state.iterations());
}

// A key right after a letter typed at a paragraph's end (the letter not timed): Backspace deletes it, Undo
// takes it back, Shift+Left selects it (the letter is then undone outside the timing).
void afterLetter(benchmark::State& state, int key, Qt::KeyboardModifiers modifiers)
{
    OpenWindow window(state);
    if (!window.ready() || !window.select(state, Place::paragraphEnd))
        return;
    const std::size_t length = window.session().buffer.text->size();
    bool idle = false;
    for (auto _ : state) {
        state.PauseTiming();
        window.press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        state.ResumeTiming();
        window.press(key, modifiers);
        state.PauseTiming();
        if (window.session().buffer.text->size() != length) {
            idle = idle || window.session().visualSelectionSet().spans.empty();
            window.page().undo();
        }
        state.ResumeTiming();
    }
    if (idle)
        state.SkipWithError("the key neither took the letter away nor selected it");
    else if (window.session().buffer.text->size() != length)
        state.SkipWithError("the letter stayed");
    state.SetBytesProcessed(std::int64_t(length) * state.iterations());
}

// The first letter of a new paragraph: Return at a paragraph's end (not timed), then the letter that starts
// the paragraph it made, undone again outside the timing.
void letterInNewParagraph(benchmark::State& state)
{
    OpenWindow window(state);
    if (!window.ready() || !window.select(state, Place::paragraphEnd))
        return;
    const std::size_t length = window.session().buffer.text->size();
    for (auto _ : state) {
        state.PauseTiming();
        window.press(Qt::Key_Return);
        state.ResumeTiming();
        window.press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        state.PauseTiming();
        for (int undone = 0; undone < 3 && window.session().buffer.text->size() != length; ++undone)
            window.page().undo();
        window.select(state, Place::paragraphEnd);
        state.ResumeTiming();
    }
    if (window.session().buffer.text->size() != length)
        state.SkipWithError("the edits were not undone");
    state.SetBytesProcessed(std::int64_t(length) * state.iterations());
}

// Return on the empty item that Return at a list's last item made (not timed): the list ends there, undone
// again outside the timing.
void returnOnEmptyListItem(benchmark::State& state)
{
    OpenWindow window(state);
    if (!window.ready() || !window.select(state, Place::lastItemEnd))
        return;
    const std::size_t length = window.session().buffer.text->size();
    bool refused = false;
    for (auto _ : state) {
        state.PauseTiming();
        window.press(Qt::Key_Return);
        const std::uint64_t revision = window.session().buffer.revision;
        state.ResumeTiming();
        window.press(Qt::Key_Return);
        state.PauseTiming();
        refused = refused || window.session().buffer.revision == revision;
        for (int undone = 0; undone < 3 && window.session().buffer.text->size() != length; ++undone)
            window.page().undo();
        window.select(state, Place::lastItemEnd);
        state.ResumeTiming();
    }
    if (refused)
        state.SkipWithError("the second Return was refused");
    else if (window.session().buffer.text->size() != length)
        state.SkipWithError("the edits were not undone");
    state.SetBytesProcessed(std::int64_t(length) * state.iterations());
}

// A key that moves the caret or the page without editing: Right, Down, Page Down.
void moveToPixels(benchmark::State& state, int key)
{
    OpenWindow window(state);
    if (!window.ready() || !window.select(state, Place::wrappedLine))
        return;
    for (auto _ : state) {
        window.press(key);
        state.PauseTiming();
        if (key == Qt::Key_PageDown)
            window.select(state, Place::wrappedLine);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(window.session().buffer.text->size()) * state.iterations());
}

// Tab in a table cell: the caret moves to the next cell, and is put back outside the timing.
void tabInTable(benchmark::State& state)
{
    OpenWindow window(state);
    if (!window.ready() || !window.select(state, Place::tableCell))
        return;
    const std::uint64_t revision = window.session().buffer.revision;
    for (auto _ : state) {
        window.press(Qt::Key_Tab);
        state.PauseTiming();
        window.select(state, Place::tableCell);
        state.ResumeTiming();
    }
    if (window.session().buffer.revision != revision)
        state.SkipWithError("Tab typed into the document instead of moving to the next cell");
    state.SetBytesProcessed(std::int64_t(window.session().buffer.text->size()) * state.iterations());
}

// The whole document scrolled through once, a screen at a time, each screen painted: the time per screen,
// and what the process holds more afterwards than once the document was laid out. Lines laid out below the
// first screen are kept without their glyphs, and drawing them must not bring every glyph back. Then the
// document closes: what the process still holds more than before it opened.
void scrollThrough(benchmark::State& state)
{
    application();
    const double emptyHeap = liveHeapMegabytes();
    const double emptyResident = residentMegabytes();
    OpenWindow window(state);
    if (!window.ready())
        return;
    window.page().finishDeferredLayout();
    settle();
    const double heap = liveHeapMegabytes();
    const double resident = residentMegabytes();
    QScrollBar& bar = *window.host().verticalScrollBar();
    std::int64_t screens = 0;
    QElapsedTimer scrolling;
    qint64 scrollingNs = 0;
    for (auto _ : state) {
        scrolling.start();
        for (int at = 0;; at += bar.pageStep()) {
            bar.setValue(at);
            window.page().repaint();
            ++screens;
            if (at >= bar.maximum())
                break;
        }
        scrollingNs += scrolling.nsecsElapsed();
        state.PauseTiming();
        bar.setValue(0);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        state.ResumeTiming();
    }
    settle();
    state.counters["screens"] = double(screens) / double(state.iterations());
    state.counters["screen_ms"] = double(scrollingNs) / 1e6 / double(std::max<std::int64_t>(screens, 1));
    state.counters["kept_heap_mb"] = liveHeapMegabytes() - heap;
    state.counters["kept_resident_mb"] = residentMegabytes() - resident;
    window.close();
    settle();
    state.counters["closed_heap_mb"] = liveHeapMegabytes() - emptyHeap;
    state.counters["closed_resident_mb"] = residentMegabytes() - emptyResident;
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(keyToPixels, wrappedLine, Place::wrappedLine)->Apply(sizes);
BENCHMARK_CAPTURE(keyToPixels, listItem, Place::listItem)->Apply(sizes);
BENCHMARK_CAPTURE(keyToPixels, heading, Place::heading)->Apply(sizes);
BENCHMARK_CAPTURE(keyToPixels, tableCell, Place::tableCell)->Apply(sizes);
BENCHMARK_CAPTURE(keyToPixels, linkParagraph, Place::linkParagraph)->Apply(sizes);
BENCHMARK_CAPTURE(keyToPixels, paragraphEnd, Place::paragraphEnd)->Apply(sizes);
BENCHMARK_CAPTURE(keyToPixels, documentEnd, Place::documentEnd)->Apply(sizes);
BENCHMARK_CAPTURE(keyToPixels, taskItem, Place::taskItem)->Apply(sizes);
BENCHMARK_CAPTURE(keyToPixels, codeLine, Place::codeLine)->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, returnInCode, Place::codeLine, Qt::Key_Return, Qt::NoModifier, 0)->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, backspaceOutOfInnerQuote, Place::innerQuoteStart, Qt::Key_Backspace, Qt::NoModifier, 0)
    ->Apply(sizes);
BENCHMARK_CAPTURE(commandToPixels, toggleTask, Place::taskItem, TMB::Command::toggleCurrentTask)->Apply(sizes);
BENCHMARK_CAPTURE(commandToPixels, insertCodeBlock, Place::paragraphEnd, TMB::Command::insertCodeBlock)->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, returnInList, Place::listItemEnd, Qt::Key_Return, Qt::NoModifier, 0)->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, backspaceIntoListItem, Place::listItemStart, Qt::Key_Backspace, Qt::NoModifier, 0)
    ->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, backspaceOutOfQuote, Place::quoteStart, Qt::Key_Backspace, Qt::NoModifier, 0)
    ->Apply(sizes);
BENCHMARK(returnOnEmptyListItem)->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, backspaceAtHeadingStart, Place::headingStart, Qt::Key_Backspace, Qt::NoModifier, 0)
    ->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, returnAtEnd, Place::documentEnd, Qt::Key_Return, Qt::NoModifier, 0)->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, returnAtParagraphEnd, Place::paragraphEnd, Qt::Key_Return, Qt::NoModifier, 0)
    ->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, returnInHtmlEmphasis, Place::insideHtmlEmphasis, Qt::Key_Return, Qt::NoModifier, 0)
    ->Apply(sizes);
BENCHMARK(letterInNewParagraph)->Apply(sizes);
BENCHMARK_CAPTURE(afterLetter, backspace, Qt::Key_Backspace, Qt::NoModifier)->Apply(sizes);
BENCHMARK_CAPTURE(afterLetter, undo, Qt::Key_Z, Qt::ControlModifier)->Apply(sizes);
BENCHMARK_CAPTURE(afterLetter, shiftLeft, Qt::Key_Left, Qt::ShiftModifier)->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, backspaceJoin, Place::paragraphStart, Qt::Key_Backspace, Qt::NoModifier, 0)
    ->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, boldWord, Place::paragraphWord, Qt::Key_B, Qt::ControlModifier, 3)->Apply(sizes);
BENCHMARK_CAPTURE(editToPixels, boldHtmlEmphasis, Place::htmlEmphasis, Qt::Key_B, Qt::ControlModifier, 3)->Apply(sizes);
BENCHMARK_CAPTURE(moveToPixels, right, Qt::Key_Right)->Apply(sizes);
BENCHMARK_CAPTURE(moveToPixels, down, Qt::Key_Down)->Apply(sizes);
BENCHMARK_CAPTURE(moveToPixels, pageDown, Qt::Key_PageDown)->Apply(sizes);
BENCHMARK(tabInTable)->Apply(sizes);

BENCHMARK(openToFirstPaint)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
void familySizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(100 << 10)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}
// Families that open at 4 MB: their curve goes on to it, so that doubling and quadrupling show.
void linearFamilySizes(benchmark::internal::Benchmark* benchmark)
{
    familySizes(benchmark);
    benchmark->Arg(4 << 20);
}
BENCHMARK_CAPTURE(openFamilyToFirstPaint, listItems, listItems)->Apply(linearFamilySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, headings, headings)->Apply(linearFamilySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, taskItems, taskItems)->Apply(linearFamilySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, loneCarriageReturns, loneCarriageReturns)->Apply(linearFamilySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, emphasis, emphasisRun)->Apply(linearFamilySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, wwwRuns, wwwRun)->Apply(linearFamilySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, unclosedBrackets, unclosedBrackets)->Apply(linearFamilySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, nestedLinks, nestedLinks)->Apply(linearFamilySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, shortLines, shortLines)->Apply(familySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, logLines, logLines)->Apply(familySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, deepLazyLines, deepLazyLines)->Apply(linearFamilySizes);
void familyKeySizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK_CAPTURE(firstKeyInFamily, emphasis, emphasisRun)->Apply(familyKeySizes);
BENCHMARK_CAPTURE(firstKeyInFamily, wwwRuns, wwwRun)->Apply(familyKeySizes);
BENCHMARK_CAPTURE(firstKeyInFamily, unclosedBrackets, unclosedBrackets)->Apply(familyKeySizes);
BENCHMARK_CAPTURE(firstKeyInFamily, nestedLinks, nestedLinks)->Apply(familyKeySizes);
BENCHMARK_CAPTURE(firstKeyInFamily, deepLazyLines, deepLazyLines)->Apply(familyKeySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, oneCellRows, oneCellRows)->Apply(familySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, wideTable, wideTable)->Apply(familySizes);
BENCHMARK_CAPTURE(openFamilyToFirstPaint, wideTables, wideTables)->Apply(familySizes);
void tableKeySizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(keyInFamilyTable, oneCellRows, oneCellRows)->Apply(tableKeySizes);
BENCHMARK_CAPTURE(keyInFamilyTable, wideTable, wideTable)->Apply(tableKeySizes);
BENCHMARK_CAPTURE(keyInFamilyTable, wideTables, wideTables)->Apply(tableKeySizes);
BENCHMARK(firstKeyAfterOpening)->Apply(sizes)->Iterations(3);
BENCHMARK(jumpToEndAfterOpening)->Apply(sizes)->Iterations(3);
BENCHMARK(scrollToMiddleAfterOpening)->Apply(sizes)->Iterations(3);
BENCHMARK(scrollThrough)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
