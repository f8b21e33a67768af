#include "bake/evaluation/lights.h"
#include "bake/evaluation/texel_random.h"
#include "bake/model/cleanup.h"

#include "bake_ray_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cmath>

using namespace BakeRayFixture;

namespace {

constexpr float kPi = 3.1415927f;

Bake::BakeLight directional(const QVector3D& direction, const QVector3D& color, float intensity)
{
    Bake::BakeLight light;
    for (int k = 0; k < 3; ++k) {
        light.direction[k] = direction.normalized()[k];
        light.color[k] = color[k];
    }
    light.intensity = intensity;
    return light;
}

Bake::BakeLight point(const QVector3D& position, const QVector3D& color, float intensity, float radius = 0.0f)
{
    Bake::BakeLight light;
    light.isPoint = 1;
    for (int k = 0; k < 3; ++k) {
        light.position[k] = position[k];
        light.color[k] = color[k];
    }
    light.intensity = intensity;
    light.radius = radius;
    return light;
}

// A High unit square in the z = 0 plane facing +z (group "g"), optionally with a small box of group "o"
// hovering over the point (0.3, 0.3) between heights 0.5 and 0.6.
struct LitScene {
    Bake::Document document;
    std::unique_ptr<Bake::RayScene> scene;
    Bake::RayHit hit;

    explicit LitScene(bool occluder)
    {
        document.groups.push_back(makeGroup("g"));
        document.objects.push_back(makeObject(
            "plane", "high", "g",
            makeMesh(uvTriangles({{QVector2D(0, 0), QVector2D(1, 0), QVector2D(0, 1)},
                                  {QVector2D(1, 0), QVector2D(1, 1), QVector2D(0, 1)}}))));
        document.objects.push_back(makeObject("low", "low", "g", makeMesh(box({0, 0, -1}, {1, 1, -0.5f}))));
        if (occluder) {
            document.groups.push_back(makeGroup("o"));
            document.objects.push_back(
                makeObject("cover", "high", "o", makeMesh(box({0.2f, 0.2f, 0.5f}, {0.4f, 0.4f, 0.6f}))));
            document.objects.push_back(makeObject("low2", "low", "o", makeMesh(box({2, 2, 2}, {3, 3, 3}))));
        }
        scene = std::make_unique<Bake::RayScene>(document, Bake::CancelFlag(), nullptr);
        hit.distance = 10.0f;
        const bool found = scene->trace("g", QVector3D(0.3f, 0.3f, 1.0f), QVector3D(0, 0, -1), hit, true, false, false);
        EXPECT_TRUE(found);
        EXPECT_EQ(hit.object, 0);
    }

    QVector3D light(const std::vector<Bake::BakeLight>& lights, bool ignoreGroups = true, std::uint32_t state = 1) const
    {
        Bake::LightingOptions options;
        options.ignoreGroups = ignoreGroups;
        return Bake::evaluateHighLighting(hit, *scene, "g", lights, options, state, 8192, {});
    }
};

void expectNear(const QVector3D& actual, const QVector3D& expected)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-5f) << k;
}

QJsonObject lightJson(const QString& id, bool enabled, const QString& type, const QJsonArray& direction)
{
    return QJsonObject{{"id", id},
                       {"name", id},
                       {"enabled", enabled},
                       {"type", type},
                       {"color", QJsonArray{1, 0.5, 0.25}},
                       {"position", QJsonArray{1, 2, 3}},
                       {"direction", direction},
                       {"intensity", 3},
                       {"radius", 0.5}};
}

} // namespace

