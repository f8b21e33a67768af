#include "meshio/obj_reader.h"

#include "geometry/triangulate.h"

#include "mesh_file_support.h"

#include <QJsonArray>
#include <QJsonObject>

#include <string>
#include <vector>

using MeshTest::errorOf;
using MeshTest::FixtureFile;

namespace {

const QByteArray fiveVertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 1\n";

Retopo::Result readReference(const QByteArray& bytes, const Retopo::CancelFlag& cancel = nullptr)
{
    FixtureFile fixture(bytes, "high.model.obj");
    return Retopo::readObjFile(fixture.file(), cancel);
}

struct Editable {
    Retopo::Result result;
    QString digest;
};

Editable readEditable(const QByteArray& bytes)
{
    FixtureFile fixture(bytes, "low.obj");
    Retopo::Sha256Stream stream;
    Editable editable;
    editable.result = Retopo::readEditableObj(fixture.file(), fixture.path(), stream, nullptr);
    editable.digest = stream.hex();
    return editable;
}

std::string editableError(const QByteArray& bytes)
{
    return errorOf([&] { readEditable(bytes); });
}

std::vector<std::uint32_t> indicesOf(const Retopo::Result& result)
{
    return result.objects.at(0).geometry->indices;
}

} // namespace

TEST(ObjReference, ResolvesSlashedAndRelativeCorners)
{
    const Retopo::Result slashed = readReference(fiveVertices + "f 1/2/3 2/3/4 3/4/5\n");
    EXPECT_EQ(indicesOf(slashed), (std::vector<std::uint32_t>{0, 1, 2}));
    const Retopo::Result relative = readReference(fiveVertices + "f -3 -2 -1\nf +1 2// 4/9\n");
    EXPECT_EQ(indicesOf(relative), (std::vector<std::uint32_t>{2, 3, 4, 0, 1, 3}));
}

TEST(ObjReference, SkipsAndCountsBadFacesButLoads)
{
    QByteArray bytes = fiveVertices;
    bytes += "f 0 1 2\n";                  // index 0
    bytes += "f 1 x 3\n";                  // not a number
    bytes += "f 1 2 1\n";                  // repeated vertex
    bytes += "f 1 2 6\n";                  // beyond the vertices read so far
    bytes += "f 1 2 -6\n";                 // relative index before the first vertex
    bytes += "f 1 2 99999999999999999999\n"; // beyond 64 bits
    bytes += "f 1 2\n";                    // two corners
    bytes += "f 1 2 3 # comment 4\n";      // good: the comment ends the corners
    QByteArray many = "f";
    for (int i = 0; i < 4097; ++i)
        many += i % 2 ? " 1" : " 2";
    bytes += many + "\n";
    const Retopo::Result result = readReference(bytes);
    ASSERT_EQ(result.objects.size(), 1);
    const Retopo::Object& object = result.objects.at(0);
    EXPECT_EQ(object.geometry->skippedFaces, 8u);
    EXPECT_EQ(object.geometry->triangleCount(), 1u);
    EXPECT_EQ(object.role, "reference");
    EXPECT_EQ(object.name, "high.model");
    EXPECT_FALSE(object.id.isEmpty());
}

TEST(ObjReference, FailsOnBadCoordinatesAndCancel)
{
    const char* bad[] = {"v 1 2\n", "v 1 2 nan\n", "v 1 2 2e12\n", "v 1 2 0x1\n", "v 1,5 2 3\n", "v 1 2 3#c\n"};
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        EXPECT_EQ(errorOf([&] { readReference(line); }), "Invalid OBJ coordinate");
    }
    EXPECT_EQ(errorOf([&] { readReference(fiveVertices + "f 1 2 3\n", MeshTest::canceledFlag()); }),
              "Loading canceled");
    EXPECT_EQ(errorOf([&] { readReference("# nothing\nvt 0 0\n"); }), "No mesh faces found");
}

