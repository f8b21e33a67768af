#include "bake/engine/export_names.h"
#include "bake/engine/finishing_services.h"
#include "bake/engine/plan.h"
#include "bake/model/layers.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#include <thread>

using namespace Bake;
using namespace EngineFixtures;

namespace {

BakeRequest requestFor(const std::shared_ptr<Document>& document)
{
    BakeRequest request;
    request.document = document;
    return request;
}

BakePlan fullPlan(const BakeRequest& request)
{
    BakePlan plan = planBake(request);
    completePlan(plan, request);
    return plan;
}

QStringList idsOf(const QJsonArray& maps)
{
    QStringList ids;
    for (const QJsonValue& map : maps)
        ids.append(map.toObject().value("id").toString());
    return ids;
}

struct Refusal {
    const char* name;
    std::function<void(Document&, BakeRequest&)> change;
    std::string message;
};

} // namespace

TEST(BakePlan, RefusesEachInvalidRequestWithItsMessage)
{
    const std::string resolution = "Invalid resolution or sample count";
    const std::string groups = "No enabled bake groups with both High and Low geometry (or Self source with Low)";
    const std::vector<Refusal> refusals{
        {"layer stack", [](Document& d, BakeRequest&) { d.layers = std::make_shared<Layers::Snapshot>(); },
         "Bake layer evaluation is not connected yet; authored layers were preserved."},
        {"width 15", [](Document& d, BakeRequest&) { d.settings.insert("resolution", 15); }, resolution},
        {"width 8193", [](Document& d, BakeRequest&) { d.settings.insert("resolution", 8193); }, resolution},
        {"custom height 8193",
         [](Document& d, BakeRequest&) {
             d.settings.insert("resolutionMode", "custom");
             d.settings.insert("resolutionWidth", 64);
             d.settings.insert("resolutionHeight", 8193);
         },
         resolution},
        {"fractional width", [](Document& d, BakeRequest&) { d.settings.insert("resolution", 64.5); }, resolution},
        {"samples 0", [](Document& d, BakeRequest&) { d.settings.insert("samples", 0); }, resolution},
        {"samples 257", [](Document& d, BakeRequest&) { d.settings.insert("samples", 257); }, resolution},
        {"suffixes differing in case",
         [](Document& d, BakeRequest&) {
             d.settings.insert("maps", mapsEnabling({"normal_base", "position"}));
             setMapOption(d.settings, "normal_base", "suffix", "Normal");
             setMapOption(d.settings, "position", "suffix", "normal");
         },
         "Map filenames must be unique and cannot contain path separators"},
        {"suffix with a path separator",
         [](Document& d, BakeRequest&) { setMapOption(d.settings, "normal_base", "suffix", "a\\b"); },
         "Map filenames must be unique and cannot contain path separators"},
        {"no map", [](Document& d, BakeRequest&) { d.settings.insert("maps", mapsEnabling({})); },
         "Enable at least one map"},
        {"height range",
         [](Document& d, BakeRequest&) {
             d.settings.insert("maps", mapsEnabling({"height"}));
             setMapOption(d.settings, "height", "negativeDistance", 0.0);
         },
         "Invalid Height distance range"},
        {"raster budget",
         [](Document& d, BakeRequest&) {
             d.settings.insert("resolution", 8192);
             d.settings.insert("maps", mapsEnabling({"normal_base", "world_space_normals", "position", "curvature",
                                                     "convex", "concave", "thickness", "material_id"}));
         },
         "Bake exceeds the 3 GiB raster budget; reduce resolution"},
        {"Lows with empty meshes",
         [](Document& d, BakeRequest&) { d.objects[1].mesh = std::make_shared<Mesh>(); }, groups},
        {"only a disabled group", [](Document& d, BakeRequest&) { d.groups[0].enabled = false; }, groups},
        {"backend in upper case", [](Document& d, BakeRequest&) { d.settings.insert("backend", "GPU"); },
         "Invalid Bake backend"},
        {"Low without UVs", [](Document& d, BakeRequest&) { d.objects[1].mesh = triangleMesh(false); },
         "low: no UV layer"},
        {"cage in an enabled group",
         [](Document& d, BakeRequest&) { d.objects.push_back(object("cage", "cage", "g")); },
         "Custom cage import is not yet supported; remove the cage object from this transfer and use Manual Offset"},
        {"High material map of a Self group",
         [](Document& d, BakeRequest&) {
             d.groups[0].sourceMode = "self";
             d.settings.insert("maps", mapsEnabling({"albedo"}));
         },
         "High material and lighting maps require High geometry; Self is not a High source"},
        {"Vertex Color samples",
         [](Document& d, BakeRequest&) {
             d.settings.insert("maps", mapsEnabling({"id"}));
             setMapOption(d.settings, "id", "samples", 300);
         },
         "Invalid Vertex Color sample override"},
        {"export without an output folder",
         [](Document& d, BakeRequest& r) {
             d.settings.insert("output", "  ");
             r.exportMaps = true;
         },
         "Choose an output folder or save/import the Bake project first"},
    };
    for (const Refusal& refusal : refusals) {
        auto document = pairDocument();
        BakeRequest request = requestFor(document);
        refusal.change(*document, request);
        EXPECT_EQ(errorOf([&] { fullPlan(request); }), refusal.message) << refusal.name;
    }
}

