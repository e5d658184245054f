// Failed system calls of the endpoint read as the system describes them ("Permission denied").

#include "TMBCore/assistant/TMBMCPError.h"

#include <system_error>

namespace TMB::Loftra {

TMBMCPError TMBMCPError::fromErrno(int code)
{
    return TMBMCPError(std::generic_category().message(code), TMBMCPFailureKind::system, code);
}

} // namespace TMB::Loftra
