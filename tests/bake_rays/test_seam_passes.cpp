// The UV seam passes of map finishing: seam matching, adjacent padding, projection repair and the
// filtered seam solver, on small Low strips whose seams and creases are known.

#include "bake/evaluation/evaluation_tasks.h"
#include "bake/evaluation/seam_passes.h"

#include "bake_pair_fixtures.h"
#include "bake_ray_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cmath>
#include <functional>

using namespace BakeRayFixture;

namespace {

struct Quad {
    std::array<std::uint32_t, 4> vertices; // counter-clockwise seen from the front
    std::array<QVector2D, 4> uvs;
    QVector3D tangent;
    float sign = 1.0f;
};

// Each quad becomes two triangles; normals are per vertex (shared across quads: smooth shading).
MeshData quadMesh(const std::vector<QVector3D>& positions, const std::vector<QVector3D>& normals,
                  const std::vector<Quad>& quads)
{
    MeshData data;
    data.positions = positions;
    data.normals = normals;
    for (const Quad& q : quads)
        for (const auto& order : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
            data.triangles.push_back({q.vertices[std::size_t(order[0])], q.vertices[std::size_t(order[1])],
                                      q.vertices[std::size_t(order[2])]});
            for (int s : order) {
                data.uvs.push_back(q.uvs[std::size_t(s)]);
                data.tangents.push_back(q.tangent);
                data.tangentSigns.push_back(q.sign);
            }
        }
    return data;
}

std::shared_ptr<Bake::Document> lowDocument(const MeshData& low, const QMatrix4x4& matrix = {}, int padding = 8)
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = QJsonObject{{"padding", padding}};
    document->groups.push_back(makeGroup("g"));
    document->objects.push_back(makeObject("low", "low", "g", makeMesh(low), matrix));
    return document;
}

// A flat strip of four unit quads along x in the z = 0 plane, mirrored about x = 0: both halves share
// one UV layout of two islands, the seam between them at x = +-1 (u 0.4 in one island, 0.6 in the other).
MeshData mirroredStrip()
{
    std::vector<QVector3D> positions, normals;
    for (int y = 0; y <= 1; ++y)
        for (int x = -2; x <= 2; ++x) {
            positions.push_back(QVector3D(float(x), float(y), 0.0f));
            normals.push_back(QVector3D(0, 0, 1));
        }
    const auto vertex = [](int x, int y) { return std::uint32_t(y * 5 + x + 2); };
    std::vector<Quad> quads;
    for (int x = -2; x < 2; ++x) {
        // The two inner quads form one island, the two outer ones the other; the left half mirrors the
        // right one in UV, so its tangent runs along -x with a negative sign.
        const bool inner = x == -1 || x == 0;
        const auto uv = [&](int vx, int vy) {
            const float a = float(std::abs(vx));
            return QVector2D(inner ? 0.1f + 0.3f * a : 0.6f + 0.3f * (a - 1.0f), 0.1f + 0.8f * float(vy));
        };
        const bool left = x < 0;
        quads.push_back(Quad{{vertex(x, 0), vertex(x + 1, 0), vertex(x + 1, 1), vertex(x, 1)},
                             {uv(x, 0), uv(x + 1, 0), uv(x + 1, 1), uv(x, 1)},
                             left ? QVector3D(-1, 0, 0) : QVector3D(1, 0, 0),
                             left ? -1.0f : 1.0f});
    }
    return quadMesh(positions, normals, quads);
}

uchar encode(float value)
{
    return uchar(std::clamp(std::lroundf((value * 0.5f + 0.5f) * 255.0f), 0L, 255L));
}

QVector3D decode(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return QVector3D(float(qRed(p)) / 127.5f - 1.0f, float(qGreen(p)) / 127.5f - 1.0f, float(qBlue(p)) / 127.5f - 1.0f);
}

QImage normalImage(int size, const std::function<QVector3D(int, int)>& value)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const QVector3D n = value(x, y).normalized();
            image.setPixelColor(x, y, QColor(encode(n.x()), encode(n.y()), encode(n.z()), 255));
        }
    return image;
}

