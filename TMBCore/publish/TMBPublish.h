#pragma once
// Publishing: what other subsystems may use.

#include "TMBCore/publish/ChapterPagination.h"
#include "TMBCore/publish/PdfReproducibility.h"
#include "TMBCore/publish/ProjectSettingsFile.h"
#include "TMBCore/publish/Publications.h"
#include "TMBCore/publish/PublishFiles.h"
#include "TMBCore/publish/PublishImages.h"
#include "TMBCore/publish/PublishSettings.h"
#include "TMBCore/publish/PublishText.h"
#include "TMBCore/publish/StoredZip.h"
#include "TMBCore/publish/TMBPublishController.h"
