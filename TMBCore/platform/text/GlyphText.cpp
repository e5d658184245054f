// The characters behind a run's glyphs for surfaces that keep text. HarfBuzz gives every glyph the index
// of the first character of its cluster; a cluster is the characters from that index to the next
// cluster's, however many glyphs draw them (one for a ligature of two letters, several for a letter with
// marks). A right-to-left run lists its glyphs right to left, so its clusters are read backwards.

#include "TMBCore/platform/text/TextInternal.h"

#include <unicode/ustring.h>

namespace TMB::Text::detail {

namespace {

// The UTF-8 form of the units, a lone surrogate written as the replacement character.
std::string utf8Of(std::u16string_view units)
{
    const auto* source = reinterpret_cast<const UChar*>(units.data());
    const auto length = std::int32_t(units.size());
    std::int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &needed, source, length, 0xFFFD, nullptr, &status);
    std::string bytes(std::size_t(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(bytes.data(), needed, &needed, source, length, 0xFFFD, nullptr, &status);
    return U_SUCCESS(status) ? bytes : std::string();
}

} // namespace

std::optional<GlyphText> glyphText(const GlyphRun& run, std::u16string_view text)
{
    const std::size_t count = run.glyphCount();
    if (count == 0 || text.size() != run.range.length())
        return std::nullopt;
    const bool backward = run.rightToLeft();
    // The glyphs' character indices in text order, relative to the run.
    std::vector<std::size_t> starts(count);
    for (std::size_t order = 0; order < count; ++order) {
        const std::int64_t index = run.stringIndices[backward ? count - 1 - order : order];
        if (index < std::int64_t(run.range.begin) || index >= std::int64_t(run.range.end))
            return std::nullopt;
        starts[order] = std::size_t(index) - run.range.begin;
        if (order > 0 && starts[order] < starts[order - 1])
            return std::nullopt;
    }
    GlyphText result;
    result.utf8 = utf8Of(text);
    if (backward)
        result.flags = CAIRO_TEXT_CLUSTER_FLAG_BACKWARD;
    for (std::size_t first = 0; first < count;) {
        std::size_t next = first;
        while (next < count && starts[next] == starts[first])
            ++next;
        // The first cluster also takes any characters before its glyphs' index.
        const std::size_t begin = first == 0 ? 0 : starts[first];
        const std::size_t end = next < count ? starts[next] : text.size();
        result.clusters.push_back({int(utf8Of(text.substr(begin, end - begin)).size()), int(next - first)});
        first = next;
    }
    // Clusters that do not add up to the text would put the drawing context in an error state.
    std::size_t covered = 0;
    for (const cairo_text_cluster_t& cluster : result.clusters)
        covered += std::size_t(cluster.num_bytes);
    if (result.utf8.empty() || covered != result.utf8.size())
        return std::nullopt;
    return result;
}

} // namespace TMB::Text::detail
