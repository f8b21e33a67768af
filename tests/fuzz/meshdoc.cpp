// The mesh document reader over any JSON text, read both as a reference and as an editable target.

#include "meshio/mesh_document.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    // The reader reports every failure in its result; an exception escaping it is a finding.
    Retopo::readMeshDocument(document.object(), QStringLiteral("reference"), nullptr);
    Retopo::readMeshDocument(document.object(), QStringLiteral("target"), nullptr);
    return 0;
}
