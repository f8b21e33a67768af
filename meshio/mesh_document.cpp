#include "meshio/mesh_document.h"

#include "geometry/corner_normals.h"
#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "geometry/triangulate.h"

#include <QJsonArray>
#include <QMatrix4x4>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace Retopo {

namespace {

constexpr double kMaxMeshIndex = 200000000.0;
constexpr std::size_t kCancelStride = 4096;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// An object's placement as read from the document, with what the reader derives from it.
struct Placement {
    QMatrix4x4 matrix;          // row-major entries as stored, in single precision
    std::array<double, 9> normal{1, 0, 0, 0, 1, 0, 0, 0, 1}; // inverse transpose of the upper 3 x 3, row-major
    bool mirroring = false;
};

Placement readPlacement(const QJsonObject& object)
{
    Placement placement;
    if (!object.contains(QLatin1String("matrix")))
        return placement;
    const QJsonValue value = object.value(QLatin1String("matrix"));
    if (!value.isArray() && !value.isNull())
        fail("Object matrix must have 16 values");
    const QJsonArray entries = value.toArray();
    if (entries.isEmpty())
        return placement;
    if (entries.size() != 16)
        fail("Object matrix must have 16 values");

    double stored[16];
    float single[16];
    for (int i = 0; i < 16; ++i) {
        stored[i] = readMeshNumber(entries.at(i));
        single[i] = float(stored[i]);
    }
    if (stored[12] != 0.0 || stored[13] != 0.0 || stored[14] != 0.0 || stored[15] != 1.0)
        fail("Invalid affine transform");

    // The determinant of the matrix as it is applied, so an entry that overflows single precision
    // is refused here instead of turning every position into infinity.
    const auto a = [&](int row, int column) { return double(single[4 * row + column]); };
    const double c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const double c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    const double c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    const double det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
    if (!std::isfinite(det) || !(std::fabs(det) > double(1e-20f)))
        fail("Invalid affine transform");

    placement.matrix = QMatrix4x4(single);
    placement.mirroring = det < 0.0;
    // Inverse transpose = cofactor matrix / determinant.
    const double c10 = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
    const double c11 = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
    const double c12 = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
    const double c20 = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
    const double c21 = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
    const double c22 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    placement.normal = {c00 / det, c01 / det, c02 / det, c10 / det, c11 / det,
                        c12 / det, c20 / det, c21 / det, c22 / det};
    return placement;
}

// Source axes of an object: -1 (none recorded), 0, 1 or 2, and a sign of -1 or 1.
void readSourceAxes(const QJsonObject& object, const QJsonObject& root, Object& target)
{
    QJsonObject axes;
    for (const QJsonValue& candidate :
         {object.value(QLatin1String("sourceCoordinateSystem")), root.value(QLatin1String("sourceCoordinateSystem")),
          root.value(QLatin1String("coordinateSystem"))}) {
        if (candidate.isObject() && !candidate.toObject().isEmpty()) {
            axes = candidate.toObject();
            break;
        }
    }
    const int axis = axes.value(QLatin1String("upAxis")).toInt(-1);
    const int sign = axes.value(QLatin1String("upSign")).toInt(1);
    if (axis < -1 || axis > 2 || (sign != -1 && sign != 1))
        fail("Invalid original axes");
    target.sourceUpAxis = axis;
    target.sourceUpSign = sign;
}

// Length-preserving normalisation of a transformed normal; the length is computed after scaling by the
// largest component so that huge stored values cannot overflow it.
std::array<double, 3> normalizedNormal(double x, double y, double z)
{
    const double largest = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    if (!(largest > 0.0))
        return {0.0, 0.0, 0.0};
    const double sx = x / largest, sy = y / largest, sz = z / largest;
    const double length = largest * std::sqrt(sx * sx + sy * sy + sz * sz);
    if (std::fabs(length - 1.0) <= 1e-5)
        return {x, y, z};
    if (length <= 1e-5)
        return {0.0, 0.0, 0.0};
    return {x / length, y / length, z / length};
}

struct MeshArrays {
    QJsonArray positions;
    QJsonArray faceOffsets;
    QJsonArray cornerVertices;
    std::size_t vertexCount = 0;
    std::size_t faceCount = 0;
    std::size_t cornerCount = 0;
};

MeshArrays checkCounts(const QJsonObject& mesh)
{
    MeshArrays arrays;
    arrays.positions = mesh.value(QLatin1String("positions")).toArray();
    arrays.faceOffsets = mesh.value(QLatin1String("faceOffsets")).toArray();
    arrays.cornerVertices = mesh.value(QLatin1String("cornerVertices")).toArray();
    arrays.cornerCount = std::size_t(arrays.cornerVertices.size());
    if (arrays.positions.size() % 3 != 0 || arrays.faceOffsets.size() < 2
        || readMeshIndex(arrays.faceOffsets.first()) != 0
        || readMeshIndex(arrays.faceOffsets.last()) != arrays.cornerCount)
        fail("Invalid positions or face offsets");
    arrays.vertexCount = std::size_t(arrays.positions.size()) / 3;
    arrays.faceCount = std::size_t(arrays.faceOffsets.size()) - 1;
    return arrays;
}

void readVertices(const MeshArrays& arrays, const Placement& placement, float units, Geometry& geometry,
                  const CancelFlag& cancel)
{
    const QMatrix4x4& m = placement.matrix;
    geometry.vertices.reserve(arrays.vertexCount);
    for (std::size_t v = 0; v < arrays.vertexCount; ++v) {
        if (v % kCancelStride == 0)
            throwIfCanceled(cancel);
        const qsizetype at = qsizetype(3 * v);
        const float x = float(readMeshNumber(arrays.positions.at(at)));
        const float y = float(readMeshNumber(arrays.positions.at(at + 1)));
        const float z = float(readMeshNumber(arrays.positions.at(at + 2)));
        const float px = (m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3)) * units;
        const float py = (m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3)) * units;
        const float pz = (m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3)) * units;
        const float squared = px * px + py * py + pz * pz;
        const float largest = std::max({std::fabs(px), std::fabs(py), std::fabs(pz)});
        float length = 0.0f;
        if (largest > 0.0f) {
            const float sx = px / largest, sy = py / largest, sz = pz / largest;
            length = largest * std::sqrt(sx * sx + sy * sy + sz * sz);
        }
        if (!std::isfinite(squared) || !(length < 1e12f))
            fail("Coordinate range unsupported");
        geometry.vertices.push_back(Vertex{QVector3D(px, py, pz), QVector3D()});
    }
}

