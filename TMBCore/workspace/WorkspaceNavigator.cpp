// Opening the files links lead to.

#include "TMBCore/workspace/TMBWorkspaceNavigator.h"

#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QPointer>

namespace TMB {

TMBWorkspaceNavigator::TMBWorkspaceNavigator(TMBDocumentController& controller) : controller_(controller) {}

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
