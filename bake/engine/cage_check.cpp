#include "bake/engine/cage_check.h"

#include "bake/engine/driver.h"
#include "bake/engine/preparation_services.h"
#include "bake/engine/udim_coverage.h"
#include "bake/model/helpers.h"
#include "bake/model/settings.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace Bake {

namespace {

constexpr int kMaxRetries = 20;
constexpr int kRetriesWithoutBest = 5;
constexpr int kMaxTightening = 5;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Probe {
    bool udim = false;
    QSet<int> excluded;
    int width = 1;
    int height = 1;
    int samples = 1;
};

Probe probeSettings(const QJsonObject& settings)
{
    Probe probe;
    probe.udim = settings.value(QLatin1String("udimEnabled")).toBool(false);
    for (const QJsonValue& value : settings.value(QLatin1String("excludedUdimIds")).toArray())
        probe.excluded.insert(value.toInt());
    double W = 512.0, H = 512.0;
    if (settings.value(QLatin1String("resolutionMode")).toString() == QLatin1String("custom")) {
        W = settings.value(QLatin1String("resolutionWidth")).toDouble(512.0);
        H = settings.value(QLatin1String("resolutionHeight")).toDouble(512.0);
    } else {
        W = H = settings.value(QLatin1String("resolution")).toDouble(512.0);
    }
    probe.samples = int(std::clamp(settings.value(QLatin1String("samples")).toDouble(1.0), 1.0, 8.0));
    const double s = std::min(1.0, 256.0 / std::max(W, H));
    // std::round keeps halves away from zero.
    probe.width = int(std::max(1.0, std::round(W * s)));
    probe.height = int(std::max(1.0, std::round(H * s)));
    return probe;
}

bool checkable(const Document& document, const Document::Group& group)
{
    if (group.usesSelfSource() || !group.enabled || group.mode != QLatin1String("auto")
        || group.status == QLatin1String("incomplete"))
        return false;
    for (const Document::Object& object : document.objects)
        if (object.group == group.name && (object.role == QLatin1String("cage") || object.customCage))
            return false;
    return true;
}

// A copy in which only the group at `index` bakes, with the other active groups still counted as part of
// the scene (and sizes below 16 texels allowed).
std::shared_ptr<Document> scopedCopy(const Document& document, std::size_t index, const QStringList& active)
{
    auto copy = std::make_shared<Document>(document);
    copy->bakeGroupNames = active;
    for (std::size_t g = 0; g < copy->groups.size(); ++g)
        copy->groups[g].enabled = g == index;
    return copy;
}

// Whether the group's Lows put some finite triangle into the 0..1 tile: islands that the probe misses
// there are too small, not misplaced.
bool hasTriangleInFirstTile(const Document& document, const QString& group, const CancelFlag& cancel)
{
    for (const Document::Object& object : document.objects) {
        if (object.group != group || object.role != QLatin1String("low") || !object.mesh
            || object.mesh->uvView.isEmpty())
            continue;
        for (std::uint32_t t = 0; t < object.mesh->triangleCount; ++t) {
            if (t % 1024 == 0)
                throwIfCanceled(cancel);
            const UvTriangle uv = triangleCornerUvs(*object.mesh, t);
            bool finite = true;
            for (const QPointF& p : uv)
                finite = finite && std::isfinite(p.x()) && std::isfinite(p.y());
            if (finite && uvTriangleFitsTile(uv, 0, 0))
                return true;
        }
    }
    return false;
}

double groupHalfDiagonal(const Document& document, const QString& group)
{
    QVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
    bool any = false;
    for (const Document::Object& object : document.objects) {
        if (object.group != group)
            continue;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], object.boundsMin[k]);
            high[k] = std::max(high[k], object.boundsMax[k]);
        }
        any = true;
    }
    for (int k = 0; k < 3; ++k)
        any = any && low[k] <= high[k];
    return any ? 0.5 * double((high - low).length()) : 0.0;
}

QJsonArray tileArray(const QList<int>& tiles)
{
    QJsonArray array;
    for (int tile : tiles)
        array.append(tile);
    return array;
}

QJsonArray tileArray(const std::set<int>& tiles)
{
    QJsonArray array;
    for (int tile : tiles)
        array.append(tile);
    return array;
}

void report(const ProgressFunction& progress, const QString& text)
{
    if (progress)
        progress(text);
}

} // namespace

