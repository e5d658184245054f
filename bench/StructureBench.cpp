// Structural edits on documents from 10 K to 1 M units: a block move and a section move at the end of
// the document (the stored revision holds only the moved stretch, counted in `storedUnits`), a Return
// that splits a paragraph in the middle, and, on the window benchmarks' real Markdown, Return at the end
// of a list item, Return on the empty item that leaves a list and Insert Code Block at a paragraph's end
// (up to 10 M units). Each edit is undone untimed, so the document keeps its size.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/session/TMBSession.h"

#include "support/BenchDocument.h"
#include "support/ProseDocument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>

using namespace TMB::Loftra;

namespace {

void undoUntimed(benchmark::State& state, TMBLoftraSession& session)
{
    state.PauseTiming();
    if (!session.undo())
        throw std::logic_error("nothing to undo");
    state.ResumeTiming();
}

std::uint64_t storedUnits(const TMBLoftraSession& session)
{
    const TMBRevision& entry = session.buffer.history.at(session.buffer.history.cursor() - 1);
    return entry.removed.size() + entry.inserted.size();
}

void lastBlockMovedUp(benchmark::State& state)
{
    TMBLoftraSession session(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))) + u"\n\nA\n\nB\n");
    const std::uint64_t blocks = session.parseResult()->root.children.size();
    std::uint64_t stored = 0;
    for (auto _ : state) {
        session.moveBlock(blocks - 1, blocks - 2);
        stored = storedUnits(session);
        undoUntimed(state, session);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * session.buffer.text->size() * sizeof(char16_t)));
    state.counters["storedUnits"] = static_cast<double>(stored);
}

void lastSectionMovedUp(benchmark::State& state)
{
    TMBLoftraSession session(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))) +
                             u"\n\n# A\n\na\n\n# B\n\nb\n");
    std::uint64_t stored = 0;
    for (auto _ : state) {
        const std::vector<TMBCanvasSection> sections = session.canvasSections();
        const TMBCanvasSection& last = sections.back();
        const TMBCanvasSection& before = sections[sections.size() - 2];
        if (!session.moveSection(last.source, session.buffer.revision, before.source.begin))
            throw std::logic_error("stale section");
        stored = storedUnits(session);
        undoUntimed(state, session);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * session.buffer.text->size() * sizeof(char16_t)));
    state.counters["storedUnits"] = static_cast<double>(stored);
}

void returnInMiddleParagraph(benchmark::State& state)
{
    TMBLoftraSession session(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    const auto& blocks = session.parseResult()->root.children;
    std::uint64_t caret = 0;
    for (std::size_t i = blocks.size() / 2; i < blocks.size() && caret == 0; ++i)
        if (blocks[i].kind == TMBBlockKind::paragraph && blocks[i].lines.size() == 1)
            caret = session.visualMap()->visualOffset(blocks[i].lines[0].begin + 10);
    for (auto _ : state) {
        session.insertParagraph({caret, caret});
        undoUntimed(state, session);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * session.buffer.text->size() * sizeof(char16_t)));
}

// The writing offset of the end of a list item's text from the middle of the document on: of an item
// another item follows, or of a list's last item that a blank line follows.
std::uint64_t itemEnd(const TMBLoftraSession& session, bool lastItem)
{
    const std::u16string_view source = *session.buffer.text;
    for (std::size_t line = source.find(u"\n- ", source.size() / 2); line != std::u16string_view::npos;
         line = source.find(u"\n- ", line + 1)) {
        const std::size_t end = source.find(u'\n', line + 1);
        if (end == std::u16string_view::npos || end - line < 8 || source[end - 1] == u' ')
            continue;
        if (lastItem ? source.substr(end, 2) == u"\n\n" : source.substr(end, 3) == u"\n- ")
            return session.visualMap()->visualOffset(end);
    }
    throw std::logic_error("the document has no such list item");
}

