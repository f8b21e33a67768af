// A cancel that arrives while a large quad mesh is being imported ends the import, whatever its format.

#include "meshio/mesh_source.h"

#include "glb_container.h"
#include "mesh_file_support.h"

#include <QDataStream>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A file that sets the cancel flag once the reader has been handed the byte at `tripAt`.
class TrippingFile : public QFile {
public:
    TrippingFile(const QString& path, Retopo::CancelFlag flag, qint64 tripAt)
        : QFile(path)
        , flag_(std::move(flag))
        , tripAt_(tripAt)
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Opened unbuffered, so pos() is where this read starts.
        const qint64 got = QFile::readData(data, maxSize);
        if (pos() + got > tripAt_)
            flag_->store(true);
        return got;
    }

private:
    Retopo::CancelFlag flag_;
    qint64 tripAt_;
};

// A waved sheet of kSide x kSide quads laid kLayers times over the same vertices: 90,000 quads, most of
// the file, which without the polls import far past a cancel.
constexpr int kSide = 100;
constexpr int kLayers = 9;

struct Sheet {
    std::vector<float> positions;          // x, y, z per vertex
    std::vector<std::uint32_t> quads;      // four corners per quad
    std::size_t vertexCount() const { return positions.size() / 3; }
    std::size_t quadCount() const { return quads.size() / 4; }
};

Sheet sheet()
{
    Sheet s;
    for (int y = 0; y <= kSide; ++y)
        for (int x = 0; x <= kSide; ++x)
            s.positions.insert(s.positions.end(), {float(x), float(y), float((x * y) % 7) * 0.1f});
    for (int layer = 0; layer < kLayers; ++layer)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const std::uint32_t a = std::uint32_t(y * (kSide + 1) + x);
                s.quads.insert(s.quads.end(), {a, a + 1, a + kSide + 2, a + kSide + 1});
            }
    return s;
}

// Appends numbers in their shortest form, separated by `separator`.
template <typename T>
void appendNumbers(QByteArray& out, const T* values, std::size_t count, const char* separator = " ")
{
    char digits[32];
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0)
            out += separator;
        out.append(digits, std::to_chars(digits, digits + sizeof digits, values[k]).ptr - digits);
    }
}

