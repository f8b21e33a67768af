#include "services/web_service_process.h"

#include "app/shared/analytics.h"
#include "app/housekeeping/run_leftovers.h"
#include "platform/file_system.h"
#include "platform/run_folders.h"
#include "services/bridge_controller.h"
#include "services/service_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUuid>
#include <QtGlobal>


namespace QtUi {

namespace {

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const QString transferFolderPrefix = QStringLiteral("project-transfer-");
const QString sessionsFolderName = QStringLiteral("bridge-sessions");
// Holders keep it for a few file operations only; a holder that was killed leaves a stale lock
// that QLockFile takes over at once.
constexpr int discoveryLockWaitMs = 5000;

// Creates the folder (and its parents) and makes the folder itself owner-only: it holds files that
// carry the session token.
bool makeOwnerOnlyFolder(const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, ownerOnlyFolder);
}

// Every copy of the program changes "bridge.json" and reads the session files only while it holds
// this lock, so a copy that hands "bridge.json" to another on quitting never races that copy's own
// write or quit.
class DiscoveryLock {
public:
    explicit DiscoveryLock(const QString &dataFolder)
        : file(dataFolder + QStringLiteral("/bridge.json.lock"))
    {
        // Not taken within the wait, the update still happens: unlocked, as atomic as the writes are.
        if (!file.tryLock(discoveryLockWaitMs))
            qWarning().noquote() << "Bridge discovery lock not taken:" << file.fileName();
    }

private:
    QLockFile file;
};

QString tokenOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("token")).toString();
}

// The discovery files carry the token: each is created owner-only before the first byte is written,
// inside an owner-only folder, rather than narrowed after the write. The bridge peers write into the
// data folder too, so a link in a discovery file's place is refused, never written through.
void writeOwnerOnly(const QString &path, const QJsonObject &content)
{
    const QString error =
        Platform::writeFileNoFollow(path, QJsonDocument(content).toJson(QJsonDocument::Indented), 0600);
    if (!error.isEmpty())
        qWarning().noquote() << error;
}

} // namespace

WebServiceProcess::WebServiceProcess(QObject *parent)
    : QObject(parent)
{
}

WebServiceProcess::~WebServiceProcess()
{
    service.disconnect(this);
    if (service.state() != QProcess::NotRunning)
        stop();
}

QString WebServiceProcess::drawSessionToken()
{
    QString token;
    token.reserve(64);
    for (int i = 0; i < 8; ++i)
        token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return token;
}

QString WebServiceProcess::findNode(const QString &programFolder)
{
    const QFileInfo beside(programFolder + QStringLiteral("/node"));
    if (!programFolder.isEmpty() && beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

QString WebServiceProcess::applicationDataFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.local/share");
    folder += QStringLiteral("/TarvoxLab");
    makeOwnerOnlyFolder(folder);
    return folder;
}

QString WebServiceProcess::bridgeExecutablePath(const QString &programFolder)
{
    Q_UNUSED(programFolder);
    const QString launcher = qEnvironmentVariable("TARVOX_LAUNCHER_PATH");
    if (!launcher.isEmpty()) {
        const QFileInfo info(launcher);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QCoreApplication::applicationFilePath();
}

void WebServiceProcess::showStartupError(QWidget *parent, const QString &errorText)
{
    QMessageBox::critical(parent, QStringLiteral("Startup error"), errorText, QMessageBox::Ok);
}

bool WebServiceProcess::prepare(const Options &options)
{
    sessionToken = drawSessionToken();

    if (!options.analyticsTestDir.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TARVOX_ANALYTICS_TEST_DIR"), options.analyticsTestDir);
        service.setProcessEnvironment(environment);
    }

    const QString dataFolder =
        options.applicationDataFolder.isEmpty() ? applicationDataFolder() : options.applicationDataFolder;
    makeOwnerOnlyFolder(dataFolder);
    // The folder's name carries the owner's process id, so a later start can remove it when this run
    // was killed before it could (removeLeftovers).
    transfer = std::make_unique<QTemporaryDir>(
        dataFolder + QLatin1Char('/') + Platform::runFolderPrefix(transferFolderPrefix, QCoreApplication::applicationPid())
        + QStringLiteral("XXXXXX"));
    if (!transfer->isValid()) {
        transfer.reset();
        return false;
    }

    QString node = options.nodeProgram.isEmpty() ? findNode(options.programFolder) : options.nodeProgram;
    // Without a runtime the start fails and reports Qt's own error text through startupError.
    if (node.isEmpty())
        node = options.programFolder + QStringLiteral("/node");
    const QString webRoot = options.webRoot.isEmpty() ? options.programFolder + QStringLiteral("/web") : options.webRoot;
    service.setProgram(node);
    // The token is not an argument: a command line is readable by every local user. It is handed
    // over as the first line on the service's standard input instead.
    service.setArguments({options.programFolder + QStringLiteral("/server.cjs"), webRoot, transfer->path()});
    service.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&service, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray text = service.readAllStandardError();
        if (!text.isEmpty())
            qWarning().noquote() << QString::fromUtf8(text);
    });

    sessionGiven = !options.bridgeSessionId.isEmpty();
    sessionId = sessionGiven ? options.bridgeSessionId : QUuid::createUuid().toString(QUuid::WithoutBraces);
    discoveryFolder = dataFolder;
    sessionsFolder = dataFolder + QLatin1Char('/') + sessionsFolderName;
    makeOwnerOnlyFolder(sessionsFolder);
    sessionFile = sessionsFolder + QLatin1Char('/') + sessionId + QStringLiteral(".json");
    bridgeFile = dataFolder + QStringLiteral("/bridge.json");
    bridgeExecutable = bridgeExecutablePath(options.programFolder);

    connect(&service, &QProcess::readyReadStandardOutput, this, [this] { readStandardOutput(); });
    connect(&service, &QProcess::errorOccurred, this, [this](QProcess::ProcessError) {
        if (quitting)
            return;
        if (startupError)
            startupError(service.errorString());
    });
    return true;
}

