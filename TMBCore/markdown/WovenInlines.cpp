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

bool isTextLeaf(const TMBInline& node)
{
    return node.kind == TMBInlineKind::text && node.children.empty();
}

// Builds the model nodes of one woven slice (see toInlines). A text leaf's text is written once,
// when nothing more joins it: while every part it joins reads as the units it covers, its text is
// those units, and no text of its own is built.
class NodeMaker {
public:
    NodeMaker(WovenInlines& woven, std::u16string_view text, LeafText leafText)
        : woven_(woven), text_(text), leafText_(leafText)
    {
    }

    std::vector<TMBInline> make()
    {
        std::vector<TMBInline> result;
        result.reserve(topLevelCount());
        for (std::int32_t index = woven_.first; index >= 0; index = next(index)) {
            const WovenNode& record = woven_.nodes[static_cast<std::size_t>(index)];
            if (woven_.isText(record) && !result.empty() && result.back().kind == TMBInlineKind::text &&
                result.back().source.end == woven_.source(record).begin) {
                join(result.back(), record);
                continue;
            }
            endRun(result);
            const TMBInline& node = append(result, record);
            if (node.kind == TMBInlineKind::text)
                startRun(record);
        }
        endRun(result);
        // Each list of children is reserved to its length, so the nodes already in a list stay where
        // they are while their own children are filled.
        while (!work_.empty()) {
            TMBIndirectVector<TMBInline>& list = *work_.back().first;
            const std::int32_t firstChild = work_.back().second;
            work_.pop_back();
            list.reserve(chainLength(woven_, firstChild));
            for (std::int32_t index = firstChild; index >= 0; index = next(index)) {
                const WovenNode& record = woven_.nodes[static_cast<std::size_t>(index)];
                TMBInline& node = append(list, record);
                if (writesText(record, node) && !finishLeaf(node))
                    list.pop_back();
            }
        }
        return result;
    }

private:
    std::int32_t next(std::int32_t index) const { return woven_.nodes[static_cast<std::size_t>(index)].next; }
    std::u16string_view units(TMBSlice slice) const { return text_.substr(slice.begin, slice.end - slice.begin); }

    // Adjacent text joins into one node, so the result holds one node per record that does not join.
    std::size_t topLevelCount() const
    {
        std::size_t count = 0;
        const WovenNode* previous = nullptr;
        for (std::int32_t index = woven_.first; index >= 0; index = next(index)) {
            const WovenNode& record = woven_.nodes[static_cast<std::size_t>(index)];
            if (!(previous && woven_.isText(*previous) && woven_.isText(record) && previous->end == record.begin))
                ++count;
            previous = &record;
        }
        return count;
    }

    // Appends the model node of one record, made in place; a text record's text is written later
    // (finishLeaf), an emphasis node's children are filled in later.
    template <typename List>
    TMBInline& append(List& list, const WovenNode& record)
    {
        if (record.kind == WovenKind::held) {
            // The node leaves the store, which keeps only an empty node, so memory never holds it twice.
            return list.emplace_back(std::move(woven_.held[static_cast<std::size_t>(record.link)]));
        }
        const TMBSlice source = woven_.source(record);
        TMBInline& node = list.emplace_back();
        node.kind = modelKind(record.kind);
        node.source = source;
        if (record.kind == WovenKind::text) {
            node.content = source;
        } else if (record.kind == WovenKind::softBreak || record.kind == WovenKind::hardBreak) {
            node.content = {source.begin + record.use, source.end};
            node.text.assign(u"\n");
        } else {
            node.content = {source.begin + record.use, source.end - record.use};
            if (record.link >= 0) {
                // Emphasis comes a few at a time: room for several lists at once.
                constexpr std::size_t firstRoom = 8;
                if (work_.empty())
                    work_.reserve(firstRoom);
                work_.emplace_back(&node.children, record.link);
            }
        }
        return node;
    }

    // Whether the node's text is written here: a text record's always, a held leaf's only where
    // leaves take the units they cover.
    bool writesText(const WovenNode& record, const TMBInline& node) const
    {
        return record.kind == WovenKind::text || (leafText_ == LeafText::covered && isTextLeaf(node));
    }

    // Writes a text leaf's text from the units it covers; whether the leaf stays (where leaves take
    // the units they cover, one that covers none goes).
    bool finishLeaf(TMBInline& node) const
    {
        if (leafText_ == LeafText::joined) {
            node.text.assignSourceUnits(units(node.source));
            return true;
        }
        if (node.content.begin >= node.content.end)
            return false;
        node.source = node.content;
        node.text.assignSourceUnits(units(node.content));
        return true;
    }

    // A text node was appended at the top level: later text records may join it.
    void startRun(const WovenNode& record)
    {
        running_ = true;
        ownText_ = record.kind == WovenKind::held;
        joinedAny_ = false;
        fromUnits_ = true;
    }

    void join(TMBInline& last, const WovenNode& record)
    {
        const TMBSlice source = woven_.source(record);
        if (leafText_ == LeafText::joined) {
            if (!joinedAny_ && ownText_ && last.text != units(last.source)) {
                fromUnits_ = false;
                joined_.assign(last.text.view());
            }
            const std::u16string_view part = record.kind == WovenKind::held
                                                 ? woven_.held[static_cast<std::size_t>(record.link)].text.view()
                                                 : units(source);
            if (fromUnits_ && part != units(source)) {
                fromUnits_ = false;
                joined_.assign(units({last.source.begin, source.begin}));
            }
            if (!fromUnits_)
                joined_ += part;
        }
        joinedAny_ = true;
        last.source.end = source.end;
        last.content = last.source;
    }

    void endRun(std::vector<TMBInline>& result)
    {
        if (!running_)
            return;
        running_ = false;
        TMBInline& last = result.back();
        if (leafText_ == LeafText::covered) {
            if (isTextLeaf(last) && !finishLeaf(last))
                result.pop_back();
        } else if (!joinedAny_) {
            if (!ownText_)
                finishLeaf(last);
        } else if (fromUnits_) {
            finishLeaf(last);
        } else {
            const std::u16string_view covered = units(last.source);
            if (covered == joined_)
                last.text.assignSourceUnits(covered);
            else
                last.text = joined_;
        }
    }

    WovenInlines& woven_;
    std::u16string_view text_;
    LeafText leafText_;
    // Lists still to fill from a chain of children.
    std::vector<std::pair<TMBIndirectVector<TMBInline>*, std::int32_t>> work_;
    // The top level's last node is text that later records may join: whether it is a held node with a
    // text of its own, whether anything joined it, and whether every part so far reads as its units.
    bool running_ = false;
    bool ownText_ = false;
    bool joinedAny_ = false;
    bool fromUnits_ = true;
    // The run's text, built only once a part does not read as the units it covers.
    std::u16string joined_;
};

} // namespace

std::vector<TMBInline> toInlines(WovenInlines&& woven, std::u16string_view text, LeafText leafText)
{
    std::vector<TMBInline> result = NodeMaker(woven, text, leafText).make();
    woven.nodes.release();
    woven.held.clear();
    return result;
}

} // namespace TMB::Loftra::detail
