#include "meshio/topology_validation.h"

#include "geometry/corner_normals.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_set>

namespace Retopo {

namespace {

constexpr qint64 maxIndexCount = 2147483647;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

bool isFiniteNumber(const QJsonValue& value)
{
    return value.isDouble() && std::isfinite(value.toDouble());
}

bool isBoundedCoordinate(const QJsonValue& value)
{
    return isFiniteNumber(value) && std::fabs(value.toDouble()) <= 1e12;
}

// A JSON number holding an integral value that fits a signed 32-bit index, within [0, limit).
bool readIndex(const QJsonValue& value, qint64 limit, std::uint32_t& index)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!(d >= 0.0 && d <= 2147483647.0) || d != std::floor(d))
        return false;
    if (qint64(d) >= limit)
        return false;
    index = std::uint32_t(d);
    return true;
}

void checkIdentities(const QJsonArray& ids, qint64 expected)
{
    if (ids.size() != expected)
        fail("Invalid source identity count");
    QSet<QString> seen;
    seen.reserve(ids.size());
    for (const QJsonValue& id : ids) {
        if (!id.isString())
            fail("Invalid source identity");
        const QString text = id.toString();
        if (text.isEmpty() || seen.contains(text))
            fail("Invalid source identity");
        seen.insert(text);
    }
}

void checkBooleans(const QJsonArray& values, qint64 expected, const char* countMessage, const char* valueMessage)
{
    if (values.size() != expected)
        fail(countMessage);
    for (const QJsonValue& value : values)
        if (!value.isBool())
            fail(valueMessage);
}

} // namespace

