#pragma once
// The metadata catalog: per document whose writer allowed "metadata", a small description (title,
// Publish preferences, the list of saved versions without their texts) in the zone
// "TambrelMetadata". One head record per document ("document-" and the identity) always holds the
// latest metadata and is updated only under the change tag the writer fetched, together with a new
// immutable snapshot record, in one atomic save; a head changed meanwhile is a conflict and nothing
// is written. Every answer arrives on the main queue.

#include "TMBCore/cloud/TMBCloudQueues.h"
#include "TMBCore/cloud/TMBCloudRecordStore.h"

#include <memory>
#include <string>

namespace TMB::Loftra {

inline constexpr std::string_view TMBCloudCatalogErrorDomain = "com.tambrel.cloud-catalog";

enum class TMBCloudCatalogError : long { invalidInput = 1, unavailable = 2, conflict = 3, responseInvalid = 4 };

// The canonical JSON (sorted keys) of metadata that follows the portable schema exactly; throws
// code 1 otherwise.
std::string TMBCloudCatalogValidatedMetadataData(const Plist::TMBPlistValue& metadata, std::string_view documentUUID);

class TMBCloudCatalog {
public:
    TMBCloudCatalog(std::shared_ptr<TMBCloudRecordStore> store, TMBCloudQueues queues);

    // The envelope of the new head: "documentUUID", "metadata", "changeTag", "snapshotUUID".
    void saveMetadata(Plist::TMBPlistDictionary metadata, std::string documentUUID,
                      std::optional<std::string> expectedChangeTag,
                      TMBCloudCompletion<Plist::TMBPlistDictionary> completion);
    // The envelope of the document's head; an empty dictionary when the document has none.
    void metadataForDocumentUUID(std::string documentUUID, TMBCloudCompletion<Plist::TMBPlistDictionary> completion);
    // The envelopes of every head, by document identity.
    void documentsMetadata(TMBCloudCompletion<Plist::TMBPlistArray> completion);

    void setPageSize(size_t pageSize) { pageSize_ = pageSize; }

private:
    std::shared_ptr<TMBCloudRecordStore> store_;
    TMBCloudQueues queues_;
    size_t pageSize_ = 0;
};

} // namespace TMB::Loftra
