#include "app/shared/navigation.h"
#include "ui/mouse_bindings.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using QtUi::NavigationPreferences;

constexpr Qt::KeyboardModifiers none = Qt::NoModifier;
constexpr Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers alt = Qt::AltModifier;

NavigationPreferences presetOnly(const char *preset)
{
    NavigationPreferences preferences;
    preferences.preset = QString::fromLatin1(preset);
    preferences.mouseBindings = {};
    return preferences;
}

struct PresetCase {
    const char *preset;
    const char *kind;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    int action;
};

TEST(ViewNavigationAction, PresetTable)
{
    const std::vector<PresetCase> cases = {
        // Blender: only the middle button navigates; Alt never does.
        {"blender", "uv2d", Qt::MiddleButton, none, QtUi::NavigationPan},
        {"blender", "retopo", Qt::MiddleButton, none, QtUi::NavigationOrbit},
        {"blender", "retopo", Qt::MiddleButton, ctrl, QtUi::NavigationZoom},
        {"blender", "retopo", Qt::MiddleButton, shift, QtUi::NavigationPan},
        {"blender", "retopo", Qt::MiddleButton, ctrl | shift, QtUi::NavigationNone},
        {"blender", "retopo", Qt::MiddleButton, alt, QtUi::NavigationNone},
        {"blender", "uv3d", Qt::LeftButton, alt, QtUi::NavigationNone},
        {"blender", "uv3d", Qt::RightButton, none, QtUi::NavigationNone},
        // Maya: Alt with the three buttons, Shift + middle pans in 3D.
        {"maya", "uv3d", Qt::LeftButton, alt, QtUi::NavigationOrbit},
        {"maya", "uv3d", Qt::RightButton, alt, QtUi::NavigationZoom},
        {"maya", "uv3d", Qt::MiddleButton, alt, QtUi::NavigationNone},
        {"maya", "uv3d", Qt::MiddleButton, shift, QtUi::NavigationPan},
        {"maya", "uv2d", Qt::MiddleButton, shift, QtUi::NavigationNone},
        {"maya", "uv2d", Qt::LeftButton, alt, QtUi::NavigationPan},
        {"maya", "uv2d", Qt::MiddleButton, alt, QtUi::NavigationPan},
        {"maya", "uv3d", Qt::LeftButton, alt | ctrl, QtUi::NavigationNone},
        {"maya", "uv3d", Qt::MiddleButton, none, QtUi::NavigationNone},
        // Tarvox.
        {"tarvox", "retopo", Qt::MiddleButton, none, QtUi::NavigationOrbit},
        {"tarvox", "retopo", Qt::MiddleButton, shift, QtUi::NavigationPan},
        {"tarvox", "retopo", Qt::MiddleButton, ctrl, QtUi::NavigationNone},
        {"tarvox", "retopo", Qt::MiddleButton, ctrl | shift, QtUi::NavigationNone},
        {"tarvox", "retopo", Qt::MiddleButton, alt, QtUi::NavigationNone},
        {"tarvox", "retopo", Qt::MiddleButton, alt | ctrl, QtUi::NavigationPan},
        {"tarvox", "retopo", Qt::LeftButton, alt, QtUi::NavigationOrbit},
        {"tarvox", "retopo", Qt::LeftButton, alt | ctrl | shift, QtUi::NavigationNone},
        {"tarvox", "uv3d", Qt::LeftButton, alt | ctrl | shift, QtUi::NavigationOrbit},
        {"tarvox", "retopo", Qt::RightButton, alt, QtUi::NavigationZoom},
        {"tarvox", "retopo", Qt::LeftButton, none, QtUi::NavigationNone},
        {"tarvox", "bake3d", Qt::MiddleButton, ctrl, QtUi::NavigationOrbit},
        {"tarvox", "uv3d", Qt::MiddleButton, ctrl, QtUi::NavigationNone},
        {"tarvox", "uv3d", Qt::MiddleButton, ctrl | shift, QtUi::NavigationPan},
        {"tarvox", "uv3d", Qt::MiddleButton, shift, QtUi::NavigationPan},
        {"tarvox", "uv3d", Qt::MiddleButton, none, QtUi::NavigationOrbit},
        {"tarvox", "uv2d", Qt::MiddleButton, ctrl, QtUi::NavigationPan},
        {"tarvox", "uv2d", Qt::MiddleButton, alt, QtUi::NavigationPan},
        {"tarvox", "uv2d", Qt::LeftButton, alt, QtUi::NavigationPan},
        {"tarvox", "uv3d", Qt::MiddleButton, Qt::MetaModifier, QtUi::NavigationNone},
        {"tarvox", "uv3d", Qt::LeftButton, alt | Qt::MetaModifier, QtUi::NavigationNone},
        // Presets of other names keep the Alt gestures only.
        {"custom", "uv3d", Qt::LeftButton, alt, QtUi::NavigationOrbit},
        {"custom", "uv3d", Qt::MiddleButton, none, QtUi::NavigationNone},
    };
    for (const PresetCase &c : cases) {
        const int action =
            QtUi::viewNavigationAction(presetOnly(c.preset), c.button, c.modifiers, false, false, QString::fromLatin1(c.kind));
        EXPECT_EQ(action, c.action) << c.preset << " " << c.kind << " button " << int(c.button) << " modifiers "
                                    << int(c.modifiers);
    }
}

