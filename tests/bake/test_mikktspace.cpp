#include "mikktspace.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QVector2D>
#include <QVector3D>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

// The tangent generator against the reference implementation (npm's WebAssembly build of it, run
// through node): identical tangents and signs on a table of meshes.

namespace {

// Unindexed triangles: three corners per triangle.
struct Soup {
    const char* name;
    std::vector<QVector3D> positions;
    std::vector<QVector3D> normals;
    std::vector<QVector2D> uvs;

    void add(QVector3D p, QVector3D n, QVector2D uv)
    {
        positions.push_back(p);
        normals.push_back(n.normalized());
        uvs.push_back(uv);
    }
};

Soup grid(const char* name, int size, const std::function<float(float, float)>& height, bool mirrorHalf)
{
    Soup soup{name, {}, {}, {}};
    const auto point = [&](int i, int j) {
        const float x = float(i) / float(size), y = float(j) / float(size);
        const float h = height(x, y), e = 1e-3f;
        const QVector3D normal(-(height(x + e, y) - h) / e, -(height(x, y + e) - h) / e, 1);
        const float u = mirrorHalf && x > 0.5f ? 1.0f - x : x;
        return std::tuple{QVector3D(x, y, h), normal, QVector2D(u, y)};
    };
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) {
            const int corners[6][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j}, {i + 1, j + 1}, {i, j + 1}};
            for (const auto& c : corners) {
                const auto [p, n, uv] = point(c[0], c[1]);
                soup.add(p, n, uv);
            }
        }
    return soup;
}

Soup cube()
{
    Soup soup{"cube with seams", {}, {}, {}};
    const QVector3D axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int face = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f}) {
            const QVector3D n = axes[axis] * side;
            const QVector3D u = axes[(axis + 1) % 3] * side;
            const QVector3D v = axes[(axis + 2) % 3];
            const QVector3D c[4] = {n - u - v, n + u - v, n + u + v, n - u + v};
            const QVector2D origin(float(face % 3) / 3, float(face / 3) / 2);
            const QVector2D t[4] = {origin, origin + QVector2D(0.3f, 0), origin + QVector2D(0.3f, 0.45f),
                                    origin + QVector2D(0, 0.45f)};
            for (int k : {0, 1, 2, 0, 2, 3})
                soup.add(c[k], n, t[k]);
            ++face;
        }
    return soup;
}

std::vector<Soup> meshes()
{
    std::vector<Soup> list;
    Soup triangle{"one triangle", {}, {}, {}};
    triangle.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    triangle.add({1, 0, 0}, {0, 0, 1}, {1, 0});
    triangle.add({0, 1, 0}, {0, 0, 1}, {0, 1});
    list.push_back(triangle);
    list.push_back(cube());
    list.push_back(grid("smooth bumps", 8, [](float x, float y) { return 0.2f * std::sin(6 * x) * std::cos(5 * y); }, false));
    list.push_back(grid("mirrored uv", 6, [](float x, float y) { return 0.1f * x * y; }, true));
    Soup degenerate = grid("with degenerate triangles", 3, [](float, float) { return 0.0f; }, false);
    degenerate.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    degenerate.add({0, 0, 0}, {0, 0, 1}, {0, 0});
    degenerate.add({1, 1, 0}, {0, 0, 1}, {1, 1});
    list.push_back(degenerate);
    Soup butterfly{"three triangles on one edge", {}, {}, {}};
    for (QVector3D tip : {QVector3D(0.5f, 1, 0), QVector3D(0.5f, -1, 0), QVector3D(0.5f, 0, 1)}) {
        butterfly.add({0, 0, 0}, {0, 0, 1}, {0, 0.5f});
        butterfly.add({1, 0, 0}, {0, 0, 1}, {1, 0.5f});
        butterfly.add(tip, {0, 0, 1}, {tip.x(), tip.y() * 0.5f + 0.5f + tip.z() * 0.2f});
    }
    list.push_back(butterfly);
    Soup flatUv = grid("collapsed uv", 2, [](float x, float) { return x; }, false);
    for (QVector2D& uv : flatUv.uvs)
        uv = QVector2D(uv.x(), 0.25f); // no v direction at all
    list.push_back(flatUv);
    return list;
}

struct Output {
    std::vector<float> tangents; // x, y, z, sign per corner
};

