#include "workspace_test_support.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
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
    EXPECT_EQ(hub.viewHandoffState(), (QJsonObject{{"pending", false}, {"destination", ""}, {"outcome", "source-unavailable"}}));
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
        EXPECT_EQ(hub.handoffTarget, "uv");
        EXPECT_TRUE(hub.labStatus().value("preparing").toBool()); // a pending hand-over
        hub.completeViewHandoff();
        EXPECT_EQ(hub.handoffOutcome, c.outcome);
        EXPECT_TRUE(hub.handoffTarget.isEmpty());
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
    hub.completeViewHandoff();
    EXPECT_EQ(hub.handoffOutcome, "pending"); // the UV presentation has not arrived

    ASSERT_TRUE(hub.switchLab("retopo")); // the UV view has no camera: no new hand-over starts
    hub.completeViewHandoff();
    EXPECT_EQ(hub.handoffOutcome, "source-unavailable");

    Workspace second;
    shareScene(second);
    second.uvCameraReadyQuery = [] { return false; };
    ASSERT_TRUE(second.switchLab("uv"));
    ++second.labSwitchCount; // a further switch that started no hand-over of its own
    second.completeViewHandoff();
    EXPECT_EQ(second.handoffOutcome, "superseded");
}

TEST(ViewHandoff, UVToRetopoCarriesTheCameraThroughTheSceneFrame)
{
    Workspace hub;
    shareScene(hub);
    hub.viewport->upAxis = 1; // a Y-up scene: the shared frame is Z-up
    hub.showRetopoOrUV(false);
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
    hub.pendingLab = "uv";
    hub.pendingLabAttempt = "uv";
    ASSERT_TRUE(hub.switchLab("retopo"));
    ASSERT_EQ(hub.handoffTarget, "retopo");
    hub.completeViewHandoff();
    EXPECT_EQ(hub.handoffOutcome, "pending");
    hub.jobRunning = false;
    hub.publish(); // retries the pending switch
    ASSERT_TRUE(waitUntil([&] { return hub.currentLabId() == QLatin1String("retopo") && hub.pendingLab.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return hub.handoffTarget.isEmpty(); })); // the 25 ms timer completes it
    EXPECT_EQ(hub.handoffOutcome, "applied") << qPrintable(hub.handoffOutcome);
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
                                   {"labSourceRevision", QString::number(hub.sceneRevision())}};
    hub.bakeWorkspace->document = document;
    EXPECT_EQ(hub.viewSourceKey("bake"), "retopo:" + hub.nativeSource);
    EXPECT_EQ(hub.viewSourceKey("bake"), hub.viewSourceKey("retopo"));
    hub.viewport->setObjects({sceneObject("a"), sceneObject("b")});
    EXPECT_EQ(hub.viewSourceKey("bake"), "");

    document->source = QJsonObject{{"sharedSceneId", "s-1"}};
    EXPECT_EQ(hub.viewSourceKey("bake"), "bake:s-1");
    document->source.insert("labSourcePaused", true);
    EXPECT_EQ(hub.viewSourceKey("bake"), "");
}

TEST(ViewHandoff, ProjectReplacementEndsAPendingHandoff)
{
    Workspace hub;
    shareScene(hub);
    hub.uvCameraReadyQuery = [] { return false; };
    ASSERT_TRUE(hub.switchLab("uv"));
    ASSERT_FALSE(hub.handoffTarget.isEmpty());
    hub.endViewHandoff("project-replacement");
    EXPECT_EQ(hub.viewHandoffState(),
              (QJsonObject{{"pending", false}, {"destination", ""}, {"outcome", "project-replacement"}}));
}

} // namespace