TEST(HighLighting, LightRecordsComeFromTheEnabledLightsInOrder)
{
    EXPECT_TRUE(Bake::bakeLightsFromSettings(QJsonObject{}).empty());
    const QJsonObject settings{{"lights", QJsonArray{lightJson("a", true, "directional", {0, 0, -2}),
                                                     lightJson("b", false, "point", {0, 0, 1}),
                                                     lightJson("c", true, "point", {3, 0, 4})}}};
    const std::vector<Bake::BakeLight> lights = Bake::bakeLightsFromSettings(settings);
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].isPoint, 0);
    EXPECT_FLOAT_EQ(lights[0].direction[2], -1.0f);
    EXPECT_EQ(lights[1].isPoint, 1);
    EXPECT_FLOAT_EQ(lights[1].direction[0], 0.6f);
    EXPECT_FLOAT_EQ(lights[1].direction[2], 0.8f);
    EXPECT_FLOAT_EQ(lights[1].position[1], 2.0f);
    EXPECT_FLOAT_EQ(lights[1].color[2], 0.25f);
    EXPECT_FLOAT_EQ(lights[1].intensity, 3.0f);
    EXPECT_FLOAT_EQ(lights[1].radius, 0.5f);
    EXPECT_THROW(Bake::bakeLightsFromSettings(QJsonObject{{"lights", QJsonArray{1}}}), std::runtime_error);

    EXPECT_EQ(Bake::LightingOptions::fromMap({}).rays, 64);
    EXPECT_TRUE(Bake::LightingOptions::fromMap({}).ignoreGroups);
    EXPECT_EQ(Bake::LightingOptions::fromMap({{"rays", 8}, {"ignoreGroups", false}}).rays, 8);
}

