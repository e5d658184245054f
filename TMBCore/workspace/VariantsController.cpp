// The alternatives window and the draft. The draft window edits a session the controller owns; its
// commits become steps of the controller's own undo stack, so nothing reaches the document until an
// alternative is used, and using one goes through the document's expected-text operation with the
// whole text the alternative was made from as the expected text.

#include "TMBCore/workspace/TMBVariantsController.h"
#include "TMBCore/markdown/TMBTextHelpers.h"
#include "TMBCore/window/TMBWritingWindow.h"
#include "TMBCore/workspace/TMBEngineUndoCommand.h"
#include "TMBCore/workspace/TMBHistoryBridge.h"
#include "TMBCore/workspace/TMBVersionPages.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace TMB {

namespace {

// Lists the alternatives stored for a document, previews each beside its original passage and runs
// a separate window for drafting a new one. Loading fills variants_, and the combo box rows and
// promotion both address that vector by position, so the choices must be rebuilt after a load
// before a row is used. A draft is cut from a range of the document, remembers the bytes and range
// it came from, and is recorded in the store with them. The loaded list and the draft each
// remember a document UUID and are refused once the document's differs.
constexpr int previewWidth = 390;
constexpr int previewHeight = 380;
const QString historyChangedInDraft =
    QStringLiteral("Document history changed. Close this draft and create a new alternative.");

// The view borrows the array's bytes, so it may be used only while that array lives unchanged.
std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

TMBDocumentError storeError(int code, const QString& description)
{
    return {.domain = TMBDocumentStoreErrorDomain, .code = code, .description = description};
}

// Whether `position` of the text lies between the halves of a surrogate pair.
bool splitsPair(const std::u16string& text, std::uint64_t position)
{
    // The bounds come first, so both reads stay inside the text and neither end counts as a split.
    // For a text of the two units D83D DE00, position 1 splits the pair, while 0 and 2 do not.
    return position > 0 && position < text.size() && text[position - 1] >= 0xD800 && text[position - 1] <= 0xDBFF &&
           text[position] >= 0xDC00 && text[position] <= 0xDFFF;
}

} // namespace

TMBVariantsController::TMBVariantsController(TMBWritingDocument* document,
                                             std::shared_ptr<Loftra::TMBDocumentStore> store)
    : document_(document), store_(std::move(store))
{
    setWindowTitle(QStringLiteral("Writing Alternatives"));
    // Two previews of 390, the 20 between them and side margins of 24 take 848 of the 860 width.
    setFixedSize(860, 520);
}

TMBVariantsController::~TMBVariantsController()
{
    // The draft window works on this object's session, undo stack and delegate methods, so it has
    // to go before they do.
    closeDraft();
}

void TMBVariantsController::closeDraft()
{
    if (!draftEditor_)
        return;
    // The delegate and the stack are detached before closing, so that nothing set off by the close
    // calls back into this controller.
    draftEditor_->setWritingDelegate(nullptr, nullptr);
    draftEditor_->setUndoStack(nullptr);
    draftEditor_->close();
    delete draftEditor_;
}

bool TMBVariantsController::loadVariants(TMBDocumentError* error)
{
    const std::optional<QString> documentUUID = document_ ? document_->documentUUID() : std::nullopt;
    if (!documentUUID) {
        if (error)
            *error = storeError(1, QStringLiteral("Save this document and connect its history before creating alternatives."));
        return false;
    }
    if (!store_) {
        if (error)
            *error = storeError(3, QStringLiteral("Document history is unavailable."));
        return false;
    }
    try {
        variants_ = store_->variantsForDocumentUUID(documentUUID->toStdString());
    } catch (const std::exception& failure) {
        if (error)
            *error = TMBDocumentErrorFrom(failure);
        return false;
    }
    // Reached only after the store has answered, so a failed load leaves the earlier list and its
    // UUID together. Promotion compares this UUID with the document's current one.
    variantsDocumentUUID_ = documentUUID;
    return true;
}

