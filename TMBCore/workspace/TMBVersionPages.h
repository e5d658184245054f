#pragma once
// What the versions window, the versions pane and the alternatives window share: a version's text
// rendered as a read-only page, the error of the versions windows, and a version timeline whose Git
// results come back on the application's main thread.

#include "TMBCore/history/TMBVersionTimeline.h"
#include "TMBCore/markdown/TMBChangeHunks.h"
#include "TMBCore/markdown/TMBSlice.h"
#include "TMBCore/workspace/TMBDocumentError.h"
#include "TMBCore/workspace/TMBWritingOutputView.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace TMB {

inline const QString TMBVersionsErrorDomain = QStringLiteral("com.tambrel.versions");

// An error of the versions windows ("com.tambrel.versions" code 1).
inline TMBDocumentError TMBVersionError(const QString& description)
{
    return {.domain = TMBVersionsErrorDomain, .code = 1, .description = description};
}

// The bytes laid out as a page at `width`, with the document's file (for its relative images) when
// it has one, and the `marked` source ranges (UTF-16, ascending, apart) shown as selected. Null for
// bytes that are not UTF-8 (no error then) or a layout that failed (its sentence in `error`).
std::unique_ptr<TMBWritingOutputView> TMBVersionPageView(const QByteArray& data, const QString& documentPath,
                                                         double width, QString* error,
                                                         const std::vector<Loftra::TMBSlice>& marked = {});

// The changed parts of a comparison on each side, from the hunks that turn the current text into
// the version: in the current text the lines each hunk replaces, in the version the lines that take
// their place (a pure insertion marks nothing in the current text, a deletion nothing in the version).
struct TMBChangedParts {
    std::vector<Loftra::TMBSlice> current;
    std::vector<Loftra::TMBSlice> version;
};
TMBChangedParts TMBChangedPartsOfHunks(const std::vector<Loftra::TMBChangeHunk>& hunks);

// A timeline over the store that answers on the main thread.
std::shared_ptr<Loftra::TMBVersionTimeline> TMBMainThreadTimeline(std::shared_ptr<Loftra::TMBDocumentStore> store);

// Whether the bytes are valid UTF-8.
bool TMBIsUTF8(const QByteArray& bytes);

inline QByteArray TMBBytes(const std::string& bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

} // namespace TMB
