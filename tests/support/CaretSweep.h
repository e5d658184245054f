#pragma once
// The keys a writer presses most, tried at every caret position of a document through the writing
// input controller: a letter, Return, Backspace, Delete and the paste of a two-paragraph fragment with
// emphasis and inline code. Each attempt either refuses (its sentence is kept) or must show exactly the
// expected writing text, keep the inline faces and links of every glyph outside the edit, keep every
// block boundary the writer did not touch (no silent joins), read back the same from a fresh parse and
// undo to the exact bytes; a broken check is a fault.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace TMB::Testing {

enum class SweepKey { letter, returnKey, backspace, deleteKey, paste };
inline constexpr SweepKey sweepKeys[] = {SweepKey::letter, SweepKey::returnKey, SweepKey::backspace,
                                         SweepKey::deleteKey, SweepKey::paste};
std::string_view sweepKeyName(SweepKey key);

// The fragment pasted, and the writing text it shows.
inline constexpr std::u16string_view sweepFragment = u"Use *this* with\n\n`code` here";
inline constexpr std::u16string_view sweepFragmentText = u"Use this with\ncode here";

struct SweepAttempt {
    SweepKey key = SweepKey::letter;
    std::string blockKind; // where the caret was: "paragraph", "heading", "list item", "quote", ...
    std::uint64_t caret = 0;
    std::string refusal; // empty when the key took effect (or did nothing)
    std::string fault;   // empty when every check held
};

// Every key at every composed-character boundary of the document's writing text.
std::vector<SweepAttempt> sweepEveryCaret(std::u16string_view document);

// Counts per key and block kind: "key / kind" → {attempts, refusals, faults}.
struct SweepCount {
    std::size_t attempts = 0;
    std::size_t refusals = 0;
    std::size_t faults = 0;
};
std::map<std::string, SweepCount> sweepCounts(const std::vector<SweepAttempt>& attempts);

} // namespace TMB::Testing
