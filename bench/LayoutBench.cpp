// Flow layout per keystroke and for a whole document. Per keystroke, in prose documents of 100 KB and
// 1 MB: the typography rebuild (with its owner-index rebase), the owner-index rebase alone, the layout of
// the one changed paragraph, and the three together. Then the layout of every paragraph of 1 MB of prose
// at 680 points, beside Pango laying out the same paragraphs' text at the same width and size. Last, the
// whole writing presentation per keystroke (frame reuse included) and on opening a document.

#include "TMBCore/layout/TMBLayout.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/session/TMBSession.h"
#include "support/ProseDocument.h"

#include <benchmark/benchmark.h>

#ifdef TMB_BENCH_PANGO
#include <pango/pangocairo.h>
#endif

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

using namespace TMB::Loftra;

constexpr double pageWidth = 680;

// A prose document and the typography of its current state, with a place inside a plain top-level
// paragraph near the middle where a writer types.
class TypingDocument {
public:
    explicit TypingDocument(std::size_t units) : session_(TMB::Bench::proseDocument(units))
    {
        typography_ = build(nullptr);
        const auto& items = typography_.ownerIndex->items;
        for (std::size_t i = items.size() / 2; i < items.size(); ++i) {
            const TMBFlowItem& item = items[i];
            if (item.owner.kind == TMBBlockKind::paragraph && item.owner.path.size() == 1 && item.assets.empty() &&
                item.projected.end - item.projected.begin > 40) {
                typingAt_ = item.source.begin + 10;
                return;
            }
        }
        throw std::runtime_error("the prose document has no plain paragraph to type in");
    }

    // Types one letter, or takes the last one back, so that the paragraph keeps its length.
    void keystroke()
    {
        if (typed_) {
            session_.replaceSource({typingAt_, typingAt_ + 1}, u"");
        } else {
            session_.replaceSource({typingAt_, typingAt_}, u"e");
        }
        typed_ = !typed_;
    }

    TMBWritingTypography build(const TMBWritingTypography* previous) const
    {
        return TMBSharedWritingTypography(session_, std::nullopt, previous, TMB::Graphics::defaultSystemColors());
    }

    // The snapshot layout of the paragraph that holds the typing place.
    TMBCTParagraphLayout layOutTypedParagraph(const TMBWritingTypography& typography) const
    {
        const auto& items = typography.ownerIndex->items;
        const std::uint64_t writingAt = session_.visualMap()->visualOffset(typingAt_);
        auto item =
            std::upper_bound(items.begin(), items.end(), writingAt, [](std::uint64_t at, const TMBFlowItem& candidate) {
                return at < candidate.projected.begin;
            });
        const auto index = static_cast<std::size_t>(std::prev(item) - items.begin());
        const TMBSlice slice = items[index].projected;
        return Detail::TMBLayoutCTParagraphSnapshot(*typography.ownerIndex, session_.mode, index,
                                                    typography.fullBacking.substring({slice.begin, slice.end}),
                                                    pageWidth);
    }

    const TMBLoftraSession& session() const { return session_; }
    TMBWritingTypography& typography() { return typography_; }

private:
    TMBLoftraSession session_;
    TMBWritingTypography typography_;
    std::uint64_t typingAt_ = 0;
    bool typed_ = false;
};

void BM_KeystrokeTypography(benchmark::State& state)
{
    TypingDocument document(static_cast<std::size_t>(state.range(0)));
    std::size_t rebased = 0;
    for (auto _ : state) {
        state.PauseTiming();
        document.keystroke();
        state.ResumeTiming();
        document.typography() = document.build(&document.typography());
        rebased += document.typography().ownerIndex->rebased ? 1 : 0;
    }
    state.counters["rebased"] = static_cast<double>(rebased) / static_cast<double>(state.iterations());
}

