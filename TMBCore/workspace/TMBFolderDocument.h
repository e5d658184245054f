#pragma once
// The document of an opened folder: one window with the folder toolbar and a files sidebar, showing
// one member document at a time or, with none chosen, the folder page. Members are writing documents
// of files inside the folder; the folder's window presents them without owning them.

#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/workspace/TMBDocument.h"

#include <memory>

namespace TMB {

class TMBWritingDocument;

inline const QString TMBFolderDocumentType = QStringLiteral("public.folder");

class TMBFolderDocument final : public TMBDocument {
public:
    TMBFolderDocument();
    ~TMBFolderDocument() override;

    bool readFromFile(const QString& path, const QString& type, TMBDocumentError* error) override;
    bool readFromData(const QByteArray&, const QString&, TMBDocumentError*) override { return false; }
    std::optional<QByteArray> dataOfType(const QString&, TMBDocumentError*) override { return std::nullopt; }
    void makeWindowControllers() override;

    // Makes the document a member without showing it.
    void addMember(TMBWritingDocument* member);
    // Shows the member in the folder's window (making it a member first).
    void showMember(TMBWritingDocument* member);
    void forgetMember(TMBWritingDocument* member);
    TMBWritingDocument* shownMember() const;
    QList<TMBWritingDocument*> members() const;

    bool respondsToAction(const QString&) const override { return false; }

private:
    void showFolderPage();

    // The session the window shows on the folder page: empty, never edited.
    std::unique_ptr<Loftra::TMBLoftraSession> placeholderSession_;
    QList<QPointer<TMBDocument>> members_;
    QPointer<TMBDocument> shown_;
};

} // namespace TMB
