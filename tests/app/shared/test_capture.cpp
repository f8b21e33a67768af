#include "app/shared/surface_capture.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <memory>

namespace {


class ClearedView : public QOpenGLWidget, protected QOpenGLFunctions {
protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

QWidget *solidWindow(const QString &name, const QColor &color, const QRect &geometry, QWidget *parent = nullptr,
                     Qt::WindowFlags flags = Qt::Window)
{
    auto *window = new QWidget(parent, flags);
    window->setObjectName(name);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, color);
    window->setPalette(palette);
    window->setGeometry(geometry);
    return window;
}

bool showAndWait(QWidget *widget)
{
    widget->show();
    return QTest::qWaitForWindowExposed(widget);
}

class CaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        owner.reset(solidWindow("owner", Qt::red, QRect(100, 100, 200, 120)));
        owner->setWindowFlag(Qt::FramelessWindowHint);
        ASSERT_TRUE(showAndWait(owner.get()));
    }
    void TearDown() override
    {
        QToolTip::hideText();
        owner.reset();
    }
    std::unique_ptr<QWidget> owner;
};

TEST_F(CaptureTest, RefusesWidgetsOutsideTheOwnerAndOverlaysThatAreNotWindows)
{
    QWidget stranger;
    auto *child = new QWidget(owner.get());
    EXPECT_EQ(QtUi::captureSurface(nullptr, owner.get(), {}, nullptr, false).error, "CAPTURE_OWNER_MISMATCH");
    const QtUi::CaptureResult outside = QtUi::captureSurface(owner.get(), &stranger, {}, nullptr, false);
    EXPECT_EQ(outside.error, "CAPTURE_OWNER_MISMATCH");
    EXPECT_TRUE(outside.image.isNull());
    EXPECT_EQ(outside.metadata, QJsonObject({{"error", "CAPTURE_OWNER_MISMATCH"}}));
    EXPECT_EQ(QtUi::captureSurface(owner.get(), owner.get(), {child}, nullptr, false).error,
              "CAPTURE_OVERLAY_OWNER_MISMATCH");
    EXPECT_EQ(QtUi::captureSurface(owner.get(), owner.get(), {&stranger}, nullptr, false).error,
              "CAPTURE_OVERLAY_OWNER_MISMATCH");
}

TEST_F(CaptureTest, ComposesTheBaseAndAnOpenGLViewWithItsMetadata)
{
    auto *layout = new QVBoxLayout(owner.get());
    layout->setContentsMargins(10, 10, 10, 10);
    auto *view = new ClearedView;
    view->setObjectName("view");
    layout->addWidget(view);
    QTest::qWait(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isValid(); }));

    // Passing the base again as an overlay does not draw it twice.
    const QtUi::CaptureResult result = QtUi::captureSurface(owner.get(), owner.get(), {owner.get()}, nullptr, false);
    ASSERT_EQ(result.error, "");
    const double dpr = owner->devicePixelRatioF();
    EXPECT_EQ(result.image.size(), QSize(qCeil(200 * dpr), qCeil(120 * dpr)));
    EXPECT_EQ(result.bounds, QRect(owner->mapToGlobal(QPoint(0, 0)), QSize(200, 120)));

    const QJsonObject &meta = result.metadata;
    EXPECT_EQ(meta["backend"], "qt-owned-window-composition");
    EXPECT_EQ(meta["desktopPixelsRead"], false);
    EXPECT_EQ(meta["owner"], "owner");
    EXPECT_EQ(meta["pid"], QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(meta["width"].toInt(), result.image.width());
    EXPECT_EQ(meta["ownerWindowId"], QString::number(owner->winId(), 16));
    EXPECT_FALSE(meta.contains("tooltipAssociation"));
    const QJsonArray surfaces = meta["surfaces"].toArray();
    ASSERT_EQ(surfaces.size(), 1);
    const QJsonObject surface = surfaces[0].toObject();
    EXPECT_EQ(surface["class"], "QWidget");
    EXPECT_EQ(surface["width"].toInt(), 200);
    const QJsonArray openGL = surface["openGL"].toArray();
    ASSERT_EQ(openGL.size(), 1);
    EXPECT_EQ(openGL[0].toObject()["objectName"], "view");
    EXPECT_EQ(openGL[0].toObject()["width"].toInt(), qCeil(180 * dpr));

    // The widget grab carries the OpenGL content; the margin shows the owner's own background.
    EXPECT_EQ(result.image.pixelColor(QPoint(100, 60) * dpr), QColor(Qt::blue));
    EXPECT_EQ(result.image.pixelColor(QPoint(3, 3) * dpr), QColor(Qt::red));
}