TEST(ViewNavigationAction, EmptyViewKindFollowsTheFlags)
{
    const NavigationPreferences blender = presetOnly("blender");
    EXPECT_EQ(QtUi::viewNavigationAction(blender, Qt::MiddleButton, none, true, true), QtUi::NavigationOrbit);
    EXPECT_EQ(QtUi::viewNavigationAction(blender, Qt::MiddleButton, none, false, true), QtUi::NavigationPan);
    EXPECT_EQ(QtUi::viewNavigationAction(blender, Qt::MiddleButton, none, false, false), QtUi::NavigationOrbit);
    // "uv3d" rather than "retopo": Ctrl+Shift+Alt with the left button orbits there.
    const NavigationPreferences tarvox = presetOnly("tarvox");
    EXPECT_EQ(QtUi::viewNavigationAction(tarvox, Qt::LeftButton, ctrl | shift | alt, false, false),
              QtUi::NavigationOrbit);
    EXPECT_EQ(QtUi::viewNavigationAction(tarvox, Qt::LeftButton, ctrl | shift | alt, true, false),
              QtUi::NavigationNone);
}

TEST(ViewNavigationAction, CustomBindingsReplaceThePreset)
{
    NavigationPreferences preferences = presetOnly("tarvox");
    preferences.mouseBindings = QJsonObject{
        {"uv3d", QJsonObject{{"orbit", QJsonArray{"Mouse3"}}, {"pan", QJsonArray{"Ctrl+Mouse2", "Mouse3"}},
                             {"zoom", QJsonArray{"Ctrl+Alt+Shift+Mouse5"}}}}};
    EXPECT_EQ(QtUi::viewNavigationAction(preferences, Qt::MiddleButton, ctrl, false, false), QtUi::NavigationPan);
    // Orbit is looked up first.
    EXPECT_EQ(QtUi::viewNavigationAction(preferences, Qt::RightButton, none, false, false), QtUi::NavigationOrbit);
    EXPECT_EQ(QtUi::viewNavigationAction(preferences, Qt::ForwardButton, ctrl | alt | shift, false, false),
              QtUi::NavigationZoom);
    // Chords the bindings do not list do nothing, whatever the preset would do.
    EXPECT_EQ(QtUi::viewNavigationAction(preferences, Qt::MiddleButton, none, false, false), QtUi::NavigationNone);
    EXPECT_EQ(QtUi::viewNavigationAction(preferences, Qt::LeftButton, alt, false, false), QtUi::NavigationNone);
    // Views without bindings of their own do nothing either.
    EXPECT_EQ(QtUi::viewNavigationAction(preferences, Qt::MiddleButton, none, true, false), QtUi::NavigationNone);
    // A chord with another modifier has no text and matches nothing.
    EXPECT_EQ(QtUi::viewNavigationAction(preferences, Qt::RightButton, Qt::MetaModifier, false, false),
              QtUi::NavigationNone);
}

