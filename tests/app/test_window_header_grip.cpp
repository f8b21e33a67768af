#include "shared/app_test_support.h"

#include "app/window.h"
#include "ui/header_restore_grip.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Presses at the grip's centre and releases dy px lower (negative: higher).
void dragGrip(QtUi::HeaderRestoreGrip* grip, int dy)
{
    const QPointF start(grip->width() / 2.0, 6);
    const QPointF end = start + QPointF(0, dy);
    QMouseEvent press(QEvent::MouseButtonPress, start, grip->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(grip, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, end, grip->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(grip, &release);
}

TEST(WindowHeaderGrip, DragsHideAndRestoreTheHeaderAndAClickRestores)
{
    QTemporaryDir settings;
    useTemporarySettings(settings);
    Window window;
    window.resize(900, 600);
    window.show();
    QCoreApplication::processEvents();
    QtUi::HeaderRestoreGrip* grip = window.headerGrip;
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->objectName(), QStringLiteral("windowHeaderGrip"));
    EXPECT_EQ(grip->accessibleName(), QStringLiteral("Application header grip (F12)"));
    ASSERT_TRUE(window.presentation.headerVisible);

    dragGrip(grip, -25);
    EXPECT_FALSE(window.presentation.headerVisible);
    dragGrip(grip, 0); // a click
    EXPECT_TRUE(window.presentation.headerVisible);
    dragGrip(grip, -25);
    dragGrip(grip, 25);
    EXPECT_TRUE(window.presentation.headerVisible);
}

} // namespace