// Two islands tilted 0.03 apart in x, each value running on into the gutter beside it.
QImage tiltedIslands()
{
    return normalImage(32, [](int x, int) { return QVector3D(x <= 15 ? 0.03f : -0.03f, 0.0f, 1.0f); });
}

QVector3D bilinear(const QImage& image, float px, float py)
{
    const float ox = px - 0.5f, oy = py - 0.5f;
    const int x0 = int(std::floor(ox)), y0 = int(std::floor(oy));
    const float fx = ox - float(x0), fy = oy - float(y0);
    return (1 - fx) * (1 - fy) * decode(image, x0, y0) + fx * (1 - fy) * decode(image, x0 + 1, y0)
           + (1 - fx) * fy * decode(image, x0, y0 + 1) + fx * fy * decode(image, x0 + 1, y0 + 1);
}

double degreesBetween(const QVector3D& a, const QVector3D& b)
{
    return std::acos(std::clamp(double(QVector3D::dotProduct(a.normalized(), b.normalized())), -1.0, 1.0)) * 180.0
           / 3.14159265358979323846;
}

// The largest angle between the filtered maps on the two sides of the seam (x 12.8 and 19.2 in texels).
double worstSeamAngle(const QImage& image)
{
    double worst = 0.0;
    for (float y = 4.0f; y <= 28.0f; y += 0.5f)
        worst = std::max(worst, degreesBetween(bilinear(image, 12.8f, y), bilinear(image, 19.2f, y)));
    return worst;
}

bool coveredTexelsKept(const QImage& before, const QImage& after)
{
    // The islands cover columns 3..12 and 19..28 of rows 3..28.
    for (int y = 4; y < 28; ++y)
        for (int x = 4; x < 28; ++x)
            if ((x <= 12 || x >= 19) && before.pixel(x, y) != after.pixel(x, y))
                return false;
    return true;
}

std::string errorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

} // namespace

TEST(SeamMatching, MirroredHalvesSharingIslandsAgreeAcrossTheSeam)
{
    for (const QMatrix4x4& matrix : {QMatrix4x4(), BakePairFixture::mirrorX()}) {
        const auto document = lowDocument(mirroredStrip(), matrix);
        const QImage input = tiltedIslands();
        QImage map = input;
        ASSERT_GT(worstSeamAngle(input), 3.0);
        const QJsonObject stats = Bake::matchNormalSeams(*document, map, {});

        EXPECT_GT(stats.value("constraints").toInt(), 0);
        EXPECT_GT(stats.value("changedPixels").toInt(), 0);
        EXPECT_EQ(stats.value("unsplitHardEdges").toInt(), 0);
        EXPECT_FALSE(stats.value("budgetLimited").toBool());
        EXPECT_GT(stats.value("meanDegreesBefore").toDouble(), 3.0);
        EXPECT_LT(stats.value("meanDegreesAfterFloat").toDouble(), 0.2);
        EXPECT_LT(stats.value("meanDegreesAfter").toDouble(), 0.5);
        // Measured independently: bilinear lookups on both sides of every seam point now agree.
        EXPECT_LT(worstSeamAngle(map), 0.5);
        EXPECT_TRUE(coveredTexelsKept(input, map));
    }
}

