// Line-level change hunks between two versions of a Markdown text: a longest-common-subsequence diff over
// lines for texts of modest size, one combined hunk between the common first and last lines otherwise.

#include "TMBCore/markdown/TMBChangeHunks.h"

#include "TMBCore/markdown/TMBTextHelpers.h"

#include <algorithm>
#include <unordered_map>

namespace TMB::Loftra {
namespace {

constexpr std::size_t maxDiffLines = 2048;
constexpr std::uint64_t maxDiffCells = 1'000'000;
constexpr std::u16string_view combinedLabel = u"Combined change \u00B7 large document";

constexpr char16_t lineFeed = u'\n';
constexpr char16_t carriageReturn = u'\r';

bool isLineTerminator(char16_t unit)
{
    return unit == lineFeed || unit == carriageReturn || unit == 0x2028 || unit == 0x2029;
}

// TMBFromUTF8 turns every stray byte into U+FFFD, whose three bytes can never stand where that one byte stood,
// so encoding the result again gives back the very same bytes exactly when the buffer was valid UTF-8.
std::optional<std::u16string> decodeStrictly(std::string_view bytes)
{
    std::u16string text = TMBFromUTF8(bytes);
    if (TMBToUTF8(text) != bytes) {
        return std::nullopt;
    }
    return text;
}

bool insideCRLF(std::u16string_view text, std::size_t position)
{
    return position > 0 && position < text.size() && text[position] == lineFeed && text[position - 1] == carriageReturn;
}

// The end of the line that holds `position`, after its terminator (CR LF being one), or the end of the text.
std::size_t lineEnd(std::u16string_view text, std::size_t position)
{
    if (insideCRLF(text, position)) {
        return position + 1;
    }
    for (std::size_t index = position; index < text.size(); ++index) {
        if (isLineTerminator(text[index])) {
            const bool crlf = text[index] == carriageReturn && index + 1 < text.size() && text[index + 1] == lineFeed;
            return index + (crlf ? 2 : 1);
        }
    }
    return text.size();
}

// The start of the line that holds `position`.
std::size_t lineStart(std::u16string_view text, std::size_t position)
{
    std::size_t index = insideCRLF(text, position) ? position - 1 : position;
    while (index > 0 && !isLineTerminator(text[index - 1])) {
        --index;
    }
    return index;
}

// The lines of a text, terminators included, or nothing when it has too many for the line diff.
std::optional<std::vector<std::u16string_view>> versionLines(std::u16string_view text)
{
    std::vector<std::u16string_view> lines;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t end = lineEnd(text, offset);
        lines.push_back(text.substr(offset, end - offset));
        if (lines.size() > maxDiffLines) {
            return std::nullopt;
        }
        offset = end;
    }
    return lines;
}

std::u16string decimal(std::uint64_t number)
{
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

TMBChangeHunk versionChange(TMBHunkRange range, std::u16string_view replacement, std::u16string label)
{
    return TMBChangeHunk{range, TMBToUTF8(replacement), std::move(label)};
}

// Gives every distinct line one small number, so that the diff table compares integers, not texts.
struct LineIds {
    std::vector<std::uint32_t> base;
    std::vector<std::uint32_t> target;
};

LineIds internLines(const std::vector<std::u16string_view>& base, const std::vector<std::u16string_view>& target)
{
    std::unordered_map<std::u16string_view, std::uint32_t> ids;
    ids.reserve(base.size() + target.size());
    const auto intern = [&ids](const std::vector<std::u16string_view>& lines) {
        std::vector<std::uint32_t> numbers;
        numbers.reserve(lines.size());
        for (const std::u16string_view line : lines) {
            numbers.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
        }
        return numbers;
    };
    LineIds result;
    result.base = intern(base);
    result.target = intern(target);
    return result;
}

std::vector<TMBChangeHunk> lineDiff(const std::vector<std::u16string_view>& baseLines,
                                    const std::vector<std::u16string_view>& targetLines)
{
    const LineIds ids = internLines(baseLines, targetLines);
    const std::size_t n = baseLines.size();
    const std::size_t m = targetLines.size();

    // common[i][j]: length of the longest common subsequence of base lines from i and target lines from j.
    const std::size_t width = m + 1;
    std::vector<std::uint32_t> common((n + 1) * width, 0);
    const auto cell = [&common, width](std::size_t i, std::size_t j) -> std::uint32_t& {
        return common[i * width + j];
    };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            cell(i, j) =
                ids.base[i] == ids.target[j] ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
        }
    }

