// A paragraph's attributed text sharing the writing text's characters. The writing text is immutable and
// held in pieces of shared storage; a paragraph inside one piece keeps that piece's storage alive instead
// of a copy of its units. The layout made with it already holds that revision's writing text through its
// basis; a layout rebound from it to a later revision keeps the one storage its characters lie in.

#include "TMBCore/layout/ParagraphBacking.h"

#include "TMBCore/session/TMBPieceText.h"

#include <memory>
#include <utility>
#include <vector>

namespace TMB::Loftra::detail {

namespace {

// One stretch of a shared storage, read as a whole string without joining anything.
class SharedStretch final : public Text::HeldCharacters {
public:
    explicit SharedStretch(TMBPieceText::SharedUnits units) : units_(std::move(units)) {}

    std::size_t size() const override { return units_.units.size(); }
    std::u16string_view slice(std::size_t begin, std::size_t end, std::u16string&) const override
    {
        return units_.units.substr(begin, end - begin);
    }
    std::u16string_view whole() const override { return units_.units; }

private:
    TMBPieceText::SharedUnits units_;
};

// `runs` over the units held in one shared stretch.
Text::AttributedString withRuns(TMBPieceText::SharedUnits units, std::vector<Text::AttributedString::Run> runs)
{
    const std::size_t length = units.units.size();
    Text::AttributedString shared(std::make_shared<const SharedStretch>(std::move(units)));
    shared.replaceAttributeRuns({0, length}, std::move(runs));
    return shared;
}

} // namespace

Text::AttributedString sharedParagraphBacking(const Text::AttributedString& full, Text::TextRange range,
                                              const TMBSharedText& writing)
{
    if (range.empty() || range.end > full.length() || range.end > writing.size() || !writing.pieces()) {
        return full.substring(range);
    }
    TMBPieceText::SharedUnits units = writing.pieces()->sharedSlice(range.begin, range.end);
    // The page's backing reads the same writing text: then the two views are one, and nothing is compared.
    std::u16string scratch;
    const std::u16string_view characters = full.characters(range, scratch);
    if (characters.data() != units.units.data() && characters != units.units) {
        return full.substring(range);
    }
    std::vector<Text::AttributedString::Run> runs = full.runs().within(range);
    for (Text::AttributedString::Run& run : runs) {
        run.range = {run.range.begin - range.begin, run.range.end - range.begin};
    }
    return withRuns(std::move(units), std::move(runs));
}

Text::AttributedString paragraphBackingOf(const TMBSharedText& writing, Text::TextRange range,
                                          std::vector<Text::AttributedString::Run> runs)
{
    return withRuns(writing.pieces()->sharedSlice(range.begin, range.end), std::move(runs));
}

} // namespace TMB::Loftra::detail
