#pragma once
// The source pane's copy of a session's Markdown. A plain-text editor keeps one separator unit per line
// break, so "\r\n" shows as one unit in the pane while the source holds two; the mirror keeps the pane's
// form of the source and where its two-unit breaks are, maps offsets both ways, and turns the pane's
// edited text into the one smallest source replacement, written with the document's own line breaks.

#include "TMBCore/markdown/TMBSlice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Loftra {

class TMBPieceText;

// The separator a plain-text editor stands in for every line break.
inline constexpr char16_t TMBPaneLineBreak = u'\u2029';

// One smallest replacement of the source: the source slice and the units that replace it.
struct TMBSourceReplacement {
    TMBSlice source;
    std::u16string text;
};

class TMBSourceMirror {
public:
    TMBSourceMirror() = default;
    explicit TMBSourceMirror(std::u16string_view source);

    // The pane's form of the source: "\r\n", "\r" and "\n" each one TMBPaneLineBreak.
    const std::u16string& paneText() const { return pane_; }
    std::uint64_t sourceLength() const { return sourceLength_; }

    // Offsets between the two forms. A source offset inside a "\r\n" maps to the break's pane offset.
    std::uint64_t sourceOffset(std::uint64_t paneOffset) const;
    std::uint64_t paneOffset(std::uint64_t sourceOffset) const;

    // The smallest source replacement that makes the source read as `edited` (a pane text): common prefix
    // and suffix left out, never splitting a surrogate pair, new line breaks written in the document's
    // first line-break style. Nothing when the texts are equal.
    std::optional<TMBSourceReplacement> replacementFor(std::u16string_view edited) const;
    // The same for a pane text that differs from this one only inside `window` (pane offsets), which now
    // holds `middle`: only the window and the runs of equal units around it are read.
    std::optional<TMBSourceReplacement> replacementFor(TMBSlice window, std::u16string_view middle) const;

    // Follows a change of the source in place. False, with the mirror unchanged, when it cannot: the change
    // splits a two-unit break, or may change which line break comes first (and with it the document's
    // style); the mirror is then made again from the whole source.
    bool apply(const TMBSourceReplacement& change);

    // The smallest replacement that turns `before` into `after`, never splitting a surrogate pair or a
    // "\r\n"; reads only around the difference where the two texts share storage. Nothing when equal.
    static std::optional<TMBSourceReplacement> changeBetween(const TMBPieceText& before, const TMBPieceText& after);

private:
    // The source offset of the first line break; the source length when there is none.
    std::uint64_t firstBreak() const;

    std::u16string pane_;
    std::uint64_t sourceLength_ = 0;
    // Pane offsets of the breaks that are "\r\n" in the source, ascending.
    std::vector<std::uint64_t> doubleBreaks_;
    std::u16string lineBreak_ = u"\n";
    bool loneCarriageReturns_ = false; // the source holds a "\r" that is not part of a "\r\n"
};

} // namespace TMB::Loftra
