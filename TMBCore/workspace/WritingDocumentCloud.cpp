// The writing document's cloud recovery: one controller per document, made by the first save with a
// history identity or by the first Cloud Recovery command, kept for the document's life.

#include "TMBCore/workspace/TMBCloudRecoveryController.h"
#include "TMBCore/workspace/TMBDocumentStoreHistory.h"
#include "TMBCore/workspace/TMBWritingDocument.h"

namespace TMB {

namespace {

const QString noIdentitySentence =
    QStringLiteral("Save and connect this document's history before using Cloud Recovery.");

} // namespace

// The document store behind this document's history (the shared one when the history is another kind).
std::shared_ptr<Loftra::TMBDocumentStore> TMBWritingDocument::documentStore() const
{
    if (const auto* history = dynamic_cast<const TMBDocumentStoreHistory*>(historyStore_))
        return history->store();
    return historyStore_ ? Loftra::TMBDocumentStore::sharedStore() : nullptr;
}

TMBCloudRecoveryController& TMBWritingDocument::cloudRecovery()
{
    if (!cloudRecovery_)
        cloudRecovery_ = std::make_unique<TMBCloudRecoveryController>(*this, documentStore());
    return *cloudRecovery_;
}

void TMBWritingDocument::showCloudRecovery()
{
    if (!documentUUID_)
        return reportStatus(noIdentitySentence);
    cloudRecovery().showWindow();
}

} // namespace TMB