TEST(BakePlan, AcceptsTheBoundariesOfItsRules)
{
    const std::vector<Refusal> accepted{
        {"width 16", [](Document& d, BakeRequest&) { d.settings.insert("resolution", 16); }, {}},
        {"probe bakes go below 16",
         [](Document& d, BakeRequest&) {
             d.settings.insert("resolution", 1);
             d.bakeGroupNames = QStringList{"g"};
         },
         {}},
        {"a disabled map repeats a suffix",
         [](Document& d, BakeRequest&) {
             setMapOption(d.settings, "normal_base", "suffix", "Normal");
             setMapOption(d.settings, "position", "suffix", "normal");
         },
         {}},
        {"one map at 4096", [](Document& d, BakeRequest&) { d.settings.insert("resolution", 4096); }, {}},
        {"cage in a disabled group",
         [](Document& d, BakeRequest&) {
             d.groups.push_back(group("off", false));
             d.objects.push_back(object("cage", "cage", "off"));
         },
         {}},
        {"export of a preview needs no folder",
         [](Document& d, BakeRequest& r) {
             d.settings.insert("quality", "retopo-preview");
             r.exportMaps = true;
         },
         {}},
        // The UV seam steps come with the map evaluation; planning no longer refuses them.
        {"every seam step of the normal map",
         [](Document& d, BakeRequest&) {
             for (const char* option : {"adjacentPadding", "repairProjection", "matchSeams"})
                 setMapOption(d.settings, "normal_base", option, true);
         },
         {}},
        {"adjacent padding of another map",
         [](Document& d, BakeRequest&) { setMapOption(d.settings, "ambient_occlusion", "adjacentPadding", true); },
         {}},
    };
    for (const Refusal& refusal : accepted) {
        auto document = pairDocument();
        BakeRequest request = requestFor(document);
        refusal.change(*document, request);
        EXPECT_EQ(errorOf([&] { fullPlan(request); }), "") << refusal.name;
    }
}

TEST(BakePlan, BudgetCountsBytesIn64Bits)
{
    // Eight maps at 8192 x 8192 need (8 x 16 + 96) x 8192^2 = 15032385536 bytes, beyond 32 bits.
    auto document = pairDocument({"normal_base", "world_space_normals", "position", "curvature", "convex", "concave",
                                  "thickness", "material_id"});
    document->settings.insert("resolution", 4096);
    document->settings.insert("resolutionMode", "custom");
    document->settings.insert("resolutionWidth", 2048);
    document->settings.insert("resolutionHeight", 2048);
    const BakePlan plan = fullPlan(requestFor(document));
    EXPECT_EQ(plan.bytesPerTexel, 8 * 16 + 96);
    EXPECT_LE(std::int64_t(plan.width) * plan.height * plan.bytesPerTexel, rasterBudget);
}

