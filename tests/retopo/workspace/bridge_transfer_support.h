#pragma once

// A private transfer cache for bridge transfer tests: the data folder is redirected into a temporary
// folder, whose "RetopoBridge" folder holds the transfer folders the tests fill.

#include "geometry/topology.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace BridgeFixture {

inline QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

inline QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One triangle, as an ASCII PLY file.
inline QByteArray trianglePly(float z = 0.0f)
{
    return "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 "
           + QByteArray::number(z) + "\n1 0 " + QByteArray::number(z) + "\n0 1 " + QByteArray::number(z) + "\n3 0 1 2\n";
}

// One quad in the editable topology format.
inline QByteArray quadTopology()
{
    const QJsonObject topology{
        {QStringLiteral("positions"),
         QJsonArray{QJsonArray{0, 0, 0}, QJsonArray{1, 0, 0}, QJsonArray{1, 1, 0}, QJsonArray{0, 1, 0}}},
        {QStringLiteral("edges"), QJsonArray{QJsonArray{0, 1}, QJsonArray{1, 2}, QJsonArray{2, 3}, QJsonArray{3, 0}}},
        {QStringLiteral("faces"), QJsonArray{QJsonArray{0, 1, 2, 3}}},
    };
    return QJsonDocument(topology).toJson(QJsonDocument::Compact);
}

class Cache : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        previousAppData = qgetenv("APPDATA");
        qputenv("APPDATA", (tmp.path() + "/appdata").toLocal8Bit());
        dataFolder = QFileInfo(tmp.path()).canonicalFilePath() + "/appdata/TarvoxLab";
        bridge = dataFolder + "/RetopoBridge";
        ASSERT_TRUE(QDir().mkpath(bridge));
    }
    void TearDown() override { qputenv("APPDATA", previousAppData); }

    // A transfer folder of the cache.
    QString folder(int n) const
    {
        const QString path = bridge + QLatin1Char('/') + uuid(n);
        QDir().mkpath(path);
        return path;
    }

    static QString write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // A manifest entry announcing the file's real size and digest.
    static QJsonObject entry(const QString& path, const QString& id, const QString& role = QStringLiteral("reference"),
                             const QString& name = {}, const QString& parentId = {})
    {
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        QJsonObject result{{QStringLiteral("path"), path},
                           {QStringLiteral("bytes"), double(bytes.size())},
                           {QStringLiteral("sha256"), sha256(bytes)},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("role"), role},
                           {QStringLiteral("name"), name.isEmpty() ? id : name}};
        if (!parentId.isEmpty())
            result.insert(QStringLiteral("parentId"), parentId);
        return result;
    }

    static QJsonObject manifest(const QJsonArray& objects)
    {
        return {{QStringLiteral("format"), QStringLiteral("Tarvox_RetopoFiles")},
                {QStringLiteral("version"), 1},
                {QStringLiteral("objects"), objects}};
    }

    QTemporaryDir tmp;
    QByteArray previousAppData;
    QString dataFolder;
    QString bridge;
};

} // namespace BridgeFixture
