// The Curves and Curves 2 settings in the editor's tool state. Curves keeps only its segment counts and mode;
// Curves 2 also keeps its draft regions, one set per scene object, so that the drafts survive a save and reload
// and follow the artist from object to object.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

namespace {

std::int32_t segmentsOf(const QJsonValue& value)
{
    return std::clamp(value.toInt(4), 1, 16);
}

std::int32_t modeOf(const QJsonValue& value)
{
    return value.toInt(1) == 1 ? 1 : 0;
}

QJsonObject settingsJson(std::int32_t u, std::int32_t v, std::int32_t mode)
{
    return QJsonObject{{QStringLiteral("u"), u}, {QStringLiteral("v"), v}, {QStringLiteral("mode"), mode}};
}

void giveKeys(std::vector<Editor::CurvePoint>& points, std::int32_t& counter)
{
    for (Editor::CurvePoint& point : points)
        if (point.key == 0) {
            point.key = counter;
            if (counter < std::numeric_limits<std::int32_t>::max())
                ++counter;
        }
}

} // namespace

void Editor::clearCurveDrafts()
{
    curveRegionsOk = true;
    if (curveSidesPending && curveBaseSideCount < curveSides.size())
        curveSides.resize(curveBaseSideCount);
    curveSidesPending = false;
    curveRegions.clear();
    curveActiveRegion = -1;
    curveGuardMesh = curveSourceMesh = curvePreviewMesh = Topology();
    curvePoints.clear();
    curveClosed = false;
    curveObjectId.clear();
}

void Editor::clearCurve2Drafts()
{
    curve2RegionsOk = true;
    if (curve2SidesPending && curve2BaseSideCount < curve2Sides.size())
        curve2Sides.resize(curve2BaseSideCount);
    curve2SidesPending = false;
    curve2Regions.clear();
    curve2ActiveRegion = -1;
    curve2GuardMesh = curve2SourceMesh = curve2PreviewMesh = Topology();
    curve2Points.clear();
    curve2Closed = false;
    curve2ObjectId.clear();
}

void Editor::updateCurvesHint()
{
    giveKeys(curvePoints, curveKeyCounter);
}

void Editor::updateCurves2Hint()
{
    giveKeys(curve2Points, curve2KeyCounter);
}

QJsonObject Editor::curvesSettingsJson() const
{
    return settingsJson(curvesU, curvesV, curvesMode);
}

void Editor::applyCurvesSettings(const QJsonObject& settings)
{
    curveSides.clear();
    clearCurveDrafts();
    curvesU = segmentsOf(settings.value(QStringLiteral("u")));
    curvesV = segmentsOf(settings.value(QStringLiteral("v")));
    curvesMode = modeOf(settings.value(QStringLiteral("mode")));
    updateCurvesHint();
}

QJsonObject Editor::curveRegionJson(const CurveRegion& region)
{
    QJsonArray points;
    for (const CurvePoint& point : region.points)
        points.append(QJsonObject{
            {QStringLiteral("p"),
             QJsonArray{double(point.position.x()), double(point.position.y()), double(point.position.z())}},
            {QStringLiteral("vertex"), point.vertex},
            {QStringLiteral("corner"), point.corner},
            {QStringLiteral("key"), point.key},
        });
    return QJsonObject{{QStringLiteral("points"), points}, {QStringLiteral("closed"), region.closed}};
}

QJsonObject Editor::curve2RegionsJson() const
{
    std::vector<CurveRegion> regions = curve2Regions;
    const CurveRegion active{curve2Points, curve2Closed, curve2U, curve2V};
    if (curve2ActiveRegion >= 0 && std::size_t(curve2ActiveRegion) < regions.size())
        regions[std::size_t(curve2ActiveRegion)] = active;
    else if (!curve2Points.empty())
        regions.push_back(active);
    QJsonArray entries;
    for (const CurveRegion& region : regions)
        entries.append(QJsonObject{{QStringLiteral("draft"), curveRegionJson(region)},
                                   {QStringLiteral("u"), region.u},
                                   {QStringLiteral("v"), region.v}});
    return QJsonObject{{QStringLiteral("regions"), entries}};
}

