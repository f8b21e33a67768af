#include "app/shared/analytics.h"

#include "app/shared/diagnostic_sink.h"

#include <QDateTime>

namespace QtUi {

namespace {

AnalyticsSink &analyticsSink()
{
    static AnalyticsSink sink;
    return sink;
}

} // namespace

void setAnalyticsSink(AnalyticsSink sink)
{
    analyticsSink() = std::move(sink);
}

void sendAnalyticsEvent(const QJsonObject &event)
{
    // A copy, so that a sink that removes itself while it runs stays alive until it returns.
    const AnalyticsSink sink = analyticsSink();
    if (!sink)
        return;
    QJsonObject stamped = event;
    if (!stamped.contains(QStringLiteral("createdAt")))
        stamped.insert(QStringLiteral("createdAt"), static_cast<double>(QDateTime::currentMSecsSinceEpoch()));
    sink(stamped);
}

void reportErrorAnalytics(const QString &code, const QString &message)
{
    sendAnalyticsEvent({{QStringLiteral("action"), QStringLiteral("error")}, {QStringLiteral("code"), code}});
    sendDiagnosticEvent({{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

} // namespace QtUi
