#pragma once

// Small High/Low pairs baked end to end, and what the tests read back from their maps.

#include "bake/engine/driver.h"
#include "bake/model/settings.h"

#include "bake_ray_fixtures.h"

#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace BakePairFixture {

using namespace BakeRayFixture;

// A cube of half size `half` around the origin whose six faces sit in a 3 x 2 grid of UV cells; hard
// (face) or soft (corner direction) normals.
inline MeshData uvCube(float half, bool soft)
{
    MeshData data = box(QVector3D(-half, -half, -half), QVector3D(half, half, half));
    const QVector2D cell[4] = {QVector2D(0.05f, 0.05f), QVector2D(0.95f, 0.05f), QVector2D(0.95f, 0.95f),
                               QVector2D(0.05f, 0.95f)};
    for (std::size_t t = 0; t < data.triangles.size(); ++t) {
        const int face = int(t / 2);
        const QVector2D origin(float(face % 3) / 3.0f, float(face / 3) / 2.0f);
        const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int k = 0; k < 3; ++k) {
            const QVector2D c = cell[corners[t % 2][k]];
            data.uvs.push_back(origin + QVector2D(c.x() / 3.0f, c.y() / 2.0f));
        }
    }
    if (soft)
        for (const QVector3D& p : data.positions)
            data.normals.push_back(p.normalized());
    return data;
}

// The unit square as two triangles at z = 0, facing +z, positions equal to UVs.
inline MeshData square()
{
    return uvTriangles({{QVector2D(0, 0), QVector2D(1, 0), QVector2D(1, 1)},
                        {QVector2D(0, 0), QVector2D(1, 1), QVector2D(0, 1)}});
}

// The default maps with the given ids enabled, AO without the denoiser and with few rays.
inline QJsonArray mapsEnabling(const QStringList& ids, int rays = 8)
{
    QJsonArray maps;
    for (const QJsonValue& value : Bake::settingsJson().value("maps").toArray()) {
        QJsonObject map = value.toObject();
        map.insert("enabled", ids.contains(map.value("id").toString()));
        map.insert("denoise", false);
        map.insert("rays", rays);
        if (map.value("id").toString() == "height") {
            // Wide enough for the small spheres' 0.02 gap.
            map.insert("positiveDistance", 0.05);
            map.insert("negativeDistance", 0.05);
        }
        maps.append(map);
    }
    return maps;
}

struct Pair {
    MeshData low;
    MeshData high;
    QMatrix4x4 lowMatrix;
    QMatrix4x4 highMatrix;
    double offset = 0.1;
};

inline std::shared_ptr<Bake::Document> pairDocument(const Pair& pair, const QStringList& maps, int size = 32,
                                                    int samples = 1)
{
    auto document = std::make_shared<Bake::Document>();
    document->settings = Bake::settingsJson();
    document->settings.insert("resolution", size);
    document->settings.insert("samples", samples);
    document->settings.insert("quality", "final");
    document->settings.insert("backend", "cpu");
    document->settings.insert("cpuWorkers", 1);
    document->settings.insert("maps", mapsEnabling(maps));
    document->groups.push_back(makeGroup("g"));
    document->groups.back().offset = pair.offset;
    document->objects.push_back(makeObject("high", "high", "g", makeMesh(pair.high), pair.highMatrix));
    document->objects.push_back(makeObject("low", "low", "g", makeMesh(pair.low), pair.lowMatrix));
    for (const Bake::Document::Object& object : document->objects)
        for (int k = 0; k < 3; ++k) {
            document->boundsMin[k] = std::min(document->boundsMin[k], object.boundsMin[k]);
            document->boundsMax[k] = std::max(document->boundsMax[k], object.boundsMax[k]);
        }
    return document;
}

inline Pair cubePair(bool softLow)
{
    return Pair{uvCube(0.5f, softLow), uvCube(0.5f, false), {}, {}, 0.1};
}

inline Pair spherePair()
{
    return Pair{sphere(8, 16, 0.48f), sphere(24, 48, 0.5f), {}, {}, 0.08};
}

