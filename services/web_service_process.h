#pragma once

// The local web service process: Node.js running "server.cjs" from the program folder. One run of
// the program starts it once, hands it a fresh session token (on the child's standard input, never
// on its command line) and a private transfer folder, learns its address from the first line it
// prints ("READY <url>"), publishes the bridge discovery files and stops it by closing its standard
// input. GUI thread only.
//
// Several copies of the program may run at once. Each writes its own session file; "bridge.json"
// names the last one that became ready. All of them change these files only under one lock file
// in the application-data folder, and the session files record their owner's process id.
//
// Typical use by start-up:
//   QtUi::WebServiceProcess web;
//   QtUi::WebServiceProcess::Options options; ... fill ...
//   if (!web.prepare(options)) return 2;          // transfer folder could not be created
//   hub.setTransferFolder(web.transferFolder());
//   web.setControllers(&serviceController, &bridgeController);
//   web.startupError = [&](const QString &text) { if (!closing) WebServiceProcess::showStartupError(&window, text); };
//   QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { web.removeDiscoveryFiles(); });
//   QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { web.stop(); });
//   web.start();                                    // just before the window is shown

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace QtUi {

class ServiceController;
class BridgeController;

class WebServiceProcess : public QObject {
public:
    struct Options {
        QString programFolder;      // QCoreApplication::applicationDirPath()
        QString webRoot;            // --root; empty: programFolder + "/web"
        QString applicationDataFolder; // empty: applicationDataFolder()
        QString bridgeSessionId;    // --bridge-session; empty: a fresh UUID (and start(false) for the bridge)
        QString analyticsTestDir;   // smoke runs: TARVOX_ANALYTICS_TEST_DIR for the service; empty: inherit
        QString nodeProgram;        // empty: findNode(programFolder)
    };

    explicit WebServiceProcess(QObject *parent = nullptr);
    // Stops the service (as stop()) when it still runs.
    ~WebServiceProcess() override;

    // 64 lower-case hex characters from eight 32-bit values of the system generator.
    static QString drawSessionToken();
    // The Node.js runtime: "node" beside the program first, then on the search path; empty when
    // neither exists.
    static QString findNode(const QString &programFolder);
    // The writable application-data folder ("<XDG data>/TarvoxLab"), created owner-only (0700).
    static QString applicationDataFolder();
    // TARVOX_LAUNCHER_PATH when it names an executable file, else the running program.
    static QString bridgeExecutablePath(const QString &programFolder);
    // The "Startup error" critical box with the process's error text.
    static void showStartupError(QWidget *parent, const QString &errorText);

    // Steps before the start: token, environment, transfer folder, program and arguments, discovery
    // paths. False when the transfer folder cannot be created (start-up ends with exit code 2).
    bool prepare(const Options &options);

    // Controllers told on READY: setServiceUrl on both, analytics sink -> track, the "initialize"
    // event, then the bridge controller's start. Held through guarded pointers.
    void setControllers(ServiceController *service, BridgeController *bridge);

    // Called on QProcess::errorOccurred unless the stop sequence has begun (node missing or not
    // startable, crash). Start-up shows showStartupError() unless the window is closing.
    std::function<void(const QString &errorText)> startupError;
    // Called after the READY line was handled and the discovery files were written.
    std::function<void(const QUrl &url)> readyListener;

    // Starts the process for reading and writing and hands it the token as its first input line.
    void start();

    // Quit hook 4: removes the session file when it still carries this run's token. "bridge.json",
    // when it still carries this run's token, is rewritten from the newest session file of a copy
    // that still runs (newestLiveSession), or removed when there is none.
    void removeDiscoveryFiles();

    // The newest (last written) session file in sessionsFolder whose token is not exceptToken and
    // whose recorded owner process still runs; empty when there is none.
    static QJsonObject newestLiveSession(const QString &sessionsFolder, const QString &exceptToken);

    // Start-up housekeeping after a run that could not clean up (killed, crashed): removes the
    // session files and the transfer folders in dataFolder whose owner process has ended.
    static void removeLeftovers(const QString &dataFolder);

    // Quit hook 5: sets quitting, closes the service's standard input, waits 2000 ms, then kills and
    // waits up to 30000 ms more.
    void stop();

    bool isReady() const { return ready; }
    bool isQuitting() const { return quitting; }
    QUrl serviceUrl() const { return readyUrl; }
    QString token() const { return sessionToken; }
    QString transferFolder() const;
    QString bridgeSessionId() const { return sessionId; }
    bool bridgeSessionGiven() const { return sessionGiven; }
    QString sessionFilePath() const { return sessionFile; }
    QString bridgeFilePath() const { return bridgeFile; }
    QString executablePath() const { return bridgeExecutable; }
    QProcess &process() { return service; }

    // The discovery document written to both files; besides what the add-ons read it names the
    // owner process ("pid").
    QJsonObject discoveryDocument() const;

private:
    void readStandardOutput();
    void handleReady(const QUrl &url);

    QProcess service;
    std::unique_ptr<QTemporaryDir> transfer;
    QByteArray outputBuffer;
    QString sessionToken;
    QString sessionId;
    bool sessionGiven = false;
    QString discoveryFolder;
    QString sessionsFolder;
    QString sessionFile;
    QString bridgeFile;
    QString bridgeExecutable;
    QUrl readyUrl;
    QPointer<ServiceController> serviceController;
    QPointer<BridgeController> bridgeController;
    bool ready = false;
    bool quitting = false;
    bool started = false;
};

} // namespace QtUi
