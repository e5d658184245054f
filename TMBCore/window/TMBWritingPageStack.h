#pragma once
// The writing window's page: the scroll host with the writing input view inside, seen by the window
// through its page interface and answering the page's menu commands (select all and the clipboard) on
// the responder chain. It also keeps the window's typography cache: every presentation asks it for the
// session's typography, and the last one is handed back so unchanged parts are reused.

#include "TMBCore/views/widgets/TMBWritingScrollHost.h"
#include "TMBCore/window/TMBResponder.h"
#include "TMBCore/window/TMBWritingPage.h"

#include <memory>

namespace TMB {

class TMBWritingPageStack final : public TMBWritingScrollHost, public TMBWritingPage, public TMBResponder {
public:
    // Built from the parts so the typography cache exists before the page asks it for the first time.
    static std::unique_ptr<TMBWritingPageStack> make(Loftra::TMBLoftraSession& session,
                                                     Loftra::TMBWritingInputOwnerCallbacks callbacks);

    QWidget* widget() override { return this; }
    TMBWritingSurface* surface() override { return page(); }
    void refreshFromSession() override;
    bool hasMarkedText() const override { return page()->hasMarkedText(); }
    std::size_t pendingOwnerCount() const override { return page()->pendingOwnerCount(); }
    void performEngineEdit(const Loftra::TMBSessionEdit& edit) override;
    void insertLiteralText(const std::u16string& text) override { page()->insertLiteralText(text); }
    void setDocumentFilePath(const QString& path) override;
    void selectSourceSet(const Loftra::TMBSelectionSet& set) override { page()->selectSourceSet(set); }

    bool respondsToAction(const QString& action) const override;
    bool validateAction(const TMBActionRequest& request) const override;
    void performAction(const TMBActionRequest& request) override;

protected:
    // Keys and input-method text sent to the page's place in the window reach the page itself.
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    struct TypographyCache;
    TMBWritingPageStack(TMBWritingInputView* page, std::shared_ptr<TypographyCache> cache);
    void forward(QEvent* event);

    std::shared_ptr<TypographyCache> cache_;
    bool forwarding_ = false;
};

} // namespace TMB
