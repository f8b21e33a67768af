// The Strokes engine: the drawn stroke, the selection and the settings become new topology (a chain or
// loop, a strip parallel to the selected boundary, a strip extruded from a boundary vertex or bridged to
// another boundary, a corner patch, or a grid patch), written into the caller's outputs; the target is
// never touched here.

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "app/shared/translation.h"
#include "geometry/contour_section.h"
#include "geometry/object.h"
#include "retopo/editor/strokes_patches.h"
#include "retopo/editor/strokes_base_cache.h"
#include "retopo/view/viewport.h"

#include <QLabel>
#include <QQuaternion>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace Retopo {

namespace {

bool segmentsCross(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d, QPointF* at = nullptr)
{
    const QPointF r = b - a, s = d - c;
    const double denominator = r.x() * s.y() - r.y() * s.x();
    if (std::abs(denominator) < 1e-12)
        return false;
    const QPointF q = c - a;
    const double t = (q.x() * s.y() - q.y() * s.x()) / denominator;
    const double u = (q.x() * r.y() - q.y() * r.x()) / denominator;
    if (t < 0 || t > 1 || u < 0 || u > 1)
        return false;
    if (at)
        *at = a + t * r;
    return true;
}

double planar(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The mean edge length of the selected chain for the Average count (set by the engine before it counts).
double averageChainEdge = 0;

} // namespace

std::vector<QVector3D> stabilizeStroke(std::vector<QVector3D> points, int percent)
{
    if (percent < 1 || points.size() < 3)
        return points;
    const float s = float(percent);
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<QVector3D> copy = points;
        for (std::size_t j = 1; j + 1 < points.size(); ++j)
            points[j] = (copy[j - 1] + copy[j + 1]) * (s / 400.0f) + copy[j] * (1.0f - s / 200.0f);
    }
    return points;
}

double rowSpacing(double t, int startPercent, int endPercent)
{
    const double a = std::pow(t, startPercent / 100.0), b = std::pow(1.0 - t, endPercent / 100.0);
    return a + b > 0 ? a / (b + a) : t;
}

bool Editor::reportStrokeFailure(const QString& message)
{
    strokeMessage = message;
    setStrokesStatus(message);
    return false;
}

int Editor::spacingCount(double worldLength, double screenLength, int fixedCount, int maximum) const
{
    if (strokesCountMode == 0)
        return std::clamp(fixedCount, 1, std::max(1, maximum));
    double spacing = 0;
    const double brush = double(strokesBrushSpacing) * worldLength / std::max(screenLength, 1.0);
    if (strokesCountMode == 1)
        spacing = brush;
    else if (strokesCountMode == 2)
        spacing = averageChainEdge > 1e-12 ? averageChainEdge : brush;
    else
        spacing = strokesWorldSpacing;
    // The quotient is clamped while it is still a double: a huge length over a tiny spacing must not
    // overflow the integer it becomes.
    const double count = std::round(worldLength / std::max(spacing, 1e-12));
    if (!std::isfinite(count))
        return std::max(1, maximum);
    return int(std::clamp(count, 1.0, double(std::max(1, maximum))));
}

