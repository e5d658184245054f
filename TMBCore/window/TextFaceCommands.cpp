// Bold, Italic and Inline Code toggle a face over every range of the writing selection through the
// formatting edits, as one verified revision; the writing text never changes.

#include "TMBCore/window/TMBEditingCommands.h"

namespace TMB {

Loftra::TMBSessionEdit TMBTextFaceEdit(Loftra::TMBInlineKind face)
{
    return [face](Loftra::TMBLoftraSession& edited) {
        edited.formatVisualSelectionSet(edited.visualSelectionSet(), face);
    };
}

} // namespace TMB
