#include "workspace_test_support.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_handoff.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_scene.h"
#include "uv/viewport_3d.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using Retopo::Workspace;

QtUi::CameraPose validPose()
{
    QtUi::CameraPose pose;
    pose.forward = QVector3D(0, -1, 0);
    pose.target = QVector3D(2, 4, 6);
    pose.up = QVector3D(0, 0, 1);
    pose.distance = 10;
    return pose;
}

// A hub whose Retopo scene has an object and whose UV lab shows that scene.
void shareScene(Workspace& hub)
{
    hub.viewport->setObjects({sceneObject("a")});
    ASSERT_TRUE(hub.viewport->applyCameraPose(validPose()));
    hub.uvSceneHasMesh = true;
    hub.sharedUV = true;
}

TEST(ViewHandoff, EmptySceneHasNoSource)
{
    Workspace hub;
    ASSERT_TRUE(hub.viewport->applyCameraPose(validPose()));
    ASSERT_TRUE(hub.switchLab("uv"));
    EXPECT_EQ(hub.handoff->state(),
              (QJsonObject{{"pending", false}, {"destination", ""}, {"outcome", "source-unavailable"}}));
}

TEST(ViewHandoff, RetopoToUVNeedsThePresentationOwnerAndItsNormalization)
{
    struct Case {
        const char* what;
        bool readyQuery;
        QJsonObject normalization;
        QString outcome;
    };
    const std::vector<Case> cases{
        {"no presentation owner", false, {}, "presentation-owner-unavailable"},
        {"centre of two numbers", true, QJsonObject{{"center", QJsonArray{0, 0}}, {"radius", 2}}, "normalization-unavailable"},
        {"zero radius", true, QJsonObject{{"center", QJsonArray{0, 0, 0}}, {"radius", 0}}, "normalization-unavailable"},
        {"usable", true, QJsonObject{{"center", QJsonArray{0, 0, 0}}, {"radius", 2}}, "applied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        shareScene(hub);
        if (c.readyQuery)
            hub.uvCameraReadyQuery = [] { return true; };
        hub.uvViewport->presentation = QJsonObject{{"normalization", c.normalization}};
        ASSERT_TRUE(hub.switchLab("uv"));
        ASSERT_EQ(hub.currentLabId(), "uv");
        EXPECT_EQ(hub.handoff->target, "uv");
        EXPECT_TRUE(hub.labs->labStatus().value("preparing").toBool()); // a pending hand-over
        hub.handoff->complete();
        EXPECT_EQ(hub.handoff->outcome, c.outcome);
        EXPECT_TRUE(hub.handoff->target.isEmpty());
        if (c.outcome == QLatin1String("applied")) {
            EXPECT_EQ(hub.uvViewport->camera.target, QVector3D(1, 2, 3));
            EXPECT_DOUBLE_EQ(hub.uvViewport->camera.distance, 5.0);
        }
    }
}

TEST(ViewHandoff, WaitsForTheTargetAndIsSupersededByAnotherSwitch)
{
    Workspace hub;
    shareScene(hub);
    hub.uvCameraReadyQuery = [] { return false; };
    ASSERT_TRUE(hub.switchLab("uv"));
    hub.handoff->complete();
    EXPECT_EQ(hub.handoff->outcome, "pending"); // the UV presentation has not arrived

    ASSERT_TRUE(hub.switchLab("retopo")); // the UV view has no camera: no new hand-over starts
    hub.handoff->complete();
    EXPECT_EQ(hub.handoff->outcome, "source-unavailable");

    Workspace second;
    shareScene(second);
    second.uvCameraReadyQuery = [] { return false; };
    ASSERT_TRUE(second.switchLab("uv"));
    ++second.labs->labSwitchCount; // a further switch that started no hand-over of its own
    second.handoff->complete();
    EXPECT_EQ(second.handoff->outcome, "superseded");
}

TEST(ViewHandoff, UVToRetopoCarriesTheCameraThroughTheSceneFrame)
{
    Workspace hub;
    shareScene(hub);
    hub.viewport->upAxis = 1; // a Y-up scene: the shared frame is Z-up
    hub.labs->showRetopoOrUV(false);
    // The UV view shows the Retopo scene: it holds the Retopo view's pose, normalised.
    QtUi::CameraPose original;
    original.forward = QVector3D(0, 0, -1);
    original.up = QVector3D(0, 1, 0);
    original.target = QVector3D(2, 4, 6);
    original.distance = 10;
    ASSERT_TRUE(hub.viewport->applyCameraPose(original));
    QtUi::CameraPose normalized = hub.viewport->cameraPose();
    normalized.target /= 2;
    normalized.distance /= 2;
    hub.uvViewport->camera = normalized;
    hub.uvViewport->presentation = QJsonObject{{"normalization", QJsonObject{{"center", QJsonArray{0, 0, 0}}, {"radius", 2}}}};
    QtUi::CameraPose elsewhere = original;
    elsewhere.forward = QVector3D(1, 0, 0);
    elsewhere.target = QVector3D();
    ASSERT_TRUE(hub.viewport->applyCameraPose(elsewhere));

    // A job holds the hand-over back until it ends.
    hub.jobRunning = true;
    hub.labs->pendingLab = "uv";
    hub.labs->pendingLabAttempt = "uv";
    ASSERT_TRUE(hub.switchLab("retopo"));
    ASSERT_EQ(hub.handoff->target, "retopo");
    hub.handoff->complete();
    EXPECT_EQ(hub.handoff->outcome, "pending");
    hub.jobRunning = false;
    hub.publish(); // retries the pending switch
    ASSERT_TRUE(
        waitUntil([&] { return hub.currentLabId() == QLatin1String("retopo") && hub.labs->pendingLab.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return hub.handoff->target.isEmpty(); })); // the 25 ms timer completes it
    EXPECT_EQ(hub.handoff->outcome, "applied") << qPrintable(hub.handoff->outcome);
    // Undoing the normalisation and going through the shared frame and back leaves the pose unchanged.
    EXPECT_TRUE(qFuzzyCompare(hub.viewport->cameraPose().target, QVector3D(2, 4, 6)));
    EXPECT_LT((hub.viewport->cameraPose().forward - original.forward).length(), 1e-5f);
    EXPECT_DOUBLE_EQ(hub.viewport->cameraPose().distance, 10.0);
}

TEST(ViewHandoff, BakeResultOfAnOlderRevisionHasNoKey)
{
    Workspace hub;
    hub.viewport->setObjects({sceneObject("a")});
    auto document = std::make_shared<Bake::Document>();
    document->source = QJsonObject{{"labSourceKind", "retopo"},
                                   {"labSourceId", hub.nativeSource},
                                   {"labSourceRevision", QString::number(hub.scene->revision())}};
    hub.bakeWorkspace->document = document;
    EXPECT_EQ(hub.handoff->viewSourceKey("bake"), "retopo:" + hub.nativeSource);
    EXPECT_EQ(hub.handoff->viewSourceKey("bake"), hub.handoff->viewSourceKey("retopo"));
    hub.viewport->setObjects({sceneObject("a"), sceneObject("b")});
    EXPECT_EQ(hub.handoff->viewSourceKey("bake"), "");

    document->source = QJsonObject{{"sharedSceneId", "s-1"}};
    EXPECT_EQ(hub.handoff->viewSourceKey("bake"), "bake:s-1");
    document->source.insert("labSourcePaused", true);
    EXPECT_EQ(hub.handoff->viewSourceKey("bake"), "");
}

TEST(ViewHandoff, ProjectReplacementEndsAPendingHandoff)
{
    Workspace hub;
    shareScene(hub);
    hub.uvCameraReadyQuery = [] { return false; };
    ASSERT_TRUE(hub.switchLab("uv"));
    ASSERT_FALSE(hub.handoff->target.isEmpty());
    hub.handoff->end("project-replacement");
    EXPECT_EQ(hub.handoff->state(),
              (QJsonObject{{"pending", false}, {"destination", ""}, {"outcome", "project-replacement"}}));
}

} // namespace
