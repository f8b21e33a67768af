#pragma once

// Crash and error reporting. No crash-report back end is available on this platform, so reporting
// never starts and nothing is ever uploaded: every record handed to it is dropped, and its status
// says so. GUI thread only.

#include <QJsonObject>
#include <QString>

namespace Diagnostics {

class Reporting
{
public:
    // testMode: the run is a test run (reports would be tagged "test").
    Reporting(const QString& programFolder, const QString& diagnosticsFolder, bool testMode);

    // {active, available, release, lastError, consent, configured, environment, dist, lastEventId,
    //  hangTimeoutMs, provider}
    QJsonObject status() const;
    // The stored consent of "consent.json" ("granted", "denied"), "unknown" when none.
    QString consent() const;

    void addBreadcrumb(const QString& category, const QString& message);
    void captureError(const QJsonObject& record);
    void shutdown();

    bool isShutDown() const { return closed; }
    QString folder() const { return diagnosticsFolder; }

private:
    QString diagnosticsFolder;
    bool testMode = false;
    bool closed = false;
};

} // namespace Diagnostics
