// Rewrites that make an edit of visible text possible without changing what the document shows or
// means. A shortcut or collapsed reference link takes its label from its own text, so editing the text
// would retarget the link: such links become full references whose label repeats the text. A character
// reference that shows several glyphs is one source token, so an edit between its glyphs cannot be
// mapped: such references become their decoded text, escaped. The caller edits and proves a candidate
// made from the rewritten source.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>
#include <stdexcept>

namespace TMB::Loftra::detail {
namespace {

struct SourceEdit {
    TMBSlice source;
    std::u16string text;
};

// Applies edits that do not overlap, the last first so that none shifts another.
std::u16string editedSource(std::u16string_view source, std::vector<SourceEdit> edits)
{
    std::sort(edits.begin(), edits.end(),
              [](const SourceEdit& a, const SourceEdit& b) { return a.source.begin > b.source.begin; });
    std::u16string result(source);
    for (const SourceEdit& edit : edits)
        result.replace(edit.source.begin, edit.source.end - edit.source.begin, edit.text);
    return result;
}

// Every inline of the document in document order, images left out with what they hold (their text is
// no glyph of its own: an image shows as one object).
template <typename Visit>
std::optional<int> visitOutsideImages(const TMBInline& node, Visit& visit)
{
    if (node.kind == TMBInlineKind::image)
        return std::nullopt;
    visit(node);
    return 0;
}

template <typename Visit>
void walkInlinesOutsideImages(const TMBLoftraSession& session, Visit&& visit)
{
    walkDocumentInlines(session, 0, [&](const TMBInline& node, int) { return visitOutsideImages(node, visit); });
}

// The same within the top-level blocks whose source meets `range`: an edit of a range reaches no inline
// of another block.
template <typename Visit>
void walkInlinesOutsideImagesNear(const TMBLoftraSession& session, TMBSlice range, Visit&& visit)
{
    const auto& children = rootOf(session).children;
    auto block = std::partition_point(children.begin(), children.end(),
                                      [&](const TMBBlock& child) { return child.source.end < range.begin; });
    for (; block != children.end() && block->source.begin <= range.end; ++block)
        walkBlocks(*block, [&](const TMBBlock& inner, const std::vector<const TMBBlock*>&) {
            walkInlines(inner.inlines, 0, [&](const TMBInline& node, int) { return visitOutsideImages(node, visit); });
            return WalkStep::descend;
        });
}

std::vector<std::pair<std::u16string, std::u16string>> linkTargets(const TMBLoftraSession& session)
{
    std::vector<std::pair<std::u16string, std::u16string>> targets;
    walkInlinesOutsideImages(session, [&](const TMBInline& node) {
        if (node.kind == TMBInlineKind::link)
            targets.emplace_back(node.text, node.title());
    });
    return targets;
}

bool sameImage(const std::shared_ptr<const TMBImageAsset>& a, const std::shared_ptr<const TMBImageAsset>& b)
{
    return a == b || (a && b && *a == *b);
}

// Every pair of runs that share writing text keeps its faces, link and image.
bool sameRunMetadata(const TMBVisualMap& before, const TMBVisualMap& after)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < before.runs.size() && j < after.runs.size()) {
        const TMBVisualRun& old = before.runs[i];
        const TMBVisualRun& now = after.runs[j];
        if (old.visual.begin < now.visual.end && now.visual.begin < old.visual.end &&
            (old.faces != now.faces || !(old.link() == now.link()) || !sameImage(old.image(), now.image())))
            return false;
        const bool oldEndsFirst = old.visual.end <= now.visual.end;
        const bool newEndsFirst = now.visual.end <= old.visual.end;
        i += oldEndsFirst;
        j += newEndsFirst;
    }
    return true;
}

// A link whose label is its own text: "]" (shortcut) or "][]" (collapsed) after the text.
bool labelledByItsText(std::u16string_view source, const TMBInline& link)
{
    const std::u16string_view tail = source.substr(link.content.end, link.source.end - link.content.end);
    return tail == u"]" || tail == u"][]";
}

// Printable ASCII and the space separators: what reads back the same when written as literal text.
bool plainAtomUnit(char16_t unit)
{
    return (unit >= 0x20 && unit <= 0x7E) || TMBSpaceSeparator(unit);
}

} // namespace

std::optional<std::u16string> expandedReferenceLabels(const TMBLoftraSession& session, TMBSlice visual, bool coveredToo)
{
    if (session.parseResult()->references.empty())
        return std::nullopt;
    const TMBVisualMap& map = mapOf(session);
    TMBInkBuffer::checkReplacement(visual, u"", *map.text);
    const bool caret = visual.begin == visual.end;
    const TMBSlice mapped = map.sourceRange(visual);
    const std::uint64_t caretSource = caret ? mapped.begin : 0;

    std::vector<SourceEdit> edits;
    std::u16string_view source;
    walkInlinesOutsideImagesNear(session, mapped, [&](const TMBInline& node) {
        if (node.kind != TMBInlineKind::link)
            return;
        // The whole source is made contiguous only once a link is near the edit.
        if (source.empty())
            source = sourceOf(session);
        if (!labelledByItsText(source, node))
            return;
        const TMBSlice writing{map.visualOffset(node.source.begin), map.visualOffset(node.source.end)};
        const bool touched =
            caret ? writing.begin < writing.end && node.content.begin <= caretSource && caretSource <= node.content.end
                  : writing.end > visual.begin && writing.begin < visual.end;
        const bool covered = !caret && visual.begin <= writing.begin && writing.end <= visual.end;
        if (!touched || (covered && !coveredToo))
            return;
        const std::u16string_view label = source.substr(node.content.begin, node.content.end - node.content.begin);
        edits.push_back({.source = {node.content.end, node.source.end}, .text = u"][" + std::u16string(label) + u"]"});
    });
    if (edits.empty())
        return std::nullopt;

    TMBLoftraSession candidate(editedSource(sourceOf(session), std::move(edits)));
    if (*mapOf(candidate).text != *map.text || !sameRunMetadata(map, mapOf(candidate)) ||
        linkTargets(candidate) != linkTargets(session))
        throw std::invalid_argument("Making an edited reference label explicit would change its glyphs or metadata");
    return std::u16string(sourceOf(candidate));
}

std::optional<std::u16string> expandedSelectedAtoms(const TMBLoftraSession& session, TMBSlice visual)
{
    const TMBVisualMap& map = mapOf(session);
    std::vector<SourceEdit> edits;
    walkInlinesOutsideImagesNear(session, map.sourceRange(visual), [&](const TMBInline& node) {
        if (node.kind != TMBInlineKind::characterReference || node.text.size() < 2 ||
            !std::all_of(node.text.begin(), node.text.end(), plainAtomUnit))
            return;
        const std::uint64_t first = map.visualOffset(node.content.begin);
        const std::uint64_t end = first + node.text.size();
        const auto cuts = [&](std::uint64_t offset) { return first < offset && offset < end; };
        if (cuts(visual.begin) || cuts(visual.end))
            edits.push_back({.source = node.source, .text = TMBMarkdownTextLiteral(node.text)});
    });
    if (edits.empty())
        return std::nullopt;
    return editedSource(sourceOf(session), std::move(edits));
}

} // namespace TMB::Loftra::detail
