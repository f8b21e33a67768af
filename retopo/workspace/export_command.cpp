// The mesh export command and what it shares with the workspace's exports: the up axis of an exported
// file, the writer a suffix chooses, the destination check and the copy into the published file. A
// file is written into a private folder beside the destination first and published only when whole;
// without the overwrite flag the publication is a rename that never replaces an existing file.

#include "retopo/workspace/mesh_export.h"

#include "app/housekeeping/run_leftovers.h"
#include "platform/file_system.h"
#include "platform/run_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace Retopo {

namespace {

const QString stagingPrefix = QStringLiteral(".tarvox-mesh-");

// A new file opened for writing, created with the mode every new file of this user gets (0666 less
// the umask), as a file the exports write in place gets it.
bool createNewFile(QFile& file, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

std::pair<int, int> resolveExportUpAxis(const std::vector<Object>& objects, int sceneAxis, int sceneSign,
                                        int exportUpAxis)
{
    if (exportUpAxis >= 0 && exportUpAxis <= 2)
        return {exportUpAxis, 1};
    bool found = false;
    std::pair<int, int> result{sceneAxis, sceneSign};
    for (const Object& object : objects) {
        if (!object.topology || object.topology->faces.empty())
            continue;
        std::pair<int, int> own{sceneAxis, sceneSign};
        if (object.sourceUpAxis >= 0) {
            own = {object.sourceUpAxis, object.sourceUpSign};
        } else {
            for (const Object& parent : objects) {
                if (parent.id == object.parentId) {
                    if (parent.sourceUpAxis >= 0)
                        own = {parent.sourceUpAxis, parent.sourceUpSign};
                    break;
                }
            }
        }
        if (!found) {
            result = own;
            found = true;
        } else if (own != result) {
            throw std::runtime_error("Meshes have different original up axes. Choose Y-up or Z-up for this export.");
        }
    }
    return result;
}

QString exportFormatFor(const QString& path, bool allowDocument)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("obj") || suffix == QLatin1String("fbx") || suffix == QLatin1String("glb")
        || suffix == QLatin1String("gltf") || (allowDocument && suffix == QLatin1String("json")))
        return suffix;
    return {};
}

QString checkExportPath(const QString& folder, const QString& path, bool overwrite)
{
    const QFileInfo folderInfo(folder);
    // The folder exactly as its canonical path spells it: no link, no "..", no trailing separator.
    const bool folderValid = folderInfo.isDir() && folderInfo.canonicalFilePath() == folder;
    if (!folderValid)
        return QStringLiteral("INVALID_PATH");
    const Platform::FileKind kind = Platform::fileKind(path);
    if (kind != Platform::FileKind::Missing && kind != Platform::FileKind::Regular)
        return QStringLiteral("INVALID_PATH");
    if (!overwrite && kind != Platform::FileKind::Missing)
        return QStringLiteral("ALREADY_EXISTS");
    return {};
}

QString copyExportFile(QIODevice& source, QIODevice& target, const CancelFlag& cancel)
{
    if (source.atEnd())
        return {};
    QByteArray chunk;
    for (;;) {
        if (isCanceled(cancel))
            return QStringLiteral("CANCELLED");
        chunk = source.read(1048576);
        if (chunk.isEmpty())
            return QStringLiteral("WRITE_FAILED");
        if (target.write(chunk) != chunk.size())
            return QStringLiteral("WRITE_FAILED");
        if (source.atEnd())
            return {};
    }
}