TEST(BakePlan, PreviewScalesSizeAndSamples)
{
    struct Case {
        const char* quality;
        bool bevel;
        int width, height, samples;
    };
    for (const Case& c : {Case{"preview", false, 256, 64, 1}, Case{"preview", true, 512, 128, 4},
                          Case{"retopo-preview", false, 2048, 512, 1}, Case{"final", false, 4096, 1024, 16}}) {
        auto document = pairDocument();
        document->settings.insert("quality", c.quality);
        document->settings.insert("resolutionMode", "custom");
        document->settings.insert("resolutionWidth", 4096);
        document->settings.insert("resolutionHeight", 1024);
        document->settings.insert("samples", 16);
        document->groups[0].bevel.enabled = c.bevel;
        const BakePlan plan = fullPlan(requestFor(document));
        EXPECT_EQ(plan.width, c.width) << c.quality << c.bevel;
        EXPECT_EQ(plan.height, c.height) << c.quality << c.bevel;
        EXPECT_EQ(plan.samples, c.samples) << c.quality << c.bevel;
    }
}

TEST(BakePlan, GroupStatesGoIntoTheBakesOwnCopy)
{
    auto document = pairDocument();
    document->groups.push_back(group("lonely"));
    document->objects.push_back(object("onlyHigh", "high", "lonely"));
    document->groups.push_back(group("self", true, "self"));
    document->objects.push_back(object("selfLow", "low", "self"));
    document->groups.push_back(group("disabled", false));
    QStringList progress;
    BakeRequest request = requestFor(document);
    request.progress = [&](const QString& text) { progress.append(text); };
    const BakePlan plan = fullPlan(request);

    // The caller's document, which other threads may read, is untouched.
    for (const Document::Group& g : document->groups) {
        EXPECT_EQ(g.status, "pending") << g.name.toStdString();
        EXPECT_TRUE(g.reason.isEmpty());
    }
    ASSERT_NE(plan.document, document);
    EXPECT_EQ(plan.document->groups[1].status, "incomplete");
    EXPECT_EQ(plan.document->groups[1].reason, "Missing Low");
    EXPECT_EQ(plan.document->groups[2].status, "ready");
    EXPECT_EQ(plan.document->groups[2].reason, "Self source");
    EXPECT_EQ(plan.document->groups[3].reason, "Missing High");
    // Only enabled incomplete groups are listed as skipped.
    EXPECT_EQ(plan.skippedGroups,
              (QJsonArray{QJsonObject{{"group", "lonely"}, {"reason", "Missing Low"}}}));
    EXPECT_EQ(progress, QStringList{"Skipping 1 incomplete bake group(s)"});
}

TEST(BakePlan, GroupScaleIsHalfTheDiagonalOfItsHighAndLow)
{
    auto document = pairDocument();
    document->objects[0].boundsMin = QVector3D(0, 0, 0);
    document->objects[0].boundsMax = QVector3D(1, 0, 0);
    document->objects[1].boundsMin = QVector3D(1, 0, 0);
    document->objects[1].boundsMax = QVector3D(2, 0, 0);
    document->groups.push_back(group("empty", false));
    const BakePlan plan = fullPlan(requestFor(document));
    EXPECT_FLOAT_EQ(plan.groupScale.value("g"), 1.0f);
    EXPECT_FLOAT_EQ(plan.groupScale.value("empty"), 1e-5f);
    EXPECT_EQ(plan.groupScale.value("missing"), 0.0f);
}

TEST(BakePlan, CurvatureOfSelfGroupsBakesAHiddenNormalMap)
{
    auto document = pairDocument({"curvature"});
    document->groups[0].sourceMode = "self";
    setMapOption(document->settings, "normal_base", "suffix", "own-normal");
    QStringList statuses;
    BakeRequest request = requestFor(document);
    request.mapStatus = [&](const QString& id, const QString& status, QImage) { statuses.append(id + " " + status); };
    request.partialMaps = [](double, const QHash<QString, QImage>&) {};
    BakePlan plan = fullPlan(request);

    EXPECT_TRUE(plan.auxiliaryNormal);
    EXPECT_EQ(idsOf(plan.userMaps), QStringList{"curvature"});
    EXPECT_EQ(idsOf(plan.maps), (QStringList{"curvature", "normal_base"}));
    // The settings' own (disabled) normal entry is taken, enabled.
    EXPECT_EQ(plan.maps.last().toObject().value("suffix").toString(), "own-normal");
    EXPECT_TRUE(plan.maps.last().toObject().value("enabled").toBool());
    EXPECT_EQ(statuses, QStringList{"curvature Waiting"});
    plan.mapStatus("normal_base", "Ready", QImage());
    EXPECT_EQ(statuses, QStringList{"curvature Waiting"});

    // Without a Self group, or with derivation switched off, nothing is added.
    request.deriveCurvatureFromNormals = false;
    EXPECT_FALSE(fullPlan(request).auxiliaryNormal);
    document->groups[0].sourceMode = "high";
    request.deriveCurvatureFromNormals = true;
    EXPECT_FALSE(fullPlan(request).auxiliaryNormal);
}