TEST(ObjReference, IgnoresOtherLinesExtraValuesAndCarriageReturns)
{
    const QByteArray bytes = "# Tarvox3D up_axis=Z-\r\nmtllib a.mtl\r\no thing\r\nvn 0 0 1\r\nvt 0 0\r\n"
                             "v +0 0 0 0.5 0.5 0.5\r\nv 1e0 0 0\r\nv 0 1 -0\r\nusemtl m\r\ns 1\r\nf 1/1/1 2/1/1 3/1/1\r\n";
    const Retopo::Result result = readReference(bytes);
    const Retopo::Geometry& geometry = *result.objects.at(0).geometry;
    EXPECT_EQ(geometry.vertexCount(), 3u);
    EXPECT_EQ(geometry.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(geometry.vertices[1].position, QVector3D(1, 0, 0));
    EXPECT_EQ(result.sha256, MeshTest::sha256Of(bytes));
    for (const char* key : {"parseMs", "normalsMs", "lookupMs", "hashMs"})
        EXPECT_TRUE(result.details.contains(QLatin1String(key))) << key;
    EXPECT_FALSE(geometry.lookup()->nodes.empty());
}

TEST(ObjReference, LinesSpanningChunksReadLikeOneLine)
{
    // Over 4 MiB so that lines cross the reader's chunk boundaries at every possible offset.
    QByteArray bytes;
    int vertices = 0;
    int triangles = 0;
    while (bytes.size() < 9 * 1024 * 1024) {
        bytes += "v " + QByteArray::number(vertices * 0.001, 'f', 6) + " " + QByteArray::number(vertices % 977) +
                 " 0.25\n";
        ++vertices;
        if (vertices >= 3 && vertices % 2) {
            bytes += "f " + QByteArray::number(vertices - 2) + " " + QByteArray::number(vertices - 1) + " " +
                     QByteArray::number(vertices) + "\n";
            ++triangles;
        }
    }
    bytes += "f 1 2 3"; // the last line has no line feed
    const Retopo::Result result = readReference(bytes);
    const Retopo::Geometry& geometry = *result.objects.at(0).geometry;
    EXPECT_EQ(geometry.vertexCount(), std::size_t(vertices));
    EXPECT_EQ(geometry.triangleCount() + geometry.skippedFaces, std::size_t(triangles) + 1);
    EXPECT_EQ(geometry.vertices.back().position.y(), float((vertices - 1) % 977));
    EXPECT_EQ(result.sha256, MeshTest::sha256Of(bytes));
}

TEST(ObjReaders, RefuseALineOver64MiB)
{
    QByteArray bytes = fiveVertices + "# ";
    bytes += QByteArray(64 * 1024 * 1024, 'x');
    bytes += "\nf 1 2 3\n";
    EXPECT_EQ(errorOf([&] { readReference(bytes); }), "OBJ line exceeds 64 MiB");
    EXPECT_EQ(editableError(bytes), "OBJ line exceeds 64 MiB");
}

TEST(ObjEditable, KeepsPolygonsAndDigest)
{
    const QByteArray bytes = fiveVertices + "f 1 2 3 4\r\nf -3 -2 -1\n";
    const Editable editable = readEditable(bytes);
    ASSERT_EQ(editable.result.objects.size(), 1);
    const Retopo::Object& object = editable.result.objects.at(0);
    EXPECT_EQ(object.role, "target");
    EXPECT_EQ(object.name, "low");
    ASSERT_TRUE(object.topology);
    EXPECT_EQ(object.topology->faces, (std::vector<Retopo::Polygon>{{0, 1, 2, 3}, {2, 3, 4}}));
    EXPECT_EQ(object.topology->positions.size(), 5u);
    EXPECT_TRUE(object.topology->uvLayers.isEmpty());
    EXPECT_EQ(editable.digest, MeshTest::sha256Of(bytes));
}

TEST(ObjEditable, CarriesTextureCoordinatesIntoOneLayer)
{
    const QByteArray bytes = fiveVertices + "vt 0.5 0.25\nvt 1 # no second value\nvt 0.75 1 9\n"
                                            "f 1/1 2/-1 3/2/7\nf 3 4 5\n";
    const Editable editable = readEditable(bytes);
    const Retopo::Topology& topology = *editable.result.objects.at(0).topology;
    ASSERT_EQ(topology.uvLayers.size(), 1);
    const QJsonObject layer = topology.uvLayers.at(0).toObject();
    EXPECT_EQ(layer.value("id").toString(), "uv0");
    EXPECT_EQ(layer.value("name").toString(), "UVMap");
    EXPECT_EQ(layer.value("constraints").toArray(), QJsonArray());
    // Corners of the second face name no coordinates and read (0, 0).
    const QJsonArray expected = {0.5, 0.25, 0.75, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(layer.value("coordinates").toArray(), expected);
}

TEST(ObjEditable, FirstBadLineFailsWithItsMessage)
{
    struct Case {
        QByteArray line;
        std::string message;
    };
    const Case cases[] = {
        {"f 0 1 2\n", "Invalid OBJ index"},
        {"f 1 x 3\n", "Invalid OBJ index"},
        {"f 1 2 1\n", "Repeated face vertex"},
        {"f 1 2 6\n", "OBJ index out of range"},
        {"f 1 2 -6\n", "OBJ index out of range"},
        {"f 1/1 2 3\n", "OBJ index out of range"},
        {"f 1/x 2 3\n", "Invalid OBJ index"},
        {"f 1 2\n", "Faces must have 3..4096 corners"},
        {"v 1 2\n", "Invalid OBJ vertex"},
        {"v 1 2 inf\n", "Invalid OBJ coordinate"},
        {"v 1 2 -2e12\n", "Invalid OBJ coordinate"},
        {"vt\n", "Invalid OBJ texture coordinate"},
        {"vt 0.5 nan\n", "Invalid OBJ texture coordinate"},
        {"vt abc\n", "Invalid OBJ texture coordinate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(editableError(fiveVertices + c.line), c.message);
    }
    QByteArray many = "f";
    for (int i = 1; i <= 4097; ++i)
        many += " 1";
    EXPECT_EQ(editableError(fiveVertices + many + "\n"), "Faces must have 3..4096 corners");
}

TEST(ObjEditable, ThrowsPolygonErrorsAsInvalidPolygon)
{
    FixtureFile fixture(fiveVertices + "f 1 2 2\n", "bad.obj");
    Retopo::Sha256Stream stream;
    EXPECT_THROW(Retopo::readEditableObj(fixture.file(), fixture.path(), stream, nullptr), Retopo::InvalidPolygon);
}

namespace {

// What the line scanner alone makes of a file, line by line in file order: the serial reading that the
// chunked one must match.
struct SerialReading {
    std::shared_ptr<Retopo::Geometry> geometry = Retopo::makeGeometry();
    std::string error;
};

SerialReading readSerially(const QByteArray& bytes)
{
    SerialReading reading;
    Retopo::ObjScanner scanner(*reading.geometry, nullptr);
    reading.error = errorOf([&] {
        qsizetype start = 0;
        while (start <= bytes.size()) {
            qsizetype feed = bytes.indexOf('\n', start);
            if (feed < 0)
                feed = bytes.size();
            if (feed > start || feed < bytes.size())
                scanner.scanLine(bytes.constData() + start, bytes.constData() + feed);
            start = feed + 1;
        }
        reading.geometry->finalize(nullptr, false);
    });
    return reading;
}

std::vector<QVector3D> positionsOf(const Retopo::Geometry& geometry)
{
    std::vector<QVector3D> positions;
    for (const Retopo::Vertex& vertex : geometry.vertices)
        positions.push_back(vertex.position);
    return positions;
}

// A deterministic mix of everything the dense reading distinguishes, with short lines so that small
// chunks split it between vertices and the faces that point back at them.
QByteArray mixedFile(int lines)
{
    QByteArray bytes = "# mixed\r\n";
    int vertices = 0;
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    const auto index = [&](bool relative) {
        const int n = int(next(std::uint32_t(vertices + 2)));
        return relative ? QByteArray::number(-n - 1) : QByteArray::number(n + 1);
    };
    for (int line = 0; line < lines; ++line) {
        switch (next(12)) {
        case 0:
        case 1:
        case 2:
        case 3:
            bytes += "v " + QByteArray::number(int(next(100)) * 0.5) + " " + QByteArray::number(int(next(100))) +
                     " +" + QByteArray::number(int(next(50))) + "e-1\n";
            ++vertices;
            break;
        case 4:
        case 5:
            bytes += "f " + index(false) + "/1 " + index(next(2)) + "//2 " + index(true) + "\n";
            break;
        case 6:
            bytes += "f " + index(false) + " " + index(false) + " " + index(true) + " " + index(false) + "\r\n";
            break;
        case 7:
            bytes += "f 1 x 2\n";
            break;
        case 8:
            bytes += "vt 0.5 0.5\ng part" + QByteArray::number(line) + "\nusemtl m\n";
            break;
        case 9:
            bytes += "f -" + QByteArray::number(vertices + 1) + " 1 2 # before the first vertex\n";
            break;
        case 10:
            bytes += "\n\t\n#f 1 2 3\n";
            break;
        default:
            bytes += "f 1 2 3\n";
            break;
        }
    }
    return bytes;
}

} // namespace

TEST(ObjReference, ChunkedReadingMatchesTheLineScanner)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::string error;
    };
    QByteArray quads = fiveVertices;
    for (int i = 0; i < 200; ++i)
        quads += "v " + QByteArray::number(i) + " " + QByteArray::number(i * i % 7) + " 1\nf -4 -3 -2 -1\nf -1 -2 -1\n";
    const Case cases[] = {
        {"mixed", mixedFile(3000), ""},
        {"no final line feed", fiveVertices + "f 1 2 3\nf -3 -2 -1", ""},
        {"relative quads", quads, ""},
        {"bad coordinate late", mixedFile(1500) + "v 1 2 z\n" + mixedFile(200), "Invalid OBJ coordinate"},
        {"bad coordinate on the last line", mixedFile(400) + "v 1 2", "Invalid OBJ coordinate"},
        {"only a carriage return", fiveVertices + "f 1 2 3\n\r", ""},
    };
    const std::size_t chunkSizes[] = {1, 2, 3, 7, 16, 61, 256, 4096, 1u << 20};
    for (const Case& c : cases) {
        const SerialReading serial = readSerially(c.bytes);
        ASSERT_EQ(serial.error, c.error) << c.name;
        if (c.error.empty()) {
            ASSERT_GT(serial.geometry->triangleCount(), 0u) << c.name;
        }
        for (std::size_t chunkBytes : chunkSizes) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunkBytes));
            FixtureFile fixture(c.bytes, "chunked.obj");
            Retopo::Result result;
            const std::string error =
                errorOf([&] { result = Retopo::readObjFileInChunks(fixture.file(), nullptr, chunkBytes); });
            EXPECT_EQ(error, serial.error);
            if (!error.empty() || !serial.error.empty())
                continue;
            const Retopo::Geometry& geometry = *result.objects.at(0).geometry;
            EXPECT_EQ(positionsOf(geometry), positionsOf(*serial.geometry));
            EXPECT_EQ(geometry.indices, serial.geometry->indices);
            EXPECT_EQ(geometry.skippedFaces, serial.geometry->skippedFaces);
            EXPECT_EQ(result.sha256, MeshTest::sha256Of(c.bytes));
        }
    }
}

TEST(ObjReference, ChunkedReadingStopsWhenCanceled)
{
    for (std::size_t chunkBytes : {std::size_t(16), std::size_t(1) << 20}) {
        SCOPED_TRACE(chunkBytes);
        FixtureFile fixture(mixedFile(20000), "canceled.obj");
        EXPECT_EQ(errorOf([&] { Retopo::readObjFileInChunks(fixture.file(), MeshTest::canceledFlag(), chunkBytes); }),
                  "Loading canceled");
    }
}