TMBLoftraSession markdownSession(benchmark::State& state)
{
    return TMBLoftraSession(TMBFromUTF8(TMB::Bench::benchDocument(static_cast<std::size_t>(state.range(0)), 21)));
}

void returnInListItem(benchmark::State& state)
{
    TMBLoftraSession session = markdownSession(state);
    const std::uint64_t caret = itemEnd(session, false);
    bool receipt = false;
    for (auto _ : state) {
        session.insertParagraph({caret, caret});
        receipt = session.receipt().has_value();
        undoUntimed(state, session);
    }
    // Whether the parse proved what changed, so a view lays out only that.
    state.counters["receipt"] = receipt ? 1 : 0;
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * session.buffer.text->size() * sizeof(char16_t)));
}

// Return at a list's last item makes an empty item (untimed); Return there leaves the list.
void returnOnEmptyLastItem(benchmark::State& state)
{
    TMBLoftraSession session = markdownSession(state);
    const std::uint64_t caret = itemEnd(session, true);
    std::uint64_t fullParses = 0;
    bool receipt = false;
    for (auto _ : state) {
        state.PauseTiming();
        session.insertParagraph({caret, caret});
        const std::uint64_t empty = session.visualSelectionSet().active.caret;
        const std::uint64_t parses = session.fullParses();
        state.ResumeTiming();
        session.insertParagraph({empty, empty});
        state.PauseTiming();
        fullParses = session.fullParses() - parses;
        receipt = session.receipt().has_value();
        state.ResumeTiming();
        undoUntimed(state, session);
        undoUntimed(state, session);
    }
    state.counters["fullParses"] = static_cast<double>(fullParses);
    state.counters["receipt"] = receipt ? 1 : 0;
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * session.buffer.text->size() * sizeof(char16_t)));
}

// The writing offset of the end of a paragraph another follows, from the middle of the document on: of a
// line of at least twelve units that starts with a letter and does not end in a blank.
std::uint64_t paragraphEnd(const TMBLoftraSession& session)
{
    const std::u16string_view source = *session.buffer.text;
    const auto letter = [](char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); };
    for (std::size_t line = source.find(u'\n', source.size() / 2); line != std::u16string_view::npos;
         line = source.find(u'\n', line + 1)) {
        const std::size_t end = std::min(source.find(u'\n', line + 1), source.size());
        if (end - line > 12 && letter(source[line + 1]) && source[end - 1] != u' ' && source.substr(end, 2) == u"\n\n")
            return session.visualMap()->visualOffset(end);
    }
    throw std::logic_error("the document has no paragraph end");
}

// Insert Code Block with the caret at the end of a paragraph of the window benchmarks' real Markdown.
void insertCodeBlockAtParagraphEnd(benchmark::State& state)
{
    TMBLoftraSession session = markdownSession(state);
    const std::uint64_t caret = paragraphEnd(session);
    std::uint64_t fullParses = 0;
    bool receipt = false;
    for (auto _ : state) {
        const std::uint64_t parses = session.fullParses();
        if (!session.insertCodeBlock(TMBPlainSelectionSet({.anchor = caret, .caret = caret})))
            throw std::logic_error("the code block was refused");
        state.PauseTiming();
        fullParses = session.fullParses() - parses;
        receipt = session.receipt().has_value();
        state.ResumeTiming();
        undoUntimed(state, session);
    }
    state.counters["fullParses"] = static_cast<double>(fullParses);
    state.counters["receipt"] = receipt ? 1 : 0;
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * session.buffer.text->size() * sizeof(char16_t)));
}

} // namespace

BENCHMARK(lastBlockMovedUp)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(lastSectionMovedUp)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(returnInMiddleParagraph)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(returnInListItem)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(returnOnEmptyLastItem)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
// The window benchmarks' sizes, so that the edit meets the same paragraph there.
BENCHMARK(insertCodeBlockAtParagraphEnd)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);
