// The list presentation: a walk over the parse tree carrying the nesting depth and the inset, matching
// every block to the visual block that shows it.

#include "TMBCore/window/TMBListPresentation.h"

#include "TMBCore/platform/text/Typesetter.h"

#include <cmath>
#include <map>
#include <optional>

namespace TMB {

using namespace Loftra;

namespace {

// Computes the markers and indents of lists and quotes for the writing text. Walk first indexes
// the visual blocks by source range, then descends the parse tree, adding to the inset at each
// quote and list and appending to the shared result. TMBMakeListPresentation then matches markers
// to indents by where their visual ranges begin, which works only once the walk is complete.
// TMBHasTaskItem is a separate search of the tree.
constexpr double quoteInset = 20;
constexpr double defaultMarkerWidth = 22;
constexpr double markerSpacing = 4;
constexpr double numberFontSize = 13;

std::u16string numberLabel(long long number)
{
    // The digits and the full stop are ASCII, so widening each char gives valid UTF-16.
    const std::string text = std::to_string(number) + ".";
    return {text.begin(), text.end()};
}

double labelWidth(const std::u16string& label)
{
    Text::Attributes attributes;
    attributes.font = Text::Font::system(numberFontSize, Text::FontWeight::semibold);
    return Text::makeLine(Text::AttributedString(label, attributes)).width();
}

// Keeps references and pointers into the session's visual map, so it must not outlive the session
// or span a change to it.
class Walk {
public:
    Walk(const TMBLoftraSession& session, TMBListPresentation& result)
        : blocks_(session.visualMap()->blocks), revision_(session.buffer.revision), result_(result)
    {
        // Blocks with an owner go into slots_ under the owner's range, the others into shown_.
        // Table cells without an owner are left out, so a lookup cannot land on one. When two
        // blocks share a range, try_emplace keeps the first.
        for (const TMBVisualBlock& block : blocks_) {
            if (block.owner)
                slots_.try_emplace({block.owner->source.begin, block.owner->source.end}, &block);
            else if (block.kind != TMBBlockKind::tableCell)
                shown_.try_emplace({block.source.begin, block.source.end}, &block);
        }
    }

    void walk(const TMBBlock& block, std::int32_t depth, double inset)
    {
        switch (block.kind) {
        case TMBBlockKind::document:
            walkChildren(block, depth, inset);
            break;
        case TMBBlockKind::listItem:
            walkChildren(block, depth, inset);
            if (const TMBVisualBlock* slot = slotOf(block))
                result_.indents.push_back({.visualRange = slot->visual, .depth = depth, .inset = inset});
            break;
        case TMBBlockKind::blockQuote:
            walkChildren(block, depth, inset + quoteInset);
            if (const TMBVisualBlock* slot = slotOf(block))
                result_.indents.push_back({.visualRange = slot->visual, .depth = depth, .inset = inset + quoteInset});
            break;
        case TMBBlockKind::list:
            walkList(block, depth, inset);
            break;
        default:
            // Blocks at the page's edge need no entry. The exact comparison holds because the
            // inset starts at 0 and only grows, by 20 or by at least 26.
            if (inset == 0)
                break;
            if (const TMBVisualBlock* shown = visualBlockOf(block))
                result_.indents.push_back({.visualRange = shown->visual,
                                           .depth = depth,
                                           .inset = inset,
                                           .table = block.kind == TMBBlockKind::table});
            break;
        }
    }

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;

    void walkChildren(const TMBBlock& block, std::int32_t depth, double inset)
    {
        for (const TMBBlock& child : block.children)
            walk(child, depth, inset);
    }

    void walkList(const TMBBlock& list, std::int32_t depth, double inset)
    {
        double width = defaultMarkerWidth;
        const auto count = static_cast<long long>(list.children.size());
        // The last label stands for all: five items from 98 end at "102.", and if that measures
        // 26.3 the column is 27 wide and the text starts 31 from the list's inset. Labels under 22
        // keep the default, giving 26.
        if (list.ordered && count > 0) {
            const double measured = std::ceil(labelWidth(numberLabel(list.startNumber + count - 1)));
            if (measured >= defaultMarkerWidth)
                width = measured;
        }
        for (long long i = 0; i < count; ++i) {
            const TMBBlock& item = list.children[static_cast<std::size_t>(i)];
            // An item that shows no block gets no marker, yet its children are still walked and
            // the numbering still counts it.
            if (const TMBVisualBlock* shown = visualBlockOf(item)) {
                result_.markers.push_back({
                    .itemSource = item.source,
                    .visualRange = shown->visual,
                    .depth = depth + 1,
                    .listInset = inset + width + markerSpacing,
                    .markerWidth = item.task ? defaultMarkerWidth : width,
                    .label = item.task      ? std::u16string()
                             : list.ordered ? numberLabel(list.startNumber + i)
                                            : std::u16string(u"\u2022"),
                    .task = item.task,
                    .checked = item.checked,
                    .sourceRevision = revision_,
                });
            }
            walk(item, depth + 1, inset + width + markerSpacing);
        }
    }

    const TMBVisualBlock* slotOf(const TMBBlock& block) const
    {
        const auto found = slots_.find({block.source.begin, block.source.end});
        return found == slots_.end() ? nullptr : found->second;
    }

    const TMBVisualBlock* visualBlockOf(const TMBBlock& block) const
    {
        switch (block.kind) {
        case TMBBlockKind::document:
        case TMBBlockKind::blockQuote:
        case TMBBlockKind::list:
        case TMBBlockKind::listItem:
            // The first shown descendant represents the container, so a marker takes the range of
            // the item's first visible block. Only when no child is shown does the container's own
            // slot serve.
            for (const TMBBlock& child : block.children)
                if (const TMBVisualBlock* shown = visualBlockOf(child))
                    return shown;
            return slotOf(block);
        case TMBBlockKind::referenceDefinition:
        case TMBBlockKind::frontMatter:
            return nullptr;
        default: {
            const auto found = shown_.find({block.source.begin, block.source.end});
            return found == shown_.end() ? nullptr : found->second;
        }
        }
    }

    const std::vector<TMBVisualBlock>& blocks_;
    std::uint64_t revision_;
    TMBListPresentation& result_;
    std::map<Key, const TMBVisualBlock*> slots_; // by the source slice of the container owning the slot
    std::map<Key, const TMBVisualBlock*> shown_; // by the source slice of the block shown
};

} // namespace

TMBListPresentation TMBMakeListPresentation(const TMBLoftraSession& session)
{
    TMBListPresentation result;
    Walk(session, result).walk(session.parseResult()->root, 0, 0);
    for (TMBListMarker& marker : result.markers) {
        // There is no break, so the last indent with the same beginning wins. For "- - a" both
        // markers share the paragraph's range; the outer one has depth 1 and list inset 26, but
        // writing depth 2 and writing inset 52.
        for (const TMBListIndent& indent : result.indents) {
            if (indent.visualRange.begin == marker.visualRange.begin) {
                marker.writingDepth = indent.depth;
                marker.writingInset = indent.inset;
            }
        }
    }
    return result;
}

bool TMBHasTaskItem(const TMBBlock& root)
{
    // Tests the node itself before its children, and stops at the first hit.
    if (root.kind == TMBBlockKind::listItem && root.task)
        return true;
    for (const TMBBlock& child : root.children)
        if (TMBHasTaskItem(child))
            return true;
    return false;
}

} // namespace TMB
