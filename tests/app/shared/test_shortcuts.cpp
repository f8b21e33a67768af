#include "app/shared/main_window_services.h"
#include "app/shared/shortcut_state.h"
#include "platform/keyboard_layout.h"
#include "ui/shortcut_rules.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <memory>

namespace {


class ShortcutStateTest : public testing::Test {
protected:
    void SetUp() override { useTemporarySettings(settingsFolder); }
    QTemporaryDir settingsFolder;
};

TEST(PhysicalKeys, ScanCodesAreNamedByTheirUsPosition)
{
    const std::pair<unsigned, const char *> names[] = {
        {16, "KeyQ"}, {25, "KeyP"}, {30, "KeyA"}, {38, "KeyL"}, {44, "KeyZ"}, {50, "KeyM"},
        {2, "Digit1"}, {10, "Digit9"}, {11, "Digit0"}, {26, "BracketLeft"}, {27, "BracketRight"}, {41, "Backquote"}};
    for (const auto &[code, name] : names)
        EXPECT_EQ(QtUi::physicalKeyCodeName(code), QString(name)) << code;
    for (unsigned code : {0u, 1u, 12u, 15u, 28u, 29u, 39u, 43u, 51u, 57u, 300u})
        EXPECT_FALSE(QtUi::physicalKeyCodeName(code).has_value()) << code;
}

TEST(PhysicalKeys, KeyEventsGiveTheUsKeyWhateverTheLayoutTyped)
{
    // X11 native scan codes are the PC codes plus 8.
    struct Case {
        unsigned pcCode;
        int key;
        int expected;
    };
    const Case cases[] = {
        {16, Qt::Key_A, 'Q'},              // French layout: A on the US Q position
        {2, Qt::Key_Ampersand, '1'},       // French digit row without Shift
        {26, Qt::Key_Dead_Circumflex, '['},
        {27, Qt::Key_Dollar, ']'},
        {41, Qt::Key_twosuperior, Qt::Key_twosuperior}, // backquote position keeps the event's own key
        {59, Qt::Key_F1, Qt::Key_F1},
    };
    for (const Case &c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, Qt::NoModifier, c.pcCode + 8, 0, 0);
        EXPECT_EQ(QtUi::physicalKeyCharacter(event), c.expected) << c.pcCode;
    }
}

TEST(KeyboardLayout, LabelsFollowTheLayout)
{
    const Platform::KeyboardLayoutHandle us = Platform::keyboardLayoutFromNames("us");
    const Platform::KeyboardLayoutHandle fr = Platform::keyboardLayoutFromNames("fr");
    ASSERT_TRUE(us && fr);
    const std::tuple<unsigned, const char *, const char *> labels[] = {
        {16, "q", "a"}, {17, "w", "z"}, {30, "a", "q"}, {39, ";", "m"}, {50, "m", ","},
        {2, "1", "&"}, {3, "2", "é"}, {27, "]", "$"}, {41, "`", "²"},
        {26, "[", ""}, // a dead circumflex on the French layout
        {59, "", ""},  // F1 produces no character
        {57, " ", " "},
    };
    for (const auto &[code, usText, frText] : labels) {
        EXPECT_EQ(QtUi::keyTextForScanCode(code, us), QString::fromUtf8(usText)) << code;
        EXPECT_EQ(QtUi::keyTextForScanCode(code, fr), QString::fromUtf8(frText)) << code;
    }
    EXPECT_EQ(QtUi::keyTextForScanCode(16, nullptr), "");
    EXPECT_EQ(QtUi::keyTextForScanCode(0, us), "");
    EXPECT_EQ(QtUi::keyTextForScanCode(100000, us), "");

    Platform::setActiveKeyboardLayout(fr);
    EXPECT_EQ(QtUi::keyTextForScanCode(16, QtUi::currentKeyboardLayout()), "a");
    Platform::setActiveKeyboardLayout(nullptr);
    EXPECT_TRUE(QtUi::currentKeyboardLayout());
}

TEST_F(ShortcutStateTest, DefaultStateHoldsEveryScope)
{
    const QJsonObject state = QtUi::shortcutState({});
    EXPECT_EQ(state.keys(), (QStringList{"bake", "retopo", "shared", "uv"}));
    EXPECT_EQ(state["bake"].toObject(), QtUi::labShortcutBindings("bake"));
    EXPECT_EQ(state["retopo"].toObject(), QtUi::labShortcutBindings("retopo"));
    EXPECT_EQ(state["shared"].toObject()["toolWheel"], "Space");
    EXPECT_EQ(state["uv"].toObject()["mark"], "C");
}

TEST_F(ShortcutStateTest, OldUvSettingsAreAdoptedOnlyWithoutConflict)
{
    auto uvOf = [](const QJsonObject &legacy) { return QtUi::shortcutState(legacy)["uv"].toObject(); };

    // Without "shortcuts" nothing of the old settings is read.
    EXPECT_EQ(uvOf({{"seamMarkShortcut", "KeyM"}})["mark"], "C");

    QJsonObject adopted = uvOf({{"shortcuts", QJsonObject{}}, {"seamMarkShortcut", "KeyM"}, {"seamCleanShortcut", "KeyJ"}});
    EXPECT_EQ(adopted["mark"], "M");
    EXPECT_EQ(adopted["clean"], "J");

    // relaxBrush, not named by the old settings, gives up B to the action the user put there.
    adopted = uvOf({{"shortcuts", QJsonObject{{"pack", "B"}}}});
    EXPECT_EQ(adopted["pack"], "B");
    EXPECT_EQ(adopted["relaxBrush"], "");

    // Named explicitly, the collision stays and the conflict check drops the whole adoption.
    const QJsonObject refused = uvOf({{"shortcuts", QJsonObject{{"pack", "B"}, {"relaxBrush", "B"}}}, {"seamMarkShortcut", "KeyM"}});
    EXPECT_EQ(refused, QtUi::shortcutState({})["uv"].toObject());
    EXPECT_EQ(refused["mark"], "C");

    // Unknown ids are ignored; the retired Shift+C moves to a free C variant.
    adopted = uvOf({{"shortcuts", QJsonObject{{"noSuchAction", "K"}, {"hide", "Shift+C"}}}});
    EXPECT_FALSE(adopted.contains("noSuchAction"));
    EXPECT_EQ(adopted["hide"], "Alt+Shift+C");
}

} // namespace
