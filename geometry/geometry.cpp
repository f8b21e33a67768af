#include "geometry/geometry.h"

#include "geometry/corner_normals.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Retopo {

namespace {

constexpr std::uint64_t maxIndexable = 2147483647u;

bool finiteCoordinate(double value)
{
    // Also false for NaN, which fails every comparison.
    return std::abs(value) < 1e12;
}

} // namespace

void Bounds::extend(const QVector3D& p)
{
    min = QVector3D(std::min(min.x(), p.x()), std::min(min.y(), p.y()), std::min(min.z(), p.z()));
    max = QVector3D(std::max(max.x(), p.x()), std::max(max.y(), p.y()), std::max(max.z(), p.z()));
}

float Bounds::halfDiagonal() const
{
    const QVector3D d = max - min;
    return 0.5f * std::hypot(d.x(), d.y(), d.z());
}

std::shared_ptr<Geometry> makeGeometry()
{
    return std::make_shared<Geometry>();
}

void Geometry::addVertex(double x, double y, double z)
{
    if (!finiteCoordinate(x) || !finiteCoordinate(y) || !finiteCoordinate(z))
        throw std::runtime_error("Invalid mesh coordinate");
    if (vertices.size() >= maxIndexable)
        throw std::runtime_error("Mesh exceeds 32-bit vertex representation");
    vertices.push_back(Vertex{QVector3D(float(x), float(y), float(z)), QVector3D()});
}

bool Geometry::isValidTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
{
    const std::size_t count = vertices.size();
    if (a >= count || b >= count || c >= count || a == b || b == c || a == c)
        return false;
    const QVector3D& p = vertices[a].position;
    const QVector3D& q = vertices[b].position;
    const QVector3D& r = vertices[c].position;
    const double ux = double(q.x()) - p.x(), uy = double(q.y()) - p.y(), uz = double(q.z()) - p.z();
    const double vx = double(r.x()) - p.x(), vy = double(r.y()) - p.y(), vz = double(r.z()) - p.z();
    const double cx = uy * vz - uz * vy;
    const double cy = uz * vx - ux * vz;
    const double cz = ux * vy - uy * vx;
    // A NaN component compares unequal to zero and so keeps the triangle.
    return cx != 0.0 || cy != 0.0 || cz != 0.0;
}

void Geometry::appendTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    if (!isValidTriangle(a, b, c)) {
        ++skippedFaces;
        return;
    }
    if (indices.size() > maxIndexable - 3)
        throw std::runtime_error("Mesh exceeds 32-bit geometry representation");
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
}

void Geometry::finalize(const CancelFlag& cancel, bool buildLookupNow)
{
    exchangeConnectedMeshIndex(nullptr);

    if (vertices.empty() || indices.empty())
        throw std::runtime_error("No mesh faces found");
    if (!cornerColors.empty() && cornerColors.size() != indices.size())
        throw std::runtime_error("Invalid reference corner color count");
    for (std::size_t i = 0; i < cornerColors.size(); ++i) {
        if (i % 65536 == 0)
            throwIfCanceled(cancel);
        const QVector4D& color = cornerColors[i];
        if (!std::isfinite(color.x()) || !std::isfinite(color.y()) || !std::isfinite(color.z())
            || !std::isfinite(color.w()))
            throw std::runtime_error("Non-finite reference color");
    }
    if (vertices.size() > maxIndexable || indices.size() > maxIndexable)
        throw std::runtime_error("Mesh exceeds 32-bit geometry representation");

    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (i % 8192 == 0)
            throwIfCanceled(cancel);
        bounds.extend(vertices[i].position);
        vertices[i].normal = QVector3D();
    }

    // Unnormalised face normals weigh each triangle by its area.
    const std::size_t triangles = triangleCount();
    for (std::size_t t = 0; t < triangles; ++t) {
        if (t % 4096 == 0)
            throwIfCanceled(cancel);
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        const QVector3D& pa = vertices[a].position;
        const QVector3D n = QVector3D::crossProduct(vertices[b].position - pa, vertices[c].position - pa);
        vertices[a].normal += n;
        vertices[b].normal += n;
        vertices[c].normal += n;
    }

    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (i % 8192 == 0)
            throwIfCanceled(cancel);
        QVector3D& normal = vertices[i].normal;
        const float m = std::max({std::abs(normal.x()), std::abs(normal.y()), std::abs(normal.z())});
        // Scaling by the largest component first keeps the length computation clear of overflow.
        if (m > 0.0f)
            normal /= m;
        normal = normalizeTolerant(normal);
    }

    lookupSlot.store(nullptr);
    if (buildLookupNow)
        ensureLookup(cancel);
}

