#include "app/shared/view_mode_control.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <functional>
#include <vector>

namespace {

using QtUi::ViewModeControl;
using QtUi::ViewportSettingsButton;
using QtUi::ViewSettingsPopup;

// A window with a mode control and a gear button sharing one popup owned by the mode control.
struct ViewWindow {
    ViewWindow()
    {
        // Kept off the screen: the popup then never grabs the pointer and keyboard of a shared display.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto *layout = new QHBoxLayout(&window);
        auto *holder = new QWidget(&window);
        layout->addWidget(holder);
        control = new ViewModeControl(&window, "uvViewMode", nullptr, "UV view", [this](int mode) { requests.push_back(mode); },
                                      [this](QContextMenuEvent *) { ++contextMenus; });
        popup = new ViewSettingsPopup(control, "uvViewSettings");
        control->popup = popup;
        gear = new ViewportSettingsButton(&window, "uvViewportSettings", popup);
        layout->addWidget(control);
        layout->addWidget(gear);
        for (int mode = 0; mode < 3; ++mode) {
            auto *choice = new QPushButton(ViewModeControl::modeLabel(mode), popup->body);
            choice->setCheckable(true);
            choice->setProperty("viewModeChoice", mode);
            popup->body->layout()->addWidget(choice);
            choices.push_back(choice);
        }
        plain = new QPushButton("other", popup->body);
        plain->setCheckable(true);
        popup->body->layout()->addWidget(plain);
        window.move(200, 200);
        window.resize(400, 80);
        window.show();
    }

    void rightClickControl()
    {
        const QPoint centre = control->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, centre, control->mapToGlobal(centre));
        QCoreApplication::sendEvent(control, &event);
    }

    QWidget window;
    ViewModeControl *control = nullptr;
    ViewSettingsPopup *popup = nullptr;
    ViewportSettingsButton *gear = nullptr;
    std::vector<QPushButton *> choices;
    QPushButton *plain = nullptr;
    std::vector<int> requests;
    int contextMenus = 0;
};

TEST(ViewModeControl, ClickRequestsTheNextModeWithoutChangingItself)
{
    struct Case {
        int shown;
        int requested;
    };
    for (const Case c : {Case{1, 0}, Case{0, 2}, Case{2, 1}}) {
        ViewWindow w;
        w.control->setMode(c.shown);
        w.control->click();
        ASSERT_EQ(w.requests.size(), 1u);
        EXPECT_EQ(w.requests[0], c.requested);
        EXPECT_EQ(w.control->currentMode(), c.shown);
        EXPECT_TRUE(w.control->isChecked());
    }
    ViewModeControl silent(nullptr, "silent", nullptr, "Silent", {}, {});
    silent.click();
    EXPECT_EQ(silent.currentMode(), 1);
    EXPECT_TRUE(silent.isChecked());
}

