// The empty, labelled place of a pane still to come.

#include "TMBCore/window/TMBPanePlaceholder.h"

#include <QLabel>
#include <QVBoxLayout>

namespace TMB {

TMBPanePlaceholder::TMBPanePlaceholder(const QString& title, QWidget* parent) : QFrame(parent), title_(title)
{
    setObjectName(title);
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(title, this);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false); // drawn in the disabled colour: a place, not content
    layout->addWidget(label);
}

} // namespace TMB
