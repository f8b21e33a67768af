#include "geometry/transforms.h"

#include "geometry/corner_normals.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Retopo {

namespace {

// Inverse transpose of the upper-left 3x3 block, worked out in double precision from the cofactors so
// that only an exactly zero determinant is singular (tiny but valid scales keep a true normal matrix).
struct NormalMatrix {
    double n[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double determinant = 1;

    explicit NormalMatrix(const QMatrix4x4& m)
    {
        double a[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                a[r][c] = m(r, c);
        const double cof[3][3] = {
            {a[1][1] * a[2][2] - a[1][2] * a[2][1], a[1][2] * a[2][0] - a[1][0] * a[2][2],
             a[1][0] * a[2][1] - a[1][1] * a[2][0]},
            {a[0][2] * a[2][1] - a[0][1] * a[2][2], a[0][0] * a[2][2] - a[0][2] * a[2][0],
             a[0][1] * a[2][0] - a[0][0] * a[2][1]},
            {a[0][1] * a[1][2] - a[0][2] * a[1][1], a[0][2] * a[1][0] - a[0][0] * a[1][2],
             a[0][0] * a[1][1] - a[0][1] * a[1][0]},
        };
        determinant = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
        if (determinant == 0)
            return; // like Qt, a singular block leaves normals untouched
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                n[r][c] = cof[r][c] / determinant;
    }

    // N x v, normalised with the tolerant rule.
    QVector3D apply(const QVector3D& v) const
    {
        const QVector3D turned(float(n[0][0] * v.x() + n[0][1] * v.y() + n[0][2] * v.z()),
                               float(n[1][0] * v.x() + n[1][1] * v.y() + n[1][2] * v.z()),
                               float(n[2][0] * v.x() + n[2][1] * v.y() + n[2][2] * v.z()));
        return normalizeTolerant(turned);
    }
};

QVector3D mapPoint(const QMatrix4x4& m, const QVector3D& p)
{
    return {m(0, 0) * p.x() + m(0, 1) * p.y() + m(0, 2) * p.z() + m(0, 3),
            m(1, 0) * p.x() + m(1, 1) * p.y() + m(1, 2) * p.z() + m(1, 3),
            m(2, 0) * p.x() + m(2, 1) * p.y() + m(2, 2) * p.z() + m(2, 3)};
}

bool isIdentity(const QMatrix4x4& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m(r, c) != (r == c ? 1.0f : 0.0f))
                return false;
    return true;
}

// Where corner c lands when every face is reversed: a face of n corners starting at s sends s + i to s + n - 1 - i.
std::vector<std::size_t> reversedCornerPositions(const std::vector<Polygon>& faces)
{
    std::vector<std::size_t> target;
    std::size_t start = 0;
    for (const Polygon& face : faces) {
        const std::size_t n = face.size();
        for (std::size_t i = 0; i < n; ++i)
            target.push_back(start + n - 1 - i);
        start += n;
    }
    return target;
}

// Rebuilds a per-corner array (stride values per corner) with every face's corners in reverse order.
// An array that does not hold exactly one record per corner is left as it is rather than misread.
QJsonArray reverseCornerArray(const QJsonArray& values, const std::vector<Polygon>& faces, std::size_t corners,
                              qsizetype stride)
{
    if (std::size_t(values.size()) != corners * std::size_t(stride))
        return values;
    QJsonArray reversed;
    qsizetype start = 0;
    for (const Polygon& face : faces) {
        const qsizetype n = qsizetype(face.size());
        for (qsizetype i = n - 1; i >= 0; --i)
            for (qsizetype k = 0; k < stride; ++k)
                reversed.append(values.at((start + i) * stride + k));
        start += n;
    }
    return reversed;
}

// reverseCornerArray over a packed per-corner array.
template <typename Packed>
Packed reversePackedCorners(const Packed& values, const std::vector<Polygon>& faces, std::size_t corners,
                            qsizetype stride)
{
    if (std::size_t(values.size()) != corners * std::size_t(stride))
        return values;
    Packed reversed;
    reversed.reserve(values.size());
    qsizetype start = 0;
    for (const Polygon& face : faces) {
        const qsizetype n = qsizetype(face.size());
        for (qsizetype i = n - 1; i >= 0; --i)
            for (qsizetype k = 0; k < stride; ++k)
                reversed.appendFrom(values, (start + i) * stride + k);
        start += n;
    }
    return reversed;
}

QJsonValue reversedCorner(const QJsonValue& corner, const std::vector<std::size_t>& target)
{
    const qint64 index = corner.isDouble() ? corner.toInteger(-1) : -1;
    if (index < 0 || std::uint64_t(index) >= target.size())
        throw std::out_of_range("UV constraint corner out of range");
    return QJsonValue(qint64(target[std::size_t(index)]));
}

QJsonArray reverseUvLayers(const QJsonArray& layers, const std::vector<Polygon>& faces, std::size_t corners)
{
    const std::vector<std::size_t> target = reversedCornerPositions(faces);
    QJsonArray result;
    for (const QJsonValue& value : layers) {
        QJsonObject layer = value.toObject();
        layer.insert(QStringLiteral("coordinates"),
                     reverseCornerArray(layer.value(QLatin1String("coordinates")).toArray(), faces, corners, 2));
        if (layer.contains(QLatin1String("cornerUVIds")))
            layer.insert(QStringLiteral("cornerUVIds"),
                         reverseCornerArray(layer.value(QLatin1String("cornerUVIds")).toArray(), faces, corners, 1));
        if (layer.contains(QLatin1String("constraints"))) {
            QJsonArray constraints;
            for (const QJsonValue& element : layer.value(QLatin1String("constraints")).toArray()) {
                QJsonObject constraint = element.toObject();
                constraint.insert(QStringLiteral("cornerA"),
                                  reversedCorner(constraint.value(QLatin1String("cornerA")), target));
                constraint.insert(QStringLiteral("cornerB"),
                                  reversedCorner(constraint.value(QLatin1String("cornerB")), target));
                constraints.append(constraint);
            }
            layer.insert(QStringLiteral("constraints"), constraints);
        }
        result.append(layer);
    }
    return result;
}

std::shared_ptr<Topology> transformTarget(const Topology& source, const QMatrix4x4& m, const NormalMatrix& normals,
                                          bool mirrored)
{
    auto topology = std::make_shared<Topology>(source);
    for (QVector3D& p : topology->positions)
        p = mapPoint(m, p);

    const std::size_t corners = source.cornerCount();
    const bool storedNormals = std::size_t(source.cornerNormals.size()) == 3 * corners;
    const CornerFloats original = topologyCornerNormals(source);
    CornerFloats turned;
    turned.reserve(original.size());
    for (qsizetype c = 0; c + 2 < original.size(); c += 3) {
        const QVector3D n = normals.apply(
            QVector3D(float(original.at(c)), float(original.at(c + 1)), float(original.at(c + 2))));
        turned.append(double(n.x()));
        turned.append(double(n.y()));
        turned.append(double(n.z()));
    }
    topology->cornerNormals = turned;
    if (topology->cornerNormalImported.isEmpty())
        topology->cornerNormalImported.resize(qsizetype(corners), storedNormals);

    if (mirrored) {
        const std::vector<Polygon>& faces = topology->faces;
        topology->cornerNormals = reversePackedCorners(topology->cornerNormals, faces, corners, 3);
        topology->cornerNormalImported = reversePackedCorners(topology->cornerNormalImported, faces, corners, 1);
        topology->uvLayers = reverseUvLayers(topology->uvLayers, faces, corners);
        for (Polygon& face : topology->faces)
            std::reverse(face.begin(), face.end());
    }
    return topology;
}

std::shared_ptr<Geometry> transformReference(const Geometry& source, const QMatrix4x4& m, const NormalMatrix& normals,
                                             bool mirrored, const CancelFlag& cancel)
{
    // A fresh Geometry with the mesh data copied over: the edit ancestry and the viewport's cache of the
    // old Geometry do not describe the transformed one.
    auto geometry = makeGeometry();
    geometry->skippedFaces = source.skippedFaces;
    geometry->vertices = source.vertices;
    geometry->cornerNormals = source.cornerNormals;
    geometry->cornerColors = source.cornerColors;
    geometry->indices = source.indices;
    geometry->edges = source.edges;

    std::vector<QVector3D> vertexNormals;
    vertexNormals.reserve(geometry->vertices.size());
    for (Vertex& vertex : geometry->vertices) {
        vertex.position = mapPoint(m, vertex.position);
        vertex.normal = normals.apply(vertex.normal);
        vertexNormals.push_back(vertex.normal);
    }
    for (QVector3D& n : geometry->cornerNormals)
        n = normals.apply(n);

    if (mirrored) {
        std::vector<std::uint32_t>& indices = geometry->indices;
        const bool cornerNormals = geometry->cornerNormals.size() == indices.size();
        const bool cornerColors = geometry->cornerColors.size() == indices.size();
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
            std::swap(indices[t + 1], indices[t + 2]);
            if (cornerNormals)
                std::swap(geometry->cornerNormals[t + 1], geometry->cornerNormals[t + 2]);
            if (cornerColors)
                std::swap(geometry->cornerColors[t + 1], geometry->cornerColors[t + 2]);
        }
    }

