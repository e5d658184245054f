// The writing document's review side: engine calls turned into the document's own operations, whose
// refusals become exceptions carrying the sentence the writer or the client reads.

#include "TMBCore/workspace/TMBWritingDocumentReview.h"

#include "TMBCore/workspace/TMBPreparedMarkdownEdit.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <stdexcept>

namespace TMB {

namespace {

// How long review waits after the last edit before it moves the proposals onto the new text.
constexpr int reconcileDelayMs = 400;

// Only the description travels in the exception; the error's other fields are dropped here.
// Because this never returns, callers may use a result straight after the failure check, as
// currentMarkdownData() does when it dereferences its optional.
[[noreturn]] void refuse(const TMBDocumentError& error)
{
    throw std::invalid_argument(error.description.toStdString());
}

// Copies the text with its explicit length, so embedded zero bytes survive and the result does not
// depend on the buffer behind the view.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

TMBWritingDocumentReview::TMBWritingDocumentReview(TMBWritingDocument& document) : document_(document), review_(*this)
{
    // Single shot means one start() leads to at most one reconcile; the next one needs another
    // call to scheduleReconcile().
    reconcileTimer_.setSingleShot(true);
    reconcileTimer_.setInterval(reconcileDelayMs);
    QObject::connect(&reconcileTimer_, &QTimer::timeout, [this] { review_.reconcileProposals(); });
}

std::string TMBWritingDocumentReview::currentMarkdownData()
{
    TMBDocumentError error;
    const std::optional<QByteArray> data = document_.currentMarkdownData(&error);
    // Tests the optional, not the bytes: an empty document is a valid result and comes back as an
    // empty string.
    if (!data)
        refuse(error);
    return data->toStdString();
}

std::string TMBWritingDocumentReview::sessionMarkdownData() const
{
    return document_.sessionMarkdownData().toStdString();
}

// Returning normally means the document accepted the replacement; a refusal throws instead. The
// range goes on as a start and a length, not as a start and an end, and the companion is moved
// into the document's call.
void TMBWritingDocumentReview::applyMarkdownData(std::string_view replacement, Loftra::TMBHunkRange range,
                                                 std::string_view expected, const std::string& actionName,
                                                 std::function<void()> companion)
{
    TMBDocumentError error;
    if (!document_.applyMarkdownData(bytes(replacement), range.location, range.length, bytes(expected),
                                     QString::fromStdString(actionName), &error, std::move(companion)))
        refuse(error);
}

std::shared_ptr<Loftra::TMBPreparedEdit> TMBWritingDocumentReview::prepareMarkdownEdit(std::string_view replacement,
                                                                                       Loftra::TMBHunkRange range,
                                                                                       std::string_view expected,
                                                                                       const std::string& actionName)
{
    // Adapts the document's prepared edit, which answers with a bool and an error, to an interface
    // that reports refusals by throwing. It shares ownership of the edit, so the edit lives at
    // least as long as this wrapper.
    class Prepared final : public Loftra::TMBPreparedEdit {
    public:
        explicit Prepared(std::shared_ptr<TMBPreparedMarkdownEdit> edit) : edit_(std::move(edit)) {}
        void prove() override
        {
            TMBDocumentError error;
            if (!edit_->prove(&error))
                refuse(error);
        }
        void install() override
        {
            TMBDocumentError error;
            if (!edit_->install(&error))
                refuse(error);
        }

    private:
        std::shared_ptr<TMBPreparedMarkdownEdit> edit_;
    };
    TMBDocumentError error;
    std::shared_ptr<TMBPreparedMarkdownEdit> edit = document_.prepareMarkdownData(
        bytes(replacement), range.location, range.length, bytes(expected), QString::fromStdString(actionName), &error);
    // A null edit means the preparation was refused, so a wrapper never gets built around a null
    // pointer and prove() and install() need no check of their own.
    if (!edit)
        refuse(error);
    return std::make_shared<Prepared>(std::move(edit));
}

void TMBWritingDocumentReview::proposalsDidChange()
{
    document_.postProposalsChange();
}

void TMBWritingDocumentReview::scheduleReconcile()
{
    // Starting a running timer restarts it, so a burst of edits yields one reconcile. With edits
    // at 0, 300 and 600 ms, the proposals move at about 1000 ms.
    reconcileTimer_.start();
}

void TMBWritingDocumentReview::cancelScheduledReconcile()
{
    reconcileTimer_.stop();
}

std::optional<std::string> TMBWritingDocumentReview::documentUUID() const
{
    const std::optional<QString> uuid = document_.documentUUID();
    // A missing identifier stays nullopt instead of becoming an empty string, so callers can tell
    // the two apart.
    if (!uuid)
        return std::nullopt;
    return uuid->toStdString();
}

std::string TMBWritingDocumentReview::displayName() const
{
    return document_.displayName().toStdString();
}

bool TMBWritingDocumentReview::isEdited() const
{
    return document_.isDocumentEdited();
}

bool TMBWritingDocumentReview::hasFileLocation() const
{
    // Looks only at whether a path is set; it does not check that a file exists there.
    return !document_.filePath().isEmpty();
}

void TMBWritingDocumentReview::reconcileExternalChange()
{
    TMBDocumentError error;
    if (!document_.reconcileExternalChange(&error))
        refuse(error);
}

void TMBWritingDocumentReview::save()
{
    TMBDocumentError error;
    // Writes to the path the document already has and asks for none, so hasFileLocation() is the
    // question to put first for a document that may be untitled.
    if (!document_.saveToPath(document_.filePath(), TMBSaveOperation::save, &error))
        refuse(error);
}

} // namespace TMB