TEST_F(CaptureTest, OverlappingOverlaysNeedAnOrderOnlyWhenItIsChecked)
{
    QWidget *popup = solidWindow("popup", Qt::green, QRect(150, 150, 100, 60), owner.get(), Qt::Tool | Qt::FramelessWindowHint);
    QWidget *panel = solidWindow("panel", Qt::yellow, QRect(200, 180, 100, 60), owner.get(), Qt::Tool | Qt::FramelessWindowHint);
    ASSERT_TRUE(showAndWait(popup));
    ASSERT_TRUE(showAndWait(panel));
    const QPoint origin = owner->mapToGlobal(QPoint(0, 0));
    const QPoint overlap = panel->mapToGlobal(QPoint(10, 10)) - origin;

    EXPECT_EQ(QtUi::captureSurface(owner.get(), owner.get(), {popup, panel}, nullptr, true).error,
              "CAPTURE_OVERLAY_ORDER_AMBIGUOUS");
    for (const auto &[order, expected] : {std::pair{QList<QWidget *>{popup, panel}, QColor(Qt::yellow)},
                                          std::pair{QList<QWidget *>{panel, popup}, QColor(Qt::green)}}) {
        const QtUi::CaptureResult result = QtUi::captureSurface(owner.get(), owner.get(), order, nullptr, false);
        ASSERT_EQ(result.error, "");
        const double dpr = result.image.devicePixelRatio();
        const QPoint offset = origin - result.bounds.topLeft();
        EXPECT_EQ(result.image.pixelColor((overlap + offset) * dpr), expected);
        EXPECT_EQ(result.image.pixelColor((QPoint(5, 5) + offset) * dpr), QColor(Qt::red));
        EXPECT_EQ(result.metadata["surfaces"].toArray().size(), 3);
        EXPECT_EQ(result.bounds, QRect(origin, owner->size()).united(popup->geometry()).united(panel->geometry()));
    }
}

TEST_F(CaptureTest, SurfacesThatCannotBeDrawnFaithfullyFail)
{
    auto *clear = new QWidget(owner.get(), Qt::Tool | Qt::FramelessWindowHint);
    clear->setAttribute(Qt::WA_TranslucentBackground);
    clear->setGeometry(120, 120, 40, 40);
    ASSERT_TRUE(showAndWait(clear));
    EXPECT_EQ(QtUi::captureSurface(owner.get(), owner.get(), {clear}, nullptr, false).error,
              "CAPTURE_TRANSPARENT_SURFACE");

    QWidget *hidden = solidWindow("hidden", Qt::green, QRect(0, 0, 20, 20), owner.get(), Qt::Tool);
    EXPECT_EQ(QtUi::captureSurface(owner.get(), owner.get(), {hidden}, nullptr, false).error,
              "CAPTURE_SURFACE_NOT_VISIBLE");

    owner->showMinimized();
    QTest::qWait(50);
    EXPECT_EQ(QtUi::captureSurface(owner.get(), owner.get(), {}, nullptr, false).error, "CAPTURE_SURFACE_NOT_VISIBLE");
}

TEST_F(CaptureTest, TooltipMustBelongToItsAnchor)
{
    auto *anchor = new QLabel("anchor", owner.get());
    anchor->setObjectName("anchor");
    anchor->setGeometry(10, 10, 80, 20);
    anchor->show();
    EXPECT_EQ(QtUi::captureSurface(owner.get(), owner.get(), {}, anchor, false).error,
              "CAPTURE_TOOLTIP_ASSOCIATION_INVALID");

    QToolTip::showText(anchor->mapToGlobal(QPoint(5, 25)), "Hint text", anchor);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }));
    // Neither the anchor's own tooltip nor the shell's record names this text yet.
    EXPECT_EQ(QtUi::captureSurface(owner.get(), owner.get(), {}, anchor, false).error,
              "CAPTURE_TOOLTIP_ASSOCIATION_INVALID");

    QtUi::recordShownControlHint(anchor, "Hint text");
    const QtUi::CaptureResult result = QtUi::captureSurface(owner.get(), owner.get(), {}, anchor, true);
    ASSERT_EQ(result.error, "");
    const QJsonArray surfaces = result.metadata["surfaces"].toArray();
    ASSERT_EQ(surfaces.size(), 2);
    EXPECT_EQ(surfaces[1].toObject()["class"], "QTipLabel");
    EXPECT_EQ(result.metadata["tooltipAssociation"],
              QJsonObject({{"method", "caller-asserted-fresh-help-event"}, {"anchor", "anchor"}}));
}

} // namespace
