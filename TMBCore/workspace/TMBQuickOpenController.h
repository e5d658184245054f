#pragma once
// The floating "Open Quickly" panel: a search field over a list of the best-scoring text documents of
// the active project (or, without one, of the recent documents). Arrow keys move the selection while
// the keys stay in the field, Return or a double click opens, Escape or leaving the panel hides it.
// The candidates are rebuilt at every showing and when the shown project's index changes.

#include "TMBCore/workspace/TMBQuickOpen.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;

namespace TMB {

class TMBWorkspaceController;

class TMBQuickOpenController final : public QWidget {
public:
    explicit TMBQuickOpenController(TMBWorkspaceController& owner);

    // Shows the panel for a project folder (empty: no project), centred on the window in front.
    void showForProject(const QString& root);
    const QString& root() const { return root_; }

    void loadCandidates();
    void updateResults();
    // Moves the selected row, clamped to the rows there are.
    void moveSelection(int step);
    // Opens the selected row, or beeps without one.
    void openSelection();

    QLineEdit* field() const { return field_; }
    QListWidget* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    // The absolute paths of the shown rows, in order.
    QStringList resultPaths() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void observeIndex();

    QPointer<TMBWorkspaceController> owner_;
    QString root_;
    QLineEdit* field_;
    QListWidget* list_;
    QLabel* empty_;
    std::vector<TMBQuickOpenCandidate> candidates_;
    std::vector<qsizetype> results_;
    // The indexes this panel already hears.
    std::vector<QPointer<QObject>> observedIndexes_;
};

} // namespace TMB
