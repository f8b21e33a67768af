#pragma once

#include "project/store/container.h"

#include <QCborMap>
#include <QCborValue>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <random>
#include <string>

namespace ProjectTest {

// The message of the exception `f` throws, or "" when it returns.
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random() & 0xff);
    return bytes;
}

inline quint64 headerWord(const QByteArray& file, int offset)
{
    return qFromLittleEndian<quint64>(file.constData() + offset);
}

inline QByteArray catalogBytes(const QByteArray& file)
{
    return file.mid(qsizetype(headerWord(file, 16)), qsizetype(headerWord(file, 24)));
}

inline QJsonObject catalogOf(const QByteArray& file)
{
    return QCborValue::fromCbor(catalogBytes(file)).toMap().toJsonObject();
}

// The file with its catalogue replaced by `cbor`, the header's length and digest made to match.
inline QByteArray withCatalogBytes(const QByteArray& file, const QByteArray& cbor)
{
    QByteArray result = file.left(qsizetype(headerWord(file, 16))) + cbor;
    qToLittleEndian<quint64>(quint64(cbor.size()), result.data() + 24);
    const QByteArray digest = QCryptographicHash::hash(cbor, QCryptographicHash::Sha256);
    std::memcpy(result.data() + 32, digest.constData(), 32);
    return result;
}

inline QByteArray withCatalog(const QByteArray& file, const QJsonObject& catalog)
{
    return withCatalogBytes(file, QCborMap::fromJsonObject(catalog).toCborValue().toCbor());
}

// Writes a container holding the given blobs; returns their references in order.
inline QJsonArray writeContainer(const QString& path, const QList<QByteArray>& blobs, QJsonObject root = {})
{
    TarvoxProject::Writer writer(path, nullptr);
    QJsonArray references;
    for (const QByteArray& blob : blobs)
        references.append(writer.writeBlob(blob));
    root.insert(QStringLiteral("refs"), references);
    writer.commit(root);
    return references;
}

} // namespace ProjectTest
