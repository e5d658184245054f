#pragma once
// The "Cloud Documents" window: every document of which the verified account holds anything
// (catalog metadata, recovery copies, saved versions or alternatives), merged by identity, with the
// details and the recovery copies of the selected entry, and its four commands: locate a local file
// for the entry, use its cloud Publish preferences, restore a copy as a separate file, and download
// its versions or alternatives. Late answers (an older list, selection or refresh, another account)
// are dropped. The window never creates, opens or connects a file without the writer's confirmation.

#include "TMBCore/workspace/TMBCloudSetup.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace TMB {

class TMBCloudLibraryController final : public QObject {
public:
    TMBCloudLibraryController();
    ~TMBCloudLibraryController() override;

    void showWindow();
    void refresh();
    bool configured() const { return catalog_ && backup_ && history_ && account_; }

    QWidget* window() const { return window_; }
    QListWidget* table() const { return table_; }
    QLabel* detailsLabel() const { return details_; }
    QLabel* statusLabel() const { return status_; }
    QComboBox* versions() const { return versions_; }
    const Loftra::TMBPlistArray& documents() const { return documents_; }

    // The commands.
    void locateFile();
    void usePreferences();
    void restoreCopy();
    void downloadDomain(const QString& domain);

private:
    using SelectedAction = std::function<void(const Loftra::TMBPlistDictionary& entry, const std::string& accountID,
                                              std::uint64_t generation, std::uint64_t selection)>;
    void buildWindow();
    void clearCloudList();
    void loadCloudList(const std::string& accountID, std::uint64_t generation);
    void selectionChanged();
    void withSelectedDocument(SelectedAction action);
    bool matches(const std::string& accountID, std::uint64_t generation, std::uint64_t selection) const;
    std::optional<Loftra::TMBPlistDictionary> selectedDocument() const;
    void setEntryButtons(bool locate, bool preferences, bool revisions, bool alternatives);

    std::shared_ptr<Loftra::TMBCloudCatalog> catalog_;
    std::shared_ptr<Loftra::TMBCloudBackup> backup_;
    std::shared_ptr<Loftra::TMBCloudHistory> history_;
    std::shared_ptr<Loftra::TMBCloudAccount> account_;
    std::shared_ptr<Loftra::TMBCloudSyncCoordinator> sync_;
    std::shared_ptr<Loftra::TMBDocumentStore> store_;
    std::uint64_t accountObserver_ = 0;

    Loftra::TMBPlistArray documents_;
    Loftra::TMBPlistArray backups_;
    std::uint64_t listGeneration_ = 0;
    std::uint64_t selectionGeneration_ = 0;
    std::uint64_t refreshRequest_ = 0;

    QPointer<QWidget> window_;
    QListWidget* table_ = nullptr;
    QLabel* details_ = nullptr;
    QLabel* status_ = nullptr;
    QComboBox* versions_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* locate_ = nullptr;
    QPushButton* preferences_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* downloadRevisions_ = nullptr;
    QPushButton* downloadAlternatives_ = nullptr;
};

} // namespace TMB
