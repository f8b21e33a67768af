#pragma once

// Small lab documents for project round trips.

#include "bake/model/cleanup.h"
#include "bake/model/document.h"
#include "bake/model/settings.h"
#include "bake_scene_fixture.h"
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

// One triangle with every view a Bake mesh needs.
inline std::shared_ptr<const Bake::Mesh> bakeMesh()
{
    return BakeSceneFixture::triangleMesh();
}

// The smallest cleanup payload that reads back: 16 x 16 pixels, one original map.
inline std::shared_ptr<Bake::Cleanup> bakeCleanup()
{
    auto cleanup = std::make_shared<Bake::Cleanup>();
    cleanup->width = 16;
    cleanup->height = 16;
    cleanup->lowTopologyDigest = QByteArray(32, 'd');
    QImage normal(16, 16, QImage::Format_RGBA8888);
    normal.fill(QColor(128, 128, 255));
    cleanup->originals.insert(QStringLiteral("normal_base"), normal);
    return cleanup;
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
    document->objects[1].customCage = std::make_shared<std::vector<QVector3D>>(
        std::vector<QVector3D>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    document->objects[0].adaptiveCageWeights = std::make_shared<std::vector<float>>(std::vector<float>{0.25f, 0.5f, 1.0f});
    auto paint = std::make_shared<Bake::ProjectionPaint>();
    paint->topologyDigest = Bake::meshTopologyDigest(*mesh);
    paint->minimum = -0.5f;
    document->objects[0].projectionPaint = paint;
    Bake::Document::Group group;
    group.id = QStringLiteral("g1");
    group.name = QStringLiteral("g1");
    document->groups.push_back(group);
    document->groups[0].mode = QStringLiteral("manual");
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