    std::vector<TMBChangeHunk> hunks;
    std::size_t i = 0;
    std::size_t j = 0;
    std::uint64_t offset = 0;
    std::uint64_t line = 1;
    std::optional<std::uint64_t> openOffset;
    std::uint64_t openLine = 0;
    std::u16string replacement;
    const auto closeHunk = [&] {
        if (!openOffset) {
            return;
        }
        std::u16string label = u"Change " + decimal(hunks.size() + 1) + u" \u00B7 line " + decimal(openLine);
        hunks.push_back(versionChange({*openOffset, offset - *openOffset}, replacement, std::move(label)));
        replacement.clear();
        openOffset.reset();
    };

    while (i < n || j < m) {
        if (i < n && j < m && ids.base[i] == ids.target[j]) {
            closeHunk();
            offset += baseLines[i].size();
            ++i, ++j, ++line;
            continue;
        }
        if (!openOffset) {
            openOffset = offset;
            openLine = line;
        }
        // Where dropping a base line and taking a target line are equally good, the base line goes first.
        if (i < n && (j == m || cell(i + 1, j) >= cell(i, j + 1))) {
            offset += baseLines[i].size();
            ++i, ++line;
        } else {
            replacement += targetLines[j];
            ++j;
        }
    }
    closeHunk();
    return hunks;
}

// One hunk from the start of the first differing base line to the end of the last one; the target's part
// starts at the same offset, since everything before it is common to both texts.
TMBChangeHunk combinedChange(std::u16string_view base, std::u16string_view target)
{
    const std::size_t prefix = static_cast<std::size_t>(
        std::mismatch(base.begin(), base.end(), target.begin(), target.end()).first - base.begin());
    std::size_t baseEnd = base.size();
    std::size_t targetEnd = target.size();
    if (prefix < baseEnd && prefix < targetEnd) {
        while (baseEnd > prefix && targetEnd > prefix && base[baseEnd - 1] == target[targetEnd - 1]) {
            --baseEnd, --targetEnd;
        }
    }
    const std::size_t start = base.empty() ? prefix : lineStart(base, std::min(prefix, base.size() - 1));
    if (baseEnd < base.size()) {
        baseEnd = lineEnd(base, baseEnd);
    }
    if (targetEnd < target.size()) {
        targetEnd = lineEnd(target, targetEnd);
    }
    return versionChange({start, baseEnd - start}, target.substr(start, targetEnd - start),
                         std::u16string(combinedLabel));
}

std::vector<TMBChangeHunk> versionChanges(std::u16string_view base, std::u16string_view target)
{
    const auto baseLines = versionLines(base);
    const auto targetLines = versionLines(target);
    if (baseLines && targetLines &&
        (std::uint64_t{baseLines->size()} + 1) * (std::uint64_t{targetLines->size()} + 1) <= maxDiffCells) {
        return lineDiff(*baseLines, *targetLines);
    }
    return {combinedChange(base, target)};
}

} // namespace

std::optional<std::vector<TMBChangeHunk>> TMBReviewedMarkdownChanges(std::string_view baseData,
                                                                     std::string_view targetData)
{
    const auto base = decodeStrictly(baseData);
    const auto target = decodeStrictly(targetData);
    if (!base || !target) {
        return std::nullopt;
    }
    if (*base == *target) {
        return std::vector<TMBChangeHunk>{};
    }
    return versionChanges(*base, *target);
}

} // namespace TMB::Loftra
