#include "geometry/brush_deformation.h"

#include "geometry/corner_normals.h"
#include "geometry/triangulate.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace Retopo {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

Pair unordered(std::uint32_t a, std::uint32_t b)
{
    return a < b ? Pair{a, b} : Pair{b, a};
}

bool finite(const QVector3D& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

// Twice the area vector of a polygon: the fan sum from its first corner, in double.
std::array<double, 3> fanNormal(const Polygon& face, const std::vector<QVector3D>& positions)
{
    std::array<double, 3> sum{0.0, 0.0, 0.0};
    if (face.size() < 3)
        return sum;
    const QVector3D& p0 = positions[face[0]];
    for (std::size_t i = 1; i + 1 < face.size(); ++i) {
        const QVector3D& a = positions[face[i]];
        const QVector3D& b = positions[face[i + 1]];
        const double ax = double(a.x()) - p0.x(), ay = double(a.y()) - p0.y(), az = double(a.z()) - p0.z();
        const double bx = double(b.x()) - p0.x(), by = double(b.y()) - p0.y(), bz = double(b.z()) - p0.z();
        sum[0] += ay * bz - az * by;
        sum[1] += az * bx - ax * bz;
        sum[2] += ax * by - ay * bx;
    }
    return sum;
}

bool samePosition(const QVector3D& a, const QVector3D& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

} // namespace

BrushTopology buildBrushTopology(const Topology& topology, bool relax, bool keepBorder)
{
    BrushTopology analysis;
    const std::size_t count = topology.positions.size();
    analysis.faces = topology.faces;
    if (relax || keepBorder) {
        if (relax) {
            analysis.neighbours.resize(count);
            analysis.boundaryNeighbours.resize(count);
        }
        // How many face sides run along each vertex pair, in either direction.
        std::map<Pair, std::uint32_t> sides;
        for (const Polygon& face : topology.faces) {
            for (std::size_t i = 0; i < face.size(); ++i)
                ++sides[unordered(face[i], face[(i + 1) % face.size()])];
        }
        for (const auto& edge : topology.edges) {
            const std::uint32_t a = edge[0], b = edge[1];
            const bool inRange = a < count && b < count;
            if (relax && inRange) {
                analysis.neighbours[a].push_back(b);
                analysis.neighbours[b].push_back(a);
            }
            const auto found = sides.find(unordered(a, b));
            if (found != sides.end() && found->second == 2)
                continue;
            analysis.boundary.insert(a);
            analysis.boundary.insert(b);
            if (relax && inRange) {
                analysis.boundaryNeighbours[a].push_back(b);
                analysis.boundaryNeighbours[b].push_back(a);
            }
        }
    }
    if (relax) {
        analysis.loopIndex.assign(count, -1);
        analysis.loopPosition.assign(count, 0.0f);
        const auto& positions = topology.positions;
        for (std::uint32_t v : analysis.boundary) {
            if (v >= count)
                continue;
            const auto& around = analysis.boundaryNeighbours[v];
            bool slides = around.size() == 2;
            if (slides) {
                const QVector3D toP = positions[around[0]] - positions[v];
                const QVector3D toQ = positions[around[1]] - positions[v];
                if (toP.lengthSquared() < 1e-20f || toQ.lengthSquared() < 1e-20f)
                    slides = false;
                else
                    slides = QVector3D::dotProduct(normalizeTolerant(toP), normalizeTolerant(toQ)) <= -0.5f;
            }
            if (!slides)
                analysis.corners.insert(v);
        }
        // Chain ends and junctions start their walks first, so open chains begin at an end.
        std::vector<std::uint32_t> starts;
        for (std::uint32_t v : analysis.boundary) {
            if (v < count)
                starts.push_back(v);
        }
        std::stable_sort(starts.begin(), starts.end(), [&analysis](std::uint32_t a, std::uint32_t b) {
            return (analysis.boundaryNeighbours[a].size() != 2) > (analysis.boundaryNeighbours[b].size() != 2);
        });
        std::set<Pair> visited;
        for (std::uint32_t s : starts) {
            for (std::uint32_t first : analysis.boundaryNeighbours[s]) {
                if (visited.count(unordered(s, first)))
                    continue;
                BoundaryChain chain;
                chain.vertices.push_back(s);
                chain.lengths.push_back(0.0f);
                double running = 0.0;
                std::uint32_t b = s, c = first;
                for (;;) {
                    visited.insert(unordered(b, c));
                    running += double((positions[c] - positions[b]).length());
                    if (c == s) {
                        chain.closed = true;
                        break;
                    }
                    chain.vertices.push_back(c);
                    chain.lengths.push_back(float(running));
                    const auto& around = analysis.boundaryNeighbours[c];
                    if (around.size() != 2)
                        break;
                    const std::uint32_t next = around[0] == b ? around[1] : around[0];
                    if (visited.count(unordered(c, next)))
                        break;
                    b = c;
                    c = next;
                }
                chain.length = float(running);
                const std::int32_t index = std::int32_t(analysis.loops.size());
                for (std::size_t i = 0; i < chain.vertices.size(); ++i) {
                    analysis.loopIndex[chain.vertices[i]] = index;
                    analysis.loopPosition[chain.vertices[i]] = chain.lengths[i];
                }
                analysis.loops.push_back(std::move(chain));
            }
        }
    }
    analysis.vertexFaces.resize(count);
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        for (std::uint32_t v : topology.faces[f]) {
            if (v < count)
                analysis.vertexFaces[v].push_back(std::uint32_t(f));
        }
    }
    return analysis;
}

