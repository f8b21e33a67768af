#include "meshio/off_stl_reader.h"

#include "geometry/triangulate.h"

#include "mesh_file_support.h"

#include <QDataStream>

#include <cstring>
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

Read readOff(const QByteArray& bytes, FaceMode mode = FaceMode::Tolerant)
{
    FixtureFile fixture(bytes, "mesh.off");
    Read read;
    read.geometry = Retopo::readOffFile(fixture.file(), nullptr, read.digest, mode);
    return read;
}

Read readStl(const QByteArray& bytes, FaceMode mode = FaceMode::Tolerant,
             const Retopo::CancelFlag& cancel = nullptr)
{
    FixtureFile fixture(bytes, "mesh.stl");
    Read read;
    read.geometry = Retopo::readStlFile(fixture.file(), cancel, read.digest, mode);
    return read;
}

std::string offError(const QByteArray& bytes, FaceMode mode = FaceMode::Tolerant)
{
    return errorOf([&] { readOff(bytes, mode); });
}

std::string stlError(const QByteArray& bytes, FaceMode mode = FaceMode::Tolerant)
{
    return errorOf([&] { readStl(bytes, mode); });
}

QByteArray binaryStl(const std::vector<std::array<float, 9>>& triangles, quint32 count, const QByteArray& header)
{
    QByteArray bytes = header.leftJustified(80, ' ', true);
    QDataStream out(&bytes, QIODevice::Append);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << count;
    for (const auto& triangle : triangles) {
        out << 0.0f << 0.0f << 1.0f;
        for (float value : triangle)
            out << value;
        out << quint16(0);
    }
    return bytes;
}

const QByteArray square = "4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n";

} // namespace

TEST(OffReader, HeaderLayoutAndCommentsDoNotMatter)
{
    const Read split = readOff("OFF\n# a comment\n4\n2 0\n" + square.mid(6) + "4 0 1 2 3\n3 0 2 3\n");
    const Read joined = readOff("OFF 4 2 0\n" + square.mid(6) + "4 0 1 2 3 3 0 2 3");
    EXPECT_EQ(split.geometry->vertexCount(), 4u);
    EXPECT_EQ(split.geometry->indices, joined.geometry->indices);
    EXPECT_EQ(split.geometry->triangleCount(), 3u);
}

TEST(OffReader, CountsAndIndicesAreChecked)
{
    const std::string invalid = "Invalid mesh count or index";
    EXPECT_EQ(offError("OFF 4 1 200000001\n" + square.mid(6) + "3 0 1 2\n"), invalid);
    EXPECT_EQ(offError("OFF 4 1 200000000\n" + square.mid(6) + "3 0 1 2\n"), "");
    EXPECT_EQ(offError("OFF 4 1 0\n" + square.mid(6) + "4097 0 1 2\n"), invalid);
    EXPECT_EQ(offError("OFF 4 1 0\n" + square.mid(6) + "3 0 1.5 2\n"), invalid);
    EXPECT_EQ(offError("OFF 4 1 0\n" + square.mid(6) + "3 0 -1 2\n"), invalid);
    EXPECT_EQ(offError("OFF 2147483648 1 0\n"), invalid);
    EXPECT_EQ(offError("OFF 4 1.5 0\n"), invalid);
    EXPECT_EQ(offError("OFF 4 1 0\n0 0 0\n1 0 0\n"), "Unexpected end of mesh file");
    EXPECT_EQ(offError("OFF 1 0 0\n0 0 1e12\n"), "Invalid mesh coordinate");
    EXPECT_EQ(offError("OFF 1 0 0\n0 0 zero\n"), "Invalid numeric mesh data");
    for (const char* header : {"COFF", "NOFF", "4OFF", "off", "OFFX", ""}) {
        SCOPED_TRACE(header);
        EXPECT_EQ(offError(QByteArray(header) + " 0 0 0\n"), "Only standard ASCII OFF is supported");
    }
}

TEST(OffReader, HugeCountsInATinyFileFailWithoutAllocatingForThem)
{
    EXPECT_EQ(offError("OFF 2147483647 2147483647 0\n0 0 0\n"), "Unexpected end of mesh file");
}

TEST(OffReader, FaceModeDecidesAboutInvalidFaces)
{
    const QByteArray bytes = "OFF 4 3 0\n" + square.mid(6) + "3 0 1 9\n3 0 0 1\n4 0 1 2 3\n";
    const Read tolerant = readOff(bytes, FaceMode::Tolerant);
    EXPECT_EQ(tolerant.geometry->skippedFaces, 2u);
    EXPECT_EQ(tolerant.geometry->triangleCount(), 2u);
    EXPECT_EQ(offError(bytes, FaceMode::Strict), "Face index out of range");
    EXPECT_EQ(offError("OFF 4 1 0\n" + square.mid(6) + "3 0 0 1\n", FaceMode::Strict), "Repeated face vertex");
    EXPECT_EQ(offError("OFF 4 1 0\n" + square.mid(6) + "2 0 1\n", FaceMode::Strict),
              "Faces must have 3..4096 corners");
}

