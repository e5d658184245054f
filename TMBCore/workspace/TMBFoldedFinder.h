#pragma once
// Case-insensitive literal search for find in folder: the query and the text are compared under
// Unicode's full case folding (ß matches "ss", İ matches "i̇"), and every hit is mapped back to the
// original text's UTF-16 offsets, covering whole characters: a hit never starts or ends inside a
// character whose folding it only partly matched, nor before a combining mark of the character it ends
// with. No diacritic folding, no patterns.
//
// A quick test on a file's UTF-8 bytes comes first, so files without the query are never decoded:
// for a query that folds to ASCII it is an exact byte search, over a copy with the few other
// characters that fold to ASCII (Kelvin sign, long s, sharp s, Latin ligatures) written as their
// folding when the file holds one.

#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TMB {

// What one pass over a file's bytes learned.
struct TMBUtf8Facts {
    bool valid = false;          // well-formed UTF-8 without NUL bytes (a NUL marks a binary file)
    bool ascii = false;          // every byte below 0x80
    bool foldsIntoAscii = false; // holds a non-ASCII character whose case folding is ASCII
};
TMBUtf8Facts TMBExamineUtf8(std::string_view bytes);

struct TMBTextHit {
    qsizetype start = 0;
    qsizetype length = 0;
};

class TMBFoldedFinder {
public:
    explicit TMBFoldedFinder(QStringView query);

    bool empty() const { return folded_.isEmpty(); }
    // False only when the text surely holds no hit.
    bool mayOccurIn(std::string_view bytes, const TMBUtf8Facts& facts) const;
    // Calls `hit` with each hit in text order; it answers where to search on (never before the hit's
    // end), or nothing to stop.
    // `facts` are those of the bytes the text was decoded from.
    void forEachHit(QStringView text, const TMBUtf8Facts& facts,
                    const std::function<std::optional<qsizetype>(TMBTextHit)>& hit) const;

private:
    // Whether the bytes hold the ASCII query, letter case aside (Horspool).
    bool containsCaseBlind(std::string_view bytes) const;

    QString folded_;
    // The folded query as ASCII bytes, lower case; empty when it is not ASCII.
    std::string asciiFolded_;
    // Bytes to skip per last byte of a window (Horspool), over both cases.
    std::array<std::size_t, 256> skip_{};
};

} // namespace TMB
