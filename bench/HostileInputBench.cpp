// Time and memory of hostile Markdown: inputs built to make the engine's work or memory grow faster
// than the input (wide tables over short rows, deep bracket nesting, dense inline markup, deeply
// indented list lines, paragraphs of many short lines, runs of "www.", lazy lines in deep containers,
// documents of tiny blocks), with plain prose as the reference. Each family runs six ways, at sizes
// that double so a curve shows the growth: rendered to HTML, opened as an editing session (and one
// letter typed at its end), one letter typed into the open session, laid out whole as the writing
// page's presentation, laid out as far as the page's first paint needs (its first screen), and a click
// hit-tested on the page laid out whole. Each reports, besides its throughput, the peak of live heap
// bytes and all bytes allocated per byte of UTF-8 input ("peak/in", "allocated/in"); the render also the
// bytes of HTML per byte of input ("out/in"). The counts come from this program's own operator new, over
// the allocator the application ships with.

#include "TMBCore/layout/TMBLayout.h"
#include "TMBCore/markdown/TMBMarkdown.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/session/TMBSession.h"

#include <benchmark/benchmark.h>

#include "support/HeapCount.h"
#include "support/ProseDocument.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

using namespace TMB::Loftra;

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t k = 0; k < count; ++k) {
        out += piece;
    }
    return out;
}

// About `bytes` bytes of `piece` repeated.
std::string filled(std::string_view piece, std::size_t bytes)
{
    return repeated(piece, std::max<std::size_t>(1, bytes / piece.size()));
}

struct Family {
    const char* name;
    std::string (*make)(std::size_t bytes);
    // The largest size the session and the layout are measured at: families that still grow faster than
    // their input stop where one run would take minutes or gigabytes.
    std::size_t largestOpened;
};

const Family families[] = {
    {"prose", // not hostile: the reference each family's time and memory are compared with
     [](std::size_t bytes) { return TMBToUTF8(TMB::Bench::proseDocument(bytes)); }, 1 << 22},
    {"wide-tables", // tables of 1,025 columns over 512 one-cell rows, side by side (5 KB each)
     [](std::size_t bytes) {
         const std::string table =
             "|" + repeated("a|", 1025) + "\n|" + repeated("-|", 1025) + "\n" + repeated("x\n", 512) + "\n";
         return filled(table, bytes);
     },
     1 << 18},
    {"wiki-links-in-link", // "[" x n, "x", "]" x n, "(u)": nested wiki links inside a link
     [](std::size_t bytes) { return std::string(bytes / 2, '[') + "x" + std::string(bytes / 2, ']') + "(u)"; },
     1 << 18},
    {"unclosed-brackets", // "[" x n, "a", "]" x n
     [](std::size_t bytes) { return std::string(bytes / 2, '[') + "a" + std::string(bytes / 2, ']'); }, 1 << 22},
    {"emphasis", [](std::size_t bytes) { return filled("*em* ", bytes); }, 1 << 22},
    {"star-underscore", [](std::size_t bytes) { return filled("*_", bytes); }, 1 << 20},
    {"staircase-list", // line i of a list indented 2 i spaces
     [](std::size_t bytes) {
         std::string out;
         for (std::size_t line = 0; out.size() < bytes; ++line) {
             out += std::string(2 * line, ' ') + "- a\n";
         }
         return out;
     },
     1 << 18},
    {"short-lines", [](std::size_t bytes) { return filled("b\n", bytes); }, 1 << 20},
    {"log-lines", [](std::size_t bytes) { return filled("2026-12-16 05:22:59 INFO request served\n", bytes); },
     1 << 20},
    {"www-runs", [](std::size_t bytes) { return filled("www.a_", bytes); }, 1 << 22},
    {"deep-lazy-lines", // 127 quote markers, then lazy continuation lines
     [](std::size_t bytes) { return std::string(127, '>') + " a\n" + filled("b\n", bytes); }, 1 << 22},
    {"deep-list-lazy-lines", // 127 nested list markers on one line, then lazy continuation lines
     [](std::size_t bytes) { return repeated("- ", 127) + "a\n" + filled("b\n", bytes); }, 1 << 22},
    {"nested-links", // "[" x n, "a", "](u)" x n
     [](std::size_t bytes) { return std::string(bytes / 5, '[') + "a" + repeated("](u)", bytes / 5); }, 1 << 22},
    {"list-items", [](std::size_t bytes) { return filled("- a\n", bytes); }, 1 << 19},
    {"headings", [](std::size_t bytes) { return filled("# h\n", bytes); }, 1 << 19},
    {"task-items", [](std::size_t bytes) { return filled("- [ ] a\n", bytes); }, 1 << 19},
    {"one-cell-rows", // one-cell rows under a three-column header
     [](std::size_t bytes) { return "|a|b|c|\n|-|-|-|\n" + filled("r\n", bytes); }, 1 << 19},
    {"lone-cr-lines", [](std::size_t bytes) { return filled("a\r\r", bytes); }, 1 << 19},
};

