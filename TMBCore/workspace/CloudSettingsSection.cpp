// The settings window's cloud backup section.

#include "TMBCore/workspace/TMBCloudSettingsSection.h"

#include "TMBCore/cloud/webdav/TMBWebDAVStore.h"
#include "TMBCore/workspace/TMBCloudSetup.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace TMB {

TMBCloudSettingsSection::TMBCloudSettingsSection()
{
    auto* outer = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Cloud Backup"));
    outer->addWidget(group);
    auto* layout = new QVBoxLayout(group);
    auto* explanation = new QLabel(QStringLiteral(
        "Recovery copies, metadata and saved versions of the documents you opt in go to a backup folder (an external "
        "disk or a synced folder) or to a WebDAV server such as Nextcloud."));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    folderChoice_ = new QRadioButton(QStringLiteral("Backup folder"));
    layout->addWidget(folderChoice_);
    auto* folderRow = new QHBoxLayout();
    folder_ = new QLineEdit();
    folder_->setPlaceholderText(QString::fromStdString(Loftra::TMBBackupFolderStore::defaultFolder().value_or("").string()));
    chooseFolder_ = new QPushButton(QStringLiteral("Choose…"));
    folderRow->addWidget(folder_);
    folderRow->addWidget(chooseFolder_);
    layout->addLayout(folderRow);
    webDAVChoice_ = new QRadioButton(QStringLiteral("WebDAV server"));
    layout->addWidget(webDAVChoice_);
    auto* form = new QFormLayout();
    url_ = new QLineEdit();
    url_->setPlaceholderText(QStringLiteral("https://cloud.example.org/remote.php/dav/files/me/Tambrel/"));
    user_ = new QLineEdit();
    password_ = new QLineEdit();
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("Kept in the desktop keyring"));
    form->addRow(QStringLiteral("Address:"), url_);
    form->addRow(QStringLiteral("User:"), user_);
    form->addRow(QStringLiteral("App password:"), password_);
    layout->addLayout(form);
    auto* applyRow = new QHBoxLayout();
    apply_ = new QPushButton(QStringLiteral("Use This Backup Location"));
    applyRow->addStretch();
    applyRow->addWidget(apply_);
    layout->addLayout(applyRow);
    status_ = new QLabel();
    status_->setWordWrap(true);
    status_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(status_);

    connect(folderChoice_, &QRadioButton::toggled, this, [this] { updateEnabled(); });
    connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
    connect(chooseFolder_, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose a Backup Folder"));
        if (!chosen.isEmpty())
            folder_->setText(chosen);
    });
    reload();
}

void TMBCloudSettingsSection::reload()
{
    const TMBCloudBackendChoice choice = TMBStoredCloudBackend();
    (choice.kind == TMBCloudBackendChoice::Kind::webDAV ? webDAVChoice_ : folderChoice_)->setChecked(true);
    folder_->setText(choice.folder);
    url_->setText(choice.url.toString());
    user_->setText(choice.user);
    password_->clear();
    if (TMBCloud* cloud = TMBCloud::shared())
        status_->setText(QStringLiteral("In use: %1").arg(cloud->backendDescription()));
    updateEnabled();
}

void TMBCloudSettingsSection::updateEnabled()
{
    const bool folder = folderChoice_->isChecked();
    folder_->setEnabled(folder);
    chooseFolder_->setEnabled(folder);
    url_->setEnabled(!folder);
    user_->setEnabled(!folder);
    password_->setEnabled(!folder);
}

void TMBCloudSettingsSection::apply()
{
    TMBCloud* cloud = TMBCloud::shared();
    if (!cloud)
        return;
    const TMBCloudBackendChoice choice{.kind = folderChoice_->isChecked() ? TMBCloudBackendChoice::Kind::backupFolder
                                                                          : TMBCloudBackendChoice::Kind::webDAV,
                                       .folder = folder_->text().trimmed(),
                                       .url = QUrl(url_->text().trimmed()),
                                       .user = user_->text().trimmed()};
    if (choice.kind == TMBCloudBackendChoice::Kind::webDAV) {
        const Loftra::TMBWebDAVAccount account{.url = choice.url, .user = choice.user, .password = {}};
        if (const auto refusal = Loftra::TMBWebDAVStore::refusalOfAccount(account))
            return status_->setText(*refusal);
    }
    TMBStoreCloudBackend(choice);
    const QPointer<TMBCloudSettingsSection> self(this);
    const auto use = [self, cloud, choice] {
        cloud->useBackend(choice, [self, cloud](std::optional<QString> failure) {
            if (self)
                self->status_->setText(failure ? *failure : QStringLiteral("In use: %1").arg(cloud->backendDescription()));
        });
    };
    if (choice.kind == TMBCloudBackendChoice::Kind::webDAV && !password_->text().isEmpty()) {
        const QString password = password_->text();
        password_->clear();
        return TMBSaveWebDAVPassword(choice.url, choice.user, password, [self, use](std::optional<QString> failure) {
            if (failure) {
                if (self)
                    self->status_->setText(QStringLiteral("The app password could not be saved in the keyring: %1")
                                               .arg(*failure));
                return;
            }
            use();
        });
    }
    use();
}

} // namespace TMB
