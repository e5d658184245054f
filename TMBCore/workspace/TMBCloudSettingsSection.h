#pragma once
// The "Cloud Backup" section of the settings window: where recovery copies, catalog metadata and
// history items go, a backup folder (the default) or a WebDAV server with its address, user name
// and app password. The password goes to the desktop keyring and is never shown again.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace TMB {

class TMBCloudSettingsSection final : public QWidget {
public:
    TMBCloudSettingsSection();

    QRadioButton* folderChoice() const { return folderChoice_; }
    QRadioButton* webDAVChoice() const { return webDAVChoice_; }
    QLineEdit* folderField() const { return folder_; }
    QLineEdit* urlField() const { return url_; }
    QLineEdit* userField() const { return user_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* applyButton() const { return apply_; }
    QLabel* statusLabel() const { return status_; }

    // Shows the stored choice.
    void reload();
    // Stores the shown choice and uses it.
    void apply();

private:
    void updateEnabled();

    QRadioButton* folderChoice_;
    QRadioButton* webDAVChoice_;
    QLineEdit* folder_;
    QPushButton* chooseFolder_;
    QLineEdit* url_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* apply_;
    QLabel* status_;
};

} // namespace TMB
