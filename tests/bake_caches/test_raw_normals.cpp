#include "bake/engine/normal_cache.h"
#include "bake/engine/raw_normals.h"
#include "bake/engine/texel_owners.h"

#include "bake_ray_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <limits>

using namespace BakeRayFixture;

namespace {

using Triangle = std::array<QVector2D, 3>;

const Triangle kLowerLeft{QVector2D(0, 0), QVector2D(1, 0), QVector2D(0, 1)};
const Triangle kUpperRight{QVector2D(1, 0), QVector2D(1, 1), QVector2D(0, 1)};

std::string failure(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

QJsonArray normalMaps()
{
    return QJsonArray{QJsonObject{{"id", "normal_base"}, {"flipY", true}}, QJsonObject{{"id", "world_space_normals"}}};
}

// Two groups, each with a High box and a Low triangle covering half of the UV square.
struct LiveScene {
    Bake::Document document;
    Bake::TexelOwnership ownership;
    int size = 8;

    LiveScene()
    {
        for (const QString group : {"g", "h"}) {
            document.groups.push_back(makeGroup(group));
            document.objects.push_back(makeObject("high_" + group, "high", group, makeMesh(box({0, 0, 0}, {1, 1, 1}))));
            document.objects.push_back(
                makeObject("low_" + group, "low", group, makeMesh(uvTriangles({group == "g" ? kLowerLeft : kUpperRight}))));
        }
        own();
    }

    void own()
    {
        Bake::TexelOwnershipOptions options;
        options.width = options.height = size;
        options.rasterBudget = 3221225472;
        options.bytesPerTexel = 112;
        options.groupScale.insert("g", 1.0f);
        options.groupScale.insert("h", 1.0f);
        ownership = Bake::setupTexelOwnership(document, options, {});
    }

    Bake::RawNormalInputs inputs(bool incremental, const std::shared_ptr<const Bake::NormalRasterCache>& previous,
                                 const QByteArray& hitKey = "hit") const
    {
        Bake::RawNormalInputs result;
        result.document = &document;
        result.triangles = &ownership.triangles;
        result.owners = &ownership.owners;
        result.phaseMaps = normalMaps();
        result.settings = QJsonObject{{"padding", 4}, {"maps", normalMaps()}};
        result.hitKey = hitKey;
        result.width = result.height = size;
        result.gpu = true;
        result.incremental = incremental;
        result.previous = previous;
        return result;
    }

    std::int64_t ownedTexels(const QString& group) const
    {
        std::int64_t count = 0;
        for (std::int32_t owner : ownership.owners)
            count += owner >= 0 && (group.isEmpty() || ownership.triangles[std::size_t(owner)].group == group);
        return count;
    }

    // A full bake's outputs: every owned texel evaluated with a value derived from `seed`.
    std::shared_ptr<Bake::NormalRasterCache> record(const Bake::RawNormalStep& step, float seed) const
    {
        QHash<QString, std::vector<QVector4D>> rasters;
        std::vector<std::uint8_t> coverage(ownership.owners.size(), 0);
        for (const QString id : {"normal_base", "world_space_normals"}) {
            auto& raster = rasters[id];
            raster.resize(ownership.owners.size());
            for (std::size_t i = 0; i < raster.size(); ++i)
                if (ownership.owners[i] >= 0) {
                    raster[i] = QVector4D(seed, float(i), 0.5f, 1.0f);
                    coverage[i] = 2;
                }
        }
        return Bake::makeRawNormalRecord(step, document, ownership.owners, coverage, rasters);
    }
};

} // namespace

TEST(RawNormals, EligibleOnlyForGpuPhasesWithBothNormalMapsWithinTheLimit)
{
    struct Case {
        const char* name;
        bool gpu;
        bool cleanup;
        QJsonArray maps;
        int width;
        int height;
        bool eligible;
    };
    const QJsonArray onlyBase{QJsonObject{{"id", "normal_base"}}};
    const QJsonArray withAo{QJsonObject{{"id", "normal_base"}}, QJsonObject{{"id", "ao"}},
                            QJsonObject{{"id", "world_space_normals"}}};
    const Case cases[] = {
        {"both maps", true, false, normalMaps(), 512, 512, true},
        {"with another map", true, false, withAo, 512, 512, true},
        {"cpu phase", false, false, normalMaps(), 512, 512, false},
        {"cleanup reference", true, true, normalMaps(), 512, 512, false},
        {"one normal map", true, false, onlyBase, 512, 512, false},
        {"largest within 160 MiB", true, false, normalMaps(), 2048, 2482, true},
        {"one row more", true, false, normalMaps(), 2048, 2483, false},
        {"4096 square", true, false, normalMaps(), 4096, 4096, false},
        {"65536 square in 64 bits", true, false, normalMaps(), 65536, 65536, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bake::isRawNormalPhaseEligible(c.gpu, c.cleanup, c.maps, c.width, c.height), c.eligible) << c.name;
}

TEST(RawNormals, KeyFollowsHitKeySettingsAndNormalEntriesButNotTheMapList)
{
    const QJsonObject settings{{"padding", 4}, {"soften", 0.0}, {"maps", normalMaps()}};
    const QByteArray key = Bake::rawNormalKey("hit", settings, normalMaps());
    EXPECT_EQ(key.size(), 32);

    QJsonObject otherMapList = settings;
    otherMapList["maps"] = QJsonArray{QJsonObject{{"id", "ao"}}};
    EXPECT_EQ(Bake::rawNormalKey("hit", otherMapList, normalMaps()), key);
    QJsonArray withAo = normalMaps();
    withAo.insert(1, QJsonObject{{"id", "ao"}});
    EXPECT_EQ(Bake::rawNormalKey("hit", settings, withAo), key);

    QJsonObject padding = settings;
    padding["padding"] = 5;
    QJsonArray flipped = normalMaps();
    flipped[0] = QJsonObject{{"id", "normal_base"}, {"flipY", false}};
    EXPECT_NE(Bake::rawNormalKey("hit2", settings, normalMaps()), key); // samples or projection changed
    EXPECT_NE(Bake::rawNormalKey("hit", padding, normalMaps()), key);
    EXPECT_NE(Bake::rawNormalKey("hit", settings, flipped), key);
}

TEST(RawNormals, ColdAndIncompatibleCachesAreReportedAndUnflaggedBakesReportNothing)
{
    LiveScene scene;
    const Bake::RawNormalStep unflagged = Bake::prepareRawNormals(scene.inputs(false, nullptr));
    EXPECT_TRUE(unflagged.eligible);
    EXPECT_FALSE(unflagged.active);
    EXPECT_TRUE(unflagged.report.isEmpty());
    EXPECT_EQ(unflagged.digests.size(), scene.ownership.triangles.size());

    const QJsonObject cold{{"active", false}, {"reason", "cold or incompatible raw normal cache"}};
    EXPECT_EQ(Bake::prepareRawNormals(scene.inputs(true, nullptr)).report, cold);

    const auto previous = scene.record(unflagged, 1.0f);
    // Another hit key (another sample count or projection) makes the record incompatible.
    const Bake::RawNormalStep moved = Bake::prepareRawNormals(scene.inputs(true, previous, "other hit"));
    EXPECT_FALSE(moved.active);
    EXPECT_EQ(moved.report, cold);
    // So does a phase with a third map.
    Bake::RawNormalInputs threeMaps = scene.inputs(true, previous);
    threeMaps.phaseMaps.append(QJsonObject{{"id", "ao"}});
    EXPECT_EQ(Bake::prepareRawNormals(threeMaps).report, cold);
    // And a record with another digest count.
    auto fewer = std::make_shared<Bake::NormalRasterCache>(*previous);
    fewer->triangleDigests.pop_back();
    EXPECT_EQ(Bake::prepareRawNormals(scene.inputs(true, fewer)).report, cold);
}

TEST(RawNormals, ChangingOneGroupsBevelBlendRecomputesOnlyItsTriangles)
{
    LiveScene scene;
    const auto previous = scene.record(Bake::prepareRawNormals(scene.inputs(false, nullptr)), 1.0f);

    const Bake::RawNormalStep same = Bake::prepareRawNormals(scene.inputs(true, previous));
    ASSERT_TRUE(same.active);
    EXPECT_EQ(same.recomputedTexels, 0);
    EXPECT_EQ(same.reusedTexels, scene.ownedTexels({}));

    scene.document.groups[1].bevel.blend = 0.25; // group "h", bevel still off
    const Bake::RawNormalStep step = Bake::prepareRawNormals(scene.inputs(true, previous));
    ASSERT_TRUE(step.active);
    EXPECT_EQ(step.recomputedTexels, scene.ownedTexels("h"));
    EXPECT_EQ(step.reusedTexels, scene.ownedTexels("g"));
    EXPECT_EQ(step.recomputedTexels + step.reusedTexels, scene.ownedTexels({}));
    EXPECT_GT(step.reusedTexels, 0);
    EXPECT_EQ(step.report.value("filter").toString(), "full atlas from merged raw normals");
    EXPECT_EQ(step.report.value("recomputedTexels").toInteger(), step.recomputedTexels);
    for (std::size_t i = 0; i < scene.ownership.owners.size(); ++i) {
        const std::int32_t owner = scene.ownership.owners[i];
        const bool keep = owner >= 0 && scene.ownership.triangles[std::size_t(owner)].group == "h";
        EXPECT_EQ(step.reducedOwners[i], keep ? owner : -1) << i;
    }
}

TEST(RawNormals, MergeTakesKeptTexelsAndMarksOnlyRealChanges)
{
    LiveScene scene;
    const auto previous = scene.record(Bake::prepareRawNormals(scene.inputs(false, nullptr)), 1.0f);
    scene.document.groups[1].bevel.transition = 0.75;
    const Bake::RawNormalStep step = Bake::prepareRawNormals(scene.inputs(true, previous));
    ASSERT_TRUE(step.active);

    // What the GPU returns for the reduced raster: nothing at reused texels, new values at recomputed ones,
    // where one texel keeps its old value, one changes and one is NaN.
    const std::vector<std::int32_t>& owners = scene.ownership.owners;
    const std::vector<QVector4D> kept = previous->rasters["normal_base"].unpack();
    std::vector<std::int64_t> recomputed;
    for (std::size_t i = 0; i < owners.size(); ++i)
        if (step.reducedOwners[i] >= 0)
            recomputed.push_back(std::int64_t(i));
    ASSERT_GE(recomputed.size(), 3u);
    QHash<QString, std::vector<QVector4D>> rasters;
    std::vector<QVector4D>& base = rasters["normal_base"];
    base.assign(owners.size(), QVector4D());
    for (std::int64_t i : recomputed)
        base[std::size_t(i)] = kept[std::size_t(i)];
    base[std::size_t(recomputed[1])] = QVector4D(0, 0, 1, 1);
    base[std::size_t(recomputed[2])].setZ(std::numeric_limits<float>::quiet_NaN());
    std::vector<std::uint8_t> coverage(owners.size(), 0);
    for (std::int64_t i : recomputed)
        coverage[std::size_t(i)] = 2;

    QHash<QString, std::vector<std::uint8_t>> masks;
    Bake::mergeRawNormals(step, owners, scene.size, scene.size, coverage, rasters, masks);
    EXPECT_EQ(coverage, previous->coverage);
    const std::vector<std::uint8_t>& mask = masks["normal_base"];
    ASSERT_EQ(mask.size(), owners.size());
    for (std::size_t i = 0; i < owners.size(); ++i) {
        const bool marked = std::int64_t(i) == recomputed[1] || std::int64_t(i) == recomputed[2];
        EXPECT_EQ(mask[i] != 0, marked) << i;
        if (step.reducedOwners[i] < 0) {
            EXPECT_EQ(base[i], kept[i]) << i;
        }
    }

    // A record without the raster of a merged map cannot fill the untraced texels: the bake fails.
    auto partial = std::make_shared<Bake::NormalRasterCache>(*previous);
    partial->rasters.remove("normal_base");
    Bake::RawNormalStep broken = step;
    broken.previous = partial;
    EXPECT_EQ(failure([&] { Bake::mergeRawNormals(broken, owners, scene.size, scene.size, coverage, rasters, masks); }),
              "Invalid normal cache buffer");
}

TEST(RawNormals, NewRecordsShareTheBlocksOfUnchangedTexels)
{
    // A synthetic phase just over the raw limit: 1025 x 1024 texels, owner 0 in the top rows, owner 1 below.
    const int width = 1025, height = 1024;
    const std::size_t texels = std::size_t(width) * std::size_t(height);
    std::vector<std::int32_t> owners(texels);
    for (std::size_t i = 0; i < texels; ++i)
        owners[i] = i < texels / 2 ? 0 : 1;
    std::vector<std::uint8_t> coverage(texels, 2);
    QHash<QString, std::vector<QVector4D>> rasters;
    for (const QString id : {"normal_base", "world_space_normals"}) {
        rasters[id].resize(texels);
        for (std::size_t i = 0; i < texels; ++i)
            rasters[id][i] = QVector4D(float(i % 977), 0.0f, 1.0f, 1.0f);
    }
    Bake::Document document;
    document.objects.push_back(makeObject("low", "low", "g", makeMesh(uvTriangles({kLowerLeft}))));

    Bake::RawNormalStep first;
    first.eligible = true;
    first.key = "key";
    first.digests = {"a", "b"};
    const auto previous = Bake::makeRawNormalRecord(first, document, owners, coverage, rasters);
    ASSERT_EQ(previous->rasters["normal_base"].blocks.size(), 257u);
    EXPECT_EQ(previous->meshBytes.size(), 1u);
    EXPECT_EQ(previous->meshBytes[0].constData(), document.objects[0].mesh->data.constData());

    Bake::RawNormalStep second = first;
    second.active = true;
    second.previous = previous;
    second.changed = {0, 1};
    for (std::size_t i = texels / 2; i < texels; ++i)
        rasters["normal_base"][i].setY(1.0f);
    const auto next = Bake::makeRawNormalRecord(second, document, owners, coverage, rasters);
    const auto& oldBlocks = previous->rasters["normal_base"].blocks;
    const auto& newBlocks = next->rasters["normal_base"].blocks;
    ASSERT_EQ(newBlocks.size(), oldBlocks.size());
    for (std::size_t b = 0; b < newBlocks.size(); ++b) {
        const bool onlyOwnerZero = (b + 1) * 4096 <= texels / 2;
        EXPECT_EQ(newBlocks[b] == oldBlocks[b], onlyOwnerZero) << b;
    }
    EXPECT_EQ(next->rasters["normal_base"].unpack(), rasters["normal_base"]);

    Bake::RawNormalStep ineligible;
    EXPECT_EQ(Bake::makeRawNormalRecord(ineligible, document, owners, coverage, rasters), nullptr);
}

TEST(RawNormals, BevelAndSelfGroupsKeepNoRecordAndRefuseIncrementalBakes)
{
    const std::string refusal = "Incremental normals of bevel and self groups are not available in this build; turn "
                                "off live baking for them";
    for (const bool self : {false, true}) {
        SCOPED_TRACE(self);
        LiveScene scene;
        if (self)
            scene.document.groups[0].sourceMode = "self";
        else
            scene.document.groups[0].bevel.enabled = true;
        const Bake::RawNormalStep step = Bake::prepareRawNormals(scene.inputs(false, nullptr));
        EXPECT_FALSE(step.eligible);
        EXPECT_EQ(scene.record(step, 1.0f), nullptr);
        EXPECT_EQ(failure([&] { Bake::prepareRawNormals(scene.inputs(true, nullptr)); }), refusal);
    }
}

TEST(RawNormals, HandOverDropsFilterCachesFirstThenTheRecord)
{
    // Uninitialised buffers: only their sizes matter here, so the large cases commit almost no memory.
    const auto recordOf = [](qsizetype rasterBytes, bool withImage) {
        auto record = std::make_shared<Bake::NormalRasterCache>();
        record->coverage.assign(64, 2);
        record->rasters["normal_base"].raw = QByteArray(rasterBytes, Qt::Uninitialized);
        if (withImage) {
            auto filter = std::make_shared<Bake::NormalFilterCache>();
            filter->image = QImage(4096, 4096, QImage::Format_RGBA64); // 128 MiB
            record->filterCaches.insert("normal_base", filter);
        }
        return record;
    };
    struct Case {
        const char* name;
        qsizetype rasterBytes;
        bool withImage;
        qint64 bytes;
        int filterMaps;
        bool kept;
    };
    const Case cases[] = {
        {"small with its filter cache", 1024, true, 64 + 1024 + 134217728, 1, true},
        {"filter cache over the limit", 40 << 20, true, 64 + (40 << 20), 0, true},
        {"rasters alone over the limit", 167772160, false, 64 + 167772160, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bake::RayScene::Cache cache;
        cache.rawNormalCache = std::make_shared<Bake::NormalRasterCache>();
        const auto record = recordOf(c.rasterBytes, c.withImage);
        const QJsonObject report = Bake::handOverRawNormalRecord(cache, record);
        EXPECT_EQ(report.value("normalCacheBytes").toInteger(), c.bytes);
        EXPECT_EQ(report.value("normalFilterCacheMaps").toInteger(), c.filterMaps);
        EXPECT_EQ(cache.rawNormalCache == record, c.kept);
        EXPECT_EQ(cache.rawNormalCache == nullptr, !c.kept);
    }
    Bake::RayScene::Cache untouched;
    const auto kept = std::make_shared<Bake::NormalRasterCache>();
    untouched.rawNormalCache = kept;
    EXPECT_TRUE(Bake::handOverRawNormalRecord(untouched, nullptr).isEmpty());
    EXPECT_EQ(untouched.rawNormalCache, kept);
}

TEST(RawNormals, OwnerRastersThatDoNotFitThePhaseAreRefused)
{
    LiveScene scene;
    const auto previous = scene.record(Bake::prepareRawNormals(scene.inputs(false, nullptr)), 1.0f);
    std::vector<std::int32_t> owners = scene.ownership.owners;
    Bake::RawNormalInputs inputs = scene.inputs(true, previous);
    inputs.owners = &owners;
    owners[3] = std::int32_t(scene.ownership.triangles.size()); // past the setup records
    EXPECT_EQ(failure([&] { Bake::prepareRawNormals(inputs); }), "Invalid map raster");
    owners.pop_back();
    EXPECT_EQ(failure([&] { Bake::prepareRawNormals(inputs); }), "Invalid map raster");
}
