#include "project/bake_scene.h"

#include "bake/model/cleanup.h"
#include "bake/model/project_io.h"
#include "bake/model/read_document.h"
#include "bake/model/settings.h"
#include "geometry/transforms.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <new>

namespace TarvoxProject {

namespace {

QJsonObject meshEntry(const Bake::Mesh& mesh, const QString& id)
{
    QJsonObject entry = mesh.entry;
    entry.insert(QStringLiteral("id"), id);
    entry.insert(QStringLiteral("bufferId"), id);
    entry.insert(QStringLiteral("vertexCount"), double(mesh.vertexCount));
    entry.insert(QStringLiteral("cornerCount"), double(mesh.cornerCount));
    entry.insert(QStringLiteral("faceCount"), double(mesh.faceCount));
    entry.insert(QStringLiteral("triangleCount"), double(mesh.triangleCount));
    QJsonObject views;
    for (auto it = mesh.views.constBegin(); it != mesh.views.constEnd(); ++it) {
        const Bake::MeshView& view = it.value();
        const qint64 size = view.componentType == QLatin1String("uint8") ? 1 : 4;
        views.insert(it.key(), QJsonObject{{QStringLiteral("byteOffset"), double(view.byteOffset)},
                                           {QStringLiteral("byteLength"), double(view.count * view.componentCount * size)},
                                           {QStringLiteral("componentType"), view.componentType},
                                           {QStringLiteral("componentCount"), view.componentCount},
                                           {QStringLiteral("count"), double(view.count)}});
    }
    entry.insert(QStringLiteral("views"), views);
    return entry;
}

QJsonObject objectEntry(const Bake::Document::Object& object, const QString& meshId)
{
    QJsonObject entry{{QStringLiteral("id"), object.id},
                      {QStringLiteral("name"), object.name},
                      {QStringLiteral("role"), object.role},
                      {QStringLiteral("group"), object.group},
                      {QStringLiteral("visible"), object.visible},
                      {QStringLiteral("matrix"), Retopo::matrixToJson(object.matrix)},
                      {QStringLiteral("materials"), object.materials},
                      {QStringLiteral("customCage"), object.customCageJson()},
                      {QStringLiteral("projectionPaint"),
                       object.projectionPaint ? QString::fromLatin1(object.projectionPaint->write().toBase64())
                                              : QString()},
                      {QStringLiteral("meshId"), meshId}};
    if (object.adaptiveCageWeights)
        entry.insert(QStringLiteral("adaptiveCage"), object.adaptiveCageJson());
    return entry;
}

double cageNumber(const QJsonObject& element, const char* key)
{
    const QJsonValue value = element.value(QLatin1String(key));
    const double number = value.toDouble();
    require(value.isDouble() && std::isfinite(number) && std::abs(number) <= 1000000.0, "Invalid cage setting");
    return number;
}

} // namespace

QJsonValue writeScene(Writer& writer, const std::shared_ptr<Bake::Document>& document, const CancelFlag& cancel)
{
    QJsonObject input = document->source;
    QJsonArray meshes;
    QJsonArray buffers;
    QJsonArray objects;
    QHash<const Bake::Mesh*, QString> meshIds;
    for (const Bake::Document::Object& object : document->objects) {
        throwIfCanceled(cancel);
        const Bake::Mesh* mesh = object.mesh.get();
        require(mesh != nullptr, "Missing Bake object mesh");
        auto known = meshIds.constFind(mesh);
        if (known == meshIds.constEnd()) {
            const QString id = QString::number(meshIds.size());
            known = meshIds.insert(mesh, id);
            meshes.append(meshEntry(*mesh, id));
            buffers.append(QJsonObject{{QStringLiteral("id"), id},
                                       {QStringLiteral("byteLength"), double(mesh->data.size())},
                                       {QStringLiteral("data"), writer.writeBlob(mesh->data)}});
        }
        objects.append(objectEntry(object, known.value()));
    }
    input.insert(QStringLiteral("format"), QStringLiteral("Tarvox_BakeFiles"));
    input.insert(QStringLiteral("version"), 1);
    input.insert(QStringLiteral("coordinates"), QJsonObject{{QStringLiteral("metersPerUnit"), 1}});
    input.insert(QStringLiteral("meshes"), meshes);
    input.insert(QStringLiteral("buffers"), buffers);
    input.insert(QStringLiteral("objects"), objects);
    input.remove(QStringLiteral("root"));
    input = Bake::externalizeMaterialImages(input, [&](QByteArrayView bytes) {
        throwIfCanceled(cancel);
        return writer.writeBlob(bytes.toByteArray());
    });

    QJsonArray groups;
    for (const Bake::Group& group : document->groups)
        groups.append(Bake::cageJson(group));
    const QJsonObject section{{QStringLiteral("input"), input},
                              {QStringLiteral("settings"), document->settings},
                              {QStringLiteral("groups"), groups}};
    return writer.pack(section, 0);
}

std::shared_ptr<Bake::Document> readScene(Reader& reader, const QJsonValue& stored, const QString& path,
                                          const CancelFlag& cancel)
{
    const QJsonObject section = reader.unpack(stored, 0).toObject();
    const QJsonObject input =
        Bake::readMaterialResources(section.value(QLatin1String("input")).toObject(), [&](const QJsonObject& reference) {
            throwIfCanceled(cancel);
            return reader.readBlob(reference);
        });
    Bake::Result read = Bake::readDocument(
        input, QString(), cancel,
        [&](const QJsonObject& buffer) { return reader.readBlob(buffer.value(QLatin1String("data")).toObject()); }, 1);
    // The Bake reader turns every exception into its message; running out of memory is not a fault
    // of the scene and is reported as such by the project reader.
    if (read.message == QLatin1String(std::bad_alloc().what()))
        throw std::bad_alloc();
    if (!read.message.isEmpty())
        throw std::runtime_error(read.message.toStdString());
    require(read.document != nullptr, "Invalid Bake scene");
    std::shared_ptr<Bake::Document> document = read.document;
    document->path = path;
    document->settings = Bake::readSettings(section.value(QLatin1String("settings")).toObject());

    std::vector<bool> matched(document->groups.size(), false);
    std::size_t matchedCount = 0;
    for (const QJsonValue& value : section.value(QLatin1String("groups")).toArray()) {
        throwIfCanceled(cancel);
        const QJsonObject element = value.toObject();
        const QString id = element.value(QLatin1String("id")).toString();
        const QString name = element.value(QLatin1String("name")).toString();
        // Ids are unique where names need not be, so a group is found by its id when it has one.
        std::size_t found = document->groups.size();
        if (!id.isEmpty())
            for (std::size_t i = 0; i < document->groups.size() && found == document->groups.size(); ++i)
                if (document->groups[i].id == id)
                    found = i;
        if (found == document->groups.size())
            for (std::size_t i = 0; i < document->groups.size() && found == document->groups.size(); ++i)
                if (document->groups[i].name == name)
                    found = i;
        require(found < document->groups.size() && !matched[found], "Invalid Bake group");
        matched[found] = true;
        ++matchedCount;

        Bake::Group& group = document->groups[found];
        // The stored id is kept when it names no other group; else the group keeps its new id.
        if (!id.isEmpty()) {
            const Bake::Group* other = document->groupWithId(id);
            if (!other || other == &group)
                group.id = id;
        }
        group.bevel = Bake::readBevelSettings(element.value(QLatin1String("bevel")).toObject());
        const QString sourceMode = element.value(QLatin1String("sourceMode")).toString(QStringLiteral("high"));
        require(sourceMode == QLatin1String("high") || sourceMode == QLatin1String("self"), "Invalid Bake source mode");
        group.sourceMode = sourceMode;
        const QString mode = element.value(QLatin1String("mode")).toString();
        require(mode == QLatin1String("auto") || mode == QLatin1String("manual"), "Unknown cage mode");
        group.mode = mode;
        group.offset = cageNumber(element, "offset");
        group.minOffset = cageNumber(element, "minOffset");
        group.rayDistance = cageNumber(element, "rayDistance");
        require(group.rayDistance >= 0.0, "Invalid ray distance");
        group.enabled = element.value(QLatin1String("enabled")).toBool(false);
        group.status = element.value(QLatin1String("status")).toString();
        group.reason = element.value(QLatin1String("reason")).toString();
        group.coverage = element.value(QLatin1String("coverage")).toDouble(0.0);
    }
    require(matchedCount == document->groups.size(), "Missing Bake group state");
    return document;
}

} // namespace TarvoxProject
