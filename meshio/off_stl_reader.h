#pragma once

#include "geometry/cancel.h"
#include "geometry/geometry.h"
#include "meshio/face_mode.h"

#include <QIODevice>

#include <memory>

namespace Retopo {

// ASCII OFF: "OFF", vertex, face and edge counts, vertices, then faces as a corner count and 0-based
// indices. The digest of the whole file is computed from the bytes read.
std::shared_ptr<Geometry> readOffFile(QIODevice& file, const CancelFlag& cancel, SourceDigest& digest, FaceMode mode);

// Binary or ASCII STL; every triangle gets three vertices of its own.
std::shared_ptr<Geometry> readStlFile(QIODevice& file, const CancelFlag& cancel, SourceDigest& digest, FaceMode mode);

} // namespace Retopo
