#pragma once
// The linear undo history of one buffer. Every candidate edit copies the session, so copying the
// history must not depend on its length: applied and undone revisions are kept as two immutable
// linked stacks that copies share, and each step allocates one small link.

#include "TMBCore/session/TMBSelection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace TMB::Loftra {

// One undo record.
struct TMBRevision {
    TMBSlice slice;          // the replaced range in the text before the change
    std::u16string removed;  // what stood in slice
    std::u16string inserted; // what was put in its place
    TMBSelectionSet before;
    TMBSelectionSet after;
};

class TMBRevisionHistory {
public:
    TMBRevisionHistory() = default;
    TMBRevisionHistory(const TMBRevisionHistory&) = default;
    TMBRevisionHistory& operator=(const TMBRevisionHistory&) = default;
    // A moved-from history is empty.
    TMBRevisionHistory(TMBRevisionHistory&& other) noexcept;
    TMBRevisionHistory& operator=(TMBRevisionHistory&& other) noexcept;

    // The number of applied entries; entries from here on are the redo tail.
    std::uint64_t cursor() const { return appliedCount; }
    std::uint64_t size() const { return appliedCount + undoneCount; }
    // Entry `index`, oldest first; walks the stack, so meant for inspection rather than inner loops.
    const TMBRevision& at(std::uint64_t index) const;

    // The entry just below the cursor (what undo applies) and the one at the cursor (what redo applies).
    const TMBRevision& lastApplied() const { return *applied->revision; }
    const TMBRevision& nextUndone() const { return *undone->revision; }

    // Records a revision at the cursor, dropping the redo tail.
    void record(TMBRevision revision);
    void stepBack();
    void stepForward();
    // Replaces the `after` selection of the entry just below the cursor.
    void rewriteLastAfter(TMBSelectionSet after);
    void clear();

private:
    struct Link {
        std::shared_ptr<const TMBRevision> revision;
        std::shared_ptr<Link> next;
        Link(std::shared_ptr<const TMBRevision> value, std::shared_ptr<Link> rest);
        ~Link(); // unlinks iteratively, so a long history never recurses on destruction
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
    };
    static std::shared_ptr<Link> push(std::shared_ptr<const TMBRevision> revision, std::shared_ptr<Link> rest);

    std::shared_ptr<Link> applied; // newest applied first
    std::shared_ptr<Link> undone;  // next to redo first
    std::uint64_t appliedCount = 0;
    std::uint64_t undoneCount = 0;
};

} // namespace TMB::Loftra
