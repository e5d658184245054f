// Image previews of a writing window. A preview is keyed by the file and its modification time, so an
// edited image is read afresh; an unreadable or empty image is never kept. The cache holds at most 64
// images and 32 MiB of pixels (4 bytes each), dropping the least recently used first.
//
// Nothing in this system asks for attachments yet: the page draws its images through the layout's own
// loader. These serve text views that lay images out inline.

#include "TMBCore/window/TMBImagePreviews.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace TMB {

namespace {

constexpr std::size_t maximumPreviews = 64;
constexpr std::int64_t maximumPreviewBytes = 32 * 1024 * 1024;
constexpr double maximumAttachmentHeight = 480;
constexpr QSize placeholderSize{210, 64};

QString toQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

// The text with its percent escapes removed; nothing when an escape is malformed or the bytes it
// gives are not UTF-8.
std::optional<QString> withoutPercentEscapes(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    for (qsizetype index = 0; index < bytes.size(); ++index)
        if (bytes[index] == '%' && (index + 2 >= bytes.size() || !std::isxdigit(uchar(bytes[index + 1])) ||
                                    !std::isxdigit(uchar(bytes[index + 2]))))
            return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = decoder.decode(QByteArray::fromPercentEncoding(bytes));
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// "Preview unavailable" with the image's label, drawn where the image would be.
QImage placeholderImage(const QString& label)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1;
    QImage image(placeholderSize * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette palette = QApplication::palette();
    QPainterPath background;
    background.addRoundedRect(QRectF(QPointF(), QSizeF(placeholderSize)), 8, 8);
    painter.fillPath(background, palette.color(QPalette::Button));
    QIcon::fromTheme(QStringLiteral("image-x-generic")).paint(&painter, QRect(12, 22, 20, 20));
    QFont name = QApplication::font();
    name.setPointSizeF(12);
    name.setWeight(QFont::Medium);
    painter.setFont(name);
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawText(QRectF(42, 16, 156, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(label, Qt::ElideRight, 156));
    QFont note = QApplication::font();
    note.setPointSizeF(11);
    painter.setFont(note);
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.drawText(QRectF(42, 35, 156, 17), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Preview unavailable"));
    return image;
}

} // namespace

std::optional<QString> TMBImagePreviewPath(const QString& destination, const QString& documentPath)
{
    QUrl url(destination);
    if (url.scheme().isEmpty()) {
        if (destination.startsWith(u'/')) {
            url = QUrl::fromLocalFile(withoutPercentEscapes(destination).value_or(destination));
        } else if (!documentPath.isEmpty()) {
            url = QUrl::fromLocalFile(QFileInfo(documentPath).absolutePath() + u'/').resolved(url);
        }
    }
    if (!url.isLocalFile())
        return std::nullopt;
    return QDir::cleanPath(url.toLocalFile());
}

std::optional<QImage> TMBImagePreviews::preview(const Loftra::TMBImageAsset& asset, const QString& documentPath)
{
    const std::optional<QString> path = TMBImagePreviewPath(toQString(asset.destination), documentPath);
    if (!path)
        return std::nullopt;
    const QFileInfo file(*path);
    const double modified =
        file.exists() ? double(file.lastModified().toMSecsSinceEpoch()) / 1000 : 0;
    const QString key = QStringLiteral("%1|%2").arg(QUrl::fromLocalFile(*path).toString()).arg(modified, 0, 'g', 17);
    const auto cached = std::ranges::find(entries_, key, &Entry::key);
    if (cached != entries_.end()) {
        entries_.splice(entries_.begin(), entries_, cached);
        return cached->image.copy();
    }
    QImage image = QImageReader(*path).read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    keep(key, image);
    return image.copy();
}

void TMBImagePreviews::keep(QString key, const QImage& image)
{
    const std::int64_t cost = std::int64_t(image.width()) * image.height() * 4;
    if (cost > maximumPreviewBytes)
        return; // larger than the whole cache: shown, never kept
    entries_.push_front({.key = std::move(key), .image = image, .cost = cost});
    cost_ += cost;
    while (entries_.size() > maximumPreviews || cost_ > maximumPreviewBytes) {
        cost_ -= entries_.back().cost;
        entries_.pop_back();
    }
}

TMBImageAttachment TMBImagePreviews::attachment(const Loftra::TMBImageAsset& asset, const QString& documentPath,
                                                double availableWidth)
{
    const std::optional<QImage> image = preview(asset, documentPath);
    const QString label = asset.alt.empty() ? QStringLiteral("Image") : toQString(asset.alt);
    const QImage shown = image ? *image : placeholderImage(label);
    const QSizeF natural = image ? QSizeF(image->size()) : QSizeF(placeholderSize);
    const double scale = std::min({1.0, std::max(availableWidth, 1.0) / natural.width(),
                                   maximumAttachmentHeight / natural.height()});
    TMBImageAttachment made{.label = label, .size = natural * scale, .placeholder = !image, .cell = TMBImageAttachmentCell(shown)};
    made.cell.setPreviewSize(made.size);
    return made;
}

} // namespace TMB