TEST(ViewModeControl, StartsIn3DAsATwoByTwoCell)
{
    ViewModeControl control(nullptr, "bakeViewMode", nullptr, "Bake view", {}, {});
    EXPECT_EQ(control.objectName(), "bakeViewMode");
    EXPECT_EQ(control.currentMode(), 1);
    EXPECT_EQ(control.property("viewMode").toInt(), 1);
    EXPECT_EQ(control.accessibleName(), "3D · Bake view");
    EXPECT_EQ(control.toolTip(), "3D · Bake view");
    EXPECT_EQ(control.size(), QSize(36, 36));
    EXPECT_EQ(control.iconSize(), QSize(24, 24));
    EXPECT_EQ(control.focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(control.icon().isNull());
}

TEST(ViewModeControl, SetModeNamesTheModeAndSkipsRepeats)
{
    ViewModeControl control(nullptr, "uvViewMode", nullptr, "UV view", {}, {});
    control.setMode(2);
    EXPECT_EQ(control.accessibleName(), "2D · UV view");
    EXPECT_EQ(control.property("viewMode").toInt(), 2);
    control.setMode(0);
    EXPECT_TRUE(control.accessibleName().startsWith("2D / 3D"));
    // A repeat writes nothing: values changed behind its back stay.
    control.setProperty("viewMode", 7);
    control.setAccessibleName("changed");
    control.setMode(0);
    EXPECT_EQ(control.property("viewMode").toInt(), 7);
    EXPECT_EQ(control.accessibleName(), "changed");
}

TEST(ViewModeControl, LabelsAndIcons)
{
    const std::pair<int, const char *> labels[] = {{0, "2D / 3D"}, {1, "3D"}, {2, "2D"}, {5, "3D"}, {-1, "3D"}};
    for (const auto &[mode, text] : labels)
        EXPECT_EQ(ViewModeControl::modeLabel(mode), text) << mode;
    QImage previous;
    for (int mode = 0; mode < 3; ++mode) {
        const QIcon icon = ViewModeControl::modeIcon(mode);
        const QImage on = icon.pixmap(QSize(24, 24), 2.0, QIcon::Normal, QIcon::On).toImage();
        const QImage off = icon.pixmap(QSize(24, 24), 2.0, QIcon::Normal, QIcon::Off).toImage();
        ASSERT_FALSE(on.isNull()) << mode;
        EXPECT_EQ(on.size(), QSize(48, 48));
        EXPECT_NE(on, off) << "checked and unchecked differ in colour";
        EXPECT_NE(on, previous) << "each mode has its own drawing";
        previous = on;
    }
}

TEST(ViewSettingsPopup, GearCheckedOnlyWhenItOpenedThePopup)
{
    ViewWindow w;
    w.gear->click();
    ASSERT_TRUE(w.popup->isVisible());
    EXPECT_EQ(w.popup->anchor, w.gear);
    EXPECT_TRUE(w.gear->isChecked());
    w.gear->click();
    EXPECT_FALSE(w.popup->isVisible());
    EXPECT_FALSE(w.gear->isChecked());

    w.rightClickControl();
    ASSERT_TRUE(w.popup->isVisible());
    EXPECT_EQ(w.contextMenus, 1);
    EXPECT_EQ(w.popup->anchor, w.control);
    EXPECT_FALSE(w.gear->isChecked());
    EXPECT_TRUE(w.control->isChecked());
    w.rightClickControl();
    EXPECT_FALSE(w.popup->isVisible());
}

TEST(ViewSettingsPopup, ModeChoicesFollowTheControl)
{
    ViewWindow w;
    w.control->setMode(2);
    w.rightClickControl();
    ASSERT_TRUE(w.popup->isVisible());
    EXPECT_TRUE(w.choices[2]->isChecked());
    EXPECT_FALSE(w.choices[1]->isChecked());
    w.control->setMode(0);
    EXPECT_TRUE(w.choices[0]->isChecked());
    EXPECT_FALSE(w.choices[2]->isChecked());
    EXPECT_FALSE(w.plain->isChecked());
}

TEST(ViewSettingsPopup, ClosesWhenTheWindowChangesOrOnEscape)
{
    struct Case {
        const char *name;
        std::function<void(ViewWindow &)> act;
    };
    const std::vector<Case> cases = {
        {"window moved",
         [](ViewWindow &w) {
             QMoveEvent event(QPoint(210, 200), QPoint(200, 200));
             QCoreApplication::sendEvent(&w.window, &event);
         }},
        {"window resized",
         [](ViewWindow &w) {
             QResizeEvent event(QSize(500, 80), QSize(400, 80));
             QCoreApplication::sendEvent(&w.window, &event);
         }},
        {"owning anchor hidden", [](ViewWindow &w) { w.control->hide(); }},
        {"escape", [](ViewWindow &w) { QTest::keyClick(w.popup, Qt::Key_Escape); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewWindow w;
        w.gear->click();
        ASSERT_TRUE(w.popup->isVisible());
        c.act(w);
        EXPECT_FALSE(w.popup->isVisible());
        EXPECT_FALSE(w.gear->isChecked());
        EXPECT_EQ(w.popup->windowOpacity(), 1.0);
    }
}

TEST(ViewSettingsPopup, OpensUnderTheAnchorAndFadesIn)
{
    ViewWindow w;
    std::vector<QWidget *> prepared;
    w.popup->onPrepare = [&](QWidget *anchor) { prepared.push_back(anchor); };
    w.gear->click();
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0], w.gear);
    EXPECT_LE(w.popup->width(), 340);
    EXPECT_LE(w.popup->height(), 620);
    EXPECT_GE(w.popup->height(), 72);
    EXPECT_EQ(w.popup->height() % 20, 0);
    const QPoint under = w.gear->mapToGlobal(QPoint(w.gear->width() - w.popup->width() + 6, w.gear->height() + 2));
    EXPECT_EQ(w.popup->basePos, under);
    EXPECT_EQ(w.popup->pos(), under - QPoint(0, 6));
    EXPECT_LT(w.popup->windowOpacity(), 1.0);
    w.popup->fadeAnimation.setCurrentTime(w.popup->fadeAnimation.duration());
    EXPECT_EQ(w.popup->pos(), under);
    EXPECT_EQ(w.popup->windowOpacity(), 1.0);
}

TEST(ViewportSettingsButton, LooksLikeTheModeControl)
{
    ViewportSettingsButton button(nullptr, "bakeViewportSettings", nullptr);
    EXPECT_EQ(button.accessibleName(), "Viewport Settings");
    EXPECT_EQ(button.size(), QSize(36, 36));
    EXPECT_FALSE(button.icon().isNull());
    button.click(); // without a popup nothing happens, and the click never checks it
    EXPECT_FALSE(button.isChecked());
}

} // namespace