TEST(SeamMatching, LeavesMapsWithoutSeamsAndRefusesBeyondItsTriangleLimit)
{
    // Without tangents no object takes part: the image comes back converted and unchanged.
    MeshData strip = mirroredStrip();
    strip.tangents.clear();
    strip.tangentSigns.clear();
    QImage map = tiltedIslands().convertToFormat(QImage::Format_ARGB32);
    const QImage before = map.convertToFormat(QImage::Format_RGBA8888);
    const QJsonObject stats = Bake::matchNormalSeams(*lowDocument(strip), map, {});
    EXPECT_EQ(stats.value("constraints").toInt(), 0);
    EXPECT_EQ(stats.value("meanDegreesAfter").toDouble(), 0.0);
    EXPECT_EQ(map.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(map, before);

    QImage null;
    EXPECT_EQ(Bake::matchNormalSeams(*lowDocument(strip), null, {}),
              QJsonObject({{"changedPixels", 0}, {"constraints", 0}, {"sharedFootprints", 0}, {"unsplitHardEdges", 0}}));

    // Padding off: the islands are not grown, so gutter footprints fail the island test.
    QImage unpadded = tiltedIslands();
    EXPECT_EQ(Bake::matchNormalSeams(*lowDocument(mirroredStrip(), {}, 0), unpadded, {}).value("constraints").toInt(), 0);
}

TEST(SeamSolver, ReducesTheHeldOutMismatchAndKeepsTheBetterRun)
{
    const auto document = lowDocument(mirroredStrip());
    const QImage input = tiltedIslands();

    QImage gutterOnly = input;
    const QJsonObject run = Bake::runFilteredSeamSolver(*document, gutterOnly, {}, false);
    EXPECT_TRUE(run.value("accepted").toBool());
    EXPECT_GT(run.value("changedPixels").toInt(), 0);
    EXPECT_EQ(run.value("boundaryVariables").toInt(), 0);
    EXPECT_EQ(run.value("coveredPixelsChanged").toInt(), 0);
    const QJsonObject before = run.value("before").toObject(), after = run.value("after").toObject();
    EXPECT_GT(before.value("samples").toInt(), 0);
    EXPECT_EQ(after.value("samples"), before.value("samples"));
    EXPECT_LT(after.value("mean").toDouble(), before.value("mean").toDouble() - 1.0);
    EXPECT_LT(worstSeamAngle(gutterOnly), worstSeamAngle(input));
    EXPECT_TRUE(coveredTexelsKept(input, gutterOnly));

    QImage selected = input;
    const QJsonObject chosen = Bake::solveFilteredNormalSeams(*document, selected, {});
    const QJsonObject reference = chosen.value("gutterOnlyReference").toObject();
    const QJsonObject candidate = chosen.value("boundaryCandidate").toObject();
    EXPECT_EQ(reference.value("before"), candidate.value("before"));
    EXPECT_TRUE(candidate.value("boundaryEnabled").toBool());
    EXPECT_EQ(candidate.value("boundaryShiftLimit").toDouble(), 0.1);
    const bool boundary = chosen.value("boundarySelected").toBool();
    EXPECT_EQ(chosen.value("boundaryEnabled").toBool(), boundary);
    if (!boundary) {
        EXPECT_EQ(selected, gutterOnly);
    }
    EXPECT_LE(chosen.value("after").toObject().value("mean").toDouble(), after.value("mean").toDouble() + 1e-9);
}

TEST(SeamSolver, PaddingOffReturnsTheInitialObjectsAndTheReference)
{
    auto document = lowDocument(mirroredStrip(), {}, 0);
    QImage map = tiltedIslands();
    const QImage before = map;
    const QJsonObject chosen = Bake::solveFilteredNormalSeams(*document, map, {});
    const QJsonObject initial{{"changedPixels", 0}, {"constraints", 0}, {"sharedFootprints", 0}, {"unsplitHardEdges", 0}};
    EXPECT_FALSE(chosen.value("boundarySelected").toBool());
    EXPECT_EQ(chosen.value("gutterOnlyReference").toObject(), initial);
    EXPECT_EQ(chosen.value("boundaryCandidate").toObject(), initial);
    EXPECT_EQ(map, before);
}

namespace {

// Two quads stacked along y that share the edge y = 1; in UV the lower one lies above the upper one's
// island with a gap between them, so the shared edge is a seam.
MeshData stackedStrip()
{
    std::vector<QVector3D> positions, normals;
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 1; ++x) {
            positions.push_back(QVector3D(float(x), float(y), 0.0f));
            normals.push_back(QVector3D(0, 0, 1));
        }
    const auto vertex = [](int x, int y) { return std::uint32_t(y * 2 + x); };
    const auto uv = [](int x, float v) { return QVector2D(0.1f + 0.8f * float(x), v); };
    return quadMesh(positions, normals,
                    {Quad{{vertex(0, 0), vertex(1, 0), vertex(1, 1), vertex(0, 1)},
                          {uv(0, 0.1f), uv(1, 0.1f), uv(1, 0.45f), uv(0, 0.45f)},
                          QVector3D(1, 0, 0)},
                     Quad{{vertex(0, 1), vertex(1, 1), vertex(1, 2), vertex(0, 2)},
                          {uv(0, 0.55f), uv(1, 0.55f), uv(1, 0.9f), uv(0, 0.9f)},
                          QVector3D(1, 0, 0)}});
}

} // namespace

