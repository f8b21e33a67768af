// The orbit camera: matrices and directions, the clip range, presets and the camera view choice,
// framing, camera poses, and the mouse, wheel and key navigation.

#include "retopo/editor/editor.h"
#include "viewport_fixture.h"

#include "ui/camera_point_transition.h"

#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace ViewportFixture;

TEST(Camera, DirectionAndMatrices)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.resize(400, 300);
    view.upAxis = 1;
    view.yaw = 0;
    view.pitch = 0;
    view.distance = 5;
    EXPECT_LT((view.viewDirection() - QVector3D(1, 0, 0)).length(), 1e-6f);
    QMatrix4x4 v, p;
    view.cameraMatrices(v, p);
    EXPECT_LT((v.map(QVector3D(5, 0, 0)) - QVector3D(0, 0, 0)).length(), 1e-5f) << "the eye sits at +5 X";
    EXPECT_LT((v.mapVector(QVector3D(0, 1, 0)) - QVector3D(0, 1, 0)).length(), 1e-5f) << "+Y is up";

    view.orthographic = true;
    view.cameraMatrices(v, p);
    const float far = float(view.clipRange().y());
    // The orthographic depth range spans -far to +far around the eye.
    EXPECT_NEAR(p.map(QVector3D(0, 0, far)).z(), -1.0f, 1e-4f);
    EXPECT_NEAR(p.map(QVector3D(0, 0, -far)).z(), 1.0f, 1e-4f);
}

TEST(Camera, ClipRange)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    const QPointF empty = view.clipRange();
    EXPECT_NEAR(empty.x(), 5e-4, 1e-9);
    EXPECT_NEAR(empty.y(), 9.0, 1e-6);

    view.setObjects({sphereReference()}, false);
    view.upAxis = 1;
    view.yaw = 1.5707964f;
    view.pitch = 0;
    view.distance = 10;
    QPointF range = view.clipRange();
    // Nearest box face at depth 9: near grows to a quarter of it; far covers the box.
    EXPECT_NEAR(range.x(), 9.0 * 0.25, 1e-3);
    EXPECT_GE(range.y(), 11.0);
    // Inside the box the near plane stays at distance * 1e-4.
    view.distance = 0.5f;
    range = view.clipRange();
    EXPECT_NEAR(range.x(), 0.5 * 1e-4, 1e-9);
}

TEST(Camera, Presets)
{
    struct Case {
        int upAxis;
        int preset;
        bool orthographic;
        float yaw, pitch;
    };
    const Case cases[] = {
        {2, 0, true, 3.1415925f, 0},          {1, 0, true, 0, 0},
        {2, 3, true, 0, 0},                   {1, 3, true, 3.1415925f, 0},
        {1, 1, true, 1.5707963f, 0},          {1, 4, true, -1.5707963f, 0},
        {1, 2, true, 0, 1.5706963f},          {1, 5, true, 0, -1.5706963f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("up %1 preset %2").arg(c.upAxis).arg(c.preset).toStdString());
        Retopo::Viewport view;
        new Retopo::Editor(&view); // attaches itself to the view, which owns it
        view.upAxis = c.upAxis;
        view.setViewPreset(c.preset);
        EXPECT_EQ(view.orthographic, c.orthographic);
        EXPECT_FLOAT_EQ(view.yaw, c.yaw);
        EXPECT_FLOAT_EQ(view.pitch, c.pitch);
        // The camera view choice shows the preset.
        view.syncCameraViewSelector();
        EXPECT_EQ(view.cameraViewChoice()->currentData().toInt(), c.preset);
    }
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.yaw = 0.3f;
    view.setViewPreset(6);
    EXPECT_FALSE(view.orthographic);
    EXPECT_FLOAT_EQ(view.yaw, 0.3f);
    view.setViewPreset(1);
    view.setViewPreset(-1);
    EXPECT_FALSE(view.orthographic);
    EXPECT_FLOAT_EQ(view.yaw, 1.5707963f);
    view.syncCameraViewSelector();
    EXPECT_EQ(view.cameraViewChoice()->currentData().toInt(), -1);
    view.orthographic = true;
    view.yaw = 0.4f;
    view.pitch = 0;
    view.syncCameraViewSelector();
    EXPECT_EQ(view.cameraViewChoice()->currentData().toInt(), -2);
}

