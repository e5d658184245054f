// Pairs the delimiter runs of one weaver into emphasis, strong, strikethrough and highlight nodes.

#include "TMBCore/markdown/InlineWeaving.h"

namespace TMB::Loftra::detail {

namespace {

int characterClass(char16_t c)
{
    switch (c) {
    case u'*':
        return 0;
    case u'_':
        return 1;
    case u'~':
        return 2;
    default:
        return 3;
    }
}

TMBInlineKind kindOf(char16_t c, std::uint64_t use)
{
    if (c == u'=') {
        return TMBInlineKind::highlight;
    }
    if (c == u'~') {
        return TMBInlineKind::strikethrough;
    }
    return use == 2 ? TMBInlineKind::strong : TMBInlineKind::emphasis;
}

} // namespace

void Weaver::unlink(std::int32_t index)
{
    Delimiter& record = delimiters_[index];
    if (record.previous >= 0) {
        delimiters_[record.previous].next = record.next;
    } else {
        firstDelimiter_ = record.next;
    }
    if (record.next >= 0) {
        delimiters_[record.next].previous = record.previous;
    }
}

void Weaver::resolveEmphasis()
{
    // Where the search for an opener may stop, by character class, closer canOpen and closer length mod 3:
    // everything below failed as an opener for such a closer already.
    std::int32_t openersBottom[4][2][3];
    for (auto& byCanOpen : openersBottom) {
        for (auto& byLength : byCanOpen) {
            for (std::int32_t& bottom : byLength) {
                bottom = -1;
            }
        }
    }

    std::int32_t closerIndex = firstDelimiter_;
    while (closerIndex >= 0) {
        Delimiter& closer = delimiters_[closerIndex];
        if (!closer.canClose) {
            closerIndex = closer.next;
            continue;
        }
        std::int32_t& bottom =
            openersBottom[characterClass(closer.character)][closer.canOpen ? 1 : 0][closer.length % 3];
        std::int32_t openerIndex = closer.previous;
        for (; openerIndex >= 0 && openerIndex > bottom; openerIndex = delimiters_[openerIndex].previous) {
            const Delimiter& candidate = delimiters_[openerIndex];
            if (candidate.character != closer.character || !candidate.canOpen) {
                continue;
            }
            if (closer.character == u'*' || closer.character == u'_') {
                const bool mayBlock = closer.canOpen || candidate.canClose;
                const std::uint64_t sum = candidate.length + closer.length;
                if (mayBlock && sum % 3 == 0 && !(candidate.length % 3 == 0 && closer.length % 3 == 0)) {
                    continue;
                }
            } else if (closer.character == u'=') {
                if (candidate.count < 2 || closer.count < 2) {
                    continue;
                }
            } else if (candidate.count != closer.count) {
                continue;
            }
            break;
        }
        if (openerIndex < 0 || openerIndex <= bottom) {
            bottom = closer.previous;
            const std::int32_t next = closer.next;
            if (!closer.canOpen) {
                unlink(closerIndex);
            }
            closerIndex = next;
            continue;
        }

        Delimiter& opener = delimiters_[openerIndex];
        const std::uint64_t use = (opener.count >= 2 && closer.count >= 2) ? 2 : 1;
        PendingInline& openerRun = pending_[static_cast<std::size_t>(opener.entry)];
        PendingInline& closerRun = pending_[static_cast<std::size_t>(closer.entry)];
        TMBInline node;
        node.kind = kindOf(closer.character, use);
        node.source = {openerRun.source.end - use, closerRun.source.begin + use};
        node.content = {openerRun.source.end, closerRun.source.begin};
        std::size_t between = 0;
        for (std::int32_t entry = openerRun.next; entry != closer.entry; entry = pending_[entry].next) {
            ++between;
        }
        node.children.reserve(between);
        for (std::int32_t entry = openerRun.next; entry != closer.entry; entry = pending_[entry].next) {
            node.children.push_back(takePending(entry));
        }
        // The records between the runs leave the chain; the new node takes their place, in the first
        // of those records when there is one, so resolving adds no records. Each run gives up the
        // delimiters it used (its text is read from its slice).
        const std::int32_t firstBetween = openerRun.next;
        openerRun.next = closer.entry;
        closerRun.previous = opener.entry;
        openerRun.source.end -= use;
        closerRun.source.begin += use;
        if (firstBetween != closer.entry) {
            PendingInline& reused = pending_[static_cast<std::size_t>(firstBetween)];
            reused = {.source = node.source, .held = static_cast<std::int32_t>(held_.size())};
            held_.push_back(std::make_unique<TMBInline>(std::move(node)));
            reused.previous = opener.entry;
            reused.next = closer.entry;
            openerRun.next = firstBetween;
            closerRun.previous = firstBetween;
        } else {
            holdPending(std::move(node), closer.entry);
        }

        // Records between the two are dropped from the chain.
        opener.next = closerIndex;
        closer.previous = openerIndex;

        opener.count -= use;
        closer.count -= use;
        if (opener.count == 0) {
            unlinkPending(opener.entry);
            unlink(openerIndex);
        }
        if (closer.count == 0) {
            unlinkPending(closer.entry);
            const std::int32_t next = closer.next;
            unlink(closerIndex);
            closerIndex = next;
        }
    }
}

} // namespace TMB::Loftra::detail
