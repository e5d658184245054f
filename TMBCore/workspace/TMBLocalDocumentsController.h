#pragma once
// The Local Documents window: every document the history store knows, whether or not its file can
// still be found, with the saved versions of the chosen one. From it the writer previews a saved
// version, opens the document's file, reconnects the retained history to a file chosen by hand,
// writes a saved version out as a new, independent Markdown file, or imports the history folder of
// an earlier installation.

#include "TMBCore/history/TMBDocumentStore.h"
#include "TMBCore/workspace/TMBDocumentError.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace TMB {

class TMBWorkspaceController;

inline const QString TMBLocalDocumentsErrorDomain = QStringLiteral("com.tambrel.local-documents");

class TMBLocalDocumentsController final : public QDialog {
public:
    TMBLocalDocumentsController(std::shared_ptr<Loftra::TMBDocumentStore> store, TMBWorkspaceController* owner);
    ~TMBLocalDocumentsController() override;

    const std::vector<Loftra::TMBLocalDocument>& documents() const { return documents_; }
    const std::vector<Loftra::TMBSavedVersion>& versions() const { return versions_; }
    const std::optional<std::string>& selectedUUID() const { return selectedUUID_; }

    bool loadDocuments(TMBDocumentError* error);
    bool selectDocumentAtIndex(std::size_t index, TMBDocumentError* error);
    bool locateSelectedDocumentAtPath(const QString& path, TMBDocumentError* error);
    // Writes the version out as a new file with a history of its own.
    bool restoreVersionAtIndex(std::size_t index, const QString& path, TMBDocumentError* error);

    // Loads and shows; the Refresh button runs it too.
    void showWindow();
    void changeDocument();
    void changeVersion();
    void openFile();
    void locateFile();
    void restoreCopy();
    void importHistory();

    // The controls, for tests.
    QComboBox* documentPicker() const { return documentPicker_; }
    QComboBox* versionPicker() const { return versionPicker_; }
    QLabel* statusLabel() const { return status_; }
    QScrollArea* preview() const { return preview_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* locateButton() const { return locate_; }
    QPushButton* restoreButton() const { return restore_; }
    QPushButton* importButton() const { return importHistory_; }

private:
    void buildWindowIfNeeded();
    void openPath(const QString& path);
    void present(const TMBDocumentError& error);
    QWidget* sheetWindow();

    std::shared_ptr<Loftra::TMBDocumentStore> store_;
    QPointer<TMBWorkspaceController> owner_;
    std::vector<Loftra::TMBLocalDocument> documents_;
    std::vector<Loftra::TMBSavedVersion> versions_;
    std::optional<std::string> selectedUUID_;

    QComboBox* documentPicker_ = nullptr;
    QComboBox* versionPicker_ = nullptr;
    QLabel* status_ = nullptr;
    QScrollArea* preview_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* locate_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* importHistory_ = nullptr;
};

} // namespace TMB
