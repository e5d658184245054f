#pragma once
// What a writing window remembers about the file it shows; replaced by an empty value whenever the
// window switches to another document, so nothing of one file's state leaks into another's.

#include "TMBCore/layout/TMBProposalOverlay.h"
#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/views/TMBPageObjects.h"
#include "TMBCore/window/TMBWindowRules.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace TMB {

struct TMBShownFileState {
    QPointer<QObject> presentedDocument; // the document the views were last refreshed for
    QString presentedFilePath;           // its file path at that refresh
    std::optional<std::uint64_t> presentedRevision;
    Loftra::TMBWritingMode presentedMode = Loftra::TMBWritingMode::writing;
    std::optional<TMBWindowNotice> notice; // the footer notice and the revision it was shown at
    bool commitFailed = false;             // the source pane holds text the session refused
    // Where each proposal part was last anchored (made on first use), and the page's tool-tip texts.
    std::optional<Loftra::TMBProposalAnchors> proposalAnchors;
    QStringList proposalTips;
    // A place to reveal once the page is ready, and how often it has waited.
    std::optional<Loftra::TMBRevealLocation> pendingReveal;
    int pendingRevealAttempts = 0;
};

} // namespace TMB
