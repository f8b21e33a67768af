#include "bake/engine/udim_coverage.h"

#include "bake/model/helpers.h"

#include <QSet>

#include <bitset>
#include <cmath>
#include <memory>

namespace Bake {

namespace {

constexpr int kTileCount = 8999; // tiles 1001..9999
constexpr int kKeptIssues = 128;

double cross(const QPointF& x, const QPointF& y)
{
    return x.x() * y.y() - x.y() * y.x();
}

} // namespace

UvTriangle triangleCornerUvs(const Mesh& mesh, std::uint32_t triangle)
{
    UvTriangle uv;
    const QString corners = QStringLiteral("triangleCorners");
    for (int i = 0; i < 3; ++i) {
        const QVector2D value = mesh.vec2At(mesh.uintAt(corners, triangle, i));
        uv[std::size_t(i)] = QPointF(double(value.x()), double(value.y()));
    }
    return uv;
}

bool uvTriangleFitsTile(const UvTriangle& uv, int column, int row)
{
    const double area = cross(uv[1] - uv[0], uv[2] - uv[0]);
    if (area == 0.0)
        return false;
    const double minU = std::min({uv[0].x(), uv[1].x(), uv[2].x()});
    const double maxU = std::max({uv[0].x(), uv[1].x(), uv[2].x()});
    const double minV = std::min({uv[0].y(), uv[1].y(), uv[2].y()});
    const double maxV = std::max({uv[0].y(), uv[1].y(), uv[2].y()});
    if (column >= maxU || column + 1 <= minU || row >= maxV || row + 1 <= minV)
        return false;
    const QPointF square[4] = {QPointF(column, row), QPointF(column + 1, row), QPointF(column + 1, row + 1),
                               QPointF(column, row + 1)};
    for (int e = 0; e < 3; ++e) {
        const QPointF& a = uv[std::size_t(e)];
        const QPointF& b = uv[std::size_t((e + 1) % 3)];
        bool inside = false;
        for (const QPointF& p : square) {
            const double s = cross(b - a, p - a);
            if (area > 0 ? s > 0 : s < 0) {
                inside = true;
                break;
            }
        }
        if (!inside)
            return false;
    }
    return true;
}

UdimCoverage checkUdimCoverage(const Document& document, const CancelFlag& cancel)
{
    throwIfCanceled(cancel);
    QSet<QString> highGroups;
    for (const Document::Object& object : document.objects)
        if (object.role == QLatin1String("high") && object.mesh && object.mesh->triangleCount > 0)
            highGroups.insert(object.group);
    QSet<QString> eligible;
    for (const Document::Group& group : document.groups)
        if (group.enabled
            && (group.usesSelfSource()
                || (group.status != QLatin1String("incomplete") && highGroups.contains(group.name))))
            eligible.insert(group.name);

    UdimCoverage coverage;
    const auto report = [&](const Document::Object& object, std::uint32_t triangle, const char* message) {
        ++coverage.issueCount;
        if (coverage.issues.size() < kKeptIssues)
            coverage.issues.append(UdimIssue{object.group, object.id, triangle, QString::fromLatin1(message)});
    };
    auto marked = std::make_unique<std::bitset<kTileCount>>();
    for (const Document::Object& object : document.objects) {
        if (object.role != QLatin1String("low") || !object.mesh || object.mesh->triangleCount == 0
            || !eligible.contains(object.group))
            continue;
        const Mesh& mesh = *object.mesh;
        if (mesh.uvView.isEmpty()) {
            report(object, 0, "Missing UV layer");
            continue;
        }
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            if (t % 1024 == 0)
                throwIfCanceled(cancel);
            const UvTriangle uv = triangleCornerUvs(mesh, t);
            bool finite = true;
            for (const QPointF& p : uv)
                finite = finite && std::isfinite(p.x()) && std::isfinite(p.y());
            if (!finite) {
                report(object, t, "Non-finite UV coordinates");
                continue;
            }
            if (cross(uv[1] - uv[0], uv[2] - uv[0]) == 0.0)
                continue;
            const double minU = std::min({uv[0].x(), uv[1].x(), uv[2].x()});
            const double maxU = std::max({uv[0].x(), uv[1].x(), uv[2].x()});
            const double minV = std::min({uv[0].y(), uv[1].y(), uv[2].y()});
            const double maxV = std::max({uv[0].y(), uv[1].y(), uv[2].y()});
            if (minU < 0 || maxU > 10 || minV < 0 || maxV > 900 || uvTriangleFitsTile(uv, 9, 899)) {
                report(object, t, "UV area outside supported UDIM tiles");
                continue;
            }
            const int lastRow = int(std::ceil(maxV)) - 1, lastColumn = int(std::ceil(maxU)) - 1;
            for (int row = int(std::floor(minV)); row <= lastRow; ++row)
                for (int column = int(std::floor(minU)); column <= lastColumn; ++column) {
                    const int index = 10 * row + column;
                    if (index < kTileCount && !marked->test(std::size_t(index)) && uvTriangleFitsTile(uv, column, row))
                        marked->set(std::size_t(index));
                }
        }
    }
    for (int index = 0; index < kTileCount; ++index)
        if (marked->test(std::size_t(index)))
            coverage.tiles.append(1001 + index);
    return coverage;
}

} // namespace Bake
