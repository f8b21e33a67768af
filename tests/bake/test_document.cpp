#include "bake/model/document.h"
#include "bake/model/helpers.h"
#include "bake/model/layers.h"
#include "bake/model/read_document.h"
#include "bake/model/tangents.h"

#include "bake_scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Bake;
using namespace BakeSceneFixture;

namespace {

std::shared_ptr<Document> readScene(const Scene& scene)
{
    const Result result = scene.read();
    EXPECT_TRUE(result.document) << result.message.toStdString();
    return result.document;
}

} // namespace

TEST(BakeDocument, ObjectTransformsAreCheckedBeforeAnythingChanges)
{
    const auto document = readScene(Scene());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void(QMatrix4x4&)> edit;
        const char* message;
    } cases[] = {
        {"NaN before the bottom row", [nan](QMatrix4x4& m) { m(0, 1) = nan; m(3, 3) = 2; }, "Non-finite transform"},
        {"bottom row", [](QMatrix4x4& m) { m(3, 3) = 2; }, "Non-affine transform"},
        {"flattened axis", [](QMatrix4x4& m) { m(2, 2) = 0; }, "Singular transform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document::Object object = document->objects[0];
        const QMatrix4x4 before = object.matrix;
        QMatrix4x4 m;
        c.edit(m);
        try {
            applyObjectTransform(object, m, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(object.matrix, before);
    }
}

TEST(BakeDocument, MirroredLowsKeepOutwardNormalsAndCopiesKeepTheirOwn)
{
    const auto document = readScene(Scene());
    Document::Object object = document->objects[0];
    QMatrix4x4 plain;
    plain.translate(0, 0, 2);
    applyObjectTransform(object, plain, nullptr);
    const auto before = object.vertexNormals;
    EXPECT_EQ(object.handedness, 1.0f);
    EXPECT_EQ((*object.vertexNormals)[0], QVector3D(0, 0, 1));
    EXPECT_EQ(object.boundsMin, QVector3D(0, 0, 2));
    EXPECT_EQ(object.boundsMax, QVector3D(1, 1, 2));
    EXPECT_EQ(object.inverseMatrix.map(QVector3D(0, 0, 2)), QVector3D(0, 0, 0));

    QMatrix4x4 mirror;
    mirror.scale(-1, 1, 1);
    Document::Object mirrored = object;
    applyObjectTransform(mirrored, mirror, nullptr);
    EXPECT_EQ(mirrored.handedness, -1.0f);
    // The triangle's winding flips with the mirror; the handedness turns its normal back outwards.
    EXPECT_EQ((*mirrored.vertexNormals)[1], QVector3D(0, 0, 1));
    EXPECT_EQ(object.vertexNormals, before); // replaced in the copy, not edited in place
    EXPECT_EQ(mirrored.worldCornerNormal(0), QVector3D(0, 0, 1));
    EXPECT_EQ(mirrored.cornerCageVector(0), QVector3D(0, 0, 1));
    EXPECT_EQ(mirrored.cornerCageWeight(2), 1.0f);
    EXPECT_EQ(mirrored.worldCornerPosition(1), QVector3D(-1, 0, 0));

    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_THROW(applyObjectTransform(mirrored, plain, cancel), std::runtime_error);
}

TEST(BakeDocument, SafeNormalisationCoversTinyHugeAndZeroVectors)
{
    EXPECT_EQ(safeNormalized(QVector3D(0, 0, 0)), QVector3D(0, 0, 0));
    EXPECT_EQ(safeNormalized(QVector3D(1e-7f, 0, 0)), QVector3D(1, 0, 0));
    const QVector3D huge = safeNormalized(QVector3D(3e38f, 3e38f, 0));
    EXPECT_NEAR(huge.x(), 0.70710678, 1e-6);
    EXPECT_NEAR(huge.y(), 0.70710678, 1e-6);
    EXPECT_EQ(safeNormalized(QVector3D(0, 3, 4)), QVector3D(0, 0.6f, 0.8f));
}

TEST(BakeDocument, RaysAgainstBounds)
{
    const Bounds box{0, 0, 0, 1, 1, 1};
    const struct {
        QVector3D origin, direction;
        float distance;
        bool hits;
    } cases[] = {
        {{-1, 0.5f, 0.5f}, {1, 0, 0}, 10, true},
        {{-1, 1, 0.5f}, {1, 0, 0}, 10, true},   // parallel to y on the face: inside
        {{-1, 1.01f, 0.5f}, {1, 0, 0}, 10, false},
        {{-1, 0.5f, 0.5f}, {1, 0, 0}, 0.5f, false}, // ends before the entry
        {{-1, 0.5f, 0.5f}, {-1, 0, 0}, 10, false},
        {{0.5f, 0.5f, 0.5f}, {0, 0, 1}, 0.01f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rayHitsBounds(box, c.origin, c.direction, c.distance), c.hits);
    Bounds grown{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    expandBounds(grown, QVector3D(1, -2, 3));
    expandBounds(grown, QVector3D(-1, 2, 0));
    EXPECT_EQ(grown, (Bounds{-1, -2, 0, 1, 2, 3}));
}

TEST(BakeDocument, UdimTileIdsAndNames)
{
    const struct {
        QJsonArray value;
        bool ok;
    } cases[] = {
        {{1003, 1001}, true}, {{}, true}, {{1000}, false}, {{10000}, false}, {{1001, 1001}, false},
        {{1001.5}, false},    {{"1001"}, false},
    };
    for (const auto& c : cases) {
        QJsonArray out{7};
        EXPECT_EQ(readUdimTileIds(c.value, out), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out, QJsonArray{7});
        }
    }
    QJsonArray sorted;
    ASSERT_TRUE(readUdimTileIds(QJsonArray{1003, 1001}, sorted));
    EXPECT_EQ(sorted, QJsonArray({1001, 1003}));
    QJsonArray many;
    for (int i = 0; i < 4097; ++i)
        many.append(1001 + i); // distinct and in range, one too many
    QJsonArray out;
    EXPECT_FALSE(readUdimTileIds(many, out));

    EXPECT_EQ(stripLeadingUnderscores(QStringLiteral(" __ _1001 ")), QStringLiteral("1001"));
    EXPECT_EQ(trimmedText(QString(QChar(0xFEFF)) + QStringLiteral(" a b\t")), QStringLiteral("a b"));
    for (const QString& bad : {QStringLiteral(" x"), QStringLiteral("x\t"), QStringLiteral("a\nb"),
                               QString(QChar(0xFEFF)) + QStringLiteral("x"), QString()})
        EXPECT_FALSE(isCleanName(bad, 8)) << bad.toStdString();
    EXPECT_TRUE(isCleanName(QStringLiteral("12345678"), 8));
    EXPECT_FALSE(isCleanName(QStringLiteral("123456789"), 8));
}

TEST(BakeDocument, MapImagesAreStoredInTheirFormats)
{
    QImage deep(2, 2, QImage::Format_RGBA64);
    deep.fill(Qt::red);
    EXPECT_EQ(mapImageForStorage("height", QImage(2, 2, QImage::Format_ARGB32)).format(), QImage::Format_RGBA64);
    EXPECT_EQ(mapImageForStorage("contact_ao", deep).format(), QImage::Format_RGBA64);
    EXPECT_EQ(mapImageForStorage("normal_base", deep).format(), QImage::Format_RGBA8888);
    EXPECT_TRUE(keepsImageFormat("ao_oidn"));
    EXPECT_FALSE(keepsImageFormat("Albedo"));
}

TEST(BakeDocument, OutputScalesAndSelfBase)
{
    Document document;
    const auto withMap = [&](const QJsonObject& map) {
        document.settings = QJsonObject{{"maps", QJsonArray{QJsonObject{{"id", "normal_base"}}, map}}};
    };
    EXPECT_FALSE(document.outputScales());
    withMap(QJsonObject{{"id", "curvature"}, {"outputScale", 2}});
    EXPECT_TRUE(document.outputScales());
    for (const QJsonObject& bad : {QJsonObject{{"id", "normal_base"}, {"outputScale", 1}},
                                   QJsonObject{{"id", "curvature"}, {"outputScale", "0.5"}},
                                   QJsonObject{{"id", "curvature"}, {"outputScale", 1000001}}}) {
        withMap(bad);
        EXPECT_THROW(document.outputScales(), std::runtime_error);
    }
    document.groups.push_back(Group());
    EXPECT_FALSE(document.usesSelfBase());
    document.groups[0].bevel.angle = 45;
    EXPECT_TRUE(document.usesSelfBase());
    document.groups[0].bevel = BevelSettings();
    document.groups[0].bevel.edgeMode = QStringLiteral("both"); // not part of the stored form
    EXPECT_FALSE(document.usesSelfBase());
    document.groups[0].sourceMode = QStringLiteral("self");
    EXPECT_TRUE(document.usesSelfBase());
    EXPECT_TRUE(document.groups[0].usesSelfSource());
}

TEST(BakeDocument, DigestsFollowLowOrderTopologyAndUv)
{
    Scene scene;
    QJsonArray objects = scene.root.value("objects").toArray();
    QJsonObject second = objects.at(0).toObject();
    second.insert("id", "other");
    objects.append(second);
    scene.root.insert("objects", objects);
    const auto document = readScene(scene);
    Document swapped = *document;
    std::swap(swapped.objects[0], swapped.objects[1]);
    EXPECT_EQ(lowTopologyDigest(*document).size(), 32);
    EXPECT_NE(lowTopologyDigest(*document), lowTopologyDigest(swapped));
    EXPECT_NE(lowUvDigest(*document), lowUvDigest(swapped));
    EXPECT_NE(document->lowDomainDigest(), swapped.lowDomainDigest());

    Document flipped = *document;
    flipped.settings = QJsonObject{{"maps", QJsonArray{QJsonObject{{"id", "normal_base"}, {"flipY", true}}}}};
    EXPECT_NE(flipped.lowDomainDigest(), document->lowDomainDigest());
    EXPECT_EQ(lowTopologyDigest(flipped), lowTopologyDigest(*document));

    const Mesh& mesh = *document->objects[0].mesh;
    Mesh otherUv = mesh;
    otherUv.uvView = QStringLiteral("uv0");
    EXPECT_NE(meshTopologyDigest(otherUv), meshTopologyDigest(mesh));
    Document noUv = *document;
    auto bare = std::make_shared<Mesh>(mesh);
    bare->uvView.clear();
    noUv.objects[0].mesh = bare;
    noUv.objects[1].mesh = bare;
    EXPECT_NE(lowUvDigest(noUv), lowUvDigest(*document));
}

TEST(BakeDocument, LayerDomainsMatchAndZeroSignsAreRecovered)
{
    const auto document = readScene(Scene());
    const auto stackOf = [](const Document& d) {
        Layers::Stack stack;
        stack.lowObjectIds = QStringList{d.objects[0].id};
        stack.topologyDigest = lowTopologyDigest(d);
        stack.uvDigest = lowUvDigest(d);
        stack.domainDigest = d.lowDomainDigest();
        return stack;
    };
    auto layers = std::make_shared<Layers::Snapshot>();
    layers->stacks.push_back(stackOf(*document));
    EXPECT_TRUE(layerDomainMatches(*layers, *document));

    // The document's zero matrix elements carry a sign the layers were not recorded with.
    Document signs = *document;
    ASSERT_EQ(signs.objects[0].matrix(0, 1), 0.0f);
    signs.objects[0].matrix(0, 1) = -0.0f;
    EXPECT_FALSE(layerDomainMatches(*layers, signs));
    EXPECT_TRUE(recoverLayerDomain(signs, layers, nullptr));
    EXPECT_FALSE(std::signbit(signs.objects[0].matrix(0, 1)));
    EXPECT_TRUE(layerDomainMatches(*layers, signs));

    Layers::Stack idsOnly;
    idsOnly.lowObjectIds = QStringList{document->objects[0].id};
    idsOnly.topologyDigest = lowTopologyDigest(*document);
    layers->stacks = {idsOnly};
    EXPECT_TRUE(layerDomainMatches(*layers, *document));
    layers->stacks[0].lowObjectIds = QStringList{"someone else"};
    Document unchanged = *document;
    EXPECT_FALSE(recoverLayerDomain(unchanged, layers, nullptr));
    EXPECT_EQ(unchanged.objects[0].matrix, document->objects[0].matrix);

    layers->stacks = {stackOf(*document)};
    auto cancel = std::make_shared<std::atomic_bool>(true);
    Document canceled = signs;
    canceled.objects[0].matrix(0, 1) = -0.0f;
    EXPECT_THROW(recoverLayerDomain(canceled, layers, cancel), std::runtime_error);
    EXPECT_TRUE(std::signbit(canceled.objects[0].matrix(0, 1)));
}

TEST(BakeDocument, ObjectsJsonDescribesObjectsGroupsAndSettings)
{
    const auto document = readScene(Scene());
    const QJsonObject json = objectsJson(*document);
    EXPECT_EQ(json.value("id").toString(), QStringLiteral("/models/box.fbx"));
    EXPECT_EQ(json.value("groups").toArray().at(0).toObject().size(), 12);
    const QJsonObject object = json.value("objects").toArray().at(0).toObject();
    EXPECT_EQ(object.value("triangles").toInt(), 1);
    EXPECT_EQ(object.value("uv").toString(), QStringLiteral("uvDetail"));
    EXPECT_FALSE(object.value("hasCustomCage").toBool());
    EXPECT_EQ(object.value("matrix").toArray().size(), 16);
    EXPECT_EQ(json.value("settings").toObject(), document->settings);
}

TEST(BakeDocument, TangentsNeedAUvLayerAndStopWhenCanceled)
{
    const auto document = readScene(Scene());
    Mesh bare = *document->objects[0].mesh;
    bare.uvView.clear();
    const auto messageOf = [](const Mesh& mesh, const CancelFlag& cancel) {
        try {
            computeMikkTSpaceTangents(mesh, cancel);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(messageOf(bare, nullptr), "Low mesh requires UV for MikkTSpace");
    EXPECT_EQ(messageOf(*document->objects[0].mesh, std::make_shared<std::atomic_bool>(true)), "Canceled");
    const auto mesh = computeMikkTSpaceTangents(*document->objects[0].mesh, nullptr);
    // The triangle's UVs run along +x: its tangent does too, with a positive sign.
    EXPECT_NEAR(mesh->vec3At("tangents", 0).x(), 1.0f, 1e-6);
    EXPECT_EQ(mesh->floatAt("tangentSigns", 0, 0), 1.0f);
}
