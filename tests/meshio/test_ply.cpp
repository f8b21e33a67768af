#include "meshio/ply_reader.h"

#include "geometry/triangulate.h"

#include "mesh_file_support.h"

#include <QDataStream>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using MeshTest::errorOf;
using MeshTest::FixtureFile;
using Retopo::FaceMode;

namespace {

struct Read {
    std::shared_ptr<Retopo::Geometry> geometry;
    Retopo::SourceDigest digest;
};

Read readPly(const QByteArray& bytes, FaceMode mode = FaceMode::Tolerant)
{
    FixtureFile fixture(bytes, "mesh.ply");
    Read read;
    read.geometry = Retopo::readPlyFile(fixture.file(), nullptr, read.digest, mode);
    return read;
}

std::string plyError(const QByteArray& bytes, FaceMode mode = FaceMode::Tolerant)
{
    return errorOf([&] { readPly(bytes, mode); });
}

struct Face {
    std::vector<quint32> corners;
    std::vector<float> colors; // RGBA per corner when the file has corner colours
};

// A binary triangle file in the layout of the fast path; faces may still be any polygon.
QByteArray binaryPly(const std::vector<std::array<float, 3>>& vertices, const std::vector<Face>& faces, bool colors,
                     QDataStream::ByteOrder order = QDataStream::LittleEndian)
{
    QByteArray bytes = "ply\nformat ";
    bytes += order == QDataStream::LittleEndian ? "binary_little_endian" : "binary_big_endian";
    bytes += " 1.0\ncomment Tarvox3D up_axis=Z+\nelement vertex " + QByteArray::number(qulonglong(vertices.size()));
    bytes += "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
             QByteArray::number(qulonglong(faces.size())) + "\nproperty list uchar uint vertex_indices\n";
    if (colors)
        bytes += "property list uchar float corner_colors\n";
    bytes += "end_header\n";
    QDataStream out(&bytes, QIODevice::Append);
    out.setByteOrder(order);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (const auto& v : vertices)
        out << v[0] << v[1] << v[2];
    for (const Face& face : faces) {
        out << quint8(face.corners.size());
        for (quint32 index : face.corners)
            out << index;
        if (colors) {
            out << quint8(face.colors.size());
            for (float value : face.colors)
                out << value;
        }
    }
    return bytes;
}

const std::vector<std::array<float, 3>> squareVertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

std::vector<float> rgba(int corners)
{
    std::vector<float> values;
    for (int c = 0; c < corners; ++c)
        values.insert(values.end(), {0.1f * float(c), 0.5f, 1.0f, 1.0f});
    return values;
}

} // namespace

