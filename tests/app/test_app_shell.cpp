#include "shared/app_test_support.h"

#include "app/app_shell.h"
#include "app/application_filters.h"
#include "app/shared/small_widgets.h"
#include "app/shared/stable_busy_buttons.h"
#include "app/window.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using QtUi::AppShell;

struct Sent {
    QString command;
    QJsonObject arguments;
};

// A header that is ready and records what it sends.
struct Header {
    AppShell shell;
    QList<Sent> sent;
    QStringList messages;
    int sends = 0;

    explicit Header(const QJsonObject& extraShell = {}, const QJsonObject& workspace = {})
    {
        shell.commandHandler = [this](const QString& command, const QJsonObject& arguments) {
            sent.append({command, arguments});
        };
        shell.messageHandler = [this](const QString& text) { messages.append(text); };
        shell.bridgeSendHandler = [this] { ++sends; };
        QJsonObject state{{"ready", true}, {"canSave", true}, {"hasUV", true}};
        for (auto it = extraShell.begin(); it != extraShell.end(); ++it)
            state.insert(it.key(), it.value());
        shell.setShellState(state);
        QJsonObject ws{{"active", "retopo"}, {"hasRetopoMesh", true}, {"bake", QJsonObject{{"hasMaps", true}}}};
        for (auto it = workspace.begin(); it != workspace.end(); ++it)
            ws.insert(it.key(), it.value());
        shell.setRecentProjects(ws);
    }

    QPushButton* button(const QString& id) { return shell.findChild<QPushButton*>("appShell_" + id); }
    QAction* action(const QString& id) { return shell.menuActions.value(id); }
};

QJsonObject bridgeWithSend(const QString& label, bool enabled)
{
    return {{"actions", QJsonArray{QJsonObject{{"id", "open"}, {"label", "Open"}},
                                   QJsonObject{{"id", "send"}, {"label", label}, {"enabled", enabled}}}}};
}

