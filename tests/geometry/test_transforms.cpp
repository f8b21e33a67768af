#include "geometry/transforms.h"

#include "geometry/topology.h"
#include "geometry/topology_geometry.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

using namespace Retopo;

namespace {

QMatrix4x4 scaled(float x, float y, float z)
{
    QMatrix4x4 m;
    m.scale(x, y, z);
    return m;
}

QJsonArray numbers(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

// A quad and a triangle in the z = 0 plane, both facing +z, with two UV layers: seven corners.
Object quadAndTriangleTarget()
{
    auto topology = makeTopology();
    topology->positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5f, 0}};
    topology->faces = {{0, 1, 2, 3}, {1, 4, 2}};
    topology->edges = {{{0, 1}}, {{1, 2}}, {{2, 3}}, {{3, 0}}, {{1, 4}}, {{4, 2}}};
    QJsonArray coordinates, cornerIds;
    for (int c = 0; c < 7; ++c) {
        coordinates.append(c);
        coordinates.append(10 * c);
        cornerIds.append(100 + c);
    }
    QJsonObject constrained{{"id", "uv0"},
                            {"coordinates", coordinates},
                            {"cornerUVIds", cornerIds},
                            {"constraints", QJsonArray{QJsonObject{{"cornerA", 0}, {"cornerB", 4}, {"angle", 90}}}},
                            {"name", "UVMap"}};
    QJsonObject plain{{"id", "uv1"}, {"coordinates", coordinates}};
    topology->uvLayers = {constrained, plain};

    Object object;
    object.role = QStringLiteral("target");
    object.topology = topology;
    object.geometry = geometryFromTopology(*topology, false);
    return object;
}

// Two triangles of a unit square with per-corner normals and colours.
std::shared_ptr<Geometry> squareReference(bool withLookup)
{
    auto geometry = makeGeometry();
    geometry->addVertex(0, 0, 0);
    geometry->addVertex(1, 0, 0);
    geometry->addVertex(1, 1, 0);
    geometry->addVertex(0, 1, 0);
    geometry->appendTriangle(0, 1, 2);
    geometry->appendTriangle(0, 2, 3);
    for (int c = 0; c < 6; ++c) {
        geometry->cornerNormals.push_back(QVector3D(c == 1 ? 1.0f : 0.0f, 0, c == 1 ? 0.0f : 1.0f));
        geometry->cornerColors.push_back(QVector4D(float(c), 0, 0, 1));
    }
    geometry->finalize({}, withLookup);
    return geometry;
}

std::vector<double> toDoubles(const QJsonArray& array)
{
    std::vector<double> values;
    for (const QJsonValue& v : array)
        values.push_back(v.toDouble());
    return values;
}

std::vector<double> toDoubles(const Retopo::CornerFloats& array)
{
    std::vector<double> values;
    for (qsizetype i = 0; i < array.size(); ++i)
        values.push_back(array.at(i));
    return values;
}

} // namespace

TEST(ObjectTransform, IdentityReturnsTheSameMeshes)
{
    const Object target = quadAndTriangleTarget();
    const Object result = applyObjectTransform(target, QMatrix4x4(), {});
    EXPECT_EQ(result.geometry, target.geometry);
    EXPECT_EQ(result.topology, target.topology);
}

TEST(ObjectTransform, RefusesBadTransformsWithoutTouchingTheObject)
{
    QMatrix4x4 infinite;
    infinite.translate(INFINITY, 0, 0);
    QMatrix4x4 notAffine;
    notAffine(3, 3) = 2;
    QMatrix4x4 projective;
    projective(3, 0) = 0.5f;
    QMatrix4x4 nan;
    nan(1, 1) = NAN;
    const struct {
        QMatrix4x4 transform;
        const char* message;
    } cases[] = {
        {infinite, "Non-finite object transform"},
        {nan, "Non-finite object transform"},
        {notAffine, "Expected affine object transform"},
        {projective, "Expected affine object transform"},
        {scaled(1, 0, 1), "Singular object transform"},
    };
    const Object target = quadAndTriangleTarget();
    const std::vector<QVector3D> positions = target.topology->positions;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            applyObjectTransform(target, c.transform, {});
            ADD_FAILURE() << "expected a refusal";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(target.topology->positions, positions);
        EXPECT_TRUE(target.sourceTransform.isIdentity());
    }
}

