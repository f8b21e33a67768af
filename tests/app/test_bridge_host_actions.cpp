// The bridge host actions that reach the open project.

#include "app/bridge_host_actions.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"
#include "services/bridge_controller.h"
#include "tests/retopo/workspace/bridge_transfer_support.h"
#include "uv/workspace_gateway.h"

#include "event_wait.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(BridgeHostActions, ProjectActionsAnswerOnceAndOthersAreLeftToTheCaller)
{
    Retopo::Workspace hub;
    hub.projectIdProvider = [] { return QStringLiteral("project-1"); };
    QtUi::BridgeController controller;
    auto lab = std::make_shared<QString>();
    std::vector<QJsonObject> replies;
    const BridgeHost::Reply reply = [&replies](const QJsonObject& answer) { replies.push_back(answer); };

    // A transfer of a session the controller does not hold: its peer has no bridge permission.
    const QJsonObject transfer{{"sessionId", "session-A"},
                               {"transferId", "t1"},
                               {"workspace", "retopo"},
                               {"projectSend", QJsonObject{{"targetId", "project-1"}}}};
    const QJsonObject document{{"format", "Tarvox_RetopoFiles"}, {"version", 1}, {"objects", QJsonArray{QJsonObject()}}};
    EXPECT_TRUE(BridgeHost::answerProjectAction(&hub, &controller, lab, "projectSend",
                                                {{"transfer", transfer}, {"document", document}}, reply));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.back().value("code").toString(), "PERMISSION_DENIED");
    EXPECT_TRUE(lab->isEmpty());

    EXPECT_TRUE(BridgeHost::answerProjectAction(&hub, &controller, lab, "export", {{"workspace", "retopo"}}, reply));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies.back().value("error").toString(), "No Retopo bridge transfer in this window");

    EXPECT_TRUE(BridgeHost::answerProjectAction(&hub, &controller, lab, "projectAcknowledge", {}, reply));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(replies.back().isEmpty());

    // The UV lab's export and every other action belong to other hosts.
    EXPECT_FALSE(BridgeHost::answerProjectAction(&hub, &controller, lab, "export", {{"workspace", "uv"}}, reply));
    EXPECT_FALSE(BridgeHost::answerProjectAction(&hub, &controller, lab, "activate", {}, reply));
    EXPECT_EQ(replies.size(), 3u);

    // Without the workspace the window is closing.
    EXPECT_TRUE(BridgeHost::answerProjectAction(nullptr, &controller, lab, "projectSend", {}, reply));
    EXPECT_EQ(replies.back().value("error").toString(), "Application is closing");
}

// A scene sent to open: the host answers once the Retopo lab's import has ended.
class BridgeHostImport : public BridgeFixture::Cache {
protected:
    // Runs the "import" action and waits for its one answer.
    QJsonObject runImport(const QJsonObject& parameters)
    {
        std::vector<QJsonObject> replies;
        EXPECT_TRUE(BridgeHost::answerProjectAction(&hub, &controller, lab, "import", parameters,
                                                    [&replies](const QJsonObject& answer) { replies.push_back(answer); }));
        EXPECT_TRUE(waitUntil([&] { return !replies.empty() && !hub.jobRunning; }));
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? QJsonObject{{"error", "no answer"}} : replies.front();
    }

    Retopo::Workspace hub;
    QtUi::BridgeController controller;
    std::shared_ptr<QString> lab = std::make_shared<QString>();
};

TEST_F(BridgeHostImport, ATransferFolderOpensInTheRetopoLabAndAFailureAnswersItsText)
{
    const QString transfer = folder(1);
    const QJsonObject document = manifest({entry(write(transfer + "/high.ply", BridgeFixture::trianglePly()), "h",
                                                 "reference", "Rock_high"),
                                           entry(write(transfer + "/low.json", BridgeFixture::quadTopology()), "l",
                                                 "target", "Rock_low", "h")});
    const QJsonObject answer =
        runImport({{"workspace", "retopo"}, {"document", document}, {"sourceApp", "Maya"}, {"targetWorkspace", "retopo"}});
    EXPECT_EQ(answer, QJsonObject()) << answer.value("error").toString().toStdString();
    EXPECT_EQ(*lab, "retopo");
    ASSERT_EQ(hub.viewport->objects.size(), 2u);
    EXPECT_EQ(hub.bridge->bridgeDocument.value("sourceApp").toString(), "Maya");
    EXPECT_TRUE(hub.statusText.startsWith("Maya hierarchy loaded")) << hub.statusText.toStdString();

    // The file changed after the manifest was written: the reader's message is the answer.
    const QString changed = folder(2);
    QJsonObject entryOfChanged = entry(write(changed + "/high.ply", BridgeFixture::trianglePly()), "h2");
    write(changed + "/high.ply", BridgeFixture::trianglePly(1.0f));
    *lab = "uv";
    const QJsonObject failed = runImport({{"workspace", "retopo"}, {"document", manifest({entryOfChanged})}});
    EXPECT_FALSE(failed.value("error").toString().isEmpty());
    EXPECT_EQ(failed.value("error").toString(), hub.bridge->bridgeImportState);
    EXPECT_EQ(*lab, "uv");
    EXPECT_EQ(hub.viewport->objects.size(), 2u);
}

TEST_F(BridgeHostImport, TheUVLabImportsTheDocumentItself)
{
    UV::WorkspaceGateway gateway;
    QList<QPair<QString, QJsonObject>> requests;
    QString failure;
    gateway.requestHandler = [&](const QString& method, const QJsonObject& parameters, UV::WorkspaceGateway::Reply reply,
                                 int) {
        requests.append({method, parameters});
        reply({}, failure);
    };
    hub.uvGateway = &gateway;
    const QJsonObject document{{"format", "Tarvox_MeshDocument"}, {"id", "d"}};
    EXPECT_EQ(runImport({{"workspace", "uv"}, {"document", document}}), QJsonObject());
    EXPECT_EQ(*lab, "uv");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.front().first, "importDocument");
    EXPECT_EQ(requests.front().second,
              (QJsonObject{{"document", document}, {"discardStaleShapeConstraints", false}}));

    failure = "UV lab is busy";
    *lab = "retopo";
    EXPECT_EQ(runImport({{"workspace", "uv"}, {"document", document}}), (QJsonObject{{"error", "UV lab is busy"}}));
    EXPECT_EQ(*lab, "retopo");
}

} // namespace