void WebServiceProcess::setControllers(ServiceController *serviceCtl, BridgeController *bridgeCtl)
{
    serviceController = serviceCtl;
    bridgeController = bridgeCtl;
}

QString WebServiceProcess::transferFolder() const
{
    return transfer ? transfer->path() : QString();
}

void WebServiceProcess::start()
{
    if (started || !transfer)
        return;
    started = true;
    // The token is the child's first line of input, written once it runs. A failed start reports
    // itself through errorOccurred.
    connect(&service, &QProcess::started, this, [this] { service.write(sessionToken.toLatin1() + '\n'); });
    service.start(QIODevice::ReadWrite);
}

void WebServiceProcess::readStandardOutput()
{
    outputBuffer.append(service.readAllStandardOutput());
    if (ready || !outputBuffer.contains('\n'))
        return;
    const QString text = QString::fromUtf8(outputBuffer);
    const QString first = text.split(QLatin1Char('\n')).first();
    if (!first.startsWith(QLatin1String("READY ")))
        return;
    outputBuffer.clear();
    handleReady(QUrl(first.mid(6).trimmed(), QUrl::TolerantMode));
}

void WebServiceProcess::handleReady(const QUrl &url)
{
    // A READY line that arrives while the program quits (during the stop wait) must not write
    // discovery files that the quit sequence has already removed.
    if (quitting)
        return;
    readyUrl = url;
    if (serviceController)
        serviceController->setServiceUrl(url);
    if (bridgeController)
        bridgeController->setServiceUrl(url);
    QPointer<ServiceController> controller = serviceController;
    setAnalyticsSink([controller](const QJsonObject &event) {
        if (controller)
            controller->track(event);
    });
    if (serviceController)
        serviceController->track({{QStringLiteral("action"), QStringLiteral("initialize")}});
    ready = true;
    if (bridgeController)
        bridgeController->start(sessionGiven);
    {
        const DiscoveryLock lock(discoveryFolder);
        const QJsonObject document = discoveryDocument();
        writeOwnerOnly(sessionFile, document);
        writeOwnerOnly(bridgeFile, document);
    }
    if (readyListener)
        readyListener(url);
}

QJsonObject WebServiceProcess::discoveryDocument() const
{
    QUrl endpoint;
    endpoint.setScheme(QStringLiteral("http"));
    endpoint.setHost(QStringLiteral("127.0.0.1"));
    endpoint.setPort(readyUrl.port());
    return {
        {QStringLiteral("protocolVersion"), 1},
        {QStringLiteral("endpoint"), endpoint.toString()},
        {QStringLiteral("token"), sessionToken},
        {QStringLiteral("executable"), bridgeExecutable},
        // The owner, by which the other copies of the program tell a live session from one that a
        // killed run left behind.
        {QStringLiteral("pid"), QCoreApplication::applicationPid()},
    };
}

void WebServiceProcess::removeDiscoveryFiles()
{
    // Removal is part of quitting: from here on a late READY line writes nothing.
    quitting = true;
    if (sessionToken.isEmpty() || discoveryFolder.isEmpty())
        return;
    const DiscoveryLock lock(discoveryFolder);
    if (tokenOf(sessionFile) == sessionToken)
        QFile::remove(sessionFile);
    // A file that another run has written since is left in place. When it is still this run's, the
    // add-ons that look for "the last started program" are pointed at the newest copy that still
    // runs, if any, rather than at none.
    if (tokenOf(bridgeFile) != sessionToken)
        return;
    const QJsonObject successor = newestLiveSession(sessionsFolder, sessionToken);
    if (successor.isEmpty())
        QFile::remove(bridgeFile);
    else
        writeOwnerOnly(bridgeFile, successor);
}

QJsonObject WebServiceProcess::newestLiveSession(const QString &sessionsFolder, const QString &exceptToken)
{
    QJsonObject newest;
    QDateTime newestTime;
    for (const RunRecord &record : ownRunRecords(sessionsFolder)) {
        const QString token = record.content.value(QStringLiteral("token")).toString();
        const qint64 owner = recordedOwner(record.content);
        // Without a recorded owner nothing tells whether that run still lives.
        if (token.isEmpty() || token == exceptToken || owner < 1 || ownerEnded(owner))
            continue;
        if (newest.isEmpty() || record.modified > newestTime) {
            newest = record.content;
            newestTime = record.modified;
        }
    }
    return newest;
}

void WebServiceProcess::removeLeftovers(const QString &dataFolder)
{
    if (dataFolder.isEmpty())
        return;
    removeRecordsOfEndedRuns(dataFolder + QLatin1Char('/') + sessionsFolderName);
    Platform::removeFoldersOfEndedRuns(dataFolder, transferFolderPrefix);
}

void WebServiceProcess::stop()
{
    quitting = true;
    if (service.state() == QProcess::NotRunning)
        return;
    service.closeWriteChannel();
    if (!service.waitForFinished(2000)) {
        service.kill();
        service.waitForFinished(30000);
    }
}

} // namespace QtUi
