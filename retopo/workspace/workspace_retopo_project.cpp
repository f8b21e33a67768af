// Retopo project files: the Retopo scene alone as one ".retopo.json" file with an adjacent assets folder
// holding copies of the reference files it was built from, so that the pair can be handed on. Every path
// the writer touches is built from the project file's folder; the working directory never takes part.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_exports.h"

#include "app/shared/translation.h"
#include "bake/model/document.h"
#include "bake/workspace.h"
#include "platform/file_system.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/mesh_export.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_uv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>

namespace Retopo {

namespace {

// Whether a relative buffer path stays below its folder by spelling alone: no root, no drive, no "..".
bool plainRelativePath(const QString& path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('/'))
        || path.startsWith(QLatin1Char('\\')) || (path.size() > 1 && path.at(1) == QLatin1Char(':')))
        return false;
    const QStringList segments = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return !segments.contains(QStringLiteral(".."));
}

bool below(const QString& path, const QString& folder)
{
    // Case matters: on a case-sensitive file system another spelling is another file.
    return path.startsWith(folder + QLatin1Char('/'), Qt::CaseSensitive);
}

} // namespace

QJsonObject geometryJson(const Geometry& geometry)
{
    QJsonArray vertices;
    for (const Vertex& vertex : geometry.vertices) {
        for (int k = 0; k < 3; ++k)
            vertices.append(double(vertex.position[k]));
        for (int k = 0; k < 3; ++k)
            vertices.append(double(vertex.normal[k]));
    }
    QJsonArray triangles;
    for (const std::uint32_t index : geometry.indices)
        triangles.append(qint64(index));
    QJsonArray edges;
    for (const std::uint32_t index : geometry.edges)
        edges.append(qint64(index));
    QJsonArray normals;
    for (const QVector3D& normal : geometry.cornerNormals) {
        for (int k = 0; k < 3; ++k)
            normals.append(double(normal[k]));
    }
    return {{QStringLiteral("vertices"), vertices},
            {QStringLiteral("triangles"), triangles},
            {QStringLiteral("edges"), edges},
            {QStringLiteral("normals"), normals}};
}

void WorkspaceExports::saveRetopoTo(const QString& path, const QJsonObject& document, RetopoWriter writer)
{
    QPointer<Workspace> self(&hub);
    hub.jobs->run(
        [path, document, writer = std::move(writer)](CancelFlag cancel) {
            Result result;
            result.message = writer ? writer(path, document, cancel)
                                    : QStringLiteral("Saving Retopo projects is not available in this build.");
            return result;
        },
        [self, path](Result& result) {
            if (self)
                self->exports->finishSaveRetopo(result, path);
        },
        QStringLiteral("Saving Retopo project…"), QStringLiteral("Save canceled"));
}

void WorkspaceExports::finishSaveRetopo(Result& result, const QString& path)
{
    if (result.message.isEmpty() && hub.bakeWorkspace->isSharedScene() && hub.bakeWorkspace->document) {
        auto saved = std::make_shared<Bake::Document>(*hub.bakeWorkspace->document);
        saved->path = path;
        hub.bakeWorkspace->document = std::move(saved);
    }
    hub.statusText = result.message.isEmpty()
        ? QStringLiteral("Retopo saved. Share the JSON and its adjacent assets folder together.")
        : result.message;
    hub.publish();
}

void WorkspaceExports::saveRetopo()
{
    if (hub.sharedUV && !hub.retopoActive) {
        QPointer<Workspace> self(&hub);
        hub.uv->syncSharedUV([self](const QString& error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                self->statusText = error;
                self->publish();
                return;
            }
            self->sharedUV = false;
            self->exports->saveRetopo();
            self->sharedUV = true;
        });
        return;
    }
    if (hub.jobRunning || hub.openingProject || hub.labPreparing
        || (hub.viewport->editor && hub.viewport->editor->hasBlockingWork())) {
        hub.statusText = QStringLiteral("Finish the current operation before saving");
        return;
    }
    QString path = hub.dialogs->askSaveFile(&hub, translateText(QStringLiteral("Save Retopo project")),
                                            QStringLiteral("retopo.retopo.json"),
                                            translateText(QStringLiteral("Retopo project (*.retopo.json)")));
    hub.publication->scheduleLabFocus();
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        path += QStringLiteral(".retopo.json");
    QJsonObject document = hub.projects->workspaceDocument();
    if (document.contains(QLatin1String("sharedBake"))) {
        QJsonObject bake = document.value(QLatin1String("sharedBake")).toObject();
        bake.insert(QStringLiteral("path"), path);
        document.insert(QStringLiteral("sharedBake"), bake);
    }
    saveRetopoTo(path, document, &WorkspaceExports::writeRetopoProject);
}

