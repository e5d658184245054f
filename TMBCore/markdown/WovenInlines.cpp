// Turns the weaver's compact records into model nodes. Emphasis nests as deep as its input, so the
// records' children chains are followed with an explicit stack of the lists being filled.

#include "TMBCore/markdown/WovenInlines.h"

#include <string>
#include <utility>

namespace TMB::Loftra::detail {

TMBInlineKind modelKind(WovenKind kind)
{
    switch (kind) {
    case WovenKind::emphasis:
        return TMBInlineKind::emphasis;
    case WovenKind::strong:
        return TMBInlineKind::strong;
    case WovenKind::strikethrough:
        return TMBInlineKind::strikethrough;
    case WovenKind::highlight:
        return TMBInlineKind::highlight;
    case WovenKind::softBreak:
        return TMBInlineKind::softBreak;
    case WovenKind::hardBreak:
        return TMBInlineKind::hardBreak;
    default:
        return TMBInlineKind::text;
    }
}

namespace {

std::size_t chainLength(const WovenInlines& woven, std::int32_t index)
{
    std::size_t length = 0;
    for (; index >= 0; index = woven.nodes[static_cast<std::size_t>(index)].next)
        ++length;
    return length;
}

// The model node of one record; an emphasis node's children are filled in afterwards.
TMBInline take(WovenInlines& woven, const WovenNode& record, std::u16string_view text)
{
    const TMBSlice source = woven.source(record);
    TMBInline node;
    if (record.kind == WovenKind::held) {
        // The node leaves the store at once, so memory never holds it twice.
        std::unique_ptr<TMBInline> held = std::move(woven.held[static_cast<std::size_t>(record.link)]);
        node = std::move(*held);
        return node;
    }
    node.kind = modelKind(record.kind);
    node.source = source;
    if (record.kind == WovenKind::text) {
        node.content = source;
        node.text = text.substr(source.begin, source.end - source.begin);
    } else if (record.kind == WovenKind::softBreak || record.kind == WovenKind::hardBreak) {
        node.content = {source.begin + record.use, source.end};
        node.text = u"\n";
    } else {
        node.content = {source.begin + record.use, source.end - record.use};
    }
    return node;
}

} // namespace

std::vector<TMBInline> toInlines(WovenInlines&& woven, std::u16string_view text)
{
    // Adjacent text joins into one node, so the result holds one node per record that does not join.
    std::size_t count = 0;
    const WovenNode* previous = nullptr;
    for (std::int32_t index = woven.first; index >= 0; index = woven.nodes[static_cast<std::size_t>(index)].next) {
        const WovenNode& record = woven.nodes[static_cast<std::size_t>(index)];
        if (!(previous && woven.isText(*previous) && woven.isText(record) && previous->end == record.begin))
            ++count;
        previous = &record;
    }
    std::vector<TMBInline> result;
    result.reserve(count);
    // Lists still to fill from a chain of children; each is reserved to its length, so the nodes already
    // in a list stay where they are while their own children are filled.
    std::vector<std::pair<std::vector<TMBInline>*, std::int32_t>> work;
    for (std::int32_t index = woven.first; index >= 0; index = woven.nodes[static_cast<std::size_t>(index)].next) {
        const WovenNode& record = woven.nodes[static_cast<std::size_t>(index)];
        TMBInline node = take(woven, record, text);
        if (node.kind == TMBInlineKind::text && !result.empty() && result.back().kind == TMBInlineKind::text &&
            result.back().source.end == node.source.begin) {
            TMBInline& last = result.back();
            last.source.end = node.source.end;
            last.content = last.source;
            last.text += node.text;
            continue;
        }
        result.push_back(std::move(node));
        if (WovenInlines::holdsChildren(record) && record.link >= 0)
            work.emplace_back(&result.back().children, record.link);
    }
    while (!work.empty()) {
        std::vector<TMBInline>& list = *work.back().first;
        const std::int32_t firstChild = work.back().second;
        work.pop_back();
        list.reserve(chainLength(woven, firstChild));
        for (std::int32_t index = firstChild; index >= 0; index = woven.nodes[static_cast<std::size_t>(index)].next) {
            const WovenNode& record = woven.nodes[static_cast<std::size_t>(index)];
            list.push_back(take(woven, record, text));
            if (WovenInlines::holdsChildren(record) && record.link >= 0)
                work.emplace_back(&list.back().children, record.link);
        }
    }
    woven.nodes.release();
    woven.held.clear();
    return result;
}

} // namespace TMB::Loftra::detail