TEST(AppShell, StartsDisabledWithTabsFileMenuAndServiceButtonsButNoAccountControl)
{
    AppShell shell;
    EXPECT_FALSE(shell.isEnabled());
    EXPECT_EQ(shell.objectName(), "tarvoxAppShell");
    EXPECT_EQ(shell.height(), 40);
    EXPECT_EQ(shell.minimumSizeHint(), QSize(560, 40));
    QStringList names;
    for (QPushButton* button : shell.findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        names.append(button->objectName());
    EXPECT_EQ(names, QStringList({"appShell_file", "appShell_retopo", "appShell_uv", "appShell_bake", "appShell_updates",
                                  "appShell_donate", "appShell_feedback", "appShell_community", "appShell_bridgeSend"}));
    EXPECT_EQ(shell.tabButtons.value("retopo")->text(), "Retopology");
    EXPECT_EQ(shell.tabButtons.value("bake")->text(), "Baking");
    EXPECT_EQ(shell.tabButtons.value("uv")->text(), "UV");
    EXPECT_FALSE(shell.tabButtons.contains("paint"));
    EXPECT_FALSE(shell.tabButtons.contains("sculpt"));
    EXPECT_TRUE(shell.bridgeSendButton->isHidden());
    for (QPushButton* button : shell.findChildren<QPushButton*>())
        EXPECT_NE(button->text(), "Sign in");

    shell.setAccountProfile(QJsonObject{{"name", "Someone"}});
    EXPECT_TRUE(shell.isSignedIn());
    shell.setAccountProfile({});
    EXPECT_FALSE(shell.isSignedIn());
}

TEST(AppShell, EveryMenuActionAndButtonSendsItsCommand)
{
    Header header;
    // The header's own text column shows the shortcut after a tab but registers no shortcut.
    EXPECT_EQ(header.action("saveProject")->text(), "Save\tCtrl+S");
    EXPECT_TRUE(header.action("saveProject")->shortcut().isEmpty());

    const QStringList actions{"newProject", "open", "saveProject", "saveAs", "fileImportRetopo", "importUV",
                              "fileImportBake", "fileExportUV", "fileExportRetopo", "bake:exportMaps", "settings"};
    header.shell.setRecentProjects(QJsonObject{{"active", "bake"},
                                               {"hasRetopoMesh", true},
                                               {"bake", QJsonObject{{"hasMaps", true}}}});
    for (const QString& id : actions) {
        header.sent.clear();
        QAction* action = header.action(id);
        ASSERT_NE(action, nullptr) << id.toStdString();
        EXPECT_TRUE(action->isEnabled()) << id.toStdString();
        action->trigger();
        ASSERT_EQ(header.sent.size(), 1) << id.toStdString();
        EXPECT_EQ(header.sent[0].command, id);
        EXPECT_TRUE(header.sent[0].arguments.isEmpty());
    }
    for (const QString& id : QStringList{"updates", "donate", "feedback", "community"}) {
        header.sent.clear();
        header.button(id)->click();
        ASSERT_EQ(header.sent.size(), 1) << id.toStdString();
        EXPECT_EQ(header.sent[0].command, id);
    }
    const struct {
        QString tab;
    } tabs[] = {{"retopo"}, {"uv"}, {"bake"}};
    for (const auto& t : tabs) {
        header.sent.clear();
        header.button(t.tab)->click();
        ASSERT_EQ(header.sent.size(), 1);
        EXPECT_EQ(header.sent[0].command, "activate");
        EXPECT_EQ(header.sent[0].arguments, QJsonObject({{"tab", t.tab}}));
        // The click toggled the tab; the workspace state still names bake as active.
        EXPECT_EQ(header.button(t.tab)->isChecked(), t.tab == "bake");
    }
}

TEST(AppShell, MenuActionsFollowTheState)
{
    struct Case {
        const char* name;
        QJsonObject shell;
        QJsonObject workspace;
        QStringList enabled;
        QStringList disabled;
    };
    const std::vector<Case> cases{
        {"idle on retopo", {}, {}, {"saveProject", "saveAs", "fileExportRetopo", "importUV", "fileExportUV", "open"},
         {"bake:exportMaps"}},
        {"maps only export from the bake lab", {}, {{"active", "bake"}}, {"bake:exportMaps"}, {}},
        {"nothing to save", {{"canSave", false}}, {}, {"open"}, {"saveProject", "saveAs"}},
        {"no UV service", {{"uvAvailable", false}, {"hasUV", false}}, {}, {}, {"importUV", "fileExportUV"}},
        {"no retopo mesh", {}, {{"hasRetopoMesh", false}}, {}, {"fileExportRetopo"}},
        {"busy hub", {}, {{"busy", true}}, {"settings"}, {"open", "newProject", "saveProject", "importUV"}},
        {"bake job", {}, {{"bake", QJsonObject{{"busy", true}, {"hasMaps", true}}}}, {"settings"}, {"open"}},
        {"preparing", {}, {{"preparing", true}}, {"settings"}, {"saveAs"}},
        {"transient edit", {{"transientBusy", true}}, {}, {"settings"}, {"open", "fileImportBake"}},
    };
    for (const Case& c : cases) {
        Header header(c.shell, c.workspace);
        for (const QString& id : c.enabled)
            EXPECT_TRUE(header.action(id)->isEnabled()) << c.name << ": " << id.toStdString();
        for (const QString& id : c.disabled)
            EXPECT_FALSE(header.action(id)->isEnabled()) << c.name << ": " << id.toStdString();
    }
}

TEST(AppShell, TabsFollowTheWorkspaceAndBusyStates)
{
    Header header({}, {{"active", "uv"}});
    EXPECT_TRUE(header.button("uv")->isChecked());
    EXPECT_FALSE(header.button("retopo")->isChecked());
    EXPECT_TRUE(header.button("retopo")->isEnabled());

    header.shell.setShellState({{"ready", true}, {"uvAvailable", false}});
    EXPECT_FALSE(header.button("uv")->isEnabled());
    EXPECT_TRUE(header.button("bake")->isEnabled());

    header.shell.setShellState({{"ready", true}, {"busy", true}});
    for (const QString& lab : QStringList{"retopo", "uv", "bake"})
        EXPECT_FALSE(header.button(lab)->isEnabled());

    header.shell.setShellState({{"ready", true}, {"modal", true}});
    EXPECT_FALSE(header.shell.isEnabled());
}

TEST(AppShell, TransientBusyRefusesTheSwitchWithAMessage)
{
    Header header({{"transientBusy", true}}, {{"active", "uv"}});
    EXPECT_TRUE(header.button("bake")->isEnabled()); // transient alone leaves the tabs enabled
    header.button("bake")->click();
    EXPECT_TRUE(header.sent.isEmpty());
    ASSERT_EQ(header.messages.size(), 1);
    EXPECT_EQ(header.messages[0], "Finishing the UV edit; try switching laboratories again when it is applied.");
    EXPECT_TRUE(header.button("uv")->isChecked());
    EXPECT_FALSE(header.button("bake")->isChecked());
}

TEST(AppShell, RecentMenuEntriesAndClear)
{
    Header header;
    // No key yet: nothing is built.
    EXPECT_TRUE(header.shell.recentMenu->actions().isEmpty());

    header.shell.setRecentProjects({{"recentProjects", QJsonArray{}}});
    ASSERT_EQ(header.shell.recentMenu->actions().size(), 1);
    EXPECT_EQ(header.shell.recentMenu->actions()[0]->text(), "No recent projects");
    EXPECT_FALSE(header.shell.recentMenu->actions()[0]->isEnabled());

    header.shell.setRecentProjects(
        {{"recentProjects", QJsonArray{QJsonObject{{"path", "/projects/a/chair.tarvox"}, {"name", "Chair"}},
                                       QJsonObject{{"path", "/projects/b/table.tarvox"}},
                                       QJsonObject{{"path", "/projects/c/empty.tarvox"}, {"name", ""}}}}});
    const QList<QAction*> entries = header.shell.recentMenu->actions();
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0]->text(), "Chair");
    EXPECT_EQ(entries[0]->toolTip(), "Chair\n/projects/a/chair.tarvox");
    EXPECT_EQ(entries[1]->text(), "table.tarvox");
    EXPECT_EQ(entries[2]->text(), "");
    EXPECT_TRUE(entries[3]->isSeparator());
    EXPECT_EQ(entries[4]->text(), "Clear Recent");

    entries[1]->trigger();
    entries[4]->trigger();
    ASSERT_EQ(header.sent.size(), 2);
    EXPECT_EQ(header.sent[0].command, "openRecent");
    EXPECT_EQ(header.sent[0].arguments, QJsonObject({{"path", "/projects/b/table.tarvox"}}));
    EXPECT_EQ(header.sent[1].command, "clearRecent");

    // A long name is elided in the middle, the tooltip keeps it whole.
    const QString longName = QString(200, QLatin1Char('x')) + "END";
    header.shell.setRecentProjects({{"recentProjects", QJsonArray{QJsonObject{{"path", "/p"}, {"name", longName}}}}});
    const QString shown = header.shell.recentMenu->actions()[0]->text();
    EXPECT_LT(shown.size(), longName.size());
    EXPECT_TRUE(shown.endsWith("END"));
}

