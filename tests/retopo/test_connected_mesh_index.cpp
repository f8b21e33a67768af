#include "retopo/model/connected_mesh_index.h"

#include "geometry/geometry.h"
#include "geometry_fixtures.h"

#include <gtest/gtest.h>

using namespace Retopo;

TEST(ConnectedMeshIndex, NumbersPiecesAndIsCachedUntilFinalize)
{
    auto geometry = quadWithLooseVertex();
    geometry->addVertex(7, 0, 0);
    geometry->addVertex(8, 0, 0);
    geometry->addVertex(7, 1, 0);
    // The second piece's first triangle comes first; the quad's second triangle joins the first via vertex 2.
    geometry->indices = {5, 6, 7, 0, 1, 2, 2, 1, 3};
    geometry->finalize({}, false);

    const auto index = connectedMeshIndex(*geometry);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->componentCount(), 2u);
    EXPECT_EQ(index->triangleComponent(0), 0u);
    EXPECT_EQ(index->triangleComponent(1), 1u);
    EXPECT_EQ(index->triangleComponent(2), 1u);
    EXPECT_EQ(index->vertexComponent(3), 1u);
    EXPECT_EQ(index->vertexComponent(6), 0u);
    EXPECT_EQ(index->vertexComponent(4), ConnectedMeshIndex::noComponent);

    const std::shared_ptr<const Geometry> shared = geometry;
    EXPECT_EQ(connectedMeshIndex(*shared), index);

    geometry->finalize({}, false);
    EXPECT_EQ(geometry->loadConnectedMeshIndex(), nullptr);
    EXPECT_NE(connectedMeshIndex(*geometry), index);
}