TEST(MouseBindingText, NamesModifiersInAFixedOrder)
{
    EXPECT_EQ(QtUi::mouseBindingText(Qt::LeftButton, none), "Mouse1");
    EXPECT_EQ(QtUi::mouseBindingText(Qt::MiddleButton, shift | alt | ctrl), "Ctrl+Alt+Shift+Mouse2");
    EXPECT_EQ(QtUi::mouseBindingText(Qt::RightButton, shift), "Shift+Mouse3");
    EXPECT_EQ(QtUi::mouseBindingText(Qt::BackButton, alt), "Alt+Mouse4");
    EXPECT_EQ(QtUi::mouseBindingText(Qt::ForwardButton, ctrl), "Ctrl+Mouse5");
    EXPECT_EQ(QtUi::mouseBindingText(Qt::ExtraButton3, none), "");
    EXPECT_EQ(QtUi::mouseBindingText(Qt::LeftButton, Qt::MetaModifier | ctrl), "");
}

// A camera looking down -Z from the world origin's frame: right = X, up = Y, back = Z.
QtUi::CameraFramingInput worldFrame(bool perspective)
{
    QtUi::CameraFramingInput input;
    input.right = {1, 0, 0};
    input.up = {0, 1, 0};
    input.back = {0, 0, 1};
    input.perspective = perspective;
    return input;
}

TEST(CameraFraming, NoPointsLeaveTheResultUntouched)
{
    QtUi::CameraFraming result;
    result.distance = 7;
    EXPECT_FALSE(QtUi::solveCameraFraming(worldFrame(true), result));
    EXPECT_EQ(result.distance, 7.0f);
}

TEST(CameraFraming, OnePointIsThePivot)
{
    for (const bool perspective : {true, false}) {
        QtUi::CameraFramingInput input = worldFrame(perspective);
        input.origin = {10, 0, 0};
        input.add(1, 2, 3);
        QtUi::CameraFraming result;
        ASSERT_TRUE(QtUi::solveCameraFraming(input, result));
        EXPECT_FLOAT_EQ(result.radius, 1e-6f);
        EXPECT_NEAR(result.pivot.x(), 11, 1e-5);
        EXPECT_NEAR(result.pivot.y(), 2, 1e-5);
        EXPECT_NEAR(result.pivot.z(), 3, 1e-5);
        EXPECT_GT(result.distance, 0.0f);
    }
}

TEST(CameraFraming, OrthographicFitsTheWiderExtent)
{
    QtUi::CameraFramingInput input = worldFrame(false);
    input.fy = 0.5;
    input.fx = 1.0;
    input.add(-2, -1, 0);
    input.add(2, 1, 0);
    QtUi::CameraFraming result;
    ASSERT_TRUE(QtUi::solveCameraFraming(input, result));
    // Height 2 over 2 * 0.5 = 2; width 4 over 2 * 1 = 2.
    EXPECT_FLOAT_EQ(result.distance, 2.0f);
    EXPECT_FLOAT_EQ(result.radius, float(std::sqrt(5.0)));
    EXPECT_NEAR(result.pivot.length(), 0, 1e-6);
}

TEST(CameraFraming, PerspectiveShowsEveryPoint)
{
    // Points on a cube seen with a 90-degree vertical field (fy = 1) and aspect 2.
    QtUi::CameraFramingInput input = worldFrame(true);
    input.fy = 1.0;
    input.fx = 2.0;
    std::vector<QVector3D> points;
    for (int i = 0; i < 8; ++i)
        points.emplace_back(i & 1 ? 5.f : 3.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f);
    for (const QVector3D &p : points)
        input.add(p.x(), p.y(), p.z());
    QtUi::CameraFraming result;
    ASSERT_TRUE(QtUi::solveCameraFraming(input, result));
    EXPECT_NEAR(result.pivot.y(), 0, 1e-5);
    EXPECT_NEAR(result.pivot.z(), 0, 1e-5);
    const QVector3D eye = result.pivot + QVector3D(0, 0, 1) * result.distance;
    for (const QVector3D &p : points) {
        const QVector3D v = p - eye;
        const float depth = -v.z();
        ASSERT_GT(depth, 0.0f);
        EXPECT_LE(std::abs(v.x()) / depth, 2.0f + 1e-4f);
        EXPECT_LE(std::abs(v.y()) / depth, 1.0f + 1e-4f);
    }
    // Tight: some point touches the edge of the field.
    float widest = 0;
    for (const QVector3D &p : points) {
        const QVector3D v = p - eye;
        widest = std::max({widest, std::abs(v.x()) / (2.0f * -v.z()), std::abs(v.y()) / -v.z()});
    }
    EXPECT_NEAR(widest, 1.0f, 1e-4f);
}

} // namespace