TEST(AppShell, HomeScreenHidesTabsAndLaboratoryWindowEntry)
{
    Header header;
    header.shell.laboratoryWindowMenu("bake", false);
    QAction* labWindow = header.action("laboratoryWindow");
    EXPECT_TRUE(labWindow->isVisible());
    EXPECT_EQ(labWindow->text(), "Move Bake to Separate Window");
    header.shell.setHomeVisible(true);
    EXPECT_TRUE(header.shell.property("homeVisible").toBool());
    EXPECT_FALSE(labWindow->isVisible());
    for (QPushButton* tab : std::as_const(header.shell.tabButtons))
        EXPECT_TRUE(tab->isHidden());
    header.shell.setHomeVisible(false);
    for (QPushButton* tab : std::as_const(header.shell.tabButtons))
        EXPECT_FALSE(tab->isHidden());
    labWindow->trigger();
    ASSERT_FALSE(header.sent.isEmpty());
    EXPECT_EQ(header.sent.last().command, "laboratoryWindow");
}

TEST(AppShell, LaboratoryWindowTextByLab)
{
    const struct {
        QString lab;
        bool detached;
        QString text;
    } cases[] = {
        {"uv", false, "Move UV to Separate Window"},       {"uv", true, "Return UV to Main Window"},
        {"sculpt", false, "Move Sculpt to Separate Window"}, {"paint", true, "Return Paint to Main Window"},
        {"bake", true, "Return Bake to Main Window"},       {"retopo", true, "Return Retopo to Main Window"},
        {"", false, "Move Retopo to Separate Window"},      {"mystery", true, "Return Retopo to Main Window"},
    };
    for (const auto& c : cases) {
        AppShell shell;
        shell.laboratoryWindowMenu(c.lab, c.detached);
        QAction* action = shell.menuActions.value("laboratoryWindow");
        EXPECT_EQ(action->text(), c.text) << c.lab.toStdString();
        EXPECT_EQ(action->property("shellSource").toString(), c.text);
        EXPECT_EQ(action->isVisible(), !c.lab.isEmpty());
    }
}

