// Bake import scenes turned into Retopo objects: the Bake document reader admits the scene, then the
// conversion reads its views by the indices the scene holds.
//
// Input: the scene's JSON text, a zero byte, then the bytes every buffer entry reads (cut or padded with
// zeros to the entry's byteLength), so that mutations of the binary part keep the scene readable.

#include "bake/model/read_document.h"
#include "meshio/bake_objects.h"

#include "bake_scene_input.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const BakeSceneInput input(data, size);
    if (!input.valid)
        return 0;
    const Bake::BufferReader reader = input.reader();
    const Bake::Result read = Bake::readDocument(input.scene, QString(), nullptr, reader, 0);
    if (!read.document)
        return 0;
    // Both never throw; an exception escaping either is a finding.
    Retopo::objectsFromBakeDocument(*read.document, nullptr, false, {});
    Retopo::objectsFromBakeDocument(*read.document, nullptr, true, {});
    return 0;
}
