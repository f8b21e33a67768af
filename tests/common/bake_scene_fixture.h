#pragma once

// A small Bake import scene (one triangle mesh shown by one Low object, two UV layers, a colour layer)
// that the document reader's and the scene file loader's tests edit case by case.

#include "bake/model/read_document.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMatrix4x4>

#include <cmath>
#include <functional>
#include <vector>

namespace BakeSceneFixture {

// Appends a typed array to a mesh buffer the way the loaders do and describes it.
template <typename T>
void addView(QByteArray& buffer, QJsonObject& views, const QString& name, const std::vector<T>& values, int components,
             const QString& type)
{
    while (buffer.size() % 4)
        buffer.append('\0');
    const qsizetype offset = buffer.size();
    if (type == QLatin1String("uint8")) {
        for (T v : values)
            buffer.append(char(v));
    } else {
        buffer.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * 4));
    }
    views.insert(name, QJsonObject{{"byteOffset", offset},
                                   {"byteLength", buffer.size() - offset},
                                   {"componentType", type},
                                   {"componentCount", components},
                                   {"count", qsizetype(values.size()) / components}});
}

inline QJsonArray rowMajor(const QMatrix4x4& m)
{
    QJsonArray entries;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            entries.append(double(m(r, c)));
    return entries;
}

// One triangle mesh, shown by one Low object, with two UV layers and a colour layer.
struct Scene {
    QJsonObject root;
    QByteArray buffer;

    Scene()
    {
        QJsonObject views;
        addView<float>(buffer, views, "positions", {0, 0, 0, 1, 0, 0, 0, 1, 0}, 3, "float32");
        addView<std::uint32_t>(buffer, views, "cornerVertices", {0, 1, 2}, 1, "uint32");
        addView<float>(buffer, views, "cornerNormals", {0, 0, 1, 0, 0, 1, 0, 0, 1}, 3, "float32");
        addView<std::uint32_t>(buffer, views, "triangleCorners", {0, 1, 2}, 3, "uint32");
        addView<std::uint32_t>(buffer, views, "triangleFaces", {0}, 1, "uint32");
        addView<std::uint32_t>(buffer, views, "faceOffsets", {0, 3}, 1, "uint32");
        addView<std::uint32_t>(buffer, views, "faceMaterialSlots", {0}, 1, "uint32");
        addView<std::uint32_t>(buffer, views, "faceSmooth", {1}, 1, "uint8");
        addView<float>(buffer, views, "uv0", {0, 0, 1, 0, 0, 1}, 2, "float32");
        addView<float>(buffer, views, "uvDetail", {0.5f, 0.5f, 0.75f, 0.5f, 0.5f, 0.75f}, 2, "float32");
        addView<float>(buffer, views, "color0", {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1}, 4, "float32");
        QJsonObject mesh{{"id", "mesh-0"},
                         {"bufferId", "mesh-0"},
                         {"vertexCount", 3},
                         {"cornerCount", 3},
                         {"faceCount", 1},
                         {"triangleCount", 1},
                         {"views", views},
                         {"uvLayers", QJsonArray{QJsonObject{{"name", "UVMap"}, {"view", "uv0"}, {"active", false}},
                                                 QJsonObject{{"name", "Detail"}, {"view", "uvDetail"}, {"active", true}}}},
                         {"colorLayers", QJsonArray{QJsonObject{{"name", "Color"}, {"view", "color0"}}}}};
        QMatrix4x4 matrix;
        matrix.translate(1, 2, 3);
        matrix.scale(-1, 2, 1);
        QJsonObject object{{"id", "mesh-0"},
                           {"meshId", "mesh-0"},
                           {"name", "Box_low"},
                           {"role", "low"},
                           {"group", "box"},
                           {"matrix", rowMajor(matrix)},
                           {"materials", QJsonArray{"material-0", QJsonObject{{"id", "material-1"}, {"name", "Changed"}}}}};
        root = QJsonObject{{"format", "Tarvox_BakeFiles"},
                           {"version", 1},
                           {"id", "/models/box.fbx"},
                           {"coordinates", QJsonObject{{"metersPerUnit", 1}}},
                           {"materials", QJsonArray{}},
                           {"meshes", QJsonArray{mesh}},
                           {"objects", QJsonArray{object}},
                           {"buffers", QJsonArray{QJsonObject{{"id", "mesh-0"}, {"byteLength", buffer.size()}}}}};
    }

    Bake::Result read(const std::shared_ptr<std::atomic_bool>& cancel = {}, bool project = false) const
    {
        const QByteArray bytes = buffer;
        return Bake::readDocument(root, QString(), cancel, [bytes](const QJsonObject& entry) {
            return entry.value("id").toString() == QLatin1String("mesh-0") ? bytes : QByteArray();
        }, project);
    }