std::optional<QString> TMBVariantsController::saveVariantData(const QByteArray& bytes, const QByteArray& baseData,
                                                              std::uint64_t location, std::uint64_t length,
                                                              const QString& kind, const QString& name,
                                                              TMBDocumentError* error)
{
    const std::optional<QString> documentUUID = document_ ? document_->documentUUID() : std::nullopt;
    const std::string identity = documentUUID ? documentUUID->toStdString() : std::string();
    const std::string kindText = kind.toStdString();
    const std::string nameText = name.toStdString();
    try {
        // Throwing here sends a missing store through the same catch as a failed record, so both
        // reach the caller as a TMBDocumentError.
        if (!store_)
            throw Loftra::TMBError(Loftra::TMBDocumentStoreErrorDomain, 3, "Document history is unavailable.");
        const std::string uuid = store_->recordVariant({.data = view(bytes),
                                                        .baseData = view(baseData),
                                                        .rangeStart = location,
                                                        .rangeLength = length,
                                                        .kind = kindText,
                                                        .name = nameText,
                                                        .documentUUID = identity});
        // Brings the new alternative into variants_. The record is already made, so a failed
        // reload is not reported as a failed save; the older list simply stays.
        loadVariants(nullptr);
        return TMBFromStd(uuid);
    } catch (const std::exception& failure) {
        if (error)
            *error = TMBDocumentErrorFrom(failure);
        return std::nullopt;
    }
}

bool TMBVariantsController::promoteVariantAtIndex(std::size_t index, TMBDocumentError* error)
{
    if (index >= variants_.size() || !document_) {
        if (error)
            *error = storeError(4, QStringLiteral("Choose an alternative for an open document."));
        return false;
    }
    // Ranges and base text in the list belong to the document history it was loaded under, so a
    // list from another UUID is refused before any index into it is applied.
    if (variantsDocumentUUID_ != document_->documentUUID()) {
        if (error)
            *error = storeError(1, QStringLiteral("Document history changed. Refresh alternatives before applying one."));
        return false;
    }
    const Loftra::TMBWritingAlternative& variant = variants_[index];
    return document_->applyMarkdownData(TMBBytes(variant.data), std::uint64_t(variant.rangeStart),
                                        std::uint64_t(variant.rangeLength), TMBBytes(variant.baseData),
                                        QStringLiteral("Use Writing Alternative"), error);
}

// The location and length count UTF-16 units of the decoded text, not bytes. A failed read is
// presented to the user; undecodable text or an unusable range returns silently.
void TMBVariantsController::editAlternativeForRange(std::uint64_t location, std::uint64_t length, const QString& kind)
{
    if (!document_)
        return;
    TMBDocumentError error;
    const std::optional<QByteArray> current = document_->currentMarkdownData(&error);
    if (!current) {
        document_->presentError(error);
        return;
    }
    const std::optional<std::u16string> text = Loftra::TMBDecodeStrictMarkdownFile(view(*current));
    // The location is tested first, so the subtraction cannot wrap, and no sum is formed until
    // both are known to fit. With 10 units and location 8, length 3 exceeds the remaining 2 and is
    // refused, while length 2 ends exactly at the end and passes.
    if (!text || location > text->size() || length > text->size() - location || splitsPair(*text, location) ||
        splitsPair(*text, location + length))
        return;
    // A draft still on screen is brought forward and the new range is dropped, so unfinished
    // writing is not replaced. A draft that was closed is discarded just below.
    if (draftEditor_ && draftEditor_->isVisible()) {
        draftEditor_->raise();
        draftEditor_->activateWindow();
        return;
    }
    // The old editor still works on the session in draft_, so it is deleted before that session is
    // replaced.
    closeDraft();
    // The base is the whole document while the draft session holds only the passage. The range
    // ties the two together, so all of them come from this one read.
    draftBase_ = *current;
    draftLocation_ = location;
    draftLength_ = length;
    draftKind_ = kind;
    draftDocumentUUID_ = document_->documentUUID();
    // Older steps act on whatever session draft_ holds when they run, so any left on the stack
    // would undo edits in the new draft.
    draftUndo_.clear();
    draft_ = std::make_unique<Loftra::TMBLoftraSession>(text->substr(location, length));
    draftEditor_ = new TMBWritingWindow(*draft_);
    draftEditor_->setWritingDelegate(this, this);
    draftEditor_->setUndoStack(&draftUndo_);
    draftEditor_->setWindowTitle(QStringLiteral("Draft an Alternative"));

    auto* controls = new QWidget(draftEditor_);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(28, 10, 28, 0);
    row->setSpacing(12);
    draftName_ = new QLineEdit(controls);
    draftName_->setPlaceholderText(QStringLiteral("Alternative name"));
    draftName_->setMinimumWidth(240);
    auto* keep = new QPushButton(QStringLiteral("Keep Alternative"), controls);
    connect(keep, &QPushButton::clicked, this, [this] { keepDraft(); });
    row->addWidget(draftName_);
    row->addWidget(keep);
    row->addStretch();
    draftEditor_->installVariantControls(controls);
    draftEditor_->reportDocumentStatus(
        QStringLiteral("This is a separate draft. Your document is unchanged until you use the alternative."));
    draftEditor_->refreshFromSession();
    draftEditor_->show();
}

