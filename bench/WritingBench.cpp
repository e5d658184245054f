// One typed letter through the writing entry (replaceVisual) against the bare session road it is built
// on (copy the live session, edit the copy, parse it, commit it), in the same run. Only the typing is
// timed: the letter is taken away again untimed, so the document keeps its size.

#include "TMBCore/session/TMBSession.h"

#include "support/ProseDocument.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace TMB::Loftra;

namespace {

// The line of a one-line top-level paragraph near the middle of the document.
TMBSlice middleParagraphLine(const TMBLoftraSession& session)
{
    const auto& blocks = session.parseResult()->root.children;
    for (std::size_t i = blocks.size() / 2; i < blocks.size(); ++i)
        if (blocks[i].kind == TMBBlockKind::paragraph && blocks[i].lines.size() == 1)
            return blocks[i].lines[0];
    throw std::logic_error("no paragraph to type in");
}

// A source caret inside that paragraph.
std::uint64_t caretInMiddleParagraph(const TMBLoftraSession& session)
{
    return middleParagraphLine(session).begin + 10;
}

void untype(benchmark::State& state, TMBLoftraSession& live)
{
    state.PauseTiming();
    if (!live.undo())
        throw std::logic_error("nothing to undo");
    state.ResumeTiming();
}

void bareSessionLetter(benchmark::State& state)
{
    TMBLoftraSession live(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    const std::uint64_t caret = caretInMiddleParagraph(live);
    live.buffer.select({caret, caret});
    const TMBParseCounters before = live.counters();
    for (auto _ : state) {
        {
            TMBLoftraSession candidate = live;
            candidate.buffer.replace({caret, caret}, u"e", TMBSelection{caret + 1, caret + 1});
            candidate.parse();
            live.commitSelectionCandidate(candidate, live.buffer.selection, candidate.buffer.selection);
        }
        untype(state, live);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
    state.counters["fullParses"] = static_cast<double>(live.fullParses() - before.fullParses);
    state.counters["projections"] = static_cast<double>(live.paragraphProjections() - before.paragraphProjections);
}

void writingLetter(benchmark::State& state)
{
    TMBLoftraSession live(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    const std::uint64_t caret = live.visualMap()->visualOffset(caretInMiddleParagraph(live));
    const std::uint64_t reparsesBefore = live.paragraphReparses();
    const std::uint64_t fullParsesBefore = live.fullParses();
    for (auto _ : state) {
        live.replaceVisual({caret, caret}, u"e");
        untype(state, live);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
    // Each typed letter and its undo re-read one paragraph; no full parse.
    state.counters["paragraphPath"] =
        static_cast<double>(live.paragraphReparses() - reparsesBefore) / static_cast<double>(2 * state.iterations());
    state.counters["fullParses"] = static_cast<double>(live.fullParses() - fullParsesBefore);
}

} // namespace

// What typing prose costs where a typed character could need an escape: a letter, a comma and a blank,
// inside a paragraph (the typing fast path) and at its end (the general path, which compares the plain
// form with the escaped one).
void typedCharacter(benchmark::State& state)
{
    static constexpr std::u16string_view typed[] = {u"e", u",", u" "};
    TMBLoftraSession live(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    // Inside the paragraph (0), at its end (1), at its start (2).
    const TMBSlice line = middleParagraphLine(live);
    const std::uint64_t source = state.range(1) == 0 ? caretInMiddleParagraph(live) : state.range(1) == 1 ? line.end : line.begin;
    const std::uint64_t caret = live.visualMap()->visualOffset(source);
    const std::u16string text(typed[state.range(2)]);
    for (auto _ : state) {
        live.replaceVisual({caret, caret}, text);
        untype(state, live);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
}

BENCHMARK(bareSessionLetter)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(writingLetter)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(typedCharacter)
    ->ArgNames({"units", "place", "character"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000, 10'000'000}, {0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

namespace {

// A plain word (letters only) of a one-line top-level paragraph near the middle of the document, in
// writing offsets.
TMBSlice wordInMiddleParagraph(const TMBLoftraSession& session)
{
    const std::u16string_view writing = *session.visualMap()->text;
    const std::uint64_t start = session.visualMap()->visualOffset(caretInMiddleParagraph(session));
    std::uint64_t begin = start;
    while (begin < writing.size() && !(writing[begin] >= u'a' && writing[begin] <= u'z'))
        ++begin;
    std::uint64_t end = begin;
    while (end < writing.size() && writing[end] >= u'a' && writing[end] <= u'z')
        ++end;
    if (begin == end)
        throw std::logic_error("no word to format");
    return {begin, end};
}

// Bold on one word, as the window's Bold command sends it: the whole selection set, one revision.
void boldOneWord(benchmark::State& state)
{
    TMBLoftraSession live(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    const TMBSlice word = wordInMiddleParagraph(live);
    TMBSelectionSet selection;
    selection.spans = {word};
    selection.active = {word.begin, word.end};
    const std::uint64_t fullParsesBefore = live.fullParses();
    for (auto _ : state) {
        live.formatVisualSelectionSet(selection, TMBInlineKind::strong);
        untype(state, live);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
    state.counters["fullParses"] = static_cast<double>(live.fullParses() - fullParsesBefore);
}

// Bold over a word and the inline HTML emphasis after it, which is first rewritten as Markdown; the
// rewrite's forms are proved by re-reading one paragraph.
void boldOverHtmlEmphasis(benchmark::State& state)
{
    std::u16string text = TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0)));
    const TMBLoftraSession plain(text);
    // At the start of the paragraph, where no link or code span can swallow the HTML.
    const std::uint64_t at = caretInMiddleParagraph(plain) - 10;
    text.insert(at, u"word <em>html</em> ");
    TMBLoftraSession live(std::move(text));
    const std::uint64_t begin = live.visualMap()->visualOffset(at);
    TMBSelectionSet selection;
    selection.spans = {{begin, begin + 9}};
    selection.active = {begin, begin + 9};
    const std::uint64_t fullParsesBefore = live.fullParses();
    for (auto _ : state) {
        live.formatVisualSelectionSet(selection, TMBInlineKind::strong);
        untype(state, live);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
    state.counters["fullParses"] =
        static_cast<double>(live.fullParses() - fullParsesBefore) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(boldOneWord)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(boldOverHtmlEmphasis)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

namespace {

// A range from inside one top-level paragraph near the middle of the document to inside the next one,
// in writing offsets.
TMBSlice rangeAcrossTwoParagraphs(const TMBLoftraSession& session)
{
    const auto& blocks = session.parseResult()->root.children;
    const TMBVisualMap& map = *session.visualMap();
    for (std::size_t i = blocks.size() / 2; i + 1 < blocks.size(); ++i)
        if (blocks[i].kind == TMBBlockKind::paragraph && blocks[i + 1].kind == TMBBlockKind::paragraph &&
            blocks[i].lines.size() == 1 && blocks[i + 1].lines.size() == 1)
            return {map.visualOffset(blocks[i].lines[0].begin + 10),
                    map.visualOffset(blocks[i + 1].lines[0].begin + 10)};
    throw std::logic_error("no two paragraphs in a row");
}

// One letter typed over a range that joins two paragraphs: the merge is rebuilt from writing pieces and
// proved on candidate sessions of the whole document.
void letterAcrossTwoParagraphs(benchmark::State& state)
{
    TMBLoftraSession live(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    const TMBSlice range = rangeAcrossTwoParagraphs(live);
    const std::uint64_t fullParsesBefore = live.fullParses();
    for (auto _ : state) {
        live.replaceVisual(range, u"e");
        untype(state, live);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * live.buffer.text->size() * sizeof(char16_t)));
    state.counters["fullParses"] =
        static_cast<double>(live.fullParses() - fullParsesBefore) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(letterAcrossTwoParagraphs)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
