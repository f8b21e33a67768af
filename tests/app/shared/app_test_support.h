#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

// Points the application settings at a private INI folder so tests never touch the user's settings.
void useTemporarySettings(const QTemporaryDir& dir);

// The id of a process that has ended: a child that exits at once and has been reaped.
qint64 endedProcessId();
