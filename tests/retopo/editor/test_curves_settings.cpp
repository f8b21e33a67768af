// The Curves and Curves 2 settings in the tool state: defaults and clamping, the Curves 2 drafts of each object
// (attached vertices checked against the mesh, keys, limits), and an exact round trip through the document.

#include "editor_fixture.h"
#include "topology_fixtures.h"

#include "retopo/editor/editor.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using Retopo::Editor;

namespace {

struct Scene {
    std::unique_ptr<Retopo::Viewport> view = EditorFixture::makeView();
    Editor& editor = *view->editor;

    Scene()
    {
        view->objects = {EditorFixture::reference(EditorFixture::square(3.0f, -1.0f)),
                         EditorFixture::target(TopologyFixture::quadGrid(4, 4, 0, 0, 0))};
        view->activeIndex = 1;
        view->activeObjectId = QStringLiteral("low");
    }
};

QJsonObject point(QJsonArray p, int vertex, bool corner, int key)
{
    return QJsonObject{{"p", p}, {"vertex", vertex}, {"corner", corner}, {"key", key}};
}

QJsonObject regions(const QJsonArray& entries)
{
    return QJsonObject{{"regions", entries}};
}

QJsonObject region(const QJsonArray& points, bool closed, QJsonValue u = 4, QJsonValue v = 4)
{
    return QJsonObject{{"draft", QJsonObject{{"points", points}, {"closed", closed}}}, {"u", u}, {"v", v}};
}

} // namespace

TEST(CurvesSettings, CurvesKeepsOnlyItsCountsAndModeWithDefaults)
{
    struct Case {
        const char* name;
        QJsonObject stored;
        int u, v, mode;
    };
    const Case cases[] = {
        {"empty", {}, 4, 4, 1},
        {"draw mode", {{"mode", 0}, {"u", 7}, {"v", 2}}, 7, 2, 0},
        {"mode 2 draws", {{"mode", 2}}, 4, 4, 0},
        {"out of range and ill-typed", {{"u", 0}, {"v", 40}, {"mode", "1"}}, 1, 16, 1},
    };
    for (const Case& c : cases) {
        Scene s;
        s.editor.curvePoints.push_back({});
        s.editor.curveRegions.push_back({});
        s.editor.curveSides.push_back({});
        s.editor.applyCurvesSettings(c.stored);
        EXPECT_TRUE(s.editor.curvePoints.empty() && s.editor.curveRegions.empty() && s.editor.curveSides.empty())
            << c.name;
        EXPECT_EQ(s.editor.curvesSettingsJson(), (QJsonObject{{"u", c.u}, {"v", c.v}, {"mode", c.mode}})) << c.name;
    }
}

