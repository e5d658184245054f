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

void Weaver::unlinkRun(std::int32_t index)
{
    const WovenNode& run = record(index);
    if (run.link >= 0) {
        record(run.link).nextRun = run.nextRun;
    } else {
        firstRun_ = run.nextRun;
    }
    if (run.nextRun >= 0) {
        record(run.nextRun).link = run.link;
    }
}

void Weaver::resolveEmphasis()
{
    // Where the search for an opener may stop, by character class, closer canOpen and closer length mod 3:
    // everything below failed as an opener for such a closer already. Runs are compared by their
    // records' indices, which follow the source order.
    std::int32_t openersBottom[4][2][3];
    for (auto& byCanOpen : openersBottom) {
        for (auto& byLength : byCanOpen) {
            for (std::int32_t& bottom : byLength) {
                bottom = -1;
            }
        }
    }
    // A run's count of unused delimiters is the length its record still covers.
    const auto count = [](const WovenNode& run) { return run.end - run.begin; };

    std::int32_t closerIndex = firstRun_;
    while (closerIndex >= 0) {
        WovenNode& closerRun = record(closerIndex);
        const DelimiterRun closing = DelimiterRun::unpacked(closerRun.run);
        if (!closing.canClose) {
            closerIndex = closerRun.nextRun;
            continue;
        }
        std::int32_t& bottom =
            openersBottom[characterClass(closing.character)][closing.canOpen ? 1 : 0][closing.lengthModulo3];
        std::int32_t openerIndex = closerRun.link;
        for (; openerIndex >= 0 && openerIndex > bottom; openerIndex = record(openerIndex).link) {
            const WovenNode& candidate = record(openerIndex);
            const DelimiterRun opening = DelimiterRun::unpacked(candidate.run);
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
                if (count(candidate) < 2 || count(closerRun) < 2) {
                    continue;
                }
            } else if (count(candidate) != count(closerRun)) {
                continue;
            }
            break;
        }
        if (openerIndex < 0 || openerIndex <= bottom) {
            bottom = closerRun.link;
            const std::int32_t next = closerRun.nextRun;
            if (!closing.canOpen) {
                unlinkRun(closerIndex);
            }
            closerIndex = next;
            continue;
        }

        WovenNode& openerRun = record(openerIndex);
        const std::uint32_t use = (count(openerRun) >= 2 && count(closerRun) >= 2) ? 2 : 1;
        WovenNode node{.begin = openerRun.end - use,
                       .end = closerRun.begin + use,
                       .kind = kindOf(closing.character, use),
                       .use = static_cast<std::uint8_t>(use)};
        // The records between the runs leave the chain and become the new node's children.
        if (openerRun.next != closerIndex) {
            node.link = openerRun.next;
            record(openerRun.next).previous = -1;
            record(closerRun.previous).next = -1;
            openerRun.next = closerIndex;
            closerRun.previous = openerIndex;
        }
        openerRun.end -= use;
        closerRun.begin += use;
        // Runs between the two are dropped from the chain of runs.
        openerRun.nextRun = closerIndex;
        closerRun.link = openerIndex;

        // The node goes between the runs. A run whose delimiters are all used leaves both chains, and
        // its record is the first one the node may take, so that resolving adds no records.
        std::int32_t before = closerIndex;
        if (count(closerRun) == 0) {
            before = closerRun.next;
            const std::int32_t next = closerRun.nextRun;
            unlinkRun(closerIndex);
            unlinkPending(closerIndex);
            releasePending(closerIndex);
            closerIndex = next;
        }
        if (count(openerRun) == 0) {
            unlinkRun(openerIndex);
            unlinkPending(openerIndex);
            releasePending(openerIndex);
        }
        insertPending(node, before);
    }
}

} // namespace TMB::Loftra::detail
