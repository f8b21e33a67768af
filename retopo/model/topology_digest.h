#pragma once

// The surface and topology digests that tell whether a mesh is still the one a record was made for.

#include <QString>

namespace Retopo {

class Geometry;

// The surface digest of a geometry: 64 lower-case hexadecimal digits of the SHA-256 of its vertex
// positions and triangle indices, each array streamed as its element count (64-bit) and then its
// elements (positions as single-precision floats, indices as 32-bit integers), all little endian.
// With `withEdges` the edge index array follows in the same form. A role archive records it to
// recognise the surface its archived topology produces.
QString topologyDigest(const Geometry& geometry, bool withEdges);

} // namespace Retopo