TEST(AppShell, SyncCopiesStateWithTheDetachedLabActive)
{
    Header main({{"version", "v9.1"}}, {{"active", "uv"}});
    main.shell.setBridgeState(bridgeWithSend("Send to Blender", true));
    main.shell.setSignedIn(true);
    main.shell.setHomeVisible(true);
    AppShell detached;
    main.shell.syncFrom(&detached, "bake");
    EXPECT_TRUE(detached.isEnabled());
    EXPECT_FALSE(detached.isHomeVisible());
    EXPECT_TRUE(detached.isSignedIn());
    EXPECT_EQ(detached.versionLabel->text(), "v9.1");
    EXPECT_TRUE(detached.tabButtons.value("bake")->isChecked());
    EXPECT_FALSE(detached.tabButtons.value("uv")->isChecked());
    EXPECT_EQ(detached.currentBridgeState(), main.shell.currentBridgeState());
    EXPECT_FALSE(detached.bridgeSendButton->isHidden());
    // Syncing into itself or nothing changes nothing.
    main.shell.syncFrom(&main.shell, "bake");
    main.shell.syncFrom(nullptr, "bake");
    EXPECT_TRUE(main.shell.tabButtons.value("uv")->isChecked());
}

TEST(AppShell, RetranslationFollowsTheSourceTexts)
{
    Header header;
    QPushButton* file = header.button("file");
    EXPECT_EQ(file->property("shellSource").toString(), "File");
    EXPECT_EQ(file->toolTip(), "<qt>File</qt>");
    EXPECT_EQ(file->accessibleName(), "File");
    EXPECT_EQ(file->menu()->accessibleName(), "File");
    // A button's visible label is rebuilt from its source, whatever it shows now.
    file->setText("stale");
    header.shell.retranslate();
    EXPECT_EQ(file->text(), "File");
}

// ---- Busy faces and the send button ---------------------------------------------------------------

TEST(AppShellBridge, TargetNameAndSendText)
{
    const struct {
        QString label;
        QString tool;
        QString text;
    } cases[] = {
        {"Send to Blender", "Blender", "Send to Blender"},
        {"Sending to Maya…", "Maya", "Sending to Maya…"},
        {"Applied in ZBrush ✓", "ZBrush", "Applied in ZBrush ✓"},
        {"Sending to Maya", "", "Sending to Maya"},
        {"Applied in ZBrush", "", "Applied in ZBrush"},
        {"send to blender", "", "send to blender"},
        {"Reconnect", "", "Reconnect"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppShell::bridgeTargetName(c.label), c.tool) << c.label.toStdString();
        EXPECT_EQ(AppShell::bridgeSendText(c.label), c.text) << c.label.toStdString();
    }
}

