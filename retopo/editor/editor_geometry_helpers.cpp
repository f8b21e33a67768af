// Small geometry operations the editor's topology operations share: vector parameters, closest-point
// candidates, selection tests, face normals, lasso culling, symmetric partners, projection along a
// direction, and replacing the target's Topology.

#include "retopo/editor/editor.h"

#include "retopo/view/viewport.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace Retopo {

bool Editor::readVector3Parameter(const QJsonObject& parameters, const QString& key, double minimum,
                                  double maximum, QVector3D& output)
{
    const QJsonValue value = parameters.value(key);
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    if (array.size() != 3)
        return false;
    double values[3];
    for (int i = 0; i < 3; ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isDouble())
            return false;
        values[i] = element.toDouble();
        if (!std::isfinite(values[i]) || values[i] < minimum || values[i] > maximum)
            return false;
    }
    output = QVector3D(float(values[0]), float(values[1]), float(values[2]));
    return true;
}

void Editor::considerClosestCandidate(ClosestQuery& query, const std::array<double, 3>& candidate,
                                      const std::array<double, 3>& weights)
{
    constexpr double largest = 3.4028234663852886e38;
    for (double c : candidate) {
        if (!std::isfinite(c) || std::abs(c) > largest)
            return;
    }
    const double dx = candidate[0] - query.point.x(), dy = candidate[1] - query.point.y(),
                 dz = candidate[2] - query.point.z();
    const double distance = dx * dx + dy * dy + dz * dz;
    const bool closer = distance < query.bestDistanceSquared
        || (distance == query.bestDistanceSquared && query.triangle < query.bestTriangle);
    if (!closer)
        return;
    const QVector3D position{float(candidate[0]), float(candidate[1]), float(candidate[2])};
    if (query.filter && !query.filter(position, QVector3D(float(weights[0]), float(weights[1]), float(weights[2]))))
        return;
    double normal[3] = {0, 0, 0};
    for (int corner = 0; corner < 3; ++corner) {
        const QVector3D& n = query.vertexNormals[std::size_t(corner)];
        normal[0] += weights[std::size_t(corner)] * n.x();
        normal[1] += weights[std::size_t(corner)] * n.y();
        normal[2] += weights[std::size_t(corner)] * n.z();
    }
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    QVector3D result = query.fallbackNormal;
    if (std::isfinite(length) && length > 0.0)
        result = QVector3D(float(normal[0] / length), float(normal[1] / length), float(normal[2] / length));
    query.bestDistanceSquared = distance;
    query.bestTriangle = query.triangle;
    query.result.found = true;
    query.result.position = position;
    query.result.normal = result;
}

bool Editor::isComponentSelected(const QString& mode, std::uint32_t index) const
{
    // Reads never move the selection to another object, so the side-effect-free lookup.
    const Object* target = currentTarget();
    if (!target || selectionObjectId != target->id)
        return false;
    if (mode == QLatin1String("vertex"))
        return selectedVertices.contains(index);
    if (!target->topology)
        return false;
    const Topology& topology = *target->topology;
    if (mode == QLatin1String("edge")) {
        if (index >= topology.edges.size())
            return false;
        return isEdgeSelected(topology.edges[index][0], topology.edges[index][1]);
    }
    if (index >= topology.faces.size())
        return false;
    return isFaceSelected(topology.faces[index]);
}

QVector3D Editor::polygonNormal(const Polygon& face, const std::vector<QVector3D>& positions)
{
    if (face.size() < 3)
        return QVector3D();
    for (std::uint32_t v : face) {
        if (v >= positions.size())
            return QVector3D();
    }
    const QVector3D origin = positions[face[0]];
    QVector3D sum;
    for (std::size_t i = 1; i + 1 < face.size(); ++i)
        sum += QVector3D::crossProduct(positions[face[i]] - origin, positions[face[i + 1]] - origin);
    return sum;
}

bool Editor::boxMayTouchRect(const QVector3D& minimum, const QVector3D& maximum, const LassoView& view,
                             QRectF* screenRect)
{
    if (screenRect)
        *screenRect = QRectF();
    bool anyUsable = false, anyUnusable = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const QVector4D p((corner & 1) ? maximum.x() : minimum.x(), (corner & 2) ? maximum.y() : minimum.y(),
                          (corner & 4) ? maximum.z() : minimum.z(), 1.0f);
        const QVector4D clip = view.viewProjection.map(p);
        const double w = clip.w();
        if (!(w > 0.0) || clip.z() < -w) {
            anyUnusable = true;
            continue;
        }
        const double x = view.width * (clip.x() / w + 1.0) / 2.0;
        const double y = view.height * (1.0 - clip.y() / w) / 2.0;
        if (!anyUsable) {
            left = right = x;
            top = bottom = y;
        } else {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        anyUsable = true;
    }
    if (!anyUsable)
        return false;
    // A box reaching behind the camera has no reliable screen extent: it is never culled.
    if (anyUnusable)
        return true;
    const QRectF rect(QPointF(left - 1e-4, top - 1e-4), QPointF(right + 1e-4, bottom + 1e-4));
    if (screenRect)
        *screenRect = rect;
    return rect.intersects(view.lassoBounds);
}

