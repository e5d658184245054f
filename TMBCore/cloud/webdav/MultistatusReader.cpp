// The members of a PROPFIND answer, read piece by piece as the server sends them: a listing of
// 10,000 records is several megabytes that the server writes over a second, and each member is
// worked on while the rest is still coming.

#include "TMBCore/cloud/webdav/WebDAVInternal.h"

namespace TMB::Loftra::detail {

namespace {

const QString davNamespace = QStringLiteral("DAV:");

TMBError unreadableListing()
{
    return TMBCloudStoreFailure(TMBCloudStoreError::networkFailure, "The WebDAV server sent an unreadable listing.");
}

} // namespace

MultistatusReader::MultistatusReader(std::function<void(ListedMember)> onMember) : onMember_(std::move(onMember)) {}

void MultistatusReader::add(const QByteArray& chunk)
{
    reader_.addData(chunk);
    readAvailable();
}

void MultistatusReader::finish()
{
    readAvailable();
    if (failed_ || reader_.hasError() || !reader_.atEnd())
        throw unreadableListing();
}

// Called while the answer arrives, so it never throws: a fault is kept for finish(). Text is
// gathered token by token (an element's text may arrive in two pieces); the text of a
// property's child elements is not the property's.
void MultistatusReader::readAvailable()
{
    while (!failed_ && !reader_.atEnd()) {
        reader_.readNext();
        if (reader_.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            return; // the rest has not arrived yet
        if (reader_.hasError()) {
            failed_ = true;
            return;
        }
        if (reader_.isCharacters()) {
            if (capture_)
                capture_->append(reader_.text());
        } else if (reader_.isStartElement()) {
            capture_ = nullptr;
            const auto name = reader_.name();
            if (reader_.namespaceUri() == davNamespace) {
                if (name == QLatin1String("response")) {
                    href_.clear();
                    etag_.clear();
                    summary_.clear();
                    member_ = {};
                } else if (name == QLatin1String("href") && member_.href.isEmpty()) {
                    capture_ = &href_;
                } else if (name == QLatin1String("getetag")) {
                    capture_ = &etag_;
                }
            } else if (reader_.namespaceUri() == summaryNamespace && name == summaryProperty) {
                // A property the server does not hold comes back empty under a 404 status.
                capture_ = &summary_;
            }
        } else if (reader_.isEndElement()) {
            if (capture_ == &href_)
                member_.href = href_.trimmed();
            capture_ = nullptr;
            if (reader_.namespaceUri() == davNamespace && reader_.name() == QLatin1String("response")) {
                member_.etag = strongTag(etag_.trimmed().toUtf8());
                member_.summary = summary_.toUtf8();
                onMember_(std::move(member_));
                member_ = {};
            }
        }
    }
}

} // namespace TMB::Loftra::detail
