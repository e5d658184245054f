// What the page's layout holds after a writer has typed for a while: letters typed at places scattered
// over a real document (TMB_BENCH_DOCUMENT, else the mixed corpus), each presentation made from the one
// before it as the page makes them. "held_mb": the heap the session, typography and presentation hold
// after the letters over what they held right after opening; "old_text_mb": the writing texts of earlier
// revisions that the frame's paragraph layouts still hold (a paragraph an edit only moved keeps the layout
// made at its revision) while the current writing text does not; "ms/letter": the typography and
// presentation of one letter. Counted by this program's own operator new.

#include "TMBCore/layout/TMBLayout.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/session/TMBPieceText.h"
#include "TMBCore/session/TMBSession.h"

#include "support/BenchDocument.h"
#include "support/HeapCount.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <set>

namespace {

using namespace TMB::Loftra;

constexpr double pageWidth = 680;
// Far apart in any document of these sizes, so that the letters land in many paragraphs.
constexpr std::size_t placeStride = 104'729;

// The storages of the writing text that hold the frame's paragraphs, by the revision each layout is bound to
// (`bound`) and by the current text; the units of those held only through an earlier revision.
std::size_t oldTextUnits(const TMBFlowLayoutFrame& frame)
{
    std::set<const std::u16string*> current;
    std::map<const std::u16string*, std::size_t> bound;
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
        const TMBPlacedFlowItem& placed = frame.items[i];
        const TMBSlice range = placed.item->projected;
        current.insert(frame.basis->visual.pieces()->sharedSlice(range.begin, range.end).storage.get());
        if (placed.kind == TMBPlacementKind::paragraph) {
            const TMBCTParagraphBinding& binding = placed.paragraph->binding;
            const auto held = binding.basis->visual.pieces()->sharedSlice(binding.visual.begin, binding.visual.end);
            bound[held.storage.get()] = held.storage ? held.storage->size() : 0;
        }
    }
    std::size_t units = 0;
    for (const auto& [storage, size] : bound) {
        units += current.count(storage) == 0 ? size : 0;
    }
    return units;
}

// Arguments: document bytes, letters typed.
void typedForAWhile(benchmark::State& state)
{
    const auto letters = static_cast<std::size_t>(state.range(1));
    const std::u16string markdown = TMBFromUTF8(TMB::Bench::benchDocument(std::size_t(state.range(0)), 21));
    const TMBPresentationRequest request{.width = pageWidth, .origin = {40, 20}, .gap = 12};
    double openedMb = 0, heldMb = 0, oldTextMb = 0, letterMs = 0;
    for (auto _ : state) {
        const std::size_t before = TMB::Bench::liveHeapBytes();
        TMBLoftraSession session(markdown);
        auto typography = TMBSharedWritingTypography(session, std::nullopt, nullptr, TMB::Graphics::defaultSystemColors());
        auto presentation = TMBPrepareWritingPresentation(session, typography, request);
        const std::size_t opened = TMB::Bench::liveHeapBytes();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t letter = 0; letter < letters; ++letter) {
            const std::size_t at = 1 + (letter * placeStride) % (session.buffer.text->size() - 1);
            session.replaceSource({at, at}, u"x");
            typography = TMBSharedWritingTypography(session, std::nullopt, &typography,
                                                    TMB::Graphics::defaultSystemColors());
            TMBPresentationRequest next = request;
            next.previous = &presentation->frame;
            presentation = TMBPrepareWritingPresentation(session, typography, next);
        }
        letterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                   double(letters);
        heldMb = (double(TMB::Bench::liveHeapBytes()) - double(opened)) / double(1 << 20);
        oldTextMb = double(oldTextUnits(presentation->frame) * sizeof(char16_t)) / double(1 << 20);
        openedMb = double(opened - before) / double(1 << 20);
    }
    state.counters["opened_mb"] = openedMb;
    state.counters["held_mb"] = heldMb;
    state.counters["old_text_mb"] = oldTextMb;
    state.counters["ms/letter"] = letterMs;
}

} // namespace

BENCHMARK(typedForAWhile)
    ->ArgNames({"bytes", "letters"})
    ->Args({1 << 20, 400})
    ->Args({1 << 20, 1600})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