// Per-corner array of the document re-emitted in topology corner order.
QJsonArray remapCorners(const QJsonArray& values, const std::vector<std::uint32_t>& cornerMap, int width,
                        bool numeric, const CancelFlag& cancel)
{
    QJsonArray out;
    CancelPoll poll(cancel);
    for (std::uint32_t corner : cornerMap) {
        poll();
        for (int k = 0; k < width; ++k) {
            const QJsonValue value = values.at(qsizetype(std::size_t(width) * corner + std::size_t(k)));
            if (numeric)
                out.append(readMeshNumber(value));
            else
                out.append(value);
        }
    }
    return out;
}

QJsonObject remapUvLayer(const QJsonObject& layer, const std::vector<std::uint32_t>& cornerMap,
                         const std::vector<std::int64_t>& inverse, std::size_t cornerCount, const CancelFlag& cancel)
{
    QJsonObject rebuilt = layer;
    const QJsonArray coordinates = layer.value(QLatin1String("coordinates")).toArray();
    if (std::size_t(coordinates.size()) != 2 * cornerCount)
        fail("Invalid UV count in MeshDocument");
    rebuilt.insert(QLatin1String("coordinates"), remapCorners(coordinates, cornerMap, 2, true, cancel));

    if (layer.contains(QLatin1String("cornerUVIds"))) {
        const QJsonArray ids = layer.value(QLatin1String("cornerUVIds")).toArray();
        if (std::size_t(ids.size()) != cornerCount)
            fail("Invalid UV topology ID count");
        rebuilt.insert(QLatin1String("cornerUVIds"), remapCorners(ids, cornerMap, 1, false, cancel));
    }

    if (layer.contains(QLatin1String("constraints"))) {
        QJsonArray constraints;
        CancelPoll poll(cancel);
        for (const QJsonValue& entry : layer.value(QLatin1String("constraints")).toArray()) {
            poll();
            QJsonObject constraint = entry.toObject();
            const int a = constraint.value(QLatin1String("cornerA")).toInt(-1);
            const int b = constraint.value(QLatin1String("cornerB")).toInt(-1);
            if (a < 0 || b < 0 || std::size_t(a) >= cornerCount || std::size_t(b) >= cornerCount)
                fail("Invalid UV constraint corner");
            constraint.insert(QLatin1String("cornerA"), double(inverse[std::size_t(a)]));
            constraint.insert(QLatin1String("cornerB"), double(inverse[std::size_t(b)]));
            constraints.append(constraint);
        }
        rebuilt.insert(QLatin1String("constraints"), constraints);
    }
    return rebuilt;
}

