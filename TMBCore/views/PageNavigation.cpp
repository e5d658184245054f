// Keyboard navigation over the writing text: grapheme stops around the caret, word targets and arrow
// direction, all answered from ICU near the caret so a key press costs the same in any document size.

#include "TMBCore/views/TMBPageNavigation.h"

#include "TMBCore/platform/text/TextBoundaries.h"
#include "TMBCore/session/TMBPieceText.h"

#include <algorithm>
#include <optional>
#include <string>

namespace TMB::Loftra {

namespace {

// A paragraph longer than this is judged by the text around the caret only; direction is decided
// by nearby strong characters anyway.
constexpr std::uint64_t directionContext = 4096;

// A line of the writing text longer than this is read through the text's whole view (made once per
// revision) instead of being copied on every key.
constexpr std::uint64_t lineReach = 1 << 16;
constexpr std::uint64_t scanStep = 4096;

// The offset after the last line feed before `index` (0 at the text's start); nothing when none lies
// within lineReach.
std::optional<std::uint64_t> lineStart(const TMBPieceText& text, std::uint64_t index, std::u16string& scratch)
{
    const std::uint64_t limit = index > lineReach ? index - lineReach : 0;
    for (std::uint64_t end = index; end > limit;) {
        const std::uint64_t begin = end - std::min(end - limit, scanStep);
        const std::u16string_view units = text.slice(begin, end, scratch);
        if (const std::size_t found = units.rfind(u'\n'); found != std::u16string_view::npos) {
            return begin + found + 1;
        }
        end = begin;
    }
    return limit == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
}

// The offset after the first line feed at or after `index` (the text's length when none follows); nothing
// when none lies within lineReach.
std::optional<std::uint64_t> lineEnd(const TMBPieceText& text, std::uint64_t index, std::u16string& scratch)
{
    const std::uint64_t limit = std::min<std::uint64_t>(text.size(), index + lineReach);
    for (std::uint64_t begin = index; begin < limit;) {
        const std::uint64_t end = begin + std::min(limit - begin, scanStep);
        const std::u16string_view units = text.slice(begin, end, scratch);
        if (const std::size_t found = units.find(u'\n'); found != std::u16string_view::npos) {
            return begin + found + 1;
        }
        begin = end;
    }
    return limit == text.size() ? std::optional<std::uint64_t>(limit) : std::nullopt;
}

// The composed character holding `index`, read from its line alone: a composed character always ends
// after a line feed, so nothing on other lines changes where one begins or ends.
Text::TextRange composedCharacterAt(const TMBPieceText& text, std::uint64_t index)
{
    std::u16string scratch;
    const std::optional<std::uint64_t> begin = lineStart(text, index, scratch);
    const std::optional<std::uint64_t> end = lineEnd(text, index, scratch);
    if (!begin || !end) {
        return Text::composedCharacterRange(text.view(), index);
    }
    const Text::TextRange inLine = Text::composedCharacterRange(text.slice(*begin, *end, scratch), index - *begin);
    return {inLine.begin + *begin, inLine.end + *begin};
}

// 0, the composed-character boundaries next to the caret and the length, from `characterAt(index)`,
// the composed character holding an index of a text of `length` units.
template <typename CharacterAt>
std::vector<std::uint64_t> caretStops(std::uint64_t length, std::uint64_t caret, const CharacterAt& characterAt)
{
    caret = std::min(caret, length);
    std::vector<std::uint64_t> stops{0, length};
    if (caret < length) {
        const Text::TextRange cluster = characterAt(caret);
        stops.push_back(cluster.begin);
        stops.push_back(cluster.end);
        if (cluster.begin == caret && caret > 0) {
            stops.push_back(characterAt(caret - 1).begin);
        }
    } else if (caret > 0) {
        stops.push_back(characterAt(caret - 1).begin);
    }
    std::sort(stops.begin(), stops.end());
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    return stops;
}

} // namespace

std::vector<std::uint64_t> TMBCaretStops(std::u16string_view text, std::uint64_t caret)
{
    return caretStops(text.size(), caret,
                      [text](std::uint64_t index) { return Text::composedCharacterRange(text, index); });
}

std::vector<std::uint64_t> TMBCaretStops(const TMBPieceText& text, std::uint64_t caret)
{
    return caretStops(text.size(), caret, [&text](std::uint64_t index) { return composedCharacterAt(text, index); });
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

bool TMBRightToLeftAtCaret(const TMBPieceText& text, std::uint64_t caret)
{
    // The units the whole text's answer reads: the caret's line, at most directionContext on either side.
    caret = std::min<std::uint64_t>(caret, text.size());
    const std::uint64_t begin = caret > directionContext ? caret - directionContext : 0;
    std::u16string scratch;
    return TMBRightToLeftAtCaret(text.slice(begin, caret + directionContext, scratch), caret - begin);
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
