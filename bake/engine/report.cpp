#include "bake/engine/report.h"

#include "bake/model/helpers.h"

namespace Bake {

namespace {

QString idOf(const QJsonValue& map)
{
    return map.toObject().value(QLatin1String("id")).toString();
}

QJsonArray reportedMaps(const QJsonArray& maps)
{
    QJsonArray result;
    for (const QJsonValue& map : maps)
        if (!idOf(map).startsWith(QLatin1String("__")))
            result.append(map);
    return result;
}

bool hasHighMaterialMap(const QJsonArray& maps)
{
    for (const QJsonValue& map : maps) {
        const QString id = idOf(map);
        if (id == QLatin1String("albedo") || id == QLatin1String("orm") || id == QLatin1String("lighting"))
            return true;
    }
    return false;
}

} // namespace

QJsonObject aoSamplingRecord(const QJsonArray& phaseMaps, std::int64_t queries, std::int64_t pilotQueries)
{
    QJsonObject record;
    for (const QJsonValue& value : phaseMaps) {
        const QJsonObject map = value.toObject();
        const QString mode = map.value(QLatin1String("aoSampling")).toString();
        if (mode != QLatin1String("per-texel") && mode != QLatin1String("adaptive"))
            continue;
        record = QJsonObject{{QStringLiteral("mode"), mode},
                             {QStringLiteral("map"), map.value(QLatin1String("id"))},
                             {QStringLiteral("requestedRays"), map.value(QLatin1String("rays"))},
                             {QStringLiteral("minimumRaysPerAcceptedSample"), 1},
                             {QStringLiteral("queries"), double(queries)},
                             {QStringLiteral("pilotQueries"), double(pilotQueries)},
                             {QStringLiteral("pilotInOutput"), false}};
    }
    return record;
}

QJsonObject phaseRecordJson(const PhaseRecord& phase)
{
    QJsonObject record{{QStringLiteral("maps"), reportedMaps(phase.maps)},
                       {QStringLiteral("scaleEvidence"), phase.scaleEvidence},
                       {QStringLiteral("samples"), phase.samples},
                       {QStringLiteral("hitSamples"), double(phase.hitSamples)},
                       {QStringLiteral("missSamples"), double(phase.missSamples)},
                       {QStringLiteral("backend"), phase.backend},
                       {QStringLiteral("elapsedMs"), phase.elapsedMs},
                       {QStringLiteral("gpu"), phase.gpu},
                       {QStringLiteral("aoSampling"), phase.aoSampling}};
    if (phase.filtered)
        record.insert(QStringLiteral("filterMs"), phase.filterMs);
    return record;
}

void settleBackend(QJsonObject& report, bool combined)
{
    bool gpu = false, cpu = false;
    for (const QJsonValue& value : report.value(QLatin1String("phases")).toArray()) {
        const QString backend = value.toObject().value(QLatin1String("backend")).toString();
        gpu = gpu || backend == QLatin1String("gpu") || backend == QLatin1String("mixed");
        cpu = cpu || backend == QLatin1String("cpu") || backend == QLatin1String("mixed");
    }
    QString backend = QStringLiteral("cpu"), algorithm = QStringLiteral("tarvox-cpu-reference-1");
    if (gpu && cpu) {
        backend = QStringLiteral("mixed");
        algorithm = QStringLiteral("tarvox-dxr-and-cpu-1");
    } else if (gpu) {
        backend = QStringLiteral("gpu");
        algorithm = QStringLiteral("tarvox-dxr-1");
    }
    if (report.contains(QLatin1String("selfBase"))) {
        QJsonObject selfBase = report.value(QLatin1String("selfBase")).toObject();
        selfBase.insert(QStringLiteral("backend"), backend);
        report.insert(QStringLiteral("selfBase"), selfBase);
    }
    if (combined && gpu && !cpu) {
        backend = QStringLiteral("combined");
        algorithm = QStringLiteral("tarvox-adaptive-tiles-2");
    }
    report.insert(QStringLiteral("backend"), backend);
    report.insert(QStringLiteral("algorithm"), algorithm);
}

QJsonObject bakeReport(const BakePlan& plan, const BakeRunFigures& figures)
{
    const Document& document = *plan.document;
    QJsonObject mapSamples;
    QJsonArray phases;
    int lastSamples = plan.samples;
    std::int64_t hits = 0, misses = 0;
    for (const PhaseRecord& phase : figures.phases) {
        for (const QJsonValue& map : phase.maps)
            if (!idOf(map).startsWith(QLatin1String("__")))
                mapSamples.insert(idOf(map), phase.samples);
        phases.append(phaseRecordJson(phase));
        lastSamples = phase.samples;
        hits = phase.hitSamples;
        misses = phase.missSamples;
    }
    if (!figures.derivedCurvature.isEmpty())
        phases.append(figures.derivedCurvature);

    QJsonObject report{
        {QStringLiteral("skippedGroups"), plan.skippedGroups},
        {QStringLiteral("timings"), figures.timings},
        {QStringLiteral("quality"), plan.finalQuality ? QStringLiteral("final") : QStringLiteral("preview")},
        {QStringLiteral("resolution"), plan.width},
        {QStringLiteral("width"), plan.width},
        {QStringLiteral("height"), plan.height},
        {QStringLiteral("samples"), lastSamples},
        {QStringLiteral("generalSamples"), plan.samples},
        {QStringLiteral("mapSamples"), mapSamples},
        {QStringLiteral("outsideTileTriangles"), double(figures.outsideTileTriangles)},
        {QStringLiteral("hitSamples"), double(hits)},
        {QStringLiteral("missSamples"), double(misses)},
        {QStringLiteral("inputId"), document.source.value(QLatin1String("id"))},
        {QStringLiteral("settings"), plan.settings},
        {QStringLiteral("groups"), objectsJson(document).value(QLatin1String("groups"))},
        {QStringLiteral("algorithm"), figures.gpuPath ? QStringLiteral("tarvox-dxr-1") : QStringLiteral("tarvox-cpu-reference-1")},
        {QStringLiteral("backend"), figures.gpuPath ? QStringLiteral("gpu") : QStringLiteral("cpu")},
        {QStringLiteral("requestedBackend"), plan.settings.value(QLatin1String("backend")).toString(QStringLiteral("auto"))},
        {QStringLiteral("gpu"), figures.gpu},
        {QStringLiteral("phases"), phases},
    };

    if (figures.captureScale)
        report.insert(QStringLiteral("scaleCaptureSkipped"), figures.scaleCaptureSkipped);
    if (hasHighMaterialMap(plan.maps))
        report.insert(QStringLiteral("highSurface"),
                      QJsonObject{{QStringLiteral("backend"), figures.highSurfaceBackend.isEmpty()
                                                                   ? QStringLiteral("cpu")
                                                                   : figures.highSurfaceBackend},
                                  {QStringLiteral("position"), QStringLiteral("High barycentric hit")},
                                  {QStringLiteral("albedoEncoding"), QStringLiteral("sRGB")},
                                  {QStringLiteral("ormEncoding"), QStringLiteral("linear R=occlusion G=roughness B=metallic")},
                                  {QStringLiteral("lighting"),
                                   QStringLiteral("direct diffuse irradiance/pi; High shadows; no indirect/specular")}});
    if (plan.selfBase) {
        const QJsonObject& s = plan.settings;
        report.insert(QStringLiteral("selfBase"),
                      QJsonObject{{QStringLiteral("enabled"), true},
                                  {QStringLiteral("backend"), report.value(QLatin1String("backend"))},
                                  {QStringLiteral("preparationBackend"), QStringLiteral("cpu")},
                                  {QStringLiteral("strength"), s.value(QLatin1String("selfBaseStrength")).toDouble(1.0)},
                                  {QStringLiteral("bevelWidth"), s.value(QLatin1String("selfBaseBevelWidth")).toDouble(0.001)},
                                  {QStringLiteral("bevelHardness"),
                                   s.value(QLatin1String("selfBaseBevelHardness")).toDouble(0.85)},
                                  {QStringLiteral("bevelEdges"),
                                   s.value(QLatin1String("selfBaseBevelEdges")).toString(QStringLiteral("convex"))}});
    }
    settleBackend(report, figures.combined);
    if (!figures.derivedCurvature.isEmpty())
        report.insert(QStringLiteral("curvatureSource"), QStringLiteral("final-normal-surface-derivative-1"));
    for (const char* key : {"heightMap", "aoOidn", "aoDenoise", "incrementalNormals", "adjacentNormalPadding",
                            "adjacentMapPadding", "normalSeamCorrection", "normalProjectionRepair"}) {
        const QJsonObject record = figures.finishing.value(QLatin1String(key)).toObject();
        if (!record.isEmpty())
            report.insert(QLatin1String(key), record);
    }
    if (!figures.fallbackReason.isEmpty()) {
        report.insert(QStringLiteral("fallbackReason"), figures.fallbackReason);
        report.insert(QStringLiteral("gpu"), figures.gpuDiagnostics);
        QJsonObject timings = report.value(QLatin1String("timings")).toObject();
        timings.insert(QStringLiteral("gpuAttemptMs"), double(figures.gpuAttemptMs));
        report.insert(QStringLiteral("timings"), timings);
    }
    return report;
}

void finishTimings(QJsonObject& report, double writeMs, double elapsedMs, std::int64_t gpuAttemptMs)
{
    QJsonObject timings = report.value(QLatin1String("timings")).toObject();
    timings.insert(QStringLiteral("writeMs"), writeMs);
    timings.insert(QStringLiteral("totalMs"), double(gpuAttemptMs) + elapsedMs);
    report.insert(QStringLiteral("timings"), timings);
}

QJsonObject failureReport(const QString& errorCode)
{
    if (errorCode.isEmpty())
        return {};
    return QJsonObject{{QStringLiteral("errorCode"), errorCode}};
}

QJsonObject gpuFailureReport(const QString& requestedBackend, const QString& message, const QJsonObject& diagnostics)
{
    return QJsonObject{{QStringLiteral("requestedBackend"), requestedBackend},
                       {QStringLiteral("gpuFailureReason"), message},
                       {QStringLiteral("gpu"), diagnostics}};
}

} // namespace Bake
