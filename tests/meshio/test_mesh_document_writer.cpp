#include "meshio/mesh_document.h"
#include "meshio/mesh_document_writer.h"

#include "geometry/topology.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// A quad and a triangle with every array an editable Low keeps, placed by a matrix in centimetres.
const char* kDocument = R"({
  "format": "Tarvox_MeshDocument", "version": 1, "units": 0.01,
  "meshes": [{
    "id": "m",
    "positions": [0,0,0, 1,0,0, 1,1,0, 0,1,0, 2,0,0],
    "faceOffsets": [0, 4, 7],
    "cornerVertices": [0,1,2,3, 1,4,2],
    "vertexIds": ["v0","v1","v2","v3","v4"],
    "faceIds": ["quad","tri"],
    "materialNames": ["red", "blue"],
    "faceMaterialSlots": [1, 0],
    "uvLayers": [{"id": "uv0", "name": "UVMap", "coordinates": [0,10, 1,11, 2,12, 3,13, 4,14, 5,15, 6,16]}],
    "cornerNormals": [0,0,1, 0,0,1, 0,0,1, 0,0,1, 0,0,1, 0,0,1, 0,0,1],
    "faceSmooth": [true, false],
    "sharpEdges": [[2, 1]]
  }],
  "objects": [{"id": "o", "name": "Panel", "meshId": "m",
               "matrix": [2,0,0,5, 0,2,0,0, 0,0,2,0, 0,0,0,1],
               "sourceCoordinateSystem": {"upAxis": 1, "upSign": 1}}]
})";

// Writing the Lows read from a document and reading the result again gives the same Lows: the
// same scene-space positions, faces and every per-face and per-corner array.
TEST(MeshDocumentWriter, ReadingWhatWasWrittenGivesTheSameLows)
{
    const Retopo::Result first =
        Retopo::readMeshDocument(QJsonDocument::fromJson(kDocument).object(), "target", nullptr);
    ASSERT_TRUE(first.message.isEmpty()) << first.message.toStdString();
    const QJsonObject written = Retopo::writeMeshDocument(first.objects, 2, -1);
    EXPECT_EQ(written.value("coordinateSystem").toObject(), (QJsonObject{{"upAxis", 2}, {"upSign", -1}}));
    const Retopo::Result second = Retopo::readMeshDocument(written, "target", nullptr);
    ASSERT_TRUE(second.message.isEmpty()) << second.message.toStdString();
    ASSERT_EQ(second.objects.size(), 1);

    const Retopo::Object& a = first.objects.first();
    const Retopo::Object& b = second.objects.first();
    EXPECT_EQ(b.name, "Panel");
    EXPECT_EQ(b.sourceObject, "o");
    EXPECT_EQ(b.sourceUpAxis, 1);
    const Retopo::Topology& ta = *a.topology;
    const Retopo::Topology& tb = *b.topology;
    ASSERT_EQ(tb.positions.size(), ta.positions.size());
    for (std::size_t i = 0; i < ta.positions.size(); ++i)
        EXPECT_EQ(tb.positions[i], ta.positions[i]) << "vertex " << i;
    EXPECT_EQ(tb.faces, ta.faces);
    EXPECT_EQ(tb.vertexIds, ta.vertexIds);
    EXPECT_EQ(tb.faceIds, ta.faceIds);
    EXPECT_EQ(tb.uvLayers, ta.uvLayers);
    EXPECT_EQ(tb.materialNames, ta.materialNames);
    EXPECT_EQ(tb.faceMaterialSlots, ta.faceMaterialSlots);
    EXPECT_EQ(tb.faceSmooth, ta.faceSmooth);
    EXPECT_EQ(tb.sharpEdges, ta.sharpEdges);
    EXPECT_EQ(tb.cornerNormals, ta.cornerNormals);
}

TEST(MeshDocumentWriter, ObjectsWithoutTopologyAndRepeatedIdsAreHandled)
{
    Retopo::Result read = Retopo::readMeshDocument(QJsonDocument::fromJson(kDocument).object(), "target", nullptr);
    ASSERT_EQ(read.objects.size(), 1);
    Retopo::Object high = read.objects.first();
    high.topology.reset();
    QList<Retopo::Object> objects{read.objects.first(), read.objects.first(), high};
    const QJsonObject written = Retopo::writeMeshDocument(objects, -1, 1);
    EXPECT_FALSE(written.contains("coordinateSystem")) << "an unknown up axis is left out";
    const QJsonArray entries = written.value("objects").toArray();
    ASSERT_EQ(entries.size(), 2) << "the object without a topology is skipped";
    EXPECT_NE(entries.at(0).toObject().value("id"), entries.at(1).toObject().value("id"));
    EXPECT_TRUE(Retopo::readMeshDocument(written, "target", nullptr).message.isEmpty());
}

} // namespace