TEST(AppShellBridge, SendButtonFollowsTheSendEntry)
{
    struct Case {
        const char* name;
        QJsonObject bridge;
        bool owns;
        bool home;
        bool visible;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"no entry", QJsonObject{{"actions", QJsonArray{QJsonObject{{"id", "open"}}}}}, true, false, false, false},
        {"ready to send", bridgeWithSend("Send to Blender", true), true, false, true, true},
        {"entry disabled", bridgeWithSend("Sending to Blender…", false), true, false, true, false},
        {"home screen", bridgeWithSend("Send to Blender", true), true, true, false, true},
        {"inactive lab's header", bridgeWithSend("Send to Blender", true), false, false, false, false},
    };
    for (const Case& c : cases) {
        Header header;
        header.shell.setBridgeState(c.bridge);
        header.shell.setOwnsActiveLab(c.owns);
        header.shell.setHomeVisible(c.home);
        EXPECT_EQ(!header.shell.bridgeSendButton->isHidden(), c.visible) << c.name;
        EXPECT_EQ(header.shell.bridgeSendButton->isEnabled(), c.enabled) << c.name;
    }

    Header header;
    header.shell.setBridgeState(bridgeWithSend("Sending to Blender…", true));
    QPushButton* send = header.shell.bridgeSendButton;
    EXPECT_EQ(send->property("shellFullLabel").toString(), "Sending to Blender…");
    EXPECT_EQ(send->toolTip(), "Send the current result back to Blender (Ctrl+Enter)");
    send->click();
    EXPECT_EQ(header.sends, 1);

    header.shell.setBridgeState(bridgeWithSend("Reconnect", true));
    EXPECT_EQ(send->property("shellFullLabel").toString(), "Reconnect");
    EXPECT_EQ(send->toolTip(), "Send the current result back to  (Ctrl+Enter)");
    EXPECT_FALSE(send->icon().isNull()); // the line icon stands in for tools without their own

    header.shell.setBridgeState(bridgeWithSend("Send to Blender", false));
    send->click(); // disabled: the handler is not run
    EXPECT_EQ(header.sends, 1);
}

TEST(AppShellBridge, BusyFacesOnlyWhileReadyAndBlocked)
{
    auto faces = [](AppShell& shell) {
        return shell.findChild<QtUi::StableBusyButtons*>(QString(), Qt::FindDirectChildrenOnly);
    };
    Header header;
    EXPECT_EQ(faces(header.shell), nullptr);
    header.shell.setRecentProjects({{"active", "uv"}, {"busy", true}});
    QtUi::StableBusyButtons* busy = faces(header.shell);
    ASSERT_NE(busy, nullptr);
    // The tabs were enabled when the period began, so they keep their look while disabled.
    EXPECT_FALSE(header.button("uv")->isEnabled());
    EXPECT_TRUE(busy->trackedButtons.contains(header.button("uv")));
    header.shell.setRecentProjects({{"active", "uv"}, {"busy", false}});
    EXPECT_EQ(faces(header.shell), nullptr);

    // Not ready: the header greys out normally.
    AppShell cold;
    cold.setRecentProjects({{"busy", true}});
    EXPECT_EQ(faces(cold), nullptr);

    // A send entry that cannot send yet keeps the button's face while the session works.
    header.shell.setBridgeState(bridgeWithSend("Sending to Blender…", false));
    EXPECT_NE(header.shell.bridgeSendButton->findChild<QtUi::StableBusyButtons*>(QString(), Qt::FindDirectChildrenOnly),
              nullptr);
    header.shell.setBridgeState(bridgeWithSend("Send to Blender", true));
    EXPECT_EQ(header.shell.bridgeSendButton->findChild<QtUi::StableBusyButtons*>(QString(), Qt::FindDirectChildrenOnly),
              nullptr);
}

// ---- Responsive layout ----------------------------------------------------------------------------

