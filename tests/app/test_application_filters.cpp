#include "app/application_filters.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Gives the tests the filters' own entry point.
struct NumericProbe : NumericScrubFilter
{
    using NumericScrubFilter::eventFilter;
};
struct TabProbe : TabNavigationFilter
{
    using TabNavigationFilter::eventFilter;
};

// Counts the wheel events that reach it, i.e. that would scroll an inspector.
class WheelCounter : public QWidget
{
public:
    int wheels = 0;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        ++wheels;
        event->accept();
    }
};

QWheelEvent wheelDown()
{
    return QWheelEvent(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
}

TEST(NumericScrubFilter, WheelNeverChangesAnEditableNumberNorScrollsBehindIt)
{
    const struct
    {
        bool enabled;
        bool readOnly;
        bool consumed;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        NumericProbe filter;
        WheelCounter inspector;
        auto* box = new QSpinBox(&inspector);
        box->setRange(0, 100);
        box->setValue(50);
        box->setEnabled(c.enabled);
        box->setReadOnly(c.readOnly);
        for (QObject* target : {static_cast<QObject*>(box), static_cast<QObject*>(box->findChild<QLineEdit*>())}) {
            QWheelEvent wheel = wheelDown();
            EXPECT_EQ(filter.eventFilter(target, &wheel), c.consumed) << c.enabled << c.readOnly;
        }
    }

    // Through the application: the box keeps its value and the inspector sees nothing.
    NumericScrubFilter installed;
    qApp->installEventFilter(&installed);
    WheelCounter inspector;
    auto* box = new QSpinBox(&inspector);
    box->setRange(0, 100);
    box->setValue(50);
    QWheelEvent wheel = wheelDown();
    QApplication::sendEvent(box, &wheel);
    qApp->removeEventFilter(&installed);
    EXPECT_EQ(box->value(), 50);
    EXPECT_EQ(inspector.wheels, 0);
}

TEST(NumericScrubFilter, PolishAndFocusSwitchKeyboardTrackingOff)
{
    NumericProbe filter;
    QDoubleSpinBox box;
    ASSERT_TRUE(box.keyboardTracking());
    QEvent polish(QEvent::Polish);
    filter.eventFilter(&box, &polish);
    EXPECT_FALSE(box.keyboardTracking());

    QLabel other;
    QEvent otherPolish(QEvent::Polish);
    EXPECT_FALSE(filter.eventFilter(&other, &otherPolish));
}

TEST(NumericScrubFilter, FocusByClickOrKeySelectsTheWholeNumber)
{
    NumericScrubFilter installed;
    qApp->installEventFilter(&installed);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QDoubleSpinBox;
    auto* second = new QDoubleSpinBox;
    first->setValue(12.5);
    second->setValue(7.25);
    layout->addWidget(first);
    layout->addWidget(second);
    // Kept off the shared X display and made active inside the application only: other test processes
    // showing their windows on the same display would otherwise take the focus away at any moment.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.isActiveWindow());

    first->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(first->hasFocus());
    EXPECT_EQ(first->findChild<QLineEdit*>()->selectedText(), first->text());

    // A click into the unfocused box: the line edit places its cursor, then the release selects all.
    QLineEdit* edit = second->findChild<QLineEdit*>();
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, edit->height() / 2));
    QApplication::processEvents();
    ASSERT_TRUE(second->hasFocus());
    EXPECT_EQ(edit->selectedText(), second->text());
    EXPECT_FALSE(installed.pressedBox);

    // A second click into the focused box places the cursor as usual.
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, edit->height() / 2));
    QApplication::processEvents();
    EXPECT_TRUE(edit->selectedText().isEmpty());
    qApp->removeEventFilter(&installed);
}

TEST(TabNavigationFilter, TabMovesFocusOnlyWhereAllowed)
{
    QWidget root;
    auto* allowed = new QWidget(&root);
    allowed->setProperty("allowTabNavigation", true);
    auto* inside = new QWidget(allowed);
    auto* plain = new QWidget(&root);
    const struct
    {
        QWidget* receiver;
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool consumed;
    } cases[] = {
        {plain, QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, true},
        {plain, QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier, true},
        {plain, QEvent::ShortcutOverride, Qt::Key_Backtab, Qt::ShiftModifier, true},
        {plain, QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier, false},
        {plain, QEvent::KeyPress, Qt::Key_Tab, Qt::AltModifier, false},
        {plain, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, false},
        {inside, QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, false},
        {allowed, QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier, false},
    };
    TabProbe filter;
    for (const auto& c : cases) {
        QKeyEvent key(c.type, c.key, c.modifiers);
        EXPECT_EQ(filter.eventFilter(c.receiver, &key), c.consumed) << c.key << " " << int(c.type);
    }
}

TEST(TabNavigationFilter, InstalledOnTheApplication)
{
    QObject application;
    disableTabFocusNavigation(&application);
    EXPECT_EQ(application.findChildren<TabNavigationFilter*>().size(), 1);
    disableTabFocusNavigation(nullptr);
}

} // namespace
