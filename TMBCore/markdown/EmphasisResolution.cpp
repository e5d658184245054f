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

WovenKind kindOf(char16_t c, std::uint32_t use)
{
    if (c == u'=') {
        return WovenKind::highlight;
    }
    if (c == u'~') {
        return WovenKind::strikethrough;
    }
    return use == 2 ? WovenKind::strong : WovenKind::emphasis;
}

} // namespace

void Weaver::unlink(std::int32_t index)
{
    Delimiter& entry = delimiters_[static_cast<std::size_t>(index)];
    if (entry.previous >= 0) {
        delimiters_[static_cast<std::size_t>(entry.previous)].next = entry.next;
    } else {
        firstDelimiter_ = entry.next;
    }
    if (entry.next >= 0) {
        delimiters_[static_cast<std::size_t>(entry.next)].previous = entry.previous;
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
    // A run's count of unused delimiters is the length its record still covers.
    const auto count = [this](const Delimiter& delimiter) {
        const WovenNode& run = record(delimiter.entry);
        return run.end - run.begin;
    };

    std::int32_t closerIndex = firstDelimiter_;
    while (closerIndex >= 0) {
        Delimiter& closer = delimiters_[static_cast<std::size_t>(closerIndex)];
        const DelimiterRun closing = DelimiterRun::unpacked(record(closer.entry).run);
        if (!closing.canClose) {
            closerIndex = closer.next;
            continue;
        }
        std::int32_t& bottom =
            openersBottom[characterClass(closing.character)][closing.canOpen ? 1 : 0][closing.lengthModulo3];
        std::int32_t openerIndex = closer.previous;
        for (; openerIndex >= 0 && openerIndex > bottom;
             openerIndex = delimiters_[static_cast<std::size_t>(openerIndex)].previous) {
            const Delimiter& candidate = delimiters_[static_cast<std::size_t>(openerIndex)];
            const DelimiterRun opening = DelimiterRun::unpacked(record(candidate.entry).run);
            if (opening.character != closing.character || !opening.canOpen) {
                continue;
            }
            if (closing.character == u'*' || closing.character == u'_') {
                const bool mayBlock = closing.canOpen || opening.canClose;
                if (mayBlock && (opening.lengthModulo3 + closing.lengthModulo3) % 3 == 0 &&
                    !(opening.lengthModulo3 == 0 && closing.lengthModulo3 == 0)) {
                    continue;
                }
            } else if (closing.character == u'=') {
                if (count(candidate) < 2 || count(closer) < 2) {
                    continue;
                }
            } else if (count(candidate) != count(closer)) {
                continue;
            }
            break;
        }
        if (openerIndex < 0 || openerIndex <= bottom) {
            bottom = closer.previous;
            const std::int32_t next = closer.next;
            if (!closing.canOpen) {
                unlink(closerIndex);
            }
            closerIndex = next;
            continue;
        }

        Delimiter& opener = delimiters_[static_cast<std::size_t>(openerIndex)];
        const std::uint32_t use = (count(opener) >= 2 && count(closer) >= 2) ? 2 : 1;
        WovenNode& openerRun = record(opener.entry);
        WovenNode& closerRun = record(closer.entry);
        WovenNode node{.begin = openerRun.end - use,
                       .end = closerRun.begin + use,
                       .kind = kindOf(closing.character, use),
                       .use = static_cast<std::uint8_t>(use)};
        // The records between the runs leave the chain and become the new node's children.
        if (openerRun.next != closer.entry) {
            node.link = openerRun.next;
            record(openerRun.next).previous = -1;
            record(closerRun.previous).next = -1;
            openerRun.next = closer.entry;
            closerRun.previous = opener.entry;
        }
        openerRun.end -= use;
        closerRun.begin += use;
        // Delimiter runs between the two are dropped from the delimiter chain.
        opener.next = closerIndex;
        closer.previous = openerIndex;

        // The node goes between the runs. A run whose delimiters are all used leaves the chain, and
        // its record is the first one the node may take, so that resolving adds no records.
        std::int32_t before = closer.entry;
        if (closerRun.begin == closerRun.end) {
            before = closerRun.next;
            unlinkPending(closer.entry);
            releasePending(closer.entry);
            const std::int32_t next = closer.next;
            unlink(closerIndex);
            closerIndex = next;
        }
        if (openerRun.begin == openerRun.end) {
            unlinkPending(opener.entry);
            releasePending(opener.entry);
            unlink(openerIndex);
        }
        insertPending(node, before);
    }
}

} // namespace TMB::Loftra::detail
