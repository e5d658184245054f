#pragma once
// The writing window's decisions, kept apart from its widgets so they can be checked on their own:
// whether visual input may go ahead, whether the views may be rewritten from the session, and what
// the footer's status line shows after a refresh.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace TMB {

// The sentences of the window's own refusals.
inline const QString TMBChooseDocumentSentence = QStringLiteral("Choose a document in the sidebar.");
inline const QString TMBFinishMarkdownEditSentence = QStringLiteral("Finish the Markdown edit before visual input.");
inline const QString TMBBlocksUnavailableSentence =
    QStringLiteral("Some blocks are unavailable in visual mode. Open Markdown to edit them.");

// What the gate knows when the writing page asks before an input.
struct TMBInputGateState {
    bool showsFolderPage = false;
    bool refreshing = false;
    bool commitFailed = false;        // the source pane holds text the session refused
    bool sourceComposing = false;     // the source pane has marked text or passes native input
    bool sourceMatchesSession = true; // the source pane's text equals the session's source
};

enum class TMBInputGateVerdict {
    admit,
    refuse,            // with the decision's sentence
    commitSourceFirst, // admitted only when the source pane's pending text commits
};

struct TMBInputGateDecision {
    TMBInputGateVerdict verdict = TMBInputGateVerdict::admit;
    QString sentence; // the status line's text for a refusal
};

TMBInputGateDecision TMBDecideWritingInput(const TMBInputGateState& state);

// Whether a refresh may rewrite the views now: never over text the session does not hold yet.
struct TMBRefreshState {
    bool commitFailed = false;
    bool pageComposing = false;
    bool sourceComposing = false;
};

bool TMBRefreshAllowed(const TMBRefreshState& state);

// The footer notice: it lasts until the session's revision moves past the one it was shown at.
struct TMBWindowNotice {
    QString text;
    std::uint64_t revision = 0;
};

struct TMBStatusInputs {
    std::optional<TMBWindowNotice> notice;
    std::uint64_t revision = 0;
    std::size_t pendingOwnerCount = 0;
    QString diskStatus;
};

struct TMBStatusDecision {
    QString text;
    std::optional<TMBWindowNotice> notice; // the notice kept after this refresh
};

TMBStatusDecision TMBStatusAfterRefresh(const TMBStatusInputs& inputs);

} // namespace TMB
