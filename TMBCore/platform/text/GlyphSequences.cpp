/*
 * Keeps glyph indices and positions compact while they follow a simple pattern, a count by 1 or -1
 * for indices and one shared y for positions. The first value that breaks the pattern switches to
 * a full list.
 */
#include "TMBCore/platform/text/Line.h"

#include <algorithm>

namespace TMB::Text {

void GlyphStringIndices::push_back(std::int32_t index)
{
    if (listed_.empty()) {
        if (count_ == 0) {
            first_ = index;
            ++count_;
            return;
        }
        if (count_ == 1 && (index == first_ + 1 || index == first_ - 1)) {
            step_ = index - first_;
        }
        if (step_ != 0 && index == first_ + step_ * std::int32_t(count_)) {
            ++count_;
            return;
        }
        // Earlier indices are written out before the odd one: after 5 and 6, an 8 misses 5 + 1 * 2
        // = 7, so the list becomes 5, 6, 8.
        listed_.reserve(std::max(expected_, count_ + 1));
        for (std::size_t glyph = 0; glyph < count_; ++glyph) {
            listed_.push_back(first_ + step_ * std::int32_t(glyph));
        }
    }
    listed_.push_back(index);
    ++count_;
}

void GlyphPositions::push_back(Graphics::Point position)
{
    if (xs_.empty()) {
        y_ = position.y;
    } else if (ys_.empty() && position.y != y_) {
        // Empty ys_ means every glyph sits at y_, so earlier glyphs get that value first.
        ys_.reserve(xs_.capacity());
        ys_.assign(xs_.size(), y_);
    }
    xs_.push_back(position.x);
    if (!ys_.empty()) {
        ys_.push_back(position.y);
    }
}

std::vector<Graphics::Point> GlyphPositions::points() const
{
    std::vector<Graphics::Point> result;
    result.reserve(size());
    for (std::size_t glyph = 0; glyph < size(); ++glyph) {
        result.push_back((*this)[glyph]);
    }
    return result;
}

} // namespace TMB::Text
