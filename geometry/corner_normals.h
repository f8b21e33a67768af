#pragma once

#include "geometry/cancel.h"
#include "geometry/corner_storage.h"

#include <QJsonArray>
#include <QVector3D>

#include <cstdint>
#include <vector>

namespace Retopo {

class Topology;

// Unit-length vectors stay as they are, near-zero vectors become zero, anything else is scaled to
// unit length. Lengths are compared within 1e-5 so repeated normalisation never drifts.
QVector3D normalizeTolerant(const QVector3D& v);

// Key of an undirected vertex pair: the smaller index in the high half.
inline std::uint64_t unorderedPairKey(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t lo = a < b ? a : b;
    const std::uint32_t hi = a < b ? b : a;
    return (std::uint64_t(lo) << 32) | hi;
}

// One normal per face corner (x, y, z each, corners in topology order). Stored normals are used
// as they are when complete; otherwise corners of a vertex are grouped into smooth fans, cut by
// sharp, boundary and non-manifold sides and by flat faces, and each fan gets the angle-weighted
// average of its face normals. When `groups` is given the normals are always computed and entry c
// receives the representative corner of c's smooth group. The cancel flag is polled throughout.
CornerFloats topologyCornerNormals(const Topology& topology, std::vector<std::uint64_t>* groups = nullptr,
                                   const CancelFlag& cancel = {});

} // namespace Retopo
