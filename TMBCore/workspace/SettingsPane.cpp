// The settings pane: a grouped form 520 points wide, redrawn whenever its owner sets a value.

#include "TMBCore/workspace/TMBSettingsPane.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TMB {

namespace {

constexpr int paneWidth = 520;

// The label is created without a parent; the layout it is added to gives it one.
QLabel* footer(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Stores the text and then redraws, in that order, because each pane reads its values back from
// the model.
void TMBSettingsModel::setDirectoryDescription(const QString& description)
{
    directoryDescription_ = description;
    redraw();
}

// Does not call mcpEnabledChanged, so an owner can set the value without being notified of its own
// change. The pane's click handler makes that call itself.
void TMBSettingsModel::setMCPEnabled(bool enabled)
{
    mcpEnabled_ = enabled;
    redraw();
}

void TMBSettingsModel::setMCPDirectEdits(bool directEdits)
{
    mcpDirectEdits_ = directEdits;
    redraw();
}

// The new pane has no parent and the model holds it only through a QPointer, so its lifetime is up
// to the caller. Several panes can exist at once, and each is redrawn on every change.
TMBSettingsPane* TMBSettingsModel::makePane()
{
    auto* pane = new TMBSettingsPane(*this);
    panes_.append(pane);
    return pane;
}

void TMBSettingsModel::redraw()
{
    for (const QPointer<TMBSettingsPane>& pane : panes_) {
        // A destroyed pane leaves a null entry in the list, which is skipped here.
        if (pane)
            pane->refresh();
    }
}

// Builds the form once and wires the controls to the model; refresh then fills in the values and
// is the one place that copies them from the model to the widgets.
TMBSettingsPane::TMBSettingsPane(TMBSettingsModel& model)
    : model_(model),
      directory_(new QLabel),
      chooseFolder_(new QPushButton(QStringLiteral("Choose Folder…"))),
      automatic_(new QPushButton(QStringLiteral("Use Automatic Location"))),
      access_(new QCheckBox(QStringLiteral("Enable local MCP access to open documents"))),
      directEdits_(new QCheckBox(QStringLiteral("Allow assistants to apply edits directly (with Undo)")))
{
    setFixedWidth(paneWidth);

    // The description is the owner's text, shown as it is and selectable so the path can be copied.
    directory_->setTextFormat(Qt::PlainText);
    directory_->setWordWrap(true);
    directory_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    directory_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    directory_->setForegroundRole(QPalette::PlaceholderText);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(chooseFolder_);
    buttons->addWidget(automatic_);
    auto* folderColumn = new QVBoxLayout;
    folderColumn->setSpacing(8);
    folderColumn->addWidget(directory_);
    folderColumn->addLayout(buttons);
    auto* newDocuments = new QGroupBox(QStringLiteral("New Documents"));
    auto* newDocumentsForm = new QFormLayout(newDocuments);
    newDocumentsForm->addRow(QStringLiteral("Default Folder"), folderColumn);
    // A row added with a single widget spans both columns of the form, so the note runs under the
    // label as well.
    newDocumentsForm->addRow(footer(QStringLiteral(
        "Files in an open project are created there. Existing documents always save in their original location. "
        "Optional text recovery backups are configured per document in File → Cloud Recovery; file storage and "
        "local versions work independently.")));

    auto* assistant = new QGroupBox(QStringLiteral("Assistant Access"));
    auto* assistantColumn = new QVBoxLayout(assistant);
    assistantColumn->addWidget(access_);
    assistantColumn->addWidget(directEdits_);
    assistantColumn->addWidget(footer(QStringLiteral(
        "By default assistants can read open documents and propose changes for your review. To connect Claude or "
        "another client, use the Assistant tab in a document's inspector (View → Assistant).")));

    auto* column = new QVBoxLayout(this);
    column->addWidget(newDocuments);
    column->addWidget(assistant);
    column->setSizeConstraint(QLayout::SetFixedSize);

    connect(chooseFolder_, &QPushButton::clicked, this, [this] {
        // Tested at each click rather than when connecting, so the owner may set the callback
        // after the pane is built.
        if (model_.chooseFolder)
            model_.chooseFolder();
    });
    connect(automatic_, &QPushButton::clicked, this, [this] {
        if (model_.useAutomaticLocation)
            model_.useAutomaticLocation();
    });
    // Only the writer's clicks reach the callbacks; values the owner sets move the switches silently.
    connect(access_, &QCheckBox::clicked, this, [this](bool on) {
        // The model is updated before the callback runs, so an owner that reads it there finds the
        // new value. The update also refreshes every pane, which enables or disables the direct
        // edits switch.
        model_.setMCPEnabled(on);
        if (model_.mcpEnabledChanged)
            model_.mcpEnabledChanged(on);
    });
    connect(directEdits_, &QCheckBox::clicked, this, [this](bool on) {
        model_.setMCPDirectEdits(on);
        if (model_.mcpDirectEditsChanged)
            model_.mcpDirectEditsChanged(on);
    });
    // The directory label has no text and the switches hold no model values until this first call.
    refresh();
}

// Safe to run from within a click handler: setChecked does not emit clicked, so copying the values
// back cannot start another round.
void TMBSettingsPane::refresh()
{
    directory_->setText(model_.directoryDescription());
    access_->setChecked(model_.mcpEnabled());
    directEdits_->setChecked(model_.mcpDirectEdits());
    // Turning access off greys out this switch but keeps its tick, so the earlier choice is still
    // there when access is turned on again.
    directEdits_->setEnabled(model_.mcpEnabled());
}

} // namespace TMB
