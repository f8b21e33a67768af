#pragma once

// Small helpers of the mesh reader tests: fixtures written to a temporary folder and read back through
// a real file, and the message of the exception a call ends with.

#include "geometry/cancel.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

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

} // namespace MeshTest
