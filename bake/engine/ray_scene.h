#pragma once

// The CPU ray scene: one bounding-volume tree per object that rays can hit, built in world space,
// kept between bakes in a cache, and read by any number of evaluation threads at once.

#include "bake/model/document.h"

#include <QByteArray>
#include <QHash>
#include <QMatrix4x4>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <memory>
#include <vector>

namespace Bake {

struct NormalRasterCache;
class GpuBaker;
class TreeTracer;

// In/out record of every ray query. Callers start with their search length in `distance` (1e30 when
// unlimited); a query only ever shortens it.
struct RayHit {
    float distance = 1e30f;
    float u = 0.0f; // weight of triangle corner 1
    float v = 0.0f; // weight of triangle corner 2
    std::uint32_t triangle = 0; // the mesh's own triangle id
    std::int32_t object = -1;   // document object index, -1 while nothing was hit
    bool frontFacing = true;    // the hit side faces the origin, mirror sign applied
};

// One projection ray's answer kept between bakes, trusted only for the texel sample whose random state
// equals `seed`.
struct HitCacheEntry {
    std::uint32_t seed = 0;
    std::uint32_t status = 0; // 0 empty, 1 miss, 2 hit
    RayHit hit;
};

class RayScene {
public:
    // Depth first: the left child of node i is i + 1. A node with `count` > 0 is a leaf over
    // `order`[first, first + count).
    struct Node {
        float min[3] = {1e30f, 1e30f, 1e30f};
        float max[3] = {-1e30f, -1e30f, -1e30f};
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint32_t left = 0;
        std::uint32_t right = 0;
    };

    // Derived for traversal speed: a binary node with its children, or with their children where they
    // are inner nodes, as up to four children whose boxes are tested at once. A child with `count` > 0
    // is a leaf of `count` triangles whose first block of `leafBlocks` is `child`, else the index of
    // another wide node.
    struct WideNode {
        float minX[4], minY[4], minZ[4];
        float maxX[4], maxY[4], maxZ[4];
        std::uint32_t child[4];
        std::uint32_t count[4];
        std::uint32_t children;
    };

    // One object's tree. The raw views point into `bytes`, which the tree shares with the mesh, so they
    // stay valid as long as the tree lives.
    struct Tree {
        QByteArray bytes;
        std::int32_t object = -1;
        const std::uint32_t* cornerVertices = nullptr;
        const std::uint32_t* triangleCorners = nullptr;
        const float* cornerNormals = nullptr; // object space
        std::vector<std::uint32_t> order;
        std::vector<Node> nodes;
        std::vector<QVector3D> positions; // world space, one per mesh vertex
        // Derived for traversal speed: each leaf's triangles as blocks of four, 36 floats per block (corner c,
        // axis k of lane l at 4 * (3 * c + k) + l), so a leaf tests its triangles four at a time without
        // going through the corner and vertex indices. Block b holds the order slots leafBlockFirst[b] + l;
        // the lanes past the end of a leaf are zero.
        std::vector<float> leafBlocks;
        std::vector<std::uint32_t> leafBlockFirst;
        std::vector<WideNode> wideNodes; // derived from `nodes`, root at 0
    };

    struct CacheEntry {
        std::shared_ptr<const Mesh> mesh; // compared by identity
        QMatrix4x4 matrix;
        std::int32_t object = -1;
        std::shared_ptr<const Tree> tree;
        QByteArray key; // input cache key of the mesh at build time; empty when none was computed
    };

    // What a workspace keeps between its bakes. Not locked: one construction at a time per cache.
    struct Cache {
        double lastPreparationMs = 5.0;
        std::vector<CacheEntry> entries;

        // Normal caches: the raw normal rasters of the last eligible bake, with the finished-map caches
        // of its normal maps; replaced as a whole when a later bake hands over its own record.
        std::shared_ptr<const NormalRasterCache> rawNormalCache;
        // Kept by the bake driver: the GPU baker, the projection hits of the last bake with the key they
        // belong to, and the mesh bytes of the last bake, so that no cached tree outlives its mesh.
        std::shared_ptr<GpuBaker> gpuBaker;
        QByteArray hitCacheKey;
        std::vector<HitCacheEntry> hitCache;
        std::vector<QByteArray> meshes;
    };

