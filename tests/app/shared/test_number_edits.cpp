#include "app/shared/number_edits.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app_test_support.h"

#include <memory>

namespace {

using QtUi::IntegerEdit;
using QtUi::NumberEdit;

// An active window with an integer edit and a line edit that can take the focus back.
struct EditWindow {
    explicit EditWindow(bool withTarget)
    {
        auto *layout = new QVBoxLayout(&window);
        target = new QLineEdit(&window);
        layout->addWidget(target);
        edit = new IntegerEdit(&window, withTarget ? target : nullptr);
        edit->setRange(0, 100);
        edit->setValue(5);
        layout->addWidget(edit);
        window.resize(200, 120);
        // Kept off the shared X display and made active inside the application only: other test processes
        // showing their windows on the same display would otherwise take the focus away at any moment.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(window.isActiveWindow());
    }

    void focusEdit()
    {
        edit->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(edit->hasFocus());
    }

    QWidget window;
    QLineEdit *target = nullptr;
    IntegerEdit *edit = nullptr;
};

TEST(IntegerEdit, IsATwoRowGridFieldWithItsOwnArrows)
{
    IntegerEdit edit;
    EXPECT_TRUE(edit.property("uiGridField").toBool());
    EXPECT_EQ(edit.property("uiGridSpanY").toInt(), 2);
    EXPECT_EQ(edit.maximumHeight(), 36);
    EXPECT_EQ(edit.minimumHeight(), 36);
    EXPECT_EQ(edit.buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_FALSE(edit.keyboardTracking());
    ASSERT_NE(edit.upButton, nullptr);
    ASSERT_NE(edit.downButton, nullptr);
    EXPECT_EQ(edit.upButton->accessibleName(), "Increase value");
    EXPECT_EQ(edit.downButton->accessibleName(), "Decrease value");
    for (QToolButton *button : {edit.upButton, edit.downButton}) {
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(button->autoRepeat());
    }
    edit.resize(120, 36);
    edit.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(edit.upButton->geometry(), QRect(73, 1, 23, 34));
    EXPECT_EQ(edit.downButton->geometry(), QRect(96, 1, 23, 34));
}

TEST(IntegerEdit, EnterCommitsOnceAndHandsTheFocusOn)
{
    struct Case {
        const char *name;
        bool withTarget;
        bool deleteTarget;
        Qt::Key key;
    };
    const Case cases[] = {
        {"return to target", true, false, Qt::Key_Return},
        {"enter to target", true, false, Qt::Key_Enter},
        {"no target", false, false, Qt::Key_Return},
        {"target gone", true, true, Qt::Key_Return},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditWindow w(c.withTarget);
        if (c.deleteTarget)
            delete w.target;
        w.focusEdit();
        QSignalSpy changes(w.edit, &QSpinBox::valueChanged);
        w.edit->selectAll();
        QTest::keyClicks(w.edit, "42");
        EXPECT_EQ(changes.count(), 0);
        QTest::keyClick(w.edit, c.key);
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes.at(0).at(0).toInt(), 42);
        EXPECT_FALSE(w.edit->hasFocus());
        EXPECT_FALSE(w.edit->findChild<QLineEdit *>()->hasSelectedText());
        if (c.withTarget && !c.deleteTarget) {
            EXPECT_TRUE(w.target->hasFocus());
        }
    }
}

TEST(IntegerEdit, OtherKeysKeepTheFocus)
{
    EditWindow w(true);
    w.focusEdit();
    QTest::keyClick(w.edit, Qt::Key_Up);
    EXPECT_EQ(w.edit->value(), 6);
    EXPECT_TRUE(w.edit->hasFocus());
}

TEST(IntegerEdit, ArrowsStepAndLeave)
{
    struct Case {
        bool up;
        int expected;
    };
    for (const Case c : {Case{true, 8}, Case{false, 6}}) {
        SCOPED_TRACE(c.up ? "up" : "down");
        EditWindow w(true);
        w.focusEdit();
        // The typed value is committed by the arrow and stepped from.
        w.edit->selectAll();
        QTest::keyClicks(w.edit, "7");
        QSignalSpy changes(w.edit, &QSpinBox::valueChanged);
        QTest::mouseClick(c.up ? w.edit->upButton : w.edit->downButton, Qt::LeftButton);
        EXPECT_EQ(w.edit->value(), c.expected);
        EXPECT_GE(changes.count(), 1);
        EXPECT_TRUE(w.target->hasFocus());
        EXPECT_FALSE(w.edit->hasFocus());
    }
}

TEST(NumberEdit, SizeDependsOnTheParent)
{
    QWidget plain;
    NumberEdit field(&plain);
    EXPECT_TRUE(field.property("uiGridField").toBool());
    EXPECT_EQ(field.maximumHeight(), 36);

    QSpinBox box;
    auto *inner = new NumberEdit(&box);
    EXPECT_FALSE(inner->property("uiGridField").isValid());
    EXPECT_NE(inner->maximumHeight(), 36);
}

TEST(NumberEdit, ClickSelectsTheWholeText)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QLineEdit(&window);
    auto *edit = new NumberEdit(&window);
    layout->addWidget(other);
    layout->addWidget(edit);
    edit->setText("12.5");
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QCoreApplication::processEvents();
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(4, edit->height() / 2));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_FALSE(edit->hasSelectedText()); // the click placed the caret first
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->selectedText(), "12.5");

    // Losing the focus before the next turn leaves the text alone.
    other->setFocus();
    edit->deselect();
    edit->setFocus(Qt::TabFocusReason);
    other->setFocus();
    edit->deselect();
    QCoreApplication::processEvents();
    EXPECT_FALSE(edit->hasSelectedText());
}

} // namespace