TEST(AdjacentPadding, StackedIslandsPadWithTheSurfaceAcrossTheSeam)
{
    // The lower quad covers rows 18..28 (red), the upper one rows 3..13 (blue); the gutter is green.
    QImage map(32, 32, QImage::Format_RGBA8888);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            map.setPixelColor(x, y, y >= 18 && y <= 28 ? QColor(255, 0, 0) : y >= 3 && y <= 13 ? QColor(0, 0, 255)
                                                                                              : QColor(0, 255, 0));
    const QImage input = map;
    const QJsonObject stats = Bake::applyAdjacentPadding(*lowDocument(stackedStrip()), map, {}, "ambient_occlusion");
    EXPECT_GT(stats.value("samples").toInt(), 0);
    // Near the far ends of the seam the walk crosses the neighbour quad's diagonal into its other triangle.
    EXPECT_GT(stats.value("fanSamples").toInt(), 0);
    EXPECT_LT(stats.value("fanSamples").toInt(), stats.value("samples").toInt());
    EXPECT_GT(stats.value("changedPixels").toInt(), 0);
    EXPECT_TRUE(stats.value("alphaUnchanged").toBool());
    for (int x = 5; x <= 26; ++x) {
        // Just beyond each island's seam edge the gutter continues the other island.
        EXPECT_EQ(map.pixelColor(x, 17), QColor(0, 0, 255)) << x;
        EXPECT_EQ(map.pixelColor(x, 16), QColor(0, 0, 255)) << x;
        EXPECT_EQ(map.pixelColor(x, 15), QColor(255, 0, 0)) << x;
        EXPECT_EQ(map.pixelColor(x, 14), QColor(255, 0, 0)) << x;
        EXPECT_EQ(map.pixelColor(x, 13), input.pixelColor(x, 13)) << x; // covered texels keep their colour
        EXPECT_EQ(map.pixelColor(x, 18), input.pixelColor(x, 18)) << x;
        EXPECT_EQ(map.pixelColor(x, 1), QColor(0, 255, 0)) << x; // beyond the outer edges: no seam
    }
}

TEST(AdjacentPadding, OffOrWithoutSeamsLeavesTheImageAlone)
{
    QImage map = tiltedIslands().convertToFormat(QImage::Format_ARGB32);
    const QImage before = map;
    auto document = lowDocument(stackedStrip());
    document->settings.insert("maps", QJsonArray{QJsonObject{{"id", "ambient_occlusion"}, {"disablePadding", true}}});
    EXPECT_EQ(Bake::applyAdjacentPadding(*document, map, {}, "ambient_occlusion"),
              QJsonObject({{"changedPixels", 0}, {"coveredPixelsChanged", 0}}));
    EXPECT_EQ(map, before);
    // The transparency map pads with its own width even when padding is disabled for it.
    EXPECT_TRUE(Bake::applyAdjacentPadding(*document, map, {}, "transparency").contains("samples"));
}

