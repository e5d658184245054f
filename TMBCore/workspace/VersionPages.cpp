// Version pages and the main-thread timeline.

#include "TMBCore/workspace/TMBVersionPages.h"
#include "TMBCore/markdown/TMBTextHelpers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

namespace TMB {

bool TMBIsUTF8(const QByteArray& bytes)
{
    return Loftra::TMBDecodeStrictMarkdownFile(std::string_view(bytes.constData(), std::size_t(bytes.size()))) ||
           bytes.isEmpty();
}

std::unique_ptr<TMBWritingOutputView> TMBVersionPageView(const QByteArray& data, const QString& documentPath,
                                                         double width, QString* error)
{
    if (error)
        error->clear();
    std::optional<std::u16string> text =
        Loftra::TMBDecodeStrictMarkdownFile(std::string_view(data.constData(), std::size_t(data.size())));
    if (!text)
        return nullptr;
    const Loftra::TMBLoftraSession session(std::move(*text));
    auto view = std::make_unique<TMBWritingOutputView>(
        session,
        documentPath.isEmpty() ? std::nullopt
                               : std::optional<std::string>(QUrl::fromLocalFile(documentPath).toString().toStdString()),
        width);
    QString failure;
    if (!view->prepareAtWidth(width, &failure)) {
        if (error)
            *error = failure;
        return nullptr;
    }
    return view;
}

std::shared_ptr<Loftra::TMBVersionTimeline> TMBMainThreadTimeline(std::shared_ptr<Loftra::TMBDocumentStore> store)
{
    return Loftra::TMBVersionTimeline::make(std::move(store), [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    });
}

} // namespace TMB
