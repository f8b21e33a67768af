#include "app/shared/feedback_actions.h"

#include <QApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using namespace QtUi;

// A log on a clock of the test's own, so that time passes only when the test says so.
struct ManualClock {
    qint64 ms = 0;
    void attach(FeedbackActions& log) { log.nowMs = [this] { return ms; }; }
};

void advance(ManualClock& clock, qint64 ms)
{
    clock.ms += ms;
}

QStringList actions(const FeedbackActions& log)
{
    QStringList list;
    for (const auto& entry : log.history.entries)
        list << entry.action;
    return list;
}

TEST(FeedbackDomain, KnownLabsElseShell)
{
    const std::pair<const char*, const char*> cases[] = {
        {"retopo", "retopo"}, {"UV", "uv"}, {"Bake", "bake"}, {"paint", "paint"},
        {"sculpt", "shell"},  {"", "shell"}, {"home", "shell"},
    };
    for (const auto& [lab, domain] : cases)
        EXPECT_EQ(feedbackDomain(lab), domain) << lab;
}

TEST(FeedbackActions, RecordsOnlyCataloguedActionsAndKnownResults)
{
    FeedbackActions log(nullptr);
    EXPECT_EQ(FeedbackActions::instance(), &log);
    EXPECT_EQ(actionCatalog().size(), 29);
    const struct
    {
        const char* action;
        const char* result;
        bool kept;
    } cases[] = {
        {"file.save", "ok", true},           {"history.undo", "requested", true}, {"operation.bake", "error", true},
        {"lab.switch", "observed", true},    {"file.save", "done", false},        {"file.delete", "ok", false},
        {"", "ok", false},
    };
    for (const auto& c : cases) {
        const int before = log.history.entries.size();
        log.recordAction("uv", c.action, c.result, 5);
        EXPECT_EQ(log.history.entries.size() - before, c.kept ? 1 : 0) << c.action << " " << c.result;
    }
    EXPECT_EQ(log.history.entries.last().sequence, 4u);
    EXPECT_EQ(log.history.entries.first().durationMs, 5);
}

TEST(FeedbackActions, CoalescesRepeatsWithinTheirPause)
{
    FeedbackActions log(nullptr);
    ManualClock clock;
    clock.attach(log);
    log.recording = true;
    log.recordAction("uv", "pointer.wheel", "observed", 0, true);
    for (int step = 1; step < 10; ++step) {
        advance(clock, 100);
        log.recordAction("uv", "pointer.wheel", "observed", 0, true);
    }
    ASSERT_EQ(log.history.entries.size(), 1);
    EXPECT_EQ(log.history.entries[0].durationMs, 900);
    EXPECT_EQ(log.pointerLog.entries.size(), 1);
    EXPECT_EQ(log.pointerLog.entries[0].durationMs, 900);
    EXPECT_EQ(log.pointerLog.repetitions, 9u);
    EXPECT_TRUE(log.actionLog.entries.isEmpty());

    // Another lab, an uncoalesced call or a long pause each start a new entry.
    log.recordAction("paint", "pointer.wheel", "observed", 0, true);
    log.recordAction("paint", "pointer.wheel", "observed", 0, false);
    advance(clock, 800);
    log.recordAction("paint", "pointer.wheel", "observed", 0, true);
    EXPECT_EQ(log.history.entries.size(), 4);
    EXPECT_EQ(log.pointerLog.entries.size(), 4);
}

TEST(FeedbackActions, LogsAreBounded)
{
    FeedbackActions log(nullptr);
    log.recording = true;
    for (int i = 0; i < 100; ++i) {
        log.recordAction("retopo", "file.save", "ok");
        log.recordAction("retopo", "pointer.move", "observed");
    }
    EXPECT_EQ(log.history.entries.size(), 10);
    EXPECT_EQ(log.actionLog.entries.size(), 80);
    EXPECT_EQ(log.pointerLog.entries.size(), 20);
    EXPECT_EQ(log.history.entries.last().sequence, 200u);
}

TEST(FeedbackActions, RecentActionsChooseTheLogAndSkipPointers)
{
    FeedbackActions log(nullptr);
    log.recordAction("retopo", "operation.start", "requested", 0, false, "op-1");
    log.recordAction("retopo", "pointer.click", "observed");
    const struct
    {
        bool recording;
        bool includeMouse;
        int limit;
        int count;
        bool operationId;
    } cases[] = {
        {false, true, 100, 2, false}, // without recording only the short history exists
        {false, false, 100, 1, false},
        {false, true, 0, 1, false}, // the limit is at least 1
    };
    for (const auto& c : cases) {
        log.recording = c.recording;
        const QJsonArray list = log.recentActions(c.includeMouse, c.limit);
        ASSERT_EQ(list.size(), c.count);
        EXPECT_EQ(list[0].toObject().contains("operationId"), c.operationId);
    }

    log.recording = true;
    log.recordAction("retopo", "operation.start", "requested", 0, false, "op-2");
    log.recordAction("retopo", "pointer.move", "observed");
    log.recordAction("retopo", "file.save", "ok");
    QJsonArray list = log.recentActions(true, 50);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toObject().value("operationId").toString(), "op-2");
    EXPECT_EQ(list[1].toObject().value("action").toString(), "pointer.move");
    EXPECT_EQ(list[2].toObject().value("sequence").toInteger(), 5);
    EXPECT_GE(list[0].toObject().value("ageMs").toInteger(), 0);
    // Up to 10 the short history answers, without operation ids.
    list = log.recentActions(false, 10);
    EXPECT_EQ(list.size(), 3);
    EXPECT_FALSE(list[0].toObject().contains("operationId"));
}

class FeedbackWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        view = new QOpenGLWidget;
        field = new QSpinBox;
        button = new QPushButton("Go");
        layout->addWidget(view);
        layout->addWidget(field);
        layout->addWidget(button);
        log = new FeedbackActions(&window);
        log->currentLab = [this] { return lab; };
    }

    void mouse(QWidget* target, QEvent::Type type)
    {
        const QPointF at(5, 5);
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    QWidget window;
    QOpenGLWidget* view = nullptr;
    QSpinBox* field = nullptr;
    QPushButton* button = nullptr;
    FeedbackActions* log = nullptr;
    QString lab = "retopo";
};

TEST_F(FeedbackWindow, DragInAViewIsOneEntryWithoutMoves)
{
    mouse(view, QEvent::MouseButtonPress);
    mouse(view, QEvent::MouseMove);
    mouse(view, QEvent::MouseMove);
    mouse(view, QEvent::MouseButtonRelease);
    EXPECT_EQ(actions(*log), QStringList({"pointer.drag"}));
    EXPECT_EQ(log->history.entries[0].lab, "retopo");

    mouse(view, QEvent::MouseButtonPress);
    mouse(view, QEvent::MouseButtonRelease);
    mouse(view, QEvent::MouseMove);
    EXPECT_EQ(actions(*log), QStringList({"pointer.drag", "pointer.click", "pointer.move"}));
}

TEST_F(FeedbackWindow, TypedTextAndNumberFieldsLeaveNoEntry)
{
    QLineEdit* edit = field->findChild<QLineEdit*>();
    mouse(edit, QEvent::MouseButtonPress);
    mouse(edit, QEvent::MouseButtonRelease);
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, "z");
    QApplication::sendEvent(edit, &undo);
    QApplication::processEvents();
    EXPECT_TRUE(log->history.entries.isEmpty());

    // A lab switch is still noticed on the way.
    lab = "paint";
    mouse(edit, QEvent::MouseButtonPress);
    EXPECT_EQ(actions(*log), QStringList({"lab.switch"}));
    EXPECT_EQ(log->history.entries[0].lab, "paint");
}

TEST_F(FeedbackWindow, UndoAndRedoKeys)
{
    const struct
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        const char* action; // empty: nothing
    } cases[] = {
        {Qt::Key_Z, Qt::ControlModifier, false, "history.undo"},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false, "history.redo"},
        {Qt::Key_Y, Qt::ControlModifier, false, "history.redo"},
        {Qt::Key_Z, Qt::ControlModifier, true, ""},
        {Qt::Key_Z, Qt::NoModifier, false, ""},
        {Qt::Key_X, Qt::ControlModifier, false, ""},
    };
    for (const auto& c : cases) {
        log->history.entries.clear();
        QKeyEvent key(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
        QApplication::sendEvent(view, &key);
        EXPECT_EQ(actions(*log), *c.action ? QStringList({c.action}) : QStringList()) << c.key << c.autoRepeat;
        if (*c.action) {
            EXPECT_EQ(log->history.entries[0].result, "requested");
        }
    }
}

TEST_F(FeedbackWindow, AKeyPassedUpToTheParentsCountsOnce)
{
    // A key the view leaves unhandled goes on to its parent as the same event.
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    QApplication::sendEvent(view, &undo);
    QApplication::sendEvent(&window, &undo);
    EXPECT_EQ(actions(*log), QStringList({"history.undo"}));
}

TEST_F(FeedbackWindow, ButtonActivationUnlessItsCommandRecorded)
{
    mouse(button, QEvent::MouseButtonRelease);
    QApplication::processEvents();
    EXPECT_EQ(actions(*log), QStringList({"control.activate"}));

    log->history.entries.clear();
    mouse(button, QEvent::MouseButtonRelease);
    log->recordAction("retopo", "file.save", "ok");
    QApplication::processEvents();
    EXPECT_EQ(actions(*log), QStringList({"file.save"}));
}

TEST_F(FeedbackWindow, OtherWindowsAndDisabledWidgetsAreIgnored)
{
    QWidget other;
    auto* otherView = new QOpenGLWidget(&other);
    mouse(otherView, QEvent::MouseMove);
    view->setEnabled(false);
    mouse(view, QEvent::MouseMove);
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_TRUE(log->history.entries.isEmpty());
    view->setEnabled(true);
    QApplication::sendEvent(view, &wheel);
    EXPECT_EQ(actions(*log), QStringList({"pointer.wheel"}));
}

TEST(FeedbackActions, DestroyedInstanceIsForgotten)
{
    auto* log = new FeedbackActions(nullptr);
    EXPECT_EQ(FeedbackActions::instance(), log);
    delete log;
    EXPECT_EQ(FeedbackActions::instance(), nullptr);
}

} // namespace
