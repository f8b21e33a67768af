#pragma once

// A small Bake import scene (one triangle mesh shown by one Low object, two UV layers, a colour layer)
// that the document reader's and the scene file loader's tests edit case by case.

#include "bake/model/read_document.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMatrix4x4>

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

    Bake::Result read(const std::shared_ptr<std::atomic_bool>& cancel = {}) const
    {
        const QByteArray bytes = buffer;
        return Bake::readDocument(root, QString(), cancel, [bytes](const QJsonObject& entry) {
            return entry.value("id").toString() == QLatin1String("mesh-0") ? bytes : QByteArray();
        }, 0);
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

} // namespace BakeSceneFixture
