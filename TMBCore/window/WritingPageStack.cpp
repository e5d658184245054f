// The window's writing page: a scroll host around the writing input view, the page factory the window
// builds its page with, and the typography cache the page reads.

#include "TMBCore/window/TMBWritingPageStack.h"
#include "TMBCore/window/TMBCommands.h"

#include "TMBCore/views/widgets/TMBPaletteColors.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QUrl>

#include <map>

namespace TMB {

using namespace Loftra;

namespace {

// The menu actions the page answers, and the page command each becomes. Bold and italic are the
// window's editing commands, which validate them.
const std::map<QString, const char*>& pageActions()
{
    static const std::map<QString, const char*> table = {
        {Command::selectAll, "selectAll:"},
        {Command::copy, "copy:"},
        {Command::cut, "cut:"},
        {Command::paste, "paste:"},
        {Command::pasteAsPlainText, "pasteAsPlainText:"},
    };
    return table;
}

} // namespace

// The last typography handed out, so the next one is built from it incrementally, the page whose
// palette gives its colours, and the shown document's file URL.
struct TMBWritingPageStack::TypographyCache {
    std::optional<TMBWritingTypography> last;
    bool lastDark = false;
    TMBWritingInputView* page = nullptr; // set once the page exists; the page outlives its provider
    std::optional<std::string> documentURL;
};

std::unique_ptr<TMBWritingPageStack> TMBWritingPageStack::make(TMBLoftraSession& session,
                                                               TMBWritingInputOwnerCallbacks callbacks)
{
    auto cache = std::make_shared<TypographyCache>();
    auto* page = new TMBWritingInputView(
        &session,
        [cache](const TMBLoftraSession& shown) {
            const Graphics::SystemColors colors =
                cache->page ? cache->page->systemColors() : TMBPaletteSystemColors(QApplication::palette(), false);
            // A typography of other colours shares nothing with the last one.
            const bool sameColors = cache->last && cache->lastDark == colors.dark;
            TMBWritingTypography typography =
                TMBSharedWritingTypography(shown, cache->documentURL, sameColors ? &*cache->last : nullptr, colors);
            cache->last = typography;
            cache->lastDark = colors.dark;
            return typography;
        },
        {.x = writingFlowOriginX, .y = writingFlowOriginY}, writingFlowGap, std::move(callbacks));
    cache->page = page;
    return std::unique_ptr<TMBWritingPageStack>(new TMBWritingPageStack(page, std::move(cache)));
}

TMBWritingPageStack::TMBWritingPageStack(TMBWritingInputView* page, std::shared_ptr<TypographyCache> cache)
    : TMBWritingScrollHost(page, {.x = writingFlowOriginX, .y = writingFlowOriginY}, writingMaximumFlowWidth),
      cache_(std::move(cache))
{
}

void TMBWritingPageStack::setDocumentFilePath(const QString& path)
{
    std::optional<std::string> url;
    if (!path.isEmpty()) {
        url = QUrl::fromLocalFile(path).toEncoded().toStdString();
    }
    if (url == cache_->documentURL) {
        return;
    }
    cache_->documentURL = url;
    setDocumentURL(std::move(url));
    refreshFromSession();
}

void TMBWritingPageStack::refreshFromSession()
{
    page()->refreshInputPresentation();
    reconcileViewport();
}

void TMBWritingPageStack::performEngineEdit(const TMBSessionEdit& edit)
{
    page()->performEngineEdit(edit);
    reconcileViewport();
}

bool TMBWritingPageStack::respondsToAction(const QString& action) const
{
    return pageActions().count(action) > 0;
}

bool TMBWritingPageStack::validateAction(const TMBActionRequest& request) const
{
    // Paste needs something on the clipboard.
    if (request.action == Command::paste || request.action == Command::pasteAsPlainText) {
        const QMimeData* contents = QApplication::clipboard()->mimeData();
        return contents && !contents->formats().isEmpty();
    }
    return true;
}

void TMBWritingPageStack::performAction(const TMBActionRequest& request)
{
    const auto found = pageActions().find(request.action);
    if (found != pageActions().end()) {
        page()->doCommand(found->second);
    }
}

void TMBWritingPageStack::keyPressEvent(QKeyEvent* event)
{
    forward(event);
}

void TMBWritingPageStack::inputMethodEvent(QInputMethodEvent* event)
{
    forward(event);
}

void TMBWritingPageStack::forward(QEvent* event)
{
    // A key the page leaves alone travels back up to its parents; it must not be sent round again.
    if (forwarding_) {
        event->ignore();
        return;
    }
    forwarding_ = true;
    QApplication::sendEvent(page(), event);
    forwarding_ = false;
}

TMBWritingPageFactory& pageFactory()
{
    static TMBWritingPageFactory factory = [](TMBLoftraSession& session, TMBWritingInputOwnerCallbacks callbacks) {
        return std::unique_ptr<TMBWritingPage>(TMBWritingPageStack::make(session, std::move(callbacks)));
    };
    return factory;
}

std::unique_ptr<TMBWritingPage> TMBMakeWritingPage(TMBLoftraSession& session, TMBWritingInputOwnerCallbacks callbacks)
{
    return pageFactory()(session, std::move(callbacks));
}

void TMBSetWritingPageFactory(TMBWritingPageFactory factory)
{
    pageFactory() = std::move(factory);
}

} // namespace TMB