// The heap's peak and allocation while `work` runs, per byte of `input`.
template <typename Work>
void countHeap(benchmark::State& state, const std::string& input, Work&& work)
{
    std::size_t peak = 0;
    std::size_t allocated = 0;
    for (auto _ : state) {
        const std::size_t before = TMB::Bench::liveHeapBytes();
        TMB::Bench::resetHeapPeak();
        const std::size_t allocatedBefore = TMB::Bench::allocatedHeapBytes();
        work();
        peak = std::max(peak, TMB::Bench::peakHeapBytes() - before);
        allocated = TMB::Bench::allocatedHeapBytes() - allocatedBefore;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["peak/in"] = static_cast<double>(peak) / static_cast<double>(input.size());
    state.counters["allocated/in"] = static_cast<double>(allocated) / static_cast<double>(input.size());
}

void render(benchmark::State& state, const Family& family)
{
    const std::string input = family.make(static_cast<std::size_t>(state.range(0)));
    const std::u16string text = TMBDecodeMarkdownFile(input).text;
    std::size_t output = 0;
    countHeap(state, input, [&] {
        const std::string html = TMBRenderHTML(text, TMBDialect::writing, {});
        benchmark::DoNotOptimize(html.data());
        output = html.size();
    });
    state.counters["out/in"] = static_cast<double>(output) / static_cast<double>(input.size());
}

// Opening a session (parse, weave, projection), then typing one letter at the end of the text.
void session(benchmark::State& state, const Family& family)
{
    const std::string input = family.make(static_cast<std::size_t>(state.range(0)));
    const std::u16string text = TMBDecodeMarkdownFile(input).text;
    countHeap(state, input, [&] {
        TMBLoftraSession opened(text);
        opened.replaceSource({text.size(), text.size()}, u"x");
        benchmark::DoNotOptimize(opened.visualMap().get());
    });
}

// One letter typed into an open session, at the end of the line that holds the middle of the text: the
// session's share of a key (the edit, its parse and its projection). Each run types into its own copy.
void key(benchmark::State& state, const Family& family)
{
    const std::string input = family.make(static_cast<std::size_t>(state.range(0)));
    const std::u16string text = TMBDecodeMarkdownFile(input).text;
    const TMBLoftraSession opened(text);
    const std::size_t lineEnd = text.find(u'\n', text.size() / 2);
    const std::uint64_t at = lineEnd == std::u16string::npos ? text.size() : lineEnd;
    std::optional<TMBLoftraSession> edited;
    countHeap(state, input, [&] {
        state.PauseTiming();
        edited.reset();
        edited.emplace(opened);
        state.ResumeTiming();
        edited->replaceSource({at, at}, u"x");
        benchmark::DoNotOptimize(edited->visualMap().get());
    });
}

// The writing page's first presentation of an open session: typography, flow frame and presentation.
void presentation(benchmark::State& state, const Family& family)
{
    const std::string input = family.make(static_cast<std::size_t>(state.range(0)));
    const TMBLoftraSession opened(TMBDecodeMarkdownFile(input).text);
    const TMBPresentationRequest request{.width = 680, .origin = {40, 20}, .gap = 12};
    countHeap(state, input, [&] {
        const TMBWritingTypography typography =
            TMBSharedWritingTypography(opened, std::nullopt, nullptr, TMB::Graphics::defaultSystemColors());
        benchmark::DoNotOptimize(TMBPrepareWritingPresentation(opened, typography, request)->frame.items.size());
    });
}

// The page's first paint of an open session in the engine: the typography, then a frame that lays out the
// items of the first screen and leaves the rest for later, as the window's first presentation does.
void firstScreen(benchmark::State& state, const Family& family)
{
    const std::string input = family.make(static_cast<std::size_t>(state.range(0)));
    const TMBLoftraSession opened(TMBDecodeMarkdownFile(input).text);
    countHeap(state, input, [&] {
        const TMBWritingTypography typography =
            TMBSharedWritingTypography(opened, std::nullopt, nullptr, TMB::Graphics::defaultSystemColors());
        TMBFlowFrameOperands operands = TMBFrameOperandsOf(typography);
        operands.width = 680;
        operands.origin = {40, 20};
        operands.gap = 12;
        operands.indentStep = TMBWritingContainerIndent(opened, typography);
        operands.layoutUntil = 1000;
        benchmark::DoNotOptimize(TMBPrepareFlowFrame(opened, operands).items.size());
    });
}

// A click half way down the page laid out whole, in the middle of its width: the hit test alone.
void hit(benchmark::State& state, const Family& family)
{
    const std::string input = family.make(static_cast<std::size_t>(state.range(0)));
    const TMBLoftraSession opened(TMBDecodeMarkdownFile(input).text);
    const TMBPresentationRequest request{.width = 680, .origin = {40, 20}, .gap = 12};
    const TMBWritingTypography typography =
        TMBSharedWritingTypography(opened, std::nullopt, nullptr, TMB::Graphics::defaultSystemColors());
    const auto presentation = TMBPrepareWritingPresentation(opened, typography, request);
    const TMBFlowLayoutFrame& frame = presentation->frame;
    const TMBFlowPoint point{request.origin.x + request.width / 2, frame.contentHeight.value_or(0) / 2};
    for (auto _ : state) {
        benchmark::DoNotOptimize(TMBHitFlow(frame, opened, point, std::nullopt));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void registerSizes(benchmark::internal::Benchmark* benchmark, std::size_t smallest, std::size_t largest)
{
    benchmark->ArgName("bytes")->Unit(benchmark::kMillisecond);
    for (std::size_t bytes = smallest; bytes <= largest; bytes *= 2) {
        benchmark->Arg(static_cast<std::int64_t>(bytes));
    }
}

const bool registered = [] {
    for (const Family& family : families) {
        const std::string name = family.name;
        registerSizes(benchmark::RegisterBenchmark(("Render/" + name).c_str(), render, family), 1 << 16, 1 << 20);
        registerSizes(benchmark::RegisterBenchmark(("Session/" + name).c_str(), session, family), 1 << 15,
                      family.largestOpened);
        registerSizes(benchmark::RegisterBenchmark(("Presentation/" + name).c_str(), presentation, family), 1 << 15,
                      family.largestOpened);
        registerSizes(benchmark::RegisterBenchmark(("FirstScreen/" + name).c_str(), firstScreen, family), 1 << 15,
                      family.largestOpened);
        registerSizes(benchmark::RegisterBenchmark(("Key/" + name).c_str(), key, family), 1 << 15,
                      family.largestOpened);
        registerSizes(benchmark::RegisterBenchmark(("Hit/" + name).c_str(), hit, family), 1 << 15,
                      std::min<std::size_t>(family.largestOpened, 1 << 20));
    }
    return true;
}();

} // namespace