void BM_KeystrokeOwnerIndexRebase(benchmark::State& state)
{
    TypingDocument document(static_cast<std::size_t>(state.range(0)));
    auto index = document.typography().ownerIndex;
    std::size_t rebased = 0;
    for (auto _ : state) {
        state.PauseTiming();
        document.keystroke();
        state.ResumeTiming();
        index = std::make_shared<const TMBFlowOwnerIndex>(document.session(), nullptr, index.get());
        rebased += index->rebased ? 1 : 0;
    }
    state.counters["rebased"] = static_cast<double>(rebased) / static_cast<double>(state.iterations());
}

// A letter typed in the first of many short lists, then every item of the rebased index read, as the
// decorations below an edit read them: each chunk of items below is made moved when first read, and with
// it every list item's chain of containers.
void BM_KeystrokeListItemsMoved(benchmark::State& state)
{
    std::u16string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        text += u"- a list item\n- another item\n\nA paragraph between two lists.\n\n";
    }
    TMBLoftraSession session(std::move(text));
    auto index = std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, nullptr);
    constexpr std::uint64_t typingAt = 4;
    bool typed = false;
    for (auto _ : state) {
        state.PauseTiming();
        session.replaceSource(typed ? TMBSlice{typingAt, typingAt + 1} : TMBSlice{typingAt, typingAt}, typed ? u"" : u"e");
        typed = !typed;
        state.ResumeTiming();
        index = std::make_shared<const TMBFlowOwnerIndex>(session, nullptr, index.get());
        std::size_t containers = 0;
        for (const TMBFlowItem& item : index->items) {
            containers += item.ancestors.size();
        }
        benchmark::DoNotOptimize(containers);
    }
}

void BM_KeystrokeOwnerIndexFullBuild(benchmark::State& state)
{
    TypingDocument document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        document.keystroke();
        state.ResumeTiming();
        benchmark::DoNotOptimize(TMBFlowOwnerIndex(document.session(), nullptr, nullptr).items.size());
    }
}

void BM_KeystrokeParagraphLayout(benchmark::State& state)
{
    TypingDocument document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        document.keystroke();
        document.typography() = document.build(&document.typography());
        state.ResumeTiming();
        const auto layout = document.layOutTypedParagraph(document.typography());
        if (!layout.good()) {
            state.SkipWithError(layout.error().c_str());
            break;
        }
    }
}

void BM_KeystrokeAllThree(benchmark::State& state)
{
    TypingDocument document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        document.keystroke();
        state.ResumeTiming();
        document.typography() = document.build(&document.typography());
        benchmark::DoNotOptimize(document.layOutTypedParagraph(document.typography()).good());
    }
}

// The whole presentation of one typed letter: typography (with its index rebase), container indent, the
// frame reusing the previous frame's paragraphs, decorations, selection and caret.
void BM_KeystrokePresentation(benchmark::State& state)
{
    TypingDocument document(static_cast<std::size_t>(state.range(0)));
    const TMBPresentationRequest request{.width = pageWidth, .origin = {40, 20}, .gap = 12};
    auto presentation = TMBPrepareWritingPresentation(document.session(), document.typography(), request);
    std::size_t shared = 0;
    for (auto _ : state) {
        state.PauseTiming();
        document.keystroke();
        state.ResumeTiming();
        document.typography() = document.build(&document.typography());
        TMBPresentationRequest next = request;
        next.previous = &presentation->frame;
        auto following = TMBPrepareWritingPresentation(document.session(), document.typography(), next);
        state.PauseTiming();
        shared += following->frame.items.front().paragraph == presentation->frame.items.front().paragraph ||
                          following->frame.items.front().paragraph->local ==
                              presentation->frame.items.front().paragraph->local
                      ? 1
                      : 0;
        presentation = std::move(following);
        state.ResumeTiming();
    }
    state.counters["reused"] = static_cast<double>(shared) / static_cast<double>(state.iterations());
}

