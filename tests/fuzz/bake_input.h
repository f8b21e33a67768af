#pragma once

// Hands a fuzz input to a Bake mesh loader as a file: the loaders open files by path. The file lives in a
// folder of its own per process, so that names inside the input can only meet that folder's files.

#include "bake/model/read_document.h"
#include "meshio/bake_load_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unistd.h>

inline void loadBakeFuzzInput(const std::uint8_t* data, std::size_t size, const char* fileName)
{
    static const QString folder = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        const QString path = base + QStringLiteral("/tarvox-bake-fuzz-") + QString::number(::getpid());
        QDir().mkpath(path);
        return path;
    }();
    const QString path = folder + u'/' + QString::fromUtf8(fileName);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    static const auto cancel = std::make_shared<std::atomic_bool>(false);
    Bake::loadFile(path, cancel); // never throws; a refusal is an empty document
}
