// Labs in windows of their own: where a new window goes, which content may leave, how a lab comes
// back with its result codes, and the window's own hooks.

#include "app/detached_lab_host.h"
#include "app/detached_lab_registry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

using QtUi::DetachedLabHost;
using QtUi::DetachedLabRegistry;

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(DetachedLabPlacement, ValidRectangles)
{
    struct Case {
        QRect rect;
        bool valid;
    };
    const QList<Case> cases{
        {QRect(), false},
        {QRect(0, 0, 1, 1), true},
        {QRect(-50, -20, 10, 10), true},
        {QRect(QPoint(5, 5), QPoint(4, 5)), false},
        {QRect(QPoint(5, 5), QPoint(5, 4)), false},
        {QRect(QPoint(0, 0), QPoint(INT_MAX - 1, 0)), true},
        {QRect(QPoint(-1, 0), QPoint(INT_MAX - 1, 0)), false},
        {QRect(QPoint(0, INT_MIN), QPoint(0, INT_MAX)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtUi::isValidRect(c.rect), c.valid) << c.rect.x() << "," << c.rect.y() << " " << c.rect.width();
}

TEST(DetachedLabPlacement, ChoosesScreenAndRectangle)
{
    const QRect full(0, 0, 1920, 1080);
    // Three screens in a row; the stored rectangle below straddles the first two equally.
    const QList<QRect> row{QRect(0, 0, 1000, 800), QRect(1000, 0, 1000, 800), QRect(2000, 0, 1000, 800)};
    const QRect straddling(900, 100, 200, 200);
    struct Case {
        const char* name;
        QRect stored;
        QRect fallback;
        QList<QRect> screens;
        int current;
        int primary;
        int screen;
        QRect rect;
    };
    const QList<Case> cases{
        {"default rectangle fits the inset area", QRect(), QRect(100, 100, 640, 480), {full}, 0, 0, 0,
         QRect(100, 100, 640, 480)},
        {"default rectangle is clamped into the inset area", QRect(), QRect(-200, 900, 640, 480), {full}, 0, 0, 0,
         QRect(12, 1067 - 480 + 1, 640, 480)},
        {"no usable rectangle is centred", QRect(), QRect(), {full}, 0, 0, 0,
         QRect(12 + (1896 - 640) / 2, 40 + (1028 - 480) / 2, 640, 480)},
        {"stored rectangle wins where it overlaps", QRect(300, 200, 800, 600), QRect(100, 100, 640, 480), {full}, 0, 0,
         0, QRect(300, 200, 800, 600)},
        {"stored rectangle off every screen is ignored", QRect(5000, 5000, 800, 600), QRect(100, 100, 640, 480), {full},
         0, 0, 0, QRect(100, 100, 640, 480)},
        {"oversized stored rectangle shrinks to the area", QRect(0, 0, 4000, 3000), QRect(), {full}, 0, 0, 0,
         QRect(12, 40, 1896, 1028)},
        {"stored rectangle goes to the screen it overlaps most", QRect(1900, 100, 800, 600), QRect(), {full,
         QRect(1920, 0, 1920, 1080)}, 0, 0, 1, QRect(1932, 100, 800, 600)},
        {"equal overlap: the current screen", straddling, QRect(), row, 1, 0, 1, QRect(1012, 100, 200, 200)},
        {"equal overlap: the primary screen when the current is neither", straddling, QRect(), row, 2, 1, 1,
         QRect(1012, 100, 200, 200)},
        {"equal overlap: the primary screen, first in the list", straddling, QRect(), row, 2, 0, 0,
         QRect(788, 100, 200, 200)},
        {"equal overlap: else the first of them", straddling, QRect(), row, 2, 2, 0, QRect(788, 100, 200, 200)},
        {"tiny screen is used whole", QRect(), QRect(), {QRect(0, 0, 300, 200)}, 0, 0, 0, QRect(0, 0, 300, 200)},
        {"first usable screen when neither index is usable", QRect(), QRect(), {QRect(), QRect(0, 0, 300, 200)}, 5, -1,
         1, QRect(0, 0, 300, 200)},
        {"no usable screen", QRect(), QRect(100, 100, 640, 480), {QRect()}, 0, 0, -1, QRect()},
        {"no screens", QRect(), QRect(100, 100, 640, 480), {}, 0, 0, -1, QRect()},
    };
    for (const Case& c : cases) {
        const auto [screen, rect] = QtUi::placeDetachedWindow(c.stored, c.fallback, c.screens, c.current, c.primary);
        EXPECT_EQ(screen, c.screen) << c.name;
        EXPECT_EQ(rect, c.rect) << c.name;
    }
}

TEST(DetachedLabPlacement, LayoutMembershipAtAnyDepth)
{
    QWidget parent;
    auto* free = new QWidget(&parent);
    auto* nested = new QWidget(&parent);
    auto* nestedLayout = new QVBoxLayout(nested);
    auto* inner = new QVBoxLayout;
    nestedLayout->addLayout(inner);
    auto* held = new QWidget(&parent);
    inner->addWidget(held);
    EXPECT_FALSE(QtUi::isManagedByLayout(&parent, free));
    EXPECT_TRUE(QtUi::isManagedByLayout(&parent, held));
    EXPECT_FALSE(QtUi::isManagedByLayout(nullptr, held));
    EXPECT_FALSE(QtUi::isManagedByLayout(&parent, nullptr));
}

// A main window with one free lab content; the registry is told about both.
class DetachedLabs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<QWidget>();
        main->setAttribute(Qt::WA_DontShowOnScreen);
        main->setGeometry(0, 0, 1200, 900);
        home = new QWidget(main.get());
        home->setGeometry(0, 0, 1200, 900);
        content = new QLabel("lab", home);
        content->setGeometry(100, 100, 500, 300);
        registry = std::make_unique<DetachedLabRegistry>(main.get());
        registry->onReturned = [this](const QString& lab) { returned.append(lab); };
        registry->storeNormalRect = [this](const QString& lab, const QRect& rect) { stored.append({lab, rect}); };
    }

    void TearDown() override
    {
        registry.reset();
        flushDeletes();
        main.reset();
    }

    DetachedLabHost* host(const QString& lab) const
    {
        return dynamic_cast<DetachedLabHost*>(DetachedLabRegistry::detachedWindow(*registry, lab));
    }

    std::unique_ptr<QWidget> main;
    QWidget* home = nullptr;
    QPointer<QLabel> content;
    std::unique_ptr<DetachedLabRegistry> registry;
    QStringList returned;
    QList<std::pair<QString, QRect>> stored;
};

