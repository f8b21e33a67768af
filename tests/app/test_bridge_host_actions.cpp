// The bridge host actions that reach the open project.

#include "app/bridge_host_actions.h"
#include "retopo/workspace.h"
#include "services/bridge_controller.h"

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

} // namespace
