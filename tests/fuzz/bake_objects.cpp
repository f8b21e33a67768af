// Bake import scenes turned into Retopo objects: the Bake document reader admits the scene, then the
// conversion reads its views by the indices the scene holds.
//
// Input: the scene's JSON text, a zero byte, then the bytes every buffer entry reads (cut or padded with
// zeros to the entry's byteLength), so that mutations of the binary part keep the scene readable.

#include "bake/model/read_document.h"
#include "meshio/bake_objects.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QJsonDocument json = QJsonDocument::fromJson(split < 0 ? input : input.left(split));
    if (!json.isObject())
        return 0;
    const QByteArray tail = split < 0 ? QByteArray() : input.mid(split + 1);

    constexpr double kMaxBuffer = 1 << 20;
    const Bake::BufferReader reader = [&tail](const QJsonObject& entry) {
        const double length = entry.value(QLatin1String("byteLength")).toDouble();
        if (!(length >= 1 && length <= kMaxBuffer))
            return QByteArray();
        QByteArray bytes = tail.left(qsizetype(length));
        bytes.append(QByteArray(qsizetype(length) - bytes.size(), '\0'));
        return bytes;
    };
    const Bake::Result read = Bake::readDocument(json.object(), QString(), nullptr, reader, 0);
    if (!read.document)
        return 0;
    // Both never throw; an exception escaping either is a finding.
    Retopo::objectsFromBakeDocument(*read.document, nullptr, false, {});
    Retopo::objectsFromBakeDocument(*read.document, nullptr, true, {});
    return 0;
}
