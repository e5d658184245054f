// Typing or deleting inside an autolink ("<https://example.org/a>"): its text is its address, so the
// address follows the edit. The new text is written between the same angle brackets and must read back
// as one autolink with exactly that text and address, every glyph around it as it was; otherwise the
// edit is left to the general path. A caret at the autolink's start types before it.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {
namespace {

constexpr std::u16string_view mailto = u"mailto:";

// The address an autolink with this text points to, and whether `link` is it.
bool addressOf(std::u16string_view text, std::u16string_view link)
{
    return link == text || (link.size() == mailto.size() + text.size() && link.starts_with(mailto) &&
                            link.substr(mailto.size()) == text);
}

} // namespace

bool autolinkRun(const TMBVisualRun& run, std::u16string_view source, std::u16string_view writing)
{
    const TMBSlice content = run.source;
    return !run.link().empty() && content.begin > 0 && content.end < source.size() &&
           source[content.begin - 1] == u'<' && source[content.end] == u'>' &&
           addressOf(writing.substr(run.visual.begin, run.visual.end - run.visual.begin), run.link().view());
}

bool editAutolinkText(TMBLoftraSession& session, TMBSlice visual, std::u16string_view text,
                      const TMBSelectionSet& before)
{
    const TMBVisualMap& map = mapOf(session);
    // Runs follow each other in writing order: only those from the first that reaches the edit's end,
    // up to the edit's start, can hold it; a caret must lie inside one. Only a link run is an autolink.
    const auto holds = [&](const TMBVisualRun& candidate) {
        return candidate.visual.begin <= visual.begin && visual.end <= candidate.visual.end &&
               !(visual.begin == visual.end &&
                 (visual.begin == candidate.visual.begin || visual.end == candidate.visual.end)) &&
               !candidate.link().empty();
    };
    std::size_t index = map.runs.partitionPoint([&](const TMBVisualRun& r) { return r.visual.end < visual.end; });
    while (index < map.runs.size() && map.runs[index].visual.begin <= visual.begin && !holds(map.runs[index]))
        ++index;
    if (index == map.runs.size() || !holds(map.runs[index]))
        return false;
    const std::u16string_view source = sourceOf(session);
    const std::u16string_view writing = map.text->view();
    const TMBVisualRun* run = &map.runs[index];
    if (!autolinkRun(*run, source, writing))
        return false;
    std::u16string address(writing.substr(run->visual.begin, run->visual.end - run->visual.begin));
    address.replace(visual.begin - run->visual.begin, visual.end - visual.begin, text);
    const bool mail = run->link().view().starts_with(mailto) && !writing.substr(run->visual.begin).starts_with(mailto);
    std::u16string markdown(source);
    markdown.replace(run->source.begin, run->source.end - run->source.begin, address);
    const TMBLoftraSession candidate(std::move(markdown));
    const TMBSlice edited{run->visual.begin, run->visual.begin + address.size()};
    std::u16string expected(writing);
    expected.replace(visual.begin, visual.end - visual.begin, text);
    const auto& runs = mapOf(candidate).runs;
    const bool oneAutolink = std::any_of(runs.begin(), runs.end(), [&](const TMBVisualRun& shown) {
        return shown.visual == edited && shown.link() == (mail ? std::u16string(mailto) + address : address);
    });
    if (*mapOf(candidate).text != expected || !oneAutolink ||
        !selectionGlyphsPreserved(session, candidate, {run->visual},
                                  {.insertAt = run->visual.begin,
                                   .insertedLength = address.size(),
                                   .faceMask = 0,
                                   .set = true,
                                   .headingLoss = std::nullopt,
                                   .blockFree = std::nullopt}))
        return false;
    session.commitSelectionCandidate(candidate, before,
                                     caretAfterWritingEdit(candidate, visual.begin + text.size()));
    return true;
}

} // namespace TMB::Loftra::detail
