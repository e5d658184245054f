// The standard save, open, review and alert panels, shown as window-modal sheets.

#include "TMBCore/workspace/TMBDocumentPanels.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace TMB {

namespace {

// Asks the user for file locations, decisions and short texts without blocking the caller. Each
// method builds a dialog on the heap, opens it and returns at once; where there is an answer, it
// reaches the done callback from the dialog's finished signal. Cancelling is reported too, as no
// value, an empty list, false or a cancel choice, so a caller waiting for done isn't left hanging.
// The dialogs delete themselves on closing, so their fields and buttons may be read inside the
// finished handler but not kept after it. The two question methods share questionBox.
const QString markdownFilter = QStringLiteral("Markdown (*.md *.markdown *.mdown *.mkd *.txt);;All files (*)");

} // namespace

// Gives the chosen path, or no value if the user cancels. It writes nothing itself; saving is left
// to the caller.
void TMBStandardDocumentPanels::chooseSaveLocation(QWidget* window, const QString& suggestedName,
                                                   std::function<void(std::optional<QString>)> done)
{
    auto* dialog = new QFileDialog(window, QString(), suggestedName, markdownFilter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Added when the typed name has no extension: “notes” is returned as “notes.md”.
    dialog->setDefaultSuffix(QStringLiteral("md"));
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // Both tests are needed: front() must not be called on an empty list, and a cancelled
        // dialog can still have a file selected.
        done(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional<QString>(chosen.front()) : std::nullopt);
    });
    dialog->open();
}

// Asks where a new item should go, with the caller's own title, button text and message. It
// returns a path only and creates nothing.
void TMBStandardDocumentPanels::chooseNewItemLocation(QWidget* window, const TMBNewItemPanel& panel,
                                                      std::function<void(std::optional<QString>)> done)
{
    auto* dialog = new QFileDialog(window, panel.title, panel.directory);
    // Qt's own dialog: a platform one has no place for the message.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setLabelText(QFileDialog::Accept, panel.prompt);
    // Only Markdown files get a filter and a suffix. For other items the name is returned without
    // an added extension.
    if (panel.markdownFile) {
        dialog->setNameFilter(QStringLiteral("Markdown (*.md)"));
        dialog->setDefaultSuffix(QStringLiteral("md"));
    }
    // Fills in the proposed name, which the user may change before accepting.
    dialog->selectFile(panel.name);
    // Depends on the dialog being laid out as a grid. If it isn't, the cast gives null and the
    // panel works without the message.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* message = new QLabel(panel.message, dialog);
        message->setObjectName(QStringLiteral("TMBPanelMessage"));
        message->setWordWrap(true);
        // Rows count from 0, so rowCount() is the first free one: with 4 rows the label goes into
        // row 4, below the rest and across all columns.
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList chosen = dialog->selectedFiles();
        done(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional<QString>(chosen.front()) : std::nullopt);
    });
    dialog->open();
}

// Lets the user pick one folder or several files, depending on kind. An empty list means
// cancelled.
void TMBStandardDocumentPanels::chooseOpenLocations(QWidget* window, TMBOpenKind kind,
                                                    std::function<void(QStringList)> done)
{
    auto* dialog = new QFileDialog(window);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (kind == TMBOpenKind::folder) {
        dialog->setFileMode(QFileDialog::Directory);
        // Hides files while a folder is being chosen, so what is shown can be picked.
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setNameFilter(markdownFilter);
    }
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        // The selection is passed on only after acceptance, since a cancelled dialog may still
        // hold one.
        done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    dialog->open();
}

// Asks what to do with unsaved changes before a document closes. It only reports the choice;
// saving or discarding is up to the caller.
void TMBStandardDocumentPanels::reviewClose(QWidget* window, const QString& displayName,
                                            std::function<void(TMBCloseChoice)> done)
{
    auto* box = new QMessageBox(window);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("Do you want to save the changes made to the document “%1”?").arg(displayName));
    box->setInformativeText(QStringLiteral("Your changes will be lost if you don’t save them."));
    QPushButton* save = box->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* dontSave = box->addButton(QStringLiteral("Don’t Save"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return saves, so the quickest answer is the one that loses nothing.
    box->setDefaultButton(save);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, save, dontSave, done](int) {
        const QAbstractButton* clicked = box->clickedButton();
        // Only a click on one of the two named buttons leads to saving or discarding. Everything
        // else, including a box closed without a button, counts as cancel and so keeps the
        // document open to the user's decision.
        done(clicked == save       ? TMBCloseChoice::save
             : clicked == dontSave ? TMBCloseChoice::dontSave
                                   : TMBCloseChoice::cancel);
    });
    box->open();
}

