#include "bake/engine/finishing.h"
#include "bake/engine/finishing_services.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace Bake;
using namespace EngineFixtures;

namespace {

// A context of width x height with every texel evaluated and owned by triangle 0.
FilterContext contextOf(int width, int height)
{
    FilterContext context;
    context.width = width;
    context.height = height;
    context.coverage.assign(std::size_t(width) * height, 2);
    context.owners.assign(std::size_t(width) * height, 0);
    return context;
}

FilterJob jobOf(const QString& id, std::vector<QVector4D> texels, QJsonObject settings = {})
{
    FilterJob job;
    job.id = id;
    settings.insert("id", id);
    job.settings = settings;
    job.texels = std::move(texels);
    return job;
}

QImage finished(FilterContext& context, FilterJob job, int padding = 8, double soften = 0.0)
{
    finishMap(job, context, padding, soften);
    return job.image;
}

int red(const QImage& image, int x, int y)
{
    return image.constScanLine(y)[4 * x];
}

} // namespace

TEST(MapFinishing, SoftenBlursOnlyAmongEvaluatedTexelsAndNeverIdOrHeight)
{
    // One row: a bright texel between dark ones, and an uncovered bright texel at the end.
    FilterContext context = contextOf(6, 1);
    context.coverage[5] = 0;
    std::vector<QVector4D> texels(6, QVector4D(0, 0, 0, 1));
    texels[2] = QVector4D(1, 1, 1, 1);
    texels[5] = QVector4D(1, 1, 1, 1);

    const QImage soft = finished(context, jobOf("curvature", texels), 0, 1.0);
    EXPECT_LT(red(soft, 2, 0), 255);
    EXPECT_GT(red(soft, 1, 0), 0);
    EXPECT_EQ(red(soft, 1, 0), red(soft, 3, 0));
    // The uncovered bright texel does not leak into its neighbour.
    EXPECT_EQ(red(soft, 4, 0), red(soft, 0, 0));

    // The default soften is nearly invisible; zero skips the blur; the per-map override wins.
    EXPECT_EQ(red(finished(context, jobOf("curvature", texels), 0, 0.1), 1, 0), 0);
    EXPECT_EQ(red(finished(context, jobOf("curvature", texels), 0, 0.0), 2, 0), 255);
    EXPECT_EQ(red(finished(context, jobOf("curvature", texels, {{"overrideSoften", true}, {"soften", 0.0}}), 0, 1.0), 2, 0),
              255);
    EXPECT_EQ(red(finished(context, jobOf("id", texels, {{"overrideSoften", true}, {"soften", 5.0}}), 0, 1.0), 2, 0), 255);
    const QImage height = finished(context, jobOf("height", texels, {{"overrideSoften", true}, {"soften", 5.0}}), 0, 1.0);
    EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(height.constScanLine(0))[4 * 1], 32768);
}

TEST(MapFinishing, PaddingGrowsFourNeighbourRings)
{
    // A 21 x 21 map covered only at its centre; padding 8 reaches Manhattan distance 8.
    const int size = 21;
    FilterContext context = contextOf(size, size);
    context.coverage.assign(size * size, 0);
    context.coverage[10 * size + 10] = 2;
    context.coverage[0] = 1; // covered without a sample: neither filled nor a source
    std::vector<QVector4D> texels(size * size, QVector4D(0.2f, 0.4f, 0.6f, 1.0f));
    const QImage image = finished(context, jobOf("position", texels), 8);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int distance = std::abs(x - 10) + std::abs(y - 10);
            const uchar* p = image.constScanLine(y) + 4 * x;
            if (x == 0 && y == 0)
                EXPECT_EQ(p[3], 0);
            else if (distance <= 8)
                EXPECT_EQ(p[0], 51) << x << "," << y;
            else
                EXPECT_EQ(p[0], 0) << x << "," << y; // the black background of "position"
        }

    // No rings with `disablePadding`, whatever the pass's padding.
    const QImage none = finished(context, jobOf("position", texels, {{"disablePadding", true}}), 8);
    EXPECT_EQ(none.constScanLine(10)[4 * 11], 0);
}