TEST(BakePlan, PhasesFollowTheirFixedOrderAndSamples)
{
    auto document = pairDocument({"normal_base", "thickness", "height", "ambient_occlusion", "contact_ao", "id",
                                  "position", "orm"});
    document->settings.insert("samples", 8);
    setMapOption(document->settings, "ambient_occlusion", "denoise", false);
    setMapOption(document->settings, "contact_ao", "denoise", false);
    setMapOption(document->settings, "id", "samples", 64);
    BakePlan plan = fullPlan(requestFor(document));

    std::vector<QStringList> phases;
    std::vector<int> samples;
    for (const BakePhase& phase : plan.phases) {
        phases.push_back(idsOf(phase.maps));
        samples.push_back(phase.samples);
    }
    const std::vector<QStringList> expected{{"normal_base", "position"}, {"ambient_occlusion", "contact_ao"},
                                            {"thickness"}, {"orm"}, {"height"}, {"id"}};
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(samples, (std::vector<int>{8, 8, 8, 8, 8, 64}));

    // A sampling mode moves occlusion into a phase of its own, after height.
    setMapOption(document->settings, "ambient_occlusion", "aoSampling", "adaptive");
    plan = fullPlan(requestFor(document));
    ASSERT_EQ(plan.phases.size(), 7u);
    EXPECT_EQ(idsOf(plan.phases[5].maps), QStringList{"ambient_occlusion"});

    // In preview the Vertex Color override is limited to one sample without bevel.
    document->settings.insert("quality", "preview");
    plan = fullPlan(requestFor(document));
    EXPECT_EQ(plan.phases.back().samples, 1);
}

TEST(BakePlan, MapTransformsFollowGlobalAndPerMapSpaces)
{
    auto document = pairDocument({"normal_base", "world_space_normals", "position"});
    setMapOption(document->settings, "world_space_normals", "flipY", true);
    setMapOption(document->settings, "position", "coordinateSpace", "blender");
    setMapOption(document->settings, "position", "normalization", "bounds-sphere");
    const BakePlan plan = fullPlan(requestFor(document));
    const MapSpaceContext& space = plan.mapSpace;

    // "marmoset": -90 degrees about X, so +Y goes to -Z.
    const QVector3D mapped = space.matrices.value("world_space_normals").mapVector(QVector3D(0, 1, 0));
    EXPECT_NEAR(mapped.z(), -1.0f, 1e-6f);
    EXPECT_NEAR(mapped.y(), 0.0f, 1e-6f);
    EXPECT_TRUE(space.matrices.value("position").isIdentity());
    EXPECT_EQ(space.flipSigns, QVector3D(1, -1, 1));
    EXPECT_FALSE(space.sphereNormalization);
    // With a position map the extent is the traced vertices' radius around the scene centre.
    EXPECT_NEAR(space.positionExtent, std::sqrt(0.5f), 1e-6f);
}

