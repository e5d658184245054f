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

// Appends the model node of one record to `list`, made in place; an emphasis node's children are
// filled in afterwards.
template <typename List>
TMBInline& appendTaken(List& list, WovenInlines& woven, const WovenNode& record, std::u16string_view text)
{
    if (record.kind == WovenKind::held) {
        // The node leaves the store at once, so memory never holds it twice.
        const std::unique_ptr<TMBInline> held = std::move(woven.held[static_cast<std::size_t>(record.link)]);
        return list.emplace_back(std::move(*held));
    }
    const TMBSlice source = woven.source(record);
    TMBInline& node = list.emplace_back();
    node.kind = modelKind(record.kind);
    node.source = source;
    if (record.kind == WovenKind::text) {
        node.content = source;
        node.text.assignSourceUnits(text.substr(source.begin, source.end - source.begin));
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
    std::vector<std::pair<TMBIndirectVector<TMBInline>*, std::int32_t>> work;
    // The text of the last node while later records join it, written to the node once when the run
    // ends: a node's text is made to its exact size, so it is never grown one record at a time.
    std::u16string joined;
    bool joining = false;
    const auto endJoining = [&] {
        if (joining) {
            TMBInline& last = result.back();
            const std::u16string_view units = text.substr(last.source.begin, last.source.end - last.source.begin);
            if (units == joined)
                last.text.assignSourceUnits(units);
            else
                last.text = joined;
        }
        joining = false;
    };
    for (std::int32_t index = woven.first; index >= 0; index = woven.nodes[static_cast<std::size_t>(index)].next) {
        const WovenNode& record = woven.nodes[static_cast<std::size_t>(index)];
        if (woven.isText(record) && !result.empty() && result.back().kind == TMBInlineKind::text &&
            result.back().source.end == woven.source(record).begin) {
            TMBInline& last = result.back();
            if (!joining)
                joined.assign(last.text.view());
            joining = true;
            last.source.end = woven.source(record).end;
            last.content = last.source;
            if (record.kind == WovenKind::text)
                joined += text.substr(woven.source(record).begin, record.end - record.begin);
            else
                joined += woven.held[static_cast<std::size_t>(record.link)]->text.view();
            continue;
        }
        endJoining();
        TMBInline& node = appendTaken(result, woven, record, text);
        if (WovenInlines::holdsChildren(record) && record.link >= 0)
            work.emplace_back(&node.children, record.link);
    }
    endJoining();
    while (!work.empty()) {
        TMBIndirectVector<TMBInline>& list = *work.back().first;
        const std::int32_t firstChild = work.back().second;
        work.pop_back();
        list.reserve(chainLength(woven, firstChild));
        for (std::int32_t index = firstChild; index >= 0; index = woven.nodes[static_cast<std::size_t>(index)].next) {
            const WovenNode& record = woven.nodes[static_cast<std::size_t>(index)];
            TMBInline& node = appendTaken(list, woven, record, text);
            if (WovenInlines::holdsChildren(record) && record.link >= 0)
                work.emplace_back(&node.children, record.link);
        }
    }
    woven.nodes.release();
    woven.held.clear();
    return result;
}

} // namespace TMB::Loftra::detail
