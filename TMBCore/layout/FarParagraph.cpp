// Far paragraphs: a layout out of sight that keeps, instead of its lines, what lays them out again. Its
// lines are a function of the paragraph's text, attributes and width alone, so those laid out again are the
// lines laid out first, and every reader (drawing, carets, hit testing, decorations) reads them as it would
// have. What the page reads around a paragraph without reading it (its height, its first line for a list
// mark) is kept as a summary. Of its attributed text it keeps the attribute runs alone: the characters are
// its basis' writing text, which the layout holds anyway, and a long document has tens of thousands of these.

#include "TMBCore/layout/FarParagraph.h"
#include "TMBCore/layout/LayoutInternal.h"
#include "TMBCore/layout/ParagraphBacking.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace TMB::Loftra::detail {

namespace {

class FarParagraph final : public TMBParagraphLinesSource, public TMBDirectionalGeometry::Source {
public:
    // `runs`: those of the binding's writing slice as the paragraph was laid out.
    FarParagraph(const TMBCTParagraphBinding& binding, std::vector<Text::AttributedString::Run> runs, double width,
                 TMBParagraphLinesSummary summary)
        : basis_(binding.basis), visual_(binding.visual), runs_(std::move(runs)), width_(width),
          lineCount_(summary.lineCount), height_(summary.height), firstTop_(summary.firstTop),
          firstHeight_(summary.firstHeight), firstBaseline_(summary.firstBaseline.value_or(0)),
          baselineMeasured_(summary.firstBaseline.has_value())
    {
    }

    const TMBCTParagraphLocalStorage& lines() const override { return *laid(); }
    bool read() const { return read_.load(std::memory_order_acquire); }
    TMBParagraphLinesSummary summary() const override
    {
        return {.lineCount = lineCount_,
                .height = height_,
                .firstTop = firstTop_,
                .firstHeight = firstHeight_,
                .firstBaseline = baselineMeasured_ ? std::optional<double>(firstBaseline_) : std::nullopt};
    }
    std::shared_ptr<const TMBDirectionalGeometry::Storage> storage() const override
    {
        const std::shared_ptr<const TMBCTParagraphLocalStorage>& lines = laid();
        return {lines, &lines->geometry};
    }

private:
    // Once laid out again, the lines stay for as long as the layout does: readers hold references into them.
    const std::shared_ptr<const TMBCTParagraphLocalStorage>& laid() const
    {
        std::call_once(once_, [this] {
            const Text::AttributedString backing =
                paragraphBackingOf(basis_->visual, {visual_.begin, visual_.end}, runs_);
            auto lines = linesWithoutGlyphs({.basis = basis_, .visual = visual_}, backing, width_);
            const TMBParagraphLinesSummary again = lines ? lines->summary() : TMBParagraphLinesSummary{};
            if (again.lineCount != lineCount_ || again.height != height_) {
                throw std::logic_error("a far paragraph laid out again differs from its first layout");
            }
            lines_ = std::move(lines);
            read_.store(true, std::memory_order_release);
        });
        return lines_;
    }

    std::shared_ptr<const TMBProjectionBasis> basis_;
    TMBSlice visual_;
    std::vector<Text::AttributedString::Run> runs_;
    double width_;
    // The summary of the lines, its optional baseline's flag kept with the other small members below.
    std::size_t lineCount_;
    double height_;
    double firstTop_;
    double firstHeight_;
    double firstBaseline_;
    mutable std::shared_ptr<const TMBCTParagraphLocalStorage> lines_;
    mutable std::once_flag once_;
    mutable std::atomic<bool> read_{false};
    bool baselineMeasured_;
};

// A long document keeps one of these for nearly every paragraph: with make_shared's reference counts (16
// bytes) it fits the allocator's 160-byte size class, not the 192-byte one it took with the summary kept whole.
static_assert(sizeof(FarParagraph) <= 144);

} // namespace

bool unread(const TMBParagraphLines& lines)
{
    const auto* far = dynamic_cast<const FarParagraph*>(lines.source().get());
    return far && !far->read();
}

TMBCTParagraphLayout keptFar(TMBCTParagraphLayout laid, const Text::AttributedString& backing, double width)
{
    if (!laid.good() || !laid.local || laid.evidence || partlyLaid(laid)) {
        return laid;
    }
    // A good layout's backing holds its binding's writing slice (its lines were proven against it).
    std::vector<Text::AttributedString::Run> runs = backing.runs().within({0, backing.length()});
    runs.shrink_to_fit();
    auto far = std::make_shared<const FarParagraph>(laid.binding, std::move(runs), width, laid.local.summary());
    laid.directional.geometry.emplace(laid.binding.basis, laid.directional.geometry->visual(), far);
    laid.local = std::move(far);
    return laid;
}

} // namespace TMB::Loftra::detail