std::shared_ptr<Topology> validateTopology(const QJsonObject& json)
{
    auto topology = makeTopology();

    const QJsonValue positionsValue = json.value(QStringLiteral("positions"));
    const QJsonValue edgesValue = json.value(QStringLiteral("edges"));
    const QJsonValue facesValue = json.value(QStringLiteral("faces"));
    if (!positionsValue.isArray() || !edgesValue.isArray() || !facesValue.isArray())
        fail("Invalid editable topology");
    const QJsonArray positions = positionsValue.toArray();
    const QJsonArray edges = edgesValue.toArray();
    const QJsonArray faces = facesValue.toArray();
    if (positions.size() > maxIndexCount)
        fail("Editable mesh exceeds the geometry index representation");

    const qint64 vertexCount = positions.size();
    topology->positions.reserve(std::size_t(vertexCount));
    for (const QJsonValue& entry : positions) {
        const QJsonArray point = entry.toArray();
        if (point.size() != 3)
            fail("Invalid vertex");
        for (const QJsonValue& coordinate : point)
            if (!isBoundedCoordinate(coordinate))
                fail("Invalid coordinate");
        topology->positions.emplace_back(float(point.at(0).toDouble()), float(point.at(1).toDouble()),
                                         float(point.at(2).toDouble()));
    }

    topology->edges.reserve(std::size_t(edges.size()));
    for (const QJsonValue& entry : edges) {
        const QJsonArray pair = entry.toArray();
        if (pair.size() != 2)
            fail("Invalid edge");
        std::uint32_t a = 0, b = 0;
        if (!readIndex(pair.at(0), vertexCount, a) || !readIndex(pair.at(1), vertexCount, b))
            fail("Invalid topology index");
        if (a == b)
            fail("Collapsed edge");
        topology->edges.push_back({a, b});
    }

    topology->faces.reserve(std::size_t(faces.size()));
    std::unordered_set<std::uint32_t> faceVertices;
    for (const QJsonValue& entry : faces) {
        const QJsonArray list = entry.toArray();
        if (list.size() < 3 || list.size() > 4096)
            fail("Editable faces must have 3..4096 corners");
        Polygon face;
        face.reserve(std::size_t(list.size()));
        // Small faces are checked for repeats by scanning; long ones through a set.
        const bool useSet = list.size() > 16;
        if (useSet)
            faceVertices.clear();
        for (const QJsonValue& value : list) {
            std::uint32_t v = 0;
            if (!readIndex(value, vertexCount, v))
                fail("Invalid topology index");
            const bool repeated = useSet ? !faceVertices.insert(v).second
                                         : std::find(face.begin(), face.end(), v) != face.end();
            if (repeated)
                fail("Repeated face vertex");
            face.push_back(v);
        }
        topology->faces.push_back(std::move(face));
    }
    const qint64 faceCount = qint64(topology->faces.size());

    if (json.contains(QStringLiteral("vertexIds"))) {
        const QJsonArray ids = json.value(QStringLiteral("vertexIds")).toArray();
        checkIdentities(ids, vertexCount);
        topology->vertexIds = ids;
    }
    if (json.contains(QStringLiteral("faceIds"))) {
        const QJsonArray ids = json.value(QStringLiteral("faceIds")).toArray();
        checkIdentities(ids, faceCount);
        topology->faceIds = ids;
    }

    qint64 cornerCount = 0;
    for (const Polygon& face : topology->faces)
        cornerCount += qint64(face.size());

    if (json.contains(QStringLiteral("cornerNormals"))) {
        const QJsonArray normals = json.value(QStringLiteral("cornerNormals")).toArray();
        if (normals.size() != 3 * cornerCount)
            fail("Invalid corner normals count");
        for (const QJsonValue& value : normals)
            if (!isFiniteNumber(value))
                fail("Invalid corner normal");
        for (qsizetype i = 0; i < normals.size(); i += 3) {
            const float x = float(normals.at(i).toDouble());
            const float y = float(normals.at(i + 1).toDouble());
            const float z = float(normals.at(i + 2).toDouble());
            if (!(x * x + y * y + z * z > 1e-20f))
                fail("Zero corner normal");
        }
        topology->cornerNormals = normals;
    }

    topology->materialNames = json.value(QStringLiteral("materialNames")).toArray();

    const QJsonArray slotValues = json.value(QStringLiteral("faceMaterialSlots")).toArray();
    if (!slotValues.isEmpty()) {
        if (slotValues.size() != faceCount)
            fail("Invalid material face count");
        const double nameCount = double(topology->materialNames.size());
        for (const QJsonValue& slot : slotValues) {
            const double d = slot.isDouble() ? slot.toDouble() : -1.0;
            if (!(d >= 0.0 && d < nameCount) || d != std::floor(d))
                fail("Invalid material slot");
        }
    }
    topology->faceMaterialSlots = slotValues;

    if (json.contains(QStringLiteral("faceSmooth"))) {
        const QJsonArray smooth = json.value(QStringLiteral("faceSmooth")).toArray();
        checkBooleans(smooth, faceCount, "Invalid smooth face count", "Invalid smooth face");
        topology->faceSmooth = smooth;
    }

    const QJsonArray sharpEdges = json.value(QStringLiteral("sharpEdges")).toArray();
    if (!sharpEdges.isEmpty()) {
        std::unordered_set<std::uint64_t> sides;
        sides.reserve(std::size_t(cornerCount));
        for (const Polygon& face : topology->faces)
            for (std::size_t k = 0; k < face.size(); ++k)
                sides.insert(unorderedPairKey(face[k], face[(k + 1) % face.size()]));
        for (const QJsonValue& entry : sharpEdges) {
            const QJsonArray pair = entry.toArray();
            if (pair.size() != 2)
                fail("Invalid sharp edge");
            std::uint32_t a = 0, b = 0;
            if (!readIndex(pair.at(0), vertexCount, a) || !readIndex(pair.at(1), vertexCount, b))
                fail("Invalid topology index");
            if (!sides.count(unorderedPairKey(a, b)))
                fail("Sharp edge absent from topology");
        }
        topology->sharpEdges = sharpEdges;
    }

    if (json.contains(QStringLiteral("cornerNormalImported"))) {
        const QJsonArray imported = json.value(QStringLiteral("cornerNormalImported")).toArray();
        checkBooleans(imported, cornerCount, "Invalid normal provenance count", "Invalid normal provenance");
        topology->cornerNormalImported = imported;
    }

    const QJsonArray layers = json.value(QStringLiteral("uvLayers")).toArray();
    QSet<QString> layerIds;
    for (const QJsonValue& entry : layers) {
        const QJsonObject layer = entry.toObject();
        const QString id = layer.value(QStringLiteral("id")).toString();
        if (id.isEmpty() || layerIds.contains(id))
            fail("Invalid UV layer identity");
        layerIds.insert(id);
        const QJsonArray coordinates = layer.value(QStringLiteral("coordinates")).toArray();
        if (coordinates.size() != 2 * cornerCount)
            fail("Invalid corner UV count");
        for (const QJsonValue& value : coordinates)
            if (!isFiniteNumber(value))
                fail("Invalid UV coordinate");
        topology->uvLayers.append(entry);
    }

    return topology;
}