TEST(ObjectTransform, ComposesIntoFrameAndSourceTransform)
{
    Object target = quadAndTriangleTarget();
    target.localFrame.translate(1, 0, 0);
    target.sourceTransform.translate(0, 5, 0);
    target.name = QStringLiteral("Low");
    const Object result = applyObjectTransform(target, scaled(2, 2, 2), {});
    EXPECT_EQ(result.localFrame.map(QVector3D(0, 0, 0)), QVector3D(2, 0, 0));
    EXPECT_EQ(result.sourceTransform.map(QVector3D(0, 0, 0)), QVector3D(0, 10, 0));
    EXPECT_EQ(result.name, QStringLiteral("Low"));
    EXPECT_EQ(result.topology->positions[4], QVector3D(4, 1, 0));
    EXPECT_EQ(target.topology->positions[4], QVector3D(2, 0.5f, 0));
}

TEST(ObjectTransform, MirroredTargetReversesFacesAndEveryCornerArray)
{
    const Object target = quadAndTriangleTarget();
    const Object result = applyObjectTransform(target, scaled(-1, 1, 1), {});
    const Topology& t = *result.topology;

    EXPECT_EQ(t.faces, (std::vector<Polygon>{{3, 2, 1, 0}, {2, 4, 1}}));
    EXPECT_EQ(t.positions[1], QVector3D(-1, 0, 0));

    // Computed normals become explicit, one per corner, and are marked as not imported.
    ASSERT_EQ(t.cornerNormals.size(), 21);
    for (qsizetype c = 0; c < 7; ++c)
        EXPECT_EQ(toDoubles(t.cornerNormals).at(3 * c + 2), 1.0) << c;
    ASSERT_EQ(t.cornerNormalImported.size(), 7);
    for (qsizetype c = 0; c < t.cornerNormalImported.size(); ++c)
        EXPECT_FALSE(t.cornerNormalImported.at(c));

    // New corner j holds what old corner oldOf[j] held.
    const int oldOf[7] = {3, 2, 1, 0, 6, 5, 4};
    const QJsonObject constrained = t.uvLayers.at(0).toObject();
    const QJsonArray coordinates = constrained.value("coordinates").toArray();
    const QJsonArray cornerIds = constrained.value("cornerUVIds").toArray();
    for (int j = 0; j < 7; ++j) {
        EXPECT_EQ(coordinates.at(2 * j).toInt(), oldOf[j]);
        EXPECT_EQ(coordinates.at(2 * j + 1).toInt(), 10 * oldOf[j]);
        EXPECT_EQ(cornerIds.at(j).toInt(), 100 + oldOf[j]);
    }
    const QJsonObject constraint = constrained.value("constraints").toArray().at(0).toObject();
    EXPECT_EQ(constraint.value("cornerA").toInt(), 3);
    EXPECT_EQ(constraint.value("cornerB").toInt(), 6);
    EXPECT_EQ(constraint.value("angle").toInt(), 90);
    EXPECT_EQ(constrained.value("name").toString(), QStringLiteral("UVMap"));
    EXPECT_FALSE(t.uvLayers.at(1).toObject().contains("constraints"));

    // The rebuilt triangles still face +z, like their corner normals.
    const Geometry& g = *result.geometry;
    ASSERT_FALSE(g.indices.empty());
    EXPECT_FALSE(g.lookup()->nodes.empty());
    for (std::size_t i = 0; i < g.indices.size(); i += 3) {
        const QVector3D a = g.vertices[g.indices[i]].position;
        const QVector3D n = QVector3D::crossProduct(g.vertices[g.indices[i + 1]].position - a,
                                                    g.vertices[g.indices[i + 2]].position - a);
        EXPECT_GT(n.z(), 0) << i / 3;
    }
}

