#include "bake/engine/ray_scene.h"

#include "bake/engine/inputs.h"
#include "bake/model/helpers.h"

#include <QGenericMatrix>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Bake {

namespace {

constexpr std::uint32_t kLeafSize = 8;
constexpr std::uint32_t kInlineObjectTriangles = 32768;
constexpr std::uint32_t kInlineSubtreeTriangles = 131072;
constexpr std::uint32_t kPollEvery = 65536;
constexpr int kStackSize = 128;

// One ray against the triangle (p0, p1, p2), the test every scalar path shares: a hit in front of the
// origin, nearer than maxDistance, on an accepted side (both sides, or the side the mirror sign keeps).
inline bool intersectTriangle(const QVector3D& origin, const QVector3D& direction, const QVector3D& p0,
                              const QVector3D& p1, const QVector3D& p2, bool twoSided, float mirror,
                              float maxDistance, float& t, float& u, float& v, float& det)
{
    const QVector3D e1 = p1 - p0;
    const QVector3D e2 = p2 - p0;
    const QVector3D p = QVector3D::crossProduct(direction, e2);
    det = QVector3D::dotProduct(e1, p);
    if (std::abs(det) < 1e-15f || (!twoSided && det * mirror <= 0.0f))
        return false;
    const QVector3D s = origin - p0;
    u = QVector3D::dotProduct(s, p) / det;
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const QVector3D q = QVector3D::crossProduct(s, e1);
    v = QVector3D::dotProduct(direction, q) / det;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    t = QVector3D::dotProduct(e2, q) / det;
    return t > 1e-8f && t < maxDistance;
}

// The tree tracer that ray scenes constructed from now on take (benchmarks only).
std::mutex& treeTracerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const TreeTracer>& installedTreeTracer()
{
    static std::shared_ptr<const TreeTracer> tracer;
    return tracer;
}

// Object tasks and subtree tasks of one construction draw from one count of free task slots; the
// calling thread is the last worker.
class TaskSlots {
public:
    explicit TaskSlots(int free) : free_(free) {}

    bool take()
    {
        int value = free_.load();
        while (value > 0)
            if (free_.compare_exchange_weak(value, value - 1))
                return true;
        return false;
    }
    void give() { free_.fetch_add(1); }

private:
    std::atomic<int> free_;
};

// Returns a slot when a task ends, normally or by exception.
struct SlotReturn {
    TaskSlots* taskSlots;
    ~SlotReturn() { taskSlots->give(); }
};

// Starts `work` as an asynchronous task on a slot already taken; a failure to start gives it back.
template <typename Work>
std::future<void> startOnSlot(TaskSlots& taskSlots, Work work)
{
    try {
        return std::async(std::launch::async, [&taskSlots, work = std::move(work)]() mutable {
            SlotReturn slot{&taskSlots};
            work();
        });
    } catch (...) {
        taskSlots.give();
        throw;
    }
}

int prepareWorkers()
{
    bool ok = false;
    const int configured = qEnvironmentVariable("TARVOX_BAKE_PREPARE_WORKERS").trimmed().toInt(&ok);
    if (ok && configured >= 1)
        return std::min(configured, 32);
    const int hardware = int(std::thread::hardware_concurrency());
    if (hardware <= 2)
        return 1;
    return std::min(16, hardware - 2);
}

const std::uint32_t* uintView(const Mesh& mesh, const QString& name)
{
    return reinterpret_cast<const std::uint32_t*>(mesh.data.constData() + mesh.views.value(name).byteOffset);
}

struct TreeBuilder {
    RayScene::Tree& tree;
    const std::vector<QVector3D>& centroids;
    TaskSlots& taskSlots;
    const CancelFlag& cancel;

    QVector3D corner(std::uint32_t triangle, int k) const
    {
        return tree.positions[tree.cornerVertices[tree.triangleCorners[3 * std::size_t(triangle) + k]]];
    }

    void build(std::uint32_t index, std::uint32_t start, std::uint32_t end)
    {
        throwIfCanceled(cancel);
        RayScene::Node& node = tree.nodes[index];
        const std::uint32_t n = end - start;
        if (n <= kLeafSize) {
            node.first = start;
            node.count = n;
            for (std::uint32_t i = start; i < end; ++i)
                for (int k = 0; k < 3; ++k) {
                    const QVector3D p = corner(tree.order[i], k);
                    for (int a = 0; a < 3; ++a) {
                        node.min[a] = std::min(node.min[a], p[a]);
                        node.max[a] = std::max(node.max[a], p[a]);
                    }
                }
            return;
        }

        QVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
        for (std::uint32_t i = start; i < end; ++i) {
            if ((i - start) % kPollEvery == 0)
                throwIfCanceled(cancel);
            const QVector3D& c = centroids[tree.order[i]];
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], c[a]);
                high[a] = std::max(high[a], c[a]);
            }
        }
        int axis = 0;
        if (high[1] - low[1] > high[0] - low[0])
            axis = 1;
        if (high[2] - low[2] > high[axis] - low[axis])
            axis = 2;

        const std::uint32_t half = n / 2;
        const std::uint32_t mid = start + half;
        std::uint64_t comparisons = 0;
        // A total order: equal coordinates fall back to the triangle id, so every build of the same
        // input gives the same leaves whatever the thread timing.
        std::nth_element(tree.order.begin() + start, tree.order.begin() + mid, tree.order.begin() + end,
                         [&](std::uint32_t a, std::uint32_t b) {
                             if (++comparisons % kPollEvery == 0)
                                 throwIfCanceled(cancel);
                             const float ka = centroids[a][axis], kb = centroids[b][axis];
                             return ka < kb || (ka == kb && a < b);
                         });

        const std::uint32_t left = index + 1;
        const std::uint32_t right = left + std::uint32_t(RayScene::nodeCount(half));
        node.left = left;
        node.right = right;

        if (n >= kInlineSubtreeTriangles && taskSlots.take()) {
            std::future<void> task = startOnSlot(taskSlots, [this, left, start, mid] { build(left, start, mid); });
            build(right, mid, end);
            task.get();
        } else {
            build(left, start, mid);
            build(right, mid, end);
        }
        // Children may have been written by another task; `node` still refers to this node's slot.
        const RayScene::Node& l = tree.nodes[left];
        const RayScene::Node& r = tree.nodes[right];
        RayScene::Node& self = tree.nodes[index];
        for (int a = 0; a < 3; ++a) {
            self.min[a] = std::min(l.min[a], r.min[a]);
            self.max[a] = std::max(l.max[a], r.max[a]);
        }
    }
};

