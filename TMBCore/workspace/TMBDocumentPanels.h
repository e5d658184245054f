#pragma once
// The questions the document layer asks the writer: where to save, what to open, whether to save an
// edited document before closing it, and the alerts of failed commands. Each answer comes back
// through a callback, so the standard panels can run window-modal and tests can answer at once.

#include "TMBCore/workspace/TMBDocumentError.h"

#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace TMB {

enum class TMBCloseChoice {
    save,
    dontSave,
    cancel,
};

enum class TMBOpenKind {
    files,
    folder,
};

// An alert that asks for a line of text (Save Version's name) or for a confirmation; `confirm` is
// the default button's title, Cancel the other.
struct TMBQuestion {
    QString message;
    QString informativeText;
    QString confirm;
    QString placeholder; // for text: the field's placeholder
};

// A save panel that names a new file or folder: its title, button, message, the folder it starts in and
// the name it proposes. `markdownFile` limits the choice to Markdown files; a folder takes any name.
struct TMBNewItemPanel {
    QString title;
    QString prompt;
    QString message;
    QString directory;
    QString name;
    bool markdownFile = true;
};

class TMBDocumentPanels {
public:
    virtual ~TMBDocumentPanels() = default;
    // A path to save under, or nothing when the writer cancels.
    virtual void chooseSaveLocation(QWidget* window, const QString& suggestedName,
                                    std::function<void(std::optional<QString>)> done) = 0;
    // Where to create a new item, or nothing when the writer cancels.
    virtual void chooseNewItemLocation(QWidget* window, const TMBNewItemPanel& panel,
                                       std::function<void(std::optional<QString>)> done) = 0;
    // Paths to open; empty when the writer cancels.
    virtual void chooseOpenLocations(QWidget* window, TMBOpenKind kind, std::function<void(QStringList)> done) = 0;
    // The should-close review of an edited document: Save, Don't Save or Cancel.
    virtual void reviewClose(QWidget* window, const QString& displayName, std::function<void(TMBCloseChoice)> done) = 0;
    virtual void presentError(QWidget* window, const TMBDocumentError& error) = 0;
    // An alert that offers ways on after a failure: the error's sentence, a suggestion and the options'
    // titles, the first the default; `done` gets the chosen option's index.
    virtual void presentRecoverableError(QWidget* window, const TMBDocumentError& error, const QString& suggestion,
                                         const QStringList& options, std::function<void(int option)> done) = 0;
    // The typed text as it is, or nothing when the writer cancels.
    virtual void askText(QWidget* window, const TMBQuestion& question, std::function<void(std::optional<QString>)> done) = 0;
    virtual void confirm(QWidget* window, const TMBQuestion& question, std::function<void(bool)> done) = 0;
};

// The standard panels: window-modal sheets on the given window, application-modal without one.
class TMBStandardDocumentPanels final : public TMBDocumentPanels {
public:
    void chooseSaveLocation(QWidget* window, const QString& suggestedName,
                            std::function<void(std::optional<QString>)> done) override;
    void chooseNewItemLocation(QWidget* window, const TMBNewItemPanel& panel,
                               std::function<void(std::optional<QString>)> done) override;
    void chooseOpenLocations(QWidget* window, TMBOpenKind kind, std::function<void(QStringList)> done) override;
    void reviewClose(QWidget* window, const QString& displayName, std::function<void(TMBCloseChoice)> done) override;
    void presentError(QWidget* window, const TMBDocumentError& error) override;
    void presentRecoverableError(QWidget* window, const TMBDocumentError& error, const QString& suggestion,
                                 const QStringList& options, std::function<void(int option)> done) override;
    void askText(QWidget* window, const TMBQuestion& question, std::function<void(std::optional<QString>)> done) override;
    void confirm(QWidget* window, const TMBQuestion& question, std::function<void(bool)> done) override;
};

} // namespace TMB
