#include "app/shared/navigation.h"
#include "ui/mouse_bindings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {


class NavigationTest : public testing::Test {
protected:
    void SetUp() override { useTemporarySettings(settingsFolder); }
    QTemporaryDir settingsFolder;
};

TEST_F(NavigationTest, NoSettingsGiveTheDefaults)
{
    const QtUi::NavigationPreferences p = QtUi::loadNavigationPreferences();
    EXPECT_EQ(p.preset, "tarvox");
    EXPECT_EQ(p.orbitSpeed, 1.0);
    EXPECT_EQ(p.panSpeed, 1.0);
    EXPECT_EQ(p.wheelSpeed, 1.0);
    EXPECT_EQ(p.dragSpeed, 1.0);
    EXPECT_FALSE(p.invertWheel || p.invertDrag || p.zoomToMouse);
    EXPECT_TRUE(p.retopoSelectionOrbit && p.retopoDepth);
    EXPECT_EQ(p.mouseBindings["retopo"].toObject()["orbit"].toArray(),
              QJsonArray({"Alt+Mouse1", "Ctrl+Alt+Mouse1", "Alt+Shift+Mouse1", "Mouse2"}));
    EXPECT_EQ(p.mouseBindings["uv2d"].toObject()["orbit"].toArray(), QJsonArray());
}

TEST_F(NavigationTest, SpeedsAreClampedAndPresetsMustMatchExactly)
{
    const std::pair<QVariant, double> speeds[] = {
        {10, 3.0}, {0, 0.1}, {"fast", 0.1}, {std::numeric_limits<double>::infinity(), 1.0},
        {1.5, 1.5}, {-2, 0.1}};
    for (const auto &[stored, expected] : speeds) {
        QSettings().setValue("navigation/orbit", stored);
        QSettings().setValue("navigation/drag", stored);
        const QtUi::NavigationPreferences p = QtUi::loadNavigationPreferences();
        EXPECT_DOUBLE_EQ(p.orbitSpeed, expected) << stored.toString().toStdString();
        EXPECT_DOUBLE_EQ(p.dragSpeed, expected);
        EXPECT_DOUBLE_EQ(p.panSpeed, 1.0);
    }
    for (const auto &[stored, expected] : {std::pair{"blender", "blender"}, std::pair{"maya", "maya"},
                                           std::pair{"Blender", "tarvox"}, std::pair{"houdini", "tarvox"}}) {
        QSettings().setValue("navigation/preset", stored);
        EXPECT_EQ(QtUi::loadNavigationPreferences().preset, expected);
    }
    QSettings().setValue("navigation/preset", "blender");
    QSettings().setValue("navigation/invertWheel", true);
    QSettings().setValue("navigation/retopoDepth", false);
    const QtUi::NavigationPreferences p = QtUi::loadNavigationPreferences();
    EXPECT_TRUE(p.invertWheel);
    EXPECT_FALSE(p.retopoDepth);
    EXPECT_EQ(p.mouseBindings["retopo"].toObject()["orbit"].toArray(), QJsonArray({"Mouse2"}));
}

TEST_F(NavigationTest, StoredMouseBindingsOverrideOnlyWhenAcceptable)
{
    auto store = [](const QJsonObject &bindings) {
        QSettings().setValue("navigation/mouseBindings", QJsonDocument(bindings).toJson(QJsonDocument::Compact));
    };
    const QJsonObject edited{{"orbit", QJsonArray{"Mouse4"}}, {"pan", QJsonArray{"Alt+Mouse2"}}, {"zoom", QJsonArray{}}};
    const QJsonObject reserved{{"orbit", QJsonArray{"Mouse1"}}, {"pan", QJsonArray{}}, {"zoom", QJsonArray{}}};
    const QJsonObject legacyBake{{"orbit", QJsonArray{"Alt+Mouse1", "Ctrl+Alt+Mouse1", "Alt+Shift+Mouse1",
                                                      "Ctrl+Alt+Shift+Mouse1", "Mouse2", "Ctrl+Mouse2"}},
                                 {"pan", QJsonArray{"Alt+Mouse2", "Ctrl+Alt+Mouse2", "Shift+Mouse2", "Ctrl+Shift+Mouse2",
                                                    "Alt+Shift+Mouse2", "Ctrl+Alt+Shift+Mouse2"}},
                                 {"zoom", QJsonArray{"Alt+Mouse3", "Ctrl+Alt+Mouse3", "Alt+Shift+Mouse3",
                                                     "Ctrl+Alt+Shift+Mouse3"}}};
    store({{"uv3d", edited}, {"retopo", reserved}, {"bake3d", legacyBake}});
    const QJsonObject bindings = QtUi::defaultMouseBindings();
    const QJsonObject defaults = [&] {
        QSettings().remove("navigation/mouseBindings");
        return QtUi::defaultMouseBindings();
    }();
    EXPECT_EQ(bindings["uv3d"].toObject(), edited);
    EXPECT_EQ(bindings["retopo"], defaults["retopo"]);
    EXPECT_EQ(bindings["bake3d"], defaults["bake3d"]);
    EXPECT_EQ(defaults["bake3d"].toObject()["pan"].toArray().first(), "Ctrl+Alt+Mouse2");
}

TEST(CameraPose, ValidityNeedsAFiniteDistanceAndAnUpThatIsNotForward)
{
    const QtUi::CameraPose good{{0, 0, -1}, {1, 2, 3}, {0, 1, 0}, 5.0, false};
    EXPECT_TRUE(good.isValid());
    struct Case {
        const char *what;
        QtUi::CameraPose pose;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case invalid[] = {
        {"distance 0", {{0, 0, -1}, {}, {0, 1, 0}, 0.0, false}},
        {"distance beyond float", {{0, 0, -1}, {}, {0, 1, 0}, 1e39, false}},
        {"distance 0 as a float", {{0, 0, -1}, {}, {0, 1, 0}, 1e-46, false}},
        {"negative distance", {{0, 0, -1}, {}, {0, 1, 0}, -1.0, true}},
        {"infinite distance", {{0, 0, -1}, {}, {0, 1, 0}, std::numeric_limits<double>::infinity(), false}},
        {"up parallel to forward", {{0, 0, -1}, {}, {0, 0, 3}, 5.0, false}},
        {"zero forward", {{0, 0, 0}, {}, {0, 1, 0}, 5.0, false}},
        {"forward squared length overflows", {{3e19f, 0, 0}, {}, {0, 1, 0}, 5.0, false}},
        {"target not finite", {{0, 0, -1}, {nan, 0, 0}, {0, 1, 0}, 5.0, false}},
    };
    for (const Case &c : invalid)
        EXPECT_FALSE(c.pose.isValid()) << c.what;
}

TEST(PlaneProjection, KeepsTheInPlaneDirection)
{
    EXPECT_EQ(projectToPlaneDirection({0, 0, 2}, {0, 1, 0}), QVector3D(0, 1, 0));
    EXPECT_EQ(projectToPlaneDirection({0, 0, 2}, {0, 0, 5}), QVector3D(0, 0, 0));
    const QVector3D tilted = projectToPlaneDirection({0, 0, 1}, {3, 0, 4});
    EXPECT_FLOAT_EQ(tilted.x(), 1.0f);
    EXPECT_FLOAT_EQ(tilted.z(), 0.0f);
    EXPECT_EQ(projectToPlaneDirection({0, 0, 0}, {0, 2, 0}), QVector3D(0, 1, 0));
}

} // namespace
