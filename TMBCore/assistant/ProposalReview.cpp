// Review of a document's proposals: every action first rebases the proposals onto the current text, so
// a part the writer changed meanwhile is refused as conflicted instead of overwriting the writer's
// words. An acceptance is journaled before the text changes (a journal that cannot record refuses it)
// and again after, and it is one undo step together with the proposal's state.

#include "TMBCore/assistant/TMBProposalReview.h"

#include "TMBCore/assistant/TMBMCPError.h"
#include "TMBCore/assistant/TMBMCPJournal.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <algorithm>

namespace TMB::Loftra {

namespace {

const char* const changedByBothOnDisk = "You also changed these lines. Reject this change to keep your version.";
const char* const changedSinceProposal =
    "You changed these lines after the proposal arrived. Reject this change, or ask for a new proposal.";
const char* const noLongerPendingChange = "This change is no longer pending.";
const char* const conflictWithDisk =
    "You changed lines the file on disk also changes. Reject those changes before accepting the rest.";
const char* const conflictWithProposal =
    "You changed lines this proposal also changes. Reject those changes before accepting the rest.";
const char* const nothingPending = "No changes in this proposal are pending.";
// accept returns this as a warning instead of throwing it, because by then the text has already
// changed.
const char* const acceptedButUnrecorded =
    "The change was accepted, but it could not be recorded in the assistant activity. Undo is available; the "
    "document has not been saved.";

// Picks the wording, the journal kind and the action name, and in restoreAcceptance decides
// whether an undone proposal may be listed again.
bool fromDisk(const TMBProposal& proposal)
{
    return proposal.sourceKind() == TMBProposalSource::fileOnDisk;
}

nlohmann::json indexList(const std::vector<std::uint64_t>& indices)
{
    return nlohmann::json(indices);
}

} // namespace

// Compares pointers, so two proposals with equal contents are still different entries.
bool TMBProposalReview::isListed(const std::shared_ptr<TMBProposal>& proposal) const
{
    return std::find(proposals_.begin(), proposals_.end(), proposal) != proposals_.end();
}

void TMBProposalReview::listProposal(const std::shared_ptr<TMBProposal>& proposal)
{
    // After every listed proposal not received later, so equal dates keep their arrival order.
    const auto place = std::find_if(proposals_.begin(), proposals_.end(),
                                    [&](const auto& listed) { return listed->receivedAt() > proposal->receivedAt(); });
    proposals_.insert(place, proposal);
}

// Null and already listed proposals are ignored. Rebasing is left to the scheduled reconcile, so
// until then the new proposal's ranges still refer to its own base.
void TMBProposalReview::addProposal(const std::shared_ptr<TMBProposal>& proposal)
{
    if (!proposal || isListed(proposal))
        return;
    listProposal(proposal);
    scheduleReconcile();
    document_.proposalsDidChange();
}

void TMBProposalReview::removeProposal(const std::shared_ptr<TMBProposal>& proposal)
{
    const auto found = std::find(proposals_.begin(), proposals_.end(), proposal);
    if (found == proposals_.end())
        return;
    proposals_.erase(found);
    document_.proposalsDidChange();
}

void TMBProposalReview::scheduleReconcile()
{
    if (!proposals_.empty())
        document_.scheduleReconcile();
}

// Cancels the scheduled run first, since this one does its work. Callers that act on a part must
// fetch it again afterwards, as its range and state may have changed.
void TMBProposalReview::reconcileProposals()
{
    document_.cancelScheduledReconcile();
    if (proposals_.empty())
        return;
    const std::string text = document_.sessionMarkdownData();
    bool changed = false;
    // The rebase stands left of || on purpose: the other way round, the first changed proposal
    // would keep the later ones from being rebased.
    for (const auto& proposal : proposals_)
        changed = proposal->rebaseOntoData(text) || changed;
    if (changed)
        document_.proposalsDidChange();
}

// Returns a copy, because rebasing and accepting replace the proposal's list of parts. A
// conflicted part gets a message that tells the writer what to do; an unlisted proposal, a bad
// index or a decided part gets the general one.
TMBProposalPart TMBProposalReview::pendingPart(const std::shared_ptr<TMBProposal>& proposal, std::uint64_t index) const
{
    if (!isListed(proposal) || index >= proposal->parts().size())
        throw TMBMCPError(noLongerPendingChange);
    const TMBProposalPart& part = proposal->parts()[index];
    switch (part.state) {
    case TMBPartState::pending:
        return part;
    case TMBPartState::conflicted:
        throw TMBMCPError(fromDisk(*proposal) ? changedByBothOnDisk : changedSinceProposal);
    default:
        throw TMBMCPError(noLongerPendingChange);
    }
}

std::optional<std::string> TMBProposalReview::acceptPart(const std::shared_ptr<TMBProposal>& proposal,
                                                         std::uint64_t index)
{
    // Checked twice: here to refuse early, and again after reconciling, which may have turned the
    // part into a conflict. Just the second copy has the range that fits the current text.
    pendingPart(proposal, index);
    std::string current = document_.currentMarkdownData();
    reconcileProposals();
    const TMBProposalPart part = pendingPart(proposal, index);
    return accept(proposal, {.parts = {index},
                             .all = false,
                             .replacement = part.data,
                             .range = part.range,
                             .current = std::move(current),
                             .actionName = std::string(fromDisk(*proposal) ? TMBAcceptChangeOnDiskAction
                                                                           : TMBAcceptAssistantChangeAction)});
}

// Accepts the pending parts as one replacement, so they make one undo step. A single conflicted
// part refuses the whole acceptance before anything is journaled or changed.
std::optional<std::string> TMBProposalReview::acceptAllParts(const std::shared_ptr<TMBProposal>& proposal)
{
    if (!isListed(proposal))
        throw TMBMCPError(TMBProposalNoLongerPending);
    std::string current = document_.currentMarkdownData();
    reconcileProposals();
    std::vector<std::uint64_t> indices;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    for (const TMBProposalPart& part : proposal->parts()) {
        if (part.state == TMBPartState::conflicted) {
            throw TMBMCPError(fromDisk(*proposal) ? conflictWithDisk : conflictWithProposal);
        }
        if (part.state != TMBPartState::pending)
            continue;
        // An empty `indices` marks the first pending part, so the push_back has to stay after both
        // lines. The result is the smallest range that covers all pending parts.
        start = indices.empty() ? part.range.location : std::min(start, part.range.location);
        end = indices.empty() ? part.range.location + part.range.length
                              : std::max(end, part.range.location + part.range.length);
        indices.push_back(part.index);
    }
    if (indices.empty())
        throw TMBMCPError(nothingPending);
    const std::u16string target = TMBFromUTF8(proposal->targetData());
    const auto growth =
        static_cast<std::int64_t>(target.size()) - static_cast<std::int64_t>(TMBFromUTF8(current).size());
    // Current text and target differ only between `start` and `end`, so the difference in total
    // length belongs to that stretch. With parts [2, 4) and [10, 10) the range is [2, 10); if the
    // target is 3 units longer, 8 + 3 = 11 units are taken from position 2, unchanged text between
    // the parts included.
    const auto replacementLength = static_cast<std::size_t>(static_cast<std::int64_t>(end - start) + growth);
    return accept(proposal, {.parts = std::move(indices),
                             .all = true,
                             .replacement = TMBToUTF8(std::u16string_view(target).substr(start, replacementLength)),
                             .range = {.location = start, .length = end - start},
                             .current = std::move(current),
                             .actionName = proposal->actionName()});
}

// The order matters: journal "prepared", take the snapshot, change the text, update the proposal,
// journal the outcome, then unlist and notify. Returns a warning if just the last record failed,
// and throws if the text was not changed.
std::optional<std::string> TMBProposalReview::accept(const std::shared_ptr<TMBProposal>& proposal,
                                                     const Acceptance& acceptance)
{
    nlohmann::json record = {{"kind", fromDisk(*proposal) ? "file-edit" : "mcp-edit"},
                             {"stage", "prepared"},
                             {"baseData", TMBMCPBytes(acceptance.current)},
                             {"replacementData", TMBMCPBytes(acceptance.replacement)},
                             {"rangeStart", acceptance.range.location},
                             {"rangeLength", acceptance.range.length}};
    if (acceptance.all) {
        record["parts"] = indexList(acceptance.parts);
    } else {
        record["part"] = acceptance.parts.front();
    }
    const TMBProposalJournal& journal = proposal->journal();
    if (journal)
        journal(record); // a journal that cannot record refuses the acceptance before any change

    // Taken before the change, so it holds the parts as still pending. It is shared because
    // restoreAcceptance swaps its content at each undo and redo, and the callback's own pointer to
    // the proposal keeps that alive after it leaves the list.
    auto snapshot = std::make_shared<TMBProposalSnapshot>(proposal->snapshot());
    try {
        document_.applyMarkdownData(acceptance.replacement, acceptance.range, acceptance.current, acceptance.actionName,
                                    [this, proposal, snapshot] { restoreAcceptance(proposal, *snapshot); });
    } catch (...) {
        // The proposal has not been touched yet, so its parts stay pending and can be accepted
        // later. The original exception goes on to the caller, even if this record fails as well.
        record["stage"] = "refused";
        if (journal) {
            try {
                journal(record);
            } catch (const std::exception&) {
                // The refusal itself is what the writer needs to hear about.
            }
        }
        throw;
    }

    // Read back from the document, so that the proposal's new base equals the session text and the
    // next reconcile finds nothing to rebase unless the text has changed again.
    const std::string result = document_.sessionMarkdownData();
    if (acceptance.all) {
        proposal->didAcceptPendingParts(result);
    } else {
        proposal->didAcceptPart(acceptance.parts.front(), result);
    }
    // The same record is reused, so the second entry repeats the range and the parts of the
    // prepared one and adds the result.
    record["resultData"] = TMBMCPBytes(result);
    record["stage"] = "applied";
    std::optional<std::string> warning;
    if (journal) {
        // An exception here would tell the writer that the acceptance failed although the text has
        // changed, so it is turned into a warning.
        try {
            journal(record);
        } catch (const std::exception&) {
            warning = acceptedButUnrecorded;
        }
    }
    // Once no part is pending or conflicted there is nothing left to review; undo can list the
    // proposal again through restoreAcceptance.
    if (proposal->isResolved()) {
        const auto found = std::find(proposals_.begin(), proposals_.end(), proposal);
        if (found != proposals_.end())
            proposals_.erase(found);
    }
    document_.proposalsDidChange();
    return warning;
}

// Reconciles first, so that the recorded base is the current text. An unlisted proposal skips that
// step and is refused.
void TMBProposalReview::rejectPart(const std::shared_ptr<TMBProposal>& proposal, std::uint64_t index)
{
    if (isListed(proposal))
        reconcileProposals();
    if (!isListed(proposal) || !reject(proposal, {index}, Rejection::onePart))
        throw TMBMCPError(noLongerPendingChange);
}

void TMBProposalReview::rejectAllParts(const std::shared_ptr<TMBProposal>& proposal)
{
    if (!isListed(proposal))
        throw TMBMCPError(nothingPending);
    reconcileProposals();
    std::vector<std::uint64_t> indices;
    // Passes on the index of every part, decided ones included; reject() leaves those out, and
    // this throws if none was left to reject.
    for (const TMBProposalPart& part : proposal->parts())
        indices.push_back(part.index);
    if (!reject(proposal, indices, Rejection::allParts))
        throw TMBMCPError(nothingPending);
}

// Returns false, without a record or a notification, if no part changed its state. The journal
// gets the indices actually rejected: for 0, 1 and 2 with 1 already accepted, "parts" is [0, 2].
bool TMBProposalReview::reject(const std::shared_ptr<TMBProposal>& proposal, const std::vector<std::uint64_t>& indices,
                               Rejection rejection)
{
    std::vector<std::uint64_t> rejected;
    for (const std::uint64_t index : indices) {
        if (proposal->rejectPart(index))
            rejected.push_back(index);
    }
    if (rejected.empty())
        return false;
    if (const TMBProposalJournal& journal = proposal->journal()) {
        nlohmann::json record = {{"kind", fromDisk(*proposal) ? "file-rejected" : "mcp-rejected"},
                                 {"stage", "rejected"},
                                 {"baseData", TMBMCPBytes(proposal->baseData())}};
        if (rejection == Rejection::allParts) {
            record["parts"] = indexList(rejected);
        } else {
            record["part"] = rejected.front();
        }
        try {
            journal(record);
        } catch (const std::exception&) {
            // A rejection changes no text; a missing record of it is not worth refusing it.
        }
    }
    if (proposal->isResolved()) {
        const auto found = std::find(proposals_.begin(), proposals_.end(), proposal);
        if (found != proposals_.end())
            proposals_.erase(found);
    }
    document_.proposalsDidChange();
    return true;
}

// Serves both directions by swapping: undo puts back the pending parts and keeps the accepted
// state in `snapshot`, redo puts that back and keeps the pending one. The text itself is not
// changed here.
void TMBProposalReview::restoreAcceptance(const std::shared_ptr<TMBProposal>& proposal, TMBProposalSnapshot& snapshot)
{
    // Undo and redo alternate: each restores the state the other one left.
    TMBProposalSnapshot current = proposal->snapshot();
    proposal->restoreSnapshot(snapshot);
    snapshot = std::move(current);
    // After a redo the proposal may be resolved again and leaves the list; after an undo it has
    // open parts and returns to its place by arrival time. One from disk returns just while it is
    // still fileProposal_, so a replaced one does not reappear.
    if (proposal->isResolved()) {
        const auto found = std::find(proposals_.begin(), proposals_.end(), proposal);
        if (found != proposals_.end())
            proposals_.erase(found);
    } else if (!isListed(proposal) && (!fromDisk(*proposal) || proposal == fileProposal_)) {
        listProposal(proposal);
    }
    document_.proposalsDidChange();
}

} // namespace TMB::Loftra