void fillTopology(Topology& topology, const QJsonObject& mesh, const MeshArrays& arrays, const Placement& placement,
                  const std::vector<std::uint32_t>& cornerMap, const CancelFlag& cancel)
{
    const std::size_t cornerCount = arrays.cornerCount;
    const std::size_t faceCount = arrays.faceCount;
    CancelPoll poll(cancel);

    const QJsonArray vertexIds = mesh.value(QLatin1String("vertexIds")).toArray();
    if (!vertexIds.isEmpty()) {
        topology.vertexIds = vertexIds;
    } else {
        for (std::size_t v = 0; v < arrays.vertexCount; ++v) {
            poll();
            topology.vertexIds.append(QStringLiteral("v%1").arg(v));
        }
    }
    const QJsonArray faceIds = mesh.value(QLatin1String("faceIds")).toArray();
    if (!faceIds.isEmpty()) {
        topology.faceIds = faceIds;
    } else {
        for (std::size_t f = 0; f < faceCount; ++f) {
            poll();
            topology.faceIds.append(QStringLiteral("f%1").arg(f));
        }
    }

    // Topology faces follow the document faces one to one, so a face's slot, smoothing flag and
    // corner list all come from the document face of the same number.
    topology.materialNames = mesh.value(QLatin1String("materialNames")).toArray();
    const QJsonArray materialSlots = mesh.value(QLatin1String("faceMaterialSlots")).toArray();
    if (!materialSlots.isEmpty()) {
        if (std::size_t(materialSlots.size()) != faceCount)
            fail("Invalid MeshDocument material count");
        const qsizetype materials = topology.materialNames.size();
        for (const QJsonValue& entry : materialSlots) {
            poll();
            const int slot = entry.toInt(-1);
            if (slot < 0 || slot >= materials)
                fail("Invalid MeshDocument material slot");
            topology.faceMaterialSlots.append(slot);
        }
    }

    std::vector<std::int64_t> inverse;
    for (const QJsonValue& entry : mesh.value(QLatin1String("uvLayers")).toArray()) {
        const QJsonObject layer = entry.toObject();
        if (layer.contains(QLatin1String("constraints")) && inverse.empty()) {
            inverse.assign(cornerCount, -1);
            for (std::size_t t = 0; t < cornerMap.size(); ++t)
                inverse[cornerMap[t]] = std::int64_t(t);
        }
        topology.uvLayers.append(remapUvLayer(layer, cornerMap, inverse, cornerCount, cancel));
    }

    const QJsonArray normals = mesh.value(QLatin1String("cornerNormals")).toArray();
    if (!normals.isEmpty()) {
        if (std::size_t(normals.size()) != 3 * cornerCount)
            fail("Invalid normal count in MeshDocument");
        const std::array<double, 9>& n = placement.normal;
        for (std::size_t t = 0; t < cornerMap.size(); ++t) {
            if (t % kCancelStride == 0)
                throwIfCanceled(cancel);
            const qsizetype at = qsizetype(3 * std::size_t(cornerMap[t]));
            double x = readMeshNumber(normals.at(at));
            double y = readMeshNumber(normals.at(at + 1));
            double z = readMeshNumber(normals.at(at + 2));
            // A stored vector this long only gives a direction; shrinking it first keeps the
            // transformed components finite.
            const double largest = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
            if (largest > 1e100) {
                x /= largest;
                y /= largest;
                z /= largest;
            }
            const std::array<double, 3> turned = normalizedNormal(n[0] * x + n[1] * y + n[2] * z,
                                                                  n[3] * x + n[4] * y + n[5] * z,
                                                                  n[6] * x + n[7] * y + n[8] * z);
            topology.cornerNormals.append(turned[0]);
            topology.cornerNormals.append(turned[1]);
            topology.cornerNormals.append(turned[2]);
            topology.cornerNormalImported.append(true);
        }
    }

    const QJsonArray smooth = mesh.value(QLatin1String("faceSmooth")).toArray();
    if (!smooth.isEmpty()) {
        if (std::size_t(smooth.size()) != faceCount)
            fail("Invalid MeshDocument smooth face count");
        for (const QJsonValue& entry : smooth) {
            poll();
            if (!entry.isBool())
                fail("Invalid smooth face");
            topology.faceSmooth.append(entry);
        }
    }

    const QJsonArray sharp = mesh.value(QLatin1String("sharpEdges")).toArray();
    if (!sharp.isEmpty()) {
        std::unordered_set<std::uint64_t> edges;
        for (const Polygon& face : topology.faces) {
            poll();
            for (std::size_t i = 0; i < face.size(); ++i)
                edges.insert(unorderedPairKey(face[i], face[(i + 1) % face.size()]));
        }
        for (const QJsonValue& entry : sharp) {
            poll();
            const QJsonArray pair = entry.toArray();
            if (!entry.isArray() || pair.size() != 2)
                fail("Invalid sharp edge");
            const std::uint32_t a = readMeshIndex(pair.at(0));
            const std::uint32_t b = readMeshIndex(pair.at(1));
            if (!edges.count(unorderedPairKey(a, b)))
                fail("Sharp edge absent from topology");
            topology.sharpEdges.append(entry);
        }
    }

    const QJsonArray provenance = mesh.value(QLatin1String("cornerNormalImported")).toArray();
    if (!provenance.isEmpty()) {
        if (std::size_t(provenance.size()) != cornerCount)
            fail("Invalid normal provenance count");
        for (const QJsonValue& entry : provenance) {
            poll();
            if (!entry.isBool())
                fail("Invalid normal provenance");
        }
        topology.cornerNormalImported = remapCorners(provenance, cornerMap, 1, false, cancel);
    }
}

