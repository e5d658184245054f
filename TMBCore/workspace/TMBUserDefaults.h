#pragma once
// User defaults over QSettings with registered fallbacks: a key the writer never set answers its
// registered value.

#include <QVariantMap>

namespace TMB {

void TMBRegisterDefaults(const QVariantMap& defaults);
QVariant TMBDefaultsValue(const QString& key);

} // namespace TMB
