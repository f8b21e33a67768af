#include "bake/engine/filter_pass.h"
#include "bake/engine/finishing_services.h"
#include "bake/engine/normal_cache.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 16;

// A normal map raster over an island of two Low triangles (columns 4..19, rows 3..12; owner 0 on the left,
// 1 on the right) with a gutter around it, its normals bending smoothly across the island.
std::vector<QVector4D> island(float tilt)
{
    std::vector<QVector4D> raster(std::size_t(kWidth) * kHeight);
    for (int y = 3; y <= 12; ++y)
        for (int x = 4; x <= 19; ++x) {
            const QVector3D n = QVector3D(tilt * float(x - 12) / 12.0f, 0.03f * float(y - 8), 1.0f).normalized();
            raster[std::size_t(y * kWidth + x)] = QVector4D(0.5f * n + QVector3D(0.5f, 0.5f, 0.5f), 1.0f);
        }
    return raster;
}

// The island with a few texels changed, one of them on its edge so that the gutter beside it changes too.
std::vector<QVector4D> edited()
{
    std::vector<QVector4D> raster = island(0.4f);
    for (const int t : {5 * kWidth + 4, 5 * kWidth + 5, 9 * kWidth + 15})
        raster[std::size_t(t)] = QVector4D(0.2f, 0.6f, 0.9f, 1.0f);
    return raster;
}

Bake::FilterContext context(const std::vector<QVector4D>& raster, double soften, const QJsonObject& extra = {})
{
    Bake::FilterContext result;
    result.width = kWidth;
    result.height = kHeight;
    result.coverage.assign(std::size_t(kWidth) * kHeight, 0);
    result.owners.assign(std::size_t(kWidth) * kHeight, -1);
    for (int y = 3; y <= 12; ++y)
        for (int x = 4; x <= 19; ++x) {
            result.coverage[std::size_t(y * kWidth + x)] = 2;
            result.owners[std::size_t(y * kWidth + x)] = x < 12 ? 0 : 1;
        }
    QJsonObject map = extra;
    map["id"] = "normal_base";
    result.maps.append(map);
    result.rasters.insert("normal_base", raster);
    result.bakeSettings = QJsonObject{{"padding", 4}, {"soften", soften}};
    result.newCache = std::make_shared<Bake::NormalRasterCache>();
    result.newCache->rasters["normal_base"].assign(raster);
    result.newCache->coverage = result.coverage;
    return result;
}

// Finishes the raster, incrementally from `previous` when given.
QImage finish(Bake::FilterContext& ctx, const std::shared_ptr<const Bake::NormalRasterCache>& previous = nullptr,
              const std::vector<std::uint8_t>* changedMask = nullptr)
{
    ctx.previousCache = previous;
    ctx.previousCacheUsable = previous != nullptr;
    if (changedMask)
        ctx.changedMasks.insert("normal_base", *changedMask);
    return Bake::filterMaps(ctx).images.value("normal_base");
}

} // namespace

TEST(IncrementalFinish, GivesTheBytesOfAFullFinishWhileRedoingOnlyChangedTexels)
{
    struct Case {
        const char* name;
        double soften;
        bool changedMaskGiven;
    };
    for (const Case c : {Case{"soft, mask from the rasters", 0.5, false}, Case{"soft, mask given", 0.5, true},
                         Case{"unsoftened", 0.0, false}}) {
        SCOPED_TRACE(c.name);
        Bake::FilterContext first = context(island(0.4f), c.soften);
        const QImage before = finish(first);
        ASSERT_TRUE(first.newCache->filterCaches.contains("normal_base"));
        const std::shared_ptr<const Bake::NormalRasterCache> previous = first.newCache;

        std::vector<std::uint8_t> mask(std::size_t(kWidth) * kHeight, 0);
        const std::vector<QVector4D> after = edited();
        const std::vector<QVector4D> original = island(0.4f);
        for (std::size_t i = 0; i < mask.size(); ++i)
            mask[i] = after[i] != original[i];
        Bake::FilterContext incremental = context(after, c.soften);
        const QImage quick = finish(incremental, previous, c.changedMaskGiven ? &mask : nullptr);
        Bake::FilterContext full = context(after, c.soften);
        const QImage reference = finish(full);

        EXPECT_NE(reference, before);
        EXPECT_EQ(quick, reference);
        const QJsonObject record = incremental.incrementalNormals.value("normal_baseFilter").toObject();
        EXPECT_EQ(record.value("active").toBool(), true);
        EXPECT_EQ(incremental.incrementalNormals.value("filter").toString(),
                  "incremental blur, normalization, padding and encoding");
        const qint64 interior = record.value("interiorTexels").toInteger();
        const qint64 encoded = record.value("encodedTexels").toInteger();
        EXPECT_GE(interior, 3);
        EXPECT_LT(interior, 16 * 10);
        EXPECT_GT(encoded, interior); // the gutter beside the edited edge is padded again

        // The new record's buffers equal those a full finish makes, and unchanged blocks are not copied.
        const auto& quickCache = *incremental.newCache->filterCaches.value("normal_base");
        const auto& fullCache = *full.newCache->filterCaches.value("normal_base");
        EXPECT_EQ(quickCache.filtered.unpack(), fullCache.filtered.unpack());
        EXPECT_EQ(quickCache.paddingSource.unpack(), fullCache.paddingSource.unpack());
        EXPECT_EQ(quickCache.coverage.unpack(), fullCache.coverage.unpack());
        if (c.soften > 0) {
            EXPECT_EQ(quickCache.horizontal.unpack(), fullCache.horizontal.unpack());
        }
        EXPECT_EQ(quickCache.image, reference);
    }
}