// Opening a document: typography, frame and presentation from nothing.
void BM_OpenPresentation(benchmark::State& state)
{
    const TMBLoftraSession session(TMB::Bench::proseDocument(static_cast<std::size_t>(state.range(0))));
    const TMBPresentationRequest request{.width = pageWidth, .origin = {40, 20}, .gap = 12};
    for (auto _ : state) {
        const TMBWritingTypography typography =
            TMBSharedWritingTypography(session, std::nullopt, nullptr, TMB::Graphics::defaultSystemColors());
        benchmark::DoNotOptimize(TMBPrepareWritingPresentation(session, typography, request)->frame.items.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

BENCHMARK(BM_KeystrokeTypography)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeOwnerIndexRebase)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeListItemsMoved)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeOwnerIndexFullBuild)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeParagraphLayout)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeAllThree)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokePresentation)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenPresentation)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The paragraphs and headings of 1 MB of prose, with the typography's attributes.
struct LaidOutProse {
    TMBLoftraSession session;
    TMBWritingTypography typography;
    std::vector<std::size_t> items;
    std::size_t units = 0;

    LaidOutProse() : session(TMB::Bench::proseDocument(1'000'000))
    {
        typography = TMBSharedWritingTypography(session, std::nullopt, nullptr, TMB::Graphics::defaultSystemColors());
        const auto& all = typography.ownerIndex->items;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto kind = all[i].owner.kind;
            if ((kind == TMBBlockKind::paragraph || kind == TMBBlockKind::heading) && !all[i].emptySlot &&
                all[i].projected.end > all[i].projected.begin) {
                items.push_back(i);
                units += all[i].projected.end - all[i].projected.begin;
            }
        }
    }
};

const LaidOutProse& prose()
{
    static const LaidOutProse shared;
    return shared;
}

void BM_FullLayoutProse(benchmark::State& state)
{
    const LaidOutProse& document = prose();
    const auto& index = *document.typography.ownerIndex;
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = 0;
        for (const std::size_t item : document.items) {
            const TMBSlice slice = index.items[item].projected;
            const auto layout = Detail::TMBLayoutCTParagraphSnapshot(
                index, document.session.mode, item, document.typography.fullBacking.substring({slice.begin, slice.end}),
                pageWidth);
            lines += layout.local ? layout.local->ctLines.size() : 0;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.units * sizeof(char16_t)));
    state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_FullLayoutProse)->Unit(benchmark::kMillisecond);

#ifdef TMB_BENCH_PANGO
// Pango sets the same paragraphs' text in the same family and size, wrapped at the same width, and
// measures every line's ink and logical extents, as the paragraph layout measures its lines.
void BM_FullLayoutProsePango(benchmark::State& state)
{
    const LaidOutProse& document = prose();
    const auto& index = *document.typography.ownerIndex;
    std::vector<std::string> texts;
    for (const std::size_t item : document.items) {
        const TMBSlice slice = index.items[item].projected;
        texts.push_back(
            TMBToUTF8(std::u16string_view(index.basis->visual).substr(slice.begin, slice.end - slice.begin)));
    }
    PangoFontMap* fonts = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(fonts);
    PangoFontDescription* description = pango_font_description_from_string("sans-serif");
    pango_font_description_set_absolute_size(description, 15 * PANGO_SCALE);
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = 0;
        for (const auto& text : texts) {
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, description);
            pango_layout_set_width(layout, static_cast<int>(pageWidth * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
            PangoLayoutIter* iterator = pango_layout_get_iter(layout);
            do {
                PangoRectangle ink;
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(iterator, &ink, &logical);
                benchmark::DoNotOptimize(ink.height + logical.height);
                ++lines;
            } while (pango_layout_iter_next_line(iterator));
            pango_layout_iter_free(iterator);
            g_object_unref(layout);
        }
    }
    pango_font_description_free(description);
    g_object_unref(context);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.units * sizeof(char16_t)));
    state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_FullLayoutProsePango)->Unit(benchmark::kMillisecond);
#endif

} // namespace
