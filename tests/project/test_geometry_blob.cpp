#include "project_support.h"

#include "project/store/geometry_blob.h"

#include <cmath>
#include <limits>

using namespace ProjectTest;
using TarvoxProject::Reader;
using TarvoxProject::Writer;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Two triangles over four vertices, an edge list, corner vectors per corner and corner colours.
Retopo::GeometryPtr quad()
{
    auto g = Retopo::makeGeometry();
    const QVector3D positions[] = {{0, 0, 0}, {2, 0, 0}, {2, 3, -1}, {0, 3, 5}};
    for (const QVector3D& p : positions)
        g->vertices.push_back({p, QVector3D(0, 0, 1)});
    g->indices = {0, 1, 2, 0, 2, 3};
    g->edges = {0, 1, 1, 2, 2, 3, 3, 0};
    for (int i = 0; i < 6; ++i) {
        g->cornerNormals.push_back(QVector3D(0, float(i), 1));
        g->cornerColors.push_back(QVector4D(0.1f * i, 0.5f, 1.0f, 1.0f));
    }
    return g;
}

QByteArray words(std::initializer_list<quint32> list)
{
    QByteArray bytes;
    for (quint32 w : list)
        bytes.append(reinterpret_cast<const char*>(&w), 4);
    return bytes;
}

quint32 floatWord(float f)
{
    quint32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

class GeometryBlobTest : public ::testing::Test {
protected:
    QJsonObject save(const Retopo::Geometry& g)
    {
        Writer writer(path, nullptr);
        const QJsonObject reference = TarvoxProject::writeGeometry(writer, g, nullptr);
        writer.commit(QJsonObject{{"geometry", reference}});
        return reference;
    }

    Retopo::GeometryPtr load()
    {
        Reader reader(path, nullptr);
        return TarvoxProject::geometry(reader, reader.root()["geometry"].toObject(), nullptr);
    }

    // Stores `bytes` as the geometry blob (split into two blocks at `split`), optionally with colours.
    std::string loadError(const QByteArray& bytes, const QByteArray* colors = nullptr, qsizetype split = 0)
    {
        {
            Writer writer(path, nullptr);
            QJsonObject reference;
            if (split > 0) {
                QJsonArray indices = writer.writeBlob(bytes.left(split))["$blob"].toArray();
                for (const QJsonValue& index : writer.writeBlob(bytes.mid(split))["$blob"].toArray())
                    indices.append(index);
                reference = QJsonObject{{"$blob", indices}, {"length", QString::number(bytes.size())}};
            } else {
                reference = writer.writeBlob(bytes);
            }
            if (colors)
                reference["triangleColors"] = writer.writeBlob(*colors);
            writer.commit(QJsonObject{{"geometry", reference}});
        }
        return errorOf([&] { load(); });
    }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("mesh.tarvox"));
};

TEST_F(GeometryBlobTest, RoundTripRestoresArraysAndBounds)
{
    const auto original = quad();
    const QJsonObject reference = save(*original);
    EXPECT_EQ(reference["length"].toString(), QString::number(4 * (4 + 6 * 4 + 6 + 8 + 3 * 6)));
    EXPECT_EQ(reference["triangleColors"].toObject()["length"].toString(), "96");

    const auto g = load();
    ASSERT_EQ(g->vertices.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g->vertices[i].position, original->vertices[i].position);
        EXPECT_EQ(g->vertices[i].normal, original->vertices[i].normal);
    }
    EXPECT_EQ(g->indices, original->indices);
    EXPECT_EQ(g->edges, original->edges);
    EXPECT_EQ(g->cornerNormals, original->cornerNormals);
    EXPECT_EQ(g->cornerColors, original->cornerColors);
    EXPECT_EQ(g->bounds.min, QVector3D(0, 0, -1));
    EXPECT_EQ(g->bounds.max, QVector3D(2, 3, 5));
    EXPECT_TRUE(g->lookup()->nodes.empty());

    // One vector a triangle, no colours, no edges.
    original->cornerNormals.resize(2);
    original->cornerColors.clear();
    original->edges.clear();
    EXPECT_FALSE(save(*original).contains("triangleColors"));
    const auto perTriangle = load();
    EXPECT_EQ(perTriangle->cornerNormals, original->cornerNormals);
    EXPECT_TRUE(perTriangle->cornerColors.empty());
    EXPECT_TRUE(perTriangle->edges.empty());

    // Vertices only: the header and the vertex records.
    auto points = Retopo::makeGeometry();
    points->vertices.push_back({QVector3D(1, 2, 3), QVector3D()});
    EXPECT_EQ(save(*points)["length"].toString(), "40");
    EXPECT_EQ(load()->vertices.size(), 1u);
}

