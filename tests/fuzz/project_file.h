#pragma once

// Hands a fuzz input to a reader that opens files by path: the bytes go to one scratch file of this
// process, and the reader's exceptions are swallowed (they are how it reports bad input). The scratch
// folder names this process; the first use removes those that ended (or crashed) runs left behind.
//
// Every block and the catalogue carry a SHA-256 digest, so a mutated block or catalogue would never
// get past its digest check. Before the reader sees an input, its digests are recomputed for the
// bytes as they are: the mutation then reaches the catalogue parser and the block decoders. The
// replay of a seed corpus takes the same step, so a crash input found here crashes there too.

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/run_folders.h"
#include "project/store/container.h"
#include "project/store/sha256.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include <unistd.h>

inline QString fuzzScratchFolder()
{
    static const QTemporaryDir folder = [] {
        const QString prefix = QStringLiteral("tarvox-fuzz-");
        Platform::removeFoldersOfEndedRuns(QDir::tempPath(), prefix);
        // Earlier runs named their folder by the process id alone ("tarvox-fuzz-<pid>").
        const QDir temporary(QDir::tempPath());
        for (const QString& name : temporary.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks)) {
            bool number = false;
            const qint64 pid = QStringView(name).mid(prefix.size()).toLongLong(&number);
            const QString path = temporary.filePath(name);
            if (number && pid > 0 && name == prefix + QString::number(pid) && QFileInfo(path).ownerId() == ::geteuid()
                && Platform::processStatus(pid) == Platform::ProcessStatus::Ended)
                Platform::removeTreeNoFollow(path);
        }
        return QTemporaryDir(QDir::tempPath() + QLatin1Char('/')
                             + Platform::runFolderPrefix(prefix, QCoreApplication::applicationPid())
                             + QStringLiteral("XXXXXX"));
    }();
    return folder.path();
}

// The decoded bytes of a block entry as the reader would decode them, or a null array when the
// entry does not describe a block of the file the reader would decode.
inline QByteArray fuzzBlockBytes(const QByteArray& file, qint64 catalogOffset, const QJsonObject& entry)
{
    bool ok[3] = {false, false, false};
    const qint64 offset = entry.value(QLatin1String("offset")).toString().toLongLong(&ok[0], 10);
    const qint64 stored = entry.value(QLatin1String("stored")).toString().toLongLong(&ok[1], 10);
    const qint64 decoded = entry.value(QLatin1String("decoded")).toString().toLongLong(&ok[2], 10);
    if (!ok[0] || !ok[1] || !ok[2] || offset < TarvoxProject::headerSize || stored < 1 || decoded < 1
        || stored > TarvoxProject::maxBlockStored || decoded > TarvoxProject::maxBlockDecoded
        || offset > catalogOffset || stored > catalogOffset - offset)
        return {};
    const QByteArray bytes = file.mid(qsizetype(offset), qsizetype(stored));
    const QString codec = entry.value(QLatin1String("codec")).toString();
    if (codec == QLatin1String("raw"))
        return bytes;
    if (codec != QLatin1String("zstd"))
        return {};
    QByteArray out(qsizetype(decoded), Qt::Uninitialized);
    const std::size_t size = ZSTD_decompress(out.data(), std::size_t(out.size()), bytes.constData(), std::size_t(bytes.size()));
    if (ZSTD_isError(size) || qint64(size) != decoded)
        return {};
    return out;
}

// The input with every block digest and the catalogue digest recomputed. Inputs without a header
// or whose catalogue does not decode keep their bytes (only the header digest is refreshed where
// the catalogue's place is known).
inline QByteArray withFuzzDigests(QByteArray file)
{
    if (file.size() < TarvoxProject::headerSize || !file.startsWith(QByteArrayView("TARVOX\r\n")))
        return file;
    const quint64 offset = qFromLittleEndian<quint64>(file.constData() + 16);
    if (offset < quint64(TarvoxProject::headerSize) || offset > quint64(file.size()))
        return file;
    const qsizetype catalogOffset = qsizetype(offset);

    // Edited as JSON, which is what the reader makes of the catalogue too.
    // A catalogue that does not decode cleanly is left to the reader to refuse: Qt's conversion of
    // a partly decoded item is not safe.
    QCborParserError error;
    const QCborValue catalog = QCborValue::fromCbor(file.mid(catalogOffset), &error);
    if (error.error == QCborError::NoError && catalog.isMap()) {
        QJsonObject map = catalog.toMap().toJsonObject();
        QJsonArray blocks = map.value(QLatin1String("blocks")).toArray();
        bool changed = false;
        for (qsizetype i = 0; i < blocks.size() && i < TarvoxProject::maxBlocks; ++i) {
            QJsonObject entry = blocks.at(i).toObject();
            const QByteArray bytes = fuzzBlockBytes(file, catalogOffset, entry);
            if (bytes.isNull())
                continue;
            const QString digest = QString::fromLatin1(TarvoxProject::sha256(bytes).toHex());
            if (entry.value(QLatin1String("sha256")).toString() == digest)
                continue;
            entry.insert(QLatin1String("sha256"), digest);
            blocks.replace(i, entry);
            changed = true;
        }
        if (changed) {
            map.insert(QLatin1String("blocks"), blocks);
            const QByteArray cbor = QCborValue::fromJsonValue(map).toCbor();
            file = file.left(catalogOffset) + cbor;
            qToLittleEndian<quint64>(quint64(cbor.size()), file.data() + 24);
        }
    }
    const quint64 length = qFromLittleEndian<quint64>(file.constData() + 24);
    if (length <= quint64(file.size() - catalogOffset)) {
        const QByteArray digest = TarvoxProject::sha256(QByteArrayView(file.constData() + catalogOffset, qsizetype(length)));
        std::memcpy(file.data() + 32, digest.constData(), 32);
    }
    return file;
}

template <typename Read>
void readFuzzProject(const std::uint8_t* data, std::size_t size, Read&& read)
{
    const QString path = fuzzScratchFolder() + QStringLiteral("/input.tarvox");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(withFuzzDigests(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
    }
    try {
        read(path);
    } catch (const std::exception&) {
    }
}
