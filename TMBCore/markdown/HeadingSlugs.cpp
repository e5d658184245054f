// Heading anchors: the slug of a heading's visible text, made unique in a document by a counter
// suffix.

#include "TMBCore/markdown/HtmlWriter.h"
#include "TMBCore/markdown/TextUnits.h"

#include <set>

namespace TMB::Loftra {
namespace {

constexpr std::u16string_view emptySlug = u"section";

// Letters and digits of every script stay; punctuation, symbols, emoji, private-use characters
// and unpaired surrogates go.
bool keptInSlug(char32_t c)
{
    if (c <= 0x7F) {
        return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'_';
    }
    if (c <= 0xBF) {
        return c == 0xAA || c == 0xB5 || c == 0xBA;
    }
    if (c == 0xD7 || c == 0xF7) {
        return false;
    }
    if (c >= 0x3000 && c <= 0x303F) {
        return c == 0x3005 || c == 0x3006 || c == 0x3007;
    }
    struct Range {
        char32_t first;
        char32_t last;
    };
    constexpr Range dropped[] = {
        {0x2000, 0x2BFF}, {0x2E00, 0x2E7F}, {0xD800, 0xF8FF}, {0xFE00, 0xFE6F},   {0xFF00, 0xFF0F},    {0xFF1A, 0xFF20},
        {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0x1F000, 0x1FAFF}, {0xE0000, 0x10FFFF},
    };
    for (const Range range : dropped) {
        if (c >= range.first && c <= range.last) {
            return false;
        }
    }
    return c <= 0x10FFFF;
}

void appendFoldedPoint(std::u16string_view point, std::u16string& slug)
{
    if (point.size() == 1 && point[0] <= 0x7F) {
        // ASCII folds to lower case and nothing else; no call to the full case folding is needed.
        char16_t unit = point[0];
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
        if (keptInSlug(unit)) {
            slug += unit;
        }
        return;
    }
    const std::u16string folded = TMBReferenceLabel(point);
    for (std::size_t index = 0; index < folded.size();) {
        const auto [codePoint, length] = detail::codePointAt(folded, index);
        if (keptInSlug(codePoint)) {
            slug.append(folded, index, length);
        }
        index += length;
    }
}

// The slug of the heading that is the `count`-th to produce `base`, counting from 0.
std::u16string suffixed(const std::u16string& base, std::uint64_t count)
{
    if (count == 0) {
        return base;
    }
    const std::string digits = std::to_string(count);
    return base + u'-' + std::u16string(digits.begin(), digits.end());
}

struct HeadingWalk {
    std::u16string_view source;
    const TMBParseResult& parse;
    TMBDialect dialect;
    std::map<std::u16string, std::uint64_t> counts; // per base slug: the headings that produced it
    std::set<std::u16string> taken;                 // every slug handed out so far
    std::vector<TMBHeadingAnchor> anchors;

    // Block nesting is bounded by the scanner's container limit, so plain recursion is safe.
    void visit(const TMBBlock& block)
    {
        if (block.kind == TMBBlockKind::heading) {
            anchor(block);
        }
        // A table's rows hold no headings; reading its cells would make a block of each.
        if (block.kind == TMBBlockKind::table) {
            return;
        }
        for (const TMBBlock& child : block.children) {
            visit(child);
        }
    }

    void anchor(const TMBBlock& heading)
    {
        std::u16string flat;
        if (const auto nodes =
                TMBBlockInlines(source, heading, parse.references, dialect, TMBCellCodeSpanEscapes::asRendered))
            detail::headingText(*nodes, flat);
        const std::u16string base = TMBHeadingSlug(flat);
        std::uint64_t& count = counts[base];
        std::u16string slug = suffixed(base, count);
        // A heading whose own text reads like a suffixed slug ("Intro 1" after two "Intro") must
        // not share its anchor: the counter moves on until the slug is free.
        while (taken.contains(slug)) {
            slug = suffixed(base, ++count);
        }
        ++count;
        taken.insert(slug);
        anchors.push_back({heading.source, std::move(slug)});
    }
};

} // namespace

std::u16string TMBHeadingSlug(std::u16string_view text)
{
    std::u16string slug;
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t length = detail::codePointAt(text, index).length;
        if (text[index] == u' ') {
            slug += u'-';
        } else {
            appendFoldedPoint(text.substr(index, length), slug);
        }
        index += length;
    }
    return slug.empty() ? std::u16string(emptySlug) : slug;
}

std::vector<TMBHeadingAnchor> TMBHeadingSlugs(std::u16string_view source, const TMBParseResult& parse,
                                              TMBDialect dialect)
{
    HeadingWalk walk{source, parse, dialect, {}, {}, {}};
    walk.visit(parse.root);
    return std::move(walk.anchors);
}

} // namespace TMB::Loftra
