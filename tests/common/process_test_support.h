#pragma once

#include <QString>

#include <functional>

// Runs the event loop until the condition holds or the generous limit passes; returns the condition.
bool waitUntil(const std::function<bool()> &condition, int limitMs = 20000);

// The source tree's runtime folder (the Node.js scripts).
QString runtimeFolder();