TEST(HighLighting, HardLightsFollowLambertWithDistanceFalloff)
{
    const LitScene lit(false);
    const QVector3D color(1.0f, 0.5f, 0.25f);
    const QVector3D tilted(std::sin(kPi / 3), 0.0f, -std::cos(kPi / 3));
    struct Case {
        const char* name;
        std::vector<Bake::BakeLight> lights;
        QVector3D expected;
    };
    const Case cases[] = {
        {"no lights", {}, {}},
        {"directional onto the surface", {directional({0, 0, -1}, color, 2)}, color * 2 / kPi},
        {"directional away from it", {directional({0, 0, 1}, color, 2)}, {}},
        {"directional at 60 degrees", {directional(tilted, color, 2)}, color * 2 * 0.5f / kPi},
        {"point at distance 2", {point({0.3f, 0.3f, 2}, color, 4)}, color * 4 * 0.25f / kPi},
        {"point on the surface", {point({0.3f, 0.3f, 0}, color, 4)}, {}},
        {"point behind the surface", {point({0.3f, 0.3f, -2}, color, 4)}, {}},
        {"two lights add", {directional({0, 0, -1}, color, 2), point({0.3f, 0.3f, 2}, color, 4)}, color * 3 / kPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(lit.light(c.lights), c.expected);
    }
}

TEST(HighLighting, ShadowsComeFromEveryGroupUnlessGroupsAreKept)
{
    const LitScene lit(true);
    const QVector3D white(1, 1, 1);
    const std::vector<Bake::BakeLight> sun{directional({0, 0, -1}, white, 1)};
    expectNear(lit.light(sun, true), {});
    expectNear(lit.light(sun, false), white / kPi);
    // A point light below the cover is not shadowed by it: the shadow ray stops at the light.
    expectNear(lit.light({point({0.3f, 0.3f, 0.4f}, white, 1)}, true), white / (0.16f * kPi));
}

TEST(HighLighting, SoftPointLightsSampleTheDiscWithTheTexelsRandomState)
{
    const LitScene lit(false);
    const std::vector<Bake::BakeLight> soft{point({0.3f, 0.3f, 2}, {1, 1, 1}, 4, 0.5f)};
    struct Case {
        int rays;
        int rayCap;
        int samples;
    };
    for (const Case c : {Case{64, 8192, 64}, Case{64, 16, 16}, Case{0, 8192, 1}}) {
        SCOPED_TRACE(c.rays);
        std::uint32_t state = 99, expectedState = 99;
        Bake::LightingOptions options;
        options.rays = c.rays;
        const QVector3D first = Bake::evaluateHighLighting(lit.hit, *lit.scene, "g", soft, options, state, c.rayCap, {});
        for (int i = 0; i < 2 * c.samples; ++i)
            expectedState = Bake::lcgStep(expectedState);
        EXPECT_EQ(state, expectedState);
        // The disc lies over the point, so every sample lights it, a little less than the centre would.
        EXPECT_GT(first.x(), 0.8f / kPi);
        EXPECT_LT(first.x(), 1.0f / kPi);
        std::uint32_t again = 99;
        EXPECT_EQ(Bake::evaluateHighLighting(lit.hit, *lit.scene, "g", soft, options, again, c.rayCap, {}), first);
    }
}

TEST(HighLighting, DegenerateLightsAddNothingAndCancelIsPolled)
{
    const LitScene lit(false);
    // A record made without a direction (not from the validated settings) must not turn the texel into NaN.
    Bake::BakeLight empty = directional({0, 0, -1}, {1, 1, 1}, 1);
    empty.direction[2] = 0.0f;
    const QVector3D value = lit.light({empty});
    EXPECT_EQ(value, QVector3D());

    auto cancel = std::make_shared<std::atomic_bool>(true);
    std::uint32_t state = 0;
    EXPECT_THROW(Bake::evaluateHighLighting(lit.hit, *lit.scene, "g", {directional({0, 0, -1}, {1, 1, 1}, 1)}, {}, state,
                                            8192, cancel),
                 std::runtime_error);
}

TEST(ProjectionPaintSample, DefaultsBordersAndPageSeams)
{
    Bake::ProjectionPaint paint;
    const auto unpainted = paint.sample(0.37f, 0.81f);
    EXPECT_FLOAT_EQ(unpainted[0], 32768.0f / 65535.0f);
    EXPECT_FLOAT_EQ(unpainted[1], 1.0f);

    // Row 0: texel 63 (page 0) has channel 0 = 0, texel 64 (page 1) 65535; texel 1023 of page 15 its own value.
    auto first = std::make_shared<Bake::ProjectionPaint::Tile>();
    auto second = std::make_shared<Bake::ProjectionPaint::Tile>();
    auto last = std::make_shared<Bake::ProjectionPaint::Tile>();
    first->fill(std::int32_t(0xFFFF0000u | 1000u));
    second->fill(std::int32_t(0x80000000u | 65535u));
    last->fill(std::int32_t(0x00000000u | 3000u));
    (*first)[63] = std::int32_t(0xFFFF0000u);
    (*last)[63] = std::int32_t(0x40000000u | 6000u);
    paint.tiles.insert(0, first);
    paint.tiles.insert(1, second);
    paint.tiles.insert(15, last);

    struct Case {
        const char* name;
        float u;
        float v;
        float channel0;
        float channel1;
    };
    const Case cases[] = {
        {"between texels 63 and 64", 64.0f / 1024.0f, 0.5f / 1024.0f, 0.5f, (1.0f + 32768.0f / 65535.0f) / 2.0f},
        {"centre of texel 63", 63.5f / 1024.0f, 0.5f / 1024.0f, 0.0f, 1.0f},
        {"below the square", 63.5f / 1024.0f, -3.0f, 0.0f, 1.0f},
        {"u = 1 reads texel 1023 alone", 1.0f, 0.0f, 6000.0f / 65535.0f, 16384.0f / 65535.0f},
        {"far outside reads the border", 7.0f, -7.0f, 6000.0f / 65535.0f, 16384.0f / 65535.0f},
        {"NaN reads texel 0", std::nanf(""), std::nanf(""), 1000.0f / 65535.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = paint.sample(c.u, c.v);
        EXPECT_NEAR(value[0], c.channel0, 1e-6f);
        EXPECT_NEAR(value[1], c.channel1, 1e-6f);
    }
}
