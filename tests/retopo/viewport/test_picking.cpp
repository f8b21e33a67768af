// Picks and visibility against the known scene: which object and point lie under a widget position,
// where the orbit pivot goes, and which points the camera can see.

#include "retopo/editor/editor.h"
#include "viewport_fixture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace ViewportFixture;

namespace {

class PickTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = std::make_unique<Retopo::Viewport>();
        new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
        view->resize(400, 300);
        // The Low floats just above its High, so that its flat quads are not under the sphere's surface.
        std::vector<Retopo::Object> objects{sphereReference(), capTarget(6, 0.45f, 0.01f)};
        view->setObjects(std::move(objects), false);
        lookFromFront(*view);
    }

    std::unique_ptr<Retopo::Viewport> view;
};

} // namespace

TEST_F(PickTest, SurfaceAndObjectPicks)
{
    struct Case {
        const char* name;
        QVector3D aim;      // world point whose pixel is picked
        int surfaceIndex;   // pickSurfaceAt's object, -1 for a miss
        QVector3D expected; // the hit point
    };
    const Case cases[] = {
        {"Low over the High", QVector3D(0.0f, 0.0f, 1.01f), 1, QVector3D(0.0f, 0.0f, 1.01f)},
        {"High beside the Low", QVector3D(0.8f, 0.0f, 0.6f), 0, QVector3D(0.8f, 0.0f, 0.6f)},
        {"empty space", QVector3D(1.6f, 1.0f, 0.0f), -1, QVector3D()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF position = project(*view, c.aim);
        QVector3D hit;
        int index = -2;
        const bool found = view->pickSurfaceAt(position, hit, index);
        EXPECT_EQ(found, c.surfaceIndex >= 0);
        EXPECT_EQ(index, c.surfaceIndex);
        if (found) {
            EXPECT_LT((hit - c.expected).length(), 0.02f);
        }
    }
}

TEST_F(PickTest, HiddenObjectsAndEmptyWidgetsAreNotPicked)
{
    const QPointF position = project(*view, QVector3D(0.8f, 0.0f, 0.6f));
    view->objects[0].visible = false;
    QVector3D hit;
    int index = -2;
    EXPECT_FALSE(view->pickSurfaceAt(position, hit, index));
    EXPECT_EQ(index, -1);

    view->objects[0].visible = true;
    view->setMinimumSize(0, 0);
    view->resize(0, 0);
    view->pickMs = 123;
    EXPECT_FALSE(view->pickSurfaceAt(position, hit, index));
    EXPECT_EQ(view->pickMs, 123);
    QVector3D origin, direction;
    EXPECT_FALSE(view->screenToRay(QPointF(10, 10), origin, direction));
    view->resize(400, 300);
    EXPECT_FALSE(view->screenToRay(QPointF(std::nan(""), 10), origin, direction));
    EXPECT_TRUE(view->screenToRay(QPointF(10, 10), origin, direction));
    EXPECT_NEAR(direction.length(), 1.0f, 1e-5f);
}

TEST_F(PickTest, ClickThroughAReferenceSelectsItsTargetBehind)
{
    // The Low moved behind the High's front surface (inside the sphere): the object pick still finds it.
    auto& low = view->objects[1];
    auto inside = std::make_shared<Retopo::Geometry>(*low.geometry);
    for (Retopo::Vertex& vertex : inside->vertices)
        vertex.position *= 0.9f;
    inside->bounds = {};
    inside->setLookup({});
    inside->finalize(Retopo::CancelFlag(), true);
    low.geometry = inside;
    const QPointF position = project(*view, QVector3D(0.1f, 0.1f, 0.9f));
    QVector3D hit;
    int index = -1;
    ASSERT_TRUE(view->pickSurfaceAt(position, hit, index));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(view->pickObjectAt(position, hit, index));
    EXPECT_EQ(index, 1);
    EXPECT_LT(hit.z(), 0.95f);
}

TEST_F(PickTest, OrbitPick)
{
    QVector3D point;
    EXPECT_FALSE(view->pickOrbitPoint(QPointF(-5, 10), point));
    ASSERT_TRUE(view->pickOrbitPoint(project(*view, QVector3D(0.8f, 0.0f, 0.6f)), point));
    EXPECT_LT((point - QVector3D(0.8f, 0.0f, 0.6f)).length(), 0.02f);
    ASSERT_TRUE(view->pickOrbitPoint(project(*view, QVector3D(0.0f, 0.0f, 1.0f)), point));
    EXPECT_LT((point - QVector3D(0.0f, 0.0f, 1.0f)).length(), 0.02f);

    // X-ray without the overlay: the target always wins, even pushed behind the High.
    view->surfaceOverlay = false;
    view->childOffset = 0;
    view->xray = true;
    view->retopologyOverlay = false;
    auto& low = view->objects[1];
    auto inside = std::make_shared<Retopo::Geometry>(*low.geometry);
    for (Retopo::Vertex& vertex : inside->vertices)
        vertex.position *= 0.9f;
    inside->bounds = {};
    inside->setLookup({});
    inside->finalize(Retopo::CancelFlag(), true);
    low.geometry = inside;
    ASSERT_TRUE(view->pickOrbitPoint(project(*view, QVector3D(0.0f, 0.0f, 0.9f)), point));
    EXPECT_NEAR(point.z(), 0.9f, 0.01f);
}

TEST_F(PickTest, PointVisibility)
{
    view->prepareOccluders();
    const Retopo::Object& low = view->objects[1];
    const Retopo::Object& high = view->objects[0];
    struct Case {
        const char* name;
        const Retopo::Object* object;
        QVector3D point;
        bool referenceTest;
        bool visible;
    };
    const Case cases[] = {
        {"Low vertex on the front of its High", &low, QVector3D(0, 0, 1.01f), true, true},
        {"High point under the Low", &high, QVector3D(0, 0, 1), true, false},
        {"point on the back of the High", &low, QVector3D(0, 0, -1), true, false},
        {"back point without the reference test", &low, QVector3D(0, 0, -1.0f), false, false},
        {"point lifted in front of the High", &high, QVector3D(0.8f, 0, 0.7f), true, true},
        {"point beyond the far plane", &high, QVector3D(0, 0, -100), true, false},
        {"point behind the eye", &high, QVector3D(0, 0, 10), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view->isSurfacePointVisible(*c.object, c.point, c.referenceTest), c.visible);
    }
}

TEST_F(PickTest, PickableVertices)
{
    const Retopo::Object& low = view->objects[1];
    const std::uint32_t centre = 24; // the middle of the 7 x 7 grid of vertices
    EXPECT_TRUE(view->isVertexPickable(low, centre, true));
    EXPECT_FALSE(view->isVertexPickable(low, 10000, true));
    // Seen from behind the sphere the cap is hidden by the High.
    view->yaw = -1.5707964f;
    EXPECT_FALSE(view->isVertexPickable(low, centre, true));
}

TEST_F(PickTest, ChildOffsetLiftsTargetsAlongTheirReference)
{
    const Retopo::Object& low = view->objects[1];
    const QVector3D p(0, 0, 1);
    EXPECT_EQ(view->applySurfaceOffset(low, p), p);
    view->surfaceOverlay = false;
    const QVector3D lifted = view->applySurfaceOffset(low, p);
    // childOffset 5 % of the sphere's diagonal (2 * sqrt(3)) along +Z.
    EXPECT_NEAR(lifted.z() - 1.0f, 0.05f * 2.0f * std::sqrt(3.0f), 2e-3f);
    view->childOffset = 0;
    EXPECT_EQ(view->applySurfaceOffset(low, p), p);
    view->childOffset = 5;
    Retopo::Object orphan = low;
    orphan.parentId = QStringLiteral("missing");
    EXPECT_EQ(view->applySurfaceOffset(orphan, p), p);
    EXPECT_EQ(view->surfaceNormalAt(orphan, p), QVector3D());
}

TEST(OccluderTree, Shapes)
{
    auto box = [](float x) {
        Retopo::Bounds b;
        b.extend(QVector3D(x, 0, 0));
        b.extend(QVector3D(x + 1, 1, 1));
        return b;
    };
    struct Case {
        const char* name;
        std::vector<Retopo::Bounds> boxes;
        size_t nodes;
    };
    const Case cases[] = {{"one", {box(0)}, 1}, {"two", {box(0), box(5)}, 3}, {"five equal", {box(0), box(0), box(0), box(0), box(0)}, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Retopo::Viewport::OccluderNode> nodes;
        std::vector<std::uint32_t> order(c.boxes.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        Retopo::Viewport::buildOccluderNode(nodes, order, c.boxes, 0, std::uint32_t(order.size()));
        EXPECT_EQ(nodes.size(), c.nodes);
        if (c.boxes.size() == 2) {
            EXPECT_EQ(nodes[0].left, 1u);
            EXPECT_EQ(nodes[0].right, 2u);
            EXPECT_EQ(nodes[1].count, 1u);
        }
        if (c.boxes.size() == 5) {
            // Equal centres still split into halves of 2 and 3.
            const auto& left = nodes[nodes[0].left];
            EXPECT_EQ(left.count, 0u);
        }
    }
}

TEST_F(PickTest, WholeObjectMasksAreCachedAndFollowTheCamera)
{
    const Retopo::Object& low = view->objects[1];
    const size_t vertices = low.geometry->vertices.size();
    const auto& front = view->visibilityMask(low, true);
    EXPECT_EQ(std::count(front.vertices.begin(), front.vertices.end(), true), long(vertices));
    EXPECT_EQ(std::count(front.edges.begin(), front.edges.end(), true), long(front.edges.size()));
    const std::uint64_t passes = view->fullVisibilityPasses;
    view->visibilityMask(low, true);
    EXPECT_EQ(view->fullVisibilityPasses, passes) << "an unchanged camera reuses the cached masks";

    // From behind the sphere, with back faces not counting: nothing of the cap is visible.
    view->yaw = -1.5707964f;
    view->targetBackfaces = false;
    const auto& back = view->visibilityMask(low, true);
    EXPECT_EQ(view->fullVisibilityPasses, passes + 1);
    EXPECT_EQ(std::count(back.vertices.begin(), back.vertices.end(), true), 0);
    EXPECT_EQ(std::count(back.edges.begin(), back.edges.end(), true), 0);

    // Candidates only: visible ones among them.
    view->yaw = 1.5707964f;
    view->targetBackfaces = true;
    const std::vector<bool> some = view->visibleVertexMask(low, {0, 24, 100000});
    EXPECT_TRUE(some[0]);
    EXPECT_TRUE(some[24]);
    EXPECT_EQ(std::count(some.begin(), some.end(), true), 2);
}
