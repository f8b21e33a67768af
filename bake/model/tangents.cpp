#include "bake/model/tangents.h"

#include "bake/model/helpers.h"

#include "mikktspace.h"

#include <QJsonArray>

#include <cmath>
#include <stdexcept>

namespace Bake {

namespace {

struct TangentJob {
    const Mesh* mesh;
    std::vector<float> tangents; // 3 per corner
    std::vector<float> signs;    // 1 per corner
    QString positions = QStringLiteral("positions");
    QString cornerVertices = QStringLiteral("cornerVertices");
    QString cornerNormals = QStringLiteral("cornerNormals");
    QString triangleCorners = QStringLiteral("triangleCorners");

    std::uint32_t corner(int face, int vert) const { return mesh->uintAt(triangleCorners, std::uint32_t(face), vert); }
};

TangentJob& jobOf(const SMikkTSpaceContext* context)
{
    return *static_cast<TangentJob*>(context->m_pUserData);
}

int faceCount(const SMikkTSpaceContext* context)
{
    return int(jobOf(context).mesh->triangleCount);
}

int cornersOfFace(const SMikkTSpaceContext*, const int)
{
    return 3;
}

void position(const SMikkTSpaceContext* context, float out[], const int face, const int vert)
{
    const TangentJob& job = jobOf(context);
    const std::uint32_t vertex = job.mesh->uintAt(job.cornerVertices, job.corner(face, vert), 0);
    for (int k = 0; k < 3; ++k)
        out[k] = job.mesh->floatAt(job.positions, vertex, k);
}

void normal(const SMikkTSpaceContext* context, float out[], const int face, const int vert)
{
    const TangentJob& job = jobOf(context);
    for (int k = 0; k < 3; ++k)
        out[k] = job.mesh->floatAt(job.cornerNormals, job.corner(face, vert), k);
}

void texCoord(const SMikkTSpaceContext* context, float out[], const int face, const int vert)
{
    const TangentJob& job = jobOf(context);
    for (int k = 0; k < 2; ++k)
        out[k] = job.mesh->floatAt(job.mesh->uvView, job.corner(face, vert), k);
}

void store(const SMikkTSpaceContext* context, const float tangent[], const float sign, const int face, const int vert)
{
    TangentJob& job = jobOf(context);
    const std::size_t c = job.corner(face, vert);
    for (int k = 0; k < 3; ++k)
        job.tangents[3 * c + std::size_t(k)] = tangent[k];
    job.signs[c] = sign;
}

void appendFloatView(Mesh& mesh, const QString& name, const std::vector<float>& values, int components)
{
    while (mesh.data.size() % 4)
        mesh.data.append('\0');
    const qsizetype offset = mesh.data.size();
    mesh.data.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(float)));
    mesh.views.insert(name, MeshView{offset, std::int64_t(values.size()) / components, components,
                                     QStringLiteral("float32")});
}

} // namespace

std::shared_ptr<const Mesh> computeMikkTSpaceTangents(const Mesh& mesh, const std::shared_ptr<std::atomic_bool>& cancel)
{
    if (mesh.uvView.isEmpty() || !mesh.views.contains(mesh.uvView))
        throw std::runtime_error("Low mesh requires UV for MikkTSpace");
    throwIfCanceled(cancel);
    // Face and corner numbers travel as int, with two bits for the corner.
    if (mesh.triangleCount >= (1u << 29))
        throw std::runtime_error("Cannot calculate MikkTSpace");

    TangentJob job;
    job.mesh = &mesh;
    job.tangents.assign(std::size_t(mesh.cornerCount) * 3, 0.0f);
    job.signs.assign(mesh.cornerCount, 1.0f);
    SMikkTSpaceInterface api{};
    api.m_getNumFaces = faceCount;
    api.m_getNumVerticesOfFace = cornersOfFace;
    api.m_getPosition = position;
    api.m_getNormal = normal;
    api.m_getTexCoord = texCoord;
    api.m_setTSpaceBasic = store;
    const SMikkTSpaceContext context{&api, &job};
    if (!genTangSpaceDefault(&context))
        throw std::runtime_error("Cannot calculate MikkTSpace");
    for (float value : job.tangents)
        if (!std::isfinite(value))
            throw std::runtime_error("Cannot calculate MikkTSpace");
    throwIfCanceled(cancel);

    // A compact copy: only this mesh's views, whatever else its buffer holds.
    auto result = std::make_shared<Mesh>();
    result->entry = mesh.entry;
    result->vertexCount = mesh.vertexCount;
    result->cornerCount = mesh.cornerCount;
    result->faceCount = mesh.faceCount;
    result->triangleCount = mesh.triangleCount;
    result->uvView = mesh.uvView;
    result->colorView = mesh.colorView;
    QStringList names = mesh.views.keys();
    std::sort(names.begin(), names.end());
    for (const QString& name : names)
        if (name != QLatin1String("tangents") && name != QLatin1String("tangentSigns"))
            Mesh::copyView(mesh, *result, name, nullptr, cancel);
    appendFloatView(*result, QStringLiteral("tangents"), job.tangents, 3);
    appendFloatView(*result, QStringLiteral("tangentSigns"), job.signs, 1);
    result->entry.insert(QStringLiteral("tangentSpace"), QStringLiteral("MikkTSpace"));
    result->entry.insert(QStringLiteral("tangentSets"),
                         QJsonArray{QJsonObject{{QStringLiteral("view"), QStringLiteral("tangents")},
                                                {QStringLiteral("signView"), QStringLiteral("tangentSigns")},
                                                {QStringLiteral("profile"), QStringLiteral("MikkTSpace")}}});
    return result;
}

} // namespace Bake
