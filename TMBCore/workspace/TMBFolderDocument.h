#pragma once
// The document of an opened folder: one window with the folder toolbar and a files sidebar, showing
// one member document at a time or, with none chosen, the folder page. Members are writing documents
// of files inside the folder; the folder's window presents them without owning them. The member list
// records showing: the most recently shown member is last. Closing the folder asks about every edited
// member in turn, least recently shown first; a cancel keeps the folder and all its members open.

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
    // The folder itself is never edited.
    bool isDocumentEdited() const override { return false; }
    void canClose(std::function<void(bool mayClose)> done) override;
    void close() override;

    // Makes the document a member without showing it (as the least recently shown).
    void addMember(TMBWritingDocument* member);
    // Shows the member in the folder's window (making it a member first) and closes the member's own
    // windows; false, changing nothing, while one of those windows cannot commit its text.
    bool showMember(TMBWritingDocument* member);
    // A member closed: it leaves the list, and the most recently shown other member takes its place.
    void forgetMember(TMBWritingDocument* member);
    TMBWritingDocument* shownMember() const;
    QList<TMBWritingDocument*> members() const;
    bool hasEditedMembers() const;
    // Closes every member without asking.
    void closeMembers();

    bool respondsToAction(const QString& action) const override;
    bool validateAction(const TMBActionRequest& request) const override;
    void performAction(const TMBActionRequest& request) override;

private:
    void showFolderPage();
    // The Versions pane of the folder's window follows the shown member (none on the folder page).
    void showVersionsOf(TMBWritingDocument* member);
    void reviewMembers(QList<QPointer<TMBWritingDocument>> edited, std::function<void(bool)> done);

    // The session the window shows on the folder page: empty, never edited.
    std::unique_ptr<Loftra::TMBLoftraSession> placeholderSession_;
    QList<QPointer<TMBDocument>> members_;
    QPointer<TMBDocument> shown_;
    bool closing_ = false;
};

} // namespace TMB
