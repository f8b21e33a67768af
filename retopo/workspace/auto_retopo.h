#pragma once

// Automatic quad retopology of a High reference by a headless Blender (QuadriFlow): the exchange folder,
// the Blender command line and environment, and the answer turned into a new editable Low.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QString>
#include <QStringList>

namespace Retopo {

struct AutoRetopoOptions {
    QString blenderExecutable; // full path of the Blender program
    std::int32_t faces = 3000; // target quads, 100..50000 (approximate)
    bool sharp = false;        // preserve sharp edges
    bool boundary = true;      // preserve open boundaries
    std::int32_t symmetryAxes = 0; // bit 0 X, bit 1 Y, bit 2 Z (world planes through the origin)
    // Blender is stopped after this long. QuadriFlow takes minutes on the largest targets and Highs,
    // so half an hour only ends a run that hangs; tests shorten it.
    qint64 timeLimitMs = 30 * 60 * 1000;
};

// Runs the whole exchange on the calling thread; never throws. On success the message is empty and the
// objects hold exactly the new Low; every failure is the message with no objects.
Result autoRetopology(const Object& high, const AutoRetopoOptions& options, const CancelFlag& cancel);

// Removes the exchange folders (with the High they hold) that runs killed during an automatic
// retopology left in the temporary folder: each names its owner's process id. Returns how many went.
int removeAutoRetopoLeftovers();

// The arguments Blender is started with for an exchange folder.
QStringList autoRetopoArguments(const QString& folder);

// The Blender program to propose: the setting, BLENDER_EXECUTABLE, the search path, the usual install
// folders; empty when none names an existing file.
QString findBlenderExecutable();

// Whether a path may be used as the Blender program: an existing regular file that is executable.
bool isUsableBlenderExecutable(const QString& path);

// The worker script's text, as the program carries it.
QByteArray autoRetopoWorkerScript();

} // namespace Retopo
