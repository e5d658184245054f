#pragma once
// Helpers shared inside the session subsystem only.

#include "TMBCore/markdown/TMBDocumentModel.h"
#include "TMBCore/markdown/TextUnits.h"
#include "TMBCore/session/TMBInkBuffer.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace TMB::Loftra::detail {

// Every high surrogate directly followed by a low one, and no low surrogate without a high one before it.
bool pairedText(std::u16string_view text);

// Whether `offset` falls between the two units of a surrogate pair of a session's text, read there only.
inline bool splitsSurrogatePair(const TMBPieceText& text, std::size_t offset)
{
    return offset > 0 && offset < text.size() && isHighSurrogate(text[offset - 1]) && isLowSurrogate(text[offset]);
}

// How many leading and trailing units two texts are already known to share.
struct KnownAgreement {
    std::size_t prefix = 0;
    std::size_t suffix = 0;
};

// What the buffer's record of its last change tells about `before` and `after`: nothing unless the
// change led from exactly the one string to exactly the other.
KnownAgreement knownAgreement(const std::shared_ptr<const TMBPieceText>& before,
                              const std::shared_ptr<const TMBPieceText>& after,
                              const std::optional<TMBTextChange>& change);

// Identity of the object behind a weak and a shared pointer; safe against a freed and reused address.
inline bool sameObject(const std::weak_ptr<const TMBPieceText>& weak, const std::shared_ptr<const TMBPieceText>& strong)
{
    return !weak.owner_before(strong) && !strong.owner_before(weak) && strong;
}

// Moves a range across a change of one owner range: unchanged before it, shifted by the owner's change
// of length after it, nothing when it overlaps the owner, is reversed or would leave the offset range.
std::optional<TMBSlice> rebaseReceiptRange(TMBSlice range, TMBSlice oldOwner, TMBSlice newOwner);

} // namespace TMB::Loftra::detail