bool validBrushWeights(const std::vector<BrushWeight>& weights, std::size_t vertexCount)
{
    std::vector<char> seen(vertexCount, 0);
    for (const auto& [index, weight] : weights) {
        if (index >= vertexCount || !std::isfinite(weight) || weight < 0.0f || weight > 1.0f || seen[index])
            return false;
        seen[index] = 1;
    }
    return true;
}

std::array<double, 3> triangleNormal(const Topology& topology, const std::array<std::uint32_t, 3>& corners)
{
    const auto& p = topology.positions;
    for (std::uint32_t c : corners) {
        if (c >= p.size())
            return {0.0, 0.0, 0.0};
    }
    return fanNormal(Polygon{corners[0], corners[1], corners[2]}, p);
}

bool Topology::deformationKeepsFaces(const std::vector<QVector3D>& oldPositions,
                                     const BrushDeformation& deformation, const BrushRecord& brushTopology) const
{
    const std::size_t count = positions.size();
    if (oldPositions.size() != count || deformation.positions.size() != count
        || brushTopology.vertexFaces.size() != count)
        return false;
    std::set<std::uint32_t> touched;
    for (std::uint32_t v : deformation.changed) {
        if (v >= count || !finite(oldPositions[v]) || !finite(deformation.positions[v]))
            return false;
        if (v < deformation.arcLengths.size() && !std::isfinite(deformation.arcLengths[v]))
            return false;
        touched.insert(brushTopology.vertexFaces[v].begin(), brushTopology.vertexFaces[v].end());
    }
    for (std::uint32_t f : touched) {
        if (f >= faces.size())
            return false;
        const Polygon& face = faces[f];
        for (std::uint32_t v : face) {
            if (v >= count)
                return false;
        }
        if (triangulatePolygon(deformation.positions, face).empty())
            return false;
        const auto before = fanNormal(face, oldPositions);
        const auto after = fanNormal(face, deformation.positions);
        for (int i = 0; i < 3; ++i) {
            if (!std::isfinite(before[i]) || !std::isfinite(after[i]))
                return false;
        }
        const double dot = before[0] * after[0] + before[1] * after[1] + before[2] * after[2];
        if (!std::isfinite(dot) || !(dot > 0.0))
            return false;
    }
    return true;
}

bool Topology::applyBrushMove(const std::vector<QVector3D>& startPositions, const BrushRecord& brushTopology,
                              const std::vector<std::pair<std::uint32_t, float>>& weights,
                              std::function<QVector3D(std::uint32_t, float)> positionFunction,
                              BrushDeformation& output) const
{
    if (startPositions.size() != positions.size() || !positionFunction
        || !validBrushWeights(weights, positions.size()))
        return false;
    BrushDeformation result;
    result.positions = startPositions;
    result.arcLengths = brushTopology.loopPosition;
    for (const auto& [index, weight] : weights) {
        if (!(weight > 0.0f))
            continue;
        const QVector3D moved = positionFunction(index, weight);
        result.positions[index] = moved;
        if (!samePosition(moved, startPositions[index]))
            result.changed.insert(index);
    }
    if (!deformationKeepsFaces(positions, result, brushTopology))
        return false;
    output = std::move(result);
    return true;
}

} // namespace Retopo
