#pragma once

// Small lab documents for project round trips.

#include "bake/model/document.h"
#include "bake/model/layers.h"
#include "bake/model/project_io.h"
#include "geometry/geometry.h"
#include "geometry/object.h"
#include "paint/model/document_state.h"
#include "paint/model/preview_resources.h"
#include "project/snapshot.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>

#include <cstring>
#include <memory>

namespace ProjectTest {

// Two triangles over four vertices.
inline std::shared_ptr<Retopo::Geometry> quadGeometry(float scale = 1.0f)
{
    auto g = Retopo::makeGeometry();
    const QVector3D positions[] = {{0, 0, 0}, {2, 0, 0}, {2, 3, -1}, {0, 3, 5}};
    for (const QVector3D& p : positions) {
        g->vertices.push_back({p * scale, QVector3D(0, 0, 1)});
        g->bounds.extend(p * scale);
    }
    g->indices = {0, 1, 2, 0, 2, 3};
    g->edges = {0, 1, 1, 2, 2, 3, 3, 0};
    return g;
}

inline Retopo::Object sceneObject(const QString& id, const QString& role, std::shared_ptr<Retopo::Geometry> geometry)
{
    Retopo::Object object;
    object.id = id;
    object.name = id + QStringLiteral(" name");
    object.role = role;
    object.geometry = std::move(geometry);
    return object;
}

// One triangle of three float positions.
inline std::shared_ptr<const Bake::Mesh> bakeMesh()
{
    auto mesh = std::make_shared<Bake::Mesh>();
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh->data = QByteArray(reinterpret_cast<const char*>(positions), sizeof positions);
    mesh->views.insert(QStringLiteral("positions"), Bake::MeshView{0, 3, 3, QStringLiteral("float32")});
    mesh->entry = QJsonObject{{QStringLiteral("name"), QStringLiteral("tri")}};
    mesh->vertexCount = 3;
    mesh->cornerCount = 3;
    mesh->faceCount = 1;
    mesh->triangleCount = 1;
    return mesh;
}

inline Bake::Document::Object bakeObject(const QString& id, const QString& role, const QString& group,
                                         std::shared_ptr<const Bake::Mesh> mesh)
{
    Bake::Document::Object object;
    object.id = id;
    object.name = id;
    object.role = role;
    object.group = group;
    object.mesh = std::move(mesh);
    return object;
}

// A Bake scene with a Low and a High sharing one mesh, in group "g1" named "Body".
inline std::shared_ptr<Bake::Document> bakeDocument()
{
    auto document = std::make_shared<Bake::Document>();
    document->source = QJsonObject{{QStringLiteral("root"), QStringLiteral("/old/folder")},
                                   {QStringLiteral("groups"),
                                    QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("g1")},
                                                           {QStringLiteral("name"), QStringLiteral("Body")}}}}};
    document->settings = Bake::settingsJson();
    const auto mesh = bakeMesh();
    document->objects.push_back(bakeObject(QStringLiteral("low"), QStringLiteral("low"), QStringLiteral("g1"), mesh));
    document->objects.push_back(bakeObject(QStringLiteral("high"), QStringLiteral("high"), QStringLiteral("g1"), mesh));
    document->objects[0].customCage = QJsonArray{1, 2, 3};
    document->objects[0].hasAdaptiveCage = true;
    document->objects[0].adaptiveCage = QJsonArray{4};
    auto paint = std::make_shared<Bake::ProjectionPaint>();
    paint->encoded = QByteArray("BPP1-state");
    document->objects[0].projectionPaint = paint;
    document->groups = Bake::groupsFromObjects(*document);
    document->groups[0].cageMode = QStringLiteral("manual");
    document->groups[0].offset = 0.25;
    document->groups[0].rayDistance = 2.0;
    document->groups[0].status = QStringLiteral("ready");
    return document;
}

inline QImage filledImage(int width, int height, QImage::Format format, QRgb color)
{
    QImage image(width, height, format);
    image.fill(QColor::fromRgba(color));
    return image;
}

inline QByteArray pageOf(char value)
{
    return QByteArray(Paint::PageStore::pageBytes, value);
}

} // namespace ProjectTest
