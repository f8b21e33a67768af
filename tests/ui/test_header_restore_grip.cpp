#include "ui/header_restore_grip.h"
#include "ui/settings_transaction.h"
#include "ui/window_chrome.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSettings>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using QtUi::HeaderRestoreGrip;

// A grip 200 x 12 px in a shown window, recording what it reports.
struct GripFixture
{
    GripFixture()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        grip = new HeaderRestoreGrip(&window);
        layout->addWidget(grip);
        other = new QLineEdit(&window);
        layout->addWidget(other);
        window.resize(200, 60);
        window.show();
        QCoreApplication::processEvents();
        grip->onDragged = [this](bool down) { drags.push_back(down); };
        QObject::connect(grip, &QAbstractButton::clicked, grip, [this] { ++clicks; });
    }

    void mouse(QEvent::Type type, int dy, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPointF local(100, 6 + dy);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, local, grip->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(grip, &event);
    }

    QWidget window;
    HeaderRestoreGrip* grip = nullptr;
    QLineEdit* other = nullptr;
    std::vector<bool> drags;
    int clicks = 0;
};

TEST(HeaderRestoreGrip, StartsAsAThinUnfocusableStrip)
{
    HeaderRestoreGrip grip;
    EXPECT_EQ(grip.minimumHeight(), 12);
    EXPECT_EQ(grip.maximumHeight(), 12);
    EXPECT_EQ(grip.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(grip.cursor().shape(), Qt::SizeVerCursor);
    EXPECT_TRUE(grip.testAttribute(Qt::WA_Hover));
    EXPECT_EQ(grip.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_FALSE(grip.pressed || grip.dragging || grip.hovered);
}

TEST(HeaderRestoreGrip, ReleaseDecidesBetweenClickDragAndNothing)
{
    struct Case
    {
        const char* name;
        std::vector<int> moves;
        int release;
        int clicks;
        std::optional<bool> dragDown;
    };
    const Case cases[] = {
        {"click in place", {}, 0, 1, std::nullopt},
        {"small wobble inside", {4}, 3, 1, std::nullopt},
        {"short release below the strip", {}, 19, 0, std::nullopt},
        {"short release above the strip", {}, -19, 0, std::nullopt},
        {"drag down", {}, 25, 0, true},
        {"drag up", {-10, -25}, -25, 0, false},
        {"drag that came back", {30}, 5, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        GripFixture f;
        f.mouse(QEvent::MouseButtonPress, 0);
        for (const int dy : c.moves)
            f.mouse(QEvent::MouseMove, dy);
        f.mouse(QEvent::MouseButtonRelease, c.release);
        EXPECT_EQ(f.clicks, c.clicks) << c.name;
        ASSERT_EQ(f.drags.size(), c.dragDown ? 1u : 0u) << c.name;
        if (c.dragDown) {
            EXPECT_EQ(f.drags.front(), *c.dragDown) << c.name;
        }
        EXPECT_FALSE(f.grip->pressed || f.grip->dragging || f.grip->isDown()) << c.name;
    }
}

TEST(HeaderRestoreGrip, OtherButtonsNeitherClickNorDrag)
{
    GripFixture f;
    f.mouse(QEvent::MouseButtonPress, 0, Qt::RightButton);
    f.mouse(QEvent::MouseButtonRelease, 30, Qt::RightButton);
    EXPECT_EQ(f.clicks, 0);
    EXPECT_TRUE(f.drags.empty());
}

TEST(HeaderRestoreGrip, EscapeCancelsAPressWhereverTheKeyGoes)
{
    for (const bool atGrip : {true, false}) {
        GripFixture f;
        f.mouse(QEvent::MouseButtonPress, 0);
        ASSERT_TRUE(f.grip->pressed);
        EXPECT_TRUE(f.grip->property("gripHighlighted").toBool());
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(atGrip ? static_cast<QWidget*>(f.grip) : f.other, &escape);
        EXPECT_FALSE(f.grip->pressed) << atGrip;
        EXPECT_FALSE(f.grip->property("gripHighlighted").toBool()) << atGrip;
        f.mouse(QEvent::MouseButtonRelease, 30);
        EXPECT_TRUE(f.drags.empty()) << atGrip;
        EXPECT_EQ(f.clicks, 0) << atGrip;
    }
}

TEST(HeaderRestoreGrip, DisablingDuringAPressCancelsIt)
{
    GripFixture f;
    f.mouse(QEvent::MouseButtonPress, 0);
    f.grip->setEnabled(false);
    EXPECT_FALSE(f.grip->pressed);
    EXPECT_EQ(f.grip->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(f.grip->property("gripHighlighted").toBool());
    f.grip->setEnabled(true);
    EXPECT_EQ(f.grip->cursor().shape(), Qt::SizeVerCursor);
}

TEST(HeaderRestoreGrip, HoverHighlightsUntilLeave)
{
    GripFixture f;
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), f.grip->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(f.grip, &enter);
    EXPECT_TRUE(f.grip->hovered);
    EXPECT_TRUE(f.grip->property("gripHighlighted").toBool());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.grip, &leave);
    EXPECT_FALSE(f.grip->property("gripHighlighted").toBool());
}

TEST(HeaderRestoreGrip, OwnerMayPaintTheBackground)
{
    GripFixture f;
    int asked = 0;
    f.grip->backgroundCheck = [&asked] {
        ++asked;
        return true;
    };
    QImage unpainted(f.grip->size(), QImage::Format_ARGB32);
    unpainted.fill(Qt::red);
    f.grip->render(&unpainted, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_GT(asked, 0);
    EXPECT_EQ(unpainted.pixelColor(2, 2), QColor(Qt::red));
    f.grip->backgroundCheck = {};
    QImage filled(f.grip->size(), QImage::Format_ARGB32);
    filled.fill(Qt::red);
    f.grip->render(&filled, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(filled.pixelColor(2, 2), QColor(QStringLiteral("#181b1c")));
}

TEST(ShortcutCapture, TakesShortcutKeysAsTyping)
{
    for (const bool capture : {true, false}) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QLineEdit* field = capture ? new QtUi::ShortcutCapture(&window) : new QLineEdit(&window);
        layout->addWidget(field);
        int fired = 0;
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F9), &window);
        shortcut->setContext(Qt::ApplicationShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, [&fired] { ++fired; });
        // Kept off the shared X display and made active inside the application only: other test processes
        // showing their windows on the same display would otherwise take the focus away at any moment.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(window.isActiveWindow());
        field->setFocus();
        QTest::keyClick(field, Qt::Key_F9, Qt::ControlModifier);
        EXPECT_EQ(fired, capture ? 0 : 1) << capture;
    }
}

TEST(SettingsTransaction, WritesEveryKeyAtOnce)
{
    QSettings().remove("transactionTest");
    EXPECT_TRUE(QtUi::commitSettingsTransaction({{"transactionTest/a", 4}, {"transactionTest/b", "text"}}));
    QSettings settings;
    EXPECT_EQ(settings.value("transactionTest/a").toInt(), 4);
    EXPECT_EQ(settings.value("transactionTest/b").toString(), "text");
    settings.remove("transactionTest");
}

} // namespace
