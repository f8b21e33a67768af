#include "uv/workspace_gateway.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// An update carries the whole document and the selection flag, and the expected revision only when
// the caller has one.
TEST(WorkspaceGateway, UpdateDocumentSendsTheRevisionOnlyWhenKnown)
{
    struct Case {
        qint64 revision;
        bool preserve;
        QJsonObject expected;
    } cases[] = {
        {7, true, {{"document", QJsonObject{{"k", 1}}}, {"preserveSceneSelection", true}, {"expectedRevision", 7}}},
        {0, false, {{"document", QJsonObject{{"k", 1}}}, {"preserveSceneSelection", false}, {"expectedRevision", 0}}},
        {-1, true, {{"document", QJsonObject{{"k", 1}}}, {"preserveSceneSelection", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        UV::WorkspaceGateway gateway;
        QString method;
        QJsonObject sent;
        int timeout = 0;
        gateway.requestHandler = [&](const QString& m, const QJsonObject& p, UV::WorkspaceGateway::Reply reply, int t) {
            method = m;
            sent = p;
            timeout = t;
            reply({{"revision", 8}}, QString());
        };
        int answers = 0;
        gateway.updateDocument(QJsonObject{{"k", 1}}, c.revision,
                               [&](const QJsonObject& reply, const QString& error) {
                                   ++answers;
                                   EXPECT_EQ(reply.value("revision").toInt(), 8);
                                   EXPECT_TRUE(error.isEmpty());
                               },
                               QJsonObject{{"base", true}}, c.preserve);
        EXPECT_EQ(method, "updateDocument");
        EXPECT_EQ(sent, c.expected);
        EXPECT_EQ(timeout, 240000);
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(gateway.pendingCount(), 0);
    }
}

} // namespace