Object readSceneObject(const QJsonObject& root, const QJsonObject& sceneObject, const QJsonArray& meshes,
                       double units, const QString& role, const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    const QJsonValue meshId = sceneObject.value(QLatin1String("meshId"));
    QJsonObject mesh;
    bool found = false;
    for (const QJsonValue& entry : meshes) {
        const QJsonObject candidate = entry.toObject();
        if (candidate.value(QLatin1String("id")) == meshId) {
            mesh = candidate;
            found = true;
            break;
        }
    }
    if (!found)
        fail("Unknown meshId");

    const MeshArrays arrays = checkCounts(mesh);
    const Placement placement = readPlacement(sceneObject);

    auto geometry = makeGeometry();
    readVertices(arrays, placement, float(units), *geometry, cancel);

    const bool target = role == QLatin1String("target");
    std::shared_ptr<Topology> topology = target ? makeTopology() : nullptr;
    std::vector<std::uint32_t> cornerMap;
    if (target)
        cornerMap.reserve(arrays.cornerCount);

    Polygon polygon;
    std::vector<std::uint32_t> corners;
    for (std::size_t f = 0; f < arrays.faceCount; ++f) {
        throwIfCanceled(cancel);
        const std::uint32_t start = readMeshIndex(arrays.faceOffsets.at(qsizetype(f)));
        const std::uint32_t end = readMeshIndex(arrays.faceOffsets.at(qsizetype(f + 1)));
        if (!(start < end) || end > arrays.cornerCount)
            fail("Invalid face range");
        corners.clear();
        polygon.clear();
        for (std::uint32_t c = start; c < end; ++c) {
            corners.push_back(c);
            polygon.push_back(readMeshIndex(arrays.cornerVertices.at(qsizetype(c))));
        }
        if (placement.mirroring) {
            std::reverse(corners.begin(), corners.end());
            std::reverse(polygon.begin(), polygon.end());
        }
        triangulateFace(*geometry, polygon, cancel);
        if (topology) {
            topology->faces.push_back(polygon);
            cornerMap.insert(cornerMap.end(), corners.begin(), corners.end());
        }
    }
    geometry->finalize(cancel, true);

    Object object;
    object.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    object.sourceObject = sceneObject.value(QLatin1String("id")).toString();
    const QString name = sceneObject.value(QLatin1String("name")).toString();
    object.name = name.isEmpty() ? object.sourceObject : name;
    object.role = role;
    QMatrix4x4 frame = placement.matrix;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            frame(row, column) = float(double(frame(row, column)) * units);
    object.localFrame = frame;
    readSourceAxes(sceneObject, root, object);
    object.geometry = geometry;

    if (topology) {
        fillTopology(*topology, mesh, arrays, placement, cornerMap, cancel);
        object.topology = topology;
        object.completeTopology(cancel);
    }
    object.ensureTopology(cancel);
    return object;
}

