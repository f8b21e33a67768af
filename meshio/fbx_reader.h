#pragma once

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QIODevice>
#include <QString>

namespace Retopo {

// Reads an FBX file as one object per scene node with a polygon mesh, in world space and metres: a
// reference with vertex colours as corner colours, or a target with a Topology and every UV set.
// The bytes handed to the parser are hashed on the way, so `sha256` names exactly what was loaded.
// Throws on failure.
Result readFbxFile(QIODevice& file, const QString& role, const CancelFlag& cancel);

} // namespace Retopo