std::shared_ptr<Geometry> validateRetainedSurface(const QJsonObject& json)
{
    static const char* const keys[] = {"vertices", "triangles", "edges", "normals"};
    if (json.size() != 4)
        fail("Invalid retained Retopo surface");
    for (const char* key : keys)
        if (!json.contains(QLatin1String(key)))
            fail("Invalid retained Retopo surface");
    for (const char* key : keys)
        if (!json.value(QLatin1String(key)).isArray())
            fail("Invalid retained Retopo surface array");

    const QJsonArray vertices = json.value(QStringLiteral("vertices")).toArray();
    const QJsonArray triangles = json.value(QStringLiteral("triangles")).toArray();
    const QJsonArray edges = json.value(QStringLiteral("edges")).toArray();
    const QJsonArray normals = json.value(QStringLiteral("normals")).toArray();
    const bool countsValid = vertices.size() % 6 == 0 && vertices.size() / 6 <= maxIndexCount
        && triangles.size() <= maxIndexCount && edges.size() <= maxIndexCount && normals.size() / 3 <= maxIndexCount
        && triangles.size() % 3 == 0 && edges.size() % 2 == 0 && normals.size() % 3 == 0;
    if (!countsValid)
        fail("Invalid retained Retopo surface counts");

    auto geometry = makeGeometry();
    geometry->bounds = Bounds();
    const qint64 vertexCount = vertices.size() / 6;
    geometry->vertices.reserve(std::size_t(vertexCount));
    for (qsizetype i = 0; i < vertices.size(); i += 6) {
        double v[6];
        for (int k = 0; k < 6; ++k) {
            const QJsonValue value = vertices.at(i + k);
            if (!isBoundedCoordinate(value))
                fail("Invalid retained Retopo coordinate");
            v[k] = value.toDouble();
        }
        Vertex vertex;
        vertex.position = QVector3D(float(v[0]), float(v[1]), float(v[2]));
        vertex.normal = QVector3D(float(v[3]), float(v[4]), float(v[5]));
        geometry->vertices.push_back(vertex);
        geometry->bounds.extend(vertex.position);
    }

    geometry->indices.reserve(std::size_t(triangles.size()));
    for (const QJsonValue& value : triangles) {
        std::uint32_t index = 0;
        if (!readIndex(value, vertexCount, index))
            fail("Invalid retained Retopo index");
        geometry->indices.push_back(index);
    }
    geometry->edges.reserve(std::size_t(edges.size()));
    for (const QJsonValue& value : edges) {
        std::uint32_t index = 0;
        if (!readIndex(value, vertexCount, index))
            fail("Invalid retained Retopo index");
        geometry->edges.push_back(index);
    }

    geometry->cornerNormals.reserve(std::size_t(normals.size() / 3));
    for (qsizetype i = 0; i < normals.size(); i += 3) {
        double n[3];
        for (int k = 0; k < 3; ++k) {
            const QJsonValue value = normals.at(i + k);
            if (!isBoundedCoordinate(value))
                fail("Invalid retained Retopo coordinate");
            n[k] = value.toDouble();
        }
        geometry->cornerNormals.emplace_back(float(n[0]), float(n[1]), float(n[2]));
    }

    const std::size_t normalCount = geometry->cornerNormals.size();
    const std::size_t indexCount = geometry->indices.size();
    if (normalCount != 0 && normalCount != indexCount && normalCount != indexCount / 3)
        fail("Invalid retained normal count");

    return geometry;
}

} // namespace Retopo
