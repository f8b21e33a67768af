#include "app/managed_window.h"

#include "app/shared/revision.h"
#include "app/shared/window_presentation.h"
#include "app/startup_options.h"
#include "platform/file_system.h"
#include "platform/update_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QUuid>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QWidget>

namespace QtUi {

namespace {

constexpr qint64 maxRequestBytes = 65536;

QJsonObject readObject(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return {};
    return QJsonDocument::fromJson(file.read(limit + 1)).object();
}

} // namespace

bool pollRestartRequest(ManagedWindowPoll& poll, const QString& installationFolder,
                        const std::function<bool()>& closeWindow)
{
    if (installationFolder.isEmpty() || poll.windowId.isEmpty())
        return false;
    const QDir folder(installationFolder);
    QFile requestFile(folder.filePath(QStringLiteral("restart-request.json")));
    if (!requestFile.open(QIODevice::ReadOnly) || requestFile.size() > maxRequestBytes)
        return false;
    const QJsonObject request = QJsonDocument::fromJson(requestFile.read(maxRequestBytes + 1)).object();
    requestFile.close();

    const QJsonValue operationValue = request.value(QStringLiteral("operation"));
    const QString operation = operationValue.toString();
    if (!operationValue.isString() || !Startup::isValidUuid(operation) || operation == poll.handledOperation)
        return false;

    // The updater holds the lock while it applies an update; a free lock means nothing is applied.
    const QString lockPath = folder.filePath(QStringLiteral("apply.lock"));
    if (Platform::probeExclusiveLock(lockPath) != Platform::ExclusiveLockProbe::Held)
        return false;
    const QJsonObject lock = readObject(lockPath, maxRequestBytes);
    if (lock.value(QStringLiteral("operation")).toString() != operation)
        return false;

    for (const QJsonValue& entry : request.value(QStringLiteral("windows")).toArray()) {
        if (!entry.isObject() || entry.toObject().value(QStringLiteral("id")).toString() != poll.windowId)
            continue;
        poll.handledOperation = operation;
        const bool closing = closeWindow && closeWindow();
        if (!closing)
            poll.handledOperation.clear();
        return true;
    }
    return false;
}

QString managedWindowFilePath(const QString& folder, const QString& windowId)
{
    const QUuid id = QUuid::fromString(windowId);
    if (folder.isEmpty() || id.isNull())
        return {};
    return QDir(folder).filePath(id.toString(QUuid::WithoutBraces) + QStringLiteral(".json"));
}

bool removeManagedWindowFile(const QString& folder, const QString& windowId)
{
    const QString path = managedWindowFilePath(folder, windowId);
    if (path.isEmpty())
        return false;
    // The folder itself must be a real folder: a link in its place would lead the removal elsewhere.
    if (Platform::fileKind(QDir::cleanPath(folder)) != Platform::FileKind::Directory)
        return false;
    if (Platform::fileKind(path) != Platform::FileKind::Regular)
        return false;
    if (QFileInfo(path).absolutePath() != QFileInfo(QDir::cleanPath(folder)).absoluteFilePath())
        return false;
    return QFile::remove(path);
}

bool isBoundBridgeSession(const QString& windowSession, const QString& requestSession)
{
    const QUuid bound = QUuid::fromString(windowSession);
    return !bound.isNull() && QUuid::fromString(requestSession) == bound;
}

void bridgeWindowAction(QWidget* window, const WindowPresentation& presentation, const QString& action,
                        const std::function<bool()>& closeWindow)
{
    if (!window)
        return;
    if (action == QLatin1String("focus")) {
        if (window->isMinimized()) {
            if (windowPresentationState(presentation).value(QStringLiteral("fullscreen")).toBool())
                window->showFullScreen();
            else
                window->showNormal();
        }
        window->raise();
        window->activateWindow();
    } else if (action == QLatin1String("request-close") && closeWindow) {
        closeWindow();
    }
}

} // namespace QtUi
