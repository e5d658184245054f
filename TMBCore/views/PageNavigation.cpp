// Keyboard navigation over the writing text: grapheme stops around the caret, word targets and arrow
// direction, all answered from ICU near the caret so a key press costs the same in any document size.

#include "TMBCore/views/TMBPageNavigation.h"

#include "TMBCore/platform/text/TextBoundaries.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

// A paragraph longer than this is judged by the text around the caret only; direction is decided
// by nearby strong characters anyway.
constexpr std::uint64_t directionContext = 4096;

} // namespace

std::vector<std::uint64_t> TMBCaretStops(std::u16string_view text, std::uint64_t caret)
{
    const std::uint64_t length = text.size();
    caret = std::min(caret, length);
    std::vector<std::uint64_t> stops{0, length};
    if (caret < length) {
        const Text::TextRange cluster = Text::composedCharacterRange(text, caret);
        stops.push_back(cluster.begin);
        stops.push_back(cluster.end);
        if (cluster.begin == caret && caret > 0) {
            stops.push_back(Text::composedCharacterRange(text, caret - 1).begin);
        }
    } else if (caret > 0) {
        stops.push_back(Text::composedCharacterRange(text, caret - 1).begin);
    }
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    return stops;
}

std::vector<std::uint64_t> TMBComposedStops(std::u16string_view text)
{
    const std::vector<std::size_t> boundaries = Text::graphemeBoundaries(text);
    std::vector<std::uint64_t> stops(boundaries.begin(), boundaries.end());
    if (stops.back() != text.size()) {
        stops.push_back(text.size());
    }
    return stops;
}

std::uint64_t TMBWordBackwardTarget(std::u16string_view text, std::uint64_t caret)
{
    return Text::previousWordStart(text, caret).value_or(0);
}

std::uint64_t TMBWordForwardTarget(std::u16string_view text, std::uint64_t caret)
{
    return Text::nextWordEnd(text, caret).value_or(text.size());
}

bool TMBRightToLeftAtCaret(std::u16string_view text, std::uint64_t caret)
{
    caret = std::min<std::uint64_t>(caret, text.size());
    const std::size_t lineStart = caret == 0 ? std::u16string_view::npos : text.rfind(u'\n', caret - 1);
    std::uint64_t begin = lineStart == std::u16string_view::npos ? 0 : lineStart + 1;
    std::size_t lineEnd = text.find(u'\n', caret);
    std::uint64_t end = lineEnd == std::u16string_view::npos ? text.size() : lineEnd;
    begin = std::max(begin, caret > directionContext ? caret - directionContext : 0);
    end = std::min(end, caret + directionContext);
    if (begin == end) {
        return false;
    }
    const std::vector<std::uint8_t> levels =
        Text::bidiLevels(text.substr(begin, end - begin), Text::WritingDirection::natural);
    const std::uint64_t index = caret > begin ? caret - 1 - begin : 0;
    return (levels[index] & 1) != 0;
}

TMBCaretCommand TMBArrowCommand(TMBArrow arrow, bool extend, bool rightToLeft)
{
    const bool backward = (arrow == TMBArrow::left) != rightToLeft;
    if (extend) {
        return backward ? TMBCaretCommand::extendBackward : TMBCaretCommand::extendForward;
    }
    return backward ? TMBCaretCommand::moveBackward : TMBCaretCommand::moveForward;
}

} // namespace TMB::Loftra
