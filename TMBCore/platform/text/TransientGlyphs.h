#pragma once
// Glyphs read once from lines made without them (withoutGlyphs), without the lines keeping them: measuring
// a few lines far from the screen (their decorations) leaves their memory as it was.

#include "TMBCore/platform/text/Line.h"

#include <memory>

namespace TMB::Text {

class Typesetter;

class TransientGlyphs {
public:
    TransientGlyphs();
    ~TransientGlyphs();
    TransientGlyphs(const TransientGlyphs&) = delete;
    TransientGlyphs& operator=(const TransientGlyphs&) = delete;

    // `line` itself when it was made with its glyphs; otherwise a copy of it with its glyphs shaped now,
    // which `line` does not keep. Lines of one text share a typesetter, made the first time one is shaped.
    Line withGlyphs(const Line& line);

    // Whether a line holds glyph runs now: made with them, or made without and read since. Not to be asked
    // while another thread may be reading the line's glyphs for the first time.
    static bool holdsGlyphs(const Line& line);

private:
    AttributedString text_;
    std::unique_ptr<Typesetter> typesetter_;
};

} // namespace TMB::Text
