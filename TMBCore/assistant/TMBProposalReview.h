#pragma once
// The writing document's side of proposal review: its ordered list of pending proposals, the debounced
// rebase onto the document's current text, accepting one part or all parts as one undoable edit with
// journal records, rejecting parts, and undoing or redoing an acceptance together with the proposal's
// state. The document embeds one and implements TMBReviewedDocument for it. Main thread only.

#include "TMBCore/assistant/TMBProposal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

// What review needs of the document that holds the proposals.
class TMBReviewedDocument {
public:
    virtual ~TMBReviewedDocument() = default;
    // The current text as UTF-8, after committing text still held by the document's windows. Throws.
    virtual std::string currentMarkdownData() = 0;
    // The editing session's text as it stands.
    virtual std::string sessionMarkdownData() const = 0;
    // Replaces `range` (UTF-16) by `replacement` as exactly one undo step named `actionName`, refusing
    // (throwing) when the current text is not `expected` or the range is invalid. `companion`, when set,
    // belongs to the same undo step: it runs after the step's text was undone and after it was redone.
    virtual void applyMarkdownData(std::string_view replacement, TMBHunkRange range, std::string_view expected,
                                   const std::string& actionName, std::function<void()> companion) = 0;
    // The list or a listed proposal's parts changed.
    virtual void proposalsDidChange() = 0;
    // Run the review's reconcileProposals once, 0.4 seconds from now on the main loop, replacing a
    // reconcile still waiting; or drop the waiting one.
    virtual void scheduleReconcile() = 0;
    virtual void cancelScheduledReconcile() = 0;
};

// Undo action names of acceptances.
inline constexpr std::string_view TMBAcceptAssistantChangeAction = "Accept Assistant Change";
inline constexpr std::string_view TMBAcceptChangeOnDiskAction = "Accept Change on Disk";

class TMBProposalReview {
public:
    explicit TMBProposalReview(TMBReviewedDocument& document) : document_(document) {}
    TMBProposalReview(const TMBProposalReview&) = delete;
    TMBProposalReview& operator=(const TMBProposalReview&) = delete;

    // Oldest first.
    const std::vector<std::shared_ptr<TMBProposal>>& proposals() const { return proposals_; }
    bool isListed(const std::shared_ptr<TMBProposal>& proposal) const;
    // Lists a new proposal in arrival order, schedules its rebase and announces the change.
    void addProposal(const std::shared_ptr<TMBProposal>& proposal);
    void removeProposal(const std::shared_ptr<TMBProposal>& proposal);
    // The proposal made from the last change on disk; an undone acceptance may list it again.
    void setFileProposal(std::shared_ptr<TMBProposal> proposal) { fileProposal_ = std::move(proposal); }
    const std::shared_ptr<TMBProposal>& fileProposal() const { return fileProposal_; }

    // After reading the file and after every edit, undo and redo: rebase 0.4 s after the last one.
    void scheduleReconcile();
    // Rebases every listed proposal onto the session's text now.
    void reconcileProposals();

    // The part when it is pending; throws TMBMCPError with the sentence that says why it is not.
    TMBProposalPart pendingPart(const std::shared_ptr<TMBProposal>& proposal, std::uint64_t index) const;

    // Each applies the parts as one undo step or throws TMBMCPError with the refusal. An acceptance
    // whose completion record could not be journaled still happens; the answer is then the warning.
    std::optional<std::string> acceptPart(const std::shared_ptr<TMBProposal>& proposal, std::uint64_t index);
    std::optional<std::string> acceptAllParts(const std::shared_ptr<TMBProposal>& proposal);
    void rejectPart(const std::shared_ptr<TMBProposal>& proposal, std::uint64_t index);
    void rejectAllParts(const std::shared_ptr<TMBProposal>& proposal);

private:
    struct Acceptance {
        std::vector<std::uint64_t> parts;
        bool all = false;
        std::string replacement;
        TMBHunkRange range;
        std::string current;
        std::string actionName;
    };
    std::optional<std::string> accept(const std::shared_ptr<TMBProposal>& proposal, const Acceptance& acceptance);
    // Which journal record a rejection writes: one part, or every part of the proposal at once.
    enum class Rejection { onePart, allParts };
    bool reject(const std::shared_ptr<TMBProposal>& proposal, const std::vector<std::uint64_t>& indices,
                Rejection rejection);
    void listProposal(const std::shared_ptr<TMBProposal>& proposal);
    void restoreAcceptance(const std::shared_ptr<TMBProposal>& proposal, TMBProposalSnapshot& snapshot);

    TMBReviewedDocument& document_;
    std::vector<std::shared_ptr<TMBProposal>> proposals_;
    std::shared_ptr<TMBProposal> fileProposal_;
};

} // namespace TMB::Loftra
