#pragma once
// Writing alternatives: another wording of one paragraph or heading section, kept in the document
// store beside the whole text it was made from. The writer drafts it in a writing window of its own
// over a session the controller owns (with its own undo history), keeps it under a name, compares any
// kept alternative with the original passage side by side, and uses it: the passage is replaced in
// the open document as one undo step, and only while the document's whole text is still exactly the
// text the alternative was made from.

#include "TMBCore/history/TMBDocumentStore.h"
#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/window/TMBWritingWindowDelegate.h"
#include "TMBCore/workspace/TMBDocumentError.h"

#include <QDialog>
#include <QPointer>
#include <QUndoStack>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace TMB {

class TMBWritingDocument;
class TMBWritingWindow;

inline const QString TMBParagraphKind = QStringLiteral("paragraph");
inline const QString TMBSectionKind = QStringLiteral("section");

class TMBVariantsController final : public QDialog, public TMBWritingWindowDelegate {
public:
    TMBVariantsController(TMBWritingDocument* document, std::shared_ptr<Loftra::TMBDocumentStore> store);
    ~TMBVariantsController() override;

    const std::vector<Loftra::TMBWritingAlternative>& variants() const { return variants_; }
    bool loadVariants(TMBDocumentError* error);
    // Records the alternative and reloads the list; the store's identity of it, or nothing.
    std::optional<QString> saveVariantData(const QByteArray& data, const QByteArray& baseData, std::uint64_t location,
                                           std::uint64_t length, const QString& kind, const QString& name,
                                           TMBDocumentError* error);
    bool promoteVariantAtIndex(std::size_t index, TMBDocumentError* error);
    // Starts a draft of the passage at the UTF-16 range of the open text ("paragraph" or "section").
    void editAlternativeForRange(std::uint64_t location, std::uint64_t length, const QString& kind);
    void showWindow();
    // Keeps the running draft under the name typed in its field.
    void keepDraft();

    // The draft, for tests.
    TMBWritingWindow* draftWindow() const { return draftEditor_; }
    Loftra::TMBLoftraSession* draftSession() const { return draft_.get(); }
    QLineEdit* draftNameField() const { return draftName_; }
    QUndoStack& draftUndo() { return draftUndo_; }
    QComboBox* choices() const { return choices_; }
    QLabel* messageLabel() const { return message_; }
    void promoteSelected();

    // The draft window's edits and undo requests.
    void writingWindowDidCommitEdit() override;
    void writingWindowRequestedUndo() override;
    void writingWindowRequestedRedo() override;

private:
    void buildWindowIfNeeded();
    void refreshChoices();
    void selectVariant();
    QWidget* preview(const QByteArray& data, int width);
    void reportInDraft(const QString& text);
    void closeDraft();

    QPointer<TMBWritingDocument> document_;
    std::shared_ptr<Loftra::TMBDocumentStore> store_;
    std::vector<Loftra::TMBWritingAlternative> variants_;
    std::optional<QString> variantsDocumentUUID_;
    std::optional<QString> draftDocumentUUID_;

    QComboBox* choices_ = nullptr;
    QHBoxLayout* previews_ = nullptr;
    QLabel* message_ = nullptr;
    QLineEdit* draftName_ = nullptr;
    QPointer<TMBWritingWindow> draftEditor_;
    std::unique_ptr<Loftra::TMBLoftraSession> draft_;
    QByteArray draftBase_;
    std::uint64_t draftLocation_ = 0;
    std::uint64_t draftLength_ = 0;
    QString draftKind_;
    QUndoStack draftUndo_;
};

} // namespace TMB
