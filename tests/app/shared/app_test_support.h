#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

// Points the application settings at a private INI folder so tests never touch the user's settings.
void useTemporarySettings(const QTemporaryDir& dir);

#include "ended_process.h"