    geometry->bounds = Bounds{};
    geometry->setLookup(SurfaceLookup{});
    geometry->finalize(cancel, source.hasLookup());
    // finalize recomputed the vertex normals from the faces; the source's own normals, turned, are kept.
    for (std::size_t i = 0; i < geometry->vertices.size(); ++i)
        geometry->vertices[i].normal = vertexNormals[i];
    return geometry;
}

} // namespace

Object applyObjectTransform(const Object& object, const QMatrix4x4& transform, const CancelFlag& cancel)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(transform(r, c)))
                throw std::runtime_error("Non-finite object transform");
    if (transform(3, 0) != 0.0f || transform(3, 1) != 0.0f || transform(3, 2) != 0.0f || transform(3, 3) != 1.0f)
        throw std::runtime_error("Expected affine object transform");
    if (isIdentity(transform))
        return object;
    const NormalMatrix normals(transform);
    if (normals.determinant == 0)
        throw std::runtime_error("Singular object transform");
    const bool mirrored = normals.determinant < 0;

    Object result = object;
    result.sourceTransform = transform * object.sourceTransform;
    result.localFrame = transform * object.localFrame;
    if (object.topology) {
        result.topology = transformTarget(*object.topology, transform, normals, mirrored);
        result.geometry = geometryFromTopology(*result.topology, false, cancel);
    } else if (object.geometry) {
        result.geometry = transformReference(*object.geometry, transform, normals, mirrored, cancel);
    }
    return result;
}

