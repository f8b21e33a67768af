#include "bake/engine/filter_pass.h"
#include "bake/engine/finishing_services.h"
#include "bake/engine/report.h"
#include "bake/model/result.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMutex>

#include <thread>

using namespace Bake;
using namespace EngineFixtures;

namespace {

FilterContext phaseContext(const QStringList& ids, int width, int height)
{
    FilterContext context;
    context.width = width;
    context.height = height;
    context.coverage.assign(std::size_t(width) * height, 2);
    context.owners.assign(std::size_t(width) * height, 0);
    for (const QString& id : ids) {
        context.maps.append(QJsonObject{{"id", id}, {"denoise", true}});
        std::vector<QVector4D> raster(std::size_t(width) * height);
        for (std::size_t i = 0; i < raster.size(); ++i)
            raster[i] = QVector4D(float(i % 11) / 11.0f, 0.5f, float(i % 5) / 5.0f, 1.0f);
        context.rasters.insert(id, raster);
    }
    return context;
}

// Restores the environment variable and the finishing steps when a test ends.
struct Restore {
    QByteArray workers = qgetenv("TARVOX_BAKE_FILTER_WORKERS");
    bool hadWorkers = qEnvironmentVariableIsSet("TARVOX_BAKE_FILTER_WORKERS");
    FinishingServices services = finishingServices();
    ~Restore()
    {
        if (hadWorkers)
            qputenv("TARVOX_BAKE_FILTER_WORKERS", workers);
        else
            qunsetenv("TARVOX_BAKE_FILTER_WORKERS");
        installFinishingServices(services);
    }
};

} // namespace

TEST(FilterPass, EmptyPhaseGivesNoImages)
{
    FilterContext context = phaseContext({}, 4, 4);
    const FilterResult result = filterMaps(context);
    EXPECT_TRUE(result.images.isEmpty());
    EXPECT_GE(result.filterMs, 0.0);
}

TEST(FilterPass, DenoisesInListOrderAndFilesTheRecords)
{
    Restore restore;
    FinishingServices services;
    QStringList denoised;
    services.denoiseAmbientOcclusion = [&](std::vector<QVector4D>& ao, const std::vector<QVector4D>& guide,
                                           const std::vector<std::uint8_t>&, int, int, const CancelFlag&) {
        EXPECT_EQ(guide.size(), ao.size());
        for (QVector4D& texel : ao)
            texel = QVector4D(1, 1, 1, texel.w());
        denoised.append(QString::number(denoised.size()));
        return QJsonObject{{"run", denoised.size()}};
    };
    installFinishingServices(services);
    FilterContext context = phaseContext({"__ao_oidn_normal", "ambient_occlusion", "ao_oidn", "curvature"}, 4, 4);
    QStringList statuses;
    QMutex mutex;
    context.mapStatus = [&](const QString& id, const QString& status, QImage) {
        QMutexLocker locker(&mutex);
        if (status == "Denoising")
            statuses.append(id);
    };
    const FilterResult result = filterMaps(context);
    EXPECT_EQ(statuses, (QStringList{"ambient_occlusion", "ao_oidn"}));
    EXPECT_EQ(context.aoDenoise, (QJsonObject{{"ambient_occlusion", QJsonObject{{"run", 1}}}}));
    EXPECT_EQ(context.aoOidn, (QJsonObject{{"run", 2}}));
    EXPECT_EQ(QSet<QString>(result.images.keyBegin(), result.images.keyEnd()),
              (QSet<QString>{"ambient_occlusion", "ao_oidn", "curvature"}));
    EXPECT_EQ(result.images.value("ambient_occlusion").pixel(2, 1), qRgba(255, 255, 255, 255));
    EXPECT_TRUE(context.rasters.isEmpty());

    // Without the guide raster nothing is denoised or reported.
    statuses.clear();
    FilterContext unguided = phaseContext({"ambient_occlusion"}, 4, 4);
    unguided.mapStatus = context.mapStatus;
    filterMaps(unguided);
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(unguided.aoDenoise.isEmpty());
}

TEST(FilterPass, PaddingAndSoftenSettingsAreHeldToTheirRanges)
{
    struct Case {
        QJsonObject settings;
        int filled;
    };
    for (const Case& c : {Case{{{"padding", 300}}, 128}, Case{{{"padding", -5}}, 0}, Case{{}, 8}}) {
        FilterContext context = phaseContext({"position"}, 200, 1);
        context.coverage.assign(200, 0);
        context.coverage[0] = 2;
        context.bakeSettings = c.settings;
        const QImage image = filterMaps(context).images.value("position");
        int filled = 0;
        for (int x = 1; x < 200; ++x)
            filled += image.pixel(x, 0) == image.pixel(0, 0);
        EXPECT_EQ(filled, c.filled) << QJsonDocument(c.settings).toJson().toStdString();
    }
}

