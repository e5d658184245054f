/*
 * Shapes lines made without glyphs again through one cached typesetter, returning a new line and
 * leaving the given line's own record untouched.
 */
#include "TMBCore/platform/text/TransientGlyphs.h"

#include "TMBCore/platform/text/TextInternal.h"
#include "TMBCore/platform/text/Typesetter.h"

namespace TMB::Text {

using namespace detail;

TransientGlyphs::TransientGlyphs() = default;
TransientGlyphs::~TransientGlyphs() = default;

Line TransientGlyphs::withGlyphs(const Line& line)
{
    const LineData& data = *LineAccess::data(line);
    if (!data.reshaping) {
        return line;
    }
    // Only the last text's typesetter is kept, so lines of texts A, B, A build three.
    if (!typesetter_ || !text_.sameObject(data.text)) {
        text_ = data.text;
        typesetter_ = std::make_unique<Typesetter>(text_);
    }
    return typesetter_->createLine(data.range());
}

bool TransientGlyphs::holdsGlyphs(const Line& line)
{
    const LineData& data = *LineAccess::data(line);
    return !data.reshaping || data.reshaping->shaped != nullptr;
}

} // namespace TMB::Text
