// The window's place for the Assistant pane that the document layer builds: the third of the
// inspector's panes.

#include "TMBCore/window/TMBPanePlaceholder.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QStackedWidget>

namespace TMB {

namespace {

// The Assistant tab's place among the inspector's panes.
constexpr int assistantPlace = 2;

} // namespace

void TMBWritingWindow::installAssistantPane(QWidget* pane)
{
    QWidget* previous = inspectorPanes_->widget(assistantPlace);
    inspectorPanes_->insertWidget(assistantPlace, pane);
    inspectorPanes_->removeWidget(previous);
    delete previous;
}

QWidget* TMBWritingWindow::assistantPane() const
{
    QWidget* pane = inspectorPanes_->widget(assistantPlace);
    return dynamic_cast<TMBPanePlaceholder*>(pane) ? nullptr : pane;
}

void TMBWritingWindow::showAssistantInspector()
{
    inspector_->show();
    inspectorTabs_->button(assistantPlace)->setChecked(true);
    inspectorPanes_->setCurrentIndex(assistantPlace);
}

} // namespace TMB
