#pragma once
// The questions the files sidebar asks before it changes files: a name in an alert with a text field
// (rename, new folder, save search) and a confirmation (move to the Trash). Answers come back
// through callbacks, so the standard alerts can run window-modal and tests can answer at once.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace TMB {

struct TMBTextPrompt {
    QString message;
    QString informative;
    QString button;
    QString text;
    // The first characters selected when the field appears (a file's name without its extension).
    qsizetype selected = 0;
};

struct TMBConfirmPrompt {
    QString message;
    QString informative;
    QString button; // destructive
};

class TMBSidebarPrompts {
public:
    virtual ~TMBSidebarPrompts() = default;
    // The field's text when the writer presses the button; nothing when cancelled.
    virtual void askText(QWidget* window, const TMBTextPrompt& prompt, std::function<void(std::optional<QString>)> done) = 0;
    virtual void confirm(QWidget* window, const TMBConfirmPrompt& prompt, std::function<void(bool)> done) = 0;
};

class TMBStandardSidebarPrompts final : public TMBSidebarPrompts {
public:
    void askText(QWidget* window, const TMBTextPrompt& prompt, std::function<void(std::optional<QString>)> done) override;
    void confirm(QWidget* window, const TMBConfirmPrompt& prompt, std::function<void(bool)> done) override;
};

} // namespace TMB
