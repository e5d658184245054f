// The presentation a page replaced last, kept until the event loop turns after the page is painted again.
// Freeing a document's worth of placed items is the releasing thread's work, but it is only handed there
// by the last holder: held here, the last holder is never the key's handler (which keeps the presentation
// it replaced to compare with, and drops it on its way out), so the key reaches the paint without waiting.
// The release is posted below the priority of the window's paint request, so it follows that paint.

#include "TMBCore/views/widgets/TMBPresentationRelease.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <utility>

namespace TMB {

namespace {

using Presentation = std::shared_ptr<const Loftra::TMBWritingPresentation>;

// Below Qt::LowEventPriority, the priority a window's paint request is posted with.
constexpr int afterPaintPriority = Qt::LowEventPriority - 1;

// Owned by the application object, so what it keeps is released before the program's statics go.
class OutgoingPresentation : public QObject {
public:
    explicit OutgoingPresentation(QObject* application) : QObject(application) {}

    ~OutgoingPresentation() override { TMBReleasePresentation(std::move(kept_)); }

    OutgoingPresentation(const OutgoingPresentation&) = delete;
    OutgoingPresentation& operator=(const OutgoingPresentation&) = delete;

    void keep(Presentation presentation)
    {
        if (presentation == kept_) {
            return;
        }
        TMBReleasePresentation(std::exchange(kept_, std::move(presentation)));
        if (!posted_) {
            posted_ = true;
            QCoreApplication::postEvent(this, new QEvent(releaseEvent()), afterPaintPriority);
        }
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != releaseEvent()) {
            return QObject::event(event);
        }
        posted_ = false;
        TMBReleasePresentation(std::move(kept_));
        return true;
    }

private:
    static QEvent::Type releaseEvent()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    Presentation kept_;
    bool posted_ = false;
};

} // namespace

void TMBRetirePresentation(Presentation&& presentation)
{
    Presentation retired = std::move(presentation);
    if (!retired) {
        return;
    }
    static QPointer<OutgoingPresentation> outgoing;
    if (!outgoing) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            TMBReleasePresentation(std::move(retired)); // no event loop to wait for
            return;
        }
        outgoing = new OutgoingPresentation(application);
    }
    outgoing->keep(std::move(retired));
}

} // namespace TMB
