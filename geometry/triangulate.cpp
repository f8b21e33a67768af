#include "geometry/triangulate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace Retopo {

namespace {

constexpr std::size_t kMaxCorners = 4096;
constexpr std::size_t kMaxListEntries = 2147483647;

// Left uninitialised by default: the clipper's corner lists fill every point before reading it.
struct Point2 {
    double x;
    double y;
};

double orient(const Point2& a, const Point2& b, const Point2& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

double dot(const Point2& a0, const Point2& a1, const Point2& b0, const Point2& b1)
{
    return (a1.x - a0.x) * (b1.x - b0.x) + (a1.y - a0.y) * (b1.y - b0.y);
}

// Up to this many corners a polygon is triangulated without touching the heap.
constexpr std::size_t kInlineCorners = 8;

// A list of one polygon's corners or their projections: small polygons, by far the most common faces,
// keep it inline.
template <typename T>
class CornerList {
public:
    explicit CornerList(std::size_t count) : m_count(count)
    {
        if (count > m_inline.size())
            m_heap.resize(count);
    }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return m_heap.empty() ? m_inline[i] : m_heap[i]; }
    std::size_t size() const { return m_count; }
    void erase(std::size_t i)
    {
        T* items = data();
        std::move(items + i + 1, items + m_count, items + i);
        --m_count;
    }

private:
    T* data() { return m_heap.empty() ? m_inline.data() : m_heap.data(); }

    std::array<T, kInlineCorners> m_inline;
    std::vector<T> m_heap;
    std::size_t m_count;
};

using PointList = CornerList<Point2>;

// Axis of the largest normal component; ties keep the lower axis.
int dominantAxis(double nx, double ny, double nz)
{
    int axis = std::abs(ny) > std::abs(nx) ? 1 : 0;
    const double chosen = axis == 1 ? std::abs(ny) : std::abs(nx);
    if (std::abs(nz) > chosen)
        axis = 2;
    return axis;
}

double component(const QVector3D& v, int axis)
{
    return axis == 0 ? v.x() : (axis == 1 ? v.y() : v.z());
}

// Whether segments a0a1 and b0b1 cross or come within eps of touching at an endpoint.
bool segmentsTouch(const Point2& a0, const Point2& a1, const Point2& b0, const Point2& b1, double eps)
{
    const double o1 = orient(a0, a1, b0);
    const double o2 = orient(a0, a1, b1);
    const double o3 = orient(b0, b1, a0);
    const double o4 = orient(b0, b1, a1);
    if (o1 * o2 < 0.0 && o3 * o4 < 0.0)
        return true;
    if (std::abs(o1) <= eps && dot(a1, b0, a0, b0) <= eps)
        return true;
    if (std::abs(o2) <= eps && dot(a1, b1, a0, b1) <= eps)
        return true;
    if (std::abs(o3) <= eps && dot(b1, a0, b0, a0) <= eps)
        return true;
    if (std::abs(o4) <= eps && dot(b1, a1, b0, a1) <= eps)
        return true;
    return false;
}

// Projection used by the exact-sign clipper: absolute positions on the plane of the dominant axis of a
// double-precision normal, and the sign of that normal's component on the axis.
template <typename PositionOf>
double exactProjection(const Polygon& polygon, PositionOf positionOf, PointList& points)
{
    const std::size_t n = polygon.size();
    CornerList<QVector3D> corners(n);
    for (std::size_t i = 0; i < n; ++i)
        corners[i] = positionOf(polygon[i]);
    const QVector3D p0 = corners[0];
    double nx = 0.0, ny = 0.0, nz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const QVector3D a = corners[i] - p0;
        const QVector3D b = corners[i + 1 == n ? 0 : i + 1] - p0;
        const double ax = a.x(), ay = a.y(), az = a.z();
        const double bx = b.x(), by = b.y(), bz = b.z();
        nx += ay * bz - az * by;
        ny += az * bx - ax * bz;
        nz += ax * by - ay * bx;
    }
    const int axis = dominantAxis(nx, ny, nz);
    const double normalOnAxis = axis == 0 ? nx : (axis == 1 ? ny : nz);
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    for (std::size_t i = 0; i < n; ++i)
        points[i] = {component(corners[i], u), component(corners[i], v)};
    return normalOnAxis >= 0.0 ? 1.0 : -1.0;
}

enum class ClipOutcome { Done, NoEar };

