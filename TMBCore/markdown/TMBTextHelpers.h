#pragma once
// Text helpers every subsystem uses: UTF-8 conversion, label normalisation, Markdown escaping,
// the punctuation test of the emphasis rules, and decoding of escapes and character references.

#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra {

// Each unpaired surrogate becomes U+FFFD.
std::string TMBToUTF8(std::u16string_view text);
// Each byte that is not part of a valid UTF-8 sequence becomes one U+FFFD.
std::u16string TMBFromUTF8(std::string_view bytes);

// The text of a Markdown file as the engine reads it: decoded as by TMBFromUTF8, after a leading UTF-8
// byte-order mark (which is no part of the text), with every U+0000 replaced by U+FFFD as CommonMark
// asks, so that no NUL reaches the scanner, the session or the HTML.
enum class TMBByteOrderMark { absent, present };
struct TMBMarkdownFileText {
    std::u16string text;
    TMBByteOrderMark byteOrderMark = TMBByteOrderMark::absent; // present: a save writes it back
};
TMBMarkdownFileText TMBDecodeMarkdownFile(std::string_view bytes);
// The same text, or none when the bytes are not strict UTF-8: they would not save back to themselves,
// since a malformed sequence was silently turned into U+FFFD.
std::optional<std::u16string> TMBDecodeStrictMarkdownFile(std::string_view bytes);
// The bytes a save writes for `text` when the file last held `baseline`: the text as UTF-8, after a
// byte-order mark when the baseline had one, and with the baseline's NUL bytes again where the writer
// left the text around them alone, so that a save changes no byte the writer did not touch.
std::string TMBEncodeMarkdownFile(std::u16string_view text, std::string_view baseline);

bool TMBSameUTF16(std::u16string_view a, std::u16string_view b);
// Whitespace runs (TAB, LF, CR, SPACE) to one space, trimmed, full Unicode case folding.
std::u16string TMBReferenceLabel(std::u16string_view label);
// Escapes plain text so that it reads back as the same characters inside a paragraph.
std::u16string TMBMarkdownTextLiteral(std::u16string_view text);
// True for the Unicode general categories P and S.
bool TMBMarkdownPunctuation(char32_t codePoint);
// True for the Unicode space separators (general category Zs): SPACE, NO-BREAK SPACE, OGHAM SPACE MARK,
// U+2000 to U+200A, NARROW NO-BREAK SPACE, MEDIUM MATHEMATICAL SPACE and IDEOGRAPHIC SPACE.
bool TMBSpaceSeparator(char32_t codePoint);
// Resolves backslash escapes of ASCII punctuation and HTML character references.
std::u16string TMBDecodeMarkdownLiteral(std::u16string_view text);

} // namespace TMB::Loftra