TEST(BakePlan, PreviewImagesAndWaitingStatusForEveryMap)
{
    auto document = pairDocument({"normal_base", "position"});
    document->settings.insert("resolutionMode", "custom");
    document->settings.insert("resolutionWidth", 2048);
    document->settings.insert("resolutionHeight", 1000);
    QStringList statuses;
    BakeRequest request = requestFor(document);
    request.partialMaps = [](double, const QHash<QString, QImage>&) {};
    request.mapStatus = [&](const QString& id, const QString& status, QImage image) {
        EXPECT_TRUE(image.isNull());
        statuses.append(id + " " + status);
    };
    const BakePlan plan = fullPlan(request);
    EXPECT_EQ(plan.previewWidth, 512);
    EXPECT_EQ(plan.previewHeight, 250);
    ASSERT_EQ(plan.previewImages.size(), 2);
    const QImage preview = plan.previewImages.value("position");
    EXPECT_EQ(preview.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(preview.pixel(3, 3), 0u);
    EXPECT_EQ(statuses, (QStringList{"normal_base Waiting", "position Waiting"}));
}

TEST(BakePlan, DenoisedMapLoadsTheRuntimeBeforeAnyWork)
{
    // The test executable has no "oidn" folder beside it; every bake asking for denoising tries again.
    ensureApplication();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto document = pairDocument();
        QJsonArray maps = document->settings.value("maps").toArray();
        maps.append(QJsonObject{{"id", "ao_oidn"}, {"enabled", true}, {"suffix", "AO_OIDN"}});
        document->settings.insert("maps", maps);
        EXPECT_EQ(errorOf([&] { fullPlan(requestFor(document)); }),
                  "AO_OIDN runtime is unavailable: libtbb.so.12. Repair the application installation.");
    }
    // A bake without denoised maps never asks.
    auto document = pairDocument({"ambient_occlusion"});
    setMapOption(document->settings, "ambient_occlusion", "denoise", false);
    EXPECT_EQ(errorOf([&] { fullPlan(requestFor(document)); }), "");
}

TEST(BakePlan, ExportRefusesTransferFolders)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath("RetopoBridge/1234"));
    setTransferCacheRoots([path = root.path()] { return QStringList{path}; });
    auto document = pairDocument();
    document->settings.insert("output", root.filePath("retopobridge/1234"));
    BakeRequest request = requestFor(document);
    request.exportMaps = true;
    EXPECT_EQ(errorOf([&] { fullPlan(request); }),
              "Choose an output folder outside the temporary bridge cache before exporting maps");
    document->settings.insert("output", root.path());
    EXPECT_EQ(errorOf([&] { fullPlan(request); }), "");

    // Through a link: a folder elsewhere that leads into the transfer folder is refused as the folder
    // itself, and so is the canonical path when the cache root is known only through a link.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString link = elsewhere.filePath("maps");
    ASSERT_TRUE(QFile::link(root.filePath("RetopoBridge/1234"), link));
    document->settings.insert("output", link);
    EXPECT_EQ(errorOf([&] { fullPlan(request); }),
              "Choose an output folder outside the temporary bridge cache before exporting maps");
    const QString rootLink = elsewhere.filePath("cache");
    ASSERT_TRUE(QFile::link(root.path(), rootLink));
    setTransferCacheRoots([rootLink] { return QStringList{rootLink}; });
    document->settings.insert("output", QFileInfo(root.filePath("RetopoBridge/1234")).canonicalFilePath());
    EXPECT_EQ(errorOf([&] { fullPlan(request); }),
              "Choose an output folder outside the temporary bridge cache before exporting maps");
    document->settings.insert("output", elsewhere.path());
    EXPECT_EQ(errorOf([&] { fullPlan(request); }), "");
    setTransferCacheRoots({});
}

TEST(BakePlan, MapStatusCallsAreSerialised)
{
    int inside = 0, overlaps = 0, calls = 0;
    const MapStatusFunction status = serializedMapStatus(
        [&](const QString&, const QString&, QImage) {
            overlaps += inside++ != 0;
            ++calls;
            std::this_thread::yield();
            --inside;
        },
        {"__ao_oidn_normal"});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([copy = status] {
            for (int i = 0; i < 500; ++i) {
                copy("normal_base", "Filtering", QImage());
                copy("__ao_oidn_normal", "Filtering", QImage());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(calls, 2000);
}

TEST(BakePlan, DenoisedAndOcclusionMapKinds)
{
    struct Case {
        QJsonObject map;
        bool denoised, occlusion;
    };
    for (const Case& c : {Case{{{"id", "ao_oidn"}}, true, false},
                          Case{{{"id", "ambient_occlusion"}, {"denoise", true}}, true, true},
                          Case{{{"id", "ambient_occlusion"}}, false, true},
                          Case{{{"id", "mixed_ao"}, {"denoise", true}}, true, true},
                          Case{{{"id", "Contact_ao"}, {"denoise", true}}, false, false},
                          Case{{{"id", "thickness"}, {"denoise", true}}, false, true}}) {
        EXPECT_EQ(isDenoisedMap(c.map), c.denoised) << c.map.value("id").toString().toStdString();
        EXPECT_EQ(isOcclusionRayMap(c.map), c.occlusion) << c.map.value("id").toString().toStdString();
    }
}
