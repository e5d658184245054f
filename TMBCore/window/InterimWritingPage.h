#pragma once
// The interim writing page: stands in for the real writing page until that page is built. It shows
// the session's writing text as plain wrapped text, and turns typed text, Backspace, Delete, Return,
// paste and cut into writing-mode replacements at the session's selection, so a writer can open, type,
// undo and save in a real window. It draws no formatting and composes no input-method text.

#include "TMBCore/window/TMBWritingPage.h"

#include <QPlainTextEdit>

namespace TMB {

class TMBInterimWritingPage final : public QPlainTextEdit, public TMBWritingPage {
public:
    TMBInterimWritingPage(Loftra::TMBLoftraSession& session, Loftra::TMBWritingInputOwnerCallbacks callbacks);

    QWidget* widget() override { return this; }
    void refreshFromSession() override;
    bool hasMarkedText() const override { return false; }
    std::size_t pendingOwnerCount() const override { return 0; }
    void performEngineEdit(const Loftra::TMBSessionEdit& edit) override;
    void insertLiteralText(const std::u16string& text) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData*) const override { return false; }
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The text entry points: each asks the gate, runs one edit and turns a refusal into a sentence.
    void typeText(const std::u16string& text);
    void deleteBackward();
    void deleteForward();
    void runInputEdit(const Loftra::TMBSessionEdit& edit);
    void selectionMovedByView();
    void showSessionText();
    void showSessionSelection();

    Loftra::TMBLoftraSession& session_;
    Loftra::TMBWritingInputOwnerCallbacks callbacks_;
    std::u16string shown_; // the writing text the view holds now
    bool syncing_ = false; // set while the page writes the view, so its own changes are not input
};

} // namespace TMB
