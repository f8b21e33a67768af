#pragma once

// A stand-in for the UV lab behind the workspace's gateway, and the mesh documents it serves.

#include "uv/workspace_gateway.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <vector>

inline QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double value : values)
        array.append(value);
    return array;
}

// A mesh document of one quad object per id, each on a mesh of its own.
inline QJsonObject meshDocument(const QStringList& objectIds, const QJsonObject& extra = {})
{
    QJsonArray objects;
    QJsonArray meshes;
    for (const QString& id : objectIds) {
        objects.append(QJsonObject{{"id", id}, {"name", id}, {"meshId", id + "-mesh"}});
        meshes.append(QJsonObject{{"id", id + "-mesh"},
                                  {"positions", numbers({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})},
                                  {"faceOffsets", numbers({0, 4})},
                                  {"cornerVertices", numbers({0, 1, 2, 3})}});
    }
    QJsonObject document{{"format", "Tarvox_MeshDocument"}, {"version", 1}, {"objects", objects}, {"meshes", meshes}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        document.insert(it.key(), it.value());
    return document;
}

// The UV lab as the gateway sees it: answers every operation from its fields, at once or when told.
struct FakeUVLab {
    UV::WorkspaceGateway gateway;
    QJsonObject document;
    QJsonObject sceneState{{"revision", "7"}, {"objects", QJsonArray{QJsonObject{{"id", "a"}, {"locked", false}}}}};
    QJsonObject updateReply{{"revision", 8.0}};
    QHash<QString, QString> failures; // operation -> error text
    bool deferred = false;
    std::vector<std::function<void()>> waiting;
    QList<QPair<QString, QJsonObject>> requests;

    FakeUVLab()
    {
        gateway.requestHandler = [this](const QString& operation, const QJsonObject& parameters,
                                        UV::WorkspaceGateway::Reply reply, int) {
            requests.append({operation, parameters});
            QJsonObject result;
            if (operation == QLatin1String("exportDocument"))
                result = document;
            else if (operation == QLatin1String("sceneState"))
                result = sceneState;
            else if (operation == QLatin1String("updateDocument"))
                result = updateReply;
            const QString error = failures.value(operation);
            auto answer = [reply, result, error] { reply(error.isEmpty() ? result : QJsonObject(), error); };
            if (deferred)
                waiting.push_back(answer);
            else
                answer();
        };
    }
    QStringList operations() const
    {
        QStringList names;
        for (const auto& request : requests)
            names.append(request.first);
        return names;
    }
    QJsonObject last(const QString& operation) const
    {
        for (auto it = requests.crbegin(); it != requests.crend(); ++it)
            if (it->first == operation)
                return it->second;
        return {};
    }
};