int faceCount(const SMikkTSpaceContext* c) { return int(static_cast<const Soup*>(c->m_pUserData)->positions.size() / 3); }
int cornerCount(const SMikkTSpaceContext*, const int) { return 3; }
void position(const SMikkTSpaceContext* c, float out[], const int f, const int v)
{
    const QVector3D p = static_cast<const Soup*>(c->m_pUserData)->positions[std::size_t(f * 3 + v)];
    out[0] = p.x(), out[1] = p.y(), out[2] = p.z();
}
void normal(const SMikkTSpaceContext* c, float out[], const int f, const int v)
{
    const QVector3D n = static_cast<const Soup*>(c->m_pUserData)->normals[std::size_t(f * 3 + v)];
    out[0] = n.x(), out[1] = n.y(), out[2] = n.z();
}
void texCoord(const SMikkTSpaceContext* c, float out[], const int f, const int v)
{
    const QVector2D t = static_cast<const Soup*>(c->m_pUserData)->uvs[std::size_t(f * 3 + v)];
    out[0] = t.x(), out[1] = t.y();
}

std::vector<float> ours(const Soup& soup)
{
    static thread_local std::vector<float>* target = nullptr;
    std::vector<float> result(soup.positions.size() * 4, 0.0f);
    target = &result;
    SMikkTSpaceInterface api{};
    api.m_getNumFaces = faceCount;
    api.m_getNumVerticesOfFace = cornerCount;
    api.m_getPosition = position;
    api.m_getNormal = normal;
    api.m_getTexCoord = texCoord;
    api.m_setTSpaceBasic = [](const SMikkTSpaceContext*, const float t[], const float sign, const int f, const int v) {
        float* out = target->data() + (f * 3 + v) * 4;
        out[0] = t[0], out[1] = t[1], out[2] = t[2], out[3] = sign;
    };
    const SMikkTSpaceContext context{&api, const_cast<Soup*>(&soup)};
    EXPECT_TRUE(genTangSpaceDefault(&context));
    return result;
}

QJsonArray flat(const std::vector<QVector3D>& values)
{
    QJsonArray list;
    for (const QVector3D& v : values)
        list << double(v.x()) << double(v.y()) << double(v.z());
    return list;
}

} // namespace

TEST(MikkTSpace, MatchesTheReferenceImplementation)
{
    const std::vector<Soup> list = meshes();
    QJsonArray input;
    for (const Soup& soup : list) {
        QJsonArray uvs;
        for (const QVector2D& uv : soup.uvs)
            uvs << double(uv.x()) << double(uv.y());
        input.append(QJsonObject{{"position", flat(soup.positions)}, {"normal", flat(soup.normals)}, {"texcoord", uvs}});
    }
    QProcess node;
    node.start(QStringLiteral("node"), {QStringLiteral(TARVOX_SOURCE_DIR "/tests/bake/oracle/mikktspace_oracle.cjs"),
                                        QStringLiteral(TARVOX_NODE_TOOLS)});
    ASSERT_TRUE(node.waitForStarted()) << "node is required (scripts/test installs it)";
    node.write(QJsonDocument(QJsonObject{{"meshes", input}}).toJson(QJsonDocument::Compact));
    node.closeWriteChannel();
    ASSERT_TRUE(node.waitForFinished(120000));
    ASSERT_EQ(node.exitCode(), 0) << "the reference generator did not run (scripts/test installs it with npm): "
                                  << node.readAllStandardError().toStdString();
    const QJsonArray reference = QJsonDocument::fromJson(node.readAllStandardOutput()).object().value("tangents").toArray();
    ASSERT_EQ(reference.size(), qsizetype(list.size()));
    for (std::size_t m = 0; m < list.size(); ++m) {
        SCOPED_TRACE(list[m].name);
        const std::vector<float> mine = ours(list[m]);
        const QJsonArray theirs = reference.at(qsizetype(m)).toArray();
        ASSERT_EQ(theirs.size(), qsizetype(mine.size()));
        int mismatches = 0;
        for (std::size_t i = 0; i < mine.size() && mismatches < 5; ++i) {
            const double expected = theirs.at(qsizetype(i)).toDouble();
            if (i % 4 == 3 ? mine[i] != float(expected) : std::abs(mine[i] - expected) > 1e-6) {
                ADD_FAILURE() << "corner " << i / 4 << " component " << i % 4 << ": " << mine[i] << " against "
                              << expected;
                ++mismatches;
            }
        }
    }
}
