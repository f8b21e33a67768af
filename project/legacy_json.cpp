#include "project/legacy_json.h"

#include "bake/model/read_document.h"
#include "meshio/bake_load_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>

namespace TarvoxProject {

namespace {

constexpr qint64 maxFileBytes = 536870912;
constexpr qsizetype maxPathLength = 4096;
constexpr qsizetype maxMissing = 32;

QString slashed(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool isNetworkPath(const QString& path)
{
    return slashed(path).startsWith(QLatin1String("//"));
}

bool isAbsoluteReference(const QString& path)
{
    const QString text = slashed(path);
    return QDir::isAbsolutePath(text) || (text.size() >= 3 && text.at(1) == QLatin1Char(':') && text.at(2) == QLatin1Char('/'));
}

bool isValidPath(const QString& path)
{
    const QString text = slashed(path);
    if (text.startsWith(QLatin1String("//./")) || text.startsWith(QLatin1String("//?/")) || text.size() > maxPathLength)
        return false;
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

Retopo::Result failure(const char* message)
{
    Retopo::Result result;
    result.message = QString::fromUtf8(message);
    return result;
}

Retopo::Result canceled()
{
    return failure("Project operation canceled");
}

} // namespace

Retopo::Result openLegacyJson(LegacyOpen& state, const CancelFlag& cancel)
{
    Retopo::Result result;
    try {
        QFile file(state.path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileBytes)
            return failure("Cannot open project (512 MB limit)");
        const QByteArray bytes = file.read(maxFileBytes + 1);
        if (bytes.size() > maxFileBytes)
            return failure("Cannot open project (512 MB limit)");
        // A canceled open is reported as such: an empty message would mean it succeeded.
        if (Retopo::isCanceled(cancel))
            return canceled();

        QJsonParseError error{};
        const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !json.isObject())
            return failure("Invalid project JSON");
        state.document = json.object();
        const QString format = state.document.value(QLatin1String("format")).toString();
        const QJsonValue version = state.document.value(QLatin1String("version"));

        if (format == QLatin1String("Tarvox_BakeProject") || format == QLatin1String("Tarvox_BakeFiles")) {
            if (!state.mapping.isEmpty())
                return failure("Bake assets use contained bundle paths; reference relocation is not supported");
            state.bake = Bake::loadFile(state.path, cancel);
            result.message = state.bake.message;
            return result;
        }
        if (format == QLatin1String("AI_Corvex_Project")) {
            if (!version.isDouble() || version.toDouble() != 3)
                return failure("Unsupported UV project version; native loader requires version 3");
            if (!state.mapping.isEmpty())
                return failure("Unknown project reference mapping");
            return result;
        }
        if ((format != QLatin1String("Tarvox_Workspace") && format != QLatin1String("Tarvox_RetopoProject"))
            || !version.isDouble() || version.toDouble() != 1)
            return failure("Unsupported project format or version");

        const QString folder = QFileInfo(state.path).absolutePath();
        QJsonObject retopo = state.document.value(QLatin1String("retopo")).toObject();
        QJsonArray objects = retopo.value(QLatin1String("objects")).toArray();
        const QJsonObject embedded = retopo.value(QLatin1String("embedded")).toObject();
        QSet<QString> usedKeys;
        QSet<QString> listed;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            if (Retopo::isCanceled(cancel))
                return canceled();
            QJsonObject object = objects.at(i).toObject();
            const QString source = object.value(QLatin1String("source")).toString();
            if (object.value(QLatin1String("emptyMesh")).toBool() || embedded.contains(source))
                continue;
            if (source.isEmpty())
                return failure("Invalid project reference");

            QString resolved = source;
            if (!source.startsWith(QLatin1Char('@')) && !isAbsoluteReference(source))
                resolved = QDir::cleanPath(folder + QLatin1Char('/') + slashed(source));
            if (embedded.contains(resolved)) {
                object.insert(QStringLiteral("source"), resolved);
                objects.replace(i, object);
                continue;
            }

            const bool writtenMapped = state.mapping.contains(source);
            const bool resolvedMapped = state.mapping.contains(resolved);
            if (writtenMapped && resolvedMapped && source != resolved
                && state.mapping.value(source) != state.mapping.value(resolved))
                return failure("Conflicting project reference mappings");
            QString path = resolved;
            if (writtenMapped || resolvedMapped) {
                if (writtenMapped)
                    usedKeys.insert(source);
                if (resolvedMapped)
                    usedKeys.insert(resolved);
                path = writtenMapped ? state.mapping.value(source) : state.mapping.value(resolved);
                if (!isAbsoluteReference(path))
                    return failure("Project reference replacements must be absolute paths");
            } else {
                // A network location named by a file is never visited on the file's word alone:
                // only a file the user picks may live there.
                if (isNetworkPath(source) || isNetworkPath(resolved))
                    return failure("Invalid project reference path");
                if (!isFile(resolved)) {
                    const QString name = slashed(source).section(QLatin1Char('/'), -1);
                    const QString beside = folder + QLatin1Char('/') + name;
                    if (!name.isEmpty() && isFile(beside))
                        path = beside;
                }
            }
            if (!isValidPath(path) || path.contains(QChar(0)))
                return failure("Invalid project reference path");
            if (!isFile(path) && !listed.contains(source)) {
                if (source.size() > maxPathLength || path.size() > maxPathLength)
                    return failure("Project reference inventory exceeds limit");
                if (state.missing.size() < maxMissing)
                    state.missing.append(QJsonObject{{QStringLiteral("source"), source}, {QStringLiteral("path"), path}});
                else
                    state.overflow = true;
                listed.insert(source);
            }
            object.insert(QStringLiteral("source"), path);
            objects.replace(i, object);
        }
        if (usedKeys.size() != state.mapping.size())
            return failure("Unknown project reference mapping");
        if (!state.missing.isEmpty()) {
            result.message = QStringLiteral("MISSING_REFERENCES");
            return result;
        }
        retopo.insert(QStringLiteral("objects"), objects);
        state.document.insert(QStringLiteral("retopo"), retopo);
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = QString::fromUtf8(error.what());
    }
    return result;
}

} // namespace TarvoxProject
