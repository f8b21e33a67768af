#pragma once

#include <QString>

namespace Startup {

// Tells whoever started the program that its window is ready: connects to the local socket of that
// name, writes one line and disconnects. False when nobody listens.
bool signalStartupEvent(const QString& name);

} // namespace Startup
