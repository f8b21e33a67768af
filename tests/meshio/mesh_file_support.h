#pragma once

// Small helpers of the mesh reader tests: fixtures written to a temporary folder and read back through
// a real file, and the message of the exception a call ends with.

#include "geometry/cancel.h"

#include <QByteArray>
#include <QCryptographicHash>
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

} // namespace MeshTest
