// The sample-project sheet's place in the program. The sheet arrives with the sample project; until
// then the factory answers no sheet.

#include "Tambrel2/SampleProjectSheet.h"

namespace TMB {

QWidget* makeSampleProjectSheet(const QString&, const QString&, std::function<void(const QString&)>,
                                std::function<void()>)
{
    return nullptr;
}

} // namespace TMB