void readDocument(const QJsonObject& root, const QString& role, const CancelFlag& cancel, Result& result)
{
    if (root.value(QLatin1String("format")).toString() != QLatin1String("Tarvox_MeshDocument")
        || root.value(QLatin1String("version")).toInt(0) != 1)
        fail("Expected Tarvox_MeshDocument v1");

    double units = 1.0;
    if (root.contains(QLatin1String("units")))
        units = readMeshNumber(root.value(QLatin1String("units")));
    if (!(units > 0.0))
        fail("Invalid units");

    if (root.contains(QLatin1String("coordinateSystem"))) {
        const QJsonObject system = root.value(QLatin1String("coordinateSystem")).toObject();
        const int axis = system.value(QLatin1String("upAxis")).toInt(-1);
        const int sign = system.value(QLatin1String("upSign")).toInt(1);
        if (unsigned(axis) > 2u || (sign != -1 && sign != 1))
            fail("Invalid up axis");
        result.upAxis = axis;
        result.upSign = sign;
    }

    const QJsonValue meshesValue = root.value(QLatin1String("meshes"));
    const QJsonValue objectsValue = root.value(QLatin1String("objects"));
    if (!meshesValue.isArray() || !objectsValue.isArray())
        fail("Meshes and objects must both be present");
    const QJsonArray meshes = meshesValue.toArray();
    const QJsonArray objects = objectsValue.toArray();
    if (meshes.isEmpty() != objects.isEmpty())
        fail("Meshes and objects must both be present");
    if (meshes.isEmpty())
        return;

    QSet<QString> meshIds;
    for (const QJsonValue& entry : meshes) {
        const QString id = entry.toObject().value(QLatin1String("id")).toString();
        if (id.isEmpty() || meshIds.contains(id))
            fail("Invalid or duplicate mesh ID");
        meshIds.insert(id);
    }
    QSet<QString> objectIds;
    for (const QJsonValue& entry : objects) {
        const QString id = entry.toObject().value(QLatin1String("id")).toString();
        if (id.isEmpty() || objectIds.contains(id))
            fail("Invalid or duplicate object ID");
        objectIds.insert(id);
    }

    for (const QJsonValue& entry : objects)
        result.objects.append(readSceneObject(root, entry.toObject(), meshes, units, role, cancel));
}

} // namespace

double readMeshNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        fail("Invalid numeric mesh data");
    const double number = value.toDouble();
    if (!std::isfinite(number))
        fail("Invalid numeric mesh data");
    return number;
}

std::uint32_t readMeshIndex(const QJsonValue& value)
{
    const double number = readMeshNumber(value);
    if (number < 0.0 || number > kMaxMeshIndex || number != std::floor(number))
        fail("Invalid mesh index");
    return std::uint32_t(number);
}

Result readMeshDocument(const QJsonObject& document, const QString& role, const CancelFlag& cancel)
{
    Result result;
    try {
        readDocument(document, role, cancel, result);
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = QString::fromUtf8(error.what());
    }
    return result;
}

} // namespace Retopo