QJsonArray checkAutoCages(Document& document, const CancelFlag& cancel, const ProgressFunction& progress,
                          const std::shared_ptr<RayScene::Cache>& cache)
{
    QStringList active;
    for (const Document::Group& group : document.groups)
        if (group.enabled && group.status != QLatin1String("incomplete"))
            active.append(group.name);
    const Probe probe = probeSettings(document.settings);
    QJsonObject probeMap = settingsJson().value(QLatin1String("maps")).toArray().first().toObject();
    probeMap.insert(QStringLiteral("enabled"), true);

    QJsonArray entries;
    for (std::size_t g = 0; g < document.groups.size(); ++g) {
        throwIfCanceled(cancel);
        if (!checkable(document, document.groups[g]))
            continue;
        const QString name = document.groups[g].name;

        // The tiles each attempt bakes; without UDIM one bake on the document's own UV window.
        QList<int> tiles;
        if (probe.udim) {
            const UdimCoverage coverage = checkUdimCoverage(*scopedCopy(document, g, active), cancel);
            if (!coverage.issues.isEmpty()) {
                const UdimIssue& issue = coverage.issues.first();
                fail(QStringLiteral("Invalid UDIM coverage in %1, triangle %2: %3")
                         .arg(issue.group, QString::number(issue.triangle), issue.message));
            }
            if (coverage.tiles.isEmpty())
                fail(QStringLiteral("No Low UV coverage in supported UDIM tiles"));
            for (int tile : coverage.tiles)
                if (!probe.excluded.contains(tile))
                    tiles.append(tile);
            if (tiles.isEmpty()) {
                entries.append(QJsonObject{{QStringLiteral("group"), name},
                                           {QStringLiteral("status"), QStringLiteral("skipped")},
                                           {QStringLiteral("code"), QStringLiteral("UDIM_NO_SELECTED_TILES")},
                                           {QStringLiteral("checked"), false},
                                           {QStringLiteral("offset"), document.groups[g].offset},
                                           {QStringLiteral("udimTiles"), QJsonArray()}});
                continue;
            }
        } else {
            tiles.append(0);
        }

        const double initial = document.groups[g].offset;
        const double minimum = std::max(document.groups[g].minOffset, 0.0);
        int retries = 0, bestRetry = 0, tightening = 0;
        double bestOffset = initial, bestMisses = std::numeric_limits<double>::infinity(), bestHits = 0.0;
        double lowerBound = minimum;
        QJsonArray attempts;
        std::set<int> unsampled;
        int tolerableFirstTile = -1; // -1 unknown, else whether the no-UDIM tolerance holds

        while (true) {
            throwIfCanceled(cancel);
            const QString label =
                tightening == 0
                    ? QStringLiteral("Auto Cage quality: %1 | retry %2/%3")
                          .arg(name, QString::number(retries), QString::number(kMaxRetries))
                    : QStringLiteral("Auto Cage quality: %1 | checking smaller offset %2")
                          .arg(name, QString::number(tightening));
            report(progress, label);

            const std::shared_ptr<Document> attemptDocument = scopedCopy(document, g, active);
            QJsonObject& settings = attemptDocument->settings;
            settings.insert(QStringLiteral("maps"), QJsonArray{probeMap});
            settings.insert(QStringLiteral("quality"), QStringLiteral("final"));
            settings.insert(QStringLiteral("resolutionMode"), QStringLiteral("custom"));
            settings.insert(QStringLiteral("resolutionWidth"), probe.width);
            settings.insert(QStringLiteral("resolutionHeight"), probe.height);
            settings.insert(QStringLiteral("samples"), probe.samples);

            double hits = 0.0, misses = 0.0, reusedTrees = 0.0;
            bool gpuReused = true;
            int unsampledNow = 0;
            for (int tile : tiles) {
                throwIfCanceled(cancel);
                auto tileDocument = std::make_shared<Document>(*attemptDocument);
                QString tileLabel = label;
                if (probe.udim) {
                    tileDocument->uvTileOffsetU = float((tile - 1001) % 10);
                    tileDocument->uvTileOffsetV = float((tile - 1001) / 10);
                    tileLabel += QStringLiteral(" | UDIM %1").arg(tile);
                }
                ProgressFunction forward;
                if (progress)
                    forward = [progress, tileLabel](const QString& text) {
                        progress(tileLabel + QStringLiteral(" | ") + text);
                    };
                const Result result = bakeImpl(tileDocument, cancel, forward, cache, QString(), 0, {}, {}, false,
                                               QJsonObject(), false);
                if (result.message.isEmpty()) {
                    hits += result.info.value(QLatin1String("hitSamples")).toDouble(0.0);
                    misses += result.info.value(QLatin1String("missSamples")).toDouble(0.0);
                    gpuReused = gpuReused
                                && result.info.value(QLatin1String("gpu")).toObject()
                                       .value(QLatin1String("gpuCacheReused")).toBool(false);
                    reusedTrees = std::max(reusedTrees, result.info.value(QLatin1String("timings")).toObject()
                                                            .value(QLatin1String("reusedHighTrees")).toDouble(0.0));
                    continue;
                }
                bool tolerated = false;
                if (result.info.value(QLatin1String("errorCode")).toString() == QLatin1String("UV_NO_SAMPLE_COVERAGE")) {
                    if (probe.udim) {
                        tolerated = true;
                    } else {
                        if (tolerableFirstTile < 0)
                            tolerableFirstTile = hasTriangleInFirstTile(document, name, cancel) ? 1 : 0;
                        tolerated = tolerableFirstTile == 1;
                    }
                }
                if (!tolerated)
                    fail(result.message);
                ++unsampledNow;
                if (probe.udim)
                    unsampled.insert(tile);
            }

            Document::Group& group = document.groups[g];
            if (unsampledNow == int(tiles.size())) {
                group.offset = initial;
                group.status = QStringLiteral("uv-warning");
                group.coverage = 0.0;
                group.reason = QStringLiteral("UV islands are too small for the Auto Cage quality probe. Cage retained; "
                                              "projection quality is unverified. Enlarge the islands or inspect them "
                                              "before baking.");
                QJsonObject entry{{QStringLiteral("group"), name},
                                  {QStringLiteral("width"), probe.width},
                                  {QStringLiteral("height"), probe.height},
                                  {QStringLiteral("samples"), probe.samples},
                                  {QStringLiteral("status"), QStringLiteral("warning")},
                                  {QStringLiteral("code"), QStringLiteral("UV_PROBE_NO_SAMPLES")},
                                  {QStringLiteral("checked"), false},
                                  {QStringLiteral("retries"), retries},
                                  {QStringLiteral("initialOffset"), initial},
                                  {QStringLiteral("offset"), group.offset}};
                if (probe.udim) {
                    entry.insert(QStringLiteral("udimTiles"), tileArray(tiles));
                    entry.insert(QStringLiteral("unsampledUdimIds"), tileArray(unsampled));
                }
                entries.append(entry);
                report(progress, name + QStringLiteral(": ") + group.reason);
                break;
            }

            const double offset = group.offset;
            attempts.append(QJsonObject{{QStringLiteral("gpuReused"), gpuReused},
                                        {QStringLiteral("cpuReusedTrees"), reusedTrees},
                                        {QStringLiteral("offset"), offset},
                                        {QStringLiteral("missSamples"), misses},
                                        {QStringLiteral("hitSamples"), hits}});
            if (misses < bestMisses || (misses == bestMisses && offset < bestOffset)) {
                bestOffset = offset;
                bestMisses = misses;
                bestHits = hits;
                bestRetry = retries;
            }

            bool stop = false;
            if (tightening > 0) {
                if (offset < bestOffset)
                    lowerBound = offset;
                if (minimum >= bestOffset || tightening >= kMaxTightening) {
                    stop = true;
                } else {
                    group.offset = (lowerBound + bestOffset) / 2.0;
                    ++tightening;
                }
            } else if (misses == 0.0) {
                stop = true;
            } else if (retries != kMaxRetries && retries - bestRetry < kRetriesWithoutBest) {
                group.offset = offset <= 0.0 ? std::max(1e-7, 0.002 * groupHalfDiagonal(document, name)) : offset * 1.3;
                ++retries;
            } else if (minimum >= bestOffset) {
                stop = true;
            } else {
                group.offset = minimum;
                tightening = 1;
            }
            if (!stop)
                continue;

            group.offset = bestOffset;
            group.coverage = bestHits + bestMisses > 0.0 ? bestHits / (bestHits + bestMisses) : 0.0;
            if (bestMisses == 0.0) {
                group.status = QStringLiteral("ready");
                group.reason = QStringLiteral("Projection quality passed after %1 retries").arg(retries);
            } else {
                group.status = QStringLiteral("manual-needed");
                group.reason = QStringLiteral("Projection misses remain after %1 retries. Kept the smallest tested "
                                              "offset with the best coverage.")
                                   .arg(retries);
            }
            QJsonObject entry{{QStringLiteral("group"), name},
                              {QStringLiteral("width"), probe.width},
                              {QStringLiteral("height"), probe.height},
                              {QStringLiteral("samples"), probe.samples},
                              {QStringLiteral("attempts"), attempts},
                              {QStringLiteral("retries"), retries},
                              {QStringLiteral("tighteningChecks"), tightening},
                              {QStringLiteral("initialOffset"), initial},
                              {QStringLiteral("offset"), group.offset},
                              {QStringLiteral("missSamples"), bestMisses},
                              {QStringLiteral("hitSamples"), bestHits}};
            if (probe.udim)
                entry.insert(QStringLiteral("udimTiles"), tileArray(tiles));
            if (!unsampled.empty()) {
                group.status = QStringLiteral("uv-warning");
                group.reason = QStringLiteral("Some UDIM tiles have no sample coverage at the Auto Cage probe "
                                              "resolution. Checked tiles informed the cage; projection quality is "
                                              "unverified on the remaining tiles.");
                entry.insert(QStringLiteral("status"), QStringLiteral("warning"));
                entry.insert(QStringLiteral("code"), QStringLiteral("UV_PROBE_PARTIAL_COVERAGE"));
                entry.insert(QStringLiteral("checked"), false);
                entry.insert(QStringLiteral("unsampledUdimIds"), tileArray(unsampled));
            }
            entries.append(entry);
            report(progress, name + QStringLiteral(": ") + group.reason);
            break;
        }
    }
    return entries;
}