TEST_F(DetachedLabs, LabLeavesAndComesBackToItsPlace)
{
    QStringList detached;
    registry->onDetached = [&detached](const QString& lab) { detached.append(lab); };
    const DetachedLabRegistry::Result result = registry->attach("bake", content);
    EXPECT_TRUE(result.code.isEmpty());
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(detached, QStringList{"bake"});
    EXPECT_EQ(registry->revision, 1u);
    DetachedLabHost* window = host("bake");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "detachedLab_bake");
    EXPECT_EQ(window->windowTitle(), "Tarvox 3D Studio — Bake");
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(content->parentWidget(), window->contentArea);
    EXPECT_GE(window->contentLayout->indexOf(content), 0);
    EXPECT_GE(window->width(), 640);
    EXPECT_GE(window->height(), 480);
    // The same content again changes nothing; another one under the same id is refused.
    EXPECT_FALSE(registry->attach("bake", content).changed);
    QLabel other("other", home);
    EXPECT_EQ(registry->attach("bake", &other).code, "INVALID_ARGUMENT");

    window->setGeometry(200, 150, 700, 500);
    QPointer<DetachedLabHost> guarded(window);
    const DetachedLabRegistry::Result back = registry->reattach("bake");
    EXPECT_TRUE(back.code.isEmpty());
    EXPECT_TRUE(back.changed);
    EXPECT_EQ(content->parentWidget(), home);
    EXPECT_EQ(content->geometry(), QRect(100, 100, 500, 300));
    EXPECT_FALSE(content->isHidden());
    EXPECT_EQ(registry->revision, 2u);
    EXPECT_EQ(returned, QStringList{"bake"});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().first, "bake");
    EXPECT_EQ(stored.first().second, window->geometry());
    EXPECT_FALSE(window->isVisible());
    flushDeletes();
    EXPECT_TRUE(guarded.isNull());
    EXPECT_TRUE(content); // the content stayed home when its window went
}

