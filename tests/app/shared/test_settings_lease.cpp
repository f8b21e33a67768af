#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_grid_services.h"
#include "app/shared/settings_lease.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace QtUi;

// A lab inspector with a parameter panel between two other widgets, and a popup of the same window.
struct LeaseFixture
{
    LeaseFixture()
    {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto* windowLayout = new QVBoxLayout(&window);
        inspector = new QWidget;
        windowLayout->addWidget(inspector);
        inspector->setProperty("uiInspectorColumns", 3);
        layout = new QVBoxLayout(inspector);
        layout->addWidget(new QLabel(QStringLiteral("before")));
        panel = new QFrame;
        panel->setObjectName(QStringLiteral("Section_bevel"));
        panel->setStyleSheet(QStringLiteral("QFrame{color:red;}"));
        auto* panelLayout = new QVBoxLayout(panel);
        heading = new QPushButton(QStringLiteral("Bevel"));
        heading->setProperty("heading", true);
        panelLayout->addWidget(heading);
        advancedFrame = new QFrame;
        advancedFrame->setObjectName(QStringLiteral("advancedFrame"));
        auto* advancedLayout = new QVBoxLayout(advancedFrame);
        advanced = new QPushButton(QStringLiteral("Advanced settings"));
        advanced->setCheckable(true);
        advanced->setProperty("uvSourceTitle", QStringLiteral("Advanced settings"));
        advancedLayout->addWidget(advanced);
        panelLayout->addWidget(advancedFrame);
        layout->addWidget(panel, 3, Qt::AlignTop);
        layout->addWidget(new QLabel(QStringLiteral("after")));
        window.show();
        popup = new FunctionSettingsPopup(&window);
        entry.title = QStringLiteral("Bevel");
    }
    ~LeaseFixture() { delete popup.data(); }

    bool lend(const QPoint& anchor = QPoint(300, 300), bool centred = false)
    {
        return InspectorSettingsLease::show(popup, anchor, entry, panel, nullptr, centred);
    }

    QWidget window;
    QWidget* inspector = nullptr;
    QVBoxLayout* layout = nullptr;
    QPointer<QFrame> panel;
    QPushButton* heading = nullptr;
    QFrame* advancedFrame = nullptr;
    QPushButton* advanced = nullptr;
    QPointer<FunctionSettingsPopup> popup;
    FunctionEntry entry;
};

TEST(SettingsLease, LendsThePanelAndPutsEverythingBack)
{
    LeaseFixture f;
    ASSERT_TRUE(f.lend());
    EXPECT_TRUE(f.popup->isVisible());
    EXPECT_EQ(f.panel->parentWidget(), f.popup->group);
    EXPECT_TRUE(f.panel->property("uiInspectorSettingsLease").toBool());
    EXPECT_EQ(f.panel->property("uiInspectorColumns").toInt(), 8);
    EXPECT_TRUE(f.heading->isHidden());
    EXPECT_TRUE(f.advanced->isChecked());
    EXPECT_TRUE(f.advancedFrame->styleSheet().contains(QStringLiteral("#1e2223")));
    auto* note = qobject_cast<QLabel*>(f.layout->itemAt(1)->widget());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Settings are open in the floating window."));
    EXPECT_EQ(f.popup->titleLabel->text(), QStringLiteral("Bevel"));
    EXPECT_EQ(f.popup->accessibleName(), QStringLiteral("Bevel Settings"));

    f.popup->hide();
    EXPECT_EQ(f.panel->parentWidget(), f.inspector);
    EXPECT_EQ(f.layout->indexOf(f.panel), 1);
    EXPECT_EQ(f.layout->count(), 3);
    EXPECT_EQ(f.layout->stretch(1), 3);
    EXPECT_EQ(f.layout->itemAt(1)->alignment(), Qt::AlignTop);
    EXPECT_FALSE(f.panel->property("uiInspectorSettingsLease").toBool());
    EXPECT_FALSE(f.panel->property("uiInspectorColumns").isValid()) << "the panel had no column count of its own";
    EXPECT_FALSE(f.heading->isHidden());
    EXPECT_FALSE(f.advanced->isChecked()) << "a collapsed advanced part is collapsed again";
    EXPECT_EQ(f.panel->styleSheet(), QStringLiteral("QFrame{color:red;}"));
    EXPECT_EQ(f.advancedFrame->styleSheet(), QString());
    EXPECT_FALSE(f.panel->isHidden());
}

TEST(SettingsLease, ReturnsIntoAParameterWrapperThatDecidesAgain)
{
    LeaseFixture f;
    ASSERT_TRUE(Grid::wrapInspectorParameter(f.panel));
    QPointer<Grid::InspectorParameterWrapper> wrapper =
        qobject_cast<Grid::InspectorParameterWrapper*>(f.panel->parentWidget());
    ASSERT_FALSE(wrapper.isNull());
    EXPECT_TRUE(wrapper->isHidden()); // three columns
    ASSERT_TRUE(f.lend());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(wrapper.isNull()) << "a lent target keeps its wrapper";
    Grid::setInspectorColumns(f.inspector, 4);
    f.popup->hide();
    EXPECT_EQ(f.panel->parentWidget(), wrapper);
    EXPECT_FALSE(wrapper->isHidden());
}

TEST(SettingsLease, AClosedInspectorTakesItsLentPanelAlong)
{
    LeaseFixture f;
    ASSERT_TRUE(f.lend());
    delete f.inspector;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(f.panel.isNull());
    EXPECT_EQ(f.popup->groupLayout->count(), 0);
}

TEST(SettingsLease, RefusesPanelsWithoutABoxHome)
{
    LeaseFixture f;
    QWidget loose;
    auto* panel = new QWidget(&loose);
    EXPECT_FALSE(InspectorSettingsLease::show(f.popup, QPoint(10, 10), f.entry, panel, nullptr, false));
    EXPECT_EQ(panel->parentWidget(), &loose);
    EXPECT_FALSE(f.popup->isVisible());
    EXPECT_FALSE(InspectorSettingsLease::show(f.popup, QPoint(10, 10), f.entry, nullptr, nullptr, false));
}

TEST(SettingsLease, PopupStaysInsideTheUsableScreenArea)
{
    LeaseFixture f;
    const QRect usable = QGuiApplication::primaryScreen()->availableGeometry().adjusted(6, 6, -6, -6);
    ASSERT_TRUE(f.lend(usable.bottomRight()));
    const QRect placed = f.popup->frameGeometry();
    EXPECT_EQ(placed.right(), usable.right());
    EXPECT_EQ(placed.bottom(), usable.bottom());
    EXPECT_GE(f.popup->width(), 390);
    EXPECT_EQ(f.popup->width() % 20, 0);
    EXPECT_GE(f.popup->height(), 180);
    EXPECT_LE(f.popup->height(), 700);

    // A tall panel is capped at 700 px.
    auto* tall = new QWidget;
    tall->setMinimumHeight(2000);
    f.panel->layout()->addWidget(tall);
    QCoreApplication::processEvents(); // the new child is shown by a queued call
    ASSERT_TRUE(f.lend(usable.topLeft(), true));
    EXPECT_EQ(f.popup->height(), std::min(700, usable.height()));
    EXPECT_FALSE(f.popup->backButton->isVisibleTo(f.popup)) << "a centred popup has no way back";
}

} // namespace
