#pragma once
// The document store and version history: what other subsystems may use of it.
//
// - TMBDocumentStore: identities of Markdown files, saved versions, writing alternatives,
//   Publish preferences, portable history items, the cloud upload outbox and the import of
//   another history folder (TMBDocumentStore.h).
// - Portable history items and their JSON wire form (TMBPortableHistory.h).
// - TMBWriteNewMarkdownFile, the writer that never replaces a file (TMBNewMarkdownFile.h).
// - TMBError, the error value every one of them throws (TMBHistoryError.h).

#include "TMBCore/history/TMBDocumentStore.h"
#include "TMBCore/history/TMBHistoryError.h"
#include "TMBCore/history/TMBNewMarkdownFile.h"
#include "TMBCore/history/TMBPortableHistory.h"
