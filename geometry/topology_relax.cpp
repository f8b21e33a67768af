#include "geometry/topology.h"
#include "geometry/triangulate.h"

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

bool samePosition(const QVector3D& a, const QVector3D& b)
{
    // A coordinate that is not a number never equals anything, so such a vertex counts as moved.
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

bool recordFits(const Topology::BrushRecord& record, std::size_t count)
{
    return record.neighbours.size() == count && record.boundaryNeighbours.size() == count
        && record.loopIndex.size() == count && record.loopPosition.size() == count
        && record.vertexFaces.size() == count;
}

bool weightsValid(const std::vector<std::pair<std::uint32_t, float>>& weighted, std::size_t count)
{
    std::vector<char> seen(count, 0);
    for (const auto& [vertex, weight] : weighted) {
        if (vertex >= count || seen[vertex] || !std::isfinite(weight) || weight < 0.0f || weight > 1.0f)
            return false;
        seen[vertex] = 1;
    }
    return true;
}

// The arc position of a boundary neighbour as seen from a vertex of `loop` at position t.
double neighbourPosition(const Topology::BrushRecord& record, std::int32_t loop, std::uint32_t neighbour, double t)
{
    if (record.loopIndex[neighbour] == loop)
        return record.loopPosition[neighbour];
    const Topology::BrushRecord::Loop& own = record.loops[std::size_t(loop)];
    const auto found = std::find(own.vertices.begin(), own.vertices.end(), neighbour);
    if (found == own.vertices.end())
        return t;
    return own.lengths[std::size_t(found - own.vertices.begin())];
}

// The point at arc position `position` of the loop, between the stroke-start positions of the two
// vertices of its segment.
QVector3D pointOnLoop(const Topology::BrushRecord::Loop& loop, double position, const std::vector<QVector3D>& start)
{
    const auto after = std::upper_bound(loop.lengths.begin(), loop.lengths.end(), position,
                                        [](double value, float length) { return value < double(length); });
    const std::size_t first = after == loop.lengths.begin() ? 0 : std::size_t(after - loop.lengths.begin()) - 1;
    const std::size_t next = first + 1 < loop.vertices.size() ? first + 1 : 0;
    const double startLength = loop.lengths[first];
    const double endLength = next == 0 ? double(loop.length) : double(loop.lengths[next]);
    const QVector3D a = start[loop.vertices[first]];
    const QVector3D b = start[loop.vertices[next]];
    const double span = endLength - startLength;
    if (!(span > 0.0))
        return a;
    const double u = (position - startLength) / span;
    return QVector3D(float(a.x() + (b.x() - a.x()) * u), float(a.y() + (b.y() - a.y()) * u),
                     float(a.z() + (b.z() - a.z()) * u));
}

// Outcome of sliding one boundary vertex: it stays, it moved to `point`, or the record is broken.
enum class Slide { Stays, Moved, Invalid };

Slide slideAlongBoundary(const std::vector<QVector3D>& input, const Topology::BrushRecord& record, std::uint32_t v,
                         float weight, QVector3D& point, float& loopPosition)
{
    if (record.corners.count(v))
        return Slide::Stays;
    const std::int32_t loopIndex = record.loopIndex[v];
    if (loopIndex < 0)
        return Slide::Stays;
    if (std::size_t(loopIndex) >= record.loops.size())
        return Slide::Invalid;
    const Topology::BrushRecord::Loop& loop = record.loops[std::size_t(loopIndex)];
    const std::vector<std::uint32_t>& ends = record.boundaryNeighbours[v];
    const double length = loop.length;
    if (ends.size() != 2 || !(length > 1e-12))
        return Slide::Stays;
    if (loop.vertices.empty() || loop.lengths.size() != loop.vertices.size())
        return Slide::Invalid;
    for (std::uint32_t end : ends) {
        if (end >= input.size())
            return Slide::Invalid;
    }
    for (std::uint32_t member : loop.vertices) {
        if (member >= input.size())
            return Slide::Invalid;
    }
    const double t = record.loopPosition[v];
    double e = neighbourPosition(record, loopIndex, ends[0], t) - t;
    double g = neighbourPosition(record, loopIndex, ends[1], t) - t;
    double position;
    if (loop.closed) {
        // Relative positions go the short way round, so a neighbour just past the seam counts as near.
        for (double* value : {&e, &g}) {
            while (*value > length / 2)
                *value -= length;
            while (*value < -length / 2)
                *value += length;
        }
        position = std::fmod(t + (e + g) / 2 * weight * 0.2 + length, length);
    } else {
        position = std::clamp(t + (e + g) / 2 * weight * 0.2, 0.0, length);
    }
    point = pointOnLoop(loop, position, input);
    loopPosition = float(position);
    return Slide::Moved;
}

QVector3D tangentialStep(const std::vector<QVector3D>& input, const Topology::BrushRecord& record, std::uint32_t v,
                         float weight, const std::function<QVector3D(const QVector3D&)>& projector)
{
    const std::vector<std::uint32_t>& around = record.neighbours[v];
    const QVector3D p = input[v];
    double mean[3] = {0, 0, 0};
    for (std::uint32_t n : around) {
        mean[0] += input[n].x();
        mean[1] += input[n].y();
        mean[2] += input[n].z();
    }
    const double count = double(around.size());
    double d[3] = {mean[0] / count - p.x(), mean[1] / count - p.y(), mean[2] / count - p.z()};
    if (projector) {
        double normal[3] = {0, 0, 0};
        for (std::uint32_t f : record.vertexFaces[v]) {
            if (f >= record.faces.size() || record.faces[f].size() < 3)
                continue;
            const Polygon& face = record.faces[f];
            const QVector3D origin = input[face[0]];
            for (std::size_t i = 1; i + 1 < face.size(); ++i) {
                const QVector3D c = QVector3D::crossProduct(input[face[i]] - origin, input[face[i + 1]] - origin);
                normal[0] += c.x();
                normal[1] += c.y();
                normal[2] += c.z();
            }
        }
        const double squared = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
        if (squared > 1e-20) {
            const double length = std::sqrt(squared);
            if (std::abs(length - 1.0) > 1e-5 && length > 1e-5) {
                for (double& c : normal)
                    c /= length;
            }
            const double along = d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2];
            for (int i = 0; i < 3; ++i)
                d[i] -= along * normal[i];
        }
    }
    const double factor = (projector ? 0.4 : 0.2) * double(weight);
    const QVector3D moved(float(p.x() + factor * d[0]), float(p.y() + factor * d[1]), float(p.z() + factor * d[2]));
    return projector ? projector(moved) : moved;
}

} // namespace