std::pair<QString, QString> exportMeshes(const std::vector<Object>& objects, const QStringList& objectIds, int upAxis,
                                         int upSign, const QString& path, bool overwrite, const CancelFlag& cancel,
                                         int exportUpAxis)
{
    auto fail = [](const QString& code) { return std::pair<QString, QString>{code, QString()}; };
    if (isCanceled(cancel))
        return fail(QStringLiteral("CANCELLED"));
    if (objectIds.isEmpty() || upAxis < 0 || upAxis > 2 || (upSign != 1 && upSign != -1) || exportUpAxis < -1
        || exportUpAxis > 2)
        return fail(QStringLiteral("INVALID_ARGUMENT"));
    QSet<QString> requested;
    for (const QString& id : objectIds) {
        if (id.isEmpty() || requested.contains(id))
            return fail(QStringLiteral("INVALID_ARGUMENT"));
        requested.insert(id);
    }
    std::vector<Object> exportList;
    QSet<QString> taken;
    for (const Object& object : objects) {
        if (!requested.contains(object.id))
            continue;
        if (taken.contains(object.id))
            return fail(QStringLiteral("INVALID_ARGUMENT"));
        taken.insert(object.id);
        if (!object.topology || object.topology->positions.empty() || object.topology->faces.empty())
            return fail(QStringLiteral("SCOPE_UNSUPPORTED"));
        Object copy = object;
        copy.role = QStringLiteral("target");
        if (copy.sourceUpAxis < 0 && !copy.parentId.isEmpty()) {
            for (const Object& parent : objects) {
                if (parent.id == copy.parentId) {
                    copy.sourceUpAxis = parent.sourceUpAxis;
                    copy.sourceUpSign = parent.sourceUpSign;
                    break;
                }
            }
        }
        if (copy.sourceUpAxis < 0) {
            copy.sourceUpAxis = upAxis;
            copy.sourceUpSign = upSign;
        }
        exportList.push_back(std::move(copy));
    }
    if (taken.size() != requested.size())
        return fail(QStringLiteral("NOT_FOUND"));
    if (path.isEmpty() || QFileInfo(path).isRelative() || QDir::cleanPath(path) != QDir::fromNativeSeparators(path))
        return fail(QStringLiteral("INVALID_PATH"));
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("obj") && suffix != QLatin1String("fbx") && suffix != QLatin1String("glb"))
        return fail(QStringLiteral("UNSUPPORTED_FORMAT"));
    const QString folder = QFileInfo(path).absolutePath();
    QString code = checkExportPath(folder, path, overwrite);
    if (!code.isEmpty())
        return fail(code);

    // A killed export cannot remove its staging folder: the folder names this process, and the record
    // written before it is made tells a later start where to look (QtUi::removeStagingOfEndedRuns).
    const QtUi::StagingRecord record(folder, stagingPrefix);
    QTemporaryDir staging(folder + QLatin1Char('/')
                          + Platform::runFolderPrefix(stagingPrefix, QCoreApplication::applicationPid())
                          + QStringLiteral("XXXXXX"));
    if (!staging.isValid())
        return fail(QStringLiteral("WRITE_FAILED"));
    const QString staged = staging.filePath(QStringLiteral("mesh.") + suffix);
    QString message;
    if (suffix == QLatin1String("obj"))
        message = writeObj(staged, exportList, cancel, upAxis, upSign, exportUpAxis);
    else if (suffix == QLatin1String("fbx"))
        message = checkExportableLows(staged, exportList, upAxis, upSign, exportUpAxis, cancel);
    else
        message = writeGltf(staged, exportList, upAxis, upSign, cancel);
    if (isCanceled(cancel))
        return fail(QStringLiteral("CANCELLED"));
    if (!message.isEmpty())
        return fail(message);
    code = checkExportPath(folder, path, overwrite);
    if (!code.isEmpty())
        return fail(code);
    QFile source(staged);
    if (!source.open(QIODevice::ReadOnly) || source.size() == 0)
        return fail(QStringLiteral("WRITE_FAILED"));

    if (overwrite) {
        QSaveFile target(path);
        target.setDirectWriteFallback(false);
        if (!target.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("WRITE_FAILED"));
        code = copyExportFile(source, target, cancel);
        if (!code.isEmpty())
            return fail(code);
        code = checkExportPath(folder, path, overwrite);
        if (!code.isEmpty())
            return fail(code);
        if (isCanceled(cancel))
            return fail(QStringLiteral("CANCELLED"));
        if (!target.commit())
            return fail(QStringLiteral("PUBLISH_FAILED"));
        return {QString(), path};
    }
    // Made inside the staging folder (on the destination's disk), so a kill leaves nothing else.
    const QString publishing = staging.filePath(QStringLiteral("publish.") + suffix);
    QFile target;
    if (!createNewFile(target, publishing))
        return fail(QStringLiteral("WRITE_FAILED"));
    code = copyExportFile(source, target, cancel);
    if (!code.isEmpty())
        return fail(code);
    if (!target.flush())
        return fail(QStringLiteral("WRITE_FAILED"));
    target.close();
    code = checkExportPath(folder, path, overwrite);
    if (!code.isEmpty())
        return fail(code);
    if (isCanceled(cancel))
        return fail(QStringLiteral("CANCELLED"));
    // QFile::rename never replaces an existing file, so a file that appeared since the checks stays.
    if (!QFile::rename(publishing, path))
        return fail(QFileInfo::exists(path) || Platform::fileKind(path) != Platform::FileKind::Missing
                        ? QStringLiteral("ALREADY_EXISTS")
                        : QStringLiteral("PUBLISH_FAILED"));
    return {QString(), path};
}

} // namespace Retopo