// Collapses the binary node `index` and its inner children into one wide node; returns its index.
std::uint32_t collapse(RayScene::Tree& tree, const std::vector<std::uint32_t>& blockOfLeaf, std::uint32_t index)
{
    const RayScene::Node& node = tree.nodes[index];
    std::uint32_t kids[4];
    std::uint32_t children = 0;
    if (node.count > 0) {
        kids[children++] = index;
    } else {
        for (const std::uint32_t child : {node.left, node.right}) {
            const RayScene::Node& c = tree.nodes[child];
            if (c.count > 0) {
                kids[children++] = child;
            } else {
                kids[children++] = c.left;
                kids[children++] = c.right;
            }
        }
    }
    const std::uint32_t wide = std::uint32_t(tree.wideNodes.size());
    tree.wideNodes.push_back(RayScene::WideNode{});
    RayScene::WideNode result{};
    result.children = children;
    for (std::uint32_t i = 0; i < children; ++i) {
        const RayScene::Node& kid = tree.nodes[kids[i]];
        result.minX[i] = kid.min[0];
        result.minY[i] = kid.min[1];
        result.minZ[i] = kid.min[2];
        result.maxX[i] = kid.max[0];
        result.maxY[i] = kid.max[1];
        result.maxZ[i] = kid.max[2];
        result.count[i] = kid.count;
        result.child[i] = kid.count > 0 ? blockOfLeaf[kids[i]] : collapse(tree, blockOfLeaf, kids[i]);
    }
    tree.wideNodes[wide] = result;
    return wide;
}

// The traversal copies: leaf blocks, then the wide nodes that point at them.
void buildTraversalCopies(RayScene::Tree& tree, const CancelFlag& cancel)
{
    std::vector<std::uint32_t> blockOfLeaf(tree.nodes.size(), 0);
    std::size_t blocks = 0;
    for (const RayScene::Node& node : tree.nodes)
        blocks += node.count > 0 ? (node.count + 3) / 4 : 0;
    tree.leafBlocks.assign(36 * blocks, 0.0f);
    tree.leafBlockFirst.clear();
    tree.leafBlockFirst.reserve(blocks);
    for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
        if (n % kPollEvery == 0)
            throwIfCanceled(cancel);
        const RayScene::Node& node = tree.nodes[n];
        if (node.count == 0)
            continue;
        blockOfLeaf[n] = std::uint32_t(tree.leafBlockFirst.size());
        for (std::uint32_t i = 0; i < node.count; ++i) {
            if (i % 4 == 0)
                tree.leafBlockFirst.push_back(node.first + i);
            float* block = tree.leafBlocks.data() + 36 * (tree.leafBlockFirst.size() - 1) + i % 4;
            const std::uint32_t triangle = tree.order[node.first + i];
            for (int c = 0; c < 3; ++c) {
                const QVector3D& p =
                    tree.positions[tree.cornerVertices[tree.triangleCorners[3 * std::size_t(triangle) + std::size_t(c)]]];
                for (int k = 0; k < 3; ++k)
                    block[4 * (3 * c + k)] = p[k];
            }
        }
    }
    tree.wideNodes.clear();
    tree.wideNodes.reserve(tree.nodes.size() / 2 + 1);
    collapse(tree, blockOfLeaf, 0);
}

