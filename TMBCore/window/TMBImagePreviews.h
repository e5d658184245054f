#pragma once
// Image previews of a writing window, for views that lay images out inline: the local file an image's
// destination names, loaded once per version of the file and kept in a small cache, and an attachment
// that shows the image (or a placeholder when it cannot be read) scaled to fit the available width.

#include "TMBCore/session/TMBVisualMap.h"
#include "TMBCore/views/widgets/TMBPageWidgets.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <list>
#include <optional>
#include <utility>

namespace TMB {

// The local file an image destination names: an absolute path (percent escapes removed), a file URL,
// or a path relative to the document's folder; nothing for another scheme, or for a relative path when
// the document has no file.
std::optional<QString> TMBImagePreviewPath(const QString& destination, const QString& documentPath);

struct TMBImageAttachment {
    QString label; // the image's accessible description: its alternative text, or "Image"
    QSizeF size;   // never enlarged, at most the available width and 480 high
    bool placeholder = false;
    TMBImageAttachmentCell cell;
};

class TMBImagePreviews {
public:
    // A copy of the image the asset names, or nothing when it is not a readable, non-empty local image.
    std::optional<QImage> preview(const Loftra::TMBImageAsset& asset, const QString& documentPath);
    TMBImageAttachment attachment(const Loftra::TMBImageAsset& asset, const QString& documentPath,
                                  double availableWidth);

    std::size_t count() const { return entries_.size(); }
    std::int64_t cost() const { return cost_; }

private:
    struct Entry {
        QString key;
        QImage image;
        std::int64_t cost = 0;
    };
    void keep(QString key, const QImage& image);

    std::list<Entry> entries_; // most recently used first
    std::int64_t cost_ = 0;
};

} // namespace TMB
