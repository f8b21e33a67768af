#include "bake/evaluation/cage_search.h"

#include "bake/evaluation/surface_sample.h"
#include "bake/model/helpers.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Bake {

namespace {

// Without an improvement for this long a search gives up, so dense scenes stay interactive.
constexpr std::int64_t kPatienceMs = 5000;

struct Box {
    QVector3D min{1e30f, 1e30f, 1e30f};
    QVector3D max{-1e30f, -1e30f, -1e30f};

    void add(const Document::Object& object)
    {
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], object.boundsMin[k]);
            max[k] = std::max(max[k], object.boundsMax[k]);
        }
    }
    // Half the diagonal; 0 for a box that holds nothing.
    float halfDiagonal() const
    {
        for (int k = 0; k < 3; ++k)
            if (!(min[k] <= max[k]))
                return 0.0f;
        return 0.5f * (max - min).length();
    }
};

void searchGroup(Document& document, std::size_t groupIndex, const RayScene& scene, const CancelFlag& cancel,
                 const ProgressFunction& progress)
{
    Document::Group& group = document.groups[groupIndex];
    bool cageObject = false, loadedCage = false;
    for (const Document::Object& object : document.objects) {
        if (object.group != group.name)
            continue;
        cageObject = cageObject || object.role == QLatin1String("cage");
        loadedCage = loadedCage || bool(object.customCage);
    }
    if (cageObject) {
        group.status = QStringLiteral("manual-needed");
        group.reason = QStringLiteral("Custom cage import is not supported yet; automatic offsets were not changed");
        return;
    }
    if (loadedCage) {
        group.reason = QStringLiteral("Loaded cage retained; Reset Cage before automatic search");
        return;
    }
    for (Document::Object& object : document.objects)
        if (object.group == group.name && object.role == QLatin1String("low"))
            object.adaptiveCageWeights.reset();
    if (progress)
        progress(QStringLiteral("Auto Cage · ") + group.name);

    std::vector<SurfaceSample> samples;
    Box highBox, lowBox;
    for (std::size_t i = 0; i < document.objects.size(); ++i) {
        const Document::Object& object = document.objects[i];
        if (object.group != group.name)
            continue;
        if (object.role == QLatin1String("high"))
            highBox.add(object);
        if (object.role != QLatin1String("low"))
            continue;
        lowBox.add(object);
        if (!object.mesh)
            continue;
        const std::uint32_t n = object.mesh->triangleCount;
        const std::uint32_t stride = std::max<std::uint32_t>(1, n / 2048);
        for (std::uint32_t t = 0; t < n; t += stride)
            samples.push_back(surfaceSample(document, std::int32_t(i), t, 0.33333334f, 0.33333334f));
    }
    if (samples.empty()) {
        group.status = QStringLiteral("incomplete");
        group.reason = QStringLiteral("No Low triangles");
        return;
    }

    const double h = std::max({double(highBox.halfDiagonal()), double(lowBox.halfDiagonal()), 1e-5});
    QElapsedTimer timer;
    timer.start();
    group.reason.clear();

    const float radius = scene.groupRadiusFor(group.name);
    const float length = group.rayDistance > 0.0 ? float(group.rayDistance) : std::max(0.001f, 4.0f * radius);
    const float epsilon = std::max(1e-7f, 1e-7f * radius);
    double bestOffset = group.offset;
    std::int64_t bestHits = -1;
    std::int64_t lastImprovement = 0;
    double v = std::max(group.minOffset, 0.0);
    double step = 0.002 * h;
    bool success = false;
    QString reason;

    while (true) {
        throwIfCanceled(cancel);
        group.offset = v;
        std::int64_t hits = 0;
        bool patienceLost = false;
        for (const SurfaceSample& sample : samples) {
            throwIfCanceled(cancel);
            if (timer.elapsed() - lastImprovement >= kPatienceMs) {
                patienceLost = true;
                break;
            }
            const QVector3D d = sample.cageVector.normalized();
            const QVector3D origin = sample.position + float(v) * sample.cageVector + epsilon * d;
            RayHit hit;
            hit.distance = length;
            if (scene.trace(group.name, origin, -d, hit, false, false, false))
                ++hits;
        }
        if (patienceLost || timer.elapsed() - lastImprovement >= kPatienceMs)
            break;
        if (hits > bestHits) {
            bestOffset = v;
            bestHits = hits;
            lastImprovement = timer.elapsed();
        }
        if (hits == std::int64_t(samples.size())) {
            success = true;
            break;
        }
        v += step;
        if (v > 4.0 * h) {
            reason = QStringLiteral("Offset search limit reached");
            break;
        }
        step *= 1.35;
        if (timer.elapsed() - lastImprovement >= kPatienceMs)
            break;
    }

    group.offset = bestOffset;
    group.coverage = double(std::max<std::int64_t>(bestHits, 0)) / double(samples.size());
    if (success) {
        group.status = QStringLiteral("ready");
        group.reason = QStringLiteral("All sampled projection rays hit High");
    } else {
        group.status = QStringLiteral("manual-needed");
        group.reason = reason.isEmpty()
                           ? QStringLiteral("Sampled projection rays missed High; no improvement for 5 seconds")
                           : reason;
    }
}

} // namespace

void searchAutoCage(Document& document, const RayScene& scene, const CancelFlag& cancel,
                    const ProgressFunction& progress)
{
    for (std::size_t g = 0; g < document.groups.size(); ++g) {
        const Document::Group& group = document.groups[g];
        if (group.usesSelfSource() || !group.enabled || group.status == QLatin1String("incomplete")
            || group.mode != QLatin1String("auto"))
            continue;
        searchGroup(document, g, scene, cancel, progress);
    }
}

} // namespace Bake
