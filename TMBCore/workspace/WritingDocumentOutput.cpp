// The writing document's printing and preview: both take the session as it stands after the windows
// committed their pending text, and lay it out into pages.

#include "TMBCore/workspace/TMBWritingDocument.h"
#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/workspace/TMBWritingOutput.h"

#include <QPrintDialog>
#include <QPrinter>

#include <stdexcept>

namespace TMB {

namespace {

// The preview lays the document out at this width before its window fits it to its own.
constexpr double previewPageWidth = 720;

} // namespace

void TMBWritingDocument::printDocument()
{
    TMBDocumentError error;
    // The call is made for its effect on the session, which is what gets printed below; its bytes
    // are dropped. A null result ends here, before a print dialog opens.
    if (!currentMarkdownData(&error)) {
        presentError(error);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(displayName());
    QPrintDialog dialog(&printer, windowForSheet());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Two kinds of failure end up here: the text TMBPrintPDF returns, and the message of an
    // exception thrown while the pages are laid out or printed.
    std::optional<QString> failure;
    try {
        // The page is taken from the printer after the dialog was accepted, so the settings chosen
        // there can shape the layout.
        failure = TMBPrintPDF(TMBWritingPDF(*session_, TMBPrinterPage(printer), TMBDocumentURL(filePath())), printer);
    } catch (const std::exception& refusal) {
        failure = QString::fromUtf8(refusal.what());
    }
    if (failure)
        presentError({.domain = TMBFileErrorDomain, .code = TMBFileWriteUnknownError, .description = *failure});
}

TMBWritingPreviewController* TMBWritingDocument::showPreview()
{
    // One preview controller is made on the first call and used again later. Its two callbacks
    // outlive this call, so they hold the document through a QPointer and test it when they run.
    if (!preview_) {
        const QPointer<TMBWritingDocument> self(this);
        preview_ = new TMBWritingPreviewController(
            displayName(),
            [self]() -> std::unique_ptr<TMBWritingOutputView> {
                // The return value has room for a view but not for a reason, so a refusal leaves
                // as an exception whose message says why.
                if (!self)
                    throw std::invalid_argument("The document is no longer open.");
                TMBDocumentError error;
                if (!self->currentMarkdownData(&error))
                    throw std::invalid_argument(error.description.toStdString());
                auto view = std::make_unique<TMBWritingOutputView>(*self->session_, TMBDocumentURL(self->filePath()),
                                                                   previewPageWidth);
                QString failure;
                if (!view->prepareAtWidth(previewPageWidth, &failure))
                    throw std::invalid_argument(failure.toStdString());
                return view;
            },
            [self](const QString& failure) {
                if (self)
                    self->presentError({.domain = TMBFileErrorDomain, .code = TMBFileWriteUnknownError, .description = failure});
            });
    }
    // This refresh also runs for a controller just made. A failure is presented, and the window
    // still comes up afterwards.
    if (const std::optional<QString> failure = preview_->refreshPreview())
        presentError({.domain = TMBFileErrorDomain, .code = TMBFileWriteUnknownError, .description = *failure});
    preview_->show();
    preview_->raise();
    return preview_;
}

bool TMBWritingDocument::respondsToAction(const QString& action) const
{
    // Keep this list in step with performAction: an action named here without a branch there goes
    // to TMBDocument, and a new branch there is not announced until it is named here.
    return action == Command::printDocument || action == Command::previewDocument || action == Command::refreshPreview ||
           action == Command::exportHTML || action == Command::exportPDF || action == Command::publishDocument ||
           action == Command::publishProject || action == Command::publishProjectAgain || isHistoryCommand(action) ||
           action == Command::showCloudRecovery || TMBDocument::respondsToAction(action);
}

bool TMBWritingDocument::validateAction(const TMBActionRequest& request) const
{
    if (request.action == Command::refreshPreview)
        return preview_ != nullptr;
    // Publishing again needs a folder whose settings file holds a profile; publishProjectAgain
    // makes the same test when it runs.
    if (request.action == Command::publishProjectAgain)
        return publishProfileRoot().has_value();
    if (isHistoryCommand(request.action))
        return validateHistoryCommand(request.action);
    return TMBDocument::validateAction(request);
}

void TMBWritingDocument::performAction(const TMBActionRequest& request)
{
    if (request.action == Command::printDocument) {
        printDocument();
    } else if (request.action == Command::previewDocument) {
        showPreview();
    } else if (request.action == Command::refreshPreview) {
        // performAction does not itself call validateAction, so the pointer is tested again.
        // Unlike previewDocument, a refresh neither makes the controller nor raises its window.
        if (preview_) {
            if (const std::optional<QString> failure = preview_->refreshPreview())
                presentError({.domain = TMBFileErrorDomain, .code = TMBFileWriteUnknownError, .description = *failure});
        }
    } else if (request.action == Command::exportHTML) {
        exportHTML();
    } else if (request.action == Command::exportPDF) {
        exportPDF();
    } else if (request.action == Command::publishDocument) {
        publishDocument();
    } else if (request.action == Command::publishProject) {
        publishProject();
    } else if (request.action == Command::publishProjectAgain) {
        publishProjectAgain();
    } else if (isHistoryCommand(request.action)) {
        performHistoryCommand(request.action);
    } else if (request.action == Command::showCloudRecovery) {
        showCloudRecovery();
    } else {
        TMBDocument::performAction(request);
    }
}

} // namespace TMB
