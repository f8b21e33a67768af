#include "services/bridge_update_notice.h"

#include "platform/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QUrl>
#include <QVersionNumber>

namespace QtUi {

namespace {

constexpr qint64 maxStateBytes = 65536;

QJsonObject readSmallObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxStateBytes)
        return {};
    return QJsonDocument::fromJson(file.read(maxStateBytes + 1)).object();
}

bool isVersionId(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    return pattern.match(text).hasMatch();
}

QString runtimeFolder(const QString& root, const QString& versionId)
{
    return QDir::cleanPath(root + QStringLiteral("/versions/") + versionId + QStringLiteral("/runtime"));
}

// The add-on version of a bridge folder: from its one "<module>-X.Y.Z.zip"; empty when there is not
// exactly one such file.
QString addonVersion(const QString& folder, const QString& module)
{
    const QRegularExpression pattern(QStringLiteral("\\A") + QRegularExpression::escape(module)
                                     + QStringLiteral("-([0-9]+\\.[0-9]+\\.[0-9]+)\\.zip\\z"));
    QString version;
    int matches = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch()) {
            version = match.captured(1);
            ++matches;
        }
    }
    return matches == 1 ? version : QString();
}

} // namespace

bool pendingBridgeUpdateNotice(const QString& installationRoot, const QString& programFolder, qint64 earliestMs,
                               const std::function<bool(const QUrl&)>& openFolder)
{
    if (installationRoot.isEmpty())
        return false;
    const QString root = QDir::cleanPath(installationRoot);

    // Only right after an applied update, and only in the version that update installed.
    const QJsonObject status = readSmallObject(root + QStringLiteral("/component-status.json"));
    const QString id = status.value(QStringLiteral("id")).toString();
    const QString operation = status.value(QStringLiteral("operation")).toString();
    static const QRegularExpression operationPattern(QStringLiteral("\\A[a-f0-9-]{36}\\z"));
    if (status.value(QStringLiteral("phase")).toString() != QLatin1String("applied")
        || !status.value(QStringLiteral("updatedAt")).isDouble()
        || status.value(QStringLiteral("updatedAt")).toDouble() < double(earliestMs) || !isVersionId(id)
        || !operationPattern.match(operation).hasMatch())
        return false;
    const QString current = runtimeFolder(root, id);
    if (QDir::cleanPath(programFolder) != current)
        return false;

    QFile launcherState(root + QStringLiteral("/launcher-state.txt"));
    if (!launcherState.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(launcherState.readAll()).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    if (lines.size() < 4 || lines.at(0) != id || !lines.at(3).isEmpty())
        return false;
    const QString previousId = lines.at(2);
    if (previousId == id || !isVersionId(previousId))
        return false;
    const QString previous = runtimeFolder(root, previousId);
    if (!QFileInfo(previous).isDir())
        return false;

    // One process decides; the others try again on their next tick.
    QLockFile lock(root + QStringLiteral("/bridge-notification.lock"));
    if (!lock.tryLock(0))
        return false;
    const QString noticePath = root + QStringLiteral("/bridge-notification.json");
    if (readSmallObject(noticePath).value(QStringLiteral("operation")).toString() == operation)
        return true;

    struct Bridge
    {
        QString folder;
        QString module;
    };
    const Bridge bridges[] = {{QStringLiteral("Blender Bridge"), QStringLiteral("tarvox_bridge")},
                              {QStringLiteral("Maya Bridge"), QStringLiteral("tarvox_maya_bridge")}};
    QJsonObject changed;
    for (const Bridge& bridge : bridges) {
        const QString before = addonVersion(previous + QLatin1Char('/') + bridge.folder, bridge.module);
        const QString now = addonVersion(current + QLatin1Char('/') + bridge.folder, bridge.module);
        if (now.isEmpty())
            continue;
        if (!before.isEmpty()
            && QVersionNumber::compare(QVersionNumber::fromString(now), QVersionNumber::fromString(before)) <= 0)
            continue;
        const bool opened =
            openFolder && openFolder(QUrl::fromLocalFile(current + QLatin1Char('/') + bridge.folder));
        changed.insert(bridge.folder, QJsonObject{{QStringLiteral("previous"), before},
                                                  {QStringLiteral("version"), now},
                                                  {QStringLiteral("opened"), opened}});
    }

    // A failed write still settles the question, so the caller stops asking. The installation folder
    // is shared with the launcher: the notice never replaces what a link in its place points to.
    Platform::writeFileNoFollow(noticePath,
                                QJsonDocument(QJsonObject{{QStringLiteral("operation"), operation},
                                                          {QStringLiteral("id"), id},
                                                          {QStringLiteral("bridges"), changed}})
                                    .toJson(QJsonDocument::Indented),
                                0666);
    return true;
}

} // namespace QtUi
