// The bytes of a Markdown file and the text the engine works on: what reading a file skips or
// replaces, and what a save writes back.

#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/markdown/UnitSearch.h"

namespace TMB::Loftra {
namespace {

constexpr std::string_view byteOrderMarkBytes = "\xEF\xBB\xBF";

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
        file.text[at] = u'\uFFFD';
    }
    return file;
}

std::string TMBEncodeMarkdownFile(std::u16string_view text, TMBByteOrderMark byteOrderMark)
{
    std::string bytes = TMBToUTF8(text);
    if (byteOrderMark == TMBByteOrderMark::present)
        bytes.insert(0, byteOrderMarkBytes);
    return bytes;
}

} // namespace TMB::Loftra
