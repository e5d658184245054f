#pragma once
// The text of one revision, held as pieces of shared immutable storage. A revision that replaces a few
// units shares every other unit with the text it came from, so an edit costs the units it writes and
// one entry per piece, never a copy of the whole text. Readers that need the text as one contiguous
// string get it from view(), made the first time any thread asks and kept; a text made from one string
// is its own view. The edit path reads around a change through operator[], slice and the comparisons,
// and never makes the view.

#include "TMBCore/markdown/TMBMadeOnce.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

class TMBPieceText {
public:
    explicit TMBPieceText(std::u16string text = {});
    // Shared immutable: held through std::shared_ptr<const TMBPieceText>, never copied.
    TMBPieceText(const TMBPieceText&) = delete;
    TMBPieceText& operator=(const TMBPieceText&) = delete;

    std::size_t size() const { return length; }
    bool empty() const { return length == 0; }
    char16_t operator[](std::size_t offset) const;

    // Units [begin, end) as one view: into the storage when they lie in one piece, else copied into
    // `scratch` (which the view then points into).
    std::u16string_view slice(std::size_t begin, std::size_t end, std::u16string& scratch) const;

    // The whole text as one string, made on the first call.
    std::u16string_view view() const;
    operator std::u16string_view() const { return view(); }
    // The whole text as one shared string, for a holder that keeps it beyond this text's life: the storage
    // when one piece spans all of it, else made on the first call.
    std::shared_ptr<const std::u16string> shared() const;
    // The shared string view() points into, for a holder that reads the view beyond this text's life.
    std::shared_ptr<const std::u16string> viewStorage() const;
    // Units [begin, end) as one view into a shared string, and that string for a holder that reads the view
    // beyond this text's life: the storage of the piece holding them, else a string made of them.
    struct SharedUnits {
        std::u16string_view units;
        std::shared_ptr<const std::u16string> storage;
    };
    SharedUnits sharedSlice(std::size_t begin, std::size_t end) const;
    // Whether view() would only hand out storage it already holds.
    bool holdsView() const
    {
        return pieces.size() <= 1 || viewState.load(std::memory_order_acquire) == TMBMadeOnceMade;
    }

    // This text with `count` units at `position` replaced by `replacement`; it shares all other units.
    // `position` must lie in the text; `count` is cut at the text's end.
    std::shared_ptr<const TMBPieceText> replaced(std::size_t position, std::size_t count,
                                                 std::u16string_view replacement) const;

    // The length of the longest common prefix of the two texts, their first `known` units known equal.
    std::size_t commonPrefix(const TMBPieceText& other, std::size_t known = 0) const;
    // The length of the longest common suffix, at most `limit`, their last `known` units known equal.
    std::size_t commonSuffix(const TMBPieceText& other, std::size_t limit, std::size_t known = 0) const;

    friend bool operator==(const TMBPieceText& a, const TMBPieceText& b);
    friend bool operator==(const TMBPieceText& a, std::u16string_view b);
    friend bool operator==(const TMBPieceText& a, const std::u16string& b) { return a == std::u16string_view(b); }
    friend bool operator==(const TMBPieceText& a, const char16_t* b) { return a == std::u16string_view(b); }

    // How many pieces hold the text (for tests of the store itself).
    std::size_t pieceCount() const { return pieces.size(); }

private:
    struct Piece {
        std::shared_ptr<const std::u16string> storage;
        std::size_t begin = 0; // in storage
        std::size_t length = 0;
        std::u16string_view units() const { return std::u16string_view(*storage).substr(begin, length); }
    };
    explicit TMBPieceText(std::vector<Piece> held);

    // The piece holding `offset` (the last piece for the text's end).
    std::size_t pieceAt(std::size_t offset) const;
    // Calls `visit(units)` for the pieces' units over [begin, end), in order, while it returns true.
    template <typename Visit>
    void eachUnits(std::size_t begin, std::size_t end, const Visit& visit) const;

    std::vector<Piece> pieces;
    std::vector<std::size_t> starts; // starts[i]: the offset of pieces[i] in the text
    std::size_t length = 0;
    // The contiguous text of several pieces, made by the first view().
    mutable std::shared_ptr<const std::u16string> whole;
    mutable std::atomic<std::uint8_t> viewState = TMBMadeOnceAbsent;
};

} // namespace TMB::Loftra