namespace {

// Two quads hinged 60 degrees along x = 1, smoothly shaded across the hinge and continuous in UV: the
// hinge is a crease edge.
MeshData foldedStrip()
{
    const float c = 0.5f, s = std::sqrt(3.0f) / 2.0f;
    const QVector3D flat(0, 0, 1), raised(-s, 0, c);
    const QVector3D hinge = (flat + raised).normalized();
    const std::vector<QVector3D> positions{{0, 0, 0}, {1, 0, 0}, {1 + c, 0, s}, {0, 1, 0}, {1, 1, 0}, {1 + c, 1, s}};
    const std::vector<QVector3D> normals{flat, hinge, raised, flat, hinge, raised};
    const auto uv = [](float u, float v) { return QVector2D(0.05f + 0.45f * u, 0.05f + 0.9f * v); };
    return quadMesh(positions, normals,
                    {Quad{{0, 1, 4, 3}, {uv(0, 0), uv(1, 0), uv(1, 1), uv(0, 1)}, QVector3D(1, 0, 0)},
                     Quad{{1, 2, 5, 4}, {uv(1, 0), uv(2, 0), uv(2, 1), uv(1, 1)}, QVector3D(c, 0, s)}});
}

} // namespace

TEST(ProjectionRepair, ReplacesTexelsThatDisagreeWithTheirFaceNearACrease)
{
    // A flat tangent-space map with one texel beside the hinge (x = 16) pointing along the tangent.
    QImage map = normalImage(32, [](int x, int y) { return x == 14 && y == 16 ? QVector3D(1, 0, 0.05f) : QVector3D(0, 0, 1); });
    const QImage input = map;
    const QJsonObject stats = Bake::repairProjectionSeams(*lowDocument(foldedStrip()), map, {});
    EXPECT_EQ(stats.value("activeEdges").toInt(), 1);
    EXPECT_GE(stats.value("replacedPixels").toInt(), 1);
    EXPECT_GT(stats.value("bandPixels").toInt(), 0);
    EXPECT_GT(stats.value("changedPixels").toInt(), 0);
    EXPECT_EQ(stats.value("skippedObjects").toInt(), 0);
    const QVector3D repaired = decode(map, 14, 16);
    EXPECT_GT(repaired.z(), 0.9f);
    EXPECT_LT(std::abs(repaired.x()), 0.3f);
    // Far from the crease nothing changes, and alpha never does.
    for (int y = 0; y < 32; ++y) {
        EXPECT_EQ(map.pixel(3, y), input.pixel(3, y));
        EXPECT_EQ(map.pixel(28, y), input.pixel(28, y));
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(qAlpha(map.pixel(x, y)), 255);
    }
}

TEST(ProjectionRepair, SkipsSelfAndBevelGroupsAndFlatMeshes)
{
    QImage map = normalImage(32, [](int, int) { return QVector3D(1, 0, 0); });
    const QImage before = map;
    auto self = lowDocument(foldedStrip());
    self->groups[0].sourceMode = "self";
    EXPECT_EQ(Bake::repairProjectionSeams(*self, map, {}).value("skippedObjects").toInt(), 1);
    auto bevel = lowDocument(foldedStrip());
    bevel->groups[0].bevel.enabled = true;
    EXPECT_EQ(Bake::repairProjectionSeams(*bevel, map, {}).value("skippedObjects").toInt(), 1);
    // The flat strip has no crease: four zero counters and the skipped count.
    EXPECT_EQ(Bake::repairProjectionSeams(*lowDocument(stackedStrip()), map, {}),
              QJsonObject({{"changedPixels", 0}, {"replacedPixels", 0}, {"bandPixels", 0}, {"activeEdges", 0},
                           {"skippedObjects", 0}}));
    EXPECT_EQ(map, before);
}