bool Topology::validateMovedFaces(const std::vector<QVector3D>& input, const std::vector<QVector3D>& moved,
                                  const BrushRecord& record)
{
    if (moved.size() != input.size())
        return false;
    for (const Polygon& face : record.faces) {
        bool touched = false;
        for (std::uint32_t v : face) {
            if (v >= input.size())
                return false;
            touched = touched || !samePosition(input[v], moved[v]);
        }
        if (touched && triangulatePolygon(moved, face).empty())
            return false;
    }
    return true;
}

bool Topology::relaxStep(const std::vector<QVector3D>& input, const BrushRecord& record,
                         const std::vector<std::pair<std::uint32_t, float>>& weighted, bool slideBoundaries,
                         const std::function<QVector3D(const QVector3D&)>& projector, RelaxResult& output,
                         int retries)
{
    const std::size_t count = input.size();
    if (!recordFits(record, count) || !weightsValid(weighted, count))
        return false;
    for (const std::vector<std::uint32_t>& around : record.neighbours) {
        for (std::uint32_t n : around) {
            if (n >= count)
                return false;
        }
    }

    std::vector<QVector3D> positions = input;
    std::vector<float> loopPositions = record.loopPosition;
    std::vector<std::uint32_t> changed;
    for (const auto& [v, weight] : weighted) {
        if (!(weight > 0.0f))
            continue;
        if (slideBoundaries && record.boundary.count(v)) {
            QVector3D point;
            float position = 0;
            const Slide slide = slideAlongBoundary(input, record, v, weight, point, position);
            if (slide == Slide::Invalid)
                return false;
            if (slide == Slide::Moved) {
                positions[v] = point;
                loopPositions[v] = position;
            }
        } else if (!record.neighbours[v].empty()) {
            positions[v] = tangentialStep(input, record, v, weight, projector);
        }
        if (!samePosition(positions[v], input[v]))
            changed.push_back(v);
    }
    if (changed.empty())
        loopPositions = record.loopPosition;

    if (validateMovedFaces(input, positions, record)) {
        output.positions = std::move(positions);
        output.loopPositions = std::move(loopPositions);
        output.changed = std::move(changed);
        return true;
    }
    if (retries <= 0)
        return false;
    std::vector<std::pair<std::uint32_t, float>> halved = weighted;
    for (auto& entry : halved)
        entry.second *= 0.5f;
    return relaxStep(input, record, halved, slideBoundaries, projector, output, retries - 1);
}

} // namespace Retopo