TEST(AppShellLayout, NarrowWidthsShrinkInSteps)
{
    Header header({}, {});
    header.shell.setBridgeState(bridgeWithSend("Send to Blender", true));
    header.shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header.shell));
    auto* brand = header.shell.findChild<QLabel*>("appShell_brand");
    auto mode = [&](int width) {
        header.shell.resize(width, 40);
        QCoreApplication::processEvents();
        return header.shell.property("responsiveMode").toString();
    };
    EXPECT_EQ(mode(1800), "full");
    EXPECT_EQ(header.button("updates")->text(), "Updates");
    EXPECT_FALSE(brand->isHidden());

    // Find the narrowest full width, then look just below it.
    int width = 1800;
    while (width > 560 && mode(width - 10) == "full")
        width -= 10;
    ASSERT_GT(width, 560);
    EXPECT_EQ(mode(width - 10), "secondary-icons");
    EXPECT_EQ(header.button("updates")->text(), "");
    EXPECT_EQ(header.button("updates")->size(), QSize(36, 36));
    EXPECT_EQ(header.button("updates")->accessibleName(), "Updates");
    EXPECT_EQ(header.button("file")->text(), "File");
    EXPECT_EQ(header.button("retopo")->text(), "Retopology");
    EXPECT_FALSE(brand->isHidden());

    EXPECT_EQ(mode(560), "icons");
    EXPECT_TRUE(brand->isHidden());
    auto* logo = header.shell.findChild<QLabel*>("appShell_logo");
    EXPECT_FALSE(logo->isHidden());
    ASSERT_FALSE(logo->pixmap().isNull()) << "the brand mark is compiled in";
    EXPECT_EQ(logo->pixmap().deviceIndependentSize().toSize(), QSize(27, 29));
    EXPECT_TRUE(header.shell.findChild<QLabel*>("appShell_version")->text().startsWith("v0."));
    EXPECT_FALSE(header.button("bridgeSend")->icon().isNull());
    EXPECT_EQ(header.button("file")->text(), "");
    EXPECT_EQ(header.button("retopo")->text(), "");
    EXPECT_EQ(header.button("retopo")->property("shellFullLabel").toString(), "Retopology");
    EXPECT_EQ(header.button("retopo")->toolTip(), "<qt>Retopology</qt>");

    // A wider window returns to full labels.
    EXPECT_EQ(mode(1800), "full");
    EXPECT_EQ(header.button("file")->text(), "File");
    EXPECT_FALSE(header.button("retopo")->property("uiGridCell").toBool());
    EXPECT_EQ(header.shell.height(), 40);
}

// ---- Control hints --------------------------------------------------------------------------------

// A button whose icon opens context settings on a right click.
class SettingsButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    bool event(QEvent* event) override
    {
        if (event->type() == QtUi::ContextSettingsQuery::eventType()) {
            static_cast<QtUi::ContextSettingsQuery*>(event)->answered = true;
            return true;
        }
        return QPushButton::event(event);
    }
};

QString hintFor(QWidget* widget, QPoint at = {2, 2})
{
    QtUi::ControlHints hints;
    QtUi::ControlHints::lastHintText().clear();
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    if (!hints.eventFilter(widget, &event))
        return QStringLiteral("<none>");
    EXPECT_EQ(QtUi::ControlHints::lastHintWidget(), widget);
    return QtUi::ControlHints::lastHintText();
}

