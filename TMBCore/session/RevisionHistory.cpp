// The undo history as two shared immutable stacks.

#include "TMBCore/session/TMBRevisionHistory.h"

#include <utility>

namespace TMB::Loftra {

TMBRevisionHistory::Link::Link(std::shared_ptr<const TMBRevision> value, std::shared_ptr<Link> rest)
    : revision(std::move(value)), next(std::move(rest))
{
}

TMBRevisionHistory::Link::~Link()
{
    // Letting `next` die on its own would destroy the chain recursively, one frame per revision.
    std::shared_ptr<Link> rest = std::move(next);
    // A count of one means this walk is the sole owner. It stops at the first link that something
    // else still holds.
    while (rest && rest.use_count() == 1) {
        // Taking `next` out first leaves the link freed below without a tail, so its own
        // destructor ends at once.
        std::shared_ptr<Link> after = std::move(rest->next);
        rest = std::move(after);
    }
}

std::shared_ptr<TMBRevisionHistory::Link> TMBRevisionHistory::push(std::shared_ptr<const TMBRevision> revision,
                                                                   std::shared_ptr<Link> rest)
{
    return std::make_shared<Link>(std::move(revision), std::move(rest));
}

// Moved-from stacks are null, so their counts must drop to 0 too; a stale count would send at()
// down a null chain.
TMBRevisionHistory::TMBRevisionHistory(TMBRevisionHistory&& other) noexcept
    : applied(std::move(other.applied)),
      undone(std::move(other.undone)),
      appliedCount(std::exchange(other.appliedCount, 0)),
      undoneCount(std::exchange(other.undoneCount, 0))
{
}

TMBRevisionHistory& TMBRevisionHistory::operator=(TMBRevisionHistory&& other) noexcept
{
    applied = std::move(other.applied);
    undone = std::move(other.undone);
    appliedCount = std::exchange(other.appliedCount, 0);
    undoneCount = std::exchange(other.undoneCount, 0);
    return *this;
}

// With three applied and two undone, index 0 takes two steps down `applied`, index 2 none, and
// index 3 is the top of `undone`. The index must be below the sum of both counts, since the walk
// has no end check.
const TMBRevision& TMBRevisionHistory::at(std::uint64_t index) const
{
    // Applied entries stand newest first; undone entries stand next-to-redo first, which is oldest first.
    if (index < appliedCount) {
        const Link* link = applied.get();
        for (std::uint64_t step = appliedCount - 1; step > index; --step)
            link = link->next.get();
        return *link->revision;
    }
    const Link* link = undone.get();
    for (std::uint64_t step = appliedCount; step < index; ++step)
        link = link->next.get();
    return *link->revision;
}

void TMBRevisionHistory::record(TMBRevision revision)
{
    applied = push(std::make_shared<const TMBRevision>(std::move(revision)), std::move(applied));
    undone.reset();
    ++appliedCount;
    undoneCount = 0;
}

// Needs an applied entry. The revision is shared, but `undone` gets a fresh link because its
// `next` differs.
void TMBRevisionHistory::stepBack()
{
    std::shared_ptr<Link> top = applied;
    undone = push(top->revision, std::move(undone));
    applied = top->next;
    --appliedCount;
    ++undoneCount;
}

void TMBRevisionHistory::stepForward()
{
    std::shared_ptr<Link> top = undone;
    applied = push(top->revision, std::move(applied));
    undone = top->next;
    --undoneCount;
    ++appliedCount;
}

// Needs an applied entry. The old link may be shared, so a changed copy of the revision goes into
// a new link over the same `next`; counts and redo entries stay.
void TMBRevisionHistory::rewriteLastAfter(TMBSelectionSet after)
{
    TMBRevision rewritten = *applied->revision;
    rewritten.after = std::move(after);
    applied = push(std::make_shared<const TMBRevision>(std::move(rewritten)), applied->next);
}

void TMBRevisionHistory::clear()
{
    *this = TMBRevisionHistory();
}

} // namespace TMB::Loftra
