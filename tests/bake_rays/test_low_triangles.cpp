#include "bake/engine/low_triangle.h"
#include "bake/evaluation/surface_sample.h"
#include "bake/evaluation/tangent_frame.h"
#include "bake/model/cleanup.h"

#include "bake_ray_fixtures.h"

#include <gtest/gtest.h>

#include <array>

using namespace BakeRayFixture;

namespace {

void expectNear(const QVector3D& actual, const QVector3D& expected, const char* what, float tolerance = 1e-6f)
{
    EXPECT_NEAR((actual - expected).length(), 0.0f, tolerance)
        << what << ": (" << actual.x() << ", " << actual.y() << ", " << actual.z() << ") vs (" << expected.x() << ", "
        << expected.y() << ", " << expected.z() << ")";
}

// One right triangle (0,0,0), (1,0,0), (0,1,0) with the same UVs, in group "g".
Bake::Document triangleDocument(MeshData data, const QMatrix4x4& matrix = QMatrix4x4(), const QString& source = "high")
{
    Bake::Document document;
    document.groups.push_back(makeGroup("g", true, source));
    document.groups.back().offset = 0.25;
    document.objects.push_back(makeObject("low", "low", "g", makeMesh(data), matrix));
    return document;
}

MeshData rightTriangle()
{
    return uvTriangles({{QVector2D(0, 0), QVector2D(1, 0), QVector2D(0, 1)}});
}

} // namespace

TEST(LowTriangle, GathersWorldCornersFrameAndTexelSize)
{
    QMatrix4x4 matrix;
    matrix.translate(1, 2, 3);
    matrix.scale(2);
    const Bake::Document document = triangleDocument(rightTriangle(), matrix);
    const Bake::LowTriangle record = Bake::prepareLowTriangle(document, 0, 0);
    expectNear(record.positions[1], {3, 2, 3}, "corner 1");
    expectNear(record.faceNormal, {0, 0, 1}, "face normal");
    expectNear(record.normals[2], {0, 0, 1}, "corner normal");
    expectNear(record.cageVectors[0], {0, 0, 1}, "cage vector");
    EXPECT_EQ(record.uv[1], QVector2D(1, 0));
    EXPECT_EQ(record.cageOffset, 0.25f);
    EXPECT_EQ(record.mirrorSign, 1.0f);
    EXPECT_FALSE(record.hasTangents);
    // No tangents: the UV tangent follows u across the surface.
    expectNear(record.uvTangent, {2, 0, 0}, "uv tangent");
    EXPECT_EQ(record.uvTangentSign, 1.0f);
    // World area 2, UV area 0.5 (both doubled): sqrt(4) / 1024.
    EXPECT_FLOAT_EQ(record.texelWorldSize, 2.0f / 1024.0f);
    EXPECT_EQ(record.matrix, matrix);
}

TEST(LowTriangle, DegenerateAndMissingUvsLeaveTheDefaults)
{
    MeshData noUv = rightTriangle();
    noUv.uvs.clear();
    MeshData flat = uvTriangles({{QVector2D(0, 0), QVector2D(1, 1), QVector2D(2, 2)}});
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const MeshData& data : {noUv, flat}) {
        const Bake::Document document = triangleDocument(data);
        const Bake::LowTriangle record = Bake::prepareLowTriangle(document, 0, 0);
        EXPECT_EQ(record.uvTangent, QVector3D());
        EXPECT_EQ(record.uvTangentSign, 1.0f);
        EXPECT_EQ(record.texelWorldSize, 0.0f);
        const Bake::SurfaceSample sample = record.sampleAt(0.2f, 0.3f);
        EXPECT_EQ(sample.tangent, QVector3D());
        EXPECT_EQ(sample.tangentSign, 1.0f);
    }
    // Mirrored UVs give a negative UV tangent sign.
    const Bake::Document mirroredUv =
        triangleDocument(uvTriangles({{QVector2D(1, 0), QVector2D(0, 0), QVector2D(1, 1)}}));
    EXPECT_EQ(Bake::prepareLowTriangle(mirroredUv, 0, 0).uvTangentSign, -1.0f);
}

