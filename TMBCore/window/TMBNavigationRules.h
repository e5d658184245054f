#pragma once
// The writing window's navigation decisions as plain functions: the selection that reveals a place in
// the page (a heading by its anchor slug, a source or a writing offset), where the page scrolls to show
// it, and how a folder window names its shown member for restoration.

#include "TMBCore/session/TMBLoftraSession.h"
#include "TMBCore/views/TMBPageObjects.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace TMB {

// One way back: the writing offset of a followed link, in the file it was in (empty: this document).
struct TMBBackEntry {
    std::uint64_t offset = 0;
    QString filePath;

    friend bool operator==(const TMBBackEntry&, const TMBBackEntry&) = default;
};

inline const QString TMBHeadingNotFoundPrefix = QStringLiteral("Heading not found: ");

// The selection that shows a location: a heading's first line selected (caret at its start), else a caret;
// a heading the document does not have puts the caret at the start and says so in `notice`.
struct TMBRevealSelection {
    Loftra::TMBSelectionSet selection;
    std::optional<QString> notice;
};
TMBRevealSelection TMBSelectionRevealing(const Loftra::TMBLoftraSession& session,
                                         const Loftra::TMBRevealLocation& location);

// The highest vertical origin of a page `documentHeight` tall in a clip `clipHeight` tall (0 when shorter).
double TMBLastScrollOrigin(double clipHeight, double documentHeight);
// The vertical origin that puts a caret at `caretY` one third down the visible height.
double TMBRevealScrollOrigin(double caretY, double clipHeight, double documentHeight);
// The vertical origin that keeps a caret line (top and height) in the middle of the visible height.
double TMBTypewriterScrollOrigin(double caretTop, double caretHeight, double clipHeight, double documentHeight);

// The shown member's path relative to its folder, for restoration; nothing when it lies outside.
std::optional<QString> TMBShownMemberRelativePath(const QString& folderPath, const QString& memberPath);
// The member a restored relative path names; nothing for an empty path or one with a ".." component.
std::optional<QString> TMBRestoredMemberPath(const QString& folderPath, const QString& relativePath);

} // namespace TMB