std::shared_ptr<const RayScene::Tree> buildTree(const Document::Object& object, std::int32_t objectIndex,
                                                TaskSlots& taskSlots, const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    const Mesh& mesh = *object.mesh;
    auto tree = std::make_shared<RayScene::Tree>();
    tree->bytes = mesh.data;
    tree->object = objectIndex;
    tree->cornerVertices = uintView(mesh, QStringLiteral("cornerVertices"));
    tree->triangleCorners = uintView(mesh, QStringLiteral("triangleCorners"));
    tree->cornerNormals = reinterpret_cast<const float*>(mesh.data.constData()
                                                         + mesh.views.value(QStringLiteral("cornerNormals")).byteOffset);

    const float* positions =
        reinterpret_cast<const float*>(mesh.data.constData() + mesh.views.value(QStringLiteral("positions")).byteOffset);
    tree->positions.resize(mesh.vertexCount);
    for (std::uint32_t v = 0; v < mesh.vertexCount; ++v) {
        if (v % kPollEvery == 0)
            throwIfCanceled(cancel);
        const QVector3D p = object.matrix.map(QVector3D(positions[3 * std::size_t(v)], positions[3 * std::size_t(v) + 1],
                                                        positions[3 * std::size_t(v) + 2]));
        // A matrix can carry finite positions out of range; such points cannot be ordered or boxed.
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            throw std::runtime_error("Non-finite world position");
        tree->positions[v] = p;
    }

    const std::uint32_t triangles = mesh.triangleCount;
    tree->order.resize(triangles);
    std::vector<QVector3D> centroids(triangles);
    TreeBuilder builder{*tree, centroids, taskSlots, cancel};
    for (std::uint32_t t = 0; t < triangles; ++t) {
        if (t % kPollEvery == 0)
            throwIfCanceled(cancel);
        tree->order[t] = t;
        centroids[t] = (builder.corner(t, 0) + builder.corner(t, 1) + builder.corner(t, 2)) / 3.0f;
    }
    tree->nodes.resize(std::size_t(RayScene::nodeCount(triangles)));
    builder.build(0, 0, triangles);

    buildTraversalCopies(*tree, cancel);
    return tree;
}

QVector3D timesNormalMatrix(const QMatrix3x3& m, const QVector3D& v)
{
    return QVector3D(m(0, 0) * v.x() + m(0, 1) * v.y() + m(0, 2) * v.z(),
                     m(1, 0) * v.x() + m(1, 1) * v.y() + m(1, 2) * v.z(),
                     m(2, 0) * v.x() + m(2, 1) * v.y() + m(2, 2) * v.z());
}

// The slab test of `rayHitsBounds` with the per-ray work done once: the same divisions, so every box
// is accepted or culled exactly as that test would. Ordering each slab's two distances by the smaller
// and the larger decides it the same way as the test's swap, and all three slabs are tested at once
// (an early exit of the one-by-one test only saves time: the interval can only shrink). Rays along a
// coordinate plane take the one-by-one form.
struct RayBoxes {
    float origin[3];
    float direction[3];
    float reciprocal[3];
    bool flat[3];
    bool anyFlat = false;
#if defined(__SSE2__)
    __m128 origin4;
    __m128 direction4;
    __m128 reciprocal4;
    __m128 xyz; // all bits set in lanes 0 to 2
#endif

    RayBoxes(const QVector3D& o, const QVector3D& d)
    {
        for (int k = 0; k < 3; ++k) {
            origin[k] = o[k];
            direction[k] = d[k];
            flat[k] = std::abs(d[k]) < 1e-20f;
            reciprocal[k] = flat[k] ? 0.0f : 1.0f / d[k];
            anyFlat = anyFlat || flat[k];
        }
#if defined(__SSE2__)
        origin4 = _mm_setr_ps(origin[0], origin[1], origin[2], 0.0f);
        direction4 = _mm_setr_ps(direction[0], direction[1], direction[2], 1.0f);
        reciprocal4 = _mm_setr_ps(reciprocal[0], reciprocal[1], reciprocal[2], 0.0f);
        xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
#endif
    }

    [[gnu::always_inline]] bool hits(const RayScene::Node& node, float maxDistance) const
    {
#if defined(__SSE2__)
        if (!anyFlat) {
            const __m128 a = _mm_div_ps(_mm_sub_ps(lowCorner(node), origin4), direction4);
            const __m128 b = _mm_div_ps(_mm_sub_ps(highCorner(node), origin4), direction4);
            // max(entry, t) and min(exit, t) keep the running value when t is not a number, as std::max does.
            const __m128 entry = _mm_max_ps(_mm_and_ps(_mm_min_ps(a, b), xyz), _mm_setzero_ps());
            const __m128 exit = _mm_min_ps(_mm_or_ps(_mm_and_ps(_mm_max_ps(a, b), xyz),
                                                     _mm_andnot_ps(xyz, _mm_set1_ps(maxDistance))),
                                           _mm_set1_ps(maxDistance));
            return horizontalMax(entry) <= horizontalMin(exit);
        }
#endif
        float entry = 0.0f;
        float exit = maxDistance;
        for (int k = 0; k < 3; ++k) {
            if (flat[k]) {
                if (origin[k] < node.min[k] || origin[k] > node.max[k])
                    return false;
                continue;
            }
            float t1 = (node.min[k] - origin[k]) / direction[k];
            float t2 = (node.max[k] - origin[k]) / direction[k];
            if (t1 > t2)
                std::swap(t1, t2);
            entry = std::max(entry, t1);
            exit = std::min(exit, t2);
            if (entry > exit)
                return false;
        }
        return entry <= exit;
    }

