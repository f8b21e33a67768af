#include "process_test_support.h"

#include "services/automatic_update_offer.h"
#include "services/bridge_controller.h"
#include "services/service_controller.h"

#include <gtest/gtest.h>

namespace {

using QtUi::ServiceController;

const QString hex64 = QString(64, QLatin1Char('a'));

TEST(ServiceUrl, OnlyLoopbackHttpWithPortAndSessionPathIsAccepted)
{
    struct Case {
        QString url;
        bool accepted;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:8123/session/") + hex64, true},
        {QStringLiteral("http://127.0.0.1:8123/session/") + hex64 + QStringLiteral("?x=1#f"), true},
        {QStringLiteral("http://127.0.0.1:8123"), true},
        {QStringLiteral("http://127.0.0.1:8123/"), true},
        {QStringLiteral("http://127.0.0.1:8123/session/A") + QString(63, QLatin1Char('a')), false},
        {QStringLiteral("http://127.0.0.1:8123/session/") + QString(63, QLatin1Char('a')), false},
        {QStringLiteral("http://127.0.0.1:8123/session/") + hex64 + QStringLiteral("/"), false},
        {QStringLiteral("http://localhost:8123/session/") + hex64, false},
        {QStringLiteral("http://127.0.0.2:8123/session/") + hex64, false},
        {QStringLiteral("https://127.0.0.1:8123/session/") + hex64, false},
        {QStringLiteral("http://127.0.0.1/session/") + hex64, false},
        {QStringLiteral("http://user@127.0.0.1:8123/session/") + hex64, false},
    };
    for (const Case &c : cases) {
        ServiceController service;
        QtUi::BridgeController bridge;
        EXPECT_EQ(service.setServiceUrl(QUrl(c.url)), c.accepted) << c.url.toStdString();
        EXPECT_EQ(bridge.setServiceUrl(QUrl(c.url)), c.accepted) << c.url.toStdString();
        if (c.accepted) {
            EXPECT_EQ(service.serviceUrl(), QUrl(QStringLiteral("http://127.0.0.1:8123/"))) << c.url.toStdString();
        } else {
            EXPECT_FALSE(service.hasServiceUrl()) << c.url.toStdString();
        }
    }
}

TEST(ServiceController, QueueHoldsAtMost128EventsUntilTheServiceIsKnown)
{
    ServiceController service;
    for (int i = 0; i < 130; ++i)
        service.track({{QStringLiteral("n"), i}});
    EXPECT_EQ(service.queuedEventCount(), ServiceController::maxQueuedEvents);
}

TEST(ServiceController, OperationsAnswerOnceWithoutAService)
{
    struct Case {
        QString operation;
        QString error;
    } cases[] = {
        {QStringLiteral("privacy"), QStringLiteral("Unknown native dialog operation")},
        {QStringLiteral("a.b.c"), QStringLiteral("Unknown native dialog operation")},
        {QStringLiteral("nowhere.open"), QStringLiteral("Unknown native dialog operation")},
        {QStringLiteral("privacy.state"), QStringLiteral("Application service is still starting. Please retry.")},
        {QStringLiteral("updates.check"), QStringLiteral("Application service is still starting. Please retry.")},
        {QStringLiteral("privacy.diagnostics_allow"), QStringLiteral("Diagnostics are unavailable")},
        {QStringLiteral("bridges.state"), QStringLiteral("Bridge controller is unavailable")},
        {QStringLiteral("bridges.maya_folder"), QString()},
        {QStringLiteral("donate.amount_7"), QStringLiteral("Unknown donation amount")},
        {QStringLiteral("donate.amount_x"), QStringLiteral("Unknown donation amount")},
        {QStringLiteral("donate.amount_"), QStringLiteral("Unknown donation amount")},
    };
    for (const Case &c : cases) {
        ServiceController service;
        int calls = 0;
        QJsonObject answer;
        service.request(c.operation, {}, [&](const QJsonObject &result) {
            ++calls;
            answer = result;
        });
        EXPECT_EQ(calls, 1) << c.operation.toStdString();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(answer.value(QStringLiteral("error")).toString(), c.error) << c.operation.toStdString();
        }
    }
}

