#include "bake/view_states.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace {

QJsonObject validState()
{
    return QJsonObject{{"yaw", 0.5},        {"pitch", -0.2},   {"distance", 4.0},  {"radius", 1.0},
                       {"lightYaw", 1.0},   {"lightPitch", 0}, {"cageOpacity", 0.3}, {"mapZoom", 1.0},
                       {"pivot", QJsonArray{0, 1, 2}},        {"mapPan", QJsonArray{0.5, -0.5}},
                       {"viewName", "Perspective"}};
}

TEST(ViewStates, ViewStateGuard)
{
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
        bool valid;
    };
    auto bevel = [](QJsonValue mode, QJsonValue shape, QJsonArray edges) {
        return [=](QJsonObject& s) { s.insert("bevelSelection", QJsonObject{{"mode", mode}, {"shape", shape}, {"edges", edges}}); };
    };
    const std::vector<Case> cases = {
        {"valid", [](QJsonObject&) {}, true},
        {"empty", [](QJsonObject& s) { s = QJsonObject(); }, true},
        {"distance 0", [](QJsonObject& s) { s.insert("distance", 0); }, false},
        {"pivot of two", [](QJsonObject& s) { s.insert("pivot", QJsonArray{0, 1}); }, false},
        {"yaw 1e19", [](QJsonObject& s) { s.insert("yaw", 1e19); }, false},
        {"missing mapZoom", [](QJsonObject& s) { s.remove("mapZoom"); }, false},
        {"pan beyond 1e12", [](QJsonObject& s) { s.insert("mapPan", QJsonArray{2e12, 0}); }, false},
        {"bevel 4 2", bevel(4, 2, QJsonArray{QString(32, 'e')}), true},
        {"bevel mode 5", bevel(5, 0, {}), false},
        {"bevel shape 3", bevel(0, 3, {}), false},
        {"bevel mode 1.5", bevel(1.5, 0, {}), false},
        {"bevel long edge", bevel(0, 0, QJsonArray{QString(33, 'e')}), false},
        {"bevel not object", [](QJsonObject& s) { s.insert("bevelSelection", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject state = validState();
        c.change(state);
        EXPECT_EQ(TarvoxProject::isValidViewState(state), c.valid);
    }
}

TEST(ViewStates, PreviewSettingsAreNormalised)
{
    const QJsonObject normalised = TarvoxProject::normalizePreviewSettings(
        QJsonObject{{"baseColor", "#A0B1C2"}, {"metallic", 2}, {"roughness", 0.25}, {"mapChannel", "A"}, {"extra", 1}});
    EXPECT_EQ(normalised, (QJsonObject{{"baseColor", "#a0b1c2"},
                                       {"metallic", 0},
                                       {"roughness", 0.25},
                                       {"grid2d", false},
                                       {"grid3d", false},
                                       {"lowWire", false},
                                       {"mapChannel", "RGB"}}));
    EXPECT_EQ(TarvoxProject::normalizePreviewSettings({{"baseColor", "red"}}).value("baseColor"), "#c7c7c7");
    EXPECT_EQ(TarvoxProject::normalizePreviewSettings({{"baseColor", "#zzzzzz"}}).value("baseColor"), "#c7c7c7");
}

} // namespace
