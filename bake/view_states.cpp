#include "bake/view_states.h"

#include "bake/model/preview_settings.h"
#include "bake/viewport.h"
#include "bake/workspace.h"
#include "ui/camera_point_transition.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QStringList>
#include <QTimer>

#include <cmath>

namespace TarvoxProject {

namespace {

bool isIntegralIn(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number == std::floor(number) && number >= low && number <= high;
}

bool isBoundedNumber(const QJsonValue& value, double bound)
{
    return value.isDouble() && std::isfinite(value.toDouble()) && std::abs(value.toDouble()) <= bound;
}

bool isBoundedVector(const QJsonValue& value, qsizetype size)
{
    if (!value.isArray() || value.toArray().size() != size)
        return false;
    for (const QJsonValue& element : value.toArray())
        if (!isBoundedNumber(element, 1e12))
            return false;
    return true;
}

} // namespace

bool isValidViewState(const QJsonObject& state)
{
    if (state.isEmpty())
        return true;
    if (state.contains(QLatin1String("bevelSelection"))) {
        const QJsonValue bevel = state.value(QLatin1String("bevelSelection"));
        if (!bevel.isObject())
            return false;
        const QJsonObject selection = bevel.toObject();
        if (!isIntegralIn(selection.value(QLatin1String("mode")), 0, 4)
            || !isIntegralIn(selection.value(QLatin1String("shape")), 0, 2))
            return false;
        const QJsonValue edges = selection.value(QLatin1String("edges"));
        if (!edges.isArray() || edges.toArray().size() > 1000000)
            return false;
        for (const QJsonValue& edge : edges.toArray())
            if (!edge.isString() || edge.toString().size() > 32)
                return false;
    }
    for (const char* key : {"yaw", "pitch", "distance", "radius", "lightYaw", "lightPitch", "cageOpacity", "mapZoom"})
        if (!isBoundedNumber(state.value(QLatin1String(key)), 1e18))
            return false;
    for (const char* key : {"distance", "radius", "mapZoom"})
        if (!(state.value(QLatin1String(key)).toDouble() > 0.0))
            return false;
    return isBoundedVector(state.value(QLatin1String("pivot")), 3)
           && isBoundedVector(state.value(QLatin1String("mapPan")), 2);
}

QJsonObject normalizePreviewSettings(const QJsonObject& settings)
{
    QJsonObject result = Bake::defaultPreviewSettings();
    for (const QString& key : result.keys()) {
        const QJsonValue value = settings.value(key);
        if (!Bake::isValidPreviewSetting(key, value))
            continue;
        // Colours are kept in one spelling: "#" and six lower-case hexadecimal digits.
        result.insert(key, key == QLatin1String("baseColor") ? QJsonValue(QColor::fromString(value.toString()).name(QColor::HexRgb))
                                                             : value);
    }
    return result;
}

QJsonObject bakeViewToJson(const Bake::Viewport& viewport)
{
    return QJsonObject{
        {QStringLiteral("bevelSelection"), viewport.bevelSelectionJson()},
        {QStringLiteral("yaw"), double(viewport.yaw)},
        {QStringLiteral("pitch"), double(viewport.pitch)},
        {QStringLiteral("distance"), double(viewport.distance)},
        {QStringLiteral("radius"), double(viewport.radius)},
        {QStringLiteral("pivot"),
         QJsonArray{double(viewport.pivot.x()), double(viewport.pivot.y()), double(viewport.pivot.z())}},
        {QStringLiteral("lightYaw"), double(viewport.lightYaw)},
        {QStringLiteral("lightPitch"), double(viewport.lightPitch)},
        {QStringLiteral("viewName"), viewport.viewName},
        {QStringLiteral("showCage"), viewport.showCage},
        {QStringLiteral("cageOpacity"), double(viewport.cageOpacity)},
        {QStringLiteral("mapName"), viewport.mapName},
        {QStringLiteral("mapZoom"), double(viewport.mapZoom)},
        {QStringLiteral("mapPan"), QJsonArray{viewport.mapPan.x(), viewport.mapPan.y()}},
    };
}

void bakeViewFromJson(Bake::Viewport& viewport, const QJsonObject& state)
{
    viewport.cameraTransition->stop();
    if (state.isEmpty())
        return;
    viewport.setStandardView(state.value(QLatin1String("viewName")).toString(QStringLiteral("Perspective")));
    const auto number = [&](const char* key) { return float(state.value(QLatin1String(key)).toDouble(0.0)); };
    const auto element = [&](const char* key, qsizetype index) {
        return state.value(QLatin1String(key)).toArray().at(index).toDouble(0.0);
    };
    viewport.yaw = number("yaw");
    viewport.pitch = number("pitch");
    viewport.distance = number("distance");
    viewport.radius = number("radius");
    viewport.pivot = QVector3D(float(element("pivot", 0)), float(element("pivot", 1)), float(element("pivot", 2)));
    viewport.lightYaw = number("lightYaw");
    viewport.lightPitch = number("lightPitch");
    viewport.showCage = state.value(QLatin1String("showCage")).toBool(false);
    viewport.cageOpacity = number("cageOpacity");
    viewport.mapName = state.value(QLatin1String("mapName")).toString();
    viewport.mapZoom = number("mapZoom");
    viewport.mapPan = QPointF(element("mapPan", 0), element("mapPan", 1));
    viewport.restoreBevelSelection(state.value(QLatin1String("bevelSelection")).toObject());
    viewport.markDirty();
}

QJsonObject bakeUiStateToJson(const Bake::Workspace& workspace)
{
    const Bake::Viewport* viewport = workspace.viewport.data();
    QStringList selected(workspace.selectedObjectIds.begin(), workspace.selectedObjectIds.end());
    selected.sort(); // a set has no order of its own; a stable one keeps saved files comparable
    return QJsonObject{
        {QStringLiteral("previewSettings"),
         viewport ? viewport->previewSettings : normalizePreviewSettings(QJsonObject())},
        {QStringLiteral("highLightingPreview"), viewport && viewport->highLightingPreview},
        {QStringLiteral("layerSelection"), workspace.layerSelection},
        {QStringLiteral("layerPart"), workspace.layerPart},
        {QStringLiteral("viewport"), viewport ? bakeViewToJson(*viewport) : QJsonObject()},
        {QStringLiteral("selectedObjects"), QJsonArray::fromStringList(selected)},
        {QStringLiteral("selectedObject"), workspace.selectedObject},
        {QStringLiteral("selectedGroup"), workspace.selectedGroup},
        {QStringLiteral("kind"), workspace.kind},
        {QStringLiteral("resultsStale"), workspace.resultsStale || workspace.sourceRebakePending},
        {QStringLiteral("sourceRebakePending"), workspace.sourceRebakePending},
        {QStringLiteral("manualMapsReady"), workspace.manualMapsReady},
        {QStringLiteral("surfaceUVStale"), workspace.surfaceUVStale},
        {QStringLiteral("surfaceView"), workspace.surfaceView},
        {QStringLiteral("materialView"), workspace.materialView},
        {QStringLiteral("selectedMap"), workspace.selectedMap},
        {QStringLiteral("mapStates"), workspace.mapStates},
    };
}

void restoreBakeUiState(Bake::Workspace& workspace, std::shared_ptr<Bake::Document> document,
                        QHash<QString, QImage> bakedMaps, const QJsonObject& state)
{
    const auto flag = [&](const char* key, bool fallback) { return state.value(QLatin1String(key)).toBool(fallback); };
    const auto text = [&](const char* key, const QString& fallback = QString()) {
        return state.value(QLatin1String(key)).toString(fallback);
    };
    Bake::Viewport* viewport = workspace.viewport.data();

    workspace.pendingResults.clear();

    if (viewport) {
        viewport->previewSettings = normalizePreviewSettings(state.value(QLatin1String("previewSettings")).toObject());
        viewport->highLightingPreview = flag("highLightingPreview", false);
    }
    workspace.resetPreviewCaches();

    workspace.layerSelection = text("layerSelection");
    workspace.layerPart = text("layerPart", QStringLiteral("effect"));

    // Back to idle: nothing that belonged to the previous document may apply to the new one. A
    // running job sees its cancel flag, and its result no longer matches the job generation.
    if (viewport)
        viewport->finishPaintStroke(false);
    workspace.liveBakeTimer->stop();
    workspace.interactivePending = false;
    workspace.interactiveApplyResult = false;
    if (workspace.jobCancel)
        workspace.jobCancel->store(true);
    ++workspace.jobGeneration;
    workspace.partialMaps.clear();
    workspace.mapPreviews.clear();
    workspace.bakingMapIds.clear();
    workspace.bakeProgress = -1.0;
    workspace.pendingLiveMaps.clear();
    workspace.pendingLiveGeneration = 0;
    workspace.pendingLiveResultsStale = false;

    workspace.document = std::move(document);
    workspace.bakedMaps = std::move(bakedMaps);
    workspace.manualMapsReady = !workspace.bakedMaps.isEmpty() && flag("manualMapsReady", true);
    if (viewport)
        viewport->setDocument(workspace.document);

    workspace.selectedObjectIds.clear();
    for (const QJsonValue& id : state.value(QLatin1String("selectedObjects")).toArray())
        if (id.isString())
            workspace.selectedObjectIds.insert(id.toString());
    workspace.selectedObject = text("selectedObject");
    workspace.selectedGroup = text("selectedGroup");
    workspace.kind = text("kind", QStringLiteral("baker"));

    workspace.sourceRebakePending = workspace.document && flag("sourceRebakePending", false);
    workspace.resultsStale = workspace.sourceRebakePending || flag("resultsStale", false);
    workspace.surfaceUVStale = flag("surfaceUVStale", false);
    workspace.surfaceView = flag("surfaceView", false);
    workspace.materialView = flag("materialView", false);
    workspace.selectedMap = text("selectedMap");
    workspace.mapStates = state.value(QLatin1String("mapStates")).toObject();

    if (viewport) {
        viewport->selectedObjectIds = workspace.selectedObjectIds;
        viewport->selectedObjectId = workspace.selectedObject;
        bakeViewFromJson(*viewport, state.value(QLatin1String("viewport")).toObject());
        viewport->setDisplayedMap(viewport->mapName, workspace.bakedMaps.value(viewport->mapName));
        if (viewport->highLightingPreview && workspace.workbench)
            workspace.workbench->applyViewModeImmediately();
    }

    workspace.statusCode = QStringLiteral("ok");
    workspace.statusMessage = QStringLiteral("Project restored");
    workspace.refreshDisplayMaps();
    workspace.refresh(false);
}

} // namespace TarvoxProject
