// Bake project manifests with their assets folder: versions, groups, cleanup payloads, layers, baked
// maps, scale evidence and material images, each asset checked by path and digest before it is decoded.
//
// Input: a 32-bit little-endian length and the manifest's JSON text, then any number of assets, each a
// 32-bit length and name and a 32-bit length and the bytes, written into the manifest's assets folder.
// Every "sha256" of a record whose "path" names one of those assets is set to that asset's digest before
// the load, so that mutations reach the decoders behind the digest checks.

#include "bake/model/project_files.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

bool take(const QByteArray& input, qsizetype& at, QByteArray& out)
{
    if (at + 4 > input.size())
        return false;
    std::uint32_t length = 0;
    std::memcpy(&length, input.constData() + at, 4);
    at += 4;
    if (length > std::uint32_t(input.size() - at))
        return false;
    out = input.mid(at, qsizetype(length));
    at += qsizetype(length);
    return true;
}

QJsonValue withDigests(const QJsonValue& value, const QHash<QString, QString>& digests)
{
    if (value.isArray()) {
        QJsonArray list = value.toArray();
        for (qsizetype i = 0; i < list.size(); ++i)
            list.replace(i, withDigests(list.at(i), digests));
        return list;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        *it = withDigests(*it, digests);
    const auto digest = digests.constFind(object.value(QLatin1String("path")).toString());
    if (digest != digests.constEnd() && object.contains(QLatin1String("sha256")))
        object.insert(QStringLiteral("sha256"), *digest);
    return object;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString folder = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return base + QStringLiteral("/tarvox-bake-project-fuzz-") + QString::number(::getpid());
    }();
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype at = 0;
    QByteArray manifest;
    if (!take(input, at, manifest))
        return 0;
    QDir(folder).removeRecursively();
    const QString assets = QStringLiteral("p.bake.json.assets");
    QDir().mkpath(folder + u'/' + assets);
    QHash<QString, QString> digests;
    QByteArray name, bytes;
    for (int count = 0; count < 64 && take(input, at, name) && take(input, at, bytes); ++count) {
        // Asset names stay plain file names inside the assets folder; any other name is used in hexadecimal.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$"));
        QString file = QString::fromLatin1(name);
        if (!plain.match(file).hasMatch())
            file = QString::fromLatin1(name.toHex()).left(64);
        if (file.isEmpty())
            continue;
        QFile out(folder + u'/' + assets + u'/' + file);
        if (!out.open(QIODevice::WriteOnly))
            continue;
        out.write(bytes);
        digests.insert(assets + u'/' + file,
                       QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
    const QJsonDocument json = QJsonDocument::fromJson(manifest);
    QByteArray text = manifest;
    if (json.isObject())
        text = QJsonDocument(withDigests(json.object(), digests).toObject()).toJson(QJsonDocument::Compact);
    {
        QFile out(folder + QStringLiteral("/p.bake.json"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        out.write(text);
    }
    static const auto cancel = std::make_shared<std::atomic_bool>(false);
    Bake::loadSceneFile(folder + QStringLiteral("/p.bake.json"), cancel); // never throws
    return 0;
}