// Without stored tangents the frame comes from the UVs: its bitangent must follow +v across the surface
// whatever the UV orientation and the object's mirroring.
TEST(LowTriangle, UvFrameBitangentFollowsVAlsoOnMirroredObjects)
{
    QMatrix4x4 mirror;
    mirror.scale(-1.0f, 1.0f, 1.0f);
    struct Case {
        const char* name;
        std::array<QVector2D, 3> uvs; // at the corners (0,0,0), (1,0,0), (0,1,0)
        QMatrix4x4 matrix;
    };
    const QVector2D a(0, 0), b(1, 0), c(0, 1);
    const Case cases[] = {{"plain", {a, b, c}, QMatrix4x4()},
                          {"mirrored object", {a, b, c}, mirror},
                          {"mirrored UVs", {b, a, QVector2D(1, 1)}, QMatrix4x4()},
                          {"mirrored UVs on a mirrored object", {b, a, QVector2D(1, 1)}, mirror}};
    for (const Case& k : cases) {
        MeshData data = rightTriangle();
        data.uvs.assign(k.uvs.begin(), k.uvs.end());
        const Bake::Document document = triangleDocument(data, k.matrix);
        const Bake::LowTriangle record = Bake::prepareLowTriangle(document, 0, 0);
        const Bake::SurfaceSample sample = record.sampleAt(0.25f, 0.25f);
        // World dP/du and dP/dv from the corners: v runs along corner 2 - corner 0 minus its u part.
        const QVector3D p0 = record.positions[0], p1 = record.positions[1], p2 = record.positions[2];
        const QVector2D d1 = record.uv[1] - record.uv[0], d2 = record.uv[2] - record.uv[0];
        const float det = d1.x() * d2.y() - d2.x() * d1.y();
        const QVector3D dPdu = ((p1 - p0) * d2.y() - (p2 - p0) * d1.y()) / det;
        const QVector3D dPdv = ((p2 - p0) * d1.x() - (p1 - p0) * d2.x()) / det;
        expectNear(sample.tangent, dPdu.normalized(), k.name);
        const QVector3D bitangent = sample.tangentSign * QVector3D::crossProduct(sample.normal, sample.tangent);
        expectNear(bitangent, dPdv.normalized(), k.name, 1e-5f);
    }
}

TEST(LowTriangle, CageSourcesAndWeights)
{
    struct Case {
        const char* name;
        bool customCage;
        bool paint;
        bool paintMatches;
        QString source;
        float cageOffset;
        float weight0;
        bool keepsPaint;
    };
    const Case cases[] = {
        {"adaptive weights", false, false, false, "high", 0.25f, 0.5f, false},
        {"custom cage", true, true, true, "high", 1.0f, 1.0f, false},
        {"custom cage, self", true, false, false, "self", 0.0f, 1.0f, false},
        {"matching paint", false, true, true, "high", 0.25f, 1.0f, true},
        {"stale paint", false, true, false, "high", 0.25f, 0.5f, true},
    };
    for (const Case& c : cases) {
        Bake::Document document = triangleDocument(rightTriangle(), QMatrix4x4(), c.source);
        Bake::Document::Object& object = document.objects[0];
        object.adaptiveCageWeights = std::make_shared<const std::vector<float>>(std::vector<float>{0.5f, 0.75f, 1.0f});
        if (c.customCage)
            object.customCage = std::make_shared<const std::vector<QVector3D>>(
                std::vector<QVector3D>{{0, 0, 2}, {1, 0, 1}, {0, 1, 1}});
        if (c.paint) {
            auto paint = std::make_shared<Bake::ProjectionPaint>();
            paint->topologyMatches = c.paintMatches;
            object.projectionPaint = paint;
        }
        const Bake::LowTriangle record = Bake::prepareLowTriangle(document, 0, 0);
        EXPECT_EQ(record.cageOffset, c.cageOffset) << c.name;
        EXPECT_EQ(record.cageWeights[0], c.weight0) << c.name;
        EXPECT_EQ(bool(record.projectionPaint), c.keepsPaint) << c.name;
        if (c.customCage)
            expectNear(record.cageVectors[0], {0, 0, 2}, c.name);
    }
}