TEST(ObjectTransform, MirroredConstraintOutsideTheCornersIsOutOfRange)
{
    Object target = quadAndTriangleTarget();
    auto topology = std::make_shared<Topology>(*target.topology);
    QJsonObject layer = topology->uvLayers.at(0).toObject();
    layer.insert("constraints", QJsonArray{QJsonObject{{"cornerA", 0}, {"cornerB", 7}}});
    topology->uvLayers.replace(0, layer);
    target.topology = topology;
    EXPECT_THROW(applyObjectTransform(target, scaled(-1, 1, 1), {}), std::out_of_range);
    // Without mirroring the constraint is not renumbered and passes through.
    EXPECT_NO_THROW(applyObjectTransform(target, scaled(2, 1, 1), {}));
}

TEST(ObjectTransform, StoredNormalsAreTurnedAndMarkedImported)
{
    Object target = quadAndTriangleTarget();
    auto topology = std::make_shared<Topology>(*target.topology);
    const double s = std::sqrt(0.5);
    for (int c = 0; c < 7; ++c) {
        topology->cornerNormals.append(s);
        topology->cornerNormals.append(0);
        topology->cornerNormals.append(s);
    }
    target.topology = topology;
    const Object result = applyObjectTransform(target, scaled(2, 1, 1), {});
    const std::vector<double> n = toDoubles(result.topology->cornerNormals);
    // The inverse transpose halves x: (0.5, 0, 1) normalised.
    EXPECT_NEAR(n[0], 0.5 / std::sqrt(1.25), 1e-6);
    EXPECT_NEAR(n[2], 1.0 / std::sqrt(1.25), 1e-6);
    ASSERT_EQ(result.topology->cornerNormalImported.size(), 7);
    EXPECT_TRUE(result.topology->cornerNormalImported.at(0));
}

