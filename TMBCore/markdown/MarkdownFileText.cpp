// The bytes of a Markdown file and the text the engine works on: what reading a file skips or
// replaces, and what a save writes back.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/UnitSearch.h"

#include <algorithm>

namespace TMB::Loftra {
namespace {

constexpr std::string_view byteOrderMarkBytes = "\xEF\xBB\xBF";
constexpr char16_t replacementCharacter = u'\uFFFD';

// The text with a NUL again for each U+FFFD that stood for one of the baseline's NULs (`before`, its
// units as decoded) in the text the writer left alone: before the first and after the last unit that
// differs. A NUL in what the writer changed stays the U+FFFD the writer saw.
std::u16string withBaselineNuls(std::u16string_view text, std::u16string_view before)
{
    const auto same = [](char16_t was, char16_t is) {
        return was == is || (was == u'\0' && is == replacementCharacter);
    };
    const std::size_t common = std::min(before.size(), text.size());
    std::size_t head = 0;
    while (head < common && same(before[head], text[head]))
        ++head;
    std::size_t tail = 0;
    while (tail < common - head && same(before[before.size() - 1 - tail], text[text.size() - 1 - tail]))
        ++tail;
    std::u16string restored(text);
    for (std::size_t at = 0; at < head; ++at) {
        if (before[at] == u'\0')
            restored[at] = u'\0';
    }
    for (std::size_t back = 1; back <= tail; ++back) {
        if (before[before.size() - back] == u'\0')
            restored[restored.size() - back] = u'\0';
    }
    return restored;
}

} // namespace

TMBMarkdownFileText TMBDecodeMarkdownFile(std::string_view bytes)
{
    TMBMarkdownFileText file;
    if (bytes.starts_with(byteOrderMarkBytes)) {
        file.byteOrderMark = TMBByteOrderMark::present;
        bytes.remove_prefix(byteOrderMarkBytes.size());
    }
    file.text = TMBFromUTF8(bytes);
    // Only a NUL byte decodes to U+0000: the bytes are searched (quickly) before the text is.
    if (bytes.find('\0') == std::string_view::npos) {
        return file;
    }
    for (std::size_t at = detail::findFirstOf<u'\0'>(file.text, 0); at < file.text.size();
         at = detail::findFirstOf<u'\0'>(file.text, at + 1)) {
        file.text[at] = replacementCharacter;
    }
    return file;
}

std::optional<std::u16string> TMBDecodeStrictMarkdownFile(std::string_view bytes)
{
    TMBMarkdownFileText file = TMBDecodeMarkdownFile(bytes);
    if (TMBEncodeMarkdownFile(file.text, bytes) != bytes)
        return std::nullopt;
    return std::move(file.text);
}

std::string TMBEncodeMarkdownFile(std::u16string_view text, std::string_view baseline)
{
    const bool byteOrderMark = baseline.starts_with(byteOrderMarkBytes);
    if (byteOrderMark)
        baseline.remove_prefix(byteOrderMarkBytes.size());
    std::string bytes =
        TMBToUTF8(baseline.find('\0') == std::string_view::npos ? std::u16string(text)
                                                                : withBaselineNuls(text, TMBFromUTF8(baseline)));
    if (byteOrderMark)
        bytes.insert(0, byteOrderMarkBytes);
    return bytes;
}

} // namespace TMB::Loftra
