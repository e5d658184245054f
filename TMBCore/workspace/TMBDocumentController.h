#pragma once
// Our document framework's controller: the list of open documents, which document class serves a
// file, opening files and untitled documents, the recent documents, and the review of every edited
// document before the application quits. The application makes exactly one (the workspace
// controller); everything reaches it through TMBDocumentController::shared().

#include "TMBCore/window/TMBResponder.h"
#include "TMBCore/workspace/TMBDocument.h"
#include "TMBCore/workspace/TMBDocumentPanels.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace TMB {

inline const QString TMBMarkdownDocumentType = QStringLiteral("Markdown document");
// The settings key of the recent documents list, newest first.
inline const QString TMBRecentDocumentsKey = QStringLiteral("TMBRecentDocuments");

using TMBOpenCompletion = std::function<void(TMBDocument* document, bool alreadyOpen, std::optional<TMBDocumentError>)>;

class TMBDocumentController : public QObject, public TMBResponder {
public:
    TMBDocumentController();
    ~TMBDocumentController() override;

    // The first controller made in the process; null before.
    static TMBDocumentController* shared();

    QList<TMBDocument*> documents() const;
    virtual void addDocument(TMBDocument* document); // takes ownership
    virtual void removeDocument(TMBDocument* document);
    TMBDocument* documentForFile(const QString& path) const;
    // The document of the active window, else null.
    TMBDocument* currentDocument() const;
    TMBDocument* documentForWindow(const QWidget* window) const;

    virtual QString defaultType() const { return TMBMarkdownDocumentType; }
    virtual std::optional<QString> typeForContentsOfFile(const QString& path, TMBDocumentError* error) const;
    // A new, empty document of the class serving the type; null for a type nothing serves.
    virtual std::unique_ptr<TMBDocument> makeDocumentOfType(const QString& type) const = 0;
    std::unique_ptr<TMBDocument> makeUntitledDocumentOfType(const QString& type, TMBDocumentError* error) const;
    std::unique_ptr<TMBDocument> makeDocumentWithContentsOfFile(const QString& path, const QString& type,
                                                                TMBDocumentError* error) const;
    // Opens (or finds) the document of a file, shows it when asked, and reports to the completion.
    virtual void openDocumentWithContentsOfFile(const QString& path, bool display, TMBOpenCompletion completion);

    // Commands.
    void newDocument();
    void openDocumentInteractively();
    void saveAllDocuments();
    // Reviews every edited document in turn; `done` hears whether all may close.
    void reviewEditedDocuments(std::function<void(bool)> done);

    QStringList recentDocuments() const;
    void noteRecentDocument(const QString& path);
    void clearRecentDocuments();

    TMBDocumentPanels& panels() { return *panels_; }
    void setPanels(std::unique_ptr<TMBDocumentPanels> panels) { panels_ = std::move(panels); }
    void presentError(const TMBDocumentError& error);

    // A window of one of the documents was made (the place to give it a menu bar).
    virtual void windowCreated(TMBWritingWindow*) {}

    bool respondsToAction(const QString& action) const override;
    void performAction(const TMBActionRequest& request) override;

private:
    std::vector<std::unique_ptr<TMBDocument>> documents_;
    std::unique_ptr<TMBDocumentPanels> panels_;
};

} // namespace TMB
