#include "bake/engine/output_set.h"

#include "bake/engine/export_names.h"
#include "bake/model/helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <cmath>

namespace Bake {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Removes the staging folder unless the set was published from it.
struct StagingGuard {
    QString path;
    ~StagingGuard()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

bool isOwnedManifest(const QJsonObject& manifest)
{
    return manifest.value(QLatin1String("format")).toString() == QLatin1String("Tarvox_BakeOutput")
           && manifest.value(QLatin1String("files")).isArray();
}

} // namespace

QImage applyOutputContrast(const QImage& image, double exponent)
{
    if (image.isNull() || exponent == 1.0)
        return image;
    std::uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        const double a = std::pow(x, exponent);
        table[i] = static_cast<std::uint8_t>(std::round(255.0 * a / (std::pow(1.0 - x, exponent) + a)));
    }
    QImage result = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < result.height(); ++y) {
        uchar* line = result.scanLine(y);
        for (int x = 0; x < result.width(); ++x) {
            uchar* pixel = line + 4 * x;
            if (pixel[3] == 0)
                continue;
            pixel[0] = table[pixel[0]];
            pixel[1] = table[pixel[1]];
            pixel[2] = table[pixel[2]];
        }
    }
    return result;
}

void writeOutputSet(const OutputSetRequest& request, QJsonObject& report)
{
    const QString prefix = request.settings.value(QLatin1String("name")).toString(QStringLiteral("bake"));
    if (prefix.isEmpty() || prefix == QLatin1String(".") || prefix == QLatin1String("..")
        || prefix.contains(QLatin1Char('/')) || prefix.contains(QLatin1Char('\\')))
        fail(QStringLiteral("Invalid output prefix"));

    QMap<QString, QString> suffixes;
    for (const QJsonValue& value : request.maps) {
        const QJsonObject map = value.toObject();
        suffixes.insert(map.value(QLatin1String("id")).toString(), map.value(QLatin1String("suffix")).toString());
    }
    const MapExportNames names =
        mapExportFileName(prefix, suffixes, request.settings.value(QLatin1String("postfixEnabled")).toBool(false),
                          request.settings.value(QLatin1String("postfix")).toString(), {0}, QStringLiteral("_"));
    if (!names.error.isEmpty())
        fail(QStringLiteral("Invalid export filename"));
    QHash<QString, QString> fileOf;
    for (const MapExportName& name : names.names)
        fileOf.insert(name.mapId, name.fileName);

    const QDir folder(request.folder);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString finalPath = QDir::cleanPath(folder.absoluteFilePath(prefix));
    const QString stagingPath = QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(".%1-%2.pending").arg(prefix, uuid)));
    const QString previousPath = QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(".%1-%2.previous").arg(prefix, uuid)));

    if (!QDir().mkdir(stagingPath))
        fail(QStringLiteral("Cannot create output staging directory"));
    StagingGuard staging{stagingPath};

    QJsonArray files;
    for (const QJsonValue& value : request.maps) {
        const QJsonObject map = value.toObject();
        const QString id = map.value(QLatin1String("id")).toString();
        throwIfCanceled(request.cancel);
        const QString fileName = fileOf.value(id);
        files.append(fileName);
        if (request.mapStatus)
            request.mapStatus(id, QStringLiteral("Saving"), QImage());
        QImage image = request.images.value(id);
        if (id == QLatin1String("ambient_occlusion"))
            image = applyOutputContrast(image, map.value(QLatin1String("outputContrast")).toDouble(1.0));
        const QImage encoded = encodeMapImage(image, id);
        QSaveFile file(stagingPath + QLatin1Char('/') + fileName);
        if (fileName.isEmpty() || !file.open(QIODevice::WriteOnly) || !encoded.save(&file, "PNG", -1) || !file.commit())
            fail(QStringLiteral("Texture write failed"));
        if (request.mapStatus)
            request.mapStatus(id, QStringLiteral("Ready"), QImage());
    }

    report.insert(QStringLiteral("format"), QStringLiteral("Tarvox_BakeOutput"));
    report.insert(QStringLiteral("files"), files);
    report.insert(QStringLiteral("output"), finalPath);
    {
        const QByteArray bytes = QJsonDocument(report).toJson(QJsonDocument::Indented);
        QSaveFile manifest(stagingPath + QStringLiteral("/manifest.json"));
        if (!manifest.open(QIODevice::WriteOnly) || manifest.write(bytes) < bytes.size() || !manifest.commit())
            fail(QStringLiteral("Output manifest write failed"));
    }

    // An existing set is replaced only when the baker wrote it and it holds nothing else.
    bool movedAside = false;
    const QFileInfo finalInfo(finalPath);
    if (finalInfo.exists() || finalInfo.isSymLink()) {
        QFile manifestFile(finalPath + QStringLiteral("/manifest.json"));
        if (!manifestFile.open(QIODevice::ReadOnly))
            fail(QStringLiteral("Output set folder already exists and is not owned by the baker; choose another prefix"));
        const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
        manifestFile.close();
        if (!isOwnedManifest(manifest))
            fail(QStringLiteral("Output set folder is not owned by the baker; choose another prefix"));
        QSet<QString> allowed{QStringLiteral("manifest.json")};
        for (const QJsonValue& name : manifest.value(QLatin1String("files")).toArray())
            if (name.isString())
                allowed.insert(name.toString());
        QDirIterator entries(finalPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo entry = entries.fileInfo();
            if (entry.isSymLink() || !entry.isFile() || !allowed.contains(entry.fileName()))
                fail(QStringLiteral("Output set contains external files; choose another prefix"));
        }
        if (finalInfo.isSymLink())
            fail(QStringLiteral("Output set cannot be a directory link"));
        throwIfCanceled(request.cancel);
        if (!QDir().rename(finalPath, previousPath))
            fail(QStringLiteral("Cannot replace output set; close applications locking these files"));
        movedAside = true;
    }

    const bool published = !(request.cancel && request.cancel->load()) && QDir().rename(stagingPath, finalPath);
    if (!published) {
        if (movedAside && !QDir().rename(previousPath, finalPath))
            fail(QStringLiteral("Cannot restore previous output; retained at ") + previousPath);
        throwIfCanceled(request.cancel);
        fail(QStringLiteral("Cannot publish texture set; previous output restored"));
    }
    staging.path.clear();
    if (movedAside)
        QDir(previousPath).removeRecursively();
}

} // namespace Bake