TEST(ControlHints, CardsFromWhatTheWidgetOffers)
{
    QWidget host;
    auto* save = new QPushButton("Save", &host);
    save->setShortcut(QKeySequence("Ctrl+S"));
    auto* bracketed = new QPushButton("Save (Ctrl+S)", &host);
    bracketed->setShortcut(QKeySequence("Ctrl+S"));
    auto* bevel = new QPushButton("Bevel", &host);
    bevel->setToolTip("Bevel (B)\nRounds the selected edges.\nDrag to size.");
    auto* structured = new QPushButton("Ignored", &host);
    structured->setToolTip("Tooltip that must not show");
    structured->setProperty("controlHint", QVariantMap{{"title", "Snap"}, {"binding", "S"}, {"color", "#e5bc74"}});
    auto* rich = new QLabel("x", &host);
    rich->setToolTip("<qt><b>Strength</b><br>How hard &amp; fast</qt>");
    auto* plainLabel = new QLabel("y", &host);
    plainLabel->setToolTip("Radius\nIn pixels");
    auto* silent = new QLabel("z", &host);
    auto* captioned = new QPushButton("Fill", &host);
    captioned->setProperty("fixedInspectorCaption", "Paint tools");
    auto* brush = new SettingsButton("Brush", &host);
    brush->setProperty("contextSettingsId", "paint.brush");
    auto* mute = new QPushButton("Mute", &host); // names settings but has none to open
    mute->setProperty("contextSettingsId", "paint.mute");
    auto* uvTool = new QPushButton("Select", &host);
    uvTool->setToolTip("own hint");
    uvTool->setProperty("uvToolButton", true);
    auto* retopoTool = new QPushButton("Knife", &host);
    retopoTool->setToolTip("own hint");
    retopoTool->setProperty("retopoToolId", 3);

    const struct {
        QWidget* widget;
        QString card;
    } cases[] = {
        {save, "<qt><b style='color:#8ae6ba'>Save</b> &nbsp;Ctrl+S</qt>"},
        {bracketed, "<qt><b style='color:#8ae6ba'>Save (Ctrl+S)</b></qt>"},
        {bevel, "<qt><b style='color:#8ae6ba'>Bevel (B)</b><br>Rounds the selected edges.<br>Drag to size.</qt>"},
        {structured, "<qt><b style='color:#e5bc74'>Snap</b> &nbsp;S</qt>"},
        {rich, "<qt><b style='color:#8ae6ba'>Strength</b><br>How hard &amp; fast</qt>"},
        {plainLabel, "<qt><b style='color:#8ae6ba'>Radius</b><br>In pixels</qt>"},
        {silent, "<none>"},
        {captioned, "<qt><b style='color:#8ae6ba'>Fill</b><br>Paint tools</qt>"},
        {brush, "<qt><b style='color:#8ae6ba'>Brush</b><br>Right-click the icon to open settings.</qt>"},
        {mute, "<qt><b style='color:#8ae6ba'>Mute</b></qt>"},
        {uvTool, "<none>"},
        {retopoTool, "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hintFor(c.widget), c.card) << c.widget->metaObject()->className();
}

TEST(ControlHints, MenusAndTabBarsHintTheItemUnderThePointer)
{
    QMenu menu;
    QAction* save = menu.addAction("Save\tCtrl+S");
    menu.addSeparator();
    menu.addAction("Close"); // a trailing separator would be collapsed away
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QRect saveRect = menu.actionGeometry(save);
    EXPECT_EQ(hintFor(&menu, saveRect.center()), "<qt><b style='color:#8ae6ba'>Save</b> &nbsp;Ctrl+S</qt>");
    const QRect separator = menu.actionGeometry(menu.actions()[1]);
    EXPECT_EQ(hintFor(&menu, separator.center()), "<none>");

    QTabBar tabs;
    tabs.setExpanding(false);
    tabs.addTab("Layers");
    tabs.setTabToolTip(0, "Layers\nThe layer stack");
    tabs.resize(400, 30);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    EXPECT_EQ(hintFor(&tabs, tabs.tabRect(0).center()), "<qt><b style='color:#8ae6ba'>Layers</b><br>The layer stack</qt>");
    EXPECT_EQ(hintFor(&tabs, QPoint(390, 15)), "<none>");
}

// ---- The window's header ----------------------------------------------------------------------------

class WindowHeader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        useTemporarySettings(settingsDir);
    }
    QTemporaryDir settingsDir;
};

