#pragma once
// Restoring a cloud recovery copy as a separate new Markdown file: the one restore of both cloud
// windows. The writer chooses a new location; the verified bytes are written without ever replacing
// a file, the new file gets an identity of its own, the bytes are recorded as its first saved
// version with their provenance, and only then is the file opened. The copy's own document and its
// local bindings are never touched.

#include "TMBCore/history/TMBDocumentStore.h"

#include <QString>
#include <QWidget>

#include <functional>

class QMessageBox;

namespace TMB {

struct TMBCloudRestoreRequest {
    std::string bytes;               // verified by the backup service
    Loftra::TMBPlistDictionary copy; // the copy's metadata ("uuid", "documentUUID", "savedAt")
    QString title;                   // the document's title, for the proposed name
    QWidget* window = nullptr;       // for the panels
    std::shared_ptr<Loftra::TMBDocumentStore> store;
    std::function<bool()> stillValid;              // account, generation and selection still match
    std::function<void(const QString&)> reportStatus;
};

void TMBRestoreCloudCopy(TMBCloudRestoreRequest request);

// Runs a modal alert and answers the button clicked; tests replace it to answer at once.
extern std::function<int(QMessageBox&)> TMBRunCloudAlert;

} // namespace TMB
