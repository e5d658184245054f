#pragma once
// The "Cloud Recovery" window of one writing document and, at the same time, its after-save hook.
// Through it the writer opts in, per document and per verified account, to recovery copies, catalog
// metadata, saved versions and alternatives; sends or retries uploads; downloads versions or
// alternatives into local history; syncs the catalog metadata after reviewing a difference; and
// restores a recovery copy as a separate new Markdown file. Every answer is used only while the
// controller exists, the document keeps its identity and the account its identity and generation.

#include "TMBCore/workspace/TMBCloudSetup.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace TMB {

class TMBWritingDocument;

class TMBCloudRecoveryController final : public QObject {
public:
    TMBCloudRecoveryController(TMBWritingDocument& document, std::shared_ptr<Loftra::TMBDocumentStore> store);
    ~TMBCloudRecoveryController() override;

    // After every successful save of the document with a history identity.
    void noteSuccessfulSave(const QByteArray& bytes, const QString& documentUUID);
    void showWindow();

    bool configured() const { return backup_ && catalog_ && account_; }
    QWidget* window() const { return window_; }
    QCheckBox* recoveryBox() const { return enabled_; }
    QCheckBox* metadataBox() const { return metadataEnabled_; }
    QCheckBox* historyBox() const { return historyEnabled_; }
    QCheckBox* variantsBox() const { return variantsEnabled_; }
    QComboBox* choices() const { return choices_; }
    QPushButton* restoreButton() const { return restore_; }
    QPushButton* backupButton() const { return backupNow_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* metadataStatusLabel() const { return metadataStatus_; }
    QLabel* transferStatusLabel() const { return transferStatus_; }

    // The actions of the window's buttons.
    void syncContent();
    void importContent(const QString& domain);
    void backupNow();
    void refresh();
    void restoreCopy();
    void syncMetadata(bool fromWriter);

private:
    void buildWindow();
    void updateOptions();
    void refreshCatalog();
    void refreshBackups();
    void syncVerifiedMetadata(bool fromWriter);
    void accountChanged();
    void changeConsent(std::string_view domain, bool on);
    std::optional<QString> identity() const;
    bool consent(std::string_view domain) const;

    QPointer<TMBWritingDocument> document_;
    std::shared_ptr<Loftra::TMBDocumentStore> store_;
    std::shared_ptr<Loftra::TMBCloudBackup> backup_;
    std::shared_ptr<Loftra::TMBCloudCatalog> catalog_;
    std::shared_ptr<Loftra::TMBCloudAccount> account_;
    std::shared_ptr<Loftra::TMBCloudSyncCoordinator> sync_;
    std::uint64_t accountObserver_ = 0;

    std::optional<std::string> catalogTag_;
    QString catalogUUID_;
    bool catalogReady_ = false;
    bool catalogReviewed_ = false;
    std::optional<Loftra::TMBPlistDictionary> remoteMetadata_;
    Loftra::TMBPlistArray backups_;

    QPointer<QWidget> window_;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* metadataEnabled_ = nullptr;
    QCheckBox* historyEnabled_ = nullptr;
    QCheckBox* variantsEnabled_ = nullptr;
    QPushButton* backupNow_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* syncMetadata_ = nullptr;
    QComboBox* choices_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* metadataStatus_ = nullptr;
    QLabel* transferStatus_ = nullptr;
};

// The text of a date as the windows show it ("medium" date and time styles).
QString TMBCloudDateText(double secondsSince1970);

} // namespace TMB
