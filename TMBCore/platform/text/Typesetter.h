#pragma once
// Breaks attributed text into lines and makes the line of a range.

#include "TMBCore/platform/text/AttributedString.h"
#include "TMBCore/platform/text/Line.h"

#include <memory>
#include <vector>

namespace TMB::Text {

namespace detail {
struct TypesetterData;
}

// Text without a font attribute is set in the system font at 12 points.
class Typesetter {
public:
    explicit Typesetter(AttributedString text);
    ~Typesetter();
    Typesetter(Typesetter&&) noexcept;
    Typesetter& operator=(Typesetter&&) noexcept;

    const AttributedString& text() const;
    // How many units from `start` fit in `width`: the longest run up to a line-break opportunity whose
    // width without its trailing white space fits, never past a line feed (which stays on the line); when
    // not even the first opportunity fits, as many grapheme clusters as fit, at least one.
    std::size_t suggestLineBreak(std::size_t start, double width) const;
    Line createLine(TextRange range) const;
    // Whether the paragraph holding `offset` runs right to left: set so, or, with the natural direction,
    // its first strong character is right to left.
    bool rightToLeft(std::size_t offset) const;

private:
    std::unique_ptr<detail::TypesetterData> data_;
};

// The whole text set on one line.
Line makeLine(const AttributedString& text);

} // namespace TMB::Text
