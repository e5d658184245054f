// Bold, Italic and Inline Code toggle a face over the writing selection through the formatting edits.
// Those are not available yet, so there is no edit and the window keeps the three commands disabled.

#include "TMBCore/window/TMBEditingCommands.h"

namespace TMB {

std::optional<Loftra::TMBSessionEdit> TMBTextFaceEdit(int)
{
    return std::nullopt;
}

} // namespace TMB