TEST_F(WindowHeader, CommandsReachTheWindowOrTheHubAndTheRestAreRefused)
{
    Window window;
    ASSERT_NE(window.header, nullptr);
    EXPECT_TRUE(window.header->isEnabled());
    QStringList pages;
    window.servicePageOpener = [&pages](const QString& page) { pages.append("service:" + page); };
    window.settingsPageOpener = [&pages](const QString& page) { pages.append("settings:" + page); };
    // The hub's file dialogs are answered here: each records its caption and is cancelled.
    window.labHub->dialogs->fileDialogHook = [&pages](QWidget*, const QString& caption, const QString&, const QString&,
                                                      bool, QString*) {
        pages.append("dialog:" + caption);
        return QString();
    };

    const struct {
        QString command;
        QString page; // empty: refused as unavailable; "-": handled without a page or dialog
    } cases[] = {
        {"updates", "service:updates"},   {"donate", "service:donate"},      {"feedback", "service:feedback"},
        {"community", "service:community"},   {"settings", "settings:"},
        {"open", "dialog:Open Tarvox project"},
        {"saveProject", "dialog:Save Tarvox project"}, // no project path yet: Save asks like Save As
        {"saveAs", "dialog:Save Tarvox project"},
        {"fileImportRetopo", "dialog:Import Reference Mesh for Retopo"},
        {"clearRecent", "-"},
        {"importUV", "dialog:Import UV mesh"}, {"fileImportBake", "-"},
        {"fileExportUV", "dialog:Export UV mesh"}, {"fileExportRetopo", "dialog:Export Low meshes"},
        {"bake:exportMaps", ""},
    };
    for (const auto& c : cases) {
        pages.clear();
        window.lastHeaderMessage.clear();
        window.header->commandHandler(c.command, {});
        if (c.page == "-") {
            EXPECT_TRUE(pages.isEmpty()) << c.command.toStdString();
            EXPECT_TRUE(window.lastHeaderMessage.isEmpty()) << c.command.toStdString();
        } else if (c.page.isEmpty()) {
            EXPECT_TRUE(pages.isEmpty()) << c.command.toStdString();
            EXPECT_EQ(window.lastHeaderMessage, "This command is unavailable.") << c.command.toStdString();
        } else {
            EXPECT_EQ(pages, QStringList{c.page}) << c.command.toStdString();
            EXPECT_TRUE(window.lastHeaderMessage.isEmpty()) << c.command.toStdString();
        }
    }

    // The hub answers the Bake import itself: without its owner it says so on its status line, and asks
    // for no file.
    for (const QString command : {"fileImportBake"}) {
        window.labHub->statusText.clear();
        window.header->commandHandler(command, {});
        EXPECT_TRUE(window.labHub->statusText.contains("not available in this build")) << command.toStdString();
    }

    // A recent project that is gone is refused on the home page, not by the header.
    window.lastHeaderMessage.clear();
    window.header->commandHandler("openRecent", {{"path", settingsDir.filePath("missing.tarvox")}});
    EXPECT_TRUE(window.lastHeaderMessage.isEmpty());
    EXPECT_TRUE(window.homeShown);

    // A lab tab leaves the home screen for that lab.
    window.header->findChild<QPushButton*>("appShell_bake")->setVisible(true);
    window.header->commandHandler("activate", {{"tab", "bake"}});
    EXPECT_FALSE(window.homeShown);
    EXPECT_FALSE(window.header->isHomeVisible());
    window.header->commandHandler("activate", {{"tab", "nowhere"}}); // ignored
    EXPECT_FALSE(window.homeShown);
}

TEST_F(WindowHeader, LabTabsSwitchThroughTheHubAndItsStateReachesTheWindow)
{
    Window window;
    window.closeHomeScreen();
    window.header->commandHandler("activate", {{"tab", "bake"}});
    EXPECT_EQ(window.currentLabId(), "bake");
    EXPECT_EQ(window.hubState.value("active").toString(), "bake"); // the hub's publication reached the window
    window.header->commandHandler("activate", {{"tab", "uv"}});
    EXPECT_EQ(window.currentLabId(), "uv");
    EXPECT_EQ(window.hubState.value("active").toString(), "uv");

    // The hub does not offer the Paint lab yet: the header says so and nothing changes.
    window.lastHeaderMessage.clear();
    window.header->commandHandler("activate", {{"tab", "paint"}});
    EXPECT_EQ(window.lastHeaderMessage, "This command is unavailable.");
    EXPECT_EQ(window.currentLabId(), "uv");

    // A running job of the hub makes the window busy and shows in the published state.
    window.labHub->jobRunning = true;
    window.labHub->publish();
    EXPECT_TRUE(window.hubState.value("busy").toBool());
    EXPECT_TRUE(window.hubState.value("preparing").toBool());
    window.labHub->jobRunning = false;
    window.labHub->publish();
    EXPECT_FALSE(window.hubState.value("busy").toBool());
}

} // namespace
