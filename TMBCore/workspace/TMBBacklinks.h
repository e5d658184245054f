#pragma once
// The documents of a project whose wiki links name a document: a link counts when its last path
// component (without a text extension) names the document's file, in any case, and the folders it
// writes before the name end the document's own folder (are its folder, for a link from the root).

#include "TMBCore/workspace/TMBProjectIndex.h"

#include <QStringList>

namespace TMB {

// Project-relative paths of the linking documents, in the file manager's order, the document itself left out.
QStringList TMBBacklinksToDocument(const TMBProjectIndexSnapshot& snapshot, const QString& relativePath);

} // namespace TMB