// The pushed command stores no text: undoing or redoing it asks the draft session to take one
// step. The stack and the session's own history therefore have to move together, one command for
// each committed edit.
void TMBVariantsController::writingWindowDidCommitEdit()
{
    const auto step = [this](bool back) {
        // When the session has no step to take, the window is not refreshed.
        if (!draft_ || !(back ? draft_->undo() : draft_->redo()))
            return;
        if (draftEditor_)
            draftEditor_->refreshFromSession();
    };
    draftUndo_.push(new TMBEngineUndoCommand(QStringLiteral("Edit Alternative"), [step] { step(true); },
                                             [step] { step(false); }));
}

void TMBVariantsController::writingWindowRequestedUndo()
{
    // Goes through the stack, since stepping the session directly would leave the stack's position
    // behind.
    draftUndo_.undo();
}

void TMBVariantsController::writingWindowRequestedRedo()
{
    draftUndo_.redo();
}

void TMBVariantsController::reportInDraft(const QString& text)
{
    if (draftEditor_)
        draftEditor_->reportDocumentStatus(text);
}

void TMBVariantsController::keepDraft()
{
    if (!draftEditor_ || !draft_)
        return;
    // The kept range and base text are valid only for the history the draft began under. A draft
    // begun while the document had no UUID cannot be kept, even if one is assigned later.
    if (!draftDocumentUUID_ || !document_ || document_->documentUUID() != draftDocumentUUID_) {
        reportInDraft(historyChangedInDraft);
        return;
    }
    // Text still being typed has to enter the session before its buffer is read below, or the
    // alternative would lack it. A refused commit leaves the draft open.
    if (!draftEditor_->commitPendingText())
        return;
    const QString name = draftName_->text().trimmed();
    if (name.isEmpty()) {
        reportInDraft(QStringLiteral("Give this alternative a name before keeping it."));
        return;
    }
    const QByteArray bytes = TMBBytes(Loftra::TMBToUTF8(*draft_->buffer.text));
    TMBDocumentError error;
    // On failure the draft window stays open with its text and name, so keeping it can be tried
    // again.
    if (!saveVariantData(bytes, draftBase_, draftLocation_, draftLength_, draftKind_, name, &error)) {
        document_->presentError(error);
        return;
    }
    // Closed here rather than through closeDraft, because this runs from the click of a button
    // inside the window, and deleting the window would destroy the button during its own signal.
    draftEditor_->close();
    showWindow();
}

// Shows the list as last loaded and does not read the store, so loadVariants has to run first for
// current contents.
void TMBVariantsController::showWindow()
{
    buildWindowIfNeeded();
    refreshChoices();
    show();
    raise();
    activateWindow();
}

