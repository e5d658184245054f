// The window's place for the Assistant pane that the document layer builds: the third of the
// inspector's panes.

#include "TMBCore/window/TMBPanePlaceholder.h"
#include "TMBCore/window/TMBWritingWindow.h"

#include <QStackedWidget>

namespace TMB {

void TMBWritingWindow::installAssistantPane(QWidget* pane)
{
    QWidget* previous = inspectorPanes_->widget(inspectorAssistantTab);
    inspectorPanes_->insertWidget(inspectorAssistantTab, pane);
    inspectorPanes_->removeWidget(previous);
    delete previous;
}

QWidget* TMBWritingWindow::assistantPane() const
{
    QWidget* pane = inspectorPanes_->widget(inspectorAssistantTab);
    return dynamic_cast<TMBPanePlaceholder*>(pane) ? nullptr : pane;
}

} // namespace TMB