TEST(SurfaceSample, InterpolatesTheRecord)
{
    MeshData data = rightTriangle();
    data.normals = {QVector3D(0, 0, 1), QVector3D(1, 0, 1).normalized(), QVector3D(0, 1, 1).normalized()};
    data.tangents = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    data.tangentSigns = {1, -1, 0};
    Bake::Document document = triangleDocument(data);
    document.objects[0].adaptiveCageWeights =
        std::make_shared<const std::vector<float>>(std::vector<float>{0.5f, 1.0f, 1.0f});
    const Bake::LowTriangle record = Bake::prepareLowTriangle(document, 0, 0);
    ASSERT_TRUE(record.hasTangents);

    // At corner 0 the sample is corner 0.
    const Bake::SurfaceSample corner = record.sampleAt(0, 0);
    expectNear(corner.position, {0, 0, 0}, "position");
    expectNear(corner.normal, {0, 0, 1}, "normal");
    EXPECT_FLOAT_EQ(corner.cageDistance, 0.5f * 0.25f);
    expectNear(corner.tangent, {1, 0, 0}, "tangent");
    EXPECT_EQ(corner.tangentSign, 1.0f);

    const Bake::SurfaceSample inside = Bake::surfaceSample(document, 0, 0, 0.25f, 0.5f);
    expectNear(inside.position, {0.25f, 0.5f, 0}, "inside position");
    EXPECT_NEAR(inside.normal.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(QVector3D::dotProduct(inside.tangent, inside.normal), 0.0f, 1e-6f);
    EXPECT_EQ(inside.u, 0.25f);
    EXPECT_EQ(inside.v, 0.5f);
    EXPECT_EQ(inside.texelWorldSize, record.texelWorldSize);
    // Signs blend to 0.25 * 1 + 0.25 * 1 + 0.5 * 0 ... minus: 0.25 - 0.25 = 0 counts as positive.
    EXPECT_EQ(record.sampleAt(0.25f, 0.5f).tangentSign, 1.0f);
    EXPECT_EQ(record.sampleAt(0.75f, 0.0f).tangentSign, -1.0f);
    // The cage triangle: corners moved out along their cage vectors by weight x offset.
    EXPECT_NEAR(inside.cageFaceNormal.z(), 1.0f, 0.05f);
}

TEST(SurfaceSample, SelfGroupsHaveNoCage)
{
    const Bake::Document document = triangleDocument(rightTriangle(), QMatrix4x4(), "self");
    const Bake::SurfaceSample sample = Bake::surfaceSample(document, 0, 0, 0.3f, 0.3f);
    EXPECT_EQ(sample.cageDistance, 0.0f);
    expectNear(sample.cageFaceNormal, {0, 0, 1}, "cage face normal");
}

TEST(SurfaceSample, MirroredObjectsFlipCageNormalAndTangentSignAlsoFromUvs)
{
    QMatrix4x4 mirror;
    mirror.scale(-1, 1, 1);
    MeshData withTangents = rightTriangle();
    withTangents.tangents = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    withTangents.tangentSigns = {1, 1, 1};
    const Bake::Document tangents = triangleDocument(withTangents, mirror);
    const Bake::SurfaceSample a = Bake::surfaceSample(tangents, 0, 0, 0.2f, 0.2f);
    EXPECT_EQ(a.tangentSign, -1.0f);
    // Mirrored world corners wind the other way; the mirror sign turns the normal back outwards.
    expectNear(Bake::prepareLowTriangle(tangents, 0, 0).faceNormal, {0, 0, 1}, "face normal");
    expectNear(a.cageFaceNormal, {0, 0, 1}, "cage face normal", 1e-2f);

    const Bake::Document uvOnly = triangleDocument(rightTriangle(), mirror);
    const Bake::SurfaceSample b = Bake::surfaceSample(uvOnly, 0, 0, 0.2f, 0.2f);
    expectNear(b.tangent, {-1, 0, 0}, "uv tangent");
    // The UV frame is the stored one: same tangent, same sign, so the same bitangent.
    EXPECT_EQ(b.tangentSign, -1.0f);
    expectNear(b.tangentSign * QVector3D::crossProduct(b.normal, b.tangent),
               a.tangentSign * QVector3D::crossProduct(a.normal, a.tangent), "bitangent");
}

TEST(TangentFrame, BlendsCornersAndFollowsTheMirror)
{
    MeshData data = rightTriangle();
    data.tangents = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    data.tangentSigns = {1, 1, -1};
    for (const float mirrorX : {1.0f, -1.0f}) {
        QMatrix4x4 matrix;
        matrix.scale(mirrorX, 1, 1);
        const Bake::Document document = triangleDocument(data, matrix);
        const Bake::Document::Object& object = document.objects[0];
        const Bake::TangentFrame frame = Bake::tangentFrameAt(object, 0, 1, 2, 0.25f, 0.25f);
        expectNear(frame.normal, {0, 0, 1}, "normal");
        expectNear(frame.tangent, {mirrorX, 0, 0}, "tangent");
        // The mirror sign flips normal x tangent, so the bitangent keeps following v across the surface.
        expectNear(frame.bitangent, mirrorX * QVector3D::crossProduct(frame.normal, frame.tangent), "mirror sign");
        expectNear(frame.bitangent, {0, 1, 0}, "bitangent");
        // Extrapolated past corner 2 the blended sign turns negative and flips the bitangent.
        const Bake::TangentFrame beyond = Bake::tangentFrameAt(object, 0, 1, 2, 0.25f, 1.5f);
        expectNear(beyond.tangent, frame.tangent, "extrapolated tangent");
        expectNear(beyond.bitangent, -frame.bitangent, "extrapolated bitangent");
    }
    // All weight on a corner whose tangent lies along the normal: no tangent.
    data.tangents[2] = QVector3D(0, 0, 1);
    const Bake::Document document = triangleDocument(data);
    const Bake::TangentFrame parallel = Bake::tangentFrameAt(document.objects[0], 0, 1, 2, 0.0f, 1.0f);
    EXPECT_EQ(parallel.tangent, QVector3D());
    EXPECT_EQ(parallel.bitangent, QVector3D());
}
