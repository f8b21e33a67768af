#pragma once

// Small helpers of the mesh reader tests: fixtures written to a temporary folder and read back through
// a real file, and the message of the exception a call ends with.

#include "geometry/cancel.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace MeshTest {

class FixtureFile {
public:
    FixtureFile(const QByteArray& bytes, const QString& name)
    {
        path_ = dir_.filePath(name);
        QFile out(path_);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        file_.setFileName(path_);
        EXPECT_TRUE(file_.open(QIODevice::ReadOnly));
    }
    QFile& file() { return file_; }
    const QString& path() const { return path_; }

private:
    QTemporaryDir dir_;
    QString path_;
    QFile file_;
};

template <typename Call>
std::string errorOf(Call&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

inline QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline Retopo::CancelFlag canceledFlag()
{
    return std::make_shared<std::atomic_bool>(true);
}

// Positions (glTF space) of a unit quad, its +Z normals and two triangles: 48 + 48 + 12 bytes.
inline QByteArray quadBuffer()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f})
        out << v;
    for (int i = 0; i < 4; ++i)
        out << 0.f << 0.f << 1.f;
    for (quint16 index : {0, 1, 2, 0, 2, 3})
        out << index;
    return bytes;
}

// `doc` with the value at a path of keys and array positions (e.g. {"nodes", "0", "scale"}) replaced;
// an undefined value removes the key, a position past the end appends.
inline QJsonValue replacedAt(const QJsonValue& node, const QStringList& path, int at, const QJsonValue& value)
{
    if (at == path.size())
        return value;
    bool isIndex = false;
    const int index = path[at].toInt(&isIndex);
    if (isIndex) {
        QJsonArray array = node.toArray();
        if (index >= array.size())
            array.append(replacedAt(QJsonValue(), path, at + 1, value));
        else
            array[index] = replacedAt(array.at(index), path, at + 1, value);
        return array;
    }
    QJsonObject object = node.toObject();
    if (at + 1 == path.size() && value.isUndefined())
        object.remove(path[at]);
    else
        object.insert(path[at], replacedAt(object.value(path[at]), path, at + 1, value));
    return object;
}

inline QJsonObject with(const QJsonObject& doc, const QStringList& path, const QJsonValue& value)
{
    return replacedAt(doc, path, 0, value).toObject();
}

// Files written to one temporary folder (sub-folders made as needed) and opened by path.
class SourceFolder {
public:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// The numbers of a JSON array, for comparing with EXPECT_EQ.
inline std::vector<double> doubles(const QJsonArray& array)
{
    std::vector<double> out;
    for (const QJsonValue& v : array)
        out.push_back(v.toDouble());
    return out;
}

} // namespace MeshTest
