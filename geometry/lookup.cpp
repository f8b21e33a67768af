#include "geometry/geometry.h"
#include "geometry/fresh_memory.h"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Retopo {

namespace {

constexpr std::uint32_t leafSize = 8;
constexpr std::uint32_t pollInterval = 8192;
// Subtrees at least this large may be built on a task of their own (only in builds without progress
// reports, which are the paced background builds that must stay on one low-priority thread).
constexpr std::uint32_t parallelSubtreeThreshold = 65536;
constexpr std::uint32_t parallelBoxThreshold = 262144;
constexpr float farAway = 1e30f;

// Per-triangle boxes and centroids, computed once and shared read-only by every builder of one build.
struct TriangleData {
    std::vector<QVector3D> boxMin;
    std::vector<QVector3D> boxMax;
    std::vector<QVector3D> centroid;
};

// One builder fills one node list; the root's second half may get a builder of its own on another thread.
class RangeBuilder {
public:
    RangeBuilder(const TriangleData& triangles, std::uint32_t* order, int parallelDepth, const CancelFlag& cancel,
                 const std::function<void()>& progress, std::uint32_t reserveFor)
        : triangles(triangles), order(order), parallelDepth(parallelDepth), cancel(cancel), progress(progress)
    {
        nodes.reserve(reserveFor / 4 + 1);
        mapFreshMemory({{nodes.data(), nodes.capacity() * sizeof(Node)}});
    }

    std::uint32_t buildLookupRange(std::uint32_t first, std::uint32_t count);

    std::vector<Node> nodes;

private:
    void poll()
    {
        throwIfCanceled(cancel);
        if (progress)
            progress();
    }

    // Counts the comparisons of one node's reordering and polls before every 8192nd.
    void countComparison()
    {
        if (++comparisons % pollInterval == 0)
            poll();
    }

    std::uint32_t buildSecondHalfInParallel(std::uint32_t first, std::uint32_t split, std::uint32_t end);

    const TriangleData& triangles;
    std::uint32_t* order;
    // How many more levels of this builder's tree may hand their second half to a task of its own.
    int parallelDepth;
    const CancelFlag& cancel;
    const std::function<void()>& progress;
    std::uint64_t comparisons = 0;
};

std::uint32_t RangeBuilder::buildLookupRange(std::uint32_t first, std::uint32_t count)
{
    poll();

    QVector3D boxMin(farAway, farAway, farAway), boxMax(-farAway, -farAway, -farAway);
    QVector3D centroidMin = boxMin, centroidMax = boxMax;
    const std::uint32_t end = first + count;
    for (std::uint32_t i = first; i < end; ++i) {
        if (i % pollInterval == 0)
            poll();
        const std::uint32_t t = order[i];
        const QVector3D& lo = triangles.boxMin[t];
        const QVector3D& hi = triangles.boxMax[t];
        const QVector3D& c = triangles.centroid[t];
        for (int a = 0; a < 3; ++a) {
            boxMin[a] = std::min(boxMin[a], lo[a]);
            boxMax[a] = std::max(boxMax[a], hi[a]);
            centroidMin[a] = std::min(centroidMin[a], c[a]);
            centroidMax[a] = std::max(centroidMax[a], c[a]);
        }
    }

    const auto k = std::uint32_t(nodes.size());
    nodes.push_back(Node{boxMin, boxMax, first, count, 0, 0});
    if (count <= leafSize)
        return k;

    const QVector3D extent = centroidMax - centroidMin;
    int axis = extent.y() > extent.x() ? 1 : 0;
    if (extent.z() > extent[axis])
        axis = 2;

    const std::uint32_t mid = first + count / 2;
    std::uint32_t split = mid;
    bool balanced = false;
    comparisons = 0;
    if (count > 32) {
        if (extent[axis] > 0.0f) {
            const float v = 0.5f * centroidMax[axis] + 0.5f * centroidMin[axis];
            std::uint32_t* middle = std::partition(order + first, order + end, [&](std::uint32_t t) {
                countComparison();
                return triangles.centroid[t][axis] < v;
            });
            split = std::uint32_t(middle - order);
        }
        balanced = split - first >= count / 8 && end - split >= count / 8;
    }
    if (!balanced) {
        split = mid;
        std::nth_element(order + first, order + mid, order + end, [&](std::uint32_t a, std::uint32_t b) {
            countComparison();
            return triangles.centroid[a][axis] < triangles.centroid[b][axis];
        });
    }

    std::uint32_t left = 0, right = 0;
    // The nodes come out in the same order either way: the task's nodes are appended after the first
    // half's, exactly where a serial build puts them.
    const bool parallel = parallelDepth > 0 && count >= parallelSubtreeThreshold && !progress;
    if (parallel) {
        --parallelDepth;
        right = buildSecondHalfInParallel(first, split, end);
        ++parallelDepth;
        left = k + 1;
    } else {
        left = buildLookupRange(first, split - first);
        right = buildLookupRange(split, end - split);
    }

    Node& node = nodes[k];
    node.left = left;
    node.right = right;
    node.count = 0;
    return k;
}

// Builds [first, split) here and [split, end) on a task of its own, then appends the task's nodes.
// Returns the index of the second half's root.
std::uint32_t RangeBuilder::buildSecondHalfInParallel(std::uint32_t first, std::uint32_t split, std::uint32_t end)
{
    const std::uint32_t secondCount = end - split;
    std::future<std::vector<Node>> task;
    try {
        task = std::async(std::launch::async, [this, split, secondCount, depth = parallelDepth] {
            static const std::function<void()> noProgress;
            RangeBuilder half(triangles, order, depth, cancel, noProgress, secondCount);
            half.buildLookupRange(split, secondCount);
            return std::move(half.nodes);
        });
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::resource_unavailable_try_again)
            throw;
    }
    if (!task.valid()) {
        buildLookupRange(first, split - first);
        return buildLookupRange(split, secondCount);
    }