TEST(Camera, ControlsAreBuiltAsTheLabExpects)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    auto* choice = view.findChild<QComboBox*>(QStringLiteral("retopoCameraView"));
    auto* frame = view.findChild<QPushButton*>(QStringLiteral("retopoFrame"));
    ASSERT_TRUE(choice);
    ASSERT_TRUE(frame);
    ASSERT_EQ(choice->count(), 8);
    const int data[] = {-1, 2, 5, 4, 1, 0, 3, -2};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(choice->itemData(i).toInt(), data[i]);
    EXPECT_EQ(choice->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(frame->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(frame->size(), QSize(36, 36));
    view.ownerBusy = true;
    view.syncCameraViewSelector();
    EXPECT_FALSE(choice->isEnabled());
    EXPECT_FALSE(frame->isEnabled());
}

TEST(Camera, Framing)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.resize(400, 300);
    view.pivot = QVector3D(3, 3, 3);
    view.distance = 2;
    view.frameObjects(true);
    EXPECT_EQ(view.pivot, QVector3D());
    EXPECT_EQ(view.distance, 5.0f);

    view.setObjects({sphereReference()}, true);
    EXPECT_LT(view.pivot.length(), 1e-3f);
    EXPECT_GT(view.distance, 2.0f);
    EXPECT_LT(view.distance, 6.0f);

    // Nothing selected: the camera stays.
    const QVector3D before = view.pivot;
    const float distance = view.distance;
    view.frameObjects(false);
    EXPECT_EQ(view.pivot, before);
    EXPECT_EQ(view.distance, distance);

    // A single point becomes the pivot, at the least distance.
    auto point = Retopo::makeGeometry();
    point->addVertex(1, 2, 3);
    point->addVertex(1, 2, 3);
    point->addVertex(1, 2, 3);
    point->appendTriangle(0, 1, 2);
    point->bounds.extend(QVector3D(1, 2, 3));
    Retopo::Object single;
    single.id = QStringLiteral("p");
    single.geometry = point;
    view.setObjects({single}, true);
    EXPECT_LT((view.pivot - QVector3D(1, 2, 3)).length(), 1e-5f);
    EXPECT_NEAR(view.distance, 2e-8 / 0.9998, 1e-12);
}

TEST(Camera, FrameObjectOnlyReferences)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.setObjects({sphereReference(), capTarget(2, 0.3f, 0.0f)}, false);
    view.pivot = QVector3D(5, 5, 5);
    view.frameObject(-1);
    view.frameObject(1);
    EXPECT_EQ(view.pivot, QVector3D(5, 5, 5));
    view.frameObject(0);
    EXPECT_LT(view.pivot.length(), 1e-4f);
    EXPECT_EQ(view.orbitObjectId, QStringLiteral("high"));
}

TEST(Camera, PosesRoundTripAndRefusals)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.yaw = 0.4f;
    view.pitch = 0.3f;
    view.distance = 3;
    view.pivot = QVector3D(1, 0, 0);
    const QtUi::CameraPose pose = view.cameraPose();
    Retopo::Viewport other;
    new Retopo::Editor(&other); // attaches itself to the view, which owns it
    ASSERT_TRUE(other.applyCameraPose(pose));
    EXPECT_NEAR(other.yaw, 0.4f, 1e-5f);
    EXPECT_NEAR(other.pitch, 0.3f, 1e-5f);
    EXPECT_EQ(other.pivot, QVector3D(1, 0, 0));

    QtUi::CameraPose tilted = pose;
    tilted.up = -pose.up;
    EXPECT_FALSE(other.applyCameraPose(tilted));
    QtUi::CameraPose straightDown = pose;
    straightDown.forward = QVector3D(0, 0, 1);
    straightDown.up = QVector3D(0, 1, 0);
    EXPECT_FALSE(other.applyCameraPose(straightDown));
}

TEST(Camera, DeferredFrameAllWaitsForAStableSize)
{
    auto view = makeView();
    view->setObjects({sphereReference()}, false);
    view->pivot = QVector3D(9, 9, 9);
    view->hide();
    view->requestFrameAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->pivot, QVector3D(9, 9, 9)) << "hidden: nothing happens";
    view->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->pivot.length() < 1e-3f; }, 10000));
}

class NavigationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QSettings().clear();
        view = makeView();
        view->setObjects({sphereReference(), capTarget(4, 0.4f, 0.0f)}, false);
        lookFromFront(*view);
        render(*view);
    }

    QTemporaryDir settingsDir;
    std::unique_ptr<Retopo::Viewport> view;
};

