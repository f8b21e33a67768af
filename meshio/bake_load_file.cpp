#include "meshio/bake_load_file.h"

#include "bake/model/read_document.h"
#include "meshio/bake_mesh_loader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace Bake {

namespace {

constexpr qint64 kMaxJsonBytes = 402653184; // 384 MiB

Result failure(const QString& message)
{
    Result result;
    result.message = message;
    return result;
}

} // namespace

Result loadFile(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("fbx") || suffix == QLatin1String("obj") || suffix == QLatin1String("gltf")
        || suffix == QLatin1String("glb"))
        return loadMeshFile(path, cancel);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJsonBytes)
        return failure(QStringLiteral("Cannot read Bake manifest"));
    // Read one byte past the cap so that a file that grew after the size check is still refused.
    const QByteArray bytes = file.read(kMaxJsonBytes + 1);
    if (bytes.size() > kMaxJsonBytes)
        return failure(QStringLiteral("Cannot read Bake manifest"));

    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return failure(QStringLiteral("Invalid Bake JSON"));
    const QJsonObject root = json.isObject() ? json.object() : QJsonObject();

    if (root.value(QLatin1String("format")).toString() == QLatin1String("Tarvox_BakeProject"))
        return failure(QStringLiteral("Loading Bake project manifests is not available yet"));

    Result result = readDocument(root, QFileInfo(path).absolutePath(), cancel, BufferReader(), 0);
    if (result.document)
        result.document->path = path;
    return result;
}

} // namespace Bake
