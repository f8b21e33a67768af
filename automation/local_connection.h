#pragma once

// The local MCP connection of the window. Its pipe server and connection profiles are not built
// yet; it keeps the profile recorder hook that start-up installs in test runs.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace Automation {

class LocalConnection : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Called with each new, validated connection profile; false fails the creation.
    std::function<bool(const QJsonObject&)> profileRecorder;

    // Stops the grant reconciliation and removes every profile of the running program.
    void closeAll() { closed = true; }
    bool isClosed() const { return closed; }

private:
    bool closed = false;
};

// Deletes the connection profiles a test run's journal lists. Not built yet: the result reports
// the clean-up unavailable ({"ok": false, "error": "BACKEND_UNAVAILABLE"}).
QJsonObject cleanupConnectionProfiles(const QString& journalPath, const QString& runToken);

} // namespace Automation
