// Return and Delete while exactly the capsule of one block formula is selected. Not built yet: it
// declines, changing nothing, and Return goes on with its ordinary split.

#include "TMBCore/session/TMBSession.h"

namespace TMB::Loftra {

bool TMBLoftraSession::editFormulaParagraph(TMBSlice, bool, TMBSelectionSet)
{
    return false;
}

} // namespace TMB::Loftra
