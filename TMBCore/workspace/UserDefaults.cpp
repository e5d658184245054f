// Registered defaults behind QSettings.

#include "TMBCore/workspace/TMBUserDefaults.h"

#include <QSettings>

namespace TMB {

namespace {

// Keeps fallback values in one process-wide map and answers a key from QSettings first, from that
// map when nothing is stored; registering a key again replaces its fallback.
QVariantMap& registered()
{
    static QVariantMap defaults;
    return defaults;
}

} // namespace

void TMBRegisterDefaults(const QVariantMap& defaults)
{
    for (auto entry = defaults.begin(); entry != defaults.end(); ++entry)
        registered().insert(entry.key(), entry.value());
}

QVariant TMBDefaultsValue(const QString& key)
{
    return QSettings().value(key, registered().value(key));
}

} // namespace TMB