// Exact-sign ear clipping over corner positions 0..n-1. With dropFlatCorners a corner of exactly zero
// turn is removed without a triangle when no ear remains and the last three corners become a triangle
// whatever their area; without it the clipper gives up instead, and requires a proper last triangle.
// Triangles go to `out` as they are cut, so a caller appending into a mesh sees the partial result.
// A polygon of thousands of corners can take a long time to clip, so the cancel flag is polled every
// 65,536 corner tests or so.
ClipOutcome clipExact(const Polygon& polygon, const PointList& points, double s, bool dropFlatCorners,
                      std::vector<std::uint32_t>& out, const CancelFlag& cancel)
{
    CornerList<std::uint32_t> work(polygon.size());
    for (std::size_t i = 0; i < work.size(); ++i)
        work[i] = static_cast<std::uint32_t>(i);

    std::size_t testsSincePoll = 0;
    while (work.size() > 3) {
        const std::size_t m = work.size();
        bool cut = false;
        for (std::size_t j = 0; j < m && !cut; ++j) {
            testsSincePoll += m;
            if (testsSincePoll >= 65536) {
                testsSincePoll = 0;
                throwIfCanceled(cancel);
            }
            const std::uint32_t prev = work[(j + m - 1) % m];
            const std::uint32_t cur = work[j];
            const std::uint32_t next = work[(j + 1) % m];
            const Point2& a = points[prev];
            const Point2& b = points[cur];
            const Point2& c = points[next];
            if (!(orient(a, b, c) * s > 0.0))
                continue;
            bool contains = false;
            for (std::size_t k = 0; k < m && !contains; ++k) {
                const std::uint32_t other = work[k];
                if (polygon[other] == polygon[prev] || polygon[other] == polygon[cur] || polygon[other] == polygon[next])
                    continue;
                const Point2& p = points[other];
                contains = orient(a, b, p) * s >= 0.0 && orient(b, c, p) * s >= 0.0 && orient(c, a, p) * s >= 0.0;
            }
            if (contains)
                continue;
            out.push_back(polygon[prev]);
            out.push_back(polygon[cur]);
            out.push_back(polygon[next]);
            work.erase(j);
            cut = true;
        }
        if (cut)
            continue;
        if (!dropFlatCorners)
            return ClipOutcome::NoEar;
        bool dropped = false;
        for (std::size_t j = 0; j < m; ++j) {
            const Point2& a = points[work[(j + m - 1) % m]];
            const Point2& b = points[work[j]];
            const Point2& c = points[work[(j + 1) % m]];
            if (orient(a, b, c) * s == 0.0) {
                work.erase(j);
                dropped = true;
                break;
            }
        }
        if (!dropped)
            return ClipOutcome::NoEar;
    }
    if (!dropFlatCorners && !(orient(points[work[0]], points[work[1]], points[work[2]]) * s > 0.0))
        return ClipOutcome::NoEar;
    out.push_back(polygon[work[0]]);
    out.push_back(polygon[work[1]]);
    out.push_back(polygon[work[2]]);
    return ClipOutcome::Done;
}

