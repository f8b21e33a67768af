#pragma once

// The sending side of usage analytics: events go to the process-wide analytics sink, which start-up
// installs once the local web service is ready; until then they are dropped. GUI thread only.

#include <QJsonObject>
#include <QString>

#include <functional>

namespace QtUi {

using AnalyticsSink = std::function<void(const QJsonObject &)>;

// Installs the sink; an empty function removes it.
void setAnalyticsSink(AnalyticsSink sink);

// Hands the event, stamped with "createdAt" when it has none, to the analytics sink.
void sendAnalyticsEvent(const QJsonObject &event);

// Reports a failure: the code to analytics, the code and message to the diagnostic sink.
void reportErrorAnalytics(const QString &code, const QString &message);

} // namespace QtUi
