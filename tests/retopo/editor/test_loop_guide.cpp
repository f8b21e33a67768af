// The guide stretch: its options and strokes, strokes turned into new chains, the routing of strokes to
// loops, and the guide helpers it uses.

#include "loop_fixtures.h"

#include "retopo/editor/editor.h"
#include "retopo/ops/loop_extraction.h"
#include "retopo/ops/loop_tools.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

using namespace Retopo;

namespace {

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A stroke of `count` points along x, spacing 1, at height z.
QJsonArray stroke(int count, double z, double spacing = 1)
{
    QJsonArray points;
    for (int i = 0; i < count; ++i)
        points.append(QJsonArray{spacing * i, 0, z});
    return points;
}

} // namespace

TEST(GuideOptions, ReadWithDefaultsAndStrictChecks)
{
    Editor::GuideOptions read;
    ASSERT_TRUE(readGuideOptions(QJsonObject(), read));
    EXPECT_EQ(read.guideMode, QStringLiteral("deform"));
    EXPECT_EQ(read.conversion, QStringLiteral("none"));
    EXPECT_EQ(read.guideDistance, 0.01);
    EXPECT_EQ(read.guideMaxVertices, 32);
    EXPECT_EQ(read.guideVertices, 32);

    struct Case {
        const char* options;
        bool valid;
    };
    const Case cases[] = {
        {R"({"guideMode": "create"})", true},
        {R"({"guideMode": "Create"})", false},
        {R"({"guideMode": 1})", false},
        {R"({"conversion": "limit"})", true},
        {R"({"conversion": "vertex"})", false},
        {R"({"conversion": null})", false},
        {R"({"guideDistance": 0})", false},
        {R"({"guideDistance": 2e12})", false},
        {R"({"guideDistance": 1e12})", true},
        {R"({"guideDistance": "1"})", false},
        {R"({"guideVertices": 1})", false},
        {R"({"guideVertices": 1025})", false},
        {R"({"guideVertices": 8.5})", false},
        {R"({"guideMaxVertices": 2})", true},
        {R"({"guideMaxVertices": 1024})", true},
        {R"({"guideMaxVertices": true})", false},
    };
    for (const Case& c : cases) {
        Editor::GuideOptions options;
        EXPECT_EQ(readGuideOptions(parse(c.options), options), c.valid) << c.options;
    }
    qint64 count = 0;
    ASSERT_TRUE(readGuideCount(parse(R"({"n": 8.0})"), "n", count));
    EXPECT_EQ(count, 8);
}