TEST(FilterPass, WorkerCountFollowsTheVariableAndTheMemoryCap)
{
    Restore restore;
    const int hardware = std::max(1, int(std::thread::hardware_concurrency()));
    const int byDefault = std::min(hardware > 2 ? hardware - 2 : 1, 8);
    struct Case {
        const char* variable; // null: unset
        int jobs, width, height, expected;
    };
    for (const Case& c : {Case{"20", 16, 64, 64, 8}, Case{"3", 16, 64, 64, 3}, Case{"3", 2, 64, 64, 2},
                          Case{"0", 16, 64, 64, byDefault}, Case{"x", 16, 64, 64, byDefault},
                          Case{nullptr, 16, 64, 64, byDefault}, Case{"8", 16, 1024, 1024, 2},
                          Case{"8", 16, 2048, 2048, 1}, Case{"8", 16, 8192, 8192, 1}}) {
        if (c.variable)
            qputenv("TARVOX_BAKE_FILTER_WORKERS", c.variable);
        else
            qunsetenv("TARVOX_BAKE_FILTER_WORKERS");
        EXPECT_EQ(filterWorkerCount(c.jobs, c.width, c.height), c.expected)
            << (c.variable ? c.variable : "unset") << " " << c.width;
    }
}

TEST(FilterPass, ImagesDoNotDependOnTheWorkerCount)
{
    Restore restore;
    const QStringList ids{"curvature", "position", "world_space_normals", "thickness", "convex"};
    QHash<QString, QImage> images[2];
    int k = 0;
    for (const char* workers : {"1", "4"}) {
        qputenv("TARVOX_BAKE_FILTER_WORKERS", workers);
        FilterContext context = phaseContext(ids, 33, 17);
        for (int i = 0; i < 33 * 17; i += 3)
            context.coverage[i] = 0;
        context.bakeSettings = QJsonObject{{"soften", 0.7}};
        images[k++] = filterMaps(context).images;
    }
    ASSERT_EQ(images[0].size(), ids.size());
    EXPECT_EQ(images[0], images[1]);
}

TEST(FilterPass, AFailedJobStopsJobsNotYetStarted)
{
    Restore restore;
    qputenv("TARVOX_BAKE_FILTER_WORKERS", "1");
    FilterContext context = phaseContext({"curvature", "convex", "concave"}, 8, 8);
    context.cancel = std::make_shared<std::atomic_bool>(false);
    QStringList filtering;
    context.mapStatus = [&](const QString& id, const QString& status, QImage) {
        if (status == "Filtering") {
            filtering.append(id);
            context.cancel->store(true);
        }
    };
    EXPECT_EQ(errorOf([&] { filterMaps(context); }), "Canceled");
    EXPECT_EQ(filtering, QStringList{"curvature"});
}

TEST(FilterPass, NormalPaddingRecordIsFiledTwice)
{
    Restore restore;
    FinishingServices services;
    services.applyAdjacentPadding = [](const Document&, const QString& id, QImage&, const CancelFlag&) {
        return QJsonObject{{"map", id}};
    };
    services.solveFilteredNormalSeams = [](const Document&, QImage&, const CancelFlag&) { return QJsonObject(); };
    installFinishingServices(services);
    FilterContext context = phaseContext({"normal_base", "curvature"}, 4, 4);
    context.document = std::make_shared<Document>();
    QJsonArray maps;
    for (const QJsonValue& value : context.maps) {
        QJsonObject map = value.toObject();
        map.insert("adjacentPadding", true);
        maps.append(map);
    }
    context.maps = maps;
    filterMaps(context);
    EXPECT_EQ(context.adjacentNormalPadding.value("map").toString(), "normal_base");
    EXPECT_EQ(context.adjacentMapPadding.value("normal_base").toObject().value("map").toString(), "normal_base");
    EXPECT_EQ(context.adjacentMapPadding.value("curvature").toObject().value("map").toString(), "curvature");
}