// clipExact with dropFlatCorners of a quad whose four vertices differ, unrolled: each corner has one
// other corner to keep out of its ear, the opposite one. Same ears in the same order, same failure.
ClipOutcome clipQuad(const Polygon& polygon, const PointList& points, double s, std::vector<std::uint32_t>& out)
{
    // The three corners left after corner j goes, in their order round the polygon.
    static constexpr std::uint32_t left[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    for (std::uint32_t j = 0; j < 4; ++j) {
        const std::uint32_t prev = (j + 3) % 4;
        const std::uint32_t next = (j + 1) % 4;
        const Point2& a = points[prev];
        const Point2& b = points[j];
        const Point2& c = points[next];
        if (!(orient(a, b, c) * s > 0.0))
            continue;
        const Point2& p = points[(j + 2) % 4];
        if (orient(a, b, p) * s >= 0.0 && orient(b, c, p) * s >= 0.0 && orient(c, a, p) * s >= 0.0)
            continue;
        const std::uint32_t* rest = left[j];
        out.insert(out.end(), {polygon[prev], polygon[j], polygon[next], polygon[rest[0]], polygon[rest[1]],
                               polygon[rest[2]]});
        return ClipOutcome::Done;
    }
    for (std::uint32_t j = 0; j < 4; ++j) {
        if (orient(points[(j + 3) % 4], points[j], points[(j + 1) % 4]) * s == 0.0) {
            const std::uint32_t* rest = left[j];
            out.insert(out.end(), {polygon[rest[0]], polygon[rest[1]], polygon[rest[2]]});
            return ClipOutcome::Done;
        }
    }
    return ClipOutcome::NoEar;
}

// Ear clipping with the size-relative tolerance; empty when no ear clears it.
std::vector<std::uint32_t> clipTolerant(const Polygon& polygon, const PointList& q, double s, double eps)
{
    const std::size_t n = polygon.size();
    std::vector<std::uint32_t> list(n);
    for (std::size_t i = 0; i < n; ++i)
        list[i] = static_cast<std::uint32_t>(i);
    std::vector<std::uint32_t> triangles;
    triangles.reserve(3 * (n - 2));

    while (list.size() > 3) {
        const std::size_t m = list.size();
        bool cut = false;
        for (std::size_t j = 0; j < m && !cut; ++j) {
            const std::size_t jp = (j + m - 1) % m;
            const std::size_t jn = (j + 1) % m;
            const Point2& a = q[list[jp]];
            const Point2& b = q[list[j]];
            const Point2& c = q[list[jn]];
            if (!(orient(a, b, c) * s > eps))
                continue;
            bool contains = false;
            for (std::size_t k = 0; k < m && !contains; ++k) {
                if (k == jp || k == j || k == jn)
                    continue;
                const Point2& p = q[list[k]];
                contains = orient(a, b, p) * s >= -eps && orient(b, c, p) * s >= -eps && orient(c, a, p) * s >= -eps;
            }
            if (contains)
                continue;
            triangles.push_back(polygon[list[jp]]);
            triangles.push_back(polygon[list[j]]);
            triangles.push_back(polygon[list[jn]]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
            cut = true;
        }
        if (!cut)
            return {};
    }
    if (!(orient(q[list[0]], q[list[1]], q[list[2]]) * s > eps))
        return {};
    triangles.push_back(polygon[list[0]]);
    triangles.push_back(polygon[list[1]]);
    triangles.push_back(polygon[list[2]]);
    return triangles;
}

} // namespace

std::vector<std::uint32_t> triangulatePolygon(const std::vector<QVector3D>& positions, const Polygon& polygon)
{
    const std::size_t n = polygon.size();
    if (n < 3 || n > kMaxCorners)
        return {};
    for (std::uint32_t index : polygon) {
        if (index >= positions.size())
            return {};
    }

    const QVector3D p0 = positions[polygon[0]];
    QVector3D normal;
    for (std::size_t k = 1; k + 1 < n; ++k)
        normal += QVector3D::crossProduct(positions[polygon[k]] - p0, positions[polygon[k + 1]] - p0);
    const int axis = dominantAxis(normal.x(), normal.y(), normal.z());
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;

    PointList q(n);
    double r2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const QVector3D d = positions[polygon[i]] - p0;
        q[i] = {component(d, u), component(d, v)};
        r2 = std::max(r2, static_cast<double>(d.lengthSquared()));
    }
    if (!(r2 > 0.0))
        return {};
    // Cross and dot products of chords scale with the square of the polygon's size, and so does this.
    const double eps = r2 * 1e-9;

    if (n == 3) {
        if (std::abs(orient(q[0], q[1], q[2])) > eps)
            return polygon;
        return {};
    }

    if (n == 4) {
        if (segmentsTouch(q[0], q[1], q[2], q[3], eps) || segmentsTouch(q[1], q[2], q[3], q[0], eps))
            return {};
        const double a = orient(q[0], q[1], q[2]);
        const double b = orient(q[0], q[2], q[3]);
        const double total = a + b;
        if (std::abs(total) <= eps)
            return {};
        const double scaledEps = eps * std::abs(total);
        if (total * a > scaledEps && total * b > scaledEps)
            return {polygon[0], polygon[1], polygon[2], polygon[0], polygon[2], polygon[3]};
        const double c = orient(q[1], q[2], q[3]);
        const double d = orient(q[1], q[3], q[0]);
        if (total * c > scaledEps && total * d > scaledEps)
            return {polygon[1], polygon[2], polygon[3], polygon[1], polygon[3], polygon[0]};
        return {};
    }

    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1)
                continue;
            if (segmentsTouch(q[i], q[(i + 1) % n], q[j], q[(j + 1) % n], eps))
                return {};
        }
    }
    double area = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const Point2& a = q[k];
        const Point2& b = q[(k + 1) % n];
        area += a.x * b.y - b.x * a.y;
    }
    if (std::abs(area) <= eps)
        return {};
    const double s = area > 0.0 ? 1.0 : -1.0;

    std::vector<std::uint32_t> triangles = clipTolerant(polygon, q, s, eps);
    if (!triangles.empty())
        return triangles;

    // The polygon passed every check above, so it is simple and has area; the clipper found no ear only
    // because a corner's turn fell below a tolerance taken from the whole polygon's size. Corner turns of
    // a finely divided polygon shrink much faster than its size (a regular n-gon's turn goes as r²/n³),
    // so past a few thousand corners even a convex polygon has none left. Clip it with exact signs,
    // as the file reader does, and accept the result when every triangle is a proper ear.
    PointList exact(n);
    const double exactSign =
        exactProjection(polygon, [&](std::uint32_t index) { return positions[index]; }, exact);
    triangles.reserve(3 * (n - 2));
    if (clipExact(polygon, exact, exactSign, false, triangles, CancelFlag()) != ClipOutcome::Done)
        return {};
    return triangles;
}

