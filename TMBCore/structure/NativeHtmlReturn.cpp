// Return in a paragraph whose emphasis is written as inline HTML. The route rewrites the touched spans
// as Markdown delimiters on a candidate before it splits; it needs the inline HTML adoption of the
// formatting edits, which is not built yet, so it declines and the plain Return refuses with its
// sentence instead of changing the HTML.

#include "TMBCore/structure/ReturnKey.h"

namespace TMB::Loftra::detail {

bool nativeHtmlReturn(TMBLoftraSession&, TMBSlice)
{
    return false;
}

} // namespace TMB::Loftra::detail
