#pragma once
// Writing-mode edit cases as a writer would state them: a document, a range marked in its writing text,
// the text typed over it, and the document expected after (or the refusal). Every case runs with LF,
// CR LF and lone-CR documents.

#include "TMBCore/session/TMBSession.h"

#include "support/Refusal.h"

#include <array>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace TMB::Testing {

// The three line endings a document may use.
inline constexpr std::array<std::u16string_view, 3> lineEndings{u"\n", u"\r\n", u"\r"};

// `text` with each LF written as `ending`.
std::u16string withLineEnding(std::u16string_view text, std::u16string_view ending);

// The writing range marked in `pattern` by "[" and "]": the pattern without the markers must occur once
// in the writing text. "hel[]lo" is a caret after "hel".
Loftra::TMBSlice markedRange(const Loftra::TMBLoftraSession& session, std::u16string_view pattern);

// The selection of `range` with its caret at the end: one span, or only a caret when the range is empty.
Loftra::TMBSelectionSet spanning(Loftra::TMBSlice range);

// Everything an edit that refuses must leave as it was.
struct SessionSnapshot {
    std::u16string text;
    Loftra::TMBSelectionSet selection;
    std::uint64_t revision = 0;
    std::uint64_t historySize = 0;
    std::uint64_t cursor = 0;

    explicit SessionSnapshot(const Loftra::TMBLoftraSession& session);
    bool operator==(const SessionSnapshot&) const = default;
};

// One writing-mode edit as a writer states it.
struct EditCase {
    const char* name;
    std::u16string_view before; // LF written; each case also runs with CR LF and lone CR
    std::u16string_view range;  // the writing text around the range, the range marked by [ and ]
    std::u16string_view typed;
    std::u16string_view after; // empty when the edit is refused
    Refusal refusal;
};

// Runs each case through replaceVisual with every line ending: a refusal must leave the session as it
// was; an edit must give the expected source in one revision, show exactly the old writing text with
// the range replaced, leave the caret after the typed text, and undo to the old source.
void expectWritingEdits(std::span<const EditCase> cases);

// A readable UTF-8 form of a UTF-16 text for failure messages, line breaks spelled out.
std::string visible(std::u16string_view text);

// The scalar boundary at or before `offset` (never between the halves of a surrogate pair).
std::uint64_t scalarBoundary(std::u16string_view text, std::uint64_t offset);
// A random range of `writing` on scalar boundaries, as a writer selects: mostly 1 to `word` units, one
// time in four up to `stretch` units across blocks. It may come out empty.
std::pair<std::uint64_t, std::uint64_t> randomWritingRange(std::u16string_view writing, std::mt19937& random,
                                                            std::uint64_t word, std::uint64_t stretch);

} // namespace TMB::Testing
