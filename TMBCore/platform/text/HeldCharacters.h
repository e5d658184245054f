#pragma once
// Characters someone else holds, possibly in several pieces (a session's writing text): a string reads a
// stretch of them as one view, copied only when the stretch spans pieces, and has all of them joined into
// one view only when a reader asks for the whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace TMB::Text {

class HeldCharacters {
public:
    virtual ~HeldCharacters() = default;

    virtual std::size_t size() const = 0;
    // Units [begin, end) as one view: into the storage when one piece holds them, else copied into
    // `scratch` (which the view then points into).
    virtual std::u16string_view slice(std::size_t begin, std::size_t end, std::u16string& scratch) const = 0;
    // All units as one view, joined on the first call and kept as long as this object.
    virtual std::u16string_view whole() const = 0;
};

} // namespace TMB::Text
