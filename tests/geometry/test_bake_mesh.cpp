#include "geometry/bake_mesh.h"

#include <gtest/gtest.h>

#include <cstring>

using Bake::Mesh;
using Bake::MeshView;

namespace {

// Appends raw floats after 4-byte padding and registers them as a float32 view.
void addFloatView(Mesh& mesh, const QString& name, const std::vector<float>& values, int components)
{
    while (mesh.data.size() % 4)
        mesh.data.append('\0');
    const qsizetype offset = mesh.data.size();
    mesh.data.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * 4));
    mesh.views.insert(name, MeshView{offset, qint64(values.size()) / components, components, QStringLiteral("float32")});
}

} // namespace

TEST(BakeMesh, AppendViewPadsToFourAndCountsWholeElements)
{
    Mesh mesh;
    mesh.data = QByteArray("\x01\x02\x03\x04\x05\x06", 6);
    Mesh::appendView(mesh, QStringLiteral("triangleCorners"), {10, 11, 12, 13, 14, 15, 16}, 3);

    const MeshView view = mesh.views.value(QStringLiteral("triangleCorners"));
    EXPECT_EQ(view.byteOffset, 8);
    EXPECT_EQ(view.count, 2);
    EXPECT_EQ(view.componentCount, 3);
    EXPECT_EQ(view.componentType, QStringLiteral("uint32"));
    EXPECT_EQ(mesh.data.size(), 8 + 7 * 4); // the 7th value is stored, outside the view
    EXPECT_EQ(mesh.data.mid(6, 2), QByteArray(2, '\0'));
    EXPECT_EQ(mesh.uintAt(QStringLiteral("triangleCorners"), 1, 2), 15u);

    // Replacing a view keeps the earlier bytes, unreferenced.
    Mesh::appendView(mesh, QStringLiteral("triangleCorners"), {99}, 1);
    EXPECT_EQ(mesh.views.value(QStringLiteral("triangleCorners")).byteOffset, 36);
    EXPECT_EQ(mesh.uintAt(QStringLiteral("triangleCorners"), 0, 0), 99u);
}

TEST(BakeMesh, TypedAccessorsFollowTheViewLayout)
{
    Mesh mesh;
    mesh.data = QByteArray("xyz", 3); // views of uint8 need no alignment
    const QByteArray smooth("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9);
    mesh.data += smooth;
    mesh.views.insert(QStringLiteral("bytes"), MeshView{3, 2, 4, QStringLiteral("uint8")});
    EXPECT_EQ(mesh.uintAt(QStringLiteral("bytes"), 1, 2), 6u); // byteOffset + 6

    addFloatView(mesh, QStringLiteral("positions"), {1, 2, 3, 4, 5, 6}, 3);
    EXPECT_EQ(mesh.vec3At(QStringLiteral("positions"), 1), QVector3D(4, 5, 6));
    EXPECT_EQ(mesh.floatAt(QStringLiteral("positions"), 0, 2), 3.0f);
    std::uint32_t bits;
    const float one = 1.0f;
    std::memcpy(&bits, &one, 4);
    EXPECT_EQ(mesh.uintAt(QStringLiteral("positions"), 0, 0), bits); // a float32 view read bit for bit

    addFloatView(mesh, QStringLiteral("uv0"), {0.1f, 0.2f, 0.3f, 0.4f}, 2);
    addFloatView(mesh, QStringLiteral("uvDetail"), {0.5f, 0.6f, 0.7f, 0.8f}, 2);
    mesh.uvView = QStringLiteral("uvDetail");
    EXPECT_EQ(mesh.vec2At(1), QVector2D(0.7f, 0.8f));
}

TEST(BakeMesh, CopyViewGathersOrCopiesWhole)
{
    Mesh source;
    addFloatView(source, QStringLiteral("cornerNormals"), {0, 0, 1, 0, 1, 0, 1, 0, 0}, 3);
    source.data.append("\x07\x08\x09", 3);
    source.views.insert(QStringLiteral("faceSmooth"), MeshView{36, 3, 1, QStringLiteral("uint8")});

    Mesh destination;
    destination.data = QByteArray("\x01", 1);
    const std::vector<std::uint32_t> order{2, 0};
    Mesh::copyView(source, destination, QStringLiteral("cornerNormals"), &order, {});
    const MeshView gathered = destination.views.value(QStringLiteral("cornerNormals"));
    EXPECT_EQ(gathered.byteOffset, 4);
    EXPECT_EQ(gathered.count, 2);
    EXPECT_EQ(gathered.componentCount, 3);
    EXPECT_EQ(gathered.componentType, QStringLiteral("float32"));
    EXPECT_EQ(destination.vec3At(QStringLiteral("cornerNormals"), 0), QVector3D(1, 0, 0));
    EXPECT_EQ(destination.vec3At(QStringLiteral("cornerNormals"), 1), QVector3D(0, 0, 1));

    Mesh::copyView(source, destination, QStringLiteral("faceSmooth"), nullptr, {});
    const MeshView whole = destination.views.value(QStringLiteral("faceSmooth"));
    EXPECT_EQ(whole.byteOffset, 28);
    EXPECT_EQ(whole.count, 3);
    EXPECT_EQ(destination.data.size(), 31);
    EXPECT_EQ(destination.uintAt(QStringLiteral("faceSmooth"), 2, 0), 9u);
}

TEST(BakeMesh, CopyViewStopsOnCancelWithoutRegisteringTheView)
{
    Mesh source;
    addFloatView(source, QStringLiteral("positions"), {1, 2, 3}, 3);
    Mesh destination;
    auto cancel = std::make_shared<std::atomic_bool>(true);
    const std::vector<std::uint32_t> order(70000, 0);
    try {
        Mesh::copyView(source, destination, QStringLiteral("positions"), &order, cancel);
        FAIL() << "expected a cancel";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Canceled");
    }
    EXPECT_FALSE(destination.views.contains(QStringLiteral("positions")));

    // A block copy has no element loop to poll.
    EXPECT_NO_THROW(Mesh::copyView(source, destination, QStringLiteral("positions"), nullptr, cancel));
}
