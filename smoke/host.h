#pragma once

// The test host: the object outside tooling drives the program through. Its test actions are not
// built yet; it keeps what start-up hands it, its hook slots and its signals.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace LabKeys {
class Filter;
}

class Host : public QObject
{
    Q_OBJECT
public:
    explicit Host(QObject* parent = nullptr);

    QPointer<QWidget> labHub;
    QString smokeDirectory;
    QString applicationDataFolder;
    QString installationPath;
    LabKeys::Filter* labKeys = nullptr;

    std::function<bool()> shortcutSaveBusy;
    std::function<bool()> uvServiceActive;
    std::function<void(const QString&)> nativeDialogOpener;

    // "Dialog service unavailable" without an opener, "Unknown dialog" for a name it does not know.
    QJsonObject openNativeDialog(const QString& name);
    // Refreshes the default shortcut tooltips of the Retopo tools (none exist yet).
    void refreshToolShortcutTooltips();
    // Requests of a bridge peer, each carrying the session it authenticated with; the window acts only
    // on requests of the bridge session it was started for.
    void closeBridgeWindow(const QString& session) { emit bridgeCloseRequested(session); }
    void bridgeWindowAction(const QString& session, const QString& action)
    {
        emit bridgeWindowActionRequested(session, action);
    }

signals:
    void bridgeCloseRequested(const QString& session);
    void bridgeWindowActionRequested(const QString& session, const QString& action);
    void uvDocumentChanged(const QString& json);
    void analyticsConsentChanged(const QString& json);
};

namespace ProfileJournal {
// The test profile journal is not built yet: creation, reading and validation are refused.
bool create(const QString& path, const QString& runToken);
bool read(const QString& path, const QString& runToken, QJsonObject& root, QString* error = nullptr);
bool validate(const QJsonObject& root, const QString& runToken, QString* error = nullptr);
}

namespace UV {
// Runs native smoke scripts: waits for hostReady before the first step, hands each step's command to
// the command handler and calls finish once at the end. The script runner is not built yet: every
// script is refused, so none of the hooks is ever called.
class NativeSmoke : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QPointer<QWidget> window;
    std::function<void(const QString& command, const QJsonObject& arguments, std::function<void(QJsonObject)> reply)>
        commandHandler;
    std::function<bool()> hostReady;
    std::function<void(bool passed)> finish;

    // False when the script or the smoke directory is invalid.
    bool run(const QString& scriptFile, const QString& smokeDirectory);
};
} // namespace UV