// Shows an error that needs no decision, so there is no callback and the caller carries on at
// once.
void TMBStandardDocumentPanels::presentError(QWidget* window, const TMBDocumentError& error)
{
    // A cancellation is the user's own doing and isn't reported back as a failure. Callers can
    // therefore pass on any error without sorting these out first.
    if (TMBIsCancellation(error))
        return;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Tambrel"), error.description, QMessageBox::Ok, window);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Offers the options as buttons in the given order and answers with the position of the one
// chosen. The caller must put the main remedy first and the harmless way out last, because the
// defaults rely on that order.
void TMBStandardDocumentPanels::presentRecoverableError(QWidget* window, const TMBDocumentError& error,
                                                        const QString& suggestion, const QStringList& options,
                                                        std::function<void(int option)> done)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tambrel"), error.description,
                                QMessageBox::NoButton, window);
    box->setInformativeText(suggestion);
    // Kept in the order of options, so that a button's index here is also the option's index. The
    // list is copied into the handler; the buttons themselves belong to the box.
    QList<QAbstractButton*> buttons;
    for (const QString& option : options)
        buttons.append(box->addButton(option, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    // front() needs an entry, hence the test. The first option is the one Return picks.
    if (!buttons.isEmpty())
        box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done](int) {
        // Closed without a button (Escape): the last option, the one that changes nothing.
        const int chosen = int(buttons.indexOf(box->clickedButton()));
        // With three options and no button clicked, indexOf gives -1 and the answer is 2, the
        // last. If options was empty, the answer is -1, so callers must not use it as an index
        // without looking.
        done(chosen >= 0 ? chosen : int(buttons.size()) - 1);
    });
    box->open();
}

namespace {

// Builds the box for both kinds of question and hands the confirming button back through confirm,
// which must not be null. Callers need that pointer to tell a confirmation from every other way of
// closing. The box is returned unopened, so that a field and the handler can be added first.
QMessageBox* questionBox(QWidget* window, const TMBQuestion& question, QPushButton** confirm)
{
    auto* box = new QMessageBox(window);
    box->setText(question.message);
    box->setInformativeText(question.informativeText);
    *confirm = box->addButton(question.confirm, QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return confirms here, so the wording of a question should suit that.
    box->setDefaultButton(*confirm);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

// Asks for one line of text. The field starts empty with only a placeholder, and the placeholder
// is never returned as an answer: confirming without typing gives an empty text, and cancelling
// gives no value.
void TMBStandardDocumentPanels::askText(QWidget* window, const TMBQuestion& question,
                                        std::function<void(std::optional<QString>)> done)
{
    QPushButton* confirm = nullptr;
    QMessageBox* box = questionBox(window, question, &confirm);
    auto* field = new QLineEdit(box);
    field->setPlaceholderText(question.placeholder);
    field->setFixedSize(320, 26);
    // The message box has no accessory place of its own; its grid takes the field under the texts.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addWidget(field, grid->rowCount() - 2, 1);
    // Connected before the box opens, so no answer can be missed. The field is a child of the box
    // and still exists while this handler runs.
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, field, done](int) {
        done(box->clickedButton() == confirm ? std::optional<QString>(field->text()) : std::nullopt);
    });
    box->open();
    // Set after opening, so that typing goes into the field straight away and not to the default
    // button.
    field->setFocus();
}

// Asks a yes-or-no question. Only the confirming button gives true; Cancel and closing the box
// give false.
void TMBStandardDocumentPanels::confirm(QWidget* window, const TMBQuestion& question, std::function<void(bool)> done)
{
    QPushButton* confirm = nullptr;
    QMessageBox* box = questionBox(window, question, &confirm);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, confirm, done](int) { done(box->clickedButton() == confirm); });
    box->open();
}

} // namespace TMB
