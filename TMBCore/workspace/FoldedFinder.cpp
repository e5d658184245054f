// Find in folder's matcher. Most files of a project are searched without being decoded: one pass
// checks that the bytes are UTF-8 and notes the rare characters that fold into ASCII, and a
// case-blind Horspool search over the bytes answers for a query that folds to ASCII. Only a file that
// may hold the query is decoded and searched again, now under full case folding with a map from the
// folded text back to the original offsets.

#include "TMBCore/workspace/TMBFoldedFinder.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace TMB {

namespace {

constexpr std::uint64_t highBits = 0x8080808080808080ull;
constexpr std::uint64_t lowBits = 0x0101010101010101ull;

char asciiLower(unsigned char byte)
{
    return byte >= 'A' && byte <= 'Z' ? char(byte + ('a' - 'A')) : char(byte);
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The full case folding of one code point, appended.
void appendFolded(char32_t codePoint, QString& out)
{
    if (codePoint < 0x80) {
        out.append(QChar(asciiLower(static_cast<unsigned char>(codePoint))));
        return;
    }
    char16_t source[2];
    int sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, codePoint);
    char16_t folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || length > 8)
        out.append(QStringView(source, sourceLength));
    else
        out.append(QStringView(folded, length));
}

char32_t codePointAt(QStringView text, qsizetype index)
{
    const char16_t unit = text[index].unicode();
    if (QChar::isHighSurrogate(unit) && index + 1 < text.size() && QChar::isLowSurrogate(text[index + 1].unicode()))
        return QChar::surrogateToUcs4(unit, text[index + 1].unicode());
    return unit;
}

// The characters outside ASCII whose full case folding is wholly ASCII, in UTF-8, with that folding.
struct FoldIntoAscii {
    std::string_view utf8;
    std::string_view folding;
};
constexpr FoldIntoAscii foldsIntoAscii[] = {
    {"\u00DF", "ss"}, {"\u017F", "s"},  {"\u1E9E", "ss"}, {"\u212A", "k"},  {"\uFB00", "ff"}, {"\uFB01", "fi"},
    {"\uFB02", "fl"}, {"\uFB03", "ffi"}, {"\uFB04", "ffl"}, {"\uFB05", "st"}, {"\uFB06", "st"},
};

// A hit may not end before a mark that belongs to its last character, nor begin on one.
bool extendsCharacter(QStringView text, qsizetype index)
{
    return index > 0 && index < text.size() && u_hasBinaryProperty(UChar32(codePointAt(text, index)), UCHAR_GRAPHEME_EXTEND);
}

} // namespace

TMBUtf8Facts TMBExamineUtf8(std::string_view bytes)
{
    TMBUtf8Facts facts{.valid = true, .ascii = true, .foldsIntoAscii = false};
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = at + bytes.size();
    while (at < end) {
        if (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            // Eight ASCII bytes, none of them NUL.
            if ((word & highBits) == 0 && ((word - lowBits) & ~word & highBits) == 0) {
                at += 8;
                continue;
            }
        }
        const unsigned char lead = *at;
        if (lead == 0)
            return {};
        if (lead < 0x80) {
            ++at;
            continue;
        }
        facts.ascii = false;
        std::ptrdiff_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return {};
        if (end - at < length)
            return {};
        for (std::ptrdiff_t next = 1; next < length; ++next)
            if (!isContinuation(at[next]))
                return {};
        const unsigned char second = at[1];
        // Overlong forms, surrogates and code points above U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            return {};
        // ß U+00DF, ſ U+017F, ẞ U+1E9E, K U+212A and the ligatures U+FB00 to U+FB06.
        if ((lead == 0xC3 && second == 0x9F) || (lead == 0xC5 && second == 0xBF) ||
            (lead == 0xE1 && second == 0xBA && at[2] == 0x9E) || (lead == 0xE2 && second == 0x84 && at[2] == 0xAA) ||
            (lead == 0xEF && second == 0xAC && at[2] <= 0x86))
            facts.foldsIntoAscii = true;
        at += length;
    }
    return facts;
}

TMBFoldedFinder::TMBFoldedFinder(QStringView query)
{
    for (qsizetype index = 0; index < query.size();) {
        const char32_t codePoint = codePointAt(query, index);
        appendFolded(codePoint, folded_);
        index += codePoint > 0xFFFF ? 2 : 1;
    }
    bool ascii = true;
    for (const QChar unit : std::as_const(folded_))
        ascii = ascii && unit.unicode() < 0x80;
    if (!ascii || folded_.isEmpty())
        return;
    asciiFolded_ = folded_.toStdString();
    const std::size_t length = asciiFolded_.size();
    skip_.fill(length);
    for (std::size_t index = 0; index + 1 < length; ++index) {
        const auto byte = static_cast<unsigned char>(asciiFolded_[index]);
        skip_[byte] = length - 1 - index;
        if (byte >= 'a' && byte <= 'z')
            skip_[byte - ('a' - 'A')] = length - 1 - index;
    }
}