template <typename T>
void appendRaw(QByteArray& bytes, const T& value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// An import case's file and where its face data starts.
struct Fixture {
    QByteArray bytes;
    qint64 facesAt = 0;
    // Three quarters into the face data: the readers that take the file a megabyte at a time have gone
    // through some of the faces when they are handed this byte, and have a good part left.
    qint64 tripAt() const { return facesAt + (bytes.size() - facesAt) * 3 / 4; }
};

Fixture obj(const Sheet& s, const QByteArray& failingLine)
{
    Fixture f;
    for (std::size_t v = 0; v < s.vertexCount(); ++v) {
        f.bytes += "v ";
        appendNumbers(f.bytes, &s.positions[3 * v], 3);
        f.bytes += "\n";
    }
    f.facesAt = f.bytes.size();
    for (std::size_t q = 0; q < s.quadCount(); ++q) {
        const std::uint32_t corners[4] = {s.quads[4 * q] + 1, s.quads[4 * q + 1] + 1, s.quads[4 * q + 2] + 1,
                                          s.quads[4 * q + 3] + 1};
        f.bytes += "f ";
        appendNumbers(f.bytes, corners, 4);
        f.bytes += "\n";
    }
    f.bytes += failingLine;
    return f;
}

// Little-endian quads take the reader's fast path, big-endian ones its general reader.
Fixture binaryPly(const Sheet& s, QDataStream::ByteOrder order)
{
    Fixture f;
    const QByteArray format = order == QDataStream::LittleEndian ? "binary_little_endian" : "binary_big_endian";
    f.bytes = "ply\nformat " + format + " 1.0\nelement vertex " + QByteArray::number(qulonglong(s.vertexCount())) +
              "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
              QByteArray::number(qulonglong(s.quadCount() + 1)) +
              "\nproperty list uchar uint vertex_indices\nend_header\n";
    QDataStream out(&f.bytes, QIODevice::Append);
    out.setByteOrder(order);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (float value : s.positions)
        out << value;
    f.facesAt = f.bytes.size();
    for (std::size_t q = 0; q < s.quadCount(); ++q) {
        out << quint8(4);
        for (std::size_t k = 0; k < 4; ++k)
            out << s.quads[4 * q + k];
    }
    // An index past the 31-bit range fails the read in every face mode.
    out << quint8(4) << quint32(0) << quint32(1) << quint32(2) << quint32(0xffffffffu);
    return f;
}

Fixture off(const Sheet& s)
{
    Fixture f;
    f.bytes = "OFF\n" + QByteArray::number(qulonglong(s.vertexCount())) + " " +
              QByteArray::number(qulonglong(s.quadCount() + 1)) + " 0\n";
    for (std::size_t v = 0; v < s.vertexCount(); ++v) {
        appendNumbers(f.bytes, &s.positions[3 * v], 3);
        f.bytes += "\n";
    }
    f.facesAt = f.bytes.size();
    for (std::size_t q = 0; q < s.quadCount(); ++q) {
        f.bytes += "4 ";
        appendNumbers(f.bytes, &s.quads[4 * q], 4);
        f.bytes += "\n";
    }
    f.bytes += "3 0 1 -1\n";
    return f;
}

// Binary STL holds triangles only: two per quad, then one with a coordinate that is not a number.
Fixture stl(const Sheet& s)
{
    Fixture f;
    f.bytes = QByteArray(80, ' ');
    appendRaw(f.bytes, std::uint32_t(2 * s.quadCount() + 1));
    const auto triangle = [&](const float (&corners)[3][3]) {
        const float normal[3] = {0, 0, 1};
        f.bytes.append(reinterpret_cast<const char*>(normal), sizeof normal);
        f.bytes.append(reinterpret_cast<const char*>(corners), sizeof corners);
        appendRaw(f.bytes, std::uint16_t(0));
    };
    for (std::size_t q = 0; q < s.quadCount(); ++q)
        for (const std::array<int, 3>& pick : {std::array{0, 1, 2}, std::array{0, 2, 3}}) {
            float corners[3][3];
            for (int k = 0; k < 3; ++k)
                std::memcpy(corners[k], &s.positions[3 * std::size_t(s.quads[4 * q + std::size_t(pick[k])])], 12);
            triangle(corners);
        }
    triangle({{0, 0, 0}, {1, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 1, 0}});
    f.facesAt = 84;
    return f;
}

Fixture asciiFbx(const Sheet& s)
{
    Fixture f;
    f.bytes = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
              "Objects:  {\n\tGeometry: 1, \"Geometry::Sheet\", \"Mesh\" {\n\t\tVertices: *" +
              QByteArray::number(qulonglong(s.positions.size())) + " {\n\t\t\ta: ";
    appendNumbers(f.bytes, s.positions.data(), s.positions.size(), ",");
    f.bytes += "\n\t\t}\n\t\tPolygonVertexIndex: *" + QByteArray::number(qulonglong(s.quads.size())) + " {\n\t\t\ta: ";
    f.facesAt = f.bytes.size();
    // The last corner of a polygon is written as -(index + 1).
    std::vector<std::int64_t> polygons(s.quads.begin(), s.quads.end());
    for (std::size_t k = 3; k < polygons.size(); k += 4)
        polygons[k] = -polygons[k] - 1;
    appendNumbers(f.bytes, polygons.data(), polygons.size(), ",");
    f.bytes += "\n\t\t}\n\t}\n\tModel: 2, \"Model::Sheet\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n}\n"
               "Connections:  {\n\tC: \"OO\",1,2\n\tC: \"OO\",2,0\n}\n";
    return f;
}

// glTF holds triangles only: two per quad.
Fixture glb(const Sheet& s)
{
    QByteArray binary(reinterpret_cast<const char*>(s.positions.data()), qsizetype(s.positions.size() * sizeof(float)));
    const qsizetype indicesAt = binary.size();
    for (std::size_t q = 0; q < s.quadCount(); ++q)
        for (int k : {0, 1, 2, 0, 2, 3})
            appendRaw(binary, s.quads[4 * q + std::size_t(k)]);
    const qsizetype vertices = qsizetype(s.vertexCount());
    const QJsonObject document{
        {"asset", QJsonObject{{"version", "2.0"}}},
        {"buffers", QJsonArray{QJsonObject{{"byteLength", binary.size()}}}},
        {"bufferViews", QJsonArray{QJsonObject{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", indicesAt}},
                                   QJsonObject{{"buffer", 0}, {"byteOffset", indicesAt},
                                               {"byteLength", binary.size() - indicesAt}}}},
        {"accessors", QJsonArray{QJsonObject{{"bufferView", 0}, {"componentType", 5126}, {"count", vertices},
                                             {"type", "VEC3"}, {"min", QJsonArray{0, 0, 0}},
                                             {"max", QJsonArray{kSide, kSide, 1}}},
                                 QJsonObject{{"bufferView", 1}, {"componentType", 5125},
                                             {"count", qsizetype(6 * s.quadCount())}, {"type", "SCALAR"}}}},
        {"meshes", QJsonArray{QJsonObject{
                       {"primitives", QJsonArray{QJsonObject{{"attributes", QJsonObject{{"POSITION", 0}}},
                                                             {"indices", 1}}}}}}},
        {"nodes", QJsonArray{QJsonObject{{"mesh", 0}}}},
        {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}},
        {"scene", 0}};
    Fixture f;
    f.bytes = glbOf(document, binary);
    f.facesAt = f.bytes.size() - (binary.size() - indicesAt);
    return f;
}

Fixture meshDocument(const Sheet& s)
{
    Fixture f;
    f.bytes = R"({"format": "Tarvox_MeshDocument", "version": 1, "objects": [{"id": "sheet", "meshId": "m"}],
                  "meshes": [{"id": "m", "positions": [)";
    appendNumbers(f.bytes, s.positions.data(), s.positions.size(), ",");
    f.bytes += R"(], "faceOffsets": [)";
    f.facesAt = f.bytes.size();
    std::vector<std::uint32_t> offsets(s.quadCount() + 1);
    for (std::size_t q = 0; q < offsets.size(); ++q)
        offsets[q] = std::uint32_t(4 * q);
    appendNumbers(f.bytes, offsets.data(), offsets.size(), ",");
    f.bytes += R"(], "cornerVertices": [)";
    appendNumbers(f.bytes, s.quads.data(), s.quads.size(), ",");
    f.bytes += "]}]}";
    return f;
}

} // namespace

TEST(ImportCancel, ACancelDuringTheFacesEndsEveryReader)
{
    const Sheet s = sheet();
    const Fixture ply = binaryPly(s, QDataStream::LittleEndian);
    const Fixture fbx = asciiFbx(s);
    const Fixture json = meshDocument(s);
    struct Case {
        const char* file;
        const char* role;
        Fixture fixture;
        // What a read of every face ends with: the formats read a piece at a time get a last record that
        // fails the read, so that a reader which does not look at the flag among the faces fails on it.
        const char* end;
    };
    const std::vector<Case> cases = {
        {"sheet.obj", "reference", obj(s, "v nan 0 0\n"), "Invalid OBJ coordinate"},
        {"sheet.obj", "target", obj(s, "f 1 2 0\n"), "Invalid OBJ index"},
        {"sheet.ply", "reference", ply, "Invalid PLY count or index"},
        {"sheet.ply", "target", ply, "Invalid PLY count or index"},
        {"sheet.ply", "reference", binaryPly(s, QDataStream::BigEndian), "Invalid PLY count or index"},
        {"sheet.off", "reference", off(s), "Invalid mesh count or index"},
        {"sheet.stl", "reference", stl(s), "Invalid mesh coordinate"},
        {"sheet.fbx", "reference", fbx, ""},
        {"sheet.fbx", "target", fbx, ""},
        {"sheet.glb", "reference", glb(s), ""},
        {"sheet.json", "reference", json, ""},
        {"sheet.json", "target", json, ""},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        const std::string label = std::string(c.file) + " as " + c.role;
        const QString path = folder.filePath(QString::fromLatin1(c.file));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.fixture.bytes);
        out.close();

        // Read in full, the file loads or fails on its last record. A Low read of a file that loads only
        // adds the Low's completion to the High read before it, so it is not repeated.
        if (std::string_view(c.role) == "reference" || *c.end) {
            const Retopo::Result whole = Retopo::loadMeshSource(path, QString::fromLatin1(c.role), nullptr);
            EXPECT_EQ(whole.message, QString::fromLatin1(c.end)) << label;
        }

        const auto cancel = std::make_shared<std::atomic_bool>(false);
        TrippingFile file(path, cancel, c.fixture.tripAt());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) << label;
        const Retopo::Result result =
            Retopo::loadOpenedMeshSource(file, path, QString::fromLatin1(c.role), cancel);
        EXPECT_TRUE(cancel->load()) << label << ": the reader never reached its faces";
        EXPECT_EQ(result.message, QStringLiteral("Loading canceled")) << label;
        EXPECT_TRUE(result.objects.isEmpty()) << label;
    }
}
