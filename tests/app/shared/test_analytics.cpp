#include "app/shared/analytics.h"
#include "app/shared/diagnostic_sink.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

class AnalyticsTest : public testing::Test {
protected:
    void SetUp() override
    {
        QtUi::setAnalyticsSink([this](const QJsonObject &event) { events.append(event); });
        QtUi::setDiagnosticSink([this](const QJsonObject &record) { records.append(record); });
    }
    void TearDown() override
    {
        QtUi::setAnalyticsSink({});
        QtUi::setDiagnosticSink({});
    }
    QList<QJsonObject> events;
    QList<QJsonObject> records;
};

TEST(AnalyticsWithoutSinks, EventsAreDropped)
{
    QtUi::sendAnalyticsEvent({{"action", "open"}});
    QtUi::reportErrorAnalytics("bake_export_failed", "disk full");
    QtUi::sendDiagnosticEvent({{"code", "x"}});
}

TEST_F(AnalyticsTest, EventsAreStampedUnlessTheyCarryATime)
{
    const double before = double(QDateTime::currentMSecsSinceEpoch());
    QtUi::sendAnalyticsEvent({{"action", "open"}});
    QtUi::sendAnalyticsEvent({{"action", "save"}, {"createdAt", 42}});
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0]["action"], "open");
    EXPECT_GE(events[0]["createdAt"].toDouble(), before);
    EXPECT_LE(events[0]["createdAt"].toDouble(), double(QDateTime::currentMSecsSinceEpoch()));
    EXPECT_EQ(events[1]["createdAt"], 42);
    EXPECT_TRUE(records.isEmpty());
}

TEST_F(AnalyticsTest, ErrorsGoToBothSinksAndTheMessageOnlyToDiagnostics)
{
    QtUi::reportErrorAnalytics("retopo_io_failed", "");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].size(), 3);
    EXPECT_EQ(events[0]["action"], "error");
    EXPECT_EQ(events[0]["code"], "retopo_io_failed");
    EXPECT_TRUE(events[0]["createdAt"].isDouble());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0], QJsonObject({{"code", "retopo_io_failed"}, {"message", ""}}));
}

TEST_F(AnalyticsTest, ASinkMayRemoveItselfWhileItRuns)
{
    int calls = 0;
    QtUi::setAnalyticsSink([&calls](const QJsonObject &) {
        ++calls;
        QtUi::setAnalyticsSink({});
    });
    QtUi::sendAnalyticsEvent({{"action", "a"}});
    QtUi::sendAnalyticsEvent({{"action", "b"}});
    EXPECT_EQ(calls, 1);
}

} // namespace