TEST_F(DetachedLabs, HiddenContentReturnsHidden)
{
    content->hide();
    ASSERT_TRUE(registry->attach("uv", content).code.isEmpty());
    EXPECT_FALSE(content->isHidden()); // it shows in its own window
    registry->reattach("uv");
    EXPECT_TRUE(content->isHidden());
}

TEST_F(DetachedLabs, AttachRefusals)
{
    QWidget elsewhere;
    auto* foreign = new QWidget(&elsewhere);
    auto* managedParent = new QWidget(main.get());
    auto* managed = new QWidget(managedParent);
    (new QVBoxLayout(managedParent))->addWidget(managed);
    QWidget orphan;
    struct Case {
        const char* name;
        QString lab;
        QWidget* widget;
        QString code;
    };
    const QList<Case> cases{
        {"empty id", "", content, "INVALID_ARGUMENT"},
        {"no widget", "uv", nullptr, "INVALID_ARGUMENT"},
        {"no parent", "uv", &orphan, "INVALID_ARGUMENT"},
        {"outside the main window", "uv", foreign, "INVALID_ARGUMENT"},
        {"held by a layout", "uv", managed, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        const DetachedLabRegistry::Result result = registry->attach(c.lab, c.widget);
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_FALSE(result.changed) << c.name;
    }
    EXPECT_EQ(registry->attach("uv", content, [] { return QString("UV_BUSY"); }).code, "UV_BUSY");
    registry->changing = true;
    EXPECT_EQ(registry->attach("uv", content).code, "BUSY");
    registry->changing = false;
    // The check may take the content away before it could leave.
    EXPECT_EQ(registry->attach("uv", content, [this] { delete content; return QString(); }).code, "BACKEND_UNAVAILABLE");
    EXPECT_TRUE(registry->entries.isEmpty());
    EXPECT_EQ(registry->revision, 0u);
    registry->mainWindow = nullptr;
    QLabel late("late", home);
    EXPECT_EQ(registry->attach("uv", &late).code, "INVALID_ARGUMENT");
}

TEST_F(DetachedLabs, ReturnRefusalsKeepTheLabOut)
{
    QString refusal = "PAINT_STROKE";
    ASSERT_TRUE(registry->attach("paint", content, [&refusal] { return refusal; }).code == "PAINT_STROKE");
    refusal.clear();
    ASSERT_TRUE(registry->attach("paint", content, [&refusal] { return refusal; }).changed);
    const quint64 revision = registry->revision;

    EXPECT_EQ(registry->reattach("sculpt").code, ""); // not detached: nothing happens
    EXPECT_FALSE(registry->reattach("sculpt").changed);

    refusal = "PAINT_STROKE";
    EXPECT_EQ(registry->reattach("paint").code, "PAINT_STROKE");
    // The close button goes the same way: a refused return keeps the window open.
    host("paint")->show();
    EXPECT_FALSE(host("paint")->close());
    EXPECT_TRUE(host("paint")->isVisible());

    refusal.clear();
    registry->changing = true;
    EXPECT_EQ(registry->reattach("paint").code, "BUSY");
    registry->changing = false;
    EXPECT_EQ(registry->revision, revision);
    EXPECT_TRUE(returned.isEmpty());
    EXPECT_TRUE(stored.isEmpty());

    EXPECT_TRUE(host("paint")->close());
    EXPECT_TRUE(registry->entries.isEmpty());
    EXPECT_EQ(returned, QStringList{"paint"});
    EXPECT_EQ(content->parentWidget(), home);
}

TEST_F(DetachedLabs, ForcedReturnIgnoresChecksAndRemembersNothing)
{
    ASSERT_TRUE(registry->attach("retopo", content, [] { return QString("REFUSED"); }).code == "REFUSED");
    QString refusal;
    ASSERT_TRUE(registry->attach("retopo", content, [&refusal] { return refusal; }).changed);
    refusal = "REFUSED";
    registry->changing = true;
    const DetachedLabRegistry::Result result = registry->setDetached("retopo", true, false);
    EXPECT_TRUE(result.code.isEmpty());
    EXPECT_TRUE(result.changed);
    EXPECT_TRUE(registry->changing); // restored to what it was
    registry->changing = false;
    EXPECT_EQ(content->parentWidget(), home);
    EXPECT_TRUE(returned.isEmpty());
    EXPECT_TRUE(stored.isEmpty());
}

TEST_F(DetachedLabs, DestroyedWindowSendsItsContentHome)
{
    QList<DetachedLabHost*> before;
    registry->beforeReturn = [&before](DetachedLabHost* window) { before.append(window); };
    ASSERT_TRUE(registry->attach("bake", content).changed);
    DetachedLabHost* window = host("bake");
    delete window;
    ASSERT_TRUE(content);
    EXPECT_EQ(content->parentWidget(), home);
    EXPECT_EQ(before, QList<DetachedLabHost*>{window});
    EXPECT_EQ(returned, QStringList{"bake"});
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_TRUE(registry->entries.isEmpty());
}

TEST_F(DetachedLabs, ContentWhoseHomeIsGoneStaysOut)
{
    ASSERT_TRUE(registry->attach("uv", content).changed);
    QPointer<DetachedLabHost> window(host("uv"));
    delete home;
    home = nullptr;
    EXPECT_EQ(registry->reattach("uv").code, "BACKEND_UNAVAILABLE");
    EXPECT_TRUE(registry->entries.contains("uv"));
    // Forced, nothing moves: the content goes with its window.
    EXPECT_TRUE(registry->setDetached("uv", true, false).changed);
    EXPECT_TRUE(registry->entries.isEmpty());
    flushDeletes();
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(content.isNull());
}

TEST_F(DetachedLabs, MaximizedWindowRemembersItsNormalGeometry)
{
    ASSERT_TRUE(registry->attach("sculpt", content).changed);
    DetachedLabHost* window = host("sculpt");
    window->setGeometry(220, 160, 700, 520);
    const QRect normal = window->geometry();
    window->setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(window->isMaximized());
    registry->storeNormalRects();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().second, window->normalGeometry());
    EXPECT_EQ(stored.first().second, normal);
    registry->reattach("sculpt");
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.last().second, normal);
}