TEST(FilterPass, PendingPassFilesImagesByPhase)
{
    Result result;
    result.maps.insert("curvature", QImage(1, 1, QImage::Format_RGBA8888));
    std::vector<PhaseRecord> phases(3);
    double total = 0.0;
    const std::vector<QHash<QString, double>> variants{{{"curvature", 0.5}}, {{"curvature", 2.0}}};

    // A CPU phase's pass waits until it is collected.
    PendingFilterPass pass;
    auto context = std::make_shared<FilterContext>(phaseContext({"curvature", "convex"}, 4, 4));
    pass.start(0, context);
    EXPECT_TRUE(pass.pending());
    EXPECT_EQ(context->rasters.size(), 2);
    pass.collect(result, phases, total, variants);
    EXPECT_FALSE(pass.pending());
    EXPECT_TRUE(context->rasters.isEmpty());
    // Variant phase: only the table's maps, under tile 1001 by parameter value.
    ASSERT_TRUE(result.scaleEvidence.value(1001).value("curvature"));
    EXPECT_EQ(result.scaleEvidence.value(1001).value("curvature")->keys(), QList<double>{0.5});
    EXPECT_FALSE(result.scaleEvidence.value(1001).contains("convex"));
    EXPECT_EQ(result.maps.value("curvature").size(), QSize(1, 1));
    EXPECT_TRUE(phases[0].filtered);
    EXPECT_EQ(total, phases[0].filterMs);

    pass.start(1, std::make_shared<FilterContext>(phaseContext({"curvature"}, 4, 4)));
    pass.collect(result, phases, total, variants);
    EXPECT_EQ(result.scaleEvidence.value(1001).value("curvature")->keys(), (QList<double>{0.5, 2.0}));

    // A GPU phase's pass runs at once; a later phase files its images among the maps.
    auto gpu = std::make_shared<FilterContext>(phaseContext({"curvature", "convex"}, 4, 4));
    gpu->gpu = true;
    pass.start(2, gpu);
    pass.collect(result, phases, total, variants);
    EXPECT_EQ(result.maps.value("curvature").size(), QSize(4, 4));
    EXPECT_TRUE(result.maps.contains("convex"));
    EXPECT_EQ(QJsonValue(phaseRecordJson(phases[2]).value("filterMs")).isDouble(), true);
    EXPECT_FALSE(phaseRecordJson(PhaseRecord()).contains("filterMs"));
}

TEST(FilterPass, GoldenBytesOfASmallPhase)
{
    // Two islands of different triangles with a gutter, a texel covered without a sample, and values
    // that vary per texel; every map finished with the bake's defaults (padding 8, soften 0.1).
    const int width = 12, height = 10;
    const QStringList ids{"normal_base", "world_space_normals", "height", "albedo", "transparency", "ambient_occlusion"};
    FilterContext context = phaseContext(ids, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            const bool left = x >= 1 && x <= 4 && y >= 1 && y <= 7;
            const bool right = x >= 7 && x <= 10 && y >= 2 && y <= 8 && x - 7 <= y - 2;
            context.coverage[i] = left || right ? 2 : 0;
            context.owners[i] = left ? 0 : right ? 1 : -1;
            for (const QString& id : ids) {
                const QVector3D n = QVector3D(0.05f * float(x - 5), 0.04f * float(y - 4), 1.0f).normalized();
                QVector4D value(0.5f * n + QVector3D(0.5f, 0.5f, 0.5f), 1.0f);
                if (id == "height")
                    value = QVector4D(0.002f * float(x - y), 0, 0, 1);
                else if (id == "albedo" || id == "ambient_occlusion" || id == "transparency")
                    value = QVector4D(float(x) / 12.0f, float(y) / 10.0f, 0.3f, 1.0f);
                context.rasters[id][i] = value;
            }
        }
    context.coverage[3 * width + 3] = 1;
    auto document = pairDocument(ids);
    setMapOption(document->settings, "ambient_occlusion", "denoise", false);
    BakeRequest request;
    request.document = document;
    BakePlan plan = planBake(request);
    completePlan(plan, request);
    context.mapSpace = plan.mapSpace;
    QJsonArray maps;
    for (const QString& id : ids) {
        QJsonObject map = mapEntry(document->settings, id);
        maps.append(map);
    }
    context.maps = maps;
    const FilterResult result = filterMaps(context);

    QStringList digests;
    for (const QString& id : ids) {
        const QImage image = result.images.value(id);
        const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        digests.append(id + " " + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
    }
    EXPECT_EQ(digests, (QStringList{"normal_base 3e0ee34aed4b6bad", "world_space_normals dfeac8bd2c51951e",
                                    "height c6d3e17d49b8089b", "albedo bf697b5ed18c23a5",
                                    "transparency 224beee6666650f2", "ambient_occlusion 31573e61b146a788"}))
        << digests.join("\n").toStdString();
    // Spot checks that do not depend on the digests: the texel without a sample keeps the background,
    // transparent; the gutter is filled from the islands.
    const QImage normal = result.images.value("normal_base");
    EXPECT_EQ(normal.pixel(3, 3), qRgba(128, 128, 255, 0));
    EXPECT_EQ(normal.pixelColor(0, 0).alpha(), 255);
    EXPECT_EQ(result.images.value("height").text("Tarvox.Height.Encoding"), "unsigned16-piecewise-linear");
    // 0.002f x 5 lies just above 0.01 in single precision: the four texels with x - y = 5 clamp.
    EXPECT_EQ(context.heightMap.value("clampedPositivePixels").toInt(), 4);
}
