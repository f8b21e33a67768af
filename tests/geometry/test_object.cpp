#include "geometry/object.h"

#include <gtest/gtest.h>

using Retopo::Object;
using Retopo::Result;

TEST(SceneObject, DefaultsDescribeAVisibleReferenceWithoutUpAxis)
{
    const Object object;
    EXPECT_EQ(object.role, QStringLiteral("reference"));
    EXPECT_EQ(object.sourceUpAxis, -1);
    EXPECT_EQ(object.sourceUpSign, 1);
    EXPECT_TRUE(object.localFrame.isIdentity());
    EXPECT_TRUE(object.sourceTransform.isIdentity());
    EXPECT_TRUE(object.visible);
    EXPECT_FALSE(object.deferredReference);
    EXPECT_FALSE(object.geometry);
    EXPECT_FALSE(object.topology);

    const Result result;
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(result.upAxis, -1);
    EXPECT_EQ(result.upSign, 1);
    EXPECT_EQ(result.skippedFaces, 0);
    EXPECT_FALSE(result.hasSecondaryText);
}

TEST(SceneObject, CopySharesMeshesAndReplacingThePointerLeavesTheOriginal)
{
    Object original;
    original.geometry = Retopo::makeGeometry();
    original.topology = Retopo::makeTopology();
    original.geometry->addVertex(1, 2, 3);

    Object copy = original;
    EXPECT_EQ(copy.geometry, original.geometry);
    EXPECT_EQ(copy.topology, original.topology);

    copy.geometry = Retopo::makeGeometry();
    EXPECT_NE(copy.geometry, original.geometry);
    ASSERT_EQ(original.geometry->vertexCount(), 1u);
    EXPECT_EQ(original.geometry->vertices[0].position, QVector3D(1, 2, 3));
}

TEST(JobResult, ClearObjectsReleasesEveryObjectItHeld)
{
    Result result;
    std::weak_ptr<Retopo::Geometry> watched;
    for (int i = 0; i < 3; ++i) {
        Object object;
        object.geometry = Retopo::makeGeometry();
        watched = object.geometry;
        result.objects.append(object);
    }
    result.clearObjects();
    result.message = QStringLiteral("Loading canceled");
    EXPECT_TRUE(result.objects.isEmpty());
    EXPECT_TRUE(watched.expired());
}