TEST_F(NavigationTest, WheelZoom)
{
    struct Case {
        int delta;
        bool invert;
        float factor;
    };
    const Case cases[] = {{120, false, std::exp(-0.15f)}, {-120, false, std::exp(0.15f)}, {120, true, std::exp(0.15f)}};
    for (const Case& c : cases) {
        QSettings().setValue(QStringLiteral("navigation/invertWheel"), c.invert);
        const float before = view->distance;
        QWheelEvent event(QPointF(200, 150), view->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, c.delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &event);
        EXPECT_NEAR(view->distance, before * c.factor, 1e-5f);
    }
    const float before = view->distance;
    QWheelEvent ctrl(QPointF(200, 150), view->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &ctrl);
    EXPECT_EQ(view->distance, before);
    // Pixel deltas: one step per 40 pixels.
    QWheelEvent pixels(QPointF(200, 150), view->mapToGlobal(QPointF(200, 150)), QPoint(0, 40), QPoint(), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QSettings().setValue(QStringLiteral("navigation/invertWheel"), false);
    QCoreApplication::sendEvent(view.get(), &pixels);
    EXPECT_NEAR(view->distance, before * std::exp(-0.15f), 1e-5f);
    // Clamped to the scene's range.
    for (int i = 0; i < 200; ++i)
        QCoreApplication::sendEvent(view.get(), &pixels);
    EXPECT_NEAR(view->distance, view->sceneRadius * 1e-5f, 1e-9f);
}

TEST_F(NavigationTest, ZoomToMouseKeepsThePointUnderTheCursor)
{
    QSettings().setValue(QStringLiteral("navigation/zoomToMouse"), true);
    const QPointF cursor(260, 120);
    QVector3D before;
    int index = -1;
    ASSERT_TRUE(view->pickSurfaceAt(cursor, before, index));
    QWheelEvent event(cursor, view->mapToGlobal(cursor), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &event);
    const QPointF after = project(*view, before);
    EXPECT_NEAR(after.x(), cursor.x(), 0.5);
    EXPECT_NEAR(after.y(), cursor.y(), 0.5);
}

TEST_F(NavigationTest, OrbitPitchStopsShortOfThePole)
{
    QTest::mousePress(view.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(200, 150));
    for (int y = 150; y < 290; y += 10) {
        QMouseEvent move(QEvent::MouseMove, QPointF(200, y + 10), view->mapToGlobal(QPointF(200, y + 10)), Qt::NoButton,
                         Qt::MiddleButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
    }
    QTest::mouseRelease(view.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(200, 290));
    EXPECT_LE(view->pitch, 1.5706964f);
    EXPECT_GT(view->pitch, 1.0f);
    EXPECT_EQ(view->navigationDrag, 0);
}

TEST_F(NavigationTest, ClickSelectsAndEmptyClickClears)
{
    const QPoint onLow = project(*view, QVector3D(0, 0, 1)).toPoint();
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, onLow);
    EXPECT_EQ(view->activeIndex, 1);
    // Picking a Low activates the Create tool, whose clicks are its own; the view's object click is what
    // reaches it with no tool active.
    EXPECT_EQ(view->editor->currentTool, Retopo::Editor::CreateTool);
    view->editor->setTool(Retopo::Editor::NoTool, false, false);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(view->activeIndex, -1);
    // A click moved by 4 pixels selects nothing.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, onLow);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(onLow + QPoint(2, 2)), view->mapToGlobal(QPointF(onLow)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &release);
    EXPECT_EQ(view->activeIndex, -1);
}

TEST_F(NavigationTest, SymmetryKey)
{
    QTest::keyClick(view.get(), Qt::Key_X);
    EXPECT_TRUE(view->symmetry);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), true);
    QCoreApplication::sendEvent(view.get(), &repeat);
    EXPECT_TRUE(view->symmetry);
    view->editor->blockingWork = true;
    QTest::keyClick(view.get(), Qt::Key_X);
    EXPECT_TRUE(view->symmetry);
}

TEST_F(NavigationTest, AltMiddleClickAnimatesThePivot)
{
    const QVector3D target(0.8f, 0.0f, 0.6f);
    const QPoint at = project(*view, target).toPoint();
    QTest::mousePress(view.get(), Qt::MiddleButton, Qt::AltModifier, at);
    QTest::mouseRelease(view.get(), Qt::MiddleButton, Qt::AltModifier, at);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isAnimating(); }, 10000));
    EXPECT_LT((view->pivot - target).length(), 0.03f);
    EXPECT_TRUE(view->orbitPointPinned);
}
