// The search behind Find Next, Find Previous and the toolbar's search field.

#include "TMBCore/window/TMBWritingFind.h"

namespace TMB {

std::optional<Loftra::TMBSlice> TMBFindWritingMatch(std::u16string_view text, QStringView query,
                                                    Loftra::TMBSlice selection, bool backwards)
{
    if (query.isEmpty())
        return std::nullopt;
    const QStringView writing(text.data(), qsizetype(text.size()));
    const qsizetype length = query.size();
    qsizetype found = -1;
    if (!backwards) {
        found = writing.indexOf(query, qsizetype(selection.end), Qt::CaseInsensitive);
        if (found < 0)
            found = writing.indexOf(query, 0, Qt::CaseInsensitive);
    } else {
        // A match must end at or before the selection's start.
        const qsizetype lastStart = qsizetype(selection.begin) - length;
        if (lastStart >= 0)
            found = writing.lastIndexOf(query, lastStart, Qt::CaseInsensitive);
        if (found < 0)
            found = writing.lastIndexOf(query, -1, Qt::CaseInsensitive);
    }
    if (found < 0)
        return std::nullopt;
    return Loftra::TMBSlice{std::uint64_t(found), std::uint64_t(found + length)};
}

} // namespace TMB