    // A faster form for nearest-hit traversal: multiplies by reciprocals instead of dividing and widens
    // each slab by a few units in the last place, so it accepts every box the exact test accepts (and
    // only boxes the ray grazes besides), which cannot change which hit is nearest. Gives the entry.
    [[gnu::always_inline]] bool reaches(const RayScene::Node& node, float maxDistance, float& entry) const
    {
        constexpr float widen = 1e-6f;
#if defined(__SSE2__)
        if (!anyFlat) {
            const __m128 a = _mm_mul_ps(_mm_sub_ps(lowCorner(node), origin4), reciprocal4);
            const __m128 b = _mm_mul_ps(_mm_sub_ps(highCorner(node), origin4), reciprocal4);
            const __m128 sign = _mm_set1_ps(-0.0f), w = _mm_set1_ps(widen);
            __m128 near = _mm_min_ps(a, b), far = _mm_max_ps(a, b);
            near = _mm_sub_ps(near, _mm_mul_ps(_mm_andnot_ps(sign, near), w));
            far = _mm_add_ps(far, _mm_mul_ps(_mm_andnot_ps(sign, far), w));
            const __m128 limit = _mm_set1_ps(maxDistance);
            entry = horizontalMax(_mm_max_ps(_mm_and_ps(near, xyz), _mm_setzero_ps()));
            const float exit =
                horizontalMin(_mm_min_ps(_mm_or_ps(_mm_and_ps(far, xyz), _mm_andnot_ps(xyz, limit)), limit));
            return entry <= exit;
        }
#endif
        entry = 0.0f;
        float exit = maxDistance;
        for (int k = 0; k < 3; ++k) {
            if (flat[k]) {
                if (origin[k] < node.min[k] || origin[k] > node.max[k])
                    return false;
                continue;
            }
            const float tMin = (node.min[k] - origin[k]) * reciprocal[k];
            const float tMax = (node.max[k] - origin[k]) * reciprocal[k];
            const float t1 = std::min(tMin, tMax), t2 = std::max(tMin, tMax);
            entry = std::max(entry, t1 - std::abs(t1) * widen);
            exit = std::min(exit, t2 + std::abs(t2) * widen);
        }
        return entry <= exit;
    }

#if defined(__SSE2__)
    // Lanes 0 to 2 of a node's corners; lane 3 holds another coordinate of the box, never the integer
    // fields after it (whose bits would make slow subnormal floats).
    static_assert(offsetof(RayScene::Node, max) == 12 && offsetof(RayScene::Node, first) == 24);
    static __m128 lowCorner(const RayScene::Node& node) { return _mm_loadu_ps(node.min); }
    static __m128 highCorner(const RayScene::Node& node)
    {
        const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(&node) + 8));
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)); // max x, y, z, then min z
    }

    static float horizontalMax(__m128 v)
    {
        v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(v);
    }
    static float horizontalMin(__m128 v)
    {
        v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(v);
    }
#endif
};

// The triangle test of one block of four leaf triangles. Every lane performs the scalar test's
// operations in the scalar test's order (no fused operations), so each lane's u, v, t and det are the
// values the one-by-one test computes, and the accepted lanes are the triangles it would accept.
struct LeafResults {
    alignas(16) float u[4];
    alignas(16) float v[4];
    alignas(16) float t[4];
    alignas(16) float det[4];
};

struct LeafRay {
    float origin[3];
    float direction[3];
    float mirror;
    bool twoSided;

    LeafRay(const QVector3D& o, const QVector3D& d, float mirrorSign, bool bothSides)
        : origin{o.x(), o.y(), o.z()}, direction{d.x(), d.y(), d.z()}, mirror(mirrorSign), twoSided(bothSides)
    {
    }

    // Bit i set: lane i hits within (1e-8, maxDistance).
    unsigned test(const float* block, float maxDistance, LeafResults& out) const
    {
#if defined(__SSE2__)
        const auto load = [block](int c, int k) { return _mm_loadu_ps(block + 4 * (3 * c + k)); };
        const __m128 p0x = load(0, 0), p0y = load(0, 1), p0z = load(0, 2);
        const __m128 e1x = _mm_sub_ps(load(1, 0), p0x), e1y = _mm_sub_ps(load(1, 1), p0y),
                     e1z = _mm_sub_ps(load(1, 2), p0z);
        const __m128 e2x = _mm_sub_ps(load(2, 0), p0x), e2y = _mm_sub_ps(load(2, 1), p0y),
                     e2z = _mm_sub_ps(load(2, 2), p0z);
        const __m128 dx = _mm_set1_ps(direction[0]), dy = _mm_set1_ps(direction[1]), dz = _mm_set1_ps(direction[2]);
        // p = direction x e2
        const __m128 px = _mm_sub_ps(_mm_mul_ps(dy, e2z), _mm_mul_ps(dz, e2y));
        const __m128 py = _mm_sub_ps(_mm_mul_ps(dz, e2x), _mm_mul_ps(dx, e2z));
        const __m128 pz = _mm_sub_ps(_mm_mul_ps(dx, e2y), _mm_mul_ps(dy, e2x));
        const __m128 det = _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, px), _mm_mul_ps(e1y, py)), _mm_mul_ps(e1z, pz));
        // s = origin - p0
        const __m128 sx = _mm_sub_ps(_mm_set1_ps(origin[0]), p0x), sy = _mm_sub_ps(_mm_set1_ps(origin[1]), p0y),
                     sz = _mm_sub_ps(_mm_set1_ps(origin[2]), p0z);
        const __m128 u = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, px), _mm_mul_ps(sy, py)), _mm_mul_ps(sz, pz)), det);
        // q = s x e1
        const __m128 qx = _mm_sub_ps(_mm_mul_ps(sy, e1z), _mm_mul_ps(sz, e1y));
        const __m128 qy = _mm_sub_ps(_mm_mul_ps(sz, e1x), _mm_mul_ps(sx, e1z));
        const __m128 qz = _mm_sub_ps(_mm_mul_ps(sx, e1y), _mm_mul_ps(sy, e1x));
        const __m128 v = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, qx), _mm_mul_ps(dy, qy)), _mm_mul_ps(dz, qz)), det);
        const __m128 t = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(e2x, qx), _mm_mul_ps(e2y, qy)), _mm_mul_ps(e2z, qz)), det);

        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128 absDet = _mm_andnot_ps(_mm_set1_ps(-0.0f), det);
        __m128 accept = _mm_cmpnlt_ps(absDet, _mm_set1_ps(1e-15f)); // not |det| < 1e-15
        if (!twoSided)
            accept = _mm_and_ps(accept, _mm_cmpgt_ps(_mm_mul_ps(det, _mm_set1_ps(mirror)), zero));
        accept = _mm_and_ps(accept, _mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmple_ps(u, one)));
        accept = _mm_and_ps(accept, _mm_cmpnlt_ps(v, zero));
        accept = _mm_and_ps(accept, _mm_cmpngt_ps(_mm_add_ps(u, v), one));
        accept = _mm_and_ps(accept, _mm_and_ps(_mm_cmpgt_ps(t, _mm_set1_ps(1e-8f)), _mm_cmplt_ps(t, _mm_set1_ps(maxDistance))));
        const unsigned mask = unsigned(_mm_movemask_ps(accept));
        if (mask) {
            _mm_store_ps(out.u, u);
            _mm_store_ps(out.v, v);
            _mm_store_ps(out.t, t);
            _mm_store_ps(out.det, det);
        }
        return mask;
