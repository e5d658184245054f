#pragma once
// The built-in text of the welcome document and of the guide.

#include <QByteArray>

namespace TMB {

// The welcome text as UTF-8 bytes, made afresh on every use.
QByteArray TMBWelcomeMarkdown();

} // namespace TMB
