#pragma once

// The one entry through which the Retopo lab turns a source file into scene objects, and the
// dispatcher behind it for the formats that are neither OBJ nor JSON.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QIODevice>
#include <QString>

class QFile;
class QFileDevice;

namespace Retopo {

// The path a reader's file was opened from: its file name, or for a file opened from a checked
// descriptor the path it was opened by.
QString openedFileName(const QFileDevice& device);

// Loads `path` as a "reference" (High) or a "target" (editable Low): picks the reader by suffix,
// enforces the size limits, reads the up-axis comment, records the source digest and completes every
// object. Never throws: a failure is the result's message, with no objects.
Result loadMeshSource(const QString& path, const QString& role, const CancelFlag& cancel);
// The same from a regular file the caller opened and checked itself (`path` names it, for its
// suffix and as the objects' source), so that what is parsed is the file that was checked. Reads
// from the start of the file.
Result loadOpenedMeshSource(QFile& file, const QString& path, const QString& role, const CancelFlag& cancel);

// FBX, glTF/GLB, PLY, OFF and STL from an open file; `suffix` is lower-case. Throws on failure,
// except that the Bake glTF loader's failure comes back as the result's message.
Result readMeshFile(QIODevice& file, const QString& suffix, const QString& role, const CancelFlag& cancel);

} // namespace Retopo