TEST(CurvesSettings, Curves2ReadsTheTargetsRegionsAndChecksWhatItReads)
{
    Scene s;
    Editor& e = s.editor;
    const QVector3D at12 = s.view->objects[1].topology->positions[12];
    QJsonArray long300;
    for (int i = 0; i < 300; ++i)
        long300.append(point({i, 0, 0}, -1, false, 0));
    const QJsonObject stored{
        {"u", 3},
        {"mode", 0},
        {"objects",
         QJsonObject{
             {"low", regions({
                         region({point({at12.x(), at12.y(), at12.z()}, 12, true, 41),
                                 point({at12.x() + 0.001, at12.y(), at12.z()}, 12, false, 5),
                                 point({1, 2}, -1, false, 7), point({1, 1e300, 2}, -1, false, 8),
                                 point({1, 1, 1}, 99, false, 1 << 30), point({2, 2, 2}, -1, false, -3)},
                                true, 0, 40),
                         region({}, false),
                         region(long300, false),
                     })},
             {"gone", regions({region({point({0, 0, 0}, -1, false, 1)}, false)})},
         }},
    };
    e.applyCurves2Settings(stored);
    ASSERT_EQ(e.curve2Regions.size(), 2u); // the region without points is dropped
    const auto& first = e.curve2Regions[0];
    EXPECT_EQ(first.u, 1);
    EXPECT_EQ(first.v, 16);
    EXPECT_TRUE(first.closed);
    ASSERT_EQ(first.points.size(), 4u); // the two-number and the non-finite positions are skipped
    EXPECT_EQ(first.points[0].vertex, 12);
    EXPECT_TRUE(first.points[0].corner);
    EXPECT_EQ(first.points[1].vertex, -1); // 0.001 off its vertex: a free point
    EXPECT_EQ(first.points[2].vertex, -1); // past the vertex count
    EXPECT_EQ(first.points[2].key, 1 << 30);
    EXPECT_EQ(first.points[3].key, 0); // a negative key is unassigned
    EXPECT_EQ(e.curve2Regions[1].points.size(), 256u);
    // The last region is active; its points took new keys above every stored one.
    EXPECT_EQ(e.curve2ActiveRegion, 1);
    EXPECT_TRUE(e.curve2SidesPending);
    EXPECT_EQ(e.curve2Points.front().key, (1 << 30) + 1);
    EXPECT_EQ(e.curve2U, 4);
    EXPECT_EQ(e.curve2Mode, 0);

    // The object that left the scene is not written; the active contour is the entry it edits.
    const QJsonObject written = e.curves2SettingsJson();
    EXPECT_EQ(written.value("objects").toObject().keys(), QStringList{"low"});
    const QJsonArray entries = written["objects"]["low"]["regions"].toArray();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1]["draft"]["points"].toArray().first()["key"].toInt(), (1 << 30) + 1);
    EXPECT_TRUE(e.curve2Objects.contains("gone")); // the map itself keeps it until the next apply
}

TEST(CurvesSettings, ANewActiveContourIsWrittenAsTheLastRegion)
{
    Scene s;
    Editor& e = s.editor;
    e.applyCurves2Settings({});
    EXPECT_EQ(e.curve2ObjectId, "low");
    EXPECT_TRUE(e.curves2SettingsJson().value("objects").toObject().isEmpty()) << "no drafts, no entry";
    e.curve2Points = {{QVector3D(1, 2, 3), -1, true, 0}};
    e.updateCurves2Hint();
    const QJsonObject written = e.curves2SettingsJson();
    const QJsonArray entries = written["objects"]["low"]["regions"].toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]["draft"]["points"].toArray().first()["p"].toArray(), (QJsonArray{1, 2, 3}));
    EXPECT_EQ(entries[0]["draft"]["points"].toArray().first()["key"].toInt(), 1);

    // The key counter stops at the largest key instead of wrapping.
    e.curve2KeyCounter = std::numeric_limits<std::int32_t>::max();
    e.curve2Points = {{}, {}};
    e.updateCurves2Hint();
    EXPECT_EQ(e.curve2Points[0].key, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(e.curve2KeyCounter, std::numeric_limits<std::int32_t>::max());
}

TEST(CurvesSettings, ToolStateRoundTripsTheDraftsExactly)
{
    Scene s;
    Editor& e = s.editor;
    const QVector3D at3 = s.view->objects[1].topology->positions[3];
    e.applyCurvesSettings({{"u", 6}, {"v", 9}, {"mode", 0}});
    e.applyCurves2Settings({{"u", 5},
                            {"objects", QJsonObject{{"low", regions({region({point({at3.x(), at3.y(), at3.z()}, 3, true, 2),
                                                                            point({0.25, 0.5, 0.125}, -1, false, 9)},
                                                                           true, 3, 5),
                                                                    region({point({1.5, 0, 0}, -1, true, 4)}, false)})}}}});
    const QJsonObject written = e.toolState();
    Scene other;
    other.editor.restoreToolState(written);
    const QJsonObject read = other.editor.toolState();
    EXPECT_EQ(read.value("curves"), written.value("curves"));
    EXPECT_EQ(read.value("curve2"), written.value("curve2"));
    EXPECT_EQ(written["curves"].toObject(), (QJsonObject{{"u", 6}, {"v", 9}, {"mode", 0}}));
    EXPECT_EQ(written["curve2"]["objects"]["low"]["regions"].toArray().size(), 2);
    EXPECT_EQ(other.editor.curve2ActiveRegion, 1);
    EXPECT_EQ(other.editor.curve2Regions[0].points[0].vertex, 3);
}