TEST(PlyReader, HeaderIsCheckedLineByLine)
{
    const QByteArray vertexOnly = "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n";
    struct Case {
        QByteArray bytes;
        std::string message;
    };
    const Case cases[] = {
        {"plyx\nformat ascii 1.0\nend_header\n", "Invalid PLY signature"},
        {"", "Invalid PLY signature"},
        {"ply\nformat ascii 1.1\nend_header\n", "Unsupported PLY version"},
        {"ply\nformat ascii\nend_header\n", "Unsupported PLY version"},
        {"ply\nformat binary_middle_endian 1.0\nend_header\n", "Unsupported or truncated PLY header"},
        {"ply\nformat ascii 1.0\n" + vertexOnly, "Unsupported or truncated PLY header"},
        {"ply\nformat ascii 1.0\nelement vertex 4294967295\nend_header\n", "Invalid PLY element count"},
        {"ply\nformat ascii 1.0\nelement vertex -1\nend_header\n", "Invalid PLY element count"},
        {"ply\nformat ascii 1.0\nelement vertex\nend_header\n", "Invalid PLY element"},
        {"ply\nformat ascii 1.0\nproperty float x\nend_header\n", "Invalid PLY property"},
        {"ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int\nend_header\n", "Invalid PLY property"},
        {"ply\nformat ascii 1.0\nelement face 0\nproperty list int\nend_header\n", "Invalid PLY list"},
        {"ply\nformat ascii 1.0\nelement face 0\nproperty a b c d\nend_header\n", "Invalid PLY scalar"},
        {"ply\nformat ascii 1.0\nelement vertex 0\nproperty half x\nend_header\n", "Unsupported PLY scalar type"},
        {"ply\nformat ascii 1.0\nelement vertex 0\nproperty list uchar float corner_colors\nend_header\n",
         "Invalid PLY corner color declaration"},
        {"ply\nformat ascii 1.0\nelement face 0\nproperty list uchar double corner_colors\nend_header\n",
         "Invalid PLY corner color declaration"},
        {"ply\nformat ascii 1.0\nend_header\n", "PLY contains no polygon mesh"},
        {"ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n",
         "PLY faces must follow vertices"},
        {"ply\nformat ascii 1.0\n" + vertexOnly + vertexOnly + "end_header\n0 0 0\n0 0 0\n",
         "Duplicate PLY vertex element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        EXPECT_EQ(plyError(c.bytes), c.message);
    }
    QByteArray endless = "ply\n";
    for (int i = 0; i < 4096; ++i)
        endless += "comment\n";
    EXPECT_EQ(plyError(endless + "format ascii 1.0\nend_header\n"), "Unsupported or truncated PLY header");
}

TEST(PlyReader, CountsThatTheFileCannotHoldFailBeforeAnyData)
{
    const QByteArray bytes = binaryPly(squareVertices, {{{0, 1, 2}, {}}}, false);
    // The minimum counts only the count byte of a list: 48 vertex bytes and 1 face byte.
    EXPECT_EQ(plyError(bytes.left(bytes.size() - 12)), "Invalid or truncated binary PLY");
    EXPECT_EQ(plyError(bytes.left(bytes.size() - 13)), "Truncated PLY element data");
    // A count near the 32-bit limit in a tiny file: refused without reserving memory for it.
    QByteArray huge = bytes;
    huge.replace("element face 1", "element face 2147483647");
    EXPECT_EQ(plyError(huge), "Truncated PLY element data");
}

TEST(PlyReader, FastPathReadsTrianglesWithColoursAndDigest)
{
    const QByteArray bytes =
        binaryPly(squareVertices, {{{0, 1, 2}, rgba(3)}, {{0, 2, 3}, rgba(3)}, {{0, 0, 1}, rgba(3)}}, true);
    const Read read = readPly(bytes);
    const Retopo::Geometry& geometry = *read.geometry;
    EXPECT_EQ(geometry.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(geometry.skippedFaces, 1u);
    ASSERT_EQ(geometry.cornerColors.size(), 6u);
    EXPECT_EQ(geometry.cornerColors[4], QVector4D(0.1f, 0.5f, 1.0f, 1.0f));
    EXPECT_TRUE(geometry.edges.empty());
    EXPECT_EQ(read.digest.sha256, MeshTest::sha256Of(bytes));

    EXPECT_EQ(plyError(bytes, FaceMode::Strict), "Repeated face vertex");
    EXPECT_EQ(plyError(binaryPly(squareVertices, {{{0, 1, 4}, rgba(3)}}, true), FaceMode::Strict),
              "Face index out of range");
    const Read strict = readPly(binaryPly(squareVertices, {{{0, 1, 2}, rgba(3)}}, true), FaceMode::Strict);
    EXPECT_EQ(strict.geometry->edges, (std::vector<std::uint32_t>{0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(strict.geometry->cornerColors.size(), 3u);

    std::vector<float> nan = rgba(3);
    nan[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(plyError(binaryPly(squareVertices, {{{0, 1, 2}, nan}}, true)), "Invalid PLY corner color");
    // Twelve floats with a wrong count byte keep the fast layout's size but not its record.
    QByteArray wrongCount = binaryPly(squareVertices, {{{0, 1, 2}, rgba(3)}}, true);
    wrongCount[wrongCount.size() - 49] = char(11);
    EXPECT_EQ(plyError(wrongCount), "Invalid PLY corner color count");
}

TEST(PlyReader, NonTriangleSendsTheFileToTheGeneralReader)
{
    const QByteArray bytes =
        binaryPly(squareVertices, {{{0, 1, 2}, rgba(3)}, {{0, 1, 2, 3}, rgba(4)}}, true);
    const Read read = readPly(bytes);
    EXPECT_EQ(read.geometry->triangleCount(), 3u);
    EXPECT_EQ(read.geometry->vertexCount(), 4u);
    ASSERT_EQ(read.geometry->cornerColors.size(), 9u);
    // Each triangle corner takes the colour of the face corner with the same vertex.
    for (std::size_t k = 3; k < 9; ++k)
        EXPECT_FLOAT_EQ(read.geometry->cornerColors[k].x(), 0.1f * float(read.geometry->indices[k])) << k;
    EXPECT_EQ(read.digest.sha256, MeshTest::sha256Of(bytes));
}

TEST(PlyReader, ByteOrderDoesNotChangeTheGeometry)
{
    const std::vector<Face> faces = {{{0, 1, 2, 3}, {}}, {{3, 2, 1}, {}}};
    const Read little = readPly(binaryPly(squareVertices, faces, false, QDataStream::LittleEndian));
    const Read big = readPly(binaryPly(squareVertices, faces, false, QDataStream::BigEndian));
    EXPECT_EQ(little.geometry->indices, big.geometry->indices);
    ASSERT_EQ(big.geometry->vertexCount(), 4u);
    for (std::size_t v = 0; v < 4; ++v)
        EXPECT_EQ(little.geometry->vertices[v].position, big.geometry->vertices[v].position);
    EXPECT_EQ(big.geometry->triangleCount(), 3u);
}

TEST(PlyReader, AsciiWithOtherPropertiesAndColours)
{
    const QByteArray header = "ply\r\nformat ascii 1.0\r\nelement vertex 5\r\nproperty float nx\r\n"
                              "property double x\r\nproperty float y\r\nproperty float z\r\nproperty uchar red\r\n"
                              "element material 1\r\nproperty list uchar int ids\r\n"
                              "element face 1\r\nproperty uchar flags\r\nproperty list uchar int vertex_index\r\n"
                              "property list uchar float corner_colors\r\nend_header\r\n";
    const QByteArray vertices = "1 0 0 0 255\n1 1 0 0 255\n1 1 1 0 255\n1 0 1 0 255\n1 -1 0.5 0 255\n"
                                "2 7 8\n";
    QByteArray colors;
    for (int c = 0; c < 5; ++c)
        colors += " " + QByteArray::number(c) + " 0 0 1";
    const Read read = readPly(header + vertices + "0 5 0 1 2 3 4 20" + colors + "\n");
    EXPECT_EQ(read.geometry->vertexCount(), 5u);
    EXPECT_EQ(read.geometry->vertices[4].position, QVector3D(-1, 0.5f, 0));
    EXPECT_EQ(read.geometry->triangleCount(), 3u);
    EXPECT_EQ(read.geometry->cornerColors.size(), 9u);

    QByteArray sixteen;
    for (int c = 0; c < 4; ++c)
        sixteen += " 0 0 0 1";
    EXPECT_EQ(plyError(header + vertices + "0 5 0 1 2 3 4 16" + sixteen + "\n"), "Invalid PLY corner color count");
    EXPECT_EQ(plyError(header + vertices + "0 5 0 1 2 3 4.5 20" + colors + "\n"), "Invalid PLY count or index");
    EXPECT_EQ(plyError(header + vertices + "0 5 0 1 2 3 -4 20" + colors + "\n"), "Invalid PLY count or index");
    EXPECT_EQ(plyError(header + vertices + "0 4097 0 1 2\n"), "PLY face exceeds 4096 corners");
    EXPECT_EQ(plyError(header + vertices + "0 5 0 1 2 3 4 16385\n"), "PLY corner colors exceed face limit");
    EXPECT_EQ(plyError(header + vertices + "0 5 0 1 2 3 4 20 1e39" + colors + "\n"), "Invalid PLY corner color");
    EXPECT_EQ(plyError(header + vertices + "0 1000001\n"), "Invalid PLY count or index");
}

TEST(PlyReader, GeneralReaderChecksBinaryValuesAndFaces)
{
    // An int coordinate keeps the file off the fast path.
    QByteArray bytes = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                       "property int z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    QDataStream out(&bytes, QIODevice::Append);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << 0.0f << 0.0f << qint32(0) << 1.0f << 0.0f << qint32(0) << 0.0f << 1.0f << qint32(0);
    out << quint8(3) << qint32(0) << qint32(1) << qint32(-2);
    EXPECT_EQ(plyError(bytes), "Invalid PLY count or index");
    bytes[bytes.size() - 4] = char(2);
    bytes[bytes.size() - 3] = bytes[bytes.size() - 2] = bytes[bytes.size() - 1] = char(0);
    EXPECT_EQ(readPly(bytes).geometry->indices, (std::vector<std::uint32_t>{0, 1, 2}));

    QByteArray infinite = "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                          "property float z\nend_header\n";
    QDataStream inf(&infinite, QIODevice::Append);
    inf.setFloatingPointPrecision(QDataStream::SinglePrecision);
    inf << 0.0f << std::numeric_limits<float>::infinity() << 0.0f;
    EXPECT_EQ(plyError(infinite), "Invalid or truncated binary PLY");
}

TEST(PlyReader, QuadFilesReadAsTheGeneralReaderReadsThem)
{
    // Little-endian quads take the fast path; the same faces big-endian take the general reader.
    const std::vector<std::array<float, 3>> nan = {{0, 0, 0}, {1, 0, 0}, {1, 1, std::nanf("")}, {0, 1, 0}};
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> vertices;
        std::vector<Face> faces;
    };
    const std::vector<Case> cases = {
        {"square", squareVertices, {{{0, 1, 2, 3}, {}}, {{3, 2, 1, 0}, {}}}},
        {"flat corner", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 2, 0}}, {{{0, 1, 2, 3}, {}}}},
        {"repeated vertex", squareVertices, {{{0, 1, 2, 3}, {}}, {{0, 1, 0, 2}, {}}}},
        {"index out of range", squareVertices, {{{0, 1, 2, 3}, {}}, {{0, 1, 2, 4}, {}}}},
        {"index past 31 bits", squareVertices, {{{0, 1, 2, 0x80000000u}, {}}}},
        {"coordinate not a number", nan, {{{0, 1, 2, 3}, {}}}},
        // Sized like two quads, so the fast path starts and hands the file over at the pentagon.
        {"pentagon and triangle", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0.5f, 0}},
         {{{0, 1, 2, 3, 4}, {}}, {{0, 1, 2}, {}}}},
    };
    for (const Case& c : cases) {
        for (const FaceMode mode : {FaceMode::Tolerant, FaceMode::Strict}) {
            const std::string label = std::string(c.name) + (mode == FaceMode::Strict ? " strict" : "");
            const QByteArray little = binaryPly(c.vertices, c.faces, false, QDataStream::LittleEndian);
            const QByteArray big = binaryPly(c.vertices, c.faces, false, QDataStream::BigEndian);
            const std::string fastError = plyError(little, mode);
            EXPECT_EQ(fastError, plyError(big, mode)) << label;
            if (!fastError.empty())
                continue;
            const Read fast = readPly(little, mode);
            const Read general = readPly(big, mode);
            EXPECT_EQ(fast.geometry->indices, general.geometry->indices) << label;
            EXPECT_EQ(fast.geometry->edges, general.geometry->edges) << label;
            EXPECT_EQ(fast.geometry->skippedFaces, general.geometry->skippedFaces) << label;
            EXPECT_EQ(fast.digest.sha256, MeshTest::sha256Of(little)) << label;
        }
    }
}
