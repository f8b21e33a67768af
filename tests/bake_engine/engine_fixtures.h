#pragma once

// Small Bake documents and rasters built in memory for the engine's tests.

#include "bake/model/document.h"
#include "bake/model/settings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QVector4D>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace EngineFixtures {

// The application object whose folder the denoiser runtime is looked for in.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "tests_bake_engine";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

inline std::string errorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// A mesh of one triangle with the views a bake reads; `uv` false leaves it without a UV layer.
inline std::shared_ptr<const Bake::Mesh> triangleMesh(bool uv = true, float offset = 0.0f)
{
    auto mesh = std::make_shared<Bake::Mesh>();
    const float positions[9] = {offset, 0, 0, offset + 1, 0, 0, offset, 1, 0};
    const std::uint32_t corners[3] = {0, 1, 2};
    mesh->data.append(reinterpret_cast<const char*>(positions), sizeof positions);
    mesh->data.append(reinterpret_cast<const char*>(corners), sizeof corners);
    mesh->data.append(reinterpret_cast<const char*>(corners), sizeof corners);
    mesh->views.insert("positions", Bake::MeshView{0, 3, 3, "float32"});
    mesh->views.insert("cornerVertices", Bake::MeshView{36, 3, 1, "uint32"});
    mesh->views.insert("triangleCorners", Bake::MeshView{48, 1, 3, "uint32"});
    mesh->vertexCount = 3;
    mesh->cornerCount = 3;
    mesh->faceCount = 1;
    mesh->triangleCount = 1;
    if (uv)
        mesh->uvView = "uv0";
    return mesh;
}

inline Bake::Document::Object object(const QString& name, const QString& role, const QString& group,
                                     std::shared_ptr<const Bake::Mesh> mesh = triangleMesh())
{
    Bake::Document::Object o;
    o.id = name;
    o.name = name;
    o.role = role;
    o.group = group;
    o.mesh = std::move(mesh);
    o.boundsMin = QVector3D(0, 0, 0);
    o.boundsMax = QVector3D(1, 1, 0);
    return o;
}

inline Bake::Document::Group group(const QString& name, bool enabled = true, const QString& sourceMode = "high")
{
    Bake::Document::Group g;
    g.id = name;
    g.name = name;
    g.enabled = enabled;
    g.sourceMode = sourceMode;
    return g;
}

// The default maps with only the given ids enabled.
inline QJsonArray mapsEnabling(const QStringList& ids)
{
    QJsonArray maps;
    for (const QJsonValue& value : Bake::settingsJson().value("maps").toArray()) {
        QJsonObject map = value.toObject();
        map.insert("enabled", ids.contains(map.value("id").toString()));
        maps.append(map);
    }
    return maps;
}

// One complete High/Low group "g" baking `maps` at 64 x 64, final quality.
inline std::shared_ptr<Bake::Document> pairDocument(const QStringList& maps = {"normal_base"})
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = Bake::settingsJson();
    document->settings.insert("resolution", 64);
    document->settings.insert("quality", "final");
    document->settings.insert("maps", mapsEnabling(maps));
    document->objects.push_back(object("high", "high", "g"));
    document->objects.push_back(object("low", "low", "g"));
    document->groups.push_back(group("g"));
    document->boundsMin = QVector3D(0, 0, 0);
    document->boundsMax = QVector3D(1, 1, 0);
    return document;
}

inline QJsonObject mapEntry(const QJsonObject& settings, const QString& id)
{
    for (const QJsonValue& value : settings.value("maps").toArray())
        if (value.toObject().value("id").toString() == id)
            return value.toObject();
    return {};
}

inline void setMapOption(QJsonObject& settings, const QString& id, const QString& key, const QJsonValue& value)
{
    QJsonArray maps = settings.value("maps").toArray();
    for (qsizetype i = 0; i < maps.size(); ++i) {
        QJsonObject map = maps.at(i).toObject();
        if (map.value("id").toString() == id) {
            map.insert(key, value);
            maps.replace(i, map);
        }
    }
    settings.insert("maps", maps);
}

} // namespace EngineFixtures