Topology transformTopology(const Topology& topology, const QMatrix4x4& transform)
{
    Topology result = topology;
    if (isIdentity(transform))
        return result;
    for (QVector3D& p : result.positions)
        p = mapPoint(transform, p);
    const NormalMatrix normals(transform);
    CornerFloats& stored = result.cornerNormals;
    for (qsizetype c = 0; c + 2 < stored.size(); c += 3) {
        const QVector3D n = normals.apply(QVector3D(float(stored.at(c)), float(stored.at(c + 1)), float(stored.at(c + 2))));
        stored.set(c, double(n.x()));
        stored.set(c + 1, double(n.y()));
        stored.set(c + 2, double(n.z()));
    }
    return result;
}

QMatrix4x4 localSymmetryFrame(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return QMatrix4x4();
    const auto invalid = [] { return std::runtime_error("Invalid local symmetry frame"); };
    const QJsonArray entries = value.toArray();
    if (entries.size() != 16)
        throw invalid();
    QMatrix4x4 m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const QJsonValue entry = entries.at(4 * r + c);
            const double number = entry.toDouble();
            if (!entry.isDouble() || !std::isfinite(number) || std::abs(number) > 1e12)
                throw invalid();
            m(r, c) = float(number);
        }
    }
    if (m(3, 0) != 0.0f || m(3, 1) != 0.0f || m(3, 2) != 0.0f || m(3, 3) != 1.0f || NormalMatrix(m).determinant == 0)
        throw invalid();
    return m;
}

QJsonArray matrixToJson(const QMatrix4x4& matrix)
{
    QJsonArray entries;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            entries.append(double(matrix(r, c)));
    return entries;
}

} // namespace Retopo