TEST(SeamPasses, SizeLimitsNameThePassAndTheLimit)
{
    const auto document = lowDocument(mirroredStrip());
    document->objects.clear();
    struct Limit {
        const char* pass;
        int width, height;
        std::function<void(QImage&)> run;
        std::string message;
    };
    const std::vector<Limit> limits{
        {"matching", 4097, 4096, [&](QImage& m) { Bake::matchNormalSeams(*document, m, {}); },
         "Normal seam matching supports up to 16 megapixels (4096 x 4096)"},
        {"padding", 2049, 2048, [&](QImage& m) { Bake::applyAdjacentPadding(*document, m, {}, "normal_base"); },
         "Adjacent UV padding supports up to 4 megapixels (2048 x 2048)"},
        {"repair", 2049, 2048, [&](QImage& m) { Bake::repairProjectionSeams(*document, m, {}); },
         "Projection seam repair supports up to 4 megapixels (2048 x 2048)"},
        {"solver", 2049, 2048, [&](QImage& m) { Bake::solveFilteredNormalSeams(*document, m, {}); },
         "Filtered seam solver supports up to 4 megapixels (2048 x 2048)"},
        {"padding at its limit", 2048, 2048,
         [&](QImage& m) { Bake::applyAdjacentPadding(*document, m, {}, "normal_base"); }, ""},
        {"repair at its limit", 2048, 2048, [&](QImage& m) { Bake::repairProjectionSeams(*document, m, {}); }, ""},
        {"solver at its limit", 2048, 2048, [&](QImage& m) { Bake::solveFilteredNormalSeams(*document, m, {}); }, ""},
    };
    for (const Limit& limit : limits) {
        QImage map(limit.width, limit.height, QImage::Format_RGBA8888);
        map.fill(QColor(128, 128, 255));
        EXPECT_EQ(errorOf([&] { limit.run(map); }), limit.message) << limit.pass;
    }
}

TEST(SeamPasses, ACanceledPassLeavesTheImage)
{
    auto cancel = std::make_shared<std::atomic_bool>(true);
    const auto document = lowDocument(mirroredStrip());
    const std::vector<std::function<void(QImage&)>> passes{
        [&](QImage& m) { Bake::matchNormalSeams(*document, m, cancel); },
        [&](QImage& m) { Bake::applyAdjacentPadding(*document, m, cancel, "normal_base"); },
        [&](QImage& m) { Bake::repairProjectionSeams(*lowDocument(foldedStrip()), m, cancel); },
        [&](QImage& m) { Bake::solveFilteredNormalSeams(*document, m, cancel); },
    };
    for (const auto& pass : passes) {
        QImage map = tiltedIslands();
        const QImage before = map;
        EXPECT_EQ(errorOf([&] { pass(map); }), "Canceled");
        EXPECT_EQ(map, before);
    }
}

TEST(SeamPasses, ABakeRunsEverySeamStepOfTheNormalMap)
{
    Bake::installMapEvaluation();
    using namespace BakePairFixture;
    auto document = pairDocument(cubePair(true), {"normal_base", "ambient_occlusion"});
    QJsonArray maps = document->settings.value("maps").toArray();
    for (int i = 0; i < maps.size(); ++i) {
        QJsonObject map = maps[i].toObject();
        const QString id = map.value("id").toString();
        if (id == "normal_base") {
            map.insert("adjacentPadding", true);
            map.insert("repairProjection", true);
            map.insert("matchSeams", true);
        } else if (id == "ambient_occlusion") {
            map.insert("adjacentPadding", true);
        }
        maps[i] = map;
    }
    document->settings.insert("maps", maps);
    const BakeRun run = bakeDocument(document);
    ASSERT_EQ(run.result.message, QString());
    QStringList normalSteps;
    for (const auto& [id, status] : run.statuses)
        if (id == "normal_base")
            normalSteps.append(status);
    const QStringList expected{"Adjacent UV padding", "Solving filtered UV seams", "Repairing projection seams",
                               "Matching UV seams"};
    for (const QString& step : expected)
        EXPECT_TRUE(normalSteps.contains(step)) << step.toStdString();
    const QJsonObject& info = run.result.info;
    EXPECT_TRUE(info.value("adjacentNormalPadding").toObject().contains("filteredNormalSolver"));
    EXPECT_TRUE(info.value("adjacentMapPadding").toObject().contains("ambient_occlusion"));
    EXPECT_TRUE(info.value("normalSeamCorrection").toObject().contains("meanDegreesAfter"));
    EXPECT_TRUE(info.value("normalProjectionRepair").toObject().contains("skippedObjects"));
}
