// The files sidebar's standard alerts: window-modal message boxes, one with a text field.

#include "TMBCore/workspace/TMBSidebarPrompts.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace TMB {

namespace {

// Alerts' text fields are this wide.
constexpr int fieldWidth = 280;

// Makes the box that both prompts build on, without buttons and not yet shown. It deletes itself
// when closed, so callers must not delete it or keep the pointer beyond that.
QMessageBox* alert(QWidget* window, const QString& message, const QString& informative)
{
    auto* box = new QMessageBox(window);
    box->setText(message);
    box->setInformativeText(informative);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

// Returns as soon as the box is open; done gets the answer later. Accepting an empty field gives
// an empty text, while any other way of closing gives no value, so callers can tell the two apart.
void TMBStandardSidebarPrompts::askText(QWidget* window, const TMBTextPrompt& prompt,
                                        std::function<void(std::optional<QString>)> done)
{
    QMessageBox* box = alert(window, prompt.message, prompt.informative);
    QPushButton* accept = box->addButton(prompt.button, QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(accept);
    auto* field = new QLineEdit(prompt.text, box);
    field->setFixedWidth(fieldWidth);
    field->setAccessibleName(prompt.message);
    // The message box has no place for a field of its own; its grid takes one below the text.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addWidget(field, grid->rowCount(), 0, 1, grid->columnCount());
    QObject::connect(box, &QMessageBox::finished, box, [box, accept, field, done](int) {
        done(box->clickedButton() == accept ? std::optional(field->text()) : std::nullopt);
    });
    box->open();
    // Copied out because prompt is only a reference and may be gone when the timer fires.
    const qsizetype selected = prompt.selected;
    // Runs once control is back in the event loop, after opening has settled the focus, which
    // would otherwise undo the selection. With field as context, the call is dropped if the box is
    // destroyed first.
    QTimer::singleShot(0, field, [field, selected] {
        field->setFocus();
        field->setSelection(0, int(selected));
    });
}

void TMBStandardSidebarPrompts::confirm(QWidget* window, const TMBConfirmPrompt& prompt, std::function<void(bool)> done)
{
    QMessageBox* box = alert(window, prompt.message, prompt.informative);
    box->setIcon(QMessageBox::Warning);
    QPushButton* accept = box->addButton(prompt.button, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return picks Cancel, so a destructive step needs a deliberate click. Closing the box in any
    // other way also answers false.
    box->setDefaultButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, accept, done](int) { done(box->clickedButton() == accept); });
    box->open();
}

} // namespace TMB