#else
        unsigned mask = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const auto at = [&](int c) {
                return QVector3D(block[4 * (3 * c) + lane], block[4 * (3 * c + 1) + lane], block[4 * (3 * c + 2) + lane]);
            };
            float t = 0, u = 0, v = 0, det = 0;
            if (!intersectTriangle(QVector3D(origin[0], origin[1], origin[2]),
                                   QVector3D(direction[0], direction[1], direction[2]), at(0), at(1), at(2), twoSided,
                                   mirror, maxDistance, t, u, v, det))
                continue;
            out.u[lane] = u;
            out.v[lane] = v;
            out.t[lane] = t;
            out.det[lane] = det;
            mask |= 1u << lane;
        }
        return mask;
#endif
    }
};

#if defined(__SSE2__)
// Tests the up to four child boxes of a wide node at once; bit i set when child i is reached, with its
// entry distance in entries[i]. `exact` is the slab test of `rayHitsBounds` lane by lane (the same
// divisions; a child passes only when its binary parents pass too, as their boxes contain its box);
// otherwise the widened reciprocal form of `RayBoxes::reaches`.
unsigned testChildren(const RayScene::WideNode& node, const RayBoxes& ray, float maxDistance, bool exact,
                      float (&entries)[4])
{
    const __m128 minima[3] = {_mm_loadu_ps(node.minX), _mm_loadu_ps(node.minY), _mm_loadu_ps(node.minZ)};
    const __m128 maxima[3] = {_mm_loadu_ps(node.maxX), _mm_loadu_ps(node.maxY), _mm_loadu_ps(node.maxZ)};
    const __m128 sign = _mm_set1_ps(-0.0f), widen = _mm_set1_ps(1e-6f);
    __m128 entry = _mm_setzero_ps();
    __m128 exit = _mm_set1_ps(maxDistance);
    for (int k = 0; k < 3; ++k) {
        const __m128 o = _mm_set1_ps(ray.origin[k]);
        __m128 a, b;
        if (exact) {
            const __m128 d = _mm_set1_ps(ray.direction[k]);
            a = _mm_div_ps(_mm_sub_ps(minima[k], o), d);
            b = _mm_div_ps(_mm_sub_ps(maxima[k], o), d);
        } else {
            const __m128 r = _mm_set1_ps(ray.reciprocal[k]);
            a = _mm_mul_ps(_mm_sub_ps(minima[k], o), r);
            b = _mm_mul_ps(_mm_sub_ps(maxima[k], o), r);
        }
        __m128 near = _mm_min_ps(a, b), far = _mm_max_ps(a, b);
        if (!exact) {
            near = _mm_sub_ps(near, _mm_mul_ps(_mm_andnot_ps(sign, near), widen));
            far = _mm_add_ps(far, _mm_mul_ps(_mm_andnot_ps(sign, far), widen));
        }
        // The running value stays when a distance is not a number, as with std::max and std::min.
        entry = _mm_max_ps(near, entry);
        exit = _mm_min_ps(far, exit);
    }
    _mm_storeu_ps(entries, entry);
    return unsigned(_mm_movemask_ps(_mm_cmple_ps(entry, exit))) & ((1u << node.children) - 1u);
}

