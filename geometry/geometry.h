#pragma once

#include "geometry/cancel.h"

#include <QVector3D>
#include <QVector4D>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Retopo {

class ConnectedMeshIndex; // built and owned by the Retopo viewport

// Vertex indices of one polygon, in winding order.
using Polygon = std::vector<std::uint32_t>;

struct Bounds {
    QVector3D min{1e30f, 1e30f, 1e30f};
    QVector3D max{-1e30f, -1e30f, -1e30f};

    void extend(const QVector3D& p);
    // Half the length of the box's diagonal: the model scale used for offsets and tolerances.
    float halfDiagonal() const;
};

struct Vertex {
    QVector3D position;
    QVector3D normal;
};
static_assert(sizeof(Vertex) == 24, "vertex records interleave position and normal in 24 bytes");

struct Node {
    QVector3D min;
    QVector3D max;
    std::uint32_t first = 0;
    std::uint32_t count = 0; // triangles of a leaf (1..8); 0 marks an inner node
    std::uint32_t left = 0;
    std::uint32_t right = 0;

    // Whether the ray segment [0, maxDistance] meets the box, slightly enlarged.
    bool intersectsRay(const QVector3D& origin, const QVector3D& direction, float maxDistance) const;
};
static_assert(sizeof(Node) == 40, "lookup nodes are 40 bytes");

struct SurfaceLookup {
    std::vector<std::uint32_t> order; // permutation of triangle indices; each leaf owns a range
    std::vector<Node> nodes;          // root first
};

// Where a Geometry keeps its surface lookup. A lookup is often installed after the geometry was
// shared (built in the background, read from a project), while pool jobs already query it; so the
// lookup itself is immutable and only the pointer changes, through atomic operations. A copy loads
// the source's pointer atomically as well, so copying a geometry during an install is no race either.
class LookupSlot {
public:
    LookupSlot() = default;
    LookupSlot(const LookupSlot& other);
    LookupSlot& operator=(const LookupSlot& other);

    std::shared_ptr<const SurfaceLookup> load() const;
    void store(std::shared_ptr<const SurfaceLookup> lookup);
    // Stores `desired` only while the slot still holds `expected`; otherwise loads the current
    // pointer into `expected` and returns false.
    bool compareExchange(std::shared_ptr<const SurfaceLookup>& expected, std::shared_ptr<const SurfaceLookup> desired);

private:
    std::shared_ptr<const SurfaceLookup> pointer;
};

// Lets a query exclude parts of the surface; an empty member accepts everything.
struct SurfaceFilter {
    std::function<bool(const QVector3D&)> acceptPoint;
    std::function<bool(std::uint32_t)> acceptTriangle;
};

class Geometry;

struct GeometryAncestor {
    std::weak_ptr<const Geometry> geometry;
    std::vector<std::uint32_t> vertexMap;
    std::vector<std::uint32_t> triangleMap;
};

// The indexed triangle mesh every 3D lab draws, picks, snaps to and bakes from.
// Created through makeGeometry, filled by a reader, finished with finalize, then shared read-only.
class Geometry {
public:
    std::vector<GeometryAncestor> ancestors; // at most three
    std::weak_ptr<const Geometry> source;
    std::vector<std::uint32_t> sourceVertices;
    std::vector<std::uint32_t> sourceTriangles;
    // A cache filled after publication, hence mutable; touched only through the atomic accessors below.
    mutable std::shared_ptr<ConnectedMeshIndex> connectedMeshIndexSlot;
    std::uint64_t skippedFaces = 0;
    std::vector<Vertex> vertices;
    std::vector<QVector3D> cornerNormals;
    std::vector<QVector4D> cornerColors;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> edges;
    Bounds bounds;

    std::size_t vertexCount() const { return vertices.size(); }
    std::size_t triangleCount() const { return indices.size() / 3; }

    void addVertex(double x, double y, double z);
    bool isValidTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
    void appendTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    // Appends the triangles of a polygon, dropping what is invalid; never throws for a bad polygon. The
    // cancel flag is polled while a large polygon is clipped.
    void appendPolygonSkipping(const Polygon& polygon, const CancelFlag& cancel = {});
    void finalize(const CancelFlag& cancel, bool buildLookupNow);
    void ensureLookup(const CancelFlag& cancel);

    // The surface lookup as one consistent snapshot, never null (an empty lookup when none is
    // built). A reader keeps the snapshot for the whole query; an install meanwhile does not touch it.
    std::shared_ptr<const SurfaceLookup> lookup() const;
    bool hasLookup() const { return !lookup()->nodes.empty(); }
    // Replaces the lookup (an empty one clears it).
    void setLookup(SurfaceLookup lookup);
    // Installs the lookup only while none is built: true when it was installed, false when another
    // path installed one first (that one stays).
    bool installLookupIfEmpty(SurfaceLookup lookup);
    std::uint64_t memoryBytes() const;

    SurfaceLookup buildLookup(const CancelFlag& cancel, const std::function<void()>& progress) const;

    bool raycast(const QVector3D& origin, const QVector3D& direction, float& maxDistance, QVector3D& hit,
                 bool bothSides, const SurfaceFilter& filter = {}) const;
    QVector3D closestPoint(const QVector3D& point, QVector3D* position = nullptr, const SurfaceFilter& filter = {},
                           std::int32_t* triangle = nullptr) const;

    // The slot of the viewport's connected-mesh index (atomic shared-pointer operations).
    std::shared_ptr<ConnectedMeshIndex> loadConnectedMeshIndex() const;
    void storeConnectedMeshIndex(std::shared_ptr<ConnectedMeshIndex> index) const;
    std::shared_ptr<ConnectedMeshIndex> exchangeConnectedMeshIndex(std::shared_ptr<ConnectedMeshIndex> index);

private:
    LookupSlot lookupSlot;
};

using GeometryPtr = std::shared_ptr<Geometry>;

std::shared_ptr<Geometry> makeGeometry();

} // namespace Retopo