TEST(IncrementalFinish, AnUnchangedRebakeEncodesNothing)
{
    Bake::FilterContext first = context(island(0.4f), 0.5);
    const QImage before = finish(first);
    Bake::FilterContext again = context(island(0.4f), 0.5);
    const QImage image = finish(again, first.newCache);
    const QJsonObject record = again.incrementalNormals.value("normal_baseFilter").toObject();
    EXPECT_EQ(record.value("encodedTexels").toInteger(), 0);
    EXPECT_EQ(record.value("interiorTexels").toInteger(), 0);
    EXPECT_EQ(image, before);
}

TEST(IncrementalFinish, FallsBackToAFullFinishWhenThePreviousFinishCannotServe)
{
    Bake::FilterContext first = context(island(0.4f), 0.5);
    finish(first);
    const std::shared_ptr<const Bake::NormalRasterCache> previous = first.newCache;

    struct Case {
        const char* name;
        std::function<std::shared_ptr<const Bake::NormalRasterCache>()> previous;
        bool usable;
    };
    const Case cases[] = {
        {"not usable", [&] { return previous; }, false},
        {"no filter cache for the map",
         [&] {
             auto record = std::make_shared<Bake::NormalRasterCache>(*previous);
             record->filterCaches.clear();
             return record;
         },
         true},
        {"a filter cache without its raster",
         [&] {
             auto record = std::make_shared<Bake::NormalRasterCache>(*previous);
             record->rasters.clear();
             return record;
         },
         true},
        {"buffers of another size",
         [&] {
             auto record = std::make_shared<Bake::NormalRasterCache>(*previous);
             auto cache = std::make_shared<Bake::NormalFilterCache>(*record->filterCaches.value("normal_base"));
             cache->filtered.assign(std::vector<QVector4D>(7));
             record->filterCaches.insert("normal_base", cache);
             return record;
         },
         true},
    };
    Bake::FilterContext full = context(edited(), 0.5);
    const QImage reference = finish(full);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bake::FilterContext ctx = context(edited(), 0.5);
        ctx.previousCache = c.previous();
        ctx.previousCacheUsable = c.usable;
        const QImage image = Bake::filterMaps(ctx).images.value("normal_base");
        EXPECT_EQ(image, reference);
        EXPECT_TRUE(ctx.incrementalNormals.isEmpty());
        EXPECT_TRUE(ctx.newCache->filterCaches.contains("normal_base")); // a full finish still keeps its cache
    }
}

TEST(IncrementalFinish, SeamStepsAndOtherMapsKeepNoFilterCache)
{
    const Bake::FinishingServices saved = Bake::finishingServices();
    Bake::FinishingServices services;
    services.matchNormalSeams = [](const Bake::Document&, QImage&, const Bake::CancelFlag&) { return QJsonObject(); };
    Bake::installFinishingServices(services);

    Bake::FilterContext seams = context(island(0.4f), 0.5, {{"matchSeams", true}});
    seams.document = std::make_shared<Bake::Document>();
    finish(seams);
    EXPECT_TRUE(seams.newCache->filterCaches.isEmpty());
    Bake::installFinishingServices(saved);

    Bake::FilterContext curvature = context(island(0.4f), 0.5);
    curvature.maps = QJsonArray{QJsonObject{{"id", "curvature"}}};
    curvature.rasters.insert("curvature", curvature.rasters.take("normal_base"));
    Bake::filterMaps(curvature);
    EXPECT_TRUE(curvature.newCache->filterCaches.isEmpty());

    // Without a new record nothing is kept, and a failed pass adds nothing to its record.
    Bake::FilterContext none = context(island(0.4f), 0.5);
    none.newCache.reset();
    EXPECT_FALSE(finish(none).isNull());
    Bake::FilterContext canceled = context(island(0.4f), 0.5);
    canceled.cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_THROW(finish(canceled), std::runtime_error);
    EXPECT_TRUE(canceled.newCache->filterCaches.isEmpty());
}
