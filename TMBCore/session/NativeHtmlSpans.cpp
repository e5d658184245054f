// Exact "<em>"…"</em>" and "<strong>"…"</strong>" pairs of a paragraph shown as formatting.
// A paragraph shows either all its emphasis tags as formatting or none of them.

#include <optional>

#include "TMBCore/session/TMBVisualMap.h"
#include "TMBCore/session/VisualMapInternal.h"

namespace TMB::Loftra {

namespace {

// Finds matching emphasis tags among the raw HTML inlines of a list and projects the text between
// them with the added face, leaving the tags out. htmlPairs decides first for the whole list: one
// unsuitable tag yields no pairs, and every inline is then projected in the ordinary way.
// nativeHtmlInlines appends to the projector's text, runs, caret points and HTML spans, and takes
// all of it back if two empty pairs fall on the same offset.
struct HtmlPair {
    std::size_t opening;
    std::size_t closing;
    std::uint32_t faces;
};

bool plainInline(const TMBInline& node)
{
    const bool kind = node.kind == TMBInlineKind::text || node.kind == TMBInlineKind::escape ||
                      node.kind == TMBInlineKind::characterReference;
    // A node with children or without text is refused, so emphasis or a link between the tags
    // prevents the pairing.
    return kind && !node.text.empty() && node.children.empty();
}

std::u16string_view outerText(std::u16string_view source, const TMBInline& node)
{
    // An invalid range gives an empty text, which equals none of the tags.
    if (node.source.begin > node.source.end || node.source.end > source.size())
        return {};
    return source.substr(node.source.begin, node.source.end - node.source.begin);
}

// Every raw-HTML inline of the list must open or close an exact pair, else no pair counts.
std::vector<HtmlPair> htmlPairs(std::u16string_view source, std::span<const TMBInline> inlines, std::uint32_t faces)
{
    std::vector<HtmlPair> pairs;
    for (std::size_t i = 0; i < inlines.size(); ++i) {
        if (inlines[i].kind != TMBInlineKind::rawHtml)
            continue;
        const std::u16string_view tag = outerText(source, inlines[i]);
        std::uint32_t face = 0;
        std::u16string_view closingTag;
        // The match is literal: a tag with attributes, capitals or spaces falls through to the
        // last branch and cancels all pairs.
        if (tag == u"<em>") {
            face = TMBFace::emphasis;
            closingTag = u"</em>";
        } else if (tag == u"<strong>") {
            face = TMBFace::strong;
            closingTag = u"</strong>";
        } else {
            return {};
        }
        std::uint64_t previousEnd = inlines[i].source.end;
        std::size_t j = i + 1;
        for (; j < inlines.size() && inlines[j].kind != TMBInlineKind::rawHtml; ++j) {
            // The nodes must join without a gap in the source, so that nothing between the tags
            // goes unnoticed.
            if (inlines[j].source.begin != previousEnd || !plainInline(inlines[j]))
                return {};
            previousEnd = inlines[j].source.end;
        }
        if (j == inlines.size() || inlines[j].source.begin != previousEnd)
            return {};
        // The search stopped at the next raw HTML inline, so nested tags fail here: in
        // "<em><strong>" the second tag is not the expected closing one.
        if (outerText(source, inlines[j]) != closingTag)
            return {};
        const TMBSlice whole{inlines[i].source.begin, inlines[j].source.end};
        // A pair has to stand on one source line, tags included.
        for (std::uint64_t p = whole.begin; p < whole.end; ++p) {
            if (detail::isLineBreak(source[p]))
                return {};
        }
        pairs.push_back({i, j, face | faces});
        // Resumes after the closing tag, which would otherwise be read as an opening one and
        // cancel everything.
        i = j;
    }
    return pairs;
}

} // namespace

void detail::VisualProjector::nativeHtmlInlines(std::u16string_view source, std::span<const TMBInline> inlines,
                                                std::uint32_t faces, std::int32_t level)
{
    const std::vector<HtmlPair> pairs = htmlPairs(source, inlines, faces);
    // These sizes mark where this call began to append, so that the fallback below can cut back to
    // them without losing earlier output.
    const std::size_t textSize = text.size(), runCount = runs.size(), caretCount = caretPoints.size(),
                      spanCount = htmlSpans.size();
    std::optional<std::uint64_t> lastEmptySpan;
    auto pair = pairs.begin();
    for (std::size_t i = 0; i < inlines.size(); ++i) {
        if (pair == pairs.end() || pair->opening != i) {
            // Without pairs each inline takes this path, raw tags included.
            inlineNode(source, inlines[i], {.faces = faces, .level = level});
            continue;
        }
        const std::uint64_t n = text.size();
        for (std::size_t k = pair->opening + 1; k < pair->closing; ++k) {
            inlineNode(source, inlines[k], {.faces = pair->faces, .level = level});
        }
        const TMBInline& opening = inlines[pair->opening];
        const TMBInline& closing = inlines[pair->closing];
        htmlSpans.push_back({opening.source,
                             {opening.source.end, closing.source.begin},
                             closing.source,
                             {n, text.size()},
                             pair->faces});
        // Nothing was written between the tags, so a caret point ties the writing offset to the
        // source position just after the opening tag.
        if (text.size() == n) {
            // In "<em></em><strong></strong>" both pairs are empty at the same offset n. With text
            // between them the offsets differ and both stay formatted.
            if (lastEmptySpan == n) {
                // Two empty pairs at one writing offset cannot be told apart: show every tag instead.
                text.resize(textSize);
                runs.resize(runCount);
                caretPoints.resize(caretCount);
                htmlSpans.resize(spanCount);
                // Starts again from the first inline, since the pairs already projected were
                // removed as well.
                for (const auto& node : inlines)
                    inlineNode(source, node, {.faces = faces, .level = level});
                return;
            }
            caretPoints.emplace_back(n, opening.source.end);
            lastEmptySpan = n;
        }
        // The inlines up to the closing tag are already projected, so the loop goes on after it.
        i = pair->closing;
        ++pair;
    }
}

} // namespace TMB::Loftra