// Traversal over the wide copy of a tree. A first-hit query visits leaves in the binary tree's order
// (right child first) and culls by the exact test; as its best distance does not change before it
// stops, it reports the hit the binary traversal reports. A nearest query takes the nearest child first.
template <typename TestBlocks>
bool traceWide(const RayScene::Tree& tree, const RayBoxes& ray, RayHit& hit, bool firstHitOnly,
               const TestBlocks& testBlocks)
{
    struct Pending {
        std::uint32_t child;
        std::uint32_t count; // > 0: a leaf
        float entry;
    };
    Pending stack[kStackSize];
    int top = 0;
    stack[top++] = Pending{0, 0, 0.0f};
    bool found = false;
    while (top > 0) {
        const Pending pending = stack[--top];
        if (pending.entry > hit.distance)
            continue;
        if (pending.count > 0) {
            const float before = hit.distance;
            if (testBlocks(pending.child, pending.count))
                return true;
            found = found || hit.distance < before;
            continue;
        }
        const RayScene::WideNode& node = tree.wideNodes[pending.child];
        float entries[4];
        const unsigned reached = testChildren(node, ray, hit.distance, firstHitOnly, entries);
        if (!reached)
            continue;
        if (firstHitOnly) {
            for (std::uint32_t i = 0; i < node.children; ++i)
                if (reached & (1u << i))
                    stack[top++] = Pending{node.child[i], node.count[i], 0.0f};
            continue;
        }
        // Farthest pushed first, so the nearest is taken next; equal entries keep the later child on top.
        int order[4];
        int n = 0;
        for (int i = 0; i < int(node.children); ++i) {
            if (!(reached & (1u << i)))
                continue;
            int j = n++;
            while (j > 0 && entries[order[j - 1]] < entries[i]) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = i;
        }
        for (int j = 0; j < n; ++j)
            stack[top++] = Pending{node.child[order[j]], node.count[order[j]], entries[order[j]]};
    }
    return found;
}
#endif

} // namespace

std::uint64_t RayScene::nodeCount(std::uint64_t triangles)
{
    // The ranges of one level of the split differ in size by at most one, so a level is at most two
    // (size, count) buckets; counting leaves level by level gives the recursion's result in O(log n).
    struct Bucket {
        std::uint64_t size = 0;
        std::uint64_t count = 0;
    };
    Bucket level[4] = {{triangles, 1}};
    int buckets = 1;
    std::uint64_t leaves = 0;
    while (buckets > 0) {
        Bucket next[4];
        int nextBuckets = 0;
        const auto add = [&](std::uint64_t size, std::uint64_t count) {
            for (int i = 0; i < nextBuckets; ++i)
                if (next[i].size == size) {
                    next[i].count += count;
                    return;
                }
            next[nextBuckets++] = Bucket{size, count};
        };
        for (int i = 0; i < buckets; ++i) {
            if (level[i].size <= kLeafSize) {
                leaves += level[i].count;
                continue;
            }
            add(level[i].size / 2, level[i].count);
            add(level[i].size - level[i].size / 2, level[i].count);
        }
        std::copy(next, next + nextBuckets, level);
        buckets = nextBuckets;
    }
    return 2 * leaves - 1;
}

RayScene::RayScene(const Document& source, const CancelFlag& cancel, const std::shared_ptr<Cache>& cache)
    : document(&source)
{
    throwIfCanceled(cancel);
    defaultSearchDistance = highSearchDistance(source);
    reusedTrees = 0;

    const std::size_t objectCount = source.objects.size();
    traceable.reserve(objectCount);
    contactSource.reserve(objectCount);
    for (const Document::Object& object : source.objects) {
        traceable.push_back(isTraceSource(source, object));
        contactSource.push_back(isHighObject(source, object));
    }
    treeOfObject.assign(objectCount, -1);

    std::vector<bool> needsTree(objectCount);
    QHash<const Mesh*, QByteArray> keys;
    for (std::size_t i = 0; i < objectCount; ++i) {
        const Document::Object& object = source.objects[i];
        needsTree[i] = object.mesh && object.mesh->triangleCount > 0 && objectNeedsTree(source, object);
        if (needsTree[i] && !keys.contains(object.mesh.get()))
            keys.insert(object.mesh.get(), inputCacheKey(*object.mesh, cancel));
    }

    if (cache) {
        auto stale = [&](const CacheEntry& entry) {
            return entry.object < 0 || std::size_t(entry.object) >= objectCount || !needsTree[std::size_t(entry.object)]
                || !isCacheEntryCurrent(source, std::size_t(entry.object), entry.mesh.get(), entry.key, entry.matrix,
                                        keys);
        };
        cache->entries.erase(std::remove_if(cache->entries.begin(), cache->entries.end(), stale), cache->entries.end());
    }

    for (const Document::Group& group : source.groups) {
        QVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
        for (const Document::Object& object : source.objects) {
            if (object.group != group.name
                || (object.role != QLatin1String("high") && object.role != QLatin1String("low")))
                continue;
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], object.boundsMin[k]);
                high[k] = std::max(high[k], object.boundsMax[k]);
            }
        }
        groupRadius.insert(group.name, std::max(1e-5f, 0.5f * (high - low).length()));
    }

    std::vector<std::shared_ptr<const Tree>> treeFor(objectCount);
    std::vector<std::size_t> buildList;
    for (std::size_t i = 0; i < objectCount; ++i) {
        if (!needsTree[i])
            continue;
        const Document::Object& object = source.objects[i];
        const CacheEntry* reuse = nullptr;
        if (cache)
            for (const CacheEntry& entry : cache->entries)
                if (std::size_t(entry.object) == i && entry.mesh == object.mesh && entry.matrix == object.matrix) {
                    reuse = &entry;
                    break;
                }
        if (reuse) {
            treeFor[i] = reuse->tree;
            ++reusedTrees;
        } else {
            buildList.push_back(i);
        }
    }

    TaskSlots taskSlots(prepareWorkers() - 1);
    std::stable_sort(buildList.begin(), buildList.end(), [&](std::size_t a, std::size_t b) {
        return source.objects[a].mesh->triangleCount > source.objects[b].mesh->triangleCount;
    });
    {
        std::vector<std::future<void>> tasks;
        for (std::size_t i : buildList) {
            const Document::Object& object = source.objects[i];
            if (object.mesh->triangleCount >= kInlineObjectTriangles && taskSlots.take()) {
                tasks.push_back(startOnSlot(taskSlots, [&object, &treeFor, &taskSlots, &cancel, i] {
                    treeFor[i] = buildTree(object, std::int32_t(i), taskSlots, cancel);
                }));
            } else {
                treeFor[i] = buildTree(object, std::int32_t(i), taskSlots, cancel);
            }
        }
        // Joined in start order; the futures of later tasks join in their destructors when one throws.
        for (std::future<void>& task : tasks)
            task.get();
    }
    throwIfCanceled(cancel);

    for (std::size_t i = 0; i < objectCount; ++i)
        if (treeFor[i]) {
            treeOfObject[i] = std::int32_t(trees.size());
            trees.push_back(treeFor[i]);
        }
    if (cache)
        for (std::size_t i : buildList) {
            const Document::Object& object = source.objects[i];
            cache->entries.push_back(CacheEntry{object.mesh, object.matrix, std::int32_t(i), treeFor[i],
                                                keys[object.mesh.get()]});
        }

    {
        std::lock_guard<std::mutex> lock(treeTracerMutex());
        treeTracer_ = installedTreeTracer();
    }
    if (treeTracer_)
        treeTracer_->prepare(*this);
}

