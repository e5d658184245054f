// Pictures through Qt's image readers. The header tells the size before any pixel is decoded (the
// loader refuses a picture over its pixel cap on that alone); the reader's allocation limit backs the
// cap in case a header lies. A picture the camera stored turned is shown upright: its size is reported
// turned too, and it is decoded at the turned raster size.

#include "TMBCore/views/widgets/TMBPictureReader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QMetaObject>
#include <QThreadPool>

#include <cmath>
#include <cstring>

namespace TMB {

namespace {

// Room for the largest picture the loader decodes, as 32-bit pixels, in megabytes.
constexpr int allocationLimitMegabytes =
    static_cast<int>(Loftra::TMBLocalImageLoader::maxPixels * 4 / (1 << 20)) + 1;

// Reads from the bytes in place; `data` must outlive the reader.
struct ByteReader {
    explicit ByteReader(std::span<const unsigned char> bytes)
        : data(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))),
          buffer(&data)
    {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setAllocationLimit(allocationLimitMegabytes);
        reader.setAutoTransform(true);
    }
    bool turned() const { return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90); }

    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

std::optional<Graphics::Size> probe(std::span<const unsigned char> bytes)
{
    ByteReader source(bytes);
    const QSize size = source.reader.size();
    if (!size.isValid() || size.isEmpty()) {
        return std::nullopt;
    }
    return source.turned() ? Graphics::Size{double(size.height()), double(size.width())}
                           : Graphics::Size{double(size.width()), double(size.height())};
}

std::optional<Graphics::Image> decode(std::span<const unsigned char> bytes, Graphics::Size rasterSize)
{
    ByteReader source(bytes);
    const QSize wanted(static_cast<int>(rasterSize.width), static_cast<int>(rasterSize.height));
    // The reader scales before it turns the picture.
    source.reader.setScaledSize(source.turned() ? wanted.transposed() : wanted);
    QImage image = source.reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    if (image.size() != wanted) {
        // A reader that ignores the scaled size decoded the whole picture.
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Qt's premultiplied ARGB32 has cairo's layout in memory.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const Graphics::Image raster = Graphics::Image::create(image.width(), image.height());
    cairo_surface_flush(raster.surface());
    unsigned char* target = cairo_image_surface_get_data(raster.surface());
    const int stride = cairo_image_surface_get_stride(raster.surface());
    for (int row = 0; row < image.height(); ++row) {
        std::memcpy(target + static_cast<std::ptrdiff_t>(row) * stride, image.constScanLine(row),
                    static_cast<std::size_t>(image.width()) * 4);
    }
    cairo_surface_mark_dirty(raster.surface());
    return raster;
}

} // namespace

std::shared_ptr<Loftra::TMBLocalImageLoader> TMBMakePictureLoader(TMBPictureDecoding decoding)
{
    if (decoding == TMBPictureDecoding::inPlace) {
        return std::make_shared<Loftra::TMBLocalImageLoader>(probe, decode);
    }
    return std::make_shared<Loftra::TMBLocalImageLoader>(
        probe, decode, [](std::function<std::function<void()>()> work) {
            QThreadPool::globalInstance()->start([work = std::move(work)] {
                // The continuation holds the loader weakly: it does nothing once the loader is gone.
                QMetaObject::invokeMethod(QCoreApplication::instance(), work(), Qt::QueuedConnection);
            });
        });
}

} // namespace TMB
