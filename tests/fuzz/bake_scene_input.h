#pragma once

// A Bake scene fuzz input: the scene's JSON text, a zero byte, then the bytes every buffer entry reads
// (cut or padded with zeros to the entry's byteLength), so that mutations of the binary part keep the
// scene readable.

#include "bake/model/read_document.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

struct BakeSceneInput {
    QJsonObject scene;
    QByteArray tail;
    bool valid = false;

    BakeSceneInput(const std::uint8_t* data, std::size_t size)
    {
        const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
        const qsizetype split = input.indexOf('\0');
        const QJsonDocument json = QJsonDocument::fromJson(split < 0 ? input : input.left(split));
        valid = json.isObject();
        scene = json.object();
        tail = split < 0 ? QByteArray() : input.mid(split + 1);
    }

    // Serves every buffer entry from the tail (at most 1 MiB each).
    Bake::BufferReader reader() const
    {
        constexpr double maxBuffer = 1 << 20;
        return [this](const QJsonObject& entry) {
            const double length = entry.value(QLatin1String("byteLength")).toDouble();
            if (!(length >= 1 && length <= maxBuffer))
                return QByteArray();
            QByteArray bytes = tail.left(qsizetype(length));
            bytes.append(QByteArray(qsizetype(length) - bytes.size(), '\0'));
            return bytes;
        };
    }
};