TEST(ObjectTransform, MirroredReferenceSwapsCornersAndKeepsTurnedVertexNormals)
{
    auto geometry = squareReference(true);
    geometry->vertices[3].normal = QVector3D(1, 0, 0); // differs from what finalize would compute
    geometry->sourceVertices = {0, 1, 2, 3};
    Object reference;
    reference.geometry = geometry;

    QMatrix4x4 mirror = scaled(-1, 1, 1);
    mirror.translate(5, 0, 0); // applied first: x -> -(x + 5)
    const Object result = applyObjectTransform(reference, mirror, {});
    const Geometry& g = *result.geometry;

    EXPECT_EQ(g.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
    ASSERT_EQ(g.cornerNormals.size(), 6u);
    EXPECT_EQ(g.cornerNormals[2], QVector3D(-1, 0, 0)); // old corner 1, turned
    EXPECT_EQ(g.cornerNormals[1], QVector3D(0, 0, 1));
    EXPECT_EQ(g.cornerColors[1].x(), 2.0f);
    EXPECT_EQ(g.cornerColors[2].x(), 1.0f);
    EXPECT_EQ(g.vertices[1].position, QVector3D(-6, 0, 0));
    EXPECT_EQ(g.vertices[3].normal, QVector3D(-1, 0, 0));
    EXPECT_EQ(g.vertices[0].normal, QVector3D(0, 0, 1));
    EXPECT_EQ(g.bounds.min, QVector3D(-6, 0, 0));
    EXPECT_EQ(g.bounds.max, QVector3D(-5, 1, 0));
    EXPECT_FALSE(g.lookup()->nodes.empty());
    EXPECT_TRUE(g.sourceVertices.empty()); // edit ancestry does not describe the moved mesh

    // The original is untouched.
    EXPECT_EQ(geometry->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(geometry->vertices[1].position, QVector3D(1, 0, 0));
}

TEST(ObjectTransform, ReferenceLookupIsRebuiltOnlyWhenItExisted)
{
    Object without;
    without.geometry = squareReference(false);
    EXPECT_TRUE(applyObjectTransform(without, scaled(3, 3, 3), {}).geometry->lookup()->nodes.empty());

    // A tiny but valid scale is not mistaken for a singular one.
    Object tiny;
    tiny.geometry = squareReference(true);
    const Object result = applyObjectTransform(tiny, scaled(1e-5f, 1e-5f, 1e-5f), {});
    EXPECT_FALSE(result.geometry->lookup()->nodes.empty());
    EXPECT_EQ(result.geometry->vertices[0].normal, QVector3D(0, 0, 1));
}

TEST(ObjectTransform, FinishingFailuresPropagate)
{
    Object reference;
    reference.geometry = squareReference(false);
    auto cancel = std::make_shared<std::atomic_bool>(true);
    try {
        applyObjectTransform(reference, scaled(2, 2, 2), cancel);
        FAIL() << "expected a cancel";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Loading canceled");
    }
}

TEST(TransformTopology, MovesPositionsAndStoredNormalsOnly)
{
    const Object target = quadAndTriangleTarget();
    Topology topology = *target.topology;
    topology.cornerNormals = numbers({0, 0, 2, 1, 0, 0, 7, 8}); // a trailing incomplete triple
    const Topology moved = transformTopology(topology, scaled(-2, 1, 1));
    EXPECT_EQ(moved.faces, topology.faces); // no reversal here
    EXPECT_EQ(moved.positions[2], QVector3D(-2, 1, 0));
    EXPECT_EQ(toDoubles(moved.cornerNormals), (std::vector<double>{0, 0, 1, -1, 0, 0, 7, 8}));
    EXPECT_EQ(moved.uvLayers, topology.uvLayers);
    EXPECT_TRUE(moved.cornerNormalImported.isEmpty());

    const Topology same = transformTopology(topology, QMatrix4x4());
    EXPECT_EQ(toDoubles(same.cornerNormals), toDoubles(topology.cornerNormals));
}

TEST(LocalSymmetryFrame, ReadsRowsAndRefusesBadMatrices)
{
    EXPECT_TRUE(localSymmetryFrame(QJsonValue(QJsonValue::Undefined)).isIdentity());
    EXPECT_TRUE(localSymmetryFrame(QJsonValue()).isIdentity());
    EXPECT_TRUE(localSymmetryFrame(QJsonObject().value("localFrame")).isIdentity());

    const QMatrix4x4 read = localSymmetryFrame(numbers({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 1e12, 0, 0, 0, 1}));
    EXPECT_EQ(read.map(QVector3D(0, 0, 0)), QVector3D(1, 2, 1e12f));

    QJsonArray withString = numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    withString.replace(5, "1");
    const QJsonValue refused[] = {
        numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}),
        QJsonValue("identity"),
        QJsonValue(QJsonObject()),
        numbers({1, 0, 0, 1e13, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
        numbers({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}),
        numbers({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
        withString,
    };
    for (const QJsonValue& value : refused) {
        try {
            localSymmetryFrame(value);
            ADD_FAILURE() << "accepted " << QJsonDocument(QJsonArray{value}).toJson().toStdString();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid local symmetry frame");
        }
    }
}

TEST(MatrixToJson, WritesRowByRowAndReadsBack)
{
    QMatrix4x4 m;
    m.translate(1, 2, 3);
    const QJsonArray json = matrixToJson(m);
    EXPECT_EQ(toDoubles(json), (std::vector<double>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}));

    QMatrix4x4 turned;
    turned.rotate(30, 0.2f, 1, 0.5f);
    turned.translate(-4, 0.25f, 9);
    EXPECT_EQ(localSymmetryFrame(matrixToJson(turned)), turned);
}