bool TMBFoldedFinder::mayOccurIn(std::string_view bytes, const TMBUtf8Facts& facts) const
{
    if (folded_.isEmpty())
        return false;
    // ASCII text folds to ASCII: it cannot hold a query that does not.
    if (asciiFolded_.empty())
        return !facts.ascii;
    if (!facts.foldsIntoAscii)
        return containsCaseBlind(bytes);
    // The few characters that fold into ASCII are written as their folding first; every other
    // non-ASCII character folds to something that is not wholly ASCII, so it cannot be part of a hit.
    std::string folded;
    folded.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto plain = std::size_t(std::find_if(bytes.begin() + std::ptrdiff_t(at), bytes.end(),
                                                    [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; }) -
                                       bytes.begin());
        folded.append(bytes.substr(at, plain - at));
        at = plain;
        if (at == bytes.size())
            break;
        const std::string_view rest = bytes.substr(at);
        const auto special = std::find_if(std::begin(foldsIntoAscii), std::end(foldsIntoAscii),
                                          [&](const FoldIntoAscii& each) {
                                              return each.utf8.front() == rest.front() && rest.starts_with(each.utf8);
                                          });
        if (special == std::end(foldsIntoAscii)) {
            folded += bytes[at++];
        } else {
            folded += special->folding;
            at += special->utf8.size();
        }
    }
    return containsCaseBlind(folded);
}

bool TMBFoldedFinder::containsCaseBlind(std::string_view bytes) const
{
    const std::size_t length = asciiFolded_.size();
    if (bytes.size() < length)
        return false;
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    const char* pattern = asciiFolded_.data();
    for (std::size_t at = 0; at + length <= bytes.size();) {
        const unsigned char last = text[at + length - 1];
        if (asciiLower(last) == pattern[length - 1]) {
            std::size_t index = 0;
            while (index + 1 < length && asciiLower(text[at + index]) == pattern[index])
                ++index;
            if (index + 1 == length)
                return true;
        }
        at += skip_[last];
    }
    return false;
}

void TMBFoldedFinder::forEachHit(QStringView text, const TMBUtf8Facts& facts,
                                 const std::function<std::optional<qsizetype>(TMBTextHit)>& hit) const
{
    if (folded_.isEmpty())
        return;
    if (!asciiFolded_.empty() && !facts.foldsIntoAscii) {
        // Only ASCII characters can match: compare units case-blind, and a hit covers whole characters
        // unless a combining mark follows it.
        const qsizetype length = qsizetype(asciiFolded_.size());
        for (qsizetype at = 0; at + length <= text.size();) {
            qsizetype index = 0;
            while (index < length && text[at + index].unicode() < 0x80 &&
                   asciiLower(static_cast<unsigned char>(text[at + index].unicode())) == asciiFolded_[std::size_t(index)])
                ++index;
            if (index < length || extendsCharacter(text, at + length)) {
                ++at;
                continue;
            }
            const std::optional<qsizetype> next = hit({.start = at, .length = length});
            if (!next)
                return;
            at = std::max(*next, at + 1);
        }
        return;
    }

    // The folded text, each folded unit knowing the original character it came from.
    QString folded;
    folded.reserve(text.size());
    std::vector<qsizetype> origin;
    std::vector<bool> startsCharacter;
    std::vector<qsizetype> foldedAt(std::size_t(text.size()) + 1, 0);
    origin.reserve(std::size_t(text.size()) + 1);
    startsCharacter.reserve(std::size_t(text.size()) + 1);
    for (qsizetype index = 0; index < text.size();) {
        const char32_t codePoint = codePointAt(text, index);
        const qsizetype width = codePoint > 0xFFFF ? 2 : 1;
        const qsizetype before = folded.size();
        appendFolded(codePoint, folded);
        for (qsizetype unit = before; unit < folded.size(); ++unit) {
            origin.push_back(index);
            startsCharacter.push_back(unit == before);
        }
        foldedAt[std::size_t(index)] = before;
        if (width == 2)
            foldedAt[std::size_t(index) + 1] = folded.size();
        index += width;
    }
    origin.push_back(text.size());
    startsCharacter.push_back(true);
    foldedAt[std::size_t(text.size())] = folded.size();

    for (qsizetype from = 0;;) {
        const qsizetype found = QStringView(folded).indexOf(folded_, from);
        if (found < 0)
            return;
        const qsizetype foldedEnd = found + folded_.size();
        const qsizetype start = origin[std::size_t(found)];
        const qsizetype end = origin[std::size_t(foldedEnd)];
        if (!startsCharacter[std::size_t(found)] || !startsCharacter[std::size_t(foldedEnd)] ||
            extendsCharacter(text, start) || extendsCharacter(text, end)) {
            from = found + 1;
            continue;
        }
        const std::optional<qsizetype> next = hit({.start = start, .length = end - start});
        if (!next)
            return;
        from = std::max(foldedAt[std::size_t(std::min(*next, text.size()))], foldedEnd);
    }
}

} // namespace TMB
