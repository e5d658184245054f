#pragma once
// Helpers shared by the files that build and read the writing-text projection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TMBCore/session/TMBVisualMap.h"

namespace TMB::Loftra::detail {

inline bool lineBreak(char16_t unit) { return unit == u'\n' || unit == u'\r'; }
inline bool spaceOrTab(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// Offset just past the line break at `at` (CR LF counts as one break); `at` must hold CR or LF.
std::uint64_t pastBreak(std::u16string_view source, std::uint64_t at);

// The end of `slice` with one trailing LF and then one trailing CR removed.
std::uint64_t trimmedEnd(std::u16string_view source, TMBSlice slice);

// The first CR or LF at or after `from`, capped at `limit`.
std::uint64_t lineEnd(std::u16string_view source, std::uint64_t from, std::uint64_t limit);

// The start of the line that holds `offset`: just after the nearest CR or LF before it, else 0.
std::uint64_t lineStart(std::u16string_view source, std::uint64_t offset);

// The formula a math block shows as one atom, when it has one whose body parses.
std::optional<TMBFormulaAsset> blockFormulaCapsule(std::u16string_view source, const TMBBlock& block);
std::optional<TMBFormulaAsset> inlineFormulaCapsule(std::u16string_view source, const TMBInline& node);

// What a blank line must hold, after its line break, to stay inside the innermost list item or
// block quote of `ancestors` (which ends with that container); nothing when that cannot be told.
std::optional<std::u16string> slotContinuation(std::u16string_view source, const std::vector<const TMBBlock*>& ancestors);

// `from` and the position after the prefix of every following line up to `to`, when every line in
// between holds exactly `prefix`; nothing otherwise.
std::optional<std::vector<std::uint64_t>> framedBlankPoints(std::u16string_view source, std::uint64_t from,
                                                            std::uint64_t to, std::u16string_view prefix);

// The blank prefix-only lines after a task item's content (at least three points), or nothing.
// `ancestors` ends with the item itself.
std::optional<std::vector<std::uint64_t>> taskBlankTailPoints(std::u16string_view source, const TMBBlock& block,
                                                              const std::vector<const TMBBlock*>& ancestors);

// Counts the task items under `block` (itself included) whose source is `owner` and whose blank tail
// ends exactly at `offset`; `ancestors` encloses `block`.
std::size_t projectedTaskBlankTail(std::u16string_view source, const TMBBlock& block,
                                   const std::vector<const TMBBlock*>& ancestors, TMBSlice owner, std::uint64_t offset);

}  // namespace TMB::Loftra::detail