    // Throws "Canceled" and "Non-finite world position"; a failure leaves the cache with only the
    // entries that were still valid.
    RayScene(const Document& document, const CancelFlag& cancel, const std::shared_ptr<Cache>& cache);

    // Nearest hit (or, with firstHitOnly, any hit) along the ray within hit.distance. `contact` traces
    // the enabled Highs of other groups; otherwise the trace sources of `group` (all groups when empty).
    // True when this call recorded a hit.
    bool trace(const QString& group, const QVector3D& origin, const QVector3D& direction, RayHit& hit, bool twoSided,
               bool firstHitOnly, bool contact, int onlyObject = -1) const;
    // Whether the nearest surface along the ray (started `offset` along it) is met from behind.
    bool firstHitFacesAlong(const QString& group, const QVector3D& point, const QVector3D& direction, float offset) const;
    // Whether the nearest surface behind the origin faces it.
    bool traceReverse(const QString& group, const QVector3D& origin, const QVector3D& direction, RayHit& hit) const;
    // Whether the point lies inside a closed High of another group.
    bool insideContactObject(const QString& group, const QVector3D& point) const;
    // The interpolated world shading normal at a hit.
    QVector3D hitNormal(const RayHit& hit) const;
    float groupRadiusFor(const QString& group) const;

    // The node count of a tree over n triangles: 1 up to 8, else the counts of both halves plus one.
    static std::uint64_t nodeCount(std::uint64_t triangles);

    const Document* document = nullptr;
    QHash<QString, float> groupRadius;
    float defaultSearchDistance = 0.0f;
    std::uint32_t reusedTrees = 0;
    std::vector<std::shared_ptr<const Tree>> trees;
    std::vector<std::int32_t> treeOfObject;
    std::vector<bool> traceable;
    std::vector<bool> contactSource;

private:
    bool traceTree(const Tree& tree, const QVector3D& origin, const QVector3D& direction, RayHit& hit, bool twoSided,
                   bool firstHitOnly) const;
    QVector3D hitFaceNormal(const RayHit& hit) const;

    std::shared_ptr<const TreeTracer> treeTracer_; // benchmarks only; empty: the built-in traversal
};

// Benchmark-only seam: a stand-in for the traversal of each object's tree, so that a benchmark can run
// whole bakes with another ray tracer behind the same queries. A stand-in answers as the built-in
// traversal does: the nearest hit with a distance in (1e-8, hit.distance), or any such hit with
// firstHitOnly; back faces (the object's mirror sign applied) refused unless twoSided; `triangle` the
// mesh's own triangle id and `object` the tree's object.
class TreeTracer {
public:
    virtual ~TreeTracer() = default;
    // Called once per ray scene, after its trees are built or reused.
    virtual void prepare(const RayScene& scene) const = 0;
    virtual bool trace(const RayScene& scene, const RayScene::Tree& tree, const QVector3D& origin,
                       const QVector3D& direction, RayHit& hit, bool twoSided, bool firstHitOnly) const = 0;
};

// Every ray scene constructed afterwards hands its tree queries to `tracer` (empty: its own traversal).
// For benchmarks only; bakes never set it.
void setTreeTracerForBenchmarks(std::shared_ptr<const TreeTracer> tracer);

// The order of elements by the centres of their boxes along one axis, for selecting the median of a
// range. Keeps references to the caller's list (elements with `min` and `max` triples) and axis, and
// reads both at every comparison. Centres that are not numbers come after every number and are
// equivalent to each other, so the order stays a strict weak order whatever the input.
template <typename List>
class BoxCenterLess {
public:
    BoxCenterLess(const List& elements, const std::int32_t& axis) : elements_(&elements), axis_(&axis) {}

    bool operator()(std::int32_t a, std::int32_t b) const
    {
        const float ca = center((*elements_)[std::size_t(a)]);
        const float cb = center((*elements_)[std::size_t(b)]);
        if (ca != ca) // not a number: last
            return false;
        if (cb != cb)
            return true;
        return ca < cb;
    }

private:
    template <typename Element>
    float center(const Element& element) const
    {
        const float sum = element.min[*axis_] + element.max[*axis_];
        return sum * 0.5f;
    }

    const List* elements_;
    const std::int32_t* axis_;
};

template <typename List>
BoxCenterLess<List> boxCenterLess(const List& elements, const std::int32_t& axis)
{
    return BoxCenterLess<List>(elements, axis);
}

} // namespace Bake