inline QMatrix4x4 mirrorX()
{
    QMatrix4x4 m;
    m.scale(-1.0f, 1.0f, 1.0f);
    return m;
}

inline QMatrix4x4 lifted(float z)
{
    QMatrix4x4 m;
    m.translate(0.0f, 0.0f, z);
    return m;
}

// The height of the ridge High above the unit square at (u, v).
inline float ridgeHeight(float u, float v)
{
    return 0.01f + 0.15f * std::min(u, 1.0f - u) + 0.05f * v;
}

// A square High with a block standing on it over a square Low: the block occludes its surroundings.
inline Pair blockPair()
{
    MeshData high = square();
    MeshData block = box(QVector3D(0.35f, 0.35f, 0.0f), QVector3D(0.65f, 0.65f, 0.3f));
    const std::uint32_t base = std::uint32_t(high.positions.size());
    for (const QVector3D& p : block.positions)
        high.positions.push_back(p);
    for (auto t : block.triangles)
        high.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
    high.uvs.clear();
    return Pair{square(), high, {}, lifted(0.01f), 0.5};
}

// A High whose two halves rise towards a ridge along v at u = 0.5 and both lean up towards v = 1, with
// UVs of its own, over the unit square Low: the tangent-space normals of the left half lean towards -u,
// those of the right half towards +u, and both towards -v.
inline Pair ridgePair()
{
    MeshData high = uvTriangles({{QVector2D(0, 0), QVector2D(0.5f, 0), QVector2D(0.5f, 1)},
                                 {QVector2D(0, 0), QVector2D(0.5f, 1), QVector2D(0, 1)},
                                 {QVector2D(0.5f, 0), QVector2D(1, 0), QVector2D(1, 1)},
                                 {QVector2D(0.5f, 0), QVector2D(1, 1), QVector2D(0.5f, 1)}});
    for (QVector3D& p : high.positions)
        p.setZ(ridgeHeight(p.x(), p.y()));
    return Pair{square(), high, {}, {}, 0.3};
}

struct BakeRun {
    Bake::Result result;
    QStringList progress;
    std::vector<std::pair<QString, QString>> statuses;
    std::vector<std::pair<double, QStringList>> previews;
};

inline BakeRun bakeDocument(const std::shared_ptr<const Bake::Document>& document,
                 const std::shared_ptr<Bake::RayScene::Cache>& cache = std::make_shared<Bake::RayScene::Cache>(),
                 Bake::CancelFlag cancel = std::make_shared<std::atomic_bool>(false), bool partial = false,
                            bool captureScale = false)
{
    auto run = std::make_shared<BakeRun>();
    Bake::PartialMapsFunction partialMaps;
    if (partial)
        partialMaps = [run](double fraction, const QHash<QString, QImage>& images) {
            QStringList ids = images.keys();
            ids.sort();
            run->previews.push_back({fraction, ids});
        };
    run->result = Bake::bake(
        document, cancel, [run](const QString& text) { run->progress.append(text); }, cache, partialMaps,
        [run](const QString& id, const QString& status, QImage) { run->statuses.push_back({id, status}); }, false,
        captureScale);
    return *run;
}

inline QByteArray imageDigest(const QImage& image)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(int(image.format())) + QByteArray::number(image.width()) + "x"
                 + QByteArray::number(image.height()));
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)),
                                    qsizetype(image.bytesPerLine())));
    return hash.result().toHex().left(16);
}

inline std::map<std::string, std::string> digests(const Bake::Result& result)
{
    std::map<std::string, std::string> out;
    for (auto it = result.maps.constBegin(); it != result.maps.constEnd(); ++it)
        out[it.key().toStdString()] = imageDigest(it.value()).toStdString();
    return out;
}

// The pixel at a UV point (v upwards), as bytes.
inline QColor pixelAt(const QImage& image, float u, float v)
{
    return image.pixelColor(int(u * float(image.width())), int((1.0f - v) * float(image.height())));
}

} // namespace BakePairFixture
