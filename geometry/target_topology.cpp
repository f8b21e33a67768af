#include "geometry/target_topology.h"

#include "geometry/corner_normals.h"
#include "geometry/topology_geometry.h"

#include <QUuid>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace Retopo {

namespace {

using Side = std::array<std::uint32_t, 2>;

// Merges two triangles that share a non-polygon side into one quad, when they are wound alike.
bool chainQuad(const std::vector<std::uint32_t>& indices, std::uint32_t t0, std::uint32_t t1,
               std::uint64_t diagonal, std::array<std::uint32_t, 4>& quad)
{
    std::vector<Side> sides;
    sides.reserve(4);
    for (std::uint32_t t : {t0, t1}) {
        const std::uint32_t v[3] = {indices[3 * std::size_t(t)], indices[3 * std::size_t(t) + 1],
                                    indices[3 * std::size_t(t) + 2]};
        for (int k = 0; k < 3; ++k) {
            const Side side{v[k], v[(k + 1) % 3]};
            if (unorderedPairKey(side[0], side[1]) != diagonal)
                sides.push_back(side);
        }
    }
    if (sides.empty())
        return false;

    std::vector<std::uint32_t> loop{sides[0][0]};
    std::uint32_t end = sides[0][1];
    bool found = true;
    for (int step = 0; step < 3; ++step) {
        loop.push_back(end);
        const auto next = std::find_if(sides.begin(), sides.end(), [&](const Side& s) { return s[0] == end; });
        if (next == sides.end()) {
            found = false;
            break;
        }
        end = (*next)[1];
    }
    if (loop.size() != 4 || !found || end != loop[0])
        return false;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (loop[i] == loop[j])
                return false;
    std::copy(loop.begin(), loop.end(), quad.begin());
    return true;
}

// The polygons and sides of a triangle mesh: triangle pairs whose shared side is not a polygon side
// become quads. Its lookup tables are gone when it returns, so a cancel later on has less to free.
void pairTriangles(const Geometry& source, Topology& built, CancelPoll& poll)
{
    std::unordered_set<std::uint64_t> lines;
    lines.reserve(source.edges.size() / 2);
    for (std::size_t k = 0; k + 1 < source.edges.size(); k += 2) {
        poll();
        lines.insert(unorderedPairKey(source.edges[k], source.edges[k + 1]));
    }

    // The triangles along each side that is not a polygon side: how many, and the first two.
    struct Diagonal {
        std::uint32_t count = 0;
        std::uint32_t triangles[2] = {0, 0};
    };
    const std::vector<std::uint32_t>& indices = source.indices;
    const std::size_t triangleCount = indices.size() / 3;
    std::unordered_map<std::uint64_t, Diagonal> diagonals;
    std::vector<std::uint32_t> diagonalCount(triangleCount, 0);
    std::vector<char> used(triangleCount, 0);
    if (!lines.empty()) {
        for (std::size_t t = 0; t < triangleCount; ++t) {
            poll();
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t key = unorderedPairKey(indices[3 * t + k], indices[3 * t + (k + 1) % 3]);
                if (lines.count(key))
                    continue;
                Diagonal& diagonal = diagonals[key];
                if (diagonal.count < 2)
                    diagonal.triangles[diagonal.count] = std::uint32_t(t);
                ++diagonal.count;
                ++diagonalCount[t];
            }
        }
    }

    // Each triangle with a single diagonal belongs to one candidate pair only, so the map's
    // iteration order does not change which quads form.
    std::unordered_map<std::uint32_t, std::array<std::uint32_t, 4>> quads;
    for (const auto& [key, diagonal] : diagonals) {
        poll();
        if (diagonal.count != 2)
            continue;
        const std::uint32_t t0 = diagonal.triangles[0];
        const std::uint32_t t1 = diagonal.triangles[1];
        if (diagonalCount[t0] != 1 || diagonalCount[t1] != 1 || used[t0] || used[t1])
            continue;
        std::array<std::uint32_t, 4> quad{};
        if (!chainQuad(indices, t0, t1, key, quad))
            continue;
        quads[t0] = quad;
        used[t0] = 1;
        used[t1] = 1;
    }