void Editor::markTriangleInLasso(std::uint32_t triangle, LassoComponents& lasso)
{
    if (!lasso.vertices || !lasso.indices || std::size_t(triangle) * 3 + 2 >= lasso.indices->size())
        return;
    const std::uint32_t corners[3] = {(*lasso.indices)[triangle * 3], (*lasso.indices)[triangle * 3 + 1],
                                      (*lasso.indices)[triangle * 3 + 2]};
    for (std::uint32_t v : corners) {
        if (v >= lasso.vertices->size() || v >= lasso.vertexComponent.size())
            return;
    }
    const int component = lasso.vertexComponent[corners[0]];
    if (component < 0 || std::size_t(component) >= lasso.candidate.size()
        || std::size_t(component) >= lasso.marked.size() || !lasso.candidate[std::size_t(component)]
        || lasso.marked[std::size_t(component)])
        return;

    QVector4D clip[3];
    for (int i = 0; i < 3; ++i) {
        const QVector3D p = (*lasso.vertices)[corners[i]].position;
        clip[i] = lasso.view.viewProjection.map(QVector4D(p, 1.0f));
    }
    const auto toScreen = [&lasso](const QVector4D& c) {
        return QPointF(lasso.view.width * (c.x() / c.w() + 1.0) / 2.0, lasso.view.height * (1.0 - c.y() / c.w()) / 2.0);
    };
    QPolygonF polygon;
    for (int i = 0; i < 3; ++i) {
        const QVector4D& a = clip[i];
        const QVector4D& b = clip[(i + 1) % 3];
        if (a.w() > 0.0f && a.w() + a.z() >= 0.0f)
            polygon << toScreen(a);
        // An edge through the near plane adds the point where it crosses it.
        const double da = double(a.w()) + a.z(), db = double(b.w()) + b.z();
        if ((da < 0.0) != (db < 0.0)) {
            const double s = da / (da - db);
            const QVector4D crossing = a + (b - a) * float(s);
            if (crossing.w() > 0.0f)
                polygon << toScreen(crossing);
        }
    }
    if (polygon.size() <= 2 || !polygon.boundingRect().intersects(lasso.view.lassoBounds))
        return;
    QPolygonF closed = polygon;
    closed << polygon.first();
    if (!closed.intersects(lasso.path))
        return;
    lasso.marked[std::size_t(component)] = 1;
    --lasso.remaining;
}

double Editor::MirrorSearch::toleranceFor(const std::vector<QVector3D>& positions)
{
    double largest = 0;
    for (const QVector3D& p : positions)
        largest = std::max(largest, double(p.length()));
    return std::max(1e-7, 1e-6 * largest);
}

int Editor::mirrorPartner(MirrorSearch& search, int mask, int vertex)
{
    constexpr int unknown = -2, inProgress = -3;
    if (vertex < 0 || std::size_t(vertex) >= search.positions.size())
        return -1;
    mask &= 7;
    std::vector<int>& answers = search.answers[std::size_t(mask)];
    if (answers.size() != search.positions.size())
        answers.assign(search.positions.size(), unknown);
    const int known = answers[std::size_t(vertex)];
    if (known == inProgress)
        return -1;
    if (known != unknown)
        return known;
    answers[std::size_t(vertex)] = inProgress;

    const double tolerance = search.tolerance;
    const QVector3D p = search.positions[std::size_t(vertex)];
    const QVector3D mirrored((mask & 1) ? -p.x() : p.x(), (mask & 2) ? -p.y() : p.y(), (mask & 4) ? -p.z() : p.z());
    int partner = -1;
    if (double((mirrored - p).lengthSquared()) <= tolerance * tolerance) {
        partner = vertex;
    } else {
        if (search.cells.empty()) {
            for (std::size_t i = 0; i < search.positions.size(); ++i)
                search.cells[positionCellKey(tolerance, search.positions[i])].push_back(int(i));
        }
        const std::array<long long, 3> centre = positionCellKey(tolerance, mirrored);
        double best = tolerance * tolerance;
        for (long long dx = -1; dx <= 1; ++dx) {
            for (long long dy = -1; dy <= 1; ++dy) {
                for (long long dz = -1; dz <= 1; ++dz) {
                    const auto found = search.cells.find({centre[0] + dx, centre[1] + dy, centre[2] + dz});
                    if (found == search.cells.end())
                        continue;
                    for (int candidate : found->second) {
                        const QVector3D d = search.positions[std::size_t(candidate)] - mirrored;
                        const double distance = double(d.x()) * d.x() + double(d.y()) * d.y() + double(d.z()) * d.z();
                        if (distance <= best) {
                            best = distance;
                            partner = candidate;
                        }
                    }
                }
            }
        }
    }
    answers[std::size_t(vertex)] = partner;
    return partner;
}

std::array<long long, 3> Editor::positionCellKey(double cell, const QVector3D& point)
{
    return {std::llround(point.x() / cell), std::llround(point.y() / cell), std::llround(point.z() / cell)};
}

QVector3D Editor::projectAlongDirection(const Geometry* geometry, const QVector3D& origin, const QVector3D& direction,
                                        double distance)
{
    if (geometry && geometry->triangleCount() > 0) {
        QVector3D hit;
        float reach = std::numeric_limits<float>::max();
        if (geometry->raycast(origin, -direction, reach, hit, true))
            return hit;
        reach = std::numeric_limits<float>::max();
        if (geometry->raycast(origin, direction, reach, hit, true))
            return hit;
    }
    return origin + float(distance) * direction;
}

void Editor::replaceTargetTopology(Topology&& topology, int vertex)
{
    Object* target = targetObject();
    if (!target)
        return;
    if (target->topology)
        *target->topology = std::move(topology);
    else
        target->topology = std::make_shared<Topology>(std::move(topology));
    selectedVertices.clear();
    if (vertex >= 0)
        selectedVertices.insert(std::uint32_t(vertex));
    selectedEdges.clear();
    selectedFaces.clear();
    for (ToolSlot& slot : toolSlots)
        slot = ToolSlot();
    rememberSelection();
    rebuildFaceEdgeSet();
    selectionAnchor = -1;
    contoursStepPending = false;
    strokesStepPending = false;
    editTopology(false);
}

} // namespace Retopo
