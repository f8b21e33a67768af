#pragma once

// Hands a fuzz input to a reader that opens files by path: the bytes go to one scratch file of this
// process, and the reader's exceptions are swallowed (they are how it reports bad input).

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>

inline const QString& fuzzScratchFolder()
{
    static const QString folder = [] {
        const QString path = QDir::tempPath() + QStringLiteral("/tarvox-fuzz-")
                             + QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(path);
        return path;
    }();
    return folder;
}

template <typename Read>
void readFuzzProject(const std::uint8_t* data, std::size_t size, Read&& read)
{
    const QString path = fuzzScratchFolder() + QStringLiteral("/input.tarvox");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        read(path);
    } catch (const std::exception&) {
    }
}