void setTreeTracerForBenchmarks(std::shared_ptr<const TreeTracer> tracer)
{
    std::lock_guard<std::mutex> lock(treeTracerMutex());
    installedTreeTracer() = std::move(tracer);
}

bool RayScene::traceTree(const Tree& tree, const QVector3D& origin, const QVector3D& direction, RayHit& hit,
                         bool twoSided, bool firstHitOnly) const
{
    if (treeTracer_)
        return treeTracer_->trace(*this, tree, origin, direction, hit, twoSided, firstHitOnly);
    const float mirror = document->objects[std::size_t(tree.object)].handedness;
    const RayBoxes boxes(origin, direction);
    const LeafRay leafRay(origin, direction, mirror, twoSided);
    bool found = false;

    // Records an accepted triangle; true when a first-hit query may stop.
    const auto record = [&](std::uint32_t slot, float t, float u, float v, float det) {
        hit.distance = t;
        hit.u = u;
        hit.v = v;
        hit.triangle = tree.order[slot];
        hit.object = tree.object;
        hit.frontFacing = det * mirror > 0.0f;
        found = true;
        return firstHitOnly;
    };
    // The blocks of a leaf: the accepted lanes of a block are recorded in `order` order, each against the
    // best distance so far, exactly as testing the triangles one by one would.
    const auto testBlocks = [&](std::uint32_t firstBlock, std::uint32_t count) {
        for (std::uint32_t b = 0; 4 * b < count; ++b) {
            const std::uint32_t block = firstBlock + b;
            const unsigned lanes = count - 4 * b >= 4 ? 0xfu : (1u << (count - 4 * b)) - 1u;
            LeafResults results;
            const unsigned candidates =
                leafRay.test(tree.leafBlocks.data() + 36 * std::size_t(block), hit.distance, results) & lanes;
            for (unsigned lane = 0; candidates >> lane; ++lane)
                if ((candidates & (1u << lane)) && results.t[lane] < hit.distance
                    && record(tree.leafBlockFirst[block] + lane, results.t[lane], results.u[lane], results.v[lane],
                              results.det[lane]))
                    return true;
        }
        return false;
    };
    // A leaf of the binary tree, one triangle at a time through the corner and vertex indices.
    const auto testLeaf = [&](const Node& node) {
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const std::uint32_t* corners = tree.triangleCorners + 3 * std::size_t(tree.order[i]);
            float t = 0, u = 0, v = 0, det = 0;
            if (!intersectTriangle(origin, direction, tree.positions[tree.cornerVertices[corners[0]]],
                                   tree.positions[tree.cornerVertices[corners[1]]],
                                   tree.positions[tree.cornerVertices[corners[2]]], twoSided, mirror, hit.distance, t,
                                   u, v, det))
                continue;
            if (record(i, t, u, v, det))
                return true;
        }
        return false;
    };

#if defined(__SSE2__)
    if (!boxes.anyFlat && !tree.wideNodes.empty())
        return traceWide(tree, boxes, hit, firstHitOnly, testBlocks) || found;
