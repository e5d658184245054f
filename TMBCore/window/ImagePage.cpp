// The image page of a folder window: an image file of the project shown in place of the editors,
// scaled down to fit (never up) and centred, with its pixel size in the status line. And the window's
// image previews, read relative to the shown document.

#include "TMBCore/window/TMBWritingWindow.h"

#include "TMBCore/window/TMBShownDocument.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

namespace TMB {

namespace {

// Shows one picture file in the editor column by swapping visibility with the editor split.
// showImageAtPath reads the file, clears the shown document, creates the view on first use and
// hides the split; hideImagePage reverses the swap and keeps the view for the next image.
// shownImagePath_ is non-empty while the image page is up.
class ImageView final : public QWidget {
public:
    explicit ImageView(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("TMBImagePage"));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }

    void setImage(QImage image)
    {
        image_ = std::move(image);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (image_.isNull())
            return;
        // Fits the image to the view, then caps it at its own size. A 4000 × 3000 image in a 1000
        // × 600 view is drawn at 800 × 600, while a 100 × 50 one stays 100 × 50.
        const QSize size = image_.size().boundedTo(image_.size().scaled(this->size(), Qt::KeepAspectRatio));
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), image_);
    }

private:
    QImage image_;
};

} // namespace

bool TMBWritingWindow::showImageAtPath(const QString& path)
{
    if (toolbarIdentifier_ != TMBFolderToolbarIdentifier)
        return false;
    QImageReader reader(path);
    const QImage image = reader.read();
    // The image is read before the document is let go, so an unreadable file leaves the current
    // document in place.
    if (image.isNull() || !showDocument(nullptr))
        return false;
    if (!imagePage_) {
        imagePage_ = new ImageView(editorColumn_);
        auto* column = static_cast<QVBoxLayout*>(editorColumn_->layout());
        column->insertWidget(column->indexOf(split_) + 1, imagePage_, 1);
    }
    static_cast<ImageView*>(imagePage_)->setImage(image);
    imagePage_->show();
    split_->hide();
    shownImagePath_ = path;
    reportDocumentStatus(QStringLiteral("Image · %1 × %2 px").arg(image.width()).arg(image.height()));
    synchronizeWindowTitle(QFileInfo(path).fileName());
    return true;
}

std::optional<QImage> TMBWritingWindow::imagePreview(const Loftra::TMBImageAsset& asset)
{
    const TMBShownDocument* shown = shownWritingDocument();
    return imagePreviews_.preview(asset, shown ? shown->shownFilePath() : QString());
}

TMBImageAttachment TMBWritingWindow::imageAttachment(const Loftra::TMBImageAsset& asset, double availableWidth)
{
    const TMBShownDocument* shown = shownWritingDocument();
    return imagePreviews_.attachment(asset, shown ? shown->shownFilePath() : QString(), availableWidth);
}

void TMBWritingWindow::hideImagePage()
{
    // A set path also means imagePage_ has been created, so the lines below need no null check.
    if (shownImagePath_.isEmpty())
        return;
    shownImagePath_.clear();
    imagePage_->hide();
    split_->show();
}

} // namespace TMB
