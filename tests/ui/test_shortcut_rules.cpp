#include "ui/shortcut_rules.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class SettingsEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        folder = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", folder->path().toLocal8Bit());
        static int argc = 1;
        static char name[] = "tests_ui_shortcut_rules";
        static char *argv[] = {name, nullptr};
        // A widget application: the suite also drives the shared widgets of this folder.
        app = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setOrganizationName("TarvoxTest");
        QCoreApplication::setApplicationName("ShortcutRules");
    }
    void TearDown() override
    {
        app.reset();
        folder.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QCoreApplication> app;
};

testing::Environment *const environment = testing::AddGlobalTestEnvironment(new SettingsEnvironment);

class ShortcutRulesTest : public testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }

    static void storeTable(const QString &scope, const QJsonObject &table)
    {
        QSettings().setValue("hotkeys/" + scope, QJsonDocument(table).toJson(QJsonDocument::Compact));
    }
    static void storeMenus(const QString &lab, const QStringList &shortcuts)
    {
        QJsonArray menus;
        for (const QString &shortcut : shortcuts)
            menus.append(QJsonObject{{"id", "menu" + shortcut}, {"shortcut", shortcut}});
        QSettings().setValue("ui/workspaces/" + lab + "/customMenus",
                             QJsonDocument(QJsonObject{{"menus", menus}}).toJson(QJsonDocument::Compact));
    }
    static QJsonObject with(QJsonObject table, const QJsonObject &changes)
    {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            table.insert(it.key(), it.value());
        return table;
    }
};

TEST(ShortcutRule, AcceptsOnlyTheCanonicalKeyTexts)
{
    for (const char *allowed : {"", "A", "Z", "0", "9", "F1", "F9", "Ctrl+F11", "Ctrl+Alt+Shift+F12",
                                "Delete", "Alt+Delete", "[", "Shift+]", "Ctrl+Shift+Z", "Shift+C"})
        EXPECT_TRUE(QtUi::isAllowedShortcut(allowed)) << allowed;
    for (const char *refused : {"Shift+Ctrl+A", "ctrl+a", "a", "F13", "F0", "Del", "Space", "Meta+A", "Ctrl+", "AB",
                                "Ctrl+S", "Ctrl+Shift+S", "Ctrl+O", "Alt+F4", "F10", "F11", "F12", "Ctrl+F12", " A"})
        EXPECT_FALSE(QtUi::isAllowedShortcut(refused)) << refused;
}

TEST(DefaultShortcuts, ScopeTablesComeFromTheBuiltInDocument)
{
    const QJsonObject document = QtUi::defaultWorkspaceShortcuts();
    EXPECT_EQ(document.keys(), (QStringList{"bake", "retopo", "shared", "uv"}));
    for (const QJsonValue &row : document["retopo"].toArray())
        EXPECT_NE(row.toArray().at(0).toString(), "U");

    const QJsonObject bake = QtUi::labShortcutBindings("bake");
    EXPECT_EQ(bake.size(), 21);
    EXPECT_EQ(bake["Ctrl+E"], "Ctrl+E");
    const QJsonObject retopo = QtUi::labShortcutBindings("retopo");
    EXPECT_EQ(retopo.size(), 41);
    EXPECT_FALSE(retopo.contains("Ctrl+RMB"));
    EXPECT_FALSE(retopo.contains("Hold Shift"));
    EXPECT_FALSE(retopo.contains("U"));
    EXPECT_EQ(retopo["T"], "T");
    EXPECT_EQ(retopo["Shift+["], "Shift+[");
    const QJsonObject shared = QtUi::labShortcutBindings("shared");
    EXPECT_EQ(shared, QJsonObject({{"toolWheel", "Space"}, {"functionWheel", "Ctrl+Space"}}));
    const QJsonObject uv = QtUi::labShortcutBindings("uv");
    EXPECT_EQ(uv.size(), 33);
    EXPECT_EQ(uv["mark"], "C");
    EXPECT_EQ(uv["autoSeams"], "");
    EXPECT_TRUE(QtUi::labShortcutBindings("paint").isEmpty());
}

