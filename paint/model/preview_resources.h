#pragma once

// What the paint lab's preview draws with besides the document: mesh maps, per-tile Bake maps,
// normal-map decoders and the environment with its sky settings.

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QMatrix4x4>
#include <QString>

#include <array>

namespace Paint {

struct PreviewResources {
    struct TileMap {
        QImage image;
        QMatrix4x4 worldNormalToNative;
        bool hasDecoder = false;
    };

    QHash<QString, QImage> meshMaps;
    QHash<QString, QMatrix4x4> normalDecoders;
    QMap<int, QMap<QString, TileMap>> tileMaps; // tile -> slot -> map
    QImage environment;
    float brightness = 1.0f;
    float rotation = 0.0f;
    float elevation = 0.0f;
    float cutoff = 0.5f;
    bool backdrop = false;
    QString name = QStringLiteral("Studio");
    std::array<float, 3> normalFlip{1.0f, 1.0f, 1.0f};

    // Checks the resources against their budgets; throws with the first violation.
    void load(bool strict) const;
};

// "^[a-z][a-z0-9_]{0,63}\z"
bool isValidMeshMapId(const QString& id);
// `paintGrouping` of a kept Bake input: "by_material" (also when absent), "by_object" or "single".
// Throws "Invalid Paint source grouping".
QString parseSourceGrouping(const QJsonObject& input);

} // namespace Paint
