#include "bake/engine/plan.h"

#include "bake/engine/denoiser_runtime.h"
#include "bake/engine/export_names.h"
#include "bake/engine/finishing_services.h"
#include "bake/engine/inputs.h"
#include "bake/model/helpers.h"
#include "bake/model/settings.h"
#include "geometry/geometry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace Bake {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

QString idOf(const QJsonObject& map)
{
    return map.value(QLatin1String("id")).toString();
}

bool isOneOf(const QString& id, std::initializer_list<const char*> ids)
{
    for (const char* candidate : ids)
        if (id == QLatin1String(candidate))
            return true;
    return false;
}

bool isHighMaterialMap(const QString& id)
{
    return isOneOf(id, {"albedo", "orm", "lighting"});
}

bool isCurvatureMap(const QString& id)
{
    return isOneOf(id, {"curvature", "convex", "concave"});
}

bool hasMap(const QJsonArray& maps, const QString& id)
{
    for (const QJsonValue& value : maps)
        if (idOf(value.toObject()) == id)
            return true;
    return false;
}

// A whole number from the settings; a missing key reads as the default.
bool readWhole(const QJsonObject& settings, const char* key, int fallback, int& out)
{
    const QJsonValue value = settings.value(QLatin1String(key));
    if (value.isUndefined()) {
        out = fallback;
        return true;
    }
    const double number = value.toDouble(std::nan(""));
    if (!std::isfinite(number) || std::floor(number) != number || std::abs(number) > 1e9)
        return false;
    out = static_cast<int>(number);
    return true;
}

double number(const QJsonObject& object, const char* key, double fallback)
{
    return object.value(QLatin1String(key)).toDouble(fallback);
}

QMatrix4x4 rotation(double x, double y, double z)
{
    QMatrix4x4 matrix;
    matrix.rotate(static_cast<float>(z), 0.0f, 0.0f, 1.0f);
    matrix.rotate(static_cast<float>(y), 0.0f, 1.0f, 0.0f);
    matrix.rotate(static_cast<float>(x), 1.0f, 0.0f, 0.0f);
    return matrix;
}

int scaled(int size, double scale)
{
    return std::max(1, static_cast<int>(std::lround(size * scale)));
}

struct StatusState {
    QMutex mutex;
    MapStatusFunction callback;
    QSet<QString> hidden;
};

} // namespace

bool isDenoisedMap(const QJsonObject& map)
{
    const QString id = idOf(map);
    if (id == QLatin1String("ao_oidn"))
        return true;
    return isOneOf(id, {"ambient_occlusion", "contact_ao", "mixed_ao"})
           && map.value(QLatin1String("denoise")).toBool(false);
}

bool isOcclusionRayMap(const QJsonObject& map)
{
    return isOneOf(idOf(map), {"ambient_occlusion", "contact_ao", "mixed_ao", "thickness"});
}

MapStatusFunction serializedMapStatus(MapStatusFunction mapStatus, const QStringList& hiddenIds)
{
    if (!mapStatus)
        return {};
    auto state = std::make_shared<StatusState>();
    state->callback = std::move(mapStatus);
    for (const QString& id : hiddenIds)
        state->hidden.insert(id);
    return [state](const QString& id, const QString& status, QImage image) {
        if (state->hidden.contains(id))
            return;
        QMutexLocker locker(&state->mutex);
        state->callback(id, status, std::move(image));
    };
}