TEST(MapFinishing, TransparencyPaddingHasItsOwnCountHeldTo128)
{
    const int width = 300;
    FilterContext context = contextOf(width, 1);
    context.coverage.assign(width, 0);
    context.coverage[0] = 2;
    std::vector<QVector4D> texels(width, QVector4D(1, 1, 1, 1));
    struct Case {
        QJsonObject settings;
        int filled; // texels filled beyond the covered one
    };
    for (const Case& c : {Case{{}, 1}, Case{{{"disablePadding", true}}, 1}, Case{{{"padding", 0}}, 0},
                          Case{{{"padding", -3}}, 0}, Case{{{"padding", 300}}, 128}}) {
        const QImage image = finished(context, jobOf("transparency", texels, c.settings), 8);
        int filled = 0;
        for (int x = 1; x < width; ++x)
            filled += red(image, x, 0) == 255;
        EXPECT_EQ(filled, c.filled) << QJsonDocument(c.settings).toJson().toStdString();
    }
}

TEST(MapFinishing, RingAndFrontierScansFillTheSameTexels)
{
    const int width = 97, height = 61;
    std::mt19937 random(7);
    std::vector<std::uint8_t> mask(width * height, 0);
    std::vector<int> owners(width * height, -1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            const bool island = ((x / 13) + (y / 11)) % 3 == 0 && random() % 9 != 0;
            mask[i] = island ? 2 : (random() % 23 == 0 ? 1 : 0);
            owners[i] = island ? (x / 13) * 10 + y / 11 : -1;
        }
    std::vector<QVector4D> texels(width * height);
    for (int i = 0; i < width * height; ++i) {
        const QVector3D n = QVector3D(float(i % 5) * 0.05f, float(i % 7) * 0.03f, 1.0f).normalized();
        texels[i] = QVector4D(0.5f * n + QVector3D(0.5f, 0.5f, 0.5f), 1.0f);
    }
    std::vector<QVector4D> results[2];
    std::vector<std::uint8_t> masks[2];
    std::vector<std::int64_t> sources[2];
    int k = 0;
    for (PaddingScan scan : {PaddingScan::Rings, PaddingScan::Frontier}) {
        results[k] = texels;
        masks[k] = mask;
        sources[k].assign(width * height, -1);
        for (int i = 0; i < width * height; ++i)
            if (mask[i] == 2)
                sources[k][i] = i;
        PaddingInput input;
        input.texels = &results[k];
        input.working = &masks[k];
        input.sources = &sources[k];
        input.inputMask = &mask;
        input.owners = &owners;
        input.width = width;
        input.height = height;
        padInRings(input, 6, scan);
        ++k;
    }
    EXPECT_EQ(masks[0], masks[1]);
    EXPECT_EQ(sources[0], sources[1]);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(masks[0], mask);
}

TEST(MapFinishing, NormalMapsAreRenormalisedAndPaddedByExtrapolation)
{
    FilterContext context = contextOf(2, 1);
    context.coverage[1] = 0;
    // (0, 0, 0.5) decodes to length 0.5 and is stored as the unit +Z normal.
    const QImage image = finished(context, jobOf("normal_base", {QVector4D(0.5f, 0.5f, 0.75f, 1), QVector4D()}), 1);
    const uchar* p = image.constScanLine(0);
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{128, 128, 255, 255}));
    EXPECT_EQ((std::array<int, 4>{p[4], p[5], p[6], p[7]}), (std::array<int, 4>{128, 128, 255, 255}));
}

TEST(MapFinishing, ExtrapolatedNormalsContinueTheSourceTriangle)
{
    // A 3 x 3 block of one triangle whose normals tilt along x, padded two texels to the right.
    const int width = 6, height = 3;
    std::vector<QVector4D> texels(width * height);
    std::vector<std::uint8_t> mask(width * height, 0);
    std::vector<int> owners(width * height, -1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3; ++x) {
            const QVector3D n = QVector3D(0.1f * float(x), 0.0f, 1.0f).normalized();
            texels[y * width + x] = QVector4D(0.5f * n + QVector3D(0.5f, 0.5f, 0.5f), 1.0f);
            mask[y * width + x] = 2;
            owners[y * width + x] = 4;
        }
    const QVector4D padded = extrapolatePaddedNormal(texels, width, height, mask, owners, 1 * width + 4, 1 * width + 1);
    EXPECT_GT(padded.x(), texels[1 * width + 2].x()); // the tilt continues past the edge
    EXPECT_NEAR(QVector3D(2 * padded.toVector3D() - QVector3D(1, 1, 1)).length(), 1.0f, 1e-5f);

    // Neighbours of another triangle do not take part: no fit, the source value itself.
    std::vector<int> split = owners;
    for (int y = 0; y < height; ++y)
        split[y * width + 0] = split[y * width + 2] = 9;
    split[0 * width + 1] = split[2 * width + 1] = 9;
    EXPECT_EQ(extrapolatePaddedNormal(texels, width, height, mask, split, 1 * width + 4, 1 * width + 1),
              texels[1 * width + 1]);
}

