#pragma once
// The "Find in Folder" window: a search field over the hits of every text document of a project,
// grouped by file. The field searches a quarter second after the last typed letter (or at once on
// Return); Return in the list or a double click opens a hit with its text selected. Without a folder
// the field is disabled and a message shows. The window hides on close and keeps its folder, text and
// results.

#include "TMBCore/workspace/TMBFolderSearch.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTreeWidget;

namespace TMB {

class TMBWorkspaceController;

class TMBFindInFolderController final : public QWidget {
public:
    explicit TMBFindInFolderController(TMBWorkspaceController& owner);

    // Points the window at a folder (empty: none) and shows it.
    void showForProject(const QString& root);
    const QString& root() const { return root_; }
    // Searches the field's text in the folder now.
    void searchNow();
    // Opens the selected row.
    void openSelectedResult();

    QLineEdit* field() const { return field_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* messageLabel() const { return message_; }
    QTreeWidget* outline() const { return outline_; }
    TMBFolderSearch& search() { return search_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<TMBWorkspaceController> owner_;
    QString root_;
    QLineEdit* field_;
    QLabel* status_;
    QLabel* message_;
    QTreeWidget* outline_;
    QTimer typingPause_;
    TMBFolderSearch search_;
};

} // namespace TMB
