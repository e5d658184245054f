#pragma once
// A proposed edit of one document that the writer has not accepted yet, split into reviewable parts
// (the change hunks between its base and its target). The document moves pending parts onto every new
// text it gets; a part whose lines the writer changed meanwhile becomes conflicted. Plain model
// objects on the main thread: they never touch a document.

#include "TMBCore/markdown/TMBChangeHunks.h"
#include "TMBCore/markdown/TMBProposalKinds.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

// Where a conflicted part sits when the new text could not even be decoded.
inline constexpr std::uint64_t TMBUnknownLocation = std::numeric_limits<std::int64_t>::max();

struct TMBProposalPart {
    std::uint64_t index = 0; // position in the proposal's parts; never changes
    TMBHunkRange range;      // UTF-16 range in the proposal's current base (pending parts); where a conflict is
    std::string data;        // UTF-8 replacement
    std::u16string label;
    TMBPartState state = TMBPartState::pending;

    TMBProposalPart withRange(TMBHunkRange newRange, TMBPartState newState) const;
    friend bool operator==(const TMBProposalPart&, const TMBProposalPart&) = default;
};

// By location; at the same location the empty part first; otherwise by index.
std::strong_ordering TMBProposalPartOrder(const TMBProposalPart& first, const TMBProposalPart& second);

struct TMBProposalSnapshot {
    std::string base;
    std::vector<TMBProposalPart> parts;
};

struct TMBProposalOrigin {
    TMBProposalSource kind = TMBProposalSource::assistant;
    std::string name;    // the client's name, or "File on disk"
    std::string version; // the client's version, or a version text of the file
    std::string actionName;
};

// Writes one record about the proposal to the operations journal; throws TMBMCPError when it cannot.
using TMBProposalJournal = std::function<void(const nlohmann::json& record)>;

class TMBProposal {
public:
    // Nothing when either text is not UTF-8, the range lies outside the base or splits a surrogate pair,
    // or the edit changes nothing.
    static std::shared_ptr<TMBProposal> make(std::string_view baseData, TMBHunkRange range,
                                             std::string_view replacementData, TMBProposalOrigin origin);

    const std::string& uuid() const { return uuid_; }
    const std::string& operationUUID() const { return uuid_; }
    TMBProposalSource sourceKind() const { return origin_.kind; }
    const std::string& sourceName() const { return origin_.name; }
    const std::string& sourceVersion() const { return origin_.version; }
    const std::string& actionName() const { return origin_.actionName; }
    std::chrono::system_clock::time_point receivedAt() const { return receivedAt_; }
    const std::string& baseData() const { return base_; }
    const std::string& targetData() const { return target_; }
    const std::vector<TMBProposalPart>& parts() const { return parts_; }
    const TMBProposalJournal& journal() const { return journal_; }
    void setJournal(TMBProposalJournal journal) { journal_ = std::move(journal); }

    // No part pending or conflicted (also when there are no parts).
    bool isResolved() const;
    // What the proposal keeps in memory: base plus target bytes.
    std::size_t retainedByteCount() const { return base_.size() + target_.size(); }
    std::vector<TMBProposalPart> pendingPartsInOrder() const;

    // Moves the pending parts onto `data`; false (and nothing changes) when it equals the base.
    bool rebaseOntoData(std::string_view data);
    // The pending part `index` was applied and the document's text is now `resultData`.
    void didAcceptPart(std::uint64_t index, std::string_view resultData);
    void didAcceptPendingParts(std::string_view resultData);
    // True when the part was pending or conflicted and is now rejected.
    bool rejectPart(std::uint64_t index);

    TMBProposalSnapshot snapshot() const { return {base_, parts_}; }
    // Back to `snapshot`, keeping every rejection made since it was taken.
    void restoreSnapshot(const TMBProposalSnapshot& snapshot);

private:
    TMBProposal() = default;
    void rebuildTarget();

    std::string base_;
    std::string target_;
    std::vector<TMBProposalPart> parts_;
    std::string uuid_;
    TMBProposalOrigin origin_;
    std::chrono::system_clock::time_point receivedAt_;
    TMBProposalJournal journal_;
};

} // namespace TMB::Loftra
