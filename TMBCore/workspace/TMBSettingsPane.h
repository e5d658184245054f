#pragma once
// The settings window's content: a "New Documents" section with the default folder and an "Assistant
// Access" section with the two MCP switches. The model holds the three shown values, set by its owner
// (which never triggers a callback), and four callbacks through which the pane reports what the writer
// did. The pane keeps no settings of its own. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace TMB {

class TMBSettingsPane;

class TMBSettingsModel {
public:
    QString directoryDescription() const { return directoryDescription_; }
    bool mcpEnabled() const { return mcpEnabled_; }
    bool mcpDirectEdits() const { return mcpDirectEdits_; }
    void setDirectoryDescription(const QString& description);
    void setMCPEnabled(bool enabled);
    void setMCPDirectEdits(bool directEdits);

    std::function<void()> chooseFolder;
    std::function<void()> useAutomaticLocation;
    std::function<void(bool)> mcpEnabledChanged;
    std::function<void(bool)> mcpDirectEditsChanged;

    // A new pane showing this model; the model must outlive it.
    TMBSettingsPane* makePane();

private:
    friend class TMBSettingsPane;
    void redraw();

    QString directoryDescription_;
    bool mcpEnabled_ = false;
    bool mcpDirectEdits_ = false;
    QList<QPointer<TMBSettingsPane>> panes_;
};

class TMBSettingsPane final : public QWidget {
public:
    explicit TMBSettingsPane(TMBSettingsModel& model);

    QLabel* directoryLabel() const { return directory_; }
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QPushButton* automaticLocationButton() const { return automatic_; }
    QCheckBox* accessSwitch() const { return access_; }
    QCheckBox* directEditsSwitch() const { return directEdits_; }

    // Shows the model's current values.
    void refresh();

private:
    TMBSettingsModel& model_;
    QLabel* directory_;
    QPushButton* chooseFolder_;
    QPushButton* automatic_;
    QCheckBox* access_;
    QCheckBox* directEdits_;
};

} // namespace TMB