TEST_F(DetachedLabs, ObserverSeesEveryEventOfTheWindow)
{
    QList<QEvent::Type> seen;
    registry->hostEventObserver = [&seen](DetachedLabHost*, QEvent::Type type) { seen.append(type); };
    ASSERT_TRUE(registry->attach("bake", content).changed);
    EXPECT_TRUE(seen.contains(QEvent::Show));
    seen.clear();
    QEvent custom(QEvent::User);
    QCoreApplication::sendEvent(host("bake"), &custom);
    EXPECT_EQ(seen, QList<QEvent::Type>{QEvent::User});
    host("bake")->eventObserver = {}; // the list goes before the window does
}

TEST_F(DetachedLabs, ClosingEverythingBringsEveryLabHome)
{
    auto* second = new QWidget(home);
    second->setGeometry(10, 10, 50, 50);
    ASSERT_TRUE(registry->attach("bake", content).changed);
    ASSERT_TRUE(registry->attach("paint", second).changed);
    registry->storeNormalRects();
    EXPECT_EQ(stored.size(), 2);
    registry->reattachAll();
    EXPECT_TRUE(registry->entries.isEmpty());
    EXPECT_EQ(registry->revision, 4u);
    EXPECT_EQ(content->parentWidget(), home);
    EXPECT_EQ(second->parentWidget(), home);
    EXPECT_TRUE(returned.isEmpty());

    // The registry's own end does the same.
    ASSERT_TRUE(registry->attach("bake", content).changed);
    registry.reset();
    EXPECT_EQ(content->parentWidget(), home);
}

} // namespace