BakePlan planBake(const BakeRequest& request)
{
    QElapsedTimer timer;
    timer.start();
    if (!request.document)
        fail(QStringLiteral("No Bake document"));
    const Document& source = *request.document;
    BakePlan plan;
    plan.settings = source.settings;
    const QJsonObject& settings = plan.settings;

    if (source.layers)
        fail(QStringLiteral("Bake layer evaluation is not connected yet; authored layers were preserved."));

    // Size and samples.
    plan.quality = settings.value(QLatin1String("quality")).toString();
    plan.finalQuality = plan.quality == QLatin1String("final");
    const bool custom = settings.value(QLatin1String("resolutionMode")).toString() == QLatin1String("custom");
    int width = 0, height = 0, samples = 0;
    bool valid = custom ? readWhole(settings, "resolutionWidth", 1024, width)
                              && readWhole(settings, "resolutionHeight", 1024, height)
                        : readWhole(settings, "resolution", 1024, width);
    if (!custom)
        height = width;
    valid = valid && readWhole(settings, "samples", 32, samples);
    const int minimum = source.bakeGroupNames.isEmpty() ? 16 : 1;
    if (!valid || width < minimum || height < minimum || width > 8192 || height > 8192 || samples < 1 || samples > 256)
        fail(QStringLiteral("Invalid resolution or sample count"));

    for (const Document::Group& group : source.groups)
        if (group.enabled && group.bevel.enabled)
            plan.bevel = true;
    if (!plan.finalQuality) {
        const int target = plan.quality == QLatin1String("retopo-preview") ? 2048 : plan.bevel ? 512 : 256;
        const double scale = std::min(1.0, double(target) / std::max(width, height));
        width = scaled(width, scale);
        height = scaled(height, scale);
        samples = plan.bevel ? std::min(samples, 4) : 1;
    }
    plan.width = width;
    plan.height = height;
    plan.samples = samples;

    // Output folder.
    plan.outputFolder = settings.value(QLatin1String("output")).toString();
    if (plan.outputFolder.trimmed().isEmpty() && !source.path.isEmpty())
        plan.outputFolder = QFileInfo(source.path).absolutePath();
    if (request.exportMaps && plan.finalQuality) {
        if (isInsideTransferCache(plan.outputFolder))
            fail(QStringLiteral("Choose an output folder outside the temporary bridge cache before exporting maps"));
        if (plan.outputFolder.trimmed().isEmpty() || !QFileInfo(plan.outputFolder).isDir())
            fail(QStringLiteral("Choose an output folder or save/import the Bake project first"));
    }

    // Enabled maps.
    QSet<QString> suffixes;
    for (const QJsonValue& value : settings.value(QLatin1String("maps")).toArray()) {
        const QJsonObject map = value.toObject();
        if (!map.value(QLatin1String("enabled")).toBool(false))
            continue;
        const QString suffix = map.value(QLatin1String("suffix")).toString();
        const QString folded = suffix.toCaseFolded();
        if (suffix.isEmpty() || suffix.contains(QLatin1Char('/')) || suffix.contains(QLatin1Char('\\'))
            || suffixes.contains(folded))
            fail(QStringLiteral("Map filenames must be unique and cannot contain path separators"));
        suffixes.insert(folded);
        plan.userMaps.append(map);
    }
    if (plan.userMaps.isEmpty())
        fail(QStringLiteral("Enable at least one map"));
    plan.maps = plan.userMaps;

    // The UV seam steps come with the map evaluation, which every bake needs (the driver refuses a bake
    // without it); AO denoising also needs its runtime and is checked below.
    const FinishingServices services = finishingServices();

    QStringList hidden;
    for (const QJsonValue& value : plan.maps)
        plan.denoised = plan.denoised || isDenoisedMap(value.toObject());
    if (plan.denoised) {
        denoiserRuntime();
        if (!services.denoiseAmbientOcclusion)
            fail(QStringLiteral("AO denoising is not available in this build"));
        hidden.append(QString::fromLatin1(aoGuideMapId()));
    }

    // Curvature of Self groups is derived from the finished normal map, which is baked if not asked for.
    bool anySelf = false;
    for (const Document::Group& group : source.groups)
        anySelf = anySelf || (group.enabled && group.usesSelfSource());
    if (request.deriveCurvatureFromNormals && anySelf) {
        bool curvature = false;
        for (const QJsonValue& value : plan.maps)
            curvature = curvature || isCurvatureMap(idOf(value.toObject()));
        if (curvature && !hasMap(plan.maps, QStringLiteral("normal_base"))) {
            QJsonObject normal;
            bool found = false;
            for (const QJsonValue& value : settings.value(QLatin1String("maps")).toArray())
                if (idOf(value.toObject()) == QLatin1String("normal_base")) {
                    normal = value.toObject();
                    found = true;
                }
            if (!found)
                normal = settingsJson().value(QLatin1String("maps")).toArray().first().toObject();
            normal.insert(QStringLiteral("enabled"), true);
            plan.maps.append(normal);
            plan.auxiliaryNormal = true;
            hidden.append(QStringLiteral("normal_base"));
        }
    }
    plan.mapStatus = serializedMapStatus(request.mapStatus, hidden);

    for (const QJsonValue& value : plan.maps) {
        const QJsonObject map = value.toObject();
        if (idOf(map) != QLatin1String("height"))
            continue;
        for (const char* key : {"positiveDistance", "negativeDistance"}) {
            const double distance = number(map, key, 0.01);
            if (!std::isfinite(distance) || distance < 1e-9 || distance > 1e6)
                fail(QStringLiteral("Invalid Height distance range"));
        }
    }

    // Raster budget, in 64 bits: 8192 x 8192 texels of many maps overflow 32.
    plan.bytesPerTexel = 16 * std::int64_t(plan.maps.size()) + 96 + (plan.denoised ? 64 : 0);
    const std::int64_t budget = plan.denoised ? denoisedRasterBudget : rasterBudget;
    if (std::int64_t(plan.width) * plan.height * plan.bytesPerTexel > budget)
        fail(QStringLiteral("Bake exceeds the 3 GiB raster budget; reduce resolution"));

    // Groups: the states are written into this bake's own copy of the document.
    plan.document = std::make_shared<Document>(source);
    Document& document = *plan.document;
    bool usable = false;
    for (Document::Group& group : document.groups) {
        bool high = false, low = false;
        for (const Document::Object& object : document.objects) {
            if (object.group != group.name || !object.mesh || object.mesh->triangleCount < 1)
                continue;
            high = high || object.role == QLatin1String("high");
            low = low || object.role == QLatin1String("low");
        }
        if (!high && !group.usesSelfSource())
            low = false;
        if (!low) {
            group.status = QStringLiteral("incomplete");
            group.reason = high ? QStringLiteral("Missing Low") : QStringLiteral("Missing High");
            if (group.enabled)
                plan.skippedGroups.append(QJsonObject{{QStringLiteral("group"), group.name},
                                                      {QStringLiteral("reason"), group.reason}});
        } else if (group.enabled) {
            usable = true;
            if (group.usesSelfSource()) {
                group.status = QStringLiteral("ready");
                group.reason = QStringLiteral("Self source");
            }
        }
    }
    if (!usable)
        fail(QStringLiteral("No enabled bake groups with both High and Low geometry (or Self source with Low)"));
    if (request.progress && !plan.skippedGroups.isEmpty())
        request.progress(QStringLiteral("Skipping %1 incomplete bake group(s)").arg(plan.skippedGroups.size()));

    for (const Document::Object& object : document.objects) {
        const Document::Group* group = document.groupOf(object);
        if (!group || !group->enabled || group->status == QLatin1String("incomplete"))
            continue;
        if (object.role == QLatin1String("low") && (!object.mesh || object.mesh->uvView.isEmpty()))
            fail(object.name + QStringLiteral(": no UV layer"));
        if (object.role == QLatin1String("cage"))
            fail(QStringLiteral("Custom cage import is not yet supported; remove the cage object from this transfer and use Manual Offset"));
    }

    bool highMaterial = false;
    for (const QJsonValue& value : plan.maps)
        highMaterial = highMaterial || isHighMaterialMap(idOf(value.toObject()));
    if (highMaterial && anySelf)
        fail(QStringLiteral("High material and lighting maps require High geometry; Self is not a High source"));
    {
        QElapsedTimer materials;
        materials.start();
        plan.highMaterials = std::make_shared<const HighMaterialLists>(
            prepareHighMaterials(*plan.document, plan.maps, request.cancel));
        plan.highMaterialPrepareMs = double(materials.nsecsElapsed()) / 1000000.0;
    }
    if (hasMap(plan.maps, QStringLiteral("lighting")))
        plan.lights = lightsFromJson(settings.value(QLatin1String("lights")).toArray());

    plan.checkUvOverlap = settings.value(QLatin1String("checkUvOverlap")).toBool(false);
    plan.backend = settings.value(QLatin1String("backend")).toString(QStringLiteral("auto"));
    if (!isOneOf(plan.backend, {"auto", "gpu", "cpu", "combined"}))
        fail(QStringLiteral("Invalid Bake backend"));
    // A cleanup reference forces the self base although no group bakes from itself.
    plan.selfBase = settings.value(QLatin1String("selfBaseEnabled")).toBool(true) && (anySelf || document.selfBaseForced);

    for (const Document::Group& group : document.groups) {
        QVector3D minimum(1e30f, 1e30f, 1e30f), maximum(-1e30f, -1e30f, -1e30f);
        bool any = false;
        for (const Document::Object& object : document.objects) {
            if (object.group != group.name
                || (object.role != QLatin1String("high") && object.role != QLatin1String("low")))
                continue;
            any = true;
            for (int k = 0; k < 3; ++k) {
                minimum[k] = std::min(minimum[k], object.boundsMin[k]);
                maximum[k] = std::max(maximum[k], object.boundsMax[k]);
            }
        }
        const float half = any ? Retopo::Bounds{minimum, maximum}.halfDiagonal() : 0.0f;
        plan.groupScale.insert(group.name, std::max(1e-5f, half));
    }
    plan.timings.insert(QStringLiteral("highMaterialPrepareMs"), plan.highMaterialPrepareMs);
    return plan;
}

