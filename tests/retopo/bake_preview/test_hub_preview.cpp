// Holding F1 over the Retopo view of the lab hub shows the active Low with a normal map baked from its
// linked High; letting go returns to the editing view, and the next press shows the kept result at once.

#include "bake_preview_fixtures.h"

#include "bake/evaluation/evaluation_tasks.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_publication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace PreviewFixture;

TEST(HubBakePreview, HoldingF1InTheRetopoLabShowsTheBakedRelief)
{
    Bake::installMapEvaluation();
    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    Retopo::Workspace hub;
    hub.setAttribute(Qt::WA_DontShowOnScreen);
    hub.resize(400, 300);
    hub.show();
    hub.switchLab(QStringLiteral("retopo"));
    Retopo::Viewport* view = hub.viewport;
    view->setGeometry(0, 0, 400, 300);
    view->show();
    // Named as loading names them, so that the hub's role rules keep the roles.
    view->setObjects({highObject(QStringLiteral("rock_high"), bumpySphere(0.02f, 24, 48)),
                      lowObject(QStringLiteral("rock_low"), QStringLiteral("rock_high"), lowFrom(roundedCube(2, 1.03f)))},
                     false);
    view->activeIndex = 1;

    const auto key = [view](QEvent::Type type) {
        QKeyEvent event(type, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    key(QEvent::KeyPress);
    ASSERT_TRUE(hub.bakePreview->isRunning()) << hub.bakePreview->status.toStdString();
    EXPECT_TRUE(hub.operationProgress.active);
    EXPECT_EQ(hub.operationProgress.operation, "Bake preview");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hub.bakePreview->isRunning(); }, 120000));
    EXPECT_TRUE(view->hasBakePreviewForActive()) << hub.bakePreview->status.toStdString();
    EXPECT_FALSE(hub.operationProgress.active) << "the result finishes the operation";
    EXPECT_TRUE(hub.bakePreview->status.startsWith(QStringLiteral("Baked relief ready")));
    EXPECT_EQ(hub.statusText, hub.bakePreview->status);
    hub.publish();
    const QJsonObject published = hub.publication->lastPublishedState().value("bakePreview").toObject();
    EXPECT_TRUE(published.value("held").toBool());
    EXPECT_TRUE(published.value("ready").toBool());
    EXPECT_EQ(published.value("report").toObject().value("charts").toInt(), 48);

    key(QEvent::KeyRelease);
    EXPECT_FALSE(view->hasBakePreviewForActive());

    // The automation action holds it again: the kept frame, no new bake.
    hub.action(QStringLiteral("bakePreview"), QJsonObject{{"held", true}});
    EXPECT_FALSE(hub.bakePreview->isRunning());
    EXPECT_TRUE(view->hasBakePreviewForActive());
    hub.action(QStringLiteral("cancelBakePreview"), QJsonObject());
    EXPECT_FALSE(view->hasBakePreviewForActive());
    EXPECT_FALSE(hub.bakePreview->readyFrame);
}