TEST_F(ShortcutRulesTest, TablesAreCheckedAsAWhole)
{
    const QJsonObject retopo = QtUi::labShortcutBindings("retopo");
    const QJsonObject bake = QtUi::labShortcutBindings("bake");
    const QJsonObject uv = QtUi::labShortcutBindings("uv");
    const QJsonObject shared = QtUi::labShortcutBindings("shared");
    const QString invalid = "Invalid, reserved or duplicate shortcut.";
    const QString gestures =
        "This shortcut is reserved by UV gestures or is unsupported. Use a letter with optional modifiers.";
    struct Case {
        const char *what;
        QString scope;
        QJsonObject table;
        QString message;
    };
    const Case cases[] = {
        {"defaults", "retopo", retopo, ""},
        {"bake defaults", "bake", bake, ""},
        {"uv defaults", "uv", uv, ""},
        {"shared defaults", "shared", shared, ""},
        {"Inset rebound", "retopo", with(retopo, {{"I", "J"}}), invalid},
        {"Inset unbound", "retopo", with(retopo, {{"I", ""}}), invalid},
        {"retired U entry", "retopo", with(retopo, {{"U", ""}}), invalid},
        {"missing action", "bake", [&] { QJsonObject t = bake; t.remove("G"); return t; }(), invalid},
        {"duplicate", "bake", with(bake, {{"G", "Q"}}), invalid},
        {"two unbound", "bake", with(bake, {{"G", ""}, {"R", ""}}), ""},
        {"Shift+C", "bake", with(bake, {{"G", "Shift+C"}}), invalid},
        {"not a string", "bake", with(bake, {{"G", 7}}), invalid},
        {"Space in a lab", "bake", with(bake, {{"G", "Space"}}), invalid},
        {"Shift+Space shared", "shared", with(shared, {{"functionWheel", "Shift+Space"}}), ""},
        {"letter in shared", "shared", with(shared, {{"functionWheel", "K"}}), invalid},
        {"unknown scope", "paint", {}, invalid},
        {"uv gesture letter", "uv", with(uv, {{"relaxBrush", "E"}}), gestures},
        {"uv modified letter", "uv", with(uv, {{"relax", "Ctrl+E"}}), ""},
        {"uv digit", "uv", with(uv, {{"relax", "Alt+1"}}), gestures},
        {"uv function key", "uv", with(uv, {{"relax", "F5"}}), gestures},
        {"uv auto seams", "uv", with(uv, {{"autoSeams", "K"}}), "Auto Seams is not available for shortcut assignment."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QtUi::shortcutConflictMessage(c.scope, c.table, true).toStdString(), c.message.toStdString()) << c.what;
}

TEST_F(ShortcutRulesTest, CustomMenusBlockTheirKeysInTheScopesThatShareThem)
{
    storeMenus("paint", {"Ctrl+Space", "K"});
    storeMenus("retopo", {"Shift+K"});
    const QJsonObject shared = with(QtUi::labShortcutBindings("shared"), {});
    const QJsonObject retopo = with(QtUi::labShortcutBindings("retopo"), {{"K", "Shift+K"}});
    EXPECT_EQ(QtUi::shortcutConflictMessage("shared", shared, true),
              "This shortcut is assigned to a custom Paint menu. Change that menu's shortcut first.");
    EXPECT_EQ(QtUi::shortcutConflictMessage("shared", shared, false), "");
    EXPECT_EQ(QtUi::shortcutConflictMessage("retopo", retopo, true),
              "This shortcut is assigned to a custom Retopo menu. Change that menu's shortcut first.");
    // Paint menus are never compared with Retopo bindings.
    EXPECT_EQ(QtUi::shortcutConflictMessage("retopo", QtUi::labShortcutBindings("retopo"), true), "");
    // Given documents replace the stored menus.
    const QJsonObject documents{{"bake", QJsonObject{{"menus", QJsonArray{QJsonObject{{"shortcut", "Ctrl+Space"}}}}}}};
    EXPECT_EQ(QtUi::shortcutConflictMessage("shared", shared, true, documents),
              "This shortcut is assigned to a custom Bake menu. Change that menu's shortcut first.");
    EXPECT_EQ(QtUi::shortcutConflictMessage("retopo", retopo, true, QJsonObject{}), "");

    EXPECT_TRUE(QtUi::isCustomMenuShortcut("K"));
    EXPECT_TRUE(QtUi::isCustomMenuShortcut("Shift+K"));
    EXPECT_FALSE(QtUi::isCustomMenuShortcut("J"));
    EXPECT_FALSE(QtUi::isCustomMenuShortcut(""));
    // An oversized stored document counts as no menus.
    QSettings().setValue("ui/workspaces/uv/customMenus",
                         "{\"menus\":[{\"shortcut\":\"J\"}],\"pad\":\"" + QByteArray(65536, 'p') + "\"}");
    EXPECT_FALSE(QtUi::isCustomMenuShortcut("J"));
}

TEST_F(ShortcutRulesTest, ShiftCMovesToTheFirstFreeCandidate)
{
    QJsonObject bake = with(QtUi::labShortcutBindings("bake"), {{"G", "Shift+C"}, {"R", "Shift+C"}});
    QtUi::relocateShiftC(bake, "bake", [](const QString &key) { return key == "Ctrl+Shift+C"; });
    EXPECT_EQ(bake["G"], "Alt+Shift+C");
    EXPECT_EQ(bake["R"], "Ctrl+Alt+Shift+C");

    QJsonObject uv{{"a", "Shift+C"}, {"b", "Shift+C"}, {"c", "Shift+C"}, {"d", "Shift+C"}, {"e", "F6"}};
    QtUi::relocateShiftC(uv, "uv");
    EXPECT_EQ(uv, QJsonObject({{"a", "Ctrl+Shift+C"}, {"b", "Alt+Shift+C"}, {"c", "Ctrl+Alt+Shift+C"}, {"d", ""}, {"e", "F6"}}));
    QJsonObject retopo{{"a", "Shift+C"}, {"b", "Ctrl+Shift+C"}, {"c", "Alt+Shift+C"}, {"d", "Ctrl+Alt+Shift+C"}, {"e", "F6"}};
    QtUi::relocateShiftC(retopo, "retopo");
    EXPECT_EQ(retopo["a"], "F7");
}

TEST_F(ShortcutRulesTest, UvGestureLettersMoveAway)
{
    const QJsonObject table{{"autoSeams", "K"}, {"a", "E"}, {"b", "Shift+E"}, {"c", "V"}, {"d", "Q"}, {"e", "Q"}, {"f", "Q"},
                            {"g", "Q"}, {"h", "R"}};
    EXPECT_EQ(QtUi::normalizeUvShortcuts(table),
              QJsonObject({{"autoSeams", ""}, {"a", "Ctrl+E"}, {"b", "Shift+E"}, {"c", "Shift+V"}, {"d", "Shift+Q"},
                           {"e", "Ctrl+Q"}, {"f", "Ctrl+Alt+Q"}, {"g", ""}, {"h", "R"}}));
}

TEST_F(ShortcutRulesTest, LoadMergesStoredTablesOverTheDefaults)
{
    for (const char *scope : {"uv", "retopo", "bake", "shared"})
        EXPECT_EQ(LabKeys::load(scope), QtUi::labShortcutBindings(scope)) << scope;
    EXPECT_EQ(LabKeys::load("paint"), QJsonObject());

    // A user key is never stolen by a default; retired keys are dropped, unknown ids ignored.
    storeTable("bake", {{"G", "Q"}, {"R", "F11"}, {"Nope", "K"}});
    QJsonObject bake = LabKeys::load("bake");
    EXPECT_EQ(bake["G"], "Q");
    EXPECT_EQ(bake["Q"], "");
    EXPECT_EQ(bake["R"], "");
    EXPECT_FALSE(bake.contains("Nope"));

    storeTable("bake", {{"G", "Shift+C"}});
    EXPECT_EQ(LabKeys::load("bake")["G"], "Ctrl+Shift+C");
    storeMenus("bake", {"Ctrl+Shift+C"});
    EXPECT_EQ(LabKeys::load("bake")["G"], "Alt+Shift+C");

    // A duplicate is not repaired: the whole table falls back to the defaults.
    storeTable("bake", {{"G", "Q"}, {"Q", "Q"}});
    EXPECT_EQ(LabKeys::load("bake"), QtUi::labShortcutBindings("bake"));

    // A UV table from before "shapeGrid" existed is ignored entirely.
    storeTable("uv", {{"mark", "K"}});
    EXPECT_EQ(LabKeys::load("uv"), QtUi::labShortcutBindings("uv"));
    storeTable("uv", {{"mark", "K"}, {"shapeGrid", "Shift+G"}, {"autoSeams", "J"}});
    EXPECT_EQ(LabKeys::load("uv")["mark"], "K");
    EXPECT_EQ(LabKeys::load("uv")["autoSeams"], "");
}

TEST_F(ShortcutRulesTest, RetopoMigrationsRepairOldTables)
{
    struct Case {
        const char *what;
        QJsonObject stored;
        QJsonObject expected; // members checked in the result
    };
    const Case cases[] = {
        {"old default I", {{"I", "I"}}, {{"I", "I"}, {"Shift+I", "Shift+I"}}},
        {"old default I with Shift+I taken", {{"I", "I"}, {"K", "Shift+I"}}, {{"K", "Shift+I"}, {"Shift+I", "Ctrl+I"}, {"I", "I"}}},
        {"insert loop cuts moved", {{"I", "J"}}, {{"Shift+I", "J"}, {"I", "I"}}},
        {"another action on I", {{"Q", "I"}, {"Shift+I", "Shift+I"}}, {{"Q", "P"}, {"I", "I"}}},
        {"legacy layout", {{"G", "V"}, {"S", "U"}, {"R", "O"}, {"V", "G"}, {"T", "S"}, {"B", "R"}, {"Shift+I", "Shift+I"}},
         {{"G", "G"}, {"S", "S"}, {"R", "R"}, {"V", "V"}, {"T", "T"}, {"B", "B"}}},
        {"retired U ignored", {{"U", "K"}, {"Shift+I", "Shift+I"}}, {{"K", "K"}}},
    };
    for (const Case &c : cases) {
        storeTable("retopo", c.stored);
        const QJsonObject result = LabKeys::load("retopo");
        EXPECT_FALSE(result.contains("U")) << c.what;
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(result[it.key()], it.value()) << c.what << " " << it.key().toStdString();
    }

    // With a collision the legacy pairs are left as stored; the duplicates then reset everything.
    storeTable("retopo", {{"G", "V"}, {"S", "U"}, {"R", "O"}, {"V", "G"}, {"T", "S"}, {"B", "R"}, {"W", "G"}, {"Shift+I", "Shift+I"}});
    EXPECT_EQ(LabKeys::load("retopo"), QtUi::labShortcutBindings("retopo"));
    storeTable("retopo", {{"G", "V"}, {"S", "U"}, {"R", "O"}, {"V", "K"}, {"T", "S"}, {"B", "R"}, {"W", "G"}, {"K", "J"}, {"Shift+I", "Shift+I"}});
    EXPECT_EQ(LabKeys::load("retopo")["G"], "V");
}

TEST_F(ShortcutRulesTest, SharedFunctionWheelYieldsToCustomMenus)
{
    storeMenus("paint", {"Ctrl+Space"});
    EXPECT_EQ(LabKeys::load("shared", &QtUi::isCustomMenuShortcut)["functionWheel"], "Shift+Space");
    EXPECT_EQ(LabKeys::load("shared")["functionWheel"], "Ctrl+Space");
    storeMenus("uv", {"Shift+Space"});
    EXPECT_EQ(LabKeys::load("shared", &QtUi::isCustomMenuShortcut)["functionWheel"], "");
    // A stored choice of the user is kept.
    storeTable("shared", {{"toolWheel", "Space"}, {"functionWheel", "Ctrl+Space"}});
    EXPECT_EQ(LabKeys::load("shared", &QtUi::isCustomMenuShortcut)["functionWheel"], "Ctrl+Space");
}

} // namespace