    // Edits one key of the first entry of a root array.
    void editFirst(const char* array, const std::function<void(QJsonObject&)>& edit)
    {
        QJsonArray entries = root.value(array).toArray();
        QJsonObject first = entries.at(0).toObject();
        edit(first);
        entries.replace(0, first);
        root.insert(array, entries);
    }

    void editView(const char* view, const std::function<void(QJsonObject&)>& edit)
    {
        editFirst("meshes", [&](QJsonObject& mesh) {
            QJsonObject views = mesh.value("views").toObject();
            QJsonObject descriptor = views.value(view).toObject();
            edit(descriptor);
            views.insert(view, descriptor);
            mesh.insert("views", views);
        });
    }
};

// A mesh of `triangles` triangles in a fan around vertex 0 (one face each), with every view the
// document reader requires and, when `uv` is set, a UV layer. Built by reading a scene, so that it is
// exactly what the reader accepts.
inline QJsonObject fanMesh(QByteArray& buffer, int triangles, bool uv)
{
    QJsonObject views;
    std::vector<float> positions{0, 0, 0};
    std::vector<float> normals, uvs;
    std::vector<std::uint32_t> cornerVertices, triangleCorners, triangleFaces, faceOffsets, materialSlots;
    std::vector<std::uint32_t> smooth;
    for (int i = 0; i <= triangles; ++i) {
        const float angle = 0.5f * float(i);
        positions.insert(positions.end(), {std::cos(angle), std::sin(angle), 0.1f * float(i % 2)});
    }
    for (int t = 0; t < triangles; ++t) {
        faceOffsets.push_back(std::uint32_t(3 * t));
        for (std::uint32_t v : {0u, std::uint32_t(t + 1), std::uint32_t(t + 2)}) {
            cornerVertices.push_back(v);
            normals.insert(normals.end(), {0, 0, 1});
            uvs.insert(uvs.end(), {positions[3 * v] * 0.5f + 0.5f, positions[3 * v + 1] * 0.5f + 0.5f});
        }
        triangleCorners.insert(triangleCorners.end(), {std::uint32_t(3 * t), std::uint32_t(3 * t + 1), std::uint32_t(3 * t + 2)});
        triangleFaces.push_back(std::uint32_t(t));
        materialSlots.push_back(0);
        smooth.push_back(1);
    }
    faceOffsets.push_back(std::uint32_t(3 * triangles));
    addView<float>(buffer, views, "positions", positions, 3, "float32");
    addView<std::uint32_t>(buffer, views, "cornerVertices", cornerVertices, 1, "uint32");
    addView<float>(buffer, views, "cornerNormals", normals, 3, "float32");
    addView<std::uint32_t>(buffer, views, "triangleCorners", triangleCorners, 3, "uint32");
    addView<std::uint32_t>(buffer, views, "triangleFaces", triangleFaces, 1, "uint32");
    addView<std::uint32_t>(buffer, views, "faceOffsets", faceOffsets, 1, "uint32");
    addView<std::uint32_t>(buffer, views, "faceMaterialSlots", materialSlots, 1, "uint32");
    addView<std::uint32_t>(buffer, views, "faceSmooth", smooth, 1, "uint8");
    if (uv)
        addView<float>(buffer, views, "uv0", uvs, 2, "float32");
    QJsonObject mesh{{"vertexCount", triangles + 2},
                     {"cornerCount", 3 * triangles},
                     {"faceCount", triangles},
                     {"triangleCount", triangles},
                     {"views", views}};
    if (uv)
        mesh.insert("uvLayers", QJsonArray{QJsonObject{{"view", "uv0"}}});
    return mesh;
}

// A one-triangle mesh as the document reader makes it, without UV.
inline std::shared_ptr<const Bake::Mesh> triangleMesh()
{
    QByteArray buffer;
    QJsonObject mesh = fanMesh(buffer, 1, false);
    mesh.insert("id", "m");
    mesh.insert("bufferId", "b");
    const QJsonObject root{{"format", "Tarvox_BakeFiles"},
                           {"version", 1},
                           {"buffers", QJsonArray{QJsonObject{{"id", "b"}, {"byteLength", buffer.size()}}}},
                           {"meshes", QJsonArray{mesh}},
                           {"objects", QJsonArray{QJsonObject{{"id", "o"}, {"name", "o"}, {"role", "high"}, {"group", "g"},
                                                              {"meshId", "m"}, {"matrix", rowMajor(QMatrix4x4())}}}}};
    const Bake::Result read = Bake::readDocument(root, QString(), nullptr, [buffer](const QJsonObject&) { return buffer; }, false);
    return read.document ? read.document->objects.at(0).mesh : nullptr;
}

} // namespace BakeSceneFixture