void completePlan(BakePlan& plan, const BakeRequest& request)
{
    const QJsonObject& settings = plan.settings;
    const Document& document = *plan.document;

    QMatrix4x4 global = rotation(number(settings, "mapRotationX", 0), number(settings, "mapRotationY", 0),
                                 number(settings, "mapRotationZ", 0));
    if (settings.value(QLatin1String("mapSpace")).toString(QStringLiteral("marmoset")) == QLatin1String("marmoset"))
        global.rotate(-90.0f, 1.0f, 0.0f, 0.0f);

    MapSpaceContext& space = plan.mapSpace;
    space.document = plan.document;
    space.positionExtent = std::max(1e-6f, Retopo::Bounds{document.boundsMin, document.boundsMax}.halfDiagonal());
    if (hasMap(plan.maps, QStringLiteral("position")))
        space.positionExtent = boundingRadius(document, request.cancel);
    for (const QJsonValue& value : plan.maps) {
        const QJsonObject map = value.toObject();
        const QString id = idOf(map);
        QMatrix4x4 matrix = rotation(number(map, "rotationX", 0), number(map, "rotationY", 0), number(map, "rotationZ", 0));
        const QString coordinates = map.value(QLatin1String("coordinateSpace")).toString(QStringLiteral("inherit"));
        if (coordinates == QLatin1String("inherit"))
            matrix = matrix * global;
        else if (coordinates == QLatin1String("marmoset"))
            matrix.rotate(-90.0f, 1.0f, 0.0f, 0.0f);
        space.matrices.insert(id, matrix);
        if (id == QLatin1String("position"))
            space.sphereNormalization =
                map.value(QLatin1String("normalization")).toString(QStringLiteral("surface-sphere"))
                == QLatin1String("surface-sphere");
        if (id == QLatin1String("world_space_normals"))
            space.flipSigns = QVector3D(map.value(QLatin1String("flipX")).toBool() ? -1.0f : 1.0f,
                                        map.value(QLatin1String("flipY")).toBool() ? -1.0f : 1.0f,
                                        map.value(QLatin1String("flipZ")).toBool() ? -1.0f : 1.0f);
    }

    const double previewScale = std::min(1.0, 512.0 / std::max(plan.width, plan.height));
    plan.previewWidth = scaled(plan.width, previewScale);
    plan.previewHeight = scaled(plan.height, previewScale);
    if (request.partialMaps)
        for (const QJsonValue& value : plan.maps) {
            QImage preview(plan.previewWidth, plan.previewHeight, QImage::Format_RGBA8888);
            preview.fill(Qt::transparent);
            plan.previewImages.insert(idOf(value.toObject()), preview);
        }
    if (plan.mapStatus)
        for (const QJsonValue& value : plan.maps)
            plan.mapStatus(idOf(value.toObject()), QStringLiteral("Waiting"), QImage());

    // Phases: each map goes to the first list whose rule it meets.
    enum List { VertexColor, AoOidn, SampledAo, HighMaterial, AoFamily, Thickness, Height, General, ListCount };
    QJsonArray lists[ListCount];
    for (const QJsonValue& value : plan.maps) {
        const QJsonObject map = value.toObject();
        const QString id = idOf(map);
        const QString sampling = map.value(QLatin1String("aoSampling")).toString();
        List list = General;
        if (id == QLatin1String("id") && map.value(QLatin1String("overrideSamples")).toBool(true))
            list = VertexColor;
        else if (id == QLatin1String("ao_oidn"))
            list = AoOidn;
        else if (id == QLatin1String("ambient_occlusion")
                 && (sampling == QLatin1String("per-texel") || sampling == QLatin1String("adaptive")))
            list = SampledAo;
        else if (isHighMaterialMap(id))
            list = HighMaterial;
        else if (isOneOf(id, {"ambient_occlusion", "contact_ao", "mixed_ao"}))
            list = AoFamily;
        else if (id == QLatin1String("thickness"))
            list = Thickness;
        else if (id == QLatin1String("height"))
            list = Height;
        lists[list].append(map);
    }
    const QJsonObject guide{{QStringLiteral("id"), QString::fromLatin1(aoGuideMapId())},
                            {QStringLiteral("enabled"), true},
                            {QStringLiteral("flipX"), false},
                            {QStringLiteral("flipY"), false},
                            {QStringLiteral("flipZ"), false}};
    plan.phases.clear();
    for (List list : {General, AoFamily, Thickness, HighMaterial, Height, SampledAo, AoOidn, VertexColor}) {
        if (lists[list].isEmpty())
            continue;
        BakePhase phase;
        bool denoised = false;
        for (const QJsonValue& value : lists[list])
            denoised = denoised || isDenoisedMap(value.toObject());
        if (denoised)
            phase.maps.append(guide);
        for (const QJsonValue& value : lists[list])
            phase.maps.append(value);
        phase.samples = plan.samples;
        if (list == VertexColor) {
            const QJsonValue value = lists[list].first().toObject().value(QLatin1String("samples"));
            const double count = value.isUndefined() ? 1.0 : value.toDouble(std::nan(""));
            if (!std::isfinite(count) || std::floor(count) != count || count < 1 || count > 256)
                fail(QStringLiteral("Invalid Vertex Color sample override"));
            phase.samples = static_cast<int>(count);
            if (!plan.finalQuality)
                phase.samples = std::min(phase.samples, plan.bevel ? 4 : 1);
        }
        plan.phases.push_back(std::move(phase));
    }
}

} // namespace Bake