TEST(GuideOptions, StrokesAreOneToSixtyFourArraysOfTwoTo1024Points)
{
    QJsonArray many;
    for (int s = 0; s < 65; ++s)
        many.append(stroke(2, s));
    QJsonArray sixtyFour = many;
    sixtyFour.removeLast();
    struct Case {
        const char* name;
        QJsonValue value;
        bool valid;
    };
    const Case cases[] = {
        {"no stroke", QJsonArray(), false},
        {"65 strokes", many, false},
        {"64 strokes", sixtyFour, true},
        {"a stroke of one point", QJsonArray{stroke(1, 0)}, false},
        {"a stroke of 1024 points", QJsonArray{stroke(1024, 0)}, true},
        {"a stroke of 1025 points", QJsonArray{stroke(1025, 0)}, false},
        {"a point with text", QJsonArray{QJsonArray{QJsonArray{0, 0, 0}, QJsonArray{1, "x", 0}}}, false},
        {"not an array", QJsonObject(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<LoopPoint>> strokes{{{9, 9, 9}}};
        EXPECT_EQ(readGuideStrokes(c.value, strokes), c.valid);
        EXPECT_EQ(strokes.size(), c.valid ? 1 + std::size_t(c.value.toArray().size()) : 1u);
    }
    EXPECT_EQ(pointsToJson({{1, 2, 3}, {4, 5, 6}}), (QJsonArray{QJsonArray{1, 2, 3}, QJsonArray{4, 5, 6}}));
}

TEST(GuideStretch, CreateTurnsStrokesIntoChains)
{
    Topology target;
    LoopFixture::addWire(target, LoopFixture::line(3, 1, 5, 5), false);
    target.vertexIds = {"a", "b", "c"};
    QJsonObject options{{"tool", "gstretch"}, {"guideMode", "create"}, {"guides", QJsonArray{stroke(10, 0), stroke(10, 1)}}};
    Topology out;
    ASSERT_EQ(loopToolsApply(target, {}, options, out), QString());
    ASSERT_EQ(out.positions.size(), 23u);
    ASSERT_EQ(out.edges.size(), 20u);
    EXPECT_TRUE(out.vertexIds.isEmpty());
    EXPECT_TRUE(out.faces.empty());
    for (std::size_t v = 0; v < 3; ++v)
        EXPECT_EQ(out.positions[v], target.positions[v]);
    EXPECT_EQ(out.positions[3], QVector3D(0, 0, 0));
    EXPECT_EQ(out.positions[22], QVector3D(9, 0, 1));
    // Each stroke is its own chain: no edge joins the last point of one to the first of the next.
    EXPECT_EQ(out.edges[2], (std::array<std::uint32_t, 2>{3, 4}));
    EXPECT_EQ(out.edges[11], (std::array<std::uint32_t, 2>{13, 14}));

    // "vertices" resamples each stroke to exactly that many evenly spaced points.
    options.insert("conversion", "vertices");
    options.insert("guideVertices", 5);
    ASSERT_EQ(loopToolsApply(target, {}, options, out), QString());
    ASSERT_EQ(out.positions.size(), 13u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(out.positions[3 + std::size_t(i)].x(), 9.0 * i / 4, 1e-6);
    // "limit" keeps at most that many; "distance" keeps points at least that far apart.
    options.insert("conversion", "limit");
    options.insert("guideMaxVertices", 3);
    ASSERT_EQ(loopToolsApply(target, {}, options, out), QString());
    EXPECT_EQ(out.positions.size(), 9u);
    options.insert("conversion", "distance");
    options.insert("guideDistance", 4);
    ASSERT_EQ(loopToolsApply(target, {}, options, out), QString());
    EXPECT_EQ(out.positions.size(), 3u + 4u + 4u); // 0, 4, 8 and the end point 9 of each stroke
}

TEST(GuideStretch, CreateRefusals)
{
    const Topology target;
    QJsonArray repeated{QJsonArray{1, 0, 0}, QJsonArray{1 + 1e-12, 0, 0}, QJsonArray{2, 0, 0}};
    QJsonArray manyStrokes;
    for (int s = 0; s < 9; ++s)
        manyStrokes.append(stroke(1000, s));
    struct Case {
        const char* name;
        QJsonObject options;
        QString code;
    };
    const Case cases[] = {
        {"no stroke at all", QJsonObject{{"tool", "gstretch"}, {"guideMode", "create"}}, "INVALID_ARGUMENT"},
        {"two points equal after conversion",
         QJsonObject{{"tool", "gstretch"}, {"guideMode", "create"}, {"guides", QJsonArray{repeated}}}, "SCOPE_UNSUPPORTED"},
        {"a stroke that collapses to one point",
         QJsonObject{{"tool", "gstretch"}, {"guideMode", "create"},
                     {"guides", QJsonArray{QJsonArray{QJsonArray{1, 1, 1}, QJsonArray{1, 1, 1}}}}},
         "SCOPE_UNSUPPORTED"},
        {"more than 8192 points in all",
         QJsonObject{{"tool", "gstretch"}, {"guideMode", "create"}, {"guides", manyStrokes}}, "RESOURCE_LIMIT"},
        {"bad guide options", QJsonObject{{"tool", "gstretch"}, {"guideMode", "sculpt"}}, "INVALID_ARGUMENT"},
        {"bad loop tools options", QJsonObject{{"tool", "gstretch"}, {"influence", 3}}, "INVALID_ARGUMENT"},
        {"bad strokes", QJsonObject{{"tool", "gstretch"}, {"guides", QJsonArray{stroke(1, 0)}}}, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology out;
        EXPECT_EQ(loopToolsApply(target, {}, c.options, out), c.code);
        EXPECT_EQ(guideStretch(target, {}, c.options, out), c.code);
    }
    Topology out;
    EXPECT_EQ(guideStretch(target, {}, QJsonObject{{"tool", "relax"}}, out), QStringLiteral("INVALID_ARGUMENT"));
    // Exactly 8192 points are accepted.
    QJsonArray limit;
    for (int s = 0; s < 8; ++s)
        limit.append(stroke(1024, s));
    EXPECT_EQ(guideStretch(target, {}, QJsonObject{{"tool", "gstretch"}, {"guideMode", "create"}, {"guides", limit}}, out),
              QString());
    EXPECT_EQ(out.positions.size(), 8192u);
}

TEST(GuideStretch, DeformHandsEachLoopItsStroke)
{
    Topology target;
    LoopFixture::addWire(target, LoopFixture::line(4, 1, 0, 0), false);
    LoopFixture::addWire(target, LoopFixture::line(4, 1, 0, 5), false);
    LoopFixture::addWire(target, LoopFixture::line(4, 1, 0, 10), false);
    const VertexSelection twoLoops{0, 1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* name;
        QJsonObject options;
        VertexSelection selection;
        QString code;
    };
    const Case cases[] = {
        {"two strokes for three loops", QJsonObject{{"tool", "gstretch"}, {"guides", QJsonArray{stroke(3, 0), stroke(3, 5)}}},
         LoopFixture::allVertices(target), "SCOPE_UNSUPPORTED"},
        {"three strokes for two loops, no influence",
         QJsonObject{{"tool", "gstretch"}, {"influence", 0}, {"guides", QJsonArray{stroke(3, 9), stroke(3, 0), stroke(3, 5)}}},
         twoLoops, ""},
        {"one stroke for the whole selection, no influence",
         QJsonObject{{"tool", "gstretch"}, {"influence", 0}, {"guides", QJsonArray{stroke(3, 0)}}}, twoLoops, ""},
        {"a single guide option, no influence",
         QJsonObject{{"tool", "gstretch"}, {"influence", 0}, {"guide", stroke(3, 0)}}, twoLoops, ""},
        {"a selection that forms no loops", QJsonObject{{"tool", "gstretch"}, {"guides", QJsonArray{stroke(3, 0), stroke(3, 1)}}},
         VertexSelection{0, 2}, "SCOPE_UNSUPPORTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology out;
        EXPECT_EQ(loopToolsApply(target, c.selection, c.options, out), c.code);
        if (c.code.isEmpty()) {
            EXPECT_EQ(topologyToJson(out), topologyToJson(target));
        }
    }
}

TEST(GuideHelpers, AssignStrokesToTheNearestLoops)
{
    Topology t;
    LoopFixture::addWire(t, LoopFixture::line(3, 1, 0, 0), false);
    LoopFixture::addWire(t, LoopFixture::line(3, 1, 0, 5), false);
    const std::vector<VertexLoop> loops{{{0, 1, 2}, false}, {{3, 4, 5}, false}};
    auto strokeAt = [](double z) { return std::vector<LoopPoint>{{0, 0, z}, {2, 0, z}}; };
    EXPECT_EQ(assignGuidesToLoops(t, loops, {strokeAt(9), strokeAt(4.5), strokeAt(0.2)}),
              (std::vector<std::size_t>{2, 1}));
    // The globally nearest pair goes first: the second loop takes the stroke at 3, the first the one left.
    EXPECT_EQ(assignGuidesToLoops(t, loops, {strokeAt(3), strokeAt(-10)}), (std::vector<std::size_t>{1, 0}));
}

TEST(GuideHelpers, ConvertGuideStroke)
{
    std::vector<LoopPoint> spaced;
    for (int i = 0; i <= 10; ++i)
        spaced.push_back({0.2 * i, 0, 0});
    auto xs = [](const std::vector<LoopPoint>& points) {
        std::vector<double> result;
        for (const LoopPoint& p : points)
            result.push_back(std::round(p[0] * 1000) / 1000);
        return result;
    };
    GuideOptions options;
    options.conversion = "distance";
    options.guideDistance = 0.5;
    EXPECT_EQ(xs(convertGuideStroke(spaced, options)), (std::vector<double>{0, 0.6, 1.2, 1.8, 2}));
    options.conversion = "none";
    std::vector<LoopPoint> withRepeats{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(xs(convertGuideStroke(withRepeats, options)), (std::vector<double>{0, 1, 0}));
    options.conversion = "vertices";
    EXPECT_EQ(convertGuideStroke({{1, 1, 1}, {1, 1, 1}}, options).size(), 1u);
    options.guideVertices = 3;
    EXPECT_EQ(xs(convertGuideStroke(spaced, options)), (std::vector<double>{0, 1, 2}));
    options.conversion = "limit";
    options.guideMaxVertices = 2;
    EXPECT_EQ(xs(convertGuideStroke(spaced, options)), (std::vector<double>{0, 2}));
}