QString WorkspaceExports::writeRetopoProject(const QString& path, QJsonObject document, const CancelFlag& cancel)
{
    const QFileInfo projectInfo(path);
    const QDir folder(projectInfo.absolutePath());
    const QString assetsName = projectInfo.completeBaseName() + QStringLiteral("_assets_")
                               + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject embedded = document.value(QLatin1String("embedded")).toObject();
    QHash<QString, QString> copied;
    QJsonArray objects = document.value(QLatin1String("objects")).toArray();
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (isCanceled(cancel))
            return QStringLiteral("Save canceled");
        QJsonObject record = objects.at(i).toObject();
        const QString source = record.value(QLatin1String("source")).toString();
        // Empty meshes and embedded documents travel inside the file; a source beginning with "@" names
        // no file at all, so there is nothing to copy for it.
        if (record.value(QLatin1String("emptyMesh")).toBool() || embedded.contains(source)
            || source.startsWith(QLatin1Char('@')))
            continue;
        if (copied.contains(source)) {
            record.insert(QStringLiteral("source"), copied.value(source));
            objects.replace(i, record);
            continue;
        }
        // A relative source belongs to the project folder, as the project reader resolves it.
        const QString sourcePath = QDir::cleanPath(folder.absoluteFilePath(source));
        const QString relative = assetsName + QLatin1Char('/') + QString::number(copied.size()) + QLatin1Char('/')
                                 + QFileInfo(sourcePath).fileName();
        if (!folder.mkpath(QFileInfo(relative).path()))
            return QStringLiteral("Cannot create reference folder");
        // Only the regular file the scene was read from is copied: never a link, a device or a FIFO.
        if (source.isEmpty() || Platform::fileKind(sourcePath) != Platform::FileKind::Regular)
            return QStringLiteral("Cannot copy reference: ") + source;
        QFile input(sourcePath);
        QSaveFile output(folder.absoluteFilePath(relative));
        if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
            return QStringLiteral("Cannot copy reference: ") + source;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (;;) {
            if (isCanceled(cancel))
                return QStringLiteral("Save canceled");
            const QByteArray piece = input.read(1048576);
            if (piece.isEmpty()) {
                if (input.error() != QFileDevice::NoError)
                    return QStringLiteral("Reference read failed");
                break;
            }
            hash.addData(piece);
            if (output.write(piece) != piece.size())
                return QStringLiteral("Reference write failed");
        }
        if (QString::fromLatin1(hash.result().toHex()) != record.value(QLatin1String("sha256")).toString())
            return QStringLiteral("Reference file changed since import: ") + source;
        if (!output.commit())
            return QStringLiteral("Reference commit failed");
        const QString bakeMessage = writeBakeInputs(sourcePath, output.fileName(), cancel);
        if (!bakeMessage.isEmpty())
            return bakeMessage;
        copied.insert(source, relative);
        record.insert(QStringLiteral("source"), relative);
        objects.replace(i, record);
    }
    document.insert(QStringLiteral("objects"), objects);
    const QJsonObject root{{QStringLiteral("format"), QStringLiteral("Tarvox_RetopoProject")},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("retopo"), document}};
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    QSaveFile file(projectInfo.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Project write failed; previous project preserved");
    return {};
}

QString WorkspaceExports::writeBakeInputs(const QString& source, const QString& copy, const CancelFlag& cancel)
{
    if (QFileInfo(source).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) != 0)
        return {};
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 33554432)
        return {};
    QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    if (manifest.value(QLatin1String("format")).toString() == QLatin1String("Tarvox_BakeProject"))
        manifest = manifest.value(QLatin1String("input")).toObject();
    if (manifest.value(QLatin1String("format")).toString() != QLatin1String("Tarvox_BakeFiles"))
        return {};
    const QString invalid = QStringLiteral("Invalid Bake reference buffer path");
    const QString sourceFolder = QFileInfo(QFileInfo(source).absolutePath()).canonicalFilePath();
    const QString targetFolder = QFileInfo(QFileInfo(copy).absolutePath()).canonicalFilePath();
    if (sourceFolder.isEmpty() || targetFolder.isEmpty())
        return invalid;
    for (const QJsonValue& value : manifest.value(QLatin1String("buffers")).toArray()) {
        const QJsonObject buffer = value.toObject();
        const QString relative = buffer.value(QLatin1String("path")).toString();
        if (!plainRelativePath(relative))
            return invalid;
        const QString spelled = QDir::cleanPath(sourceFolder + QLatin1Char('/') + relative);
        const QString sourceBuffer = QFileInfo(spelled).canonicalFilePath();
        const QString targetBuffer = QDir::cleanPath(targetFolder + QLatin1Char('/') + relative);
        // The buffer itself must be a regular file, not a link to one; a linked folder on the way shows
        // as a canonical path that differs from the spelled one.
        if (!below(sourceBuffer, sourceFolder) || sourceBuffer != spelled
            || Platform::fileKind(spelled) != Platform::FileKind::Regular || !below(targetBuffer, targetFolder))
            return invalid;
        const QString targetParent = QFileInfo(targetBuffer).path();
        if (!QDir().mkpath(targetParent))
            return QStringLiteral("Cannot create Bake reference assets folder");
        // The folders just made (or found) must still lie inside the copy's folder.
        const QString resolvedParent = QFileInfo(targetParent).canonicalFilePath();
        const Platform::FileKind targetKind = Platform::fileKind(targetBuffer);
        if ((resolvedParent != targetFolder && !below(resolvedParent, targetFolder))
            || (targetKind != Platform::FileKind::Missing && targetKind != Platform::FileKind::Regular))
            return invalid;
        QFile input(sourceBuffer);
        QSaveFile output(targetBuffer);
        if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
            return QStringLiteral("Cannot copy Bake reference buffer");
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 copiedBytes = 0;
        for (;;) {
            if (isCanceled(cancel))
                return QStringLiteral("Save canceled");
            const QByteArray piece = input.read(8388608);
            if (piece.isEmpty()) {
                if (input.error() != QFileDevice::NoError)
                    return QStringLiteral("Bake reference read failed");
                break;
            }
            hash.addData(piece);
            copiedBytes += piece.size();
            if (output.write(piece) != piece.size())
                return QStringLiteral("Bake reference write failed");
        }
        if (copiedBytes != qint64(buffer.value(QLatin1String("byteLength")).toDouble())
            || QString::fromLatin1(hash.result().toHex()) != buffer.value(QLatin1String("sha256")).toString())
            return QStringLiteral("Bake reference buffer changed since import");
        if (!output.commit())
            return QStringLiteral("Bake reference commit failed");
    }
    return {};
}

} // namespace Retopo
