// A session made from another by one source replacement, as sessionWithText makes it from the whole new
// text: only the range where the texts differ is replaced. When the replaced units and the new ones
// differ inside both, that range lies within the replacement, and neither text need be read beyond it;
// otherwise (one a prefix of the other) the difference may run on into the text after it, and the whole
// new text is compared as sessionWithText compares it.

#include "TMBCore/writing/WritingInternal.h"

#include <algorithm>

namespace TMB::Loftra::detail {

TMBLoftraSession sessionWithReplacement(const TMBLoftraSession& base, const SourceReplacement& replacement)
{
    const TMBPieceText& old = *base.buffer.text;
    std::u16string scratch;
    const std::u16string_view removed = old.slice(replacement.slice.begin, replacement.slice.end, scratch);
    const std::u16string_view inserted = replacement.text;
    const std::size_t shorter = std::min(removed.size(), inserted.size());
    const std::size_t same =
        std::mismatch(removed.begin(), removed.end(), inserted.begin(), inserted.end()).first - removed.begin();
    const auto wholeText = [&] {
        std::u16string text(old.view());
        text.replace(replacement.slice.begin, removed.size(), inserted);
        return text;
    };
    if (same == shorter)
        return sessionWithText(base, wholeText());

    // sessionWithText's prefix, suffix and surrogate steps over the two whole texts, which agree outside.
    std::size_t prefix = replacement.slice.begin + same;
    std::size_t sameAtEnd = 0;
    while (sameAtEnd < shorter - same &&
           removed[removed.size() - 1 - sameAtEnd] == inserted[inserted.size() - 1 - sameAtEnd])
        ++sameAtEnd;
    std::size_t suffix = old.size() - replacement.slice.end + sameAtEnd;
    if (prefix > 0 && (isLowSurrogate(old[prefix]) || isLowSurrogate(inserted[same])))
        --prefix;
    if (suffix > 0 && isLowSurrogate(old[old.size() - suffix]))
        --suffix;
    const std::size_t removedEnd = old.size() - suffix;
    if (prefix < replacement.slice.begin || removedEnd > replacement.slice.end)
        return sessionWithText(base, wholeText());

    TMBLoftraSession session = base;
    const std::size_t insertedEnd = replacement.slice.begin + inserted.size() - (replacement.slice.end - removedEnd);
    session.buffer.replace({prefix, removedEnd},
                           std::u16string(inserted.substr(prefix - replacement.slice.begin, insertedEnd - prefix)),
                           TMBSelection{prefix, prefix});
    session.parse();
    return session;
}

} // namespace TMB::Loftra::detail