QJsonObject Editor::curves2SettingsJson() const
{
    QJsonObject objects = curve2Objects;
    if (!curve2ObjectId.isEmpty()) {
        // An object without drafts gets no entry, so that a document without Curves 2 drafts reads and
        // writes back unchanged.
        const QJsonObject current = curve2RegionsJson();
        if (current.value(QStringLiteral("regions")).toArray().isEmpty())
            objects.remove(curve2ObjectId);
        else
            objects.insert(curve2ObjectId, current);
    }
    // Drafts of objects that left the scene are not written.
    const Viewport* view = viewport();
    for (const QString& id : objects.keys()) {
        const bool present = view && std::any_of(view->objects.begin(), view->objects.end(),
                                                 [&id](const Object& object) { return object.id == id; });
        if (!present)
            objects.remove(id);
    }
    QJsonObject settings = settingsJson(curve2U, curve2V, curve2Mode);
    settings.insert(QStringLiteral("objects"), objects);
    return settings;
}

void Editor::applyCurves2Settings(const QJsonObject& settings)
{
    // A file may name more objects than any scene holds; the first ones (in key order) are kept.
    const QJsonObject objects = settings.value(QStringLiteral("objects")).toObject();
    curve2Objects = QJsonObject();
    for (auto it = objects.begin(); it != objects.end() && curve2Objects.size() < curve2ObjectLimit; ++it)
        curve2Objects.insert(it.key(), it.value());
    curve2Sides.clear();
    clearCurve2Drafts();
    curve2U = segmentsOf(settings.value(QStringLiteral("u")));
    curve2V = segmentsOf(settings.value(QStringLiteral("v")));
    curve2Mode = modeOf(settings.value(QStringLiteral("mode")));
    if (const Object* target = targetObject())
        restoreCurve2Regions(target->id, curve2Objects.value(target->id).toObject());
}

void Editor::restoreCurve2Regions(const QString& objectId, const QJsonObject& regions)
{
    clearCurve2Drafts();
    curve2Sides.clear();
    curve2ObjectId = objectId;
    const Object* target = targetObject();
    if (target && target->id == objectId) {
        static const Topology empty;
        const Topology& mesh = target->topology ? *target->topology : empty;
        curve2SourceMesh = curve2GuardMesh = mesh;
        const QJsonArray entries = regions.value(QStringLiteral("regions")).toArray();
        for (const QJsonValue& entryValue : entries) {
            if (int(curve2Regions.size()) >= curveRegionLimit)
                break;
            const QJsonObject entry = entryValue.toObject();
            const QJsonObject draft = entry.value(QStringLiteral("draft")).toObject();
            CurveRegion region;
            region.u = segmentsOf(entry.value(QStringLiteral("u")));
            region.v = segmentsOf(entry.value(QStringLiteral("v")));
            region.closed = draft.value(QStringLiteral("closed")).toBool(false);
            for (const QJsonValue& pointValue : draft.value(QStringLiteral("points")).toArray()) {
                const QJsonObject stored = pointValue.toObject();
                const QJsonArray p = stored.value(QStringLiteral("p")).toArray();
                if (p.size() != 3)
                    continue;
                CurvePoint point;
                point.position = QVector3D(float(p[0].toDouble(0)), float(p[1].toDouble(0)), float(p[2].toDouble(0)));
                if (!std::isfinite(point.position.x()) || !std::isfinite(point.position.y())
                    || !std::isfinite(point.position.z()))
                    continue;
                // An attached vertex stays attached only while the mesh still has it where it was stored.
                const int vertex = stored.value(QStringLiteral("vertex")).toInt(-1);
                point.vertex = vertex >= 0 && std::size_t(vertex) < mesh.positions.size()
                        && (mesh.positions[std::size_t(vertex)] - point.position).length() <= 1e-5f
                    ? vertex
                    : -1;
                point.corner = stored.value(QStringLiteral("corner")).toBool(false);
                const int key = stored.value(QStringLiteral("key")).toInt(0);
                point.key = key >= 1 && key <= curveKeyLimit ? key : 0;
                if (point.key > 0)
                    curve2KeyCounter = std::max(curve2KeyCounter, point.key + 1);
                region.points.push_back(point);
                if (int(region.points.size()) >= curveRegionPointLimit)
                    break;
            }
            if (!region.points.empty())
                curve2Regions.push_back(std::move(region));
        }
        if (!curve2Regions.empty()) {
            curve2ActiveRegion = std::int32_t(curve2Regions.size()) - 1;
            curve2Points = curve2Regions.back().points;
            curve2Closed = curve2Regions.back().closed;
            curve2SidesPending = true;
            curve2BaseSideCount = curve2Sides.size();
            curve2U = curve2Regions.back().u;
            curve2V = curve2Regions.back().v;
        }
    }
    updateCurves2Hint();
}

} // namespace Retopo
