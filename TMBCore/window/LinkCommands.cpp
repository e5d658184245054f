// Following the link under the caret (Open Link, Ctrl+Return) or under a Ctrl+click on the page: web
// and mail addresses open outside, a heading of this document is revealed here, another Markdown file
// opens in Tambrel at its heading; each followed link inside Tambrel leaves a way back.

#include "TMBCore/window/TMBLinkTargets.h"
#include "TMBCore/window/TMBWindowWorkspace.h"
#include "TMBCore/window/TMBWritingWindow.h"

namespace TMB {

bool TMBWritingWindow::openLinkAt(std::uint64_t visualOffset)
{
    const std::optional<TMBLinkAtOffset> link = TMBLinkAt(*session_, visualOffset);
    if (!link)
        return false;
    showNotice(QString());
    const TMBLinkTarget target = TMBResolveLink(*link, shown_.presentedFilePath);
    if (target.open) {
        TMBOpenOnDesktop(*target.open);
        return true;
    }
    if (!target.refusal.isEmpty()) {
        showNotice(target.refusal);
        return true;
    }
    std::optional<Loftra::TMBRevealLocation> location;
    if (target.heading)
        location = Loftra::TMBRevealLocation::withHeading(target.heading->toStdU16String());
    if (!target.document.isEmpty()) {
        TMBWindowWorkspace* workspace = TMBSharedWorkspace();
        if (!workspace) {
            showNotice(TMBFollowLinksInFolderSentence);
            return true;
        }
        linkOrigin_ = visualOffset;
        workspace->openDocumentAt(target.document, location, this);
        linkOrigin_ = Loftra::TMBOffsetNotFound; // taken by the window that shows the file, if any
    } else if (location) {
        linkOrigin_ = visualOffset;
        recordBackFromWindow(this);
        revealLocation(*location);
    }
    return true;
}

void TMBWritingWindow::openLinkAtCaret()
{
    if (!openLinkAt(session_->visualSelectionSet().active.caret))
        reportDocumentStatus(QStringLiteral("Place the cursor on a link to open it."));
}

} // namespace TMB
