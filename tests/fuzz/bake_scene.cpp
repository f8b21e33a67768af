// The Bake scene reader with an in-memory buffer resolver, as a plain input scene and as a project's,
// and what reads the document it admits by the indices the scene holds: transforms, digests and the
// objects description.
//
// Input: the scene's JSON text, a zero byte, then the bytes every buffer entry reads (cut or padded with
// zeros to the entry's byteLength), so that mutations of the binary part keep the scene readable.

#include "bake/model/helpers.h"
#include "bake/model/read_document.h"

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
    for (bool project : {false, true}) {
        const Bake::Result read = Bake::readDocument(json.object(), QString(), nullptr, reader, project);
        if (!read.document)
            continue;
        const Bake::Document& document = *read.document;
        Bake::lowTopologyDigest(document);
        Bake::lowUvDigest(document);
        document.lowDomainDigest();
        Bake::objectsJson(document);
        for (const Bake::Document::Object& object : document.objects)
            for (std::uint32_t corner = 0; corner < object.mesh->cornerCount && corner < 64; ++corner) {
                object.worldCornerPosition(corner);
                object.cornerCageVector(corner);
                object.cornerCageWeight(corner);
            }
    }
    return 0;
}