namespace {

bool hasRepeatedVertex(const Polygon& polygon)
{
    const std::size_t n = polygon.size();
    if (n <= kInlineCorners) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (polygon[i] == polygon[j])
                    return true;
        return false;
    }
    Polygon sorted = polygon;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// triangulateFace, with the polygon's sides appended only when `sides` is set (a skipping append takes
// them back anyway) and quads through the general clipper when `general` is set.
void appendTriangulated(Geometry& geometry, const Polygon& polygon, bool sides, bool general, const CancelFlag& cancel)
{
    const std::size_t n = polygon.size();
    if (n < 3 || n > kMaxCorners)
        throw InvalidPolygon("Faces must have 3..4096 corners");
    if (geometry.indices.size() + 3 * (n - 2) > kMaxListEntries || geometry.edges.size() + 2 * n > kMaxListEntries)
        throw std::runtime_error("Mesh exceeds 32-bit geometry representation");
    const std::size_t vertexCount = geometry.vertices.size();
    for (std::uint32_t index : polygon) {
        if (index >= vertexCount)
            throw InvalidPolygon("Face index out of range");
    }
    if (hasRepeatedVertex(polygon))
        throw InvalidPolygon("Repeated face vertex");

    if (sides) {
        for (std::size_t i = 0; i < n; ++i) {
            geometry.edges.push_back(polygon[i]);
            geometry.edges.push_back(polygon[(i + 1) % n]);
        }
    }
    if (n == 3) {
        geometry.indices.insert(geometry.indices.end(), polygon.begin(), polygon.end());
        return;
    }

    // The index list grows geometrically: reserving each polygon's exact share would copy the whole
    // list once per polygon.
    PointList points(n);
    const double s = exactProjection(
        polygon, [&](std::uint32_t index) { return geometry.vertices[index].position; }, points);
    const ClipOutcome outcome = n == 4 && !general ? clipQuad(polygon, points, s, geometry.indices)
                                                   : clipExact(polygon, points, s, true, geometry.indices, cancel);
    if (outcome != ClipOutcome::Done)
        throw InvalidPolygon("Cannot triangulate a self-intersecting polygon");
}

} // namespace

void triangulateFace(Geometry& geometry, const Polygon& polygon, const CancelFlag& cancel)
{
    appendTriangulated(geometry, polygon, true, false, cancel);
}

void triangulateFaceGeneral(Geometry& geometry, const Polygon& polygon)
{
    appendTriangulated(geometry, polygon, true, true, CancelFlag());
}

std::vector<std::uint32_t> appendTargetPolygon(Geometry& geometry, Topology& topology, const Polygon& polygon,
                                               const CancelFlag& cancel)
{
    triangulateFace(geometry, polygon, cancel);
    topology.faces.push_back(polygon);
    std::vector<std::uint32_t> corners(polygon.size());
    for (std::size_t i = 0; i < corners.size(); ++i)
        corners[i] = static_cast<std::uint32_t>(i);
    return corners;
}

void Geometry::appendPolygonSkipping(const Polygon& polygon, const CancelFlag& cancel)
{
    if (polygon.size() == 3) {
        appendTriangle(polygon[0], polygon[1], polygon[2]);
        return;
    }
    const std::size_t indexCount = indices.size();
    try {
        appendTriangulated(*this, polygon, false, false, cancel);
    } catch (const InvalidPolygon&) {
        indices.resize(indexCount);
        ++skippedFaces;
        return;
    }
    std::size_t kept = indexCount;
    for (std::size_t t = indexCount; t + 2 < indices.size(); t += 3) {
        const std::uint32_t a = indices[t];
        const std::uint32_t b = indices[t + 1];
        const std::uint32_t c = indices[t + 2];
        if (!isValidTriangle(a, b, c))
            continue;
        indices[kept] = a;
        indices[kept + 1] = b;
        indices[kept + 2] = c;
        kept += 3;
    }
    indices.resize(kept);
    if (kept == indexCount)
        ++skippedFaces;
}

} // namespace Retopo
