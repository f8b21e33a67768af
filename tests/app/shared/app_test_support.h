#pragma once

#include <QTemporaryDir>

// Points the application settings at a private INI folder so tests never touch the user's settings.
void useTemporarySettings(const QTemporaryDir& dir);