#endif

    if (firstHitOnly) {
        // Which hit a first-hit query reports depends on the visiting order: right child first, each box
        // tested against the best distance when it is taken from the stack.
        std::uint32_t stack[kStackSize];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& node = tree.nodes[stack[--top]];
            if (!boxes.hits(node, hit.distance))
                continue;
            if (node.count == 0) {
                stack[top++] = node.left;
                stack[top++] = node.right;
            } else if (testLeaf(node)) {
                return true;
            }
        }
        return found;
    }

    // The nearest hit does not depend on the visiting order (up to exact ties), so the nearer child goes
    // first and boxes behind the best hit so far are dropped without being read again.
    struct Pending {
        std::uint32_t node;
        float entry;
    };
    Pending stack[kStackSize];
    int top = 0;
    float entry = 0.0f;
    if (!boxes.reaches(tree.nodes[0], hit.distance, entry))
        return false;
    stack[top++] = Pending{0, entry};
    while (top > 0) {
        const Pending pending = stack[--top];
        if (pending.entry > hit.distance)
            continue;
        const Node& node = tree.nodes[pending.node];
        if (node.count > 0) {
            testLeaf(node);
            continue;
        }
        float leftEntry = 0.0f, rightEntry = 0.0f;
        const bool left = boxes.reaches(tree.nodes[node.left], hit.distance, leftEntry);
        const bool right = boxes.reaches(tree.nodes[node.right], hit.distance, rightEntry);
        if (left && right) {
            if (leftEntry <= rightEntry) {
                stack[top++] = Pending{node.right, rightEntry};
                stack[top++] = Pending{node.left, leftEntry};
            } else {
                stack[top++] = Pending{node.left, leftEntry};
                stack[top++] = Pending{node.right, rightEntry};
            }
        } else if (left) {
            stack[top++] = Pending{node.left, leftEntry};
        } else if (right) {
            stack[top++] = Pending{node.right, rightEntry};
        }
    }
    return found;
}

bool RayScene::trace(const QString& group, const QVector3D& origin, const QVector3D& direction, RayHit& hit,
                     bool twoSided, bool firstHitOnly, bool contact, int onlyObject) const
{
    bool found = false;
    for (const std::shared_ptr<const Tree>& tree : trees) {
        const std::size_t index = std::size_t(tree->object);
        if (onlyObject >= 0 && onlyObject != tree->object)
            continue;
        const QString& objectGroup = document->objects[index].group;
        if (contact) {
            if (!contactSource[index] || objectGroup == group)
                continue;
        } else if (!traceable[index] || (!group.isEmpty() && objectGroup != group)) {
            continue;
        }
        if (traceTree(*tree, origin, direction, hit, twoSided, firstHitOnly)) {
            found = true;
            if (firstHitOnly)
                return true;
        }
    }
    return found;
}

QVector3D RayScene::hitFaceNormal(const RayHit& hit) const
{
    const Tree& tree = *trees[std::size_t(treeOfObject[std::size_t(hit.object)])];
    const std::uint32_t* corners = tree.triangleCorners + 3 * std::size_t(hit.triangle);
    const QVector3D& c0 = tree.positions[tree.cornerVertices[corners[0]]];
    const QVector3D& c1 = tree.positions[tree.cornerVertices[corners[1]]];
    const QVector3D& c2 = tree.positions[tree.cornerVertices[corners[2]]];
    return QVector3D::crossProduct(c1 - c0, c2 - c0) * document->objects[std::size_t(hit.object)].handedness;
}

bool RayScene::firstHitFacesAlong(const QString& group, const QVector3D& point, const QVector3D& direction,
                                  float offset) const
{
    if (direction.lengthSquared() < 1e-20f)
        return false;
    RayHit hit;
    hit.distance = std::max(0.001f, 4.0f * groupRadiusFor(group));
    if (!trace(QString(), point + direction * offset, direction, hit, true, false, false))
        return false;
    return QVector3D::dotProduct(hitFaceNormal(hit), direction) > 0.0f;
}

bool RayScene::traceReverse(const QString&, const QVector3D& origin, const QVector3D& direction, RayHit& hit) const
{
    if (!trace(QString(), origin, -direction, hit, true, false, false))
        return false;
    return QVector3D::dotProduct(hitFaceNormal(hit), direction) > 0.0f;
}

bool RayScene::insideContactObject(const QString& group, const QVector3D& point) const
{
    const QVector3D d = QVector3D(0.7548777f, 0.5698403f, 0.32471797f).normalized();
    for (std::size_t i = 0; i < document->objects.size(); ++i) {
        const Document::Object& object = document->objects[i];
        if (!contactSource[i] || object.group == group)
            continue;
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            inside = inside && point[k] >= object.boundsMin[k] && point[k] <= object.boundsMax[k];
        if (!inside)
            continue;
        RayHit forward;
        if (!trace(group, point, d, forward, true, false, true, int(i)) || forward.frontFacing)
            continue;
        RayHit backward;
        if (trace(group, point, -d, backward, true, false, true, int(i)) && !backward.frontFacing)
            return true;
    }
    return false;
}

QVector3D RayScene::hitNormal(const RayHit& hit) const
{
    const Tree& tree = *trees[std::size_t(treeOfObject[std::size_t(hit.object)])];
    const QMatrix3x3& normalMatrix = document->objects[std::size_t(hit.object)].normalMatrix;
    const std::uint32_t* corners = tree.triangleCorners + 3 * std::size_t(hit.triangle);
    const float weights[3] = {1.0f - hit.u - hit.v, hit.u, hit.v};
    QVector3D sum;
    for (int k = 0; k < 3; ++k) {
        const float* n = tree.cornerNormals + 3 * std::size_t(corners[k]);
        sum += safeNormalized(timesNormalMatrix(normalMatrix, QVector3D(n[0], n[1], n[2]))) * weights[k];
    }
    return sum.normalized();
}

float RayScene::groupRadiusFor(const QString& group) const
{
    return groupRadius.value(group, 0.0f);
}

} // namespace Bake