void Geometry::ensureLookup(const CancelFlag& cancel)
{
    if (hasLookup() || indices.empty())
        return;
    // Two threads that race here both build; the first install wins and both results are equal.
    installLookupIfEmpty(buildLookup(cancel, {}));
}

std::shared_ptr<const SurfaceLookup> Geometry::lookup() const
{
    static const std::shared_ptr<const SurfaceLookup> none = std::make_shared<const SurfaceLookup>();
    std::shared_ptr<const SurfaceLookup> current = lookupSlot.load();
    return current ? current : none;
}

void Geometry::setLookup(SurfaceLookup lookup)
{
    if (lookup.nodes.empty() && lookup.order.empty())
        lookupSlot.store(nullptr);
    else
        lookupSlot.store(std::make_shared<const SurfaceLookup>(std::move(lookup)));
}

bool Geometry::installLookupIfEmpty(SurfaceLookup lookup)
{
    auto desired = std::make_shared<const SurfaceLookup>(std::move(lookup));
    std::shared_ptr<const SurfaceLookup> expected = lookupSlot.load();
    // An installed but empty lookup counts as none.
    while (!expected || expected->nodes.empty()) {
        if (lookupSlot.compareExchange(expected, desired))
            return true;
    }
    return false;
}

std::uint64_t Geometry::memoryBytes() const
{
    const std::shared_ptr<const SurfaceLookup> lookup = this->lookup();
    std::uint64_t bytes = 0;
    bytes += std::uint64_t(vertices.size()) * sizeof(Vertex);
    bytes += std::uint64_t(cornerNormals.size()) * 12;
    bytes += std::uint64_t(cornerColors.size()) * 16;
    bytes += std::uint64_t(lookup->nodes.size()) * sizeof(Node);
    bytes += 4 * std::uint64_t(indices.size() + edges.size() + lookup->order.size() + sourceVertices.size()
                               + sourceTriangles.size());
    for (const GeometryAncestor& ancestor : ancestors)
        bytes += 4 * std::uint64_t(ancestor.vertexMap.size() + ancestor.triangleMap.size());
    return bytes;
}

// The free atomic functions for shared_ptr are the required access path for these slots; newer
// standards deprecate them in favour of std::atomic<std::shared_ptr>, which would change the members.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::shared_ptr<ConnectedMeshIndex> Geometry::loadConnectedMeshIndex() const
{
    return std::atomic_load(&connectedMeshIndexSlot);
}

void Geometry::storeConnectedMeshIndex(std::shared_ptr<ConnectedMeshIndex> index) const
{
    std::atomic_store(&connectedMeshIndexSlot, std::move(index));
}

std::shared_ptr<ConnectedMeshIndex> Geometry::exchangeConnectedMeshIndex(std::shared_ptr<ConnectedMeshIndex> index)
{
    return std::atomic_exchange(&connectedMeshIndexSlot, std::move(index));
}

LookupSlot::LookupSlot(const LookupSlot& other)
    : pointer(other.load())
{
}

LookupSlot& LookupSlot::operator=(const LookupSlot& other)
{
    if (this != &other)
        store(other.load());
    return *this;
}

std::shared_ptr<const SurfaceLookup> LookupSlot::load() const
{
    return std::atomic_load(&pointer);
}

void LookupSlot::store(std::shared_ptr<const SurfaceLookup> lookup)
{
    std::atomic_store(&pointer, std::move(lookup));
}

bool LookupSlot::compareExchange(std::shared_ptr<const SurfaceLookup>& expected,
                                 std::shared_ptr<const SurfaceLookup> desired)
{
    return std::atomic_compare_exchange_strong(&pointer, &expected, std::move(desired));
}

#pragma GCC diagnostic pop

} // namespace Retopo
