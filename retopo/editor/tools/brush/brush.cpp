// What the Move and Relax brushes share: the screen index of the mesh vertices, the Move deform kernel
// and its parallel chunks, the position functions handed to the topology operations and the phase timing
// probe.

#include "retopo/editor/tools/brush/brush.h"

#include "geometry/geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

constexpr std::int32_t farCell = 1000000;
constexpr double cellSize = 64.0;
// From this many influenced vertices on, a deform that queries the surface per vertex runs in chunks.
constexpr std::size_t parallelDeformMinimum = 256;
constexpr std::size_t verticesPerChunk = 128;

std::uint64_t packCell(std::int32_t x, std::int32_t y)
{
    return (std::uint64_t(std::uint32_t(y)) << 32) | std::uint64_t(std::uint32_t(x));
}

std::pair<std::int32_t, std::int32_t> unpackCell(std::uint64_t key)
{
    return {std::int32_t(std::uint32_t(key & 0xffffffffu)), std::int32_t(std::uint32_t(key >> 32))};
}

} // namespace

std::int32_t Brush::screenCell(double coordinate)
{
    if (!std::isfinite(coordinate))
        return farCell;
    const double cell = std::floor(coordinate / cellSize);
    return std::int32_t(std::clamp(cell, double(-farCell), double(farCell)));
}

void Brush::updateScreenIndex(const Topology& mesh, const std::vector<std::uint32_t>* changed)
{
    const Viewport* view = viewport();
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 matrix = projection * viewMatrix;
    const QSize size = view->size();
    const std::size_t count = mesh.positions.size();
    const bool current = changed && screenCells.size() == count && screenMatrix == matrix && screenSize == size;

    const double width = size.width(), height = size.height();
    const auto place = [&](std::uint32_t vertex, bool fresh) {
        if (!fresh) {
            const auto previous = screenIndex.find(unpackCell(screenCells[vertex]));
            if (previous != screenIndex.end()) {
                previous->second.erase(vertex);
                if (previous->second.empty())
                    screenIndex.erase(previous);
            }
        }
        const QVector3D& p = mesh.positions[vertex];
        double clip[4];
        for (int row = 0; row < 4; ++row)
            clip[row] = double(matrix(row, 0)) * p.x() + double(matrix(row, 1)) * p.y()
                + double(matrix(row, 2)) * p.z() + double(matrix(row, 3));
        double w = clip[3];
        // A vertex on the camera plane lands far away instead of dividing by zero.
        if (std::abs(w) < 1e-12)
            w = 1e-12;
        const double x = width * (clip[0] / w * 0.5 + 0.5);
        const double y = height * (0.5 - clip[1] / w * 0.5);
        const std::int32_t cellX = screenCell(x), cellY = screenCell(y);
        screenCells[vertex] = packCell(cellX, cellY);
        screenIndex[{cellX, cellY}].insert(vertex);
    };

    if (current) {
        for (std::uint32_t vertex : *changed) {
            if (vertex < count)
                place(vertex, false);
        }
        return;
    }
    screenIndex.clear();
    screenCells.assign(count, 0);
    screenMatrix = matrix;
    screenSize = size;
    for (std::size_t vertex = 0; vertex < count; ++vertex)
        place(std::uint32_t(vertex), true);
}

void Brush::deformRange(std::size_t first, std::size_t end)
{
    const Deform& d = deform;
    const std::vector<QVector3D>& current = *d.current;
    const std::vector<QVector3D>& start = *d.start;
    const SurfaceFilter noFilter;
    const SurfaceFilter& filter = d.filter ? *d.filter : noFilter;
    end = std::min(end, d.vertices.size());
    for (std::size_t a = first; a < end; ++a) {
        const std::uint32_t b = d.vertices[a];
        if (b >= current.size() || b >= start.size()) {
            continue;
        }
        const double weight = b < vertexWeights.size() ? double(vertexWeights[b]) : 0.0;
        const double c = d.strength * weight / 100.0;
        if (!(c > 0.0)) {
            deform.output[a] = current[b];
            continue;
        }
        const QVector3D q = start[b];
        const QMatrix4x4& m = d.viewProjection;
        const double w = double(m(3, 0)) * q.x() + double(m(3, 1)) * q.y() + double(m(3, 2)) * q.z() + double(m(3, 3));
        const QVector3D offset(float(2.0 * c * d.dx / d.width * w / double(d.projection(0, 0))),
                               float(-2.0 * c * d.dy / d.height * w / double(d.projection(1, 1))), 0.0f);
        QVector3D moved = q + d.inverseView.mapVector(offset);
        if (d.reference) {
            QVector3D closest = moved;
            const QVector3D normal = d.reference->closestPoint(moved, &closest, filter);
            moved = closest + normal * float(d.surfaceOffset);
        }
        deform.output[a] = moved;
    }
}

void Brush::deformChunk(int chunk)
{
    const std::size_t n = deform.vertices.size();
    const std::size_t chunks = std::size_t(std::max(1, deform.chunks));
    deformRange(std::size_t(chunk) * n / chunks, (std::size_t(chunk) + 1) * n / chunks);
}

QThreadPool* Brush::pool()
{
    if (!threadPool) {
        threadPool = new QThreadPool(&editor);
        threadPool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 8));
    }
    return threadPool;
}

int Brush::runDeform()
{
    const std::size_t n = deform.vertices.size();
    deform.output.resize(n);
    if (!deform.current || !deform.start)
        return 0;
    // Only a deform that queries the surface for every vertex is worth the threads.
    if (!snapToSurface || !deform.reference || n < parallelDeformMinimum) {
        deform.chunks = 1;
        deformRange(0, n);
        return 1;
    }
    QThreadPool* pool = this->pool();
    const std::size_t wanted = (n + verticesPerChunk - 1) / verticesPerChunk;
    deform.chunks = int(std::min(wanted, std::size_t(pool->maxThreadCount())));
    // Every chunk writes its own output range; the GUI thread waits for all of them before going on.
    for (int chunk = 0; chunk < deform.chunks; ++chunk)
        pool->start([this, chunk] { deformChunk(chunk); });
    pool->waitForDone();
    return deform.chunks;
}

QVector3D Brush::nextPosition(int vertex, float weight)
{
    Q_UNUSED(vertex);
    Q_UNUSED(weight);
    const std::size_t index = nextIndex++;
    return index < deform.output.size() ? deform.output[index] : QVector3D();
}

std::function<QVector3D(const QVector3D&)> Brush::surfaceProjector(std::shared_ptr<const Geometry> reference,
                                                                  std::shared_ptr<const SurfaceFilter> filter,
                                                                  double offset)
{
    return [reference = std::move(reference), filter = std::move(filter), offset](const QVector3D& point) {
        if (!reference)
            return point;
        QVector3D closest = point;
        const QVector3D normal = reference->closestPoint(point, &closest, filter ? *filter : SurfaceFilter());
        return closest + normal * float(offset);
    };
}

void Brush::timingProbe(const QString& phase)
{
    if (!profiling)
        return;
    timings.insert(phase, double(timingClock.nsecsElapsed()) / 1e6);
    timingClock.restart();
}

} // namespace Retopo::Tools
