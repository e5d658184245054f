// Inline weaving of pathological inputs as they double in size. Each family once cost exponential or
// quadratic time; the throughput (bytes per second) should stay roughly flat across the sizes, and the
// fitted complexity reads close to N.

#include "TMBCore/markdown/TMBMarkdown.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace TMB::Loftra;

// `unit` repeated until the text holds at least `length` code units.
std::u16string repeatedTo(std::u16string_view unit, std::size_t length)
{
    std::u16string text;
    text.reserve(length + unit.size());
    while (text.size() < length) {
        text += unit;
    }
    return text;
}

// Links nested around one innermost link: every outer one holds a link and fails.
std::u16string nestedFailingLinks(std::size_t length)
{
    const std::size_t levels = length / 5;
    return repeatedTo(u"[", levels) + u"a" + repeatedTo(u"](b)", levels * 4);
}

// Emphasis nested as deep as the text is long: "*a *a ... b ... a* a*".
std::u16string deepEmphasis(std::size_t length)
{
    const std::size_t levels = length / 6;
    return repeatedTo(u"*a ", levels * 3) + u"b" + repeatedTo(u" a*", levels * 3);
}

void weave(benchmark::State& state, const std::u16string& text)
{
    const TMBInlineWeaver weaver;
    const std::map<std::u16string, TMBReference> references;
    for (auto _ : state) {
        auto nodes = weaver.weave(text, {0, text.size()}, references, TMBDialect::writing);
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size() * 2));
    state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

void BM_NestedFailingLinks(benchmark::State& state)
{
    weave(state, nestedFailingLinks(state.range(0)));
}
void BM_OpeningBrackets(benchmark::State& state)
{
    weave(state, repeatedTo(u"[", state.range(0)));
}
void BM_OpeningAngles(benchmark::State& state)
{
    weave(state, repeatedTo(u"<", state.range(0)));
}
void BM_Stars(benchmark::State& state)
{
    weave(state, repeatedTo(u"*", state.range(0)));
}
void BM_Underscores(benchmark::State& state)
{
    weave(state, repeatedTo(u"_", state.range(0)));
}
void BM_Backticks(benchmark::State& state)
{
    weave(state, repeatedTo(u"`", state.range(0)));
}
void BM_CommentOpeners(benchmark::State& state)
{
    weave(state, repeatedTo(u"<!--", state.range(0)));
}
void BM_AlternatingStarLetterUnderscore(benchmark::State& state)
{
    weave(state, repeatedTo(u"*a_", state.range(0)));
}
void BM_DeepEmphasis(benchmark::State& state)
{
    weave(state, deepEmphasis(state.range(0)));
}

constexpr std::int64_t smallest = 1 << 12;
constexpr std::int64_t largest = 1 << 18;

} // namespace

BENCHMARK(BM_NestedFailingLinks)->RangeMultiplier(2)->Range(smallest, largest / 4)->Complexity(benchmark::oN);
BENCHMARK(BM_OpeningBrackets)->RangeMultiplier(2)->Range(smallest, largest)->Complexity(benchmark::oN);
BENCHMARK(BM_OpeningAngles)->RangeMultiplier(2)->Range(smallest, largest)->Complexity(benchmark::oN);
BENCHMARK(BM_Stars)->RangeMultiplier(2)->Range(smallest, largest)->Complexity(benchmark::oN);
BENCHMARK(BM_Underscores)->RangeMultiplier(2)->Range(smallest, largest)->Complexity(benchmark::oN);
BENCHMARK(BM_Backticks)->RangeMultiplier(2)->Range(smallest, largest)->Complexity(benchmark::oN);
BENCHMARK(BM_CommentOpeners)->RangeMultiplier(2)->Range(smallest, largest)->Complexity(benchmark::oN);
BENCHMARK(BM_AlternatingStarLetterUnderscore)->RangeMultiplier(2)->Range(smallest, largest)->Complexity(benchmark::oN);
BENCHMARK(BM_DeepEmphasis)->RangeMultiplier(2)->Range(smallest, largest)->Complexity(benchmark::oN);
