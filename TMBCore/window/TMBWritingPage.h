#pragma once
// The place the writing window keeps for its writing page: the view that shows a session's writing
// text and turns keys and input-method text into edits. The window talks to the page only through
// this interface and hands it the owner callbacks of the page (TMBWritingInputOwnerCallbacks), so a
// test or another window can install a page of its own.

#include "TMBCore/session/TMBSession.h"
#include "TMBCore/views/TMBWritingInputOwnerCallbacks.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class QString;
class QWidget;

namespace TMB::Loftra {

using TMBSessionEdit = std::function<void(TMBLoftraSession&)>;

} // namespace TMB::Loftra

namespace TMB {

class TMBWritingSurface;

class TMBWritingPage {
public:
    virtual ~TMBWritingPage() = default;

    // The widget the window places in its split; owned by Qt's parent once placed.
    virtual QWidget* widget() = 0;
    // The surface that draws the writing text, which the window's widgets over the page sit on.
    virtual TMBWritingSurface* surface() = 0;
    // Shows the session's writing text and selection again.
    virtual void refreshFromSession() = 0;
    // An input method is composing text that the session does not hold yet.
    virtual bool hasMarkedText() const = 0;
    // Blocks the page cannot show in visual mode.
    virtual std::size_t pendingOwnerCount() const = 0;
    // Runs one session operation on a copy of the session, moves the copy in when it changed the text
    // and reports through the owner callbacks; exceptions of the operation reach the caller.
    virtual void performEngineEdit(const Loftra::TMBSessionEdit& edit) = 0;
    // Selects a selection in source offsets and shows it; throws when the session refuses it.
    virtual void selectSourceSet(const Loftra::TMBSelectionSet& set) = 0;
    // Inserts text at the selection without interpreting it (paste as plain text).
    virtual void insertLiteralText(const std::u16string& text) = 0;
    // The file the shown document is saved in (empty for an untitled one): pictures with a relative
    // destination are found beside it.
    virtual void setDocumentFilePath(const QString& path) = 0;
};

using TMBWritingPageFactory = std::function<std::unique_ptr<TMBWritingPage>(
    Loftra::TMBLoftraSession& session, Loftra::TMBWritingInputOwnerCallbacks callbacks)>;

// The page every window builds: the writing page in its scroll host until another factory is installed.
std::unique_ptr<TMBWritingPage> TMBMakeWritingPage(Loftra::TMBLoftraSession& session,
                                                   Loftra::TMBWritingInputOwnerCallbacks callbacks);
void TMBSetWritingPageFactory(TMBWritingPageFactory factory);

} // namespace TMB
