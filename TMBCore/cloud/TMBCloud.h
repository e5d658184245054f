#pragma once
// Cloud backup and recovery: what other subsystems may use of it.
//
// - TMBCloudRecordStore, the one storage interface, and its backup-folder back end
//   (TMBCloudRecordStore.h, TMBBackupFolderStore.h), and the switch between back ends
//   (TMBCloudStoreSwitch.h); the WebDAV back end is in cloud/webdav.
// - TMBCloudAccount: verified identity, generation and per-document consent (TMBCloudAccount.h).
// - The services: text backups, the metadata catalog, history items (TMBCloudBackup.h,
//   TMBCloudCatalog.h, TMBCloudHistory.h), and the sync coordinator that drains the upload outbox
//   (TMBCloudSyncCoordinator.h).
// - The cloud documents list and its decisions (TMBCloudLibrary.h).

#include "TMBCore/cloud/TMBBackupFolderStore.h"
#include "TMBCore/cloud/TMBCloudAccount.h"
#include "TMBCore/cloud/TMBCloudBackup.h"
#include "TMBCore/cloud/TMBCloudCatalog.h"
#include "TMBCore/cloud/TMBCloudHistory.h"
#include "TMBCore/cloud/TMBCloudLibrary.h"
#include "TMBCore/cloud/TMBCloudQueues.h"
#include "TMBCore/cloud/TMBCloudRecordStore.h"
#include "TMBCore/cloud/TMBCloudStoreSwitch.h"
#include "TMBCore/cloud/TMBCloudSyncCoordinator.h"
