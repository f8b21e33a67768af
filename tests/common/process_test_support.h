#pragma once

#include <QString>

#include <functional>

#include "event_wait.h"

// The source tree's runtime folder (the Node.js scripts).
QString runtimeFolder();