TEST_F(GeometryBlobTest, WordsSplitBetweenBlocksAreJoined)
{
    const QByteArray bytes = words({3, 3, 0, 0, floatWord(1), 0, 0, 0, 0, 1, 0, floatWord(2), 0, 0, 0, 1, 0, 0,
                                    floatWord(3), 0, 0, 1, 0, 1, 2});
    for (qsizetype split : {5, 6, 7, 8, 50}) {
        ASSERT_EQ(loadError(bytes, nullptr, split), "") << split;
        const auto g = load();
        EXPECT_EQ(g->indices, (std::vector<quint32>{0, 1, 2})) << split;
        EXPECT_EQ(g->bounds.max, QVector3D(1, 2, 3)) << split;
    }
}

TEST_F(GeometryBlobTest, ReadRefusesDamagedBlobs)
{
    const QByteArray vertex = words({0, 0, 0, 0, 0, 1});
    const QByteArray threeVertices = vertex + vertex + vertex;
    const QByteArray triangle = words({3, 3, 0, 0}) + threeVertices + words({0, 1, 2});
    const QByteArray fourColors = QByteArray(4 * 16, '\0');
    const QByteArray threeColors = QByteArray(3 * 16, '\0');
    const QByteArray nanColors = threeColors.left(40) + words({floatWord(nan)}) + threeColors.mid(44);
    const struct {
        const char* name;
        QByteArray bytes;
        const QByteArray* colors;
        const char* message;
    } cases[] = {
        {"two vectors for one triangle", words({3, 3, 0, 2}) + threeVertices + words({0, 1, 2}) + QByteArray(24, '\0'),
         nullptr, "Invalid project geometry counts"},
        {"corners not a multiple of 3", words({3, 2, 0, 0}) + threeVertices + words({0, 1}), nullptr,
         "Invalid project geometry counts"},
        {"odd edge count", words({3, 0, 1, 0}) + threeVertices + words({0}), nullptr, "Invalid project geometry counts"},
        {"vertex count above 2^31-1", words({0x80000000u, 0, 0, 0}), nullptr, "Invalid project geometry counts"},
        {"one byte short", triangle.chopped(1), nullptr, "Invalid geometry byte length"},
        {"one word too many", triangle + words({0}), nullptr, "Invalid geometry byte length"},
        {"corner index equal to V", words({3, 3, 0, 0}) + threeVertices + words({0, 1, 3}), nullptr,
         "Triangle index out of bounds"},
        {"edge index equal to V", words({3, 0, 2, 0}) + threeVertices + words({0, 3}), nullptr,
         "Edge index out of bounds"},
        {"NaN position", words({1, 0, 0, 0, floatWord(nan), 0, 0, 0, 0, 1}), nullptr, "Non-finite reference geometry"},
        {"infinite corner vector",
         words({3, 3, 0, 1}) + threeVertices + words({0, 1, 2, 0, floatWord(INFINITY), 0}), nullptr,
         "Non-finite reference geometry"},
        {"six bytes", QByteArray(6, '\0'), nullptr, "Truncated project geometry word"},
        {"two words", QByteArray(8, '\0'), nullptr, "Truncated project geometry"},
        {"empty", QByteArray(), nullptr, "Truncated project geometry"},
        {"colours for four corners", triangle, &fourColors, "Invalid reference color byte length"},
        {"NaN colour", triangle, &nanColors, "Non-finite reference geometry"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadError(c.bytes, c.colors), c.message) << c.name;
    EXPECT_EQ(loadError(triangle, &threeColors), "");
}

TEST_F(GeometryBlobTest, WriteRefusesBadColoursAndHonoursCancel)
{
    auto g = quad();
    g->cornerColors.pop_back();
    EXPECT_EQ(errorOf([&] { save(*g); }), "Invalid reference color count");
    g = quad();
    g->cornerColors[3].setZ(nan);
    EXPECT_EQ(errorOf([&] { save(*g); }), "Non-finite reference color");

    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_EQ(errorOf([&] {
                  Writer writer(path, nullptr);
                  TarvoxProject::writeGeometry(writer, *quad(), cancel);
              }),
              "Project operation canceled");
    save(*quad());
    EXPECT_EQ(errorOf([&] {
                  Reader reader(path, nullptr);
                  TarvoxProject::geometry(reader, reader.root()["geometry"].toObject(), cancel);
              }),
              "Project operation canceled");
}

} // namespace
