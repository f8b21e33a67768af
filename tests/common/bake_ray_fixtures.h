#pragma once

// Bake documents built in memory for the ray scene, the Low triangle records and the UV passes: meshes
// with one face per triangle and three corners of their own per triangle.

#include "bake/model/document.h"

#include <QMatrix4x4>
#include <QVector2D>
#include <QVector3D>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace BakeRayFixture {

struct MeshData {
    std::vector<QVector3D> positions;
    std::vector<std::array<std::uint32_t, 3>> triangles; // vertex indices
    std::vector<QVector2D> uvs;       // one per corner (3 per triangle); empty: no UV layer
    std::vector<QVector3D> normals;   // one per vertex; empty: the face normal at every corner
    std::vector<QVector3D> cornerNormals; // one per corner (3 per triangle); when given, wins over `normals`
    std::vector<QVector3D> tangents;  // one per corner; empty: no tangents
    std::vector<float> tangentSigns;  // one per corner, with tangents
};

template <typename T>
void appendView(Bake::Mesh& mesh, const QString& name, const std::vector<T>& values, int components, const char* type)
{
    while (mesh.data.size() % 4)
        mesh.data.append('\0');
    const qsizetype offset = mesh.data.size();
    mesh.data.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(T)));
    mesh.views.insert(name, Bake::MeshView{offset, std::int64_t(values.size()) / components, components,
                                           QString::fromLatin1(type)});
}

inline std::shared_ptr<const Bake::Mesh> makeMesh(const MeshData& data)
{
    auto mesh = std::make_shared<Bake::Mesh>();
    const std::size_t T = data.triangles.size();
    std::vector<float> positions, normals, uvs, tangents;
    std::vector<std::uint32_t> cornerVertices, triangleCorners, triangleFaces, materialSlots;
    for (const QVector3D& p : data.positions)
        positions.insert(positions.end(), {p.x(), p.y(), p.z()});
    for (std::size_t t = 0; t < T; ++t) {
        const auto& tri = data.triangles[t];
        const QVector3D face = QVector3D::crossProduct(data.positions[tri[1]] - data.positions[tri[0]],
                                                       data.positions[tri[2]] - data.positions[tri[0]])
                                   .normalized();
        for (int k = 0; k < 3; ++k) {
            cornerVertices.push_back(tri[std::size_t(k)]);
            triangleCorners.push_back(std::uint32_t(3 * t + std::size_t(k)));
            const QVector3D n = !data.cornerNormals.empty() ? data.cornerNormals[3 * t + std::size_t(k)]
                                : data.normals.empty()      ? face
                                                            : data.normals[tri[std::size_t(k)]];
            normals.insert(normals.end(), {n.x(), n.y(), n.z()});
        }
        triangleFaces.push_back(std::uint32_t(t));
        materialSlots.push_back(0);
    }
    appendView(*mesh, "positions", positions, 3, "float32");
    appendView(*mesh, "cornerVertices", cornerVertices, 1, "uint32");
    appendView(*mesh, "cornerNormals", normals, 3, "float32");
    appendView(*mesh, "triangleCorners", triangleCorners, 3, "uint32");
    appendView(*mesh, "triangleFaces", triangleFaces, 1, "uint32");
    appendView(*mesh, "faceMaterialSlots", materialSlots, 1, "uint32");
    if (!data.uvs.empty()) {
        for (const QVector2D& uv : data.uvs)
            uvs.insert(uvs.end(), {uv.x(), uv.y()});
        appendView(*mesh, "uv0", uvs, 2, "float32");
        mesh->uvView = QStringLiteral("uv0");
    }
    if (!data.tangents.empty()) {
        for (const QVector3D& t : data.tangents)
            tangents.insert(tangents.end(), {t.x(), t.y(), t.z()});
        appendView(*mesh, "tangents", tangents, 3, "float32");
        appendView(*mesh, "tangentSigns", data.tangentSigns, 1, "float32");
    }
    mesh->vertexCount = std::uint32_t(data.positions.size());
    mesh->cornerCount = std::uint32_t(3 * T);
    mesh->faceCount = std::uint32_t(T);
    mesh->triangleCount = std::uint32_t(T);
    return mesh;
}

// An object with its matrix installed the way the document reader installs it.
inline Bake::Document::Object makeObject(const QString& id, const QString& role, const QString& group,
                                         const std::shared_ptr<const Bake::Mesh>& mesh,
                                         const QMatrix4x4& matrix = QMatrix4x4())
{
    Bake::Document::Object object;
    object.id = id;
    object.name = id;
    object.role = role;
    object.group = group;
    object.mesh = mesh;
    Bake::applyObjectTransform(object, matrix, {});
    return object;
}

inline Bake::Document::Group makeGroup(const QString& name, bool enabled = true, const QString& sourceMode = "high")
{
    Bake::Document::Group group;
    group.id = name;
    group.name = name;
    group.enabled = enabled;
    group.sourceMode = sourceMode;
    return group;
}

// A closed UV sphere, outward winding, smooth normals, UVs from longitude and latitude.
inline MeshData sphere(int rings, int segments, float radius, const QVector3D& centre = {})
{
    MeshData data;
    const float pi = 3.14159265358979f;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            const float theta = pi * float(r) / float(rings), phi = 2 * pi * float(s) / float(segments);
            const QVector3D n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            data.positions.push_back(centre + radius * n);
            data.normals.push_back(n);
        }
    const auto vertex = [&](int r, int s) { return std::uint32_t(r * (segments + 1) + s); };
    const auto uv = [&](int r, int s) { return QVector2D(float(s) / float(segments), 1.0f - float(r) / float(rings)); };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            if (r > 0) {
                data.triangles.push_back({vertex(r, s), vertex(r + 1, s), vertex(r, s + 1)});
                data.uvs.insert(data.uvs.end(), {uv(r, s), uv(r + 1, s), uv(r, s + 1)});
            }
            if (r + 1 < rings) {
                data.triangles.push_back({vertex(r, s + 1), vertex(r + 1, s), vertex(r + 1, s + 1)});
                data.uvs.insert(data.uvs.end(), {uv(r, s + 1), uv(r + 1, s), uv(r + 1, s + 1)});
            }
        }
    return data;
}

// A closed axis-aligned box, outward winding, flat normals, no UVs.
inline MeshData box(const QVector3D& low, const QVector3D& high)
{
    MeshData data;
    for (int i = 0; i < 8; ++i)
        data.positions.push_back(QVector3D(i & 1 ? high.x() : low.x(), i & 2 ? high.y() : low.y(), i & 4 ? high.z() : low.z()));
    const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        data.triangles.push_back({q[0], q[1], q[2]});
        data.triangles.push_back({q[0], q[2], q[3]});
    }
    return data;
}

// Triangles in the z = 0 plane whose positions equal their UVs (u, v, 0), facing +z.
inline MeshData uvTriangles(const std::vector<std::array<QVector2D, 3>>& triangles)
{
    MeshData data;
    for (const auto& t : triangles) {
        const std::uint32_t base = std::uint32_t(data.positions.size());
        for (const QVector2D& uv : t) {
            data.positions.push_back(QVector3D(uv.x(), uv.y(), 0.0f));
            data.uvs.push_back(uv);
        }
        data.triangles.push_back({base, base + 1, base + 2});
    }
    return data;
}

} // namespace BakeRayFixture
