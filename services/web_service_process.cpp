#include "services/web_service_process.h"

#include "app/shared/analytics.h"
#include "services/bridge_controller.h"
#include "services/service_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>
#include <QtGlobal>


namespace QtUi {

namespace {

constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates the folder (and its parents) and makes the folder itself owner-only: it holds files that
// carry the session token.
bool makeOwnerOnlyFolder(const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, ownerOnlyFolder);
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
    transfer = std::make_unique<QTemporaryDir>(dataFolder + QStringLiteral("/project-transfer-XXXXXX"));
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
    const QString sessionsFolder = dataFolder + QStringLiteral("/bridge-sessions");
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
    writeDiscoveryFile(sessionFile);
    writeDiscoveryFile(bridgeFile);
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
    };
}

void WebServiceProcess::writeDiscoveryFile(const QString &path)
{
    const QByteArray document = QJsonDocument(discoveryDocument()).toJson(QJsonDocument::Indented);
    // The file carries the token: it is made owner-only before the first byte is written, inside an
    // owner-only folder, rather than narrowed after the write.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(ownerOnlyFile);
        if (file.write(document) == document.size())
            file.commit();
        else
            file.cancelWriting();
    }
    if (QFileInfo::exists(path))
        QFile::setPermissions(path, ownerOnlyFile);
}

void WebServiceProcess::removeDiscoveryFiles()
{
    // Removal is part of quitting: from here on a late READY line writes nothing.
    quitting = true;
    for (const QString &path : {sessionFile, bridgeFile}) {
        if (path.isEmpty())
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        if (!sessionToken.isEmpty() && document.value(QStringLiteral("token")).toString() == sessionToken)
            QFile::remove(path);
    }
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