TEST(OffReader, DigestCoversTrailingBytes)
{
    const QByteArray bytes = "OFF 4 1 0\n" + square.mid(6) + "3 0 1 2\nanything after the faces\n";
    const Read read = readOff(bytes);
    EXPECT_EQ(read.digest.sha256, MeshTest::sha256Of(bytes));
    EXPECT_GE(read.digest.hashMs, 0.0);
}

TEST(StlReader, BinaryIsTakenExactlyWhenTheSizeMatches)
{
    const std::array<float, 9> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::array<float, 9> flat = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    // A header beginning with "solid" does not make a binary file ASCII.
    const QByteArray bytes = binaryStl({triangle, flat, triangle}, 3, "solid but binary");
    const Read tolerant = readStl(bytes);
    EXPECT_EQ(tolerant.geometry->vertexCount(), 9u); // vertices are never shared
    EXPECT_EQ(tolerant.geometry->indices, (std::vector<std::uint32_t>{0, 1, 2, 6, 7, 8}));
    EXPECT_EQ(tolerant.geometry->skippedFaces, 1u);
    EXPECT_EQ(tolerant.digest.sha256, MeshTest::sha256Of(bytes));
    // A target keeps the zero-area triangle.
    EXPECT_EQ(readStl(bytes, FaceMode::Strict).geometry->triangleCount(), 3u);

    const Read empty = readStl(binaryStl({}, 0, "empty"));
    EXPECT_EQ(empty.geometry->vertexCount(), 0u);

    EXPECT_EQ(stlError(binaryStl({triangle}, 2, "count does not match")),
              "Invalid STL header or binary triangle count");
    EXPECT_EQ(errorOf([&] { readStl(bytes, FaceMode::Tolerant, MeshTest::canceledFlag()); }), "Loading canceled");
}

TEST(StlReader, TriangleCountIsMatchedAgainstTheSizeIn64Bits)
{
    // 84 + 50 * 2147483649 wraps to 134 in 32-bit arithmetic, the size of a one-record file.
    const std::array<float, 9> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const QByteArray bytes = binaryStl({triangle}, 2147483649u, "wrapping count");
    ASSERT_EQ(bytes.size(), 134);
    EXPECT_EQ(stlError(bytes), "Invalid STL header or binary triangle count");
}

TEST(StlReader, AsciiFacets)
{
    const QByteArray facet = "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
                             " endloop\nendfacet\n";
    const QByteArray bytes = "solid name with words\n" + facet + facet + "endsolid name with words\ntrailing";
    const Read read = readStl(bytes);
    EXPECT_EQ(read.geometry->vertexCount(), 6u);
    EXPECT_EQ(read.geometry->triangleCount(), 2u);
    EXPECT_EQ(read.digest.sha256, MeshTest::sha256Of(bytes));

    QByteArray flat = facet;
    flat.replace("vertex 0 1 0", "vertex 2 0 0");
    EXPECT_EQ(readStl("solid\n" + flat + "endsolid").geometry->skippedFaces, 1u);
    EXPECT_EQ(readStl("solid\n" + flat + "endsolid", FaceMode::Strict).geometry->triangleCount(), 1u);

    struct Case {
        QByteArray bytes;
        std::string message;
    };
    QByteArray capital = facet;
    capital.replace("facet normal", "FACET normal");
    QByteArray noLoop = facet;
    noLoop.replace("outer loop", "outer ring");
    QByteArray noVertex = facet;
    noVertex.replace("  vertex 1", "  point 1");
    QByteArray noEnd = facet;
    noEnd.replace("endfacet", "end");
    QByteArray badNumber = facet;
    badNumber.replace("vertex 1 0 0", "vertex 1 0 nan");
    const Case cases[] = {
        {"solid x\n" + facet, "Missing ASCII STL endsolid"},
        {"solid x\n" + capital + "endsolid", "Invalid ASCII STL facet"},
        {"solid x\n" + noLoop + "endsolid", "Invalid ASCII STL loop"},
        {"solid x\n" + noVertex + "endsolid", "Invalid ASCII STL vertex"},
        {"solid x\n" + noEnd + "endsolid", "Invalid ASCII STL terminator"},
        {"solid x\n" + badNumber + "endsolid", "Invalid numeric mesh data"},
        {"solid x\nfacet normal 0 0", "Unexpected end of mesh file"},
        {"solidx\n" + facet + "endsolid", "Invalid STL header or binary triangle count"},
        {"", "Invalid STL header or binary triangle count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(stlError(c.bytes), c.message);
    }
}