TEST(ServiceController, BridgeFolderOperationsGoThroughTheHost)
{
    ServiceController service;
    QJsonObject seen;
    service.nativeHostAction = [&](const QString &action, const QJsonObject &parameters, ServiceController::Reply reply) {
        seen = parameters;
        seen.insert(QStringLiteral("action"), action);
        reply({{QStringLiteral("error"), QStringLiteral("missing")}});
    };
    QJsonObject answer;
    service.request(QStringLiteral("bridges.maya_folder"), {}, [&](const QJsonObject &result) { answer = result; });
    EXPECT_EQ(seen.value(QStringLiteral("action")).toString(), QStringLiteral("openBridgeFolder"));
    EXPECT_EQ(seen.value(QStringLiteral("app")).toString(), QStringLiteral("maya"));
    EXPECT_EQ(answer.value(QStringLiteral("folderError")).toString(), QStringLiteral("missing"));
}

TEST(BridgeController, EmptySessionOffersNothing)
{
    QtUi::BridgeController bridge;
    const QJsonObject status = bridge.statusDocument();
    EXPECT_EQ(status.value(QStringLiteral("status")).toString(),
              QStringLiteral("Send a model from Blender, Maya or ZBrush to start a bridge session."));
    EXPECT_TRUE(status.value(QStringLiteral("actions")).toArray().isEmpty());
    struct Case {
        QString action;
        QString error;
    } cases[] = {
        {QStringLiteral("send"), QStringLiteral("No editable bridge session is active. Send a model from Blender, Maya or ZBrush first.")},
        {QStringLiteral("receive"), QStringLiteral("No incoming model is available.")},
        {QStringLiteral("dance"), QStringLiteral("Unknown bridge action")},
        {QStringLiteral("open"), QString()},
    };
    for (const Case &c : cases) {
        QJsonObject answer;
        bridge.request(c.action, {}, [&](const QJsonObject &result) { answer = result; });
        EXPECT_EQ(answer.value(QStringLiteral("error")).toString(), c.error) << c.action.toStdString();
    }
    QJsonObject closed;
    bridge.request(QStringLiteral("close"), {}, [&](const QJsonObject &result) { closed = result; });
    EXPECT_EQ(closed.value(QStringLiteral("poll")), QJsonValue(false));
}

TEST(AutomaticUpdateOffer, ChecksWhenDueAndOffersOnceWhenIdle)
{
    QtUi::AutomaticUpdateOffer offer;
    bool may = false;
    bool idle = false;
    int checks = 0;
    int shows = 0;
    std::function<void(const QJsonObject &)> pendingReply;
    offer.mayRun = [&] { return may; };
    offer.isIdle = [&] { return idle; };
    offer.checkForUpdates = [&](std::function<void(const QJsonObject &)> reply) {
        ++checks;
        pendingReply = std::move(reply);
    };
    offer.showUpdates = [&] { ++shows; };

    offer.tick(20000);
    EXPECT_EQ(checks, 0); // may not run yet
    may = true;
    offer.tick(9999);
    EXPECT_EQ(checks, 0);
    offer.tick(10000);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(offer.nextCheckAtMs(), 10000 + QtUi::AutomaticUpdateOffer::checkIntervalMs);
    const QJsonObject available{{QStringLiteral("available"), true},
                                {QStringLiteral("release"), QJsonObject{{QStringLiteral("appVersion"), QStringLiteral("2.0")}}}};
    pendingReply(available);
    offer.tick(10500);
    EXPECT_EQ(shows, 0); // not idle
    idle = true;
    offer.tick(11000);
    EXPECT_EQ(shows, 1);
    offer.tick(10000 + QtUi::AutomaticUpdateOffer::checkIntervalMs);
    EXPECT_EQ(checks, 2);
    pendingReply(available);
    offer.tick(10000 + QtUi::AutomaticUpdateOffer::checkIntervalMs + 500);
    EXPECT_EQ(shows, 1); // the same release is offered once
    offer.stop();
    offer.tick(100000000);
    EXPECT_EQ(checks, 2);
}

} // namespace
