// Opening the files links lead to.

#include "TMBCore/workspace/TMBWorkspaceNavigator.h"

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBWorkspaceController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QPointer>

namespace TMB {

TMBWorkspaceNavigator::TMBWorkspaceNavigator(TMBWorkspaceController& controller) : controller_(controller) {}

QStringList TMBWorkspaceNavigator::backlinksToDocument(const QString& path)
{
    return controller_.backlinksToDocument(path);
}

std::optional<TMBLinkTarget> TMBWorkspaceNavigator::resolveProjectLink(const TMBLinkAtOffset& link,
                                                                       const QString& documentPath)
{
    if (documentPath.isEmpty() || controller_.projectPathForDocumentPath(documentPath).isEmpty())
        return std::nullopt;
    const TMBProjectLinkTarget target = controller_.resolveLink(link.destination, documentPath, link.wiki);
    if (target.external)
        return TMBLinkTarget{.open = target.url, .refusal = {}, .document = {}, .heading = std::nullopt};
    return TMBLinkTarget{.open = std::nullopt,
                         .refusal = target.error,
                         .document = target.path,
                         .heading = target.fragment,
                         .creatable = target.creatable};
}

void TMBWorkspaceNavigator::createWikiTarget(const QString& destination, const QString& documentPath)
{
    controller_.openWikiLink(destination, documentPath);
}

void TMBWorkspaceNavigator::openDocumentAt(const QString& path, const std::optional<Loftra::TMBRevealLocation>& location,
                                           TMBWritingWindow* from)
{
    const QPointer<TMBWritingWindow> origin(from);
    controller_.openDocumentWithContentsOfFile(
        path, true, [origin, location](TMBDocument* document, bool, std::optional<TMBDocumentError> error) {
            auto* writing = dynamic_cast<TMBWritingDocument*>(document);
            if (!writing) {
                if (origin && error)
                    origin->showNotice(error->description);
                return;
            }
            for (TMBWritingWindow* window : writing->presentingWindows()) {
                window->recordBackFromWindow(origin);
                if (location)
                    window->revealLocation(*location);
                window->raise();
                window->activateWindow();
            }
        });
}

void TMBWorkspaceNavigator::openDocument(const QString& path)
{
    controller_.openDocumentWithContentsOfFile(path, true, [this](TMBDocument*, bool, std::optional<TMBDocumentError> error) {
        if (error)
            controller_.presentError(*error);
    });
}

} // namespace TMB