Result runPreparation(const std::shared_ptr<const Document>& document, const CancelFlag& cancel,
                      const ProgressFunction& progress, const std::shared_ptr<RayScene::Cache>& cache)
{
    Result result;
    try {
        QElapsedTimer timer;
        timer.start();
        report(progress, QStringLiteral("Building High surface lookup…"));
        if (!document)
            fail(QStringLiteral("No Bake document"));
        const PreparationServices services = preparationServices();
        if (!services.searchAutoCage)
            fail(QStringLiteral("Automatic cage search is not available in this build"));
        const std::shared_ptr<RayScene::Cache> kept = cache ? cache : std::make_shared<RayScene::Cache>();
        auto prepared = std::make_shared<Document>(*document);

        std::uint32_t reusedTrees = 0;
        double highLookupMs = 0.0, searchEnd = 0.0;
        {
            const RayScene scene(*prepared, cancel, kept);
            reusedTrees = scene.reusedTrees;
            highLookupMs = msSince(timer);
            services.searchAutoCage(*prepared, scene, cancel, progress);
            searchEnd = msSince(timer);
        }
        QJsonObject info;
        if (prepared->settings.value(QLatin1String("autoCageQuality")).toBool(false)) {
            const QJsonArray quality = checkAutoCages(*prepared, cancel, progress, kept);
            info.insert(QStringLiteral("cageQuality"), quality);
            QJsonArray warnings;
            for (const QJsonValue& value : quality)
                if (value.toObject().value(QLatin1String("status")).toString() == QLatin1String("warning"))
                    warnings.append(value);
            if (!warnings.isEmpty())
                info.insert(QStringLiteral("uvWarnings"), warnings);
        }
        const double end = msSince(timer);
        info.insert(QStringLiteral("preparationTimings"),
                    QJsonObject{{QStringLiteral("highLookupMs"), highLookupMs},
                                {QStringLiteral("cageSearchMs"), searchEnd - highLookupMs},
                                {QStringLiteral("qualityCheckMs"), end - searchEnd},
                                {QStringLiteral("totalMs"), end},
                                {QStringLiteral("reusedHighTrees"), qint64(reusedTrees)}});
        result.info = info;
        result.document = prepared;
    } catch (const std::exception& error) {
        result = Result();
        result.message = QString::fromUtf8(error.what());
    }
    return result;
}

} // namespace Bake
