// The Bake scene reader with an in-memory buffer resolver, as a plain input scene and as a project's,
// and what reads the document it admits by the indices the scene holds: transforms, digests and the
// objects description.
//
// Input: the scene's JSON text, a zero byte, then the bytes every buffer entry reads (cut or padded with
// zeros to the entry's byteLength), so that mutations of the binary part keep the scene readable.

#include "bake/model/helpers.h"
#include "bake/model/read_document.h"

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
    for (bool project : {false, true}) {
        const Bake::Result read = Bake::readDocument(input.scene, QString(), nullptr, reader, project);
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