TEST(MapFinishing, MapSpaceRotatesOnlyWorldNormalsAndPositions)
{
    MapSpaceContext space;
    QMatrix4x4 quarter;
    quarter.rotate(90, 0, 0, 1);
    space.matrices.insert("world_space_normals", quarter);
    space.matrices.insert("normal_base", quarter);
    space.flipSigns = QVector3D(-1, 1, 1);
    const QVector4D texel(1.0f, 0.5f, 0.5f, 1.0f); // +X

    // Flip, rotate, flip: -X rotated a quarter turn is -Y, flipped again stays -Y.
    const QVector4D world = applyMapSpace(space, "world_space_normals", texel);
    EXPECT_NEAR(world.x(), 0.5f, 1e-6f);
    EXPECT_NEAR(world.y(), 0.0f, 1e-6f);
    EXPECT_EQ(applyMapSpace(space, "normal_base", texel), texel);
    EXPECT_EQ(applyMapSpace(space, "world_space_normals", QVector4D(1, 0.5f, 0.5f, 0)), QVector4D(1, 0.5f, 0.5f, 0));

    // Positions scale from the scene's half diagonal to the extent.
    auto document = std::make_shared<Document>();
    document->boundsMin = QVector3D(-3, -4, 0);
    document->boundsMax = QVector3D(3, 4, 0);
    space.document = document;
    space.positionExtent = 10.0f;
    const QVector4D position = applyMapSpace(space, "position", QVector4D(0.9f, 0.5f, 0.5f, 1));
    EXPECT_NEAR(position.x(), 0.5f + 0.4f * 5.0f / 10.0f, 1e-6f);
    space.sphereNormalization = false;
    EXPECT_NEAR(applyMapSpace(space, "position", QVector4D(0.9f, 0.5f, 0.5f, 1)).x(), 0.9f, 1e-6f);
}

TEST(MapFinishing, SeamStepsRunWhenInstalledAndReportTheirStatus)
{
    const FinishingServices saved = finishingServices();
    FinishingServices services;
    QStringList calls;
    services.applyAdjacentPadding = [&](const Document&, const QString& id, QImage& image, const CancelFlag&) {
        calls.append("padding " + id);
        image.setPixel(0, 0, qRgba(1, 2, 3, 4));
        return QJsonObject{{"texels", 1}};
    };
    services.solveFilteredNormalSeams = [&](const Document&, QImage&, const CancelFlag&) {
        calls.append("solver");
        return QJsonObject{{"kept", true}};
    };
    services.matchNormalSeams = [&](const Document&, QImage&, const CancelFlag&) {
        calls.append("match");
        return QJsonObject{{"matched", 2}};
    };
    installFinishingServices(services);
    FilterContext context = contextOf(2, 2);
    context.document = std::make_shared<Document>();
    QStringList statuses;
    context.mapStatus = [&](const QString& id, const QString& status, QImage image) {
        statuses.append(id + " " + status + (image.isNull() ? "" : " image"));
    };
    FilterJob job = jobOf("normal_base", std::vector<QVector4D>(4, QVector4D(0.5f, 0.5f, 1, 1)),
                          {{"adjacentPadding", true}, {"matchSeams", true}});
    finishMap(job, context, 8, 0.0);
    installFinishingServices(saved);

    EXPECT_EQ(calls, (QStringList{"padding normal_base", "solver", "match"}));
    EXPECT_EQ(statuses, (QStringList{"normal_base Filtering", "normal_base Adjacent UV padding",
                                     "normal_base Solving filtered UV seams", "normal_base Matching UV seams",
                                     "normal_base Ready image"}));
    EXPECT_EQ(job.paddingRecord, (QJsonObject{{"texels", 1}, {"filteredNormalSolver", QJsonObject{{"kept", true}}}}));
    EXPECT_EQ(context.normalSeamCorrection, (QJsonObject{{"matched", 2}}));
    EXPECT_EQ(job.image.pixel(0, 0), qRgba(1, 2, 3, 4));
}

TEST(MapFinishing, RefusesRastersOfTheWrongSizeAndCancels)
{
    FilterContext context = contextOf(4, 4);
    FilterJob shortJob = jobOf("curvature", std::vector<QVector4D>(15));
    EXPECT_EQ(errorOf([&] { finishMap(shortJob, context, 8, 0.1); }), "Invalid map raster");
    context.cancel = std::make_shared<std::atomic_bool>(true);
    FilterJob job = jobOf("curvature", std::vector<QVector4D>(16));
    EXPECT_EQ(errorOf([&] { finishMap(job, context, 8, 0.1); }), "Canceled");
}