    for (std::size_t t = 0; t < triangleCount; ++t) {
        poll();
        const auto quad = quads.find(std::uint32_t(t));
        if (quad != quads.end())
            built.faces.push_back(Polygon(quad->second.begin(), quad->second.end()));
        else if (!used[t])
            built.faces.push_back(Polygon{indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]});
    }

    std::unordered_set<std::uint64_t> seen;
    auto addEdge = [&](std::uint32_t a, std::uint32_t b) {
        if (a == b || !seen.insert(unorderedPairKey(a, b)).second)
            return;
        built.edges.push_back({a, b});
    };
    for (std::size_t k = 0; k + 1 < source.edges.size(); k += 2) {
        poll();
        addEdge(source.edges[k], source.edges[k + 1]);
    }
    for (const Polygon& face : built.faces) {
        poll();
        for (std::size_t i = 0; i < face.size(); ++i)
            addEdge(face[i], face[(i + 1) % face.size()]);
    }
}

} // namespace

void Object::ensureTopology(const CancelFlag& cancel)
{
    if (role != QLatin1String("target") || topology || !geometry)
        return;

    const Geometry& source = *geometry;
    CancelPoll poll(cancel);
    auto built = makeTopology();
    built->positions.reserve(source.vertices.size());
    for (const Vertex& vertex : source.vertices) {
        poll();
        built->positions.push_back(vertex.position);
    }
    pairTriangles(source, *built, poll);

    // Build the Geometry before storing either, so a failure leaves the object as it was.
    std::shared_ptr<Geometry> rebuilt = geometryFromTopology(*built, false, cancel);
    topology = std::move(built);
    geometry = std::move(rebuilt);
    storedLookupPath.clear();
    storedLookup = QJsonObject();
}

void Object::completeTopology(const CancelFlag& cancel)
{
    if (!topology || !geometry)
        return;

    CancelPoll poll(cancel);
    for (const Vertex& vertex : geometry->vertices) {
        poll();
        topology->positions.push_back(vertex.position);
    }

    std::vector<Side> pairs;
    for (const Polygon& face : topology->faces) {
        poll();
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i];
            const std::uint32_t b = face[(i + 1) % face.size()];
            pairs.push_back(Side{std::min(a, b), std::max(a, b)});
        }
    }
    // Sorted in slices with a look at the cancel flag between them, then merged: the same order as one sort.
    constexpr std::size_t slice = 65536;
    for (std::size_t begin = 0; begin < pairs.size(); begin += slice) {
        throwIfCanceled(cancel);
        const std::size_t end = std::min(pairs.size(), begin + slice);
        std::sort(pairs.begin() + std::ptrdiff_t(begin), pairs.begin() + std::ptrdiff_t(end));
    }
    for (std::size_t width = slice; width < pairs.size(); width *= 2) {
        for (std::size_t begin = 0; begin + width < pairs.size(); begin += 2 * width) {
            throwIfCanceled(cancel);
            std::inplace_merge(pairs.begin() + std::ptrdiff_t(begin), pairs.begin() + std::ptrdiff_t(begin + width),
                               pairs.begin() + std::ptrdiff_t(std::min(pairs.size(), begin + 2 * width)));
        }
    }
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    topology->edges.insert(topology->edges.end(), pairs.begin(), pairs.end());

    geometry = geometryFromTopology(*topology, false, cancel);
}

Object makeMeshObject(std::shared_ptr<Geometry> geometry, const QString& name, const QString& role,
                      const CancelFlag& cancel)
{
    Object object;
    object.geometry = std::move(geometry);
    object.name = name;
    object.role = role;
    object.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    object.ensureTopology(cancel);
    return object;
}

} // namespace Retopo