void TMBVariantsController::buildWindowIfNeeded()
{
    // choices_ doubles as the sign that the window has been built, so the layout and connections
    // are made once.
    if (choices_)
        return;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(16);
    choices_ = new QComboBox(this);
    choices_->setAccessibleName(QStringLiteral("Alternatives"));
    column->addWidget(choices_, 0, Qt::AlignLeft);
    auto* previews = new QWidget(this);
    previews_ = new QHBoxLayout(previews);
    previews_->setContentsMargins(0, 0, 0, 0);
    previews_->setSpacing(20);
    column->addWidget(previews, 1);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(message_);
    auto* use = new QPushButton(QStringLiteral("Use Alternative"), this);
    use->setAutoDefault(false);
    column->addWidget(use, 0, Qt::AlignLeft);
    // The activated signal comes only from the user's choice, not from changes made in code, which
    // is why refreshChoices calls selectVariant itself.
    connect(choices_, &QComboBox::activated, this, [this] { selectVariant(); });
    connect(use, &QPushButton::clicked, this, [this] { promoteSelected(); });
}

void TMBVariantsController::promoteSelected()
{
    TMBDocumentError error;
    // An index of -1 is raised to 0 before it becomes unsigned. With no alternatives the
    // placeholder row is also 0, and promotion refuses it because 0 is not below a size of 0.
    if (promoteVariantAtIndex(std::size_t(std::max(0, choices_->currentIndex())), &error))
        message_->setText(QStringLiteral("Alternative applied. Undo restores the original passage."));
    else if (document_)
        document_->presentError(error);
}

void TMBVariantsController::refreshChoices()
{
    choices_->clear();
    for (const Loftra::TMBWritingAlternative& variant : variants_)
        choices_->addItem(TMBFromStd(variant.name));
    // The placeholder row has no entry in variants_; the range test in selectVariant catches it
    // and shows the instructions instead of previews.
    if (variants_.empty())
        choices_->addItem(QStringLiteral("No saved alternatives yet"));
    selectVariant();
}

void TMBVariantsController::selectVariant()
{
    // takeAt only detaches an item from the layout, so the widget and its item are each deleted.
    while (QLayoutItem* item = previews_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int selected = choices_->currentIndex();
    if (selected < 0 || std::size_t(selected) >= variants_.size()) {
        message_->setText(QStringLiteral("Select a paragraph or section in your document, then choose Create Alternative."));
        return;
    }
    const Loftra::TMBWritingAlternative& variant = variants_[std::size_t(selected)];
    const std::u16string base = Loftra::TMBFromUTF8(variant.baseData);
    // substr throws for a start past the end but trims the length itself, so only the start is
    // clamped. With a base of 10 units, start 12 gives an empty passage, and start 8 with length 5
    // gives 2 units.
    const std::u16string passage =
        base.substr(std::min<std::size_t>(std::size_t(variant.rangeStart), base.size()), std::size_t(variant.rangeLength));
    // Set before the previews are made, because preview() replaces this message when a page cannot
    // be laid out.
    message_->setText(QStringLiteral(
        "Original on the left · Alternative on the right. Applying replaces this passage with one Undo step."));
    previews_->addWidget(preview(TMBBytes(Loftra::TMBToUTF8(passage)), previewWidth));
    previews_->addWidget(preview(TMBBytes(variant.data), previewWidth));
}

QWidget* TMBVariantsController::preview(const QByteArray& bytes, int width)
{
    auto* scroll = new QScrollArea;
    QString failure;
    std::unique_ptr<TMBWritingOutputView> page =
        TMBVersionPageView(bytes, document_ ? document_->filePath() : QString(), width, &failure);
    if (!page) {
        // The empty scroll area is still returned, so the other preview keeps its side of the row.
        message_->setText(failure);
        return scroll;
    }
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the page, hence the release.
    scroll->setWidget(page.release());
    scroll->setFixedSize(width, previewHeight);
    return scroll;
}

} // namespace TMB
