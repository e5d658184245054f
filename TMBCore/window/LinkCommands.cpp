// Opening the link under the caret (Open Link, Ctrl+Return) or under a Ctrl+click on the page.

#include "TMBCore/window/TMBLinkTargets.h"
#include "TMBCore/window/TMBWritingWindow.h"

namespace TMB {

bool TMBWritingWindow::openLinkAt(std::uint64_t visualOffset)
{
    const std::optional<TMBLinkAtOffset> link = TMBLinkAt(*session_, visualOffset);
    if (!link)
        return false;
    showNotice(QString());
    const TMBLinkTarget target = TMBResolveLink(*link, shown_.presentedFilePath);
    if (target.open)
        TMBOpenOnDesktop(*target.open);
    else
        showNotice(target.refusal);
    return true;
}

void TMBWritingWindow::openLinkAtCaret()
{
    if (!openLinkAt(session_->visualSelectionSet().active.caret))
        reportDocumentStatus(QStringLiteral("Place the cursor on a link to open it."));
}

} // namespace TMB