    // The task writes only its own range of order; should the first half throw, the future's
    // destructor still waits for the task before order goes away.
    buildLookupRange(first, split - first);
    std::vector<Node> secondNodes = task.get();

    const auto offset = std::uint32_t(nodes.size());
    nodes.reserve(nodes.size() + secondNodes.size());
    for (Node& node : secondNodes) {
        if (node.count == 0) {
            node.left += offset;
            node.right += offset;
        }
        nodes.push_back(node);
    }
    return offset;
}

} // namespace

SurfaceLookup Geometry::buildLookup(const CancelFlag& cancel, const std::function<void()>& progress) const
{
    SurfaceLookup lookup;
    if (indices.empty())
        return lookup;

    const auto count = std::uint32_t(indices.size() / 3);
    TriangleData triangles;
    // Mapped on several threads before the arrays are sized (and so filled) here.
    lookup.order.reserve(count);
    triangles.boxMin.reserve(count);
    triangles.boxMax.reserve(count);
    triangles.centroid.reserve(count);
    mapFreshMemory({{lookup.order.data(), count * sizeof(std::uint32_t)},
                    {triangles.boxMin.data(), count * sizeof(QVector3D)},
                    {triangles.boxMax.data(), count * sizeof(QVector3D)},
                    {triangles.centroid.data(), count * sizeof(QVector3D)}});
    lookup.order.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        lookup.order[i] = i;
    triangles.boxMin.resize(count);
    triangles.boxMax.resize(count);
    triangles.centroid.resize(count);
    const auto boxesOf = [&](std::uint32_t begin, std::uint32_t end, const std::function<void()>& report) {
        for (std::uint32_t t = begin; t < end; ++t) {
            if (t % pollInterval == 0) {
                throwIfCanceled(cancel);
                if (report)
                    report();
            }
            QVector3D lo(farAway, farAway, farAway), hi(-farAway, -farAway, -farAway), sum;
            for (int corner = 0; corner < 3; ++corner) {
                const QVector3D& p = vertices[indices[3 * std::size_t(t) + corner]].position;
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
                sum += p;
            }
            triangles.boxMin[t] = lo;
            triangles.boxMax[t] = hi;
            triangles.centroid[t] = sum / 3.0f;
        }
    };

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    int parallelDepth = 0;
    if (!progress)
        while ((1u << parallelDepth) < cores && parallelDepth < 4)
            ++parallelDepth;

    if (progress || cores < 2 || count < parallelBoxThreshold) {
        boxesOf(0, count, progress);
    } else {
        // Each task writes only its own slice of the three arrays.
        const std::uint32_t chunk = (count + cores - 1) / cores;
        std::vector<std::future<void>> slices;
        for (std::uint32_t begin = chunk; begin < count; begin += chunk) {
            const std::uint32_t end = std::min(count, begin + chunk);
            try {
                slices.push_back(std::async(std::launch::async, [&boxesOf, begin, end] { boxesOf(begin, end, {}); }));
            } catch (const std::system_error& error) {
                if (error.code() != std::errc::resource_unavailable_try_again)
                    throw;
                boxesOf(begin, end, {});
            }
        }
        std::exception_ptr failure;
        try {
            boxesOf(0, std::min(count, chunk), {});
        } catch (...) {
            failure = std::current_exception();
        }
        for (auto& slice : slices) {
            try {
                slice.get();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    }

    RangeBuilder builder(triangles, lookup.order.data(), parallelDepth, cancel, progress, count);
    builder.buildLookupRange(0, count);
    lookup.nodes = std::move(builder.nodes);
    return lookup;
}

} // namespace Retopo
