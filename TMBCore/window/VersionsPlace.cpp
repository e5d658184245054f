// The window's places for what the document layer builds around versions: the Versions pane of the
// inspector, which View ▸ Versions opens, and the controls of a writing alternative's draft.

#include "TMBCore/window/TMBCommands.h"
#include "TMBCore/window/TMBPanePlaceholder.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace TMB {

namespace {

// The Versions tab's place among the inspector's panes.
constexpr int versionsPlace = 1;

} // namespace

void TMBWritingWindow::installVersionsPane(QWidget* pane)
{
    QWidget* previous = inspectorPanes_->widget(versionsPlace);
    inspectorPanes_->insertWidget(versionsPlace, pane);
    inspectorPanes_->removeWidget(previous);
    delete previous;
}

QWidget* TMBWritingWindow::versionsPane() const
{
    QWidget* pane = inspectorPanes_->widget(versionsPlace);
    return dynamic_cast<TMBPanePlaceholder*>(pane) ? nullptr : pane;
}

void TMBWritingWindow::showVersionsInspector()
{
    inspector_->show();
    inspectorTabs_->button(versionsPlace)->setChecked(true);
    inspectorPanes_->setCurrentIndex(versionsPlace);
}

void TMBWritingWindow::installVariantControls(QWidget* controls)
{
    auto* column = static_cast<QVBoxLayout*>(editorColumn_->layout());
    column->insertWidget(column->indexOf(proBar_) + 1, controls);
}

} // namespace TMB
