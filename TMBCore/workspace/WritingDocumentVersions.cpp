// The writing document's history commands: the Versions window, the writing alternatives window and
// its drafts, Save Version and Start Separate History. Each commits the text windows still hold
// before it reads the document; none of them changes the text itself (restores and alternatives go
// through applyMarkdownData as one undo step).

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBDocumentController.h"
#include "TMBCore/workspace/TMBDocumentPanels.h"
#include "TMBCore/workspace/TMBVariantsController.h"
#include "TMBCore/workspace/TMBVersionsController.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QFile>

namespace TMB {

namespace {

const QString historyUnavailableSentence = QStringLiteral("Document history is unavailable.");
const QString markdownDocumentType = QStringLiteral("Markdown document");

// Accepts a null history and answers with a null store, so callers have one pointer to test
// instead of two.
std::shared_ptr<Loftra::TMBDocumentStore> documentStoreOf(TMBHistoryStore* history)
{
    return history ? history->documentStore() : nullptr;
}

// A range contains the caret when it starts at or before it and ends after it, or ends exactly at
// it while the caret is at the end of the text.
bool containsCaret(Loftra::TMBSlice range, std::uint64_t caret, std::uint64_t textLength)
{
    // Ranges are half open, so a caret on a boundary belongs to the range that starts there. In a
    // text of length 10 with ranges 0 to 5 and 5 to 10, caret 5 matches only the second; caret 10
    // also matches the second, through the end-of-text case.
    return range.begin <= caret && (range.end > caret || (range.end == caret && caret == textLength));
}

} // namespace

// Keep this list in step with the branches of performHistoryCommand(): a command named here
// without a branch there would be claimed as a history command and then do nothing.
bool TMBWritingDocument::isHistoryCommand(const QString& action)
{
    return action == Command::showVersions || action == Command::showWritingAlternatives ||
           action == Command::createParagraphAlternative || action == Command::createSectionAlternative ||
           action == Command::saveNamedVersion || action == Command::startSeparateHistory;
}

bool TMBWritingDocument::validateHistoryCommand(const QString& action) const
{
    // These two work on the file on disk, so they need a path. Any other action is reported as
    // available, including one that is not a history command.
    if (action == Command::saveNamedVersion || action == Command::startSeparateHistory)
        return !filePath().isEmpty();
    return true;
}

// Does not call validateHistoryCommand() itself, and an unknown action falls through without
// effect.
void TMBWritingDocument::performHistoryCommand(const QString& action)
{
    if (action == Command::showVersions)
        showVersions();
    else if (action == Command::showWritingAlternatives)
        showWritingAlternatives();
    else if (action == Command::createParagraphAlternative)
        createAlternativeOfKind(TMBParagraphKind);
    else if (action == Command::createSectionAlternative)
        createAlternativeOfKind(TMBSectionKind);
    else if (action == Command::saveNamedVersion)
        saveNamedVersion();
    else if (action == Command::startSeparateHistory)
        startSeparateHistory();
}

void TMBWritingDocument::showVersions()
{
    // The controller is built on first use and then kept, together with the store found at that
    // moment. Unlike the alternatives controller, it is created even when that store is null.
    if (!versions_)
        versions_ = std::make_unique<TMBVersionsController>(this, documentStoreOf(historyStore_));
    TMBDocumentError error;
    if (!versions_->loadVersions(&error)) {
        // A failure without a description ends the command with no message; in both failure cases
        // the window is not shown.
        if (!error.description.isEmpty())
            presentError(error);
        return;
    }
    versions_->showWindow();
}

// Returns a pointer the document still owns, or null while no store is available. Since nothing is
// cached on failure, a later call tries again; once built, the controller is kept.
TMBVariantsController* TMBWritingDocument::alternativesController()
{
    const std::shared_ptr<Loftra::TMBDocumentStore> store = documentStoreOf(historyStore_);
    if (!alternatives_ && store)
        alternatives_ = std::make_unique<TMBVariantsController>(this, store);
    return alternatives_.get();
}

void TMBWritingDocument::showWritingAlternatives()
{
    TMBVariantsController* alternatives = alternativesController();
    if (!alternatives) {
        reportStatus(historyUnavailableSentence);
        return;
    }
    TMBDocumentError error;
    if (!alternatives->loadVariants(&error)) {
        // A failed load may leave the description empty; the general sentence then goes to the
        // status line instead of an empty error being presented.
        if (error.description.isEmpty())
            reportStatus(historyUnavailableSentence);
        else
            presentError(error);
        return;
    }
    alternatives->showWindow();
}

void TMBWritingDocument::createAlternativeOfKind(const QString& kind)
{
    TMBDocumentError error;
    // Called for its effect and its success, not for the bytes, which are discarded. It has to
    // come before the caret, the text length and the parse are read below, so that they describe
    // the text with pending typing included.
    if (!currentMarkdownData(&error)) {
        presentError(error);
        return;
    }
    TMBVariantsController* alternatives = alternativesController();
    if (!alternatives || !alternatives->loadVariants(&error)) {
        // The short circuit above means a null controller never loads, so error can only hold a
        // useful sentence when a controller exists.
        if (alternatives && !error.description.isEmpty())
            presentError(error);
        else
            reportStatus(historyUnavailableSentence);
        return;
    }
    const std::uint64_t caret = session_->buffer.selection.active.caret;
    const std::uint64_t length = session_->buffer.text->size();
    std::optional<Loftra::TMBSlice> found;
    if (kind == TMBSectionKind) {
        // There is no break, so the last section in the list that contains the caret wins. Where
        // section ranges overlap, a later entry replaces an earlier one.
        for (const Loftra::TMBCanvasSection& section : session_->canvasSections()) {
            if (containsCaret(section.source, caret, length))
                found = section.source;
        }
    } else if (const auto& parse = session_->parseResult()) {
        // Looks only at direct children of the root, so a paragraph nested in a list or quote is
        // not found and the writer gets the hint below. Without a parse result the outcome is the
        // same.
        for (const Loftra::TMBBlock& block : parse->root.children) {
            if (block.kind == Loftra::TMBBlockKind::paragraph && containsCaret(block.source, caret, length))
                found = block.source;
        }
    }
    if (!found) {
        reportStatus(kind == TMBSectionKind
                         ? QStringLiteral("Place the cursor in a heading section to draft an alternative.")
                         : QStringLiteral("Place the cursor in a paragraph outside a list or quote to draft an alternative."));
        return;
    }
    // Turns begin and end into a start and a length: a range from 40 to 65 is passed as 40 and 25.
    alternatives->editAlternativeForRange(found->begin, found->end - found->begin, kind);
}

void TMBWritingDocument::saveNamedVersion()
{
    TMBDocumentError error;
    // Makes sure the document can produce its data before the writer is asked for a name; the data
    // itself is not used. A document without a file type is tried as Markdown.
    if (!dataOfType(fileType().isEmpty() ? markdownDocumentType : fileType(), &error)) {
        presentError(error);
        return;
    }
    if (!controller())
        return;
    // The answer and the end of the save arrive through callbacks, and the document may be gone by
    // then. The QPointer turns null in that case, so each callback tests it before touching a
    // member.
    const QPointer<TMBWritingDocument> self(this);
    controller()->panels().askText(
        windowForSheet(),
        {.message = QStringLiteral("Save Version"),
         .informativeText = QStringLiteral("Save this document and keep a named version in Tambrel history."),
         .confirm = QStringLiteral("Save Version"),
         .placeholder = QStringLiteral("Version name")},
        [self](std::optional<QString> name) {
            // No answer or a blank name ends the command before anything is saved. Trimming serves
            // only this test; the name is recorded as typed.
            if (!self || !name || name->trimmed().isEmpty())
                return;
            // The version is recorded inside the save's callback because it is taken from
            // lastDiskData_, the bytes on disk, which must first include this save. The name is
            // copied into the lambda so that it outlives the outer callback.
            self->saveDocument([self, name = *name](bool saved) {
                if (!self || !saved)
                    return; // the save presented its error
                // Without an identifier there is no history to file the version under, yet the
                // save has succeeded, so the message reports both facts.
                if (!self->documentUUID_) {
                    self->reportStatus(QStringLiteral("File saved, but its version history is unavailable."));
                    return;
                }
                std::optional<TMBDocumentError> failure;
                if (self->lastDiskData_ && self->historyStore_ &&
                    !self->historyStore_->recordSavedData(*self->lastDiskData_, *self->documentUUID_,
                                                          self->filePath(), name, failure)) {
                    self->reportStatus(failure ? failure->description : historyUnavailableSentence);
                    return;
                }
                self->reportStatus(QStringLiteral("Named version saved."));
            });
        });
}

// Gives the file at the current path a new identifier and then records its contents as a version
// under it. The document's own identifier changes only after the store has assigned the new one,
// so a refusal leaves the old history in place.
void TMBWritingDocument::startSeparateHistory()
{
    const QString path = filePath();
    if (path.isEmpty())
        return;
    std::optional<TMBDocumentError> failure;
    const std::optional<QString> uuid = historyStore_ ? historyStore_->assignNewDocumentUUID(path, failure)
                                                      : std::nullopt;
    if (!uuid) {
        // With no store nothing has filled in failure, so an error is built here to give the
        // writer a reason.
        if (!historyStore_)
            failure = TMBDocumentError{.domain = TMBDocumentStoreErrorDomain,
                                       .code = 3,
                                       .description = QStringLiteral(
                                           "The file is available, but Tambrel history could not be opened.")};
        if (failure)
            presentError(*failure);
        return;
    }
    // From here on historyStore_ is known to be non-null, since only the store can have supplied
    // the identifier. The remembered history error belonged to the earlier state and is cleared.
    documentUUID_ = uuid;
    historyError_.reset();
    QFile file(path);
    // Cleared so that the final status speaks only of the recording below.
    failure.reset();
    // Reads the file itself, so edits not yet saved are not part of this version. The nullopt in
    // the place of the name makes it an unnamed one.
    if (file.open(QIODevice::ReadOnly))
        historyStore_->recordSavedData(file.readAll(), *uuid, path, std::nullopt, failure);
    reportStatus(failure ? failure->description : QStringLiteral("This copy now has its own version history."));
}

} // namespace TMB