bool Editor::buildStrokeTopology(Topology& output, std::set<std::uint32_t>& selection)
{
    strokeMessage.clear();
    Viewport* view = viewport();
    // One camera for the whole run: every projection of the run shares one matrix (as a paint pass does).
    struct ProjectionScope {
        Editor& editor;
        bool was;
        QMatrix4x4 matrix;
        ProjectionScope(Editor& e, const Viewport& v)
            : editor(e), was(e.projectionCached), matrix(e.cachedViewProjection)
        {
            if (!was) {
                QMatrix4x4 viewMatrix, projection;
                v.cameraMatrices(viewMatrix, projection);
                editor.cachedViewProjection = projection * viewMatrix;
                editor.projectionCached = true;
            }
        }
        ~ProjectionScope()
        {
            editor.projectionCached = was;
            editor.cachedViewProjection = matrix;
        }
    } projectionScope(*this, *view);
    const Object* target = targetObject();
    if (!target || target->id != strokeTargetId)
        return reportStrokeFailure(translateText(QStringLiteral("Select an editable target mesh")));
    const Object* reference = referenceObject(*target);
    if (!reference || !reference->visible || !reference->geometry)
        return reportStrokeFailure(translateText(QStringLiteral("Strokes needs a visible reference surface")));
    if (strokeFailed)
        return reportStrokeFailure(translateText(QStringLiteral("Keep the entire stroke on the reference surface")));
    if (strokeScreenPoints.size() < 2)
        return reportStrokeFailure(translateText(QStringLiteral("Draw a longer stroke")));
    const Topology& base = strokeBaseTopology;
    const std::size_t baseCount = base.positions.size();
    // Face counts, boundary vertices, the faces around the boundary and the sorted edges of the base are
    // kept between runs while the base stays the same.
    const StrokeBaseCache& cache = strokeBaseCacheFor(base);
    strokeBoundaryVertices = cache.boundaryVertices;
    auto isBoundary = [&cache](std::uint32_t a, std::uint32_t b) {
        const auto found = cache.faceCounts.find(edgeKey(a, b));
        return found == cache.faceCounts.end() || found->second <= 1;
    };
    std::vector<QVector3D> points;
    auto take = [&points](const QVector3D& p) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            return; // a non-finite sample carries no place on the surface
        if (points.empty() || (p - points.back()).lengthSquared() > 1e-16f)
            points.push_back(p);
    };
    if (strokeSurfacePoints.size() == strokeScreenPoints.size()) {
        for (const QVector3D& p : strokeSurfacePoints)
            take(p);
    } else {
        for (const QPointF& q : strokeScreenPoints) {
            QVector3D p;
            if (!surfacePointAt(q, p))
                return reportStrokeFailure(translateText(QStringLiteral("Stroke leaves the reference surface")));
            take(p);
        }
    }
    const double sceneRadius = double(view->sceneRadius);
    if (points.size() < 2 || StrokePolyline(points).length() < std::max(sceneRadius * 1e-6, 1e-7))
        return reportStrokeFailure(translateText(QStringLiteral("Draw a longer stroke")));
    points = stabilizeStroke(std::move(points), strokesStabilize);
    bool closed = strokeScreenPoints.size() >= 4 && planar(worldToScreen(points.front()), worldToScreen(points.back())) <= 12.0;
    std::int32_t startVertex = snapBoundaryVertex(worldToScreen(points.front()), points.front());
    std::int32_t endVertex = snapBoundaryVertex(worldToScreen(points.back()), points.back());

    // Selection and context. Every selected index is checked against the base before it is read.
    std::set<std::uint32_t> selected;
    for (std::uint32_t v : strokeBoundarySelection)
        if (v < baseCount)
            selected.insert(v);
    bool chainClosed = false;
    std::vector<std::uint32_t> chain;
    if (strokesMode != 1)
        chain = orderedBoundaryChain(base, selected, chainClosed);
    // Two selected sides: the stroke bridges from the one it starts on to the other.
    std::set<std::uint32_t> bridgeSide;
    if (chain.empty() && !selected.empty() && (strokesMode == 0 || strokesMode == 3)
        && !resolveBridgeSides(*this, base, selected, isBoundary, startVertex, endVertex, closed, chain, chainClosed,
                               bridgeSide))
        return false;
    if (strokesMode != 1 && !selected.empty() && chain.empty())
        return reportStrokeFailure(
            translateText(QStringLiteral("Select one boundary chain, or two matching open sides for a bridge")));
    // A stroke between two boundary vertices with nothing selected may close a hole as a grid patch.
    if (strokesMode == 0 && strokeBoundarySelection.empty() && !closed && startVertex >= 0 && endVertex >= 0
        && startVertex != endVertex) {
        const int patch = buildGridPatch(points, startVertex, endVertex, output, selection, nullptr, nullptr);
        if (patch != 0)
            return patch > 0;
    }
    BoundaryAdjacency adjacency;
    bool adjacencyBuilt = false;
    auto boundaryAdjacency = [&]() -> const BoundaryAdjacency& {
        if (!adjacencyBuilt)
            adjacency = strokeBoundaryAdjacency(base, isBoundary);
        adjacencyBuilt = true;
        return adjacency;
    };
    auto indexInChain = [&chain](std::int32_t v) {
        const auto found = std::find(chain.begin(), chain.end(), std::uint32_t(v));
        return v < 0 || found == chain.end() ? -1 : int(found - chain.begin());
    };
    int startIndex = indexInChain(startVertex), endIndex = indexInChain(endVertex);
    if (startIndex < 0 && endIndex >= 0 && !closed) {
        std::reverse(points.begin(), points.end());
        startIndex = endIndex;
        endVertex = startVertex;
        startVertex = chain[std::size_t(startIndex)];
        endIndex = -1;
    }
    const int last = int(chain.size()) - 1;
    const bool path = !chain.empty() && !closed && startIndex >= 0 && strokesMode != 2;
    bool corner = path && !chainClosed && (startIndex == 0 || startIndex == last) && endIndex >= 0
        && endIndex != startIndex;
    // An L patch: the stroke ends on the boundary that continues from the chain's far end.
    std::vector<std::uint32_t> sidePath;
    if (path && bridgeSide.empty() && !chainClosed && !corner && endVertex >= 0
        && (startIndex == 0 || startIndex == last)) {
        sidePath = lStripSidePath(boundaryAdjacency(), chain, startIndex, endVertex);
        corner = !sidePath.empty();
    }
    if (strokesMode == 4 && !corner)
        return reportStrokeFailure(
            translateText(QStringLiteral("Patch: draw from one boundary end to the other end or its connected side")));
    if (!path) {
        if (strokesMode == 3)
            return reportStrokeFailure(translateText(QStringLiteral("Path: begin on a selected boundary vertex")));
        if (!chain.empty() && chainClosed != closed)
            return reportStrokeFailure(
                translateText(QStringLiteral("Draw an open stroke for a chain, or a closed stroke for a loop")));
    }
    if (corner && startIndex != 0) {
        std::reverse(chain.begin(), chain.end());
        startIndex = 0;
    }
    const bool bridge = path && !corner && endVertex >= 0 && indexInChain(endVertex) < 0;

    if (closed) {
        points.push_back(points.front());
        if (strokesCircle) {
            QVector3D centre;
            for (std::size_t i = 0; i + 1 < points.size(); ++i)
                centre += points[i];
            centre /= float(points.size() - 1);
            QVector3D normal = reference->geometry->closestPoint(centre).normalized();
            const QVector3D u = (points.front() - centre).normalized();
            const QVector3D v = QVector3D::crossProduct(normal, u).normalized();
            // A degenerate fit (no normal, or the first point on the centre) keeps the drawn stroke.
            if (!normal.isNull() && !u.isNull() && !v.isNull()) {
                double radius = 0, orientation = 0;
                for (std::size_t i = 0; i + 1 < points.size(); ++i)
                    radius += double((points[i] - centre).length());
                radius /= double(points.size() - 1);
                for (std::size_t k = 1; k < points.size(); ++k)
                    orientation += double(QVector3D::dotProduct(
                        normal, QVector3D::crossProduct(points[k - 1] - centre, points[k] - centre)));
                const double sign = orientation < 0 ? -1.0 : 1.0;
                const std::size_t N = points.size();
                for (std::size_t k = 0; k < N; ++k) {
                    const double a = sign * 2.0 * M_PI * double(k) / double(N - 1);
                    points[k] = centre + float(radius) * (u * float(std::cos(a)) + v * float(std::sin(a)));
                }
            }
        }
    }
    StrokePolyline stroke(points);
    {
        const std::size_t m = std::min<std::size_t>(128, points.size());
        std::vector<QPointF> screen;
        for (std::size_t k = 0; k < m; ++k)
            screen.push_back(worldToScreen(stroke.pointAt(m > 1 ? double(k) / double(m - 1) : 0.0)));
        for (std::size_t k = 0; k + 1 < screen.size(); ++k)
            for (std::size_t j = k + 2; j + 1 < screen.size(); ++j) {
                if (closed && k == 0 && j + 2 == screen.size())
                    continue;
                QPointF at;
                if (segmentsCross(screen[k], screen[k + 1], screen[j], screen[j + 1], &at)
                    && planar(at, screen[k]) > 0.01 && planar(at, screen[k + 1]) > 0.01
                    && planar(at, screen[j]) > 0.01 && planar(at, screen[j + 1]) > 0.01)
                    return reportStrokeFailure(translateText(QStringLiteral("Stroke crosses itself; draw a simple line")));
            }
    }
    double screenLength = 0;
    for (std::size_t i = 1; i < strokeScreenPoints.size(); ++i)
        screenLength += planar(strokeScreenPoints[i - 1], strokeScreenPoints[i]);
    const std::vector<int> corners = simplifyPolyline(points, 0.025 * stroke.length());
    const int segmentsBox = strokesSpansEdit ? strokesSpansEdit->value() : 8;
    const int rowsBox = strokesRowsEdit ? strokesRowsEdit->value() : 1;

    {
        double length = 0;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            length += double((base.positions[chain[i + 1]] - base.positions[chain[i]]).length());
        if (chainClosed && chain.size() > 1)
            length += double((base.positions[chain.front()] - base.positions[chain.back()]).length());
        const std::size_t k = chainClosed ? chain.size() : (chain.empty() ? 0 : chain.size() - 1);
        averageChainEdge = chain.empty() ? 0.0 : length / double(std::max<std::size_t>(k, 1));
    }
    int columns;
    int rows = 1;
    const bool cornersAsColumns = chain.empty() && strokesCountMode == 0 && segmentsBox == 0;
    if (chain.empty()) {
        if (cornersAsColumns) {
            columns = int(corners.size()) - (closed ? 1 : 0);
            columns = std::clamp(columns, closed ? 3 : 2, 129);
        } else {
            const int c = spacingCount(stroke.length(), screenLength, segmentsBox, 128);
            columns = closed ? std::max(c, 3) : c + 1;
        }
    } else {
        columns = int(chain.size());
        rows = rowsBox;
    }
    if (columns > 129)
        return reportStrokeFailure(translateText(QStringLiteral("Stroke exceeds the editable mesh limit")));

    // The top row.
    std::vector<QVector3D> top(static_cast<std::size_t>(columns));
    StrokePolyline sideA, sideB;             // the rising sides of a corner patch
    std::vector<std::uint32_t> bridgeTarget; // the boundary a bridge ends on, one vertex per column
    auto sampled = [&](int k) {
        return stroke.pointAt(closed ? double(k) / columns : double(k) / std::max(columns - 1, 1));
    };
    const QVector3D P0 = points.front(), Pn = points.back();
    if (chain.empty()) {
        for (int k = 0; k < columns; ++k)
            top[std::size_t(k)] = cornersAsColumns && std::size_t(k) < corners.size()
                ? points[std::size_t(corners[std::size_t(k)])]
                : sampled(k);
    } else if (!path) {
        std::vector<QVector3D> samples(static_cast<std::size_t>(columns));
        for (int k = 0; k < columns; ++k)
            samples[std::size_t(k)] = sampled(k);
        double best = std::numeric_limits<double>::max();
        for (int d = 0; d < 2; ++d)
            for (int s = 0; s < (closed ? columns : 1); ++s) {
                double score = 0;
                std::vector<QVector3D> candidate(static_cast<std::size_t>(columns));
                for (int c = 0; c < columns; ++c) {
                    int from;
                    if (closed)
                        from = d == 0 ? (s + c) % columns : (columns + s - c) % columns;
                    else
                        from = d == 0 ? c : columns - 1 - c;
                    candidate[std::size_t(c)] = samples[std::size_t(from)];
                    score += double((candidate[std::size_t(c)] - base.positions[chain[std::size_t(c)]]).lengthSquared());
                }
                if (score < best) {
                    best = score;
                    top = std::move(candidate);
                }
            }
    } else if (corner) {
        if (!cornerPatchFrame(*this, base, points, corners, sidePath, columns, top, sideA, sideB))
            return false;
    } else if (!chainClosed) {
        const QVector3D D = Pn - P0;
        auto tangent = [&](int k) {
            return (base.positions[chain[std::size_t(std::min(k + 1, columns - 1))]]
                    - base.positions[chain[std::size_t(std::max(k - 1, 0))]])
                .normalized();
        };
        for (int k = 0; k < columns; ++k) {
            QVector3D offset = D;
            if (strokesParallelExtrapolation == 1)
                offset = QQuaternion::rotationTo(tangent(startIndex), tangent(k)).rotatedVector(D);
            top[std::size_t(k)] = base.positions[chain[std::size_t(k)]] + offset;
        }
    } else {
        QVector3D G;
        for (std::uint32_t v : chain)
            G += base.positions[v];
        G /= float(columns);
        const QVector3D V0 = base.positions[chain[std::size_t(startIndex)]];
        const QVector3D D = Pn - P0;
        if ((V0 - G).length() < 1e-10f)
            return reportStrokeFailure(translateText(QStringLiteral("Loop radius is too small")));
        const QQuaternion R = QQuaternion::rotationTo((V0 - G).normalized(), (V0 + D - G).normalized());
        const float f = (V0 + D - G).length() / (V0 - G).length();
        for (int k = 0; k < columns; ++k)
            top[std::size_t(k)] = G + f * R.rotatedVector(base.positions[chain[std::size_t(k)]] - G);
    }
    if (bridge
        && !findBridgeTarget(*this, base, boundaryAdjacency(), chain, chainClosed, startIndex, endVertex, bridgeSide,
                             top, bridgeTarget))
        return false;

    // Bend and Flex turn the extruded profile with the stroke's direction on screen.
    double angle = 0;
    const bool bend = path && !chainClosed && !corner && bridgeTarget.empty() && strokesExtrudeMode != 0;
    auto bendPoint = [&](int k, double t, QVector3D& result) {
        const QVector3D V0 = base.positions[chain[std::size_t(startIndex)]];
        const QVector3D V = base.positions[chain[std::size_t(k)]];
        const QVector3D M = V0 + stroke.pointAt(t) - P0;
        const QPointF s0 = worldToScreen(V0), s = worldToScreen(V), m = worldToScreen(M);
        const double a = t * angle;
        const QPointF screen = m + QPointF(std::cos(a) * (s.x() - s0.x()) - std::sin(a) * (s.y() - s0.y()),
                                          std::sin(a) * (s.x() - s0.x()) + std::cos(a) * (s.y() - s0.y()));
        if (!surfacePointAt(screen, result))
            return false;
        if (strokesExtrudeMode != 2 || k == startIndex)
            return true;
        return flexProfilePoint(*reference, m, double((V - V0).length()), result);
    };
    if (bend) {
        const QPointF t = worldToScreen(base.positions[chain[std::size_t(std::min(startIndex + 1, columns - 1))]])
            - worldToScreen(base.positions[chain[std::size_t(std::max(startIndex - 1, 0))]]);
        QPointF p(-t.y(), t.x());
        const QPointF d = worldToScreen(Pn) - worldToScreen(P0);
        if (p.x() * d.x() + p.y() * d.y() < 0)
            p = -p;
        if (p.x() * p.x() + p.y() * p.y() > 1e-8 && d.x() * d.x() + d.y() * d.y() > 1e-8)
            angle = std::atan2(p.x() * d.y() - p.y() * d.x(), p.x() * d.x() + p.y() * d.y()) * strokesExtrudeMode;
        for (int k = 0; k < columns; ++k)
            if (!bendPoint(k, 1.0, top[std::size_t(k)]))
                return reportStrokeFailure(translateText(QStringLiteral("The strip crosses a gap in the reference")));
    }
    std::vector<std::uint32_t> leftSide, rightSide; // existing sides an Equals strip ends on
    if (!chain.empty()) {
        double world = 0, screen = 0;
        for (int k = 0; k < columns; ++k) {
            const QVector3D from = base.positions[chain[std::size_t(k)]];
            world += double((top[std::size_t(k)] - from).length());
            screen += planar(worldToScreen(top[std::size_t(k)]), worldToScreen(from));
        }
        if (!corner)
            rows = spacingCount(world / columns, screen / columns, rowsBox, 32);
        else if (sidePath.empty())
            rows = std::max(rowsBox, 1);
        else
            rows = int(sidePath.size()) - 1; // one row per edge of the side it runs along
        if (!path && !chainClosed
            && !equalsSidePaths(*this, boundaryAdjacency, chain, top, leftSide, rightSide, rows))
            return false;
        if (chainClosed && strokesAlignment != 0) {
            const int shift = ((strokesAlignment % columns) + columns) % columns;
            std::rotate(top.begin(), top.begin() + shift, top.end());
            if (!bridgeTarget.empty())
                std::rotate(bridgeTarget.begin(), bridgeTarget.begin() + shift, bridgeTarget.end());
        }
    }
    if (double(baseCount) + double(columns) * rows > 2147483647.0)
        return reportStrokeFailure(translateText(QStringLiteral("Stroke exceeds the editable mesh limit")));
    // The run repeats on every mouse move on the GUI thread: a strip of more than 2^20 new vertices (a long
    // selected chain times a long L side) is refused instead of built.
    if (double(columns) * (rows + 1) > 1048576.0)
        return reportStrokeFailure(translateText(QStringLiteral("Stroke exceeds the command vertex budget")));

    // Rows and faces.
    StrokeBaseCache::resetOutput(output, base);
    selection.clear();
    // New edges only; the base's edges join them in order at the end.
    std::set<std::pair<std::uint32_t, std::uint32_t>> edgeSet;
    // Faces added by this run per edge, over the base's counts.
    std::unordered_map<std::uint64_t, std::int32_t> addedCounts;
    auto raiseFaceCount = [&](std::uint64_t key) {
        const auto found = cache.faceCounts.find(key);
        return (found == cache.faceCounts.end() ? 0 : found->second) + ++addedCounts[key];
    };
    std::set<std::uint32_t> used;
    const std::set<std::uint32_t> chainSet(chain.begin(), chain.end());
    const float visibility = float(std::max(0.002 * sceneRadius, 1e-5));
    const SurfaceFilter filter = view->isolationFilter(reference);
    // Directed face edges and face vertex sets of the quads of this run, over those the cache holds of the
    // base's faces around the boundary (the chain's edges are boundary edges, so the chain lies there too):
    // each new quad is checked against the mesh by lookups instead of a pass over every face.
    std::unordered_map<std::uint64_t, std::pair<std::size_t, bool>> addedFirstFaceOnEdge; // face, small -> large
    std::unordered_set<std::uint64_t> addedDirectedEdges;
    std::set<std::vector<std::uint32_t>> addedFaceSets;
    const auto directedKey = &StrokeBaseCache::directedKey;
    auto recordFace = [&](const Polygon& face, std::size_t index) {
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            addedDirectedEdges.insert(directedKey(a, b));
            if (!cache.firstFaceOnEdge.count(edgeKey(a, b)))
                addedFirstFaceOnEdge.emplace(edgeKey(a, b), std::make_pair(index, a < b));
        }
        std::vector<std::uint32_t> sorted(face.begin(), face.end());
        std::sort(sorted.begin(), sorted.end());
        addedFaceSets.insert(std::move(sorted));
    };
    std::vector<std::uint32_t> previous = chain;
    const int spans = (chainClosed || (chain.empty() && closed)) ? columns : columns - 1;
    for (int r = 1; r <= rows; ++r) {
        const double u = chain.empty() ? 1.0 : rowSpacing(double(r) / rows, strokesStartSpacing, strokesEndSpacing);
        std::vector<std::uint32_t> current(static_cast<std::size_t>(columns));
        for (int k = 0; k < columns; ++k) {
            QVector3D position;
            if (chain.empty()) {
                position = top[std::size_t(k)];
            } else {
                const QVector3D from = base.positions[chain[std::size_t(k)]];
                const QVector3D H = float(u) * top[std::size_t(k)] + float(1.0 - u) * from;
                if (corner) {
                    position = cornerPatchPoint(base, chain, top, sideA, sideB, k, u);
                } else if (bend) {
                    if (!bendPoint(k, u, position))
                        return reportStrokeFailure(translateText(QStringLiteral("The strip crosses a gap in the reference")));
                } else if (path) {
                    position = H + stroke.pointAt(u) - (float(1.0 - u) * P0 + float(u) * Pn);
                } else {
                    position = H;
                }
                if (strokesSmoothing >= 1 && !corner) {
                    const QVector3D C = top[std::size_t(k)] - from;
                    QVector3D T0 = C;
                    for (const Polygon& face : base.faces)
                        if (std::find(face.begin(), face.end(), chain[std::size_t(k)]) != face.end()) {
                            QVector3D c;
                            for (std::uint32_t v : face)
                                c += base.positions[v];
                            c /= float(face.size());
                            const QVector3D direction = from - c;
                            if (direction.lengthSquared() > 1e-16f)
                                T0 = direction.normalized() * C.length();
                            break;
                        }
                    const float uu = float(u), h = float(strokesSmoothing) / 100.0f;
                    const QVector3D T1 = bridgeTarget.empty()
                        ? C
                        : faceLeavingDirection(base, bridgeTarget[std::size_t(k)], false, C);
                    position += ((T0 - C) * (uu * (1 - uu) * (1 - uu)) + (T1 - C) * (uu * uu * (uu - 1))) * h;
                }
            }
            // Existing vertices the strip must end on: a bridge's far boundary, the sides it runs along.
            std::int64_t existing = -1;
            if (r == rows && !bridgeTarget.empty())
                existing = bridgeTarget[std::size_t(k)];
            else if (k == 0 && !leftSide.empty())
                existing = leftSide[std::size_t(r)];
            else if (k == columns - 1 && !rightSide.empty())
                existing = rightSide[std::size_t(r)];
            else if (k == columns - 1 && corner && !sidePath.empty())
                existing = sidePath[std::size_t(r)];
            if (existing >= 0) {
                QVector3D check = base.positions[std::size_t(existing)];
                if (!isPointVisible(check, visibility))
                    return reportStrokeFailure(translateText(QStringLiteral("Target boundary is hidden behind the surface")));
                if (!used.insert(std::uint32_t(existing)).second)
                    return reportStrokeFailure(translateText(
                        QStringLiteral("Two stroke samples snap to the same vertex; reduce density or move the stroke")));
                current[std::size_t(k)] = std::uint32_t(existing);
                continue;
            }
            // New vertices lie on the reference under their screen position; row ends may weld.
            QVector3D surface;
            if (!surfacePointAt(worldToScreen(position), surface)) {
                QVector3D closest;
                if (reference->geometry->closestPoint(position, &closest, filter).isNull())
                    return reportStrokeFailure(translateText(QStringLiteral("The strip crosses a gap in the reference")));
                surface = closest;
            }
            std::int64_t index = -1;
            if (chain.empty() || r == rows || (!chainClosed && (k == 0 || k == columns - 1))) {
                const std::int32_t weld = snapBoundaryVertex(worldToScreen(surface), surface);
                if (weld >= 0 && !chainSet.count(std::uint32_t(weld)))
                    index = weld;
            }
            if (index >= 0) {
                QVector3D check = base.positions[std::size_t(index)];
                if (!isPointVisible(check, visibility))
                    return reportStrokeFailure(translateText(QStringLiteral("Target boundary is hidden behind the surface")));
                if (!used.insert(std::uint32_t(index)).second)
                    return reportStrokeFailure(translateText(
                        QStringLiteral("Two stroke samples snap to the same vertex; reduce density or move the stroke")));
            } else {
                index = std::int64_t(output.positions.size());
                output.positions.push_back(surface);
            }
            current[std::size_t(k)] = std::uint32_t(index);
        }
        for (int m = 0; m < spans; ++m) {
            const int n = (m + 1) % columns;
            const std::uint32_t cm = current[std::size_t(m)], cn = current[std::size_t(n)];
            if (cm == cn)
                return reportStrokeFailure(translateText(QStringLiteral("Collapsed edge")));
            edgeSet.insert({std::min(cm, cn), std::max(cm, cn)});
            if (previous.empty())
                continue;
            Polygon q{previous[std::size_t(m)], previous[std::size_t(n)], cn, cm};
            const std::set<std::uint32_t> distinct(q.begin(), q.end());
            if (distinct.size() != 4 || output.faceTriangles(q).size() != 6)
                return reportStrokeFailure(translateText(QStringLiteral("Stroke would create a folded or collapsed quad")));
            QPointF s[4];
            for (int i = 0; i < 4; ++i)
                s[i] = worldToScreen(output.positions[q[std::size_t(i)]]);
            if (segmentsCross(s[0], s[1], s[2], s[3]) || segmentsCross(s[1], s[2], s[3], s[0]))
                return reportStrokeFailure(translateText(QStringLiteral("Stroke would cross its quad edges")));
            bool reverse = false;
            const std::pair<std::size_t, bool>* first = nullptr;
            if (const auto found = cache.firstFaceOnEdge.find(edgeKey(q[0], q[1])); found != cache.firstFaceOnEdge.end())
                first = &found->second;
            else if (const auto added = addedFirstFaceOnEdge.find(edgeKey(q[0], q[1])); added != addedFirstFaceOnEdge.end())
                first = &added->second;
            if (first) {
                // That face runs q0 -> q1 when its direction along the key matches q0 < q1.
                reverse = first->second == (q[0] < q[1]);
            } else {
                const QVector3D& A = output.positions[q[0]];
                const QVector3D N = reference->geometry->closestPoint((A + output.positions[q[1]] + output.positions[q[2]]) / 3.0f);
                reverse = QVector3D::dotProduct(QVector3D::crossProduct(output.positions[q[1]] - A, output.positions[q[2]] - A), N) < 0;
            }
            if (reverse)
                q = Polygon{q[3], q[2], q[1], q[0]};
            const std::vector<std::uint32_t> sortedQuad(distinct.begin(), distinct.end());
            if (cache.faceSets.count(sortedQuad) || addedFaceSets.count(sortedQuad))
                return reportStrokeFailure(translateText(QStringLiteral("Stroke overlaps an existing face")));
            for (int i = 0; i < 4; ++i) {
                const std::uint32_t a = q[std::size_t(i)], b = q[std::size_t((i + 1) % 4)];
                if (raiseFaceCount(edgeKey(a, b)) > 2)
                    return reportStrokeFailure(translateText(QStringLiteral("Stroke would create a non-manifold edge")));
                if (cache.directedEdges.count(directedKey(a, b)) || addedDirectedEdges.count(directedKey(a, b)))
                    return reportStrokeFailure(
                        translateText(QStringLiteral("Stroke approaches a boundary from its occupied side")));
                edgeSet.insert({std::min(a, b), std::max(a, b)});
            }
            recordFace(q, output.faces.size());
            output.faces.push_back(q);
        }
        previous = std::move(current);
    }
    // The base's sorted edges and the new ones, merged in (smaller, larger) order, each once.
    output.edges.clear();
    output.edges.reserve(cache.sortedEdges.size() + edgeSet.size());
    {
        auto add = [&output](const std::pair<std::uint32_t, std::uint32_t>& e) {
            if (output.edges.empty() || output.edges.back()[0] != e.first || output.edges.back()[1] != e.second)
                output.edges.push_back({e.first, e.second});
        };
        auto a = cache.sortedEdges.begin();
        auto b = edgeSet.begin();
        while (a != cache.sortedEdges.end() || b != edgeSet.end())
            add(b == edgeSet.end() || (a != cache.sortedEdges.end() && *a < *b) ? *a++ : *b++);
    }
    selection.insert(previous.begin(), previous.end());
    const int segments = (chainClosed || closed) ? columns : columns - 1;
    strokesLastSegments = segments;
    strokesLastRows = rows;
    const char* label = chain.empty() ? (closed ? "Loop" : "Edge Strip")
        : corner ? (sidePath.empty() ? "C Strip" : "L Strip")
        : !bridgeTarget.empty() ? "I Strip / Bridge"
        : path ? (chainClosed ? "T Loop" : "T Strip")
               : (closed ? "Equals Loop" : "Equals Strip");
    setStrokesStatus(translateText(QLatin1String(label))
                     + translateText(QStringLiteral(" · %1 segments · %2 rows")).arg(segments).arg(chain.empty() ? 0 : rows));
    return true;
}

} // namespace Retopo
