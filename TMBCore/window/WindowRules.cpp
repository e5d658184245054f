// The writing window's gate, refresh and status decisions.

#include "TMBCore/window/TMBWindowRules.h"

namespace TMB {

TMBInputGateDecision TMBDecideWritingInput(const TMBInputGateState& state)
{
    if (state.showsFolderPage)
        return {.verdict = TMBInputGateVerdict::refuse, .sentence = TMBChooseDocumentSentence};
    if (state.refreshing || state.commitFailed || state.sourceComposing)
        return {.verdict = TMBInputGateVerdict::refuse, .sentence = TMBFinishMarkdownEditSentence};
    if (state.sourceMatchesSession)
        return {.verdict = TMBInputGateVerdict::admit, .sentence = {}};
    return {.verdict = TMBInputGateVerdict::commitSourceFirst, .sentence = {}};
}

bool TMBRefreshAllowed(const TMBRefreshState& state)
{
    return !state.commitFailed && !state.pageComposing && !state.sourceComposing;
}

TMBStatusDecision TMBStatusAfterRefresh(const TMBStatusInputs& inputs)
{
    if (inputs.notice && inputs.notice->revision == inputs.revision)
        return {.text = inputs.notice->text, .notice = inputs.notice};
    if (inputs.pendingOwnerCount != 0)
        return {.text = TMBBlocksUnavailableSentence, .notice = std::nullopt};
    return {.text = inputs.diskStatus, .notice = std::nullopt};
}

} // namespace TMB
