// The Retopo scene reader over any JSON text. Entries that would load a mesh source from a file are
// refused here, so that fuzzing never opens paths named by its input: what remains are embedded
// documents, empty meshes, retained surfaces and deferred references (which are only recorded).

#include "meshio/retopo_scene.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

// Mirrors the reader's choice of branch: an entry that is neither a retained surface, a deferred
// reference nor an empty mesh loads its source, which must then be an embedded document.
bool readsOnlyItself(const QJsonObject& scene)
{
    const QJsonObject embedded = scene.value(QLatin1String("embedded")).toObject();
    for (const QJsonValue& value : scene.value(QLatin1String("objects")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QLatin1String("retopoSurface")).isObject()
            || entry.value(QLatin1String("deferredReference")).toBool()
            || entry.value(QLatin1String("emptyMesh")).toBool())
            continue;
        if (!embedded.contains(entry.value(QLatin1String("source")).toString()))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document.isObject() || !readsOnlyItself(document.object()))
        return 0;
    // The reader reports every failure in its result; an exception escaping it is a finding.
    const Retopo::Result result = Retopo::readRetopoScene(document.object(), nullptr);
    Retopo::writeRetopoScene(result.objects);
    return 0;
}
