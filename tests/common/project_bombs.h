#pragma once

// Project files that a catalogue of a few hundred bytes blows up to gigabytes: references that list
// one stored 4 MiB block again and again. Valid containers with valid digests.

#include "project/store/container.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstring>

namespace ProjectBombs {

inline constexpr qint64 blockBytes = TarvoxProject::maxBlockDecoded;

// A reference to `count` repetitions of one 4 MiB block of zeros (stored once, a few hundred bytes).
inline QJsonObject repeatedBlock(TarvoxProject::Writer& writer, qint64 count)
{
    const QJsonObject one = writer.writeBlob(QByteArray(blockBytes, '\0'));
    QJsonArray indices;
    for (qint64 i = 0; i < count; ++i)
        indices.append(one.value(QStringLiteral("$blob")).toArray().at(0));
    return QJsonObject{{QStringLiteral("$blob"), indices}, {QStringLiteral("length"), QString::number(count * blockBytes)}};
}

// The reference as a typed array of the given type.
inline QJsonObject packed(const QJsonObject& reference, const char* type = "f64")
{
    return QJsonObject{{QStringLiteral("$array"), reference}, {QStringLiteral("type"), QLatin1String(type)}};
}

// A valid mesh blob of `count` 4 MiB blocks (count % 3 == 1, so that the corners make whole
// triangles): four vertices at the origin and every other word a corner on vertex 0. Only its first
// block, which holds the counts, differs from the block of zeros repeated after it.
inline QJsonObject repeatedGeometry(TarvoxProject::Writer& writer, qint64 count)
{
    QByteArray first(blockBytes, '\0');
    const quint32 counts[4] = {4, quint32(count * blockBytes / 4 - 4 - 6 * 4), 0, 0};
    std::memcpy(first.data(), counts, sizeof counts);
    QJsonArray indices = writer.writeBlob(first).value(QStringLiteral("$blob")).toArray();
    const QJsonArray zeros = repeatedBlock(writer, count - 1).value(QStringLiteral("$blob")).toArray();
    for (const QJsonValue& index : zeros)
        indices.append(index);
    return QJsonObject{{QStringLiteral("$blob"), indices}, {QStringLiteral("length"), QString::number(count * blockBytes)}};
}

// A Retopo object holding `geometry`, as the project reader takes it.
inline QJsonObject meshObject(const QJsonObject& geometry)
{
    QJsonArray identity;
    for (int i = 0; i < 16; ++i)
        identity.append(i % 5 == 0 ? 1.0 : 0.0);
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("high")},
                       {QStringLiteral("role"), QStringLiteral("reference")},
                       {QStringLiteral("sourceTransform"), identity},
                       {QStringLiteral("geometry"), geometry}};
}

// A Retopo project whose one object is a mesh of `count` 4 MiB blocks (see repeatedGeometry).
inline void writeGeometryBomb(const QString& path, qint64 count)
{
    TarvoxProject::Writer writer(path, nullptr);
    const QJsonObject geometry = repeatedGeometry(writer, count);
    writer.commit(QJsonObject{{QStringLiteral("format"), QStringLiteral("Tarvox_Project")},
                              {QStringLiteral("version"), 1},
                              {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("active"), QStringLiteral("retopo")}}},
                              {QStringLiteral("objects"), QJsonArray{meshObject(geometry)}},
                              {QStringLiteral("uv"), QJsonObject()},
                              {QStringLiteral("maps"), QJsonArray()},
                              {QStringLiteral("bakeView"), QJsonObject()}});
}

} // namespace ProjectBombs
