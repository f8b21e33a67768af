// The mirror flip of a whole Topology across a plane of a frame.

#include "retopo/model/topology_flip.h"

#include "geometry/carry_over.h"
#include "retopo/model/result_codes.h"

#include <QJsonObject>

#include <cmath>
#include <stdexcept>

namespace Retopo {

namespace {


bool topRowsFinite(const QMatrix4x4& m)
{
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            if (!std::isfinite(m(row, column)))
                return false;
    return true;
}

std::runtime_error cornerSizeError()
{
    return std::runtime_error("Invalid corner array size");
}

} // namespace

QJsonArray permuteCornerArray(const std::vector<std::uint32_t>& permutation, const QJsonArray& array, int stride)
{
    const qsizetype width = stride;
    if (width <= 0 || array.size() != width * qsizetype(permutation.size()))
        throw cornerSizeError();
    QJsonArray result;
    for (std::uint32_t p : permutation)
        for (qsizetype k = 0; k < width; ++k)
            result.append(array.at(qsizetype(p) * width + k));
    return result;
}

QString flipTopology(const Topology& source, unsigned axis, const QMatrix4x4& frame, Topology& output)
{
    if (axis > 2 || frame(3, 0) != 0.0f || frame(3, 1) != 0.0f || frame(3, 2) != 0.0f || frame(3, 3) != 1.0f
        || !topRowsFinite(frame))
        return invalidArgument;
    bool invertible = false;
    const QMatrix4x4 inverse = frame.inverted(&invertible);
    if (!invertible)
        return invalidArgument;
    QMatrix4x4 scale;
    scale(int(axis), int(axis)) = -1.0f;
    const QMatrix4x4 reflection = frame * scale * inverse;
    if (!topRowsFinite(reflection) || !(reflection.determinant() < 0.0))
        return invalidArgument;

    const std::size_t vertexCount = source.positions.size();
    for (const auto& edge : source.edges)
        if (edge[0] == edge[1] || edge[0] >= vertexCount || edge[1] >= vertexCount)
            return invalidArgument;

    Topology work = source;
    for (QVector3D& p : work.positions) {
        p = reflection.map(p);
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            return invalidArgument;
    }
    std::vector<std::uint32_t> permutation;
    permutation.reserve(source.cornerCount());
    std::uint32_t before = 0;
    for (Polygon& face : work.faces) {
        for (std::uint32_t v : face)
            if (v >= vertexCount)
                return invalidArgument;
        const std::uint32_t n = std::uint32_t(face.size());
        for (std::uint32_t k = n; k > 0; --k)
            permutation.push_back(before + k - 1);
        before += n;
        std::reverse(face.begin(), face.end());
        if (work.faceTriangles(face).empty())
            return scopeUnsupported;
    }
    const std::size_t corners = permutation.size();

    if (!source.cornerNormals.isEmpty()) {
        if (std::size_t(source.cornerNormals.size()) != corners * 3)
            throw cornerSizeError();
        // The normal matrix of the reflection, in double precision.
        double m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = reflection(r, c);
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
            - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        double n[3][3]; // inverse transpose: cofactors over the determinant
        n[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
        n[0][1] = -(m[1][0] * m[2][2] - m[1][2] * m[2][0]) / det;
        n[0][2] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
        n[1][0] = -(m[0][1] * m[2][2] - m[0][2] * m[2][1]) / det;
        n[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
        n[1][2] = -(m[0][0] * m[2][1] - m[0][1] * m[2][0]) / det;
        n[2][0] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
        n[2][1] = -(m[0][0] * m[1][2] - m[0][2] * m[1][0]) / det;
        n[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
        const bool normalize = !frame.isIdentity();
        CornerFloats normals;
        normals.reserve(qsizetype(corners * 3));
        for (std::uint32_t p : permutation) {
            const double v[3] = {source.cornerNormals.at(qsizetype(p) * 3), source.cornerNormals.at(qsizetype(p) * 3 + 1),
                                 source.cornerNormals.at(qsizetype(p) * 3 + 2)};
            double out[3];
            for (int r = 0; r < 3; ++r)
                out[r] = n[r][0] * v[0] + n[r][1] * v[1] + n[r][2] * v[2];
            const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
            if (!std::isfinite(length))
                return invalidArgument;
            for (double component : out)
                normals.append(normalize && length > 0.0 ? component / length : component);
        }
        work.cornerNormals = normals;
    }
    if (!source.cornerNormalImported.isEmpty()) {
        if (std::size_t(source.cornerNormalImported.size()) != corners)
            throw cornerSizeError();
        CornerFlags flags;
        flags.reserve(qsizetype(corners));
        for (std::uint32_t p : permutation)
            flags.append(source.cornerNormalImported.at(qsizetype(p)));
        work.cornerNormalImported = flags;
    }
    QJsonArray layers;
    for (const QJsonValue& value : source.uvLayers) {
        QJsonObject layer = value.toObject();
        if (!layer.contains(QStringLiteral("coordinates"))) {
            if (corners != 0)
                throw cornerSizeError();
        } else {
            layer.insert(QStringLiteral("coordinates"),
                         permuteCornerArray(permutation, layer.value(QStringLiteral("coordinates")).toArray(), 2));
        }
        if (layer.contains(QStringLiteral("cornerUVIds")))
            layer.insert(QStringLiteral("cornerUVIds"),
                         permuteCornerArray(permutation, layer.value(QStringLiteral("cornerUVIds")).toArray(), 1));
        if (layer.contains(QStringLiteral("constraints")))
            layer.insert(QStringLiteral("constraints"),
                         convertUvConstraints(layer.value(QStringLiteral("constraints")).toArray(), corners,
                                              permutation));
        layers.append(layer);
    }
    work.uvLayers = layers;
    output = std::move(work);
    return {};
}

} // namespace Retopo
