#include "meshio/retopo_scene.h"

#include "geometry/topology_geometry.h"
#include "geometry/transforms.h"
#include "meshio/deferred_reference.h"
#include "meshio/mesh_document.h"
#include "meshio/mesh_source.h"
#include "meshio/topology_validation.h"

#include "mesh_file_support.h"

#include <QDataStream>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using MeshTest::sha256Of;
using Retopo::Object;
using Retopo::Result;

namespace {

const char* const kChanged = "Source file changed; existing scene preserved. Import it explicitly as a new reference.";
const char* const kCannotOpen = "Source file cannot be opened; locate it and import again";

const QByteArray kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
const QByteArray kQuadObj = "# Tarvox3D up_axis=Z-\nv 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nf 1 2 3 4\n";

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// One triangle, one mesh, `count` objects instancing it.
QJsonObject meshDocument(int count = 1)
{
    QJsonObject document = json(R"({"format": "Tarvox_MeshDocument", "version": 1,
        "meshes": [{"id": "m", "positions": [0,0,0, 1,0,0, 0,1,0], "faceOffsets": [0, 3], "cornerVertices": [0,1,2]}]})");
    QJsonArray objects;
    for (int i = 0; i < count; ++i)
        objects.append(QJsonObject{{"id", QStringLiteral("o%1").arg(i)}, {"meshId", "m"}});
    document.insert("objects", objects);
    return document;
}

QString digestOf(const QJsonObject& document)
{
    return sha256Of(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

QJsonObject quadTopology()
{
    return json(R"({"positions": [[0,0,0],[1,0,0],[1,1,0],[0,1,0]], "edges": [[0,1],[1,2],[2,3],[3,0]],
                    "faces": [[0,1,2,3]]})");
}

QJsonObject retainedSurface()
{
    return json(R"({"vertices": [0,0,0,0,0,1, 1,0,0,0,0,1, 0,1,0,0,0,1], "triangles": [0,1,2], "edges": [0,1],
                    "normals": []})");
}

QJsonObject scene(const QJsonArray& objects, QJsonObject extra = {})
{
    extra.insert("version", 1);
    extra.insert("objects", objects);
    return extra;
}

QMatrix4x4 translation(float x, float y, float z)
{
    QMatrix4x4 m;
    m.translate(x, y, z);
    return m;
}

std::vector<QVector3D> positions(const Object& object)
{
    std::vector<QVector3D> result;
    if (object.geometry)
        for (const Retopo::Vertex& vertex : object.geometry->vertices)
            result.push_back(vertex.position);
    return result;
}

void expectNear(const std::vector<QVector3D>& actual, const std::vector<QVector3D>& expected, const QVector3D& offset)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_LT((actual[i] - (expected[i] + offset)).length(), 1e-5f) << "vertex " << i;
}

QJsonObject entryOf(const QJsonObject& document, int index)
{
    return document.value("objects").toArray().at(index).toObject();
}

class RetopoSceneTest : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // An entry as the writer would leave it for an object read from `source`.
    static QJsonObject loadedEntry(const QString& id, const QString& role, const QString& source, const QString& sha,
                                   const QString& sourceObject = QString())
    {
        return QJsonObject{{"id", id}, {"role", role}, {"source", source}, {"sha256", sha},
                           {"sourceObject", sourceObject}};
    }

    QTemporaryDir dir;
};

TEST_F(RetopoSceneTest, RefusedDocumentsNameTheirFirstFault)
{
    const QString obj = file("tri.obj", kTriangleObj);
    const QString sha = sha256Of(kTriangleObj);
    const QString missing = dir.filePath("gone.obj");
    const QJsonObject target{{"id", "t"}, {"role", "target"}, {"source", "@empty"}, {"emptyMesh", true}};
    const QJsonArray identity = Retopo::matrixToJson(QMatrix4x4());
    const auto with = [](QJsonObject object, const char* key, const QJsonValue& value) {
        object.insert(key, value);
        return object;
    };
    const QJsonObject deferred{{"id", "d"}, {"role", "reference"}, {"source", obj}, {"deferredReference", true},
                               {"sourceTransform", identity}};
    QJsonArray fifteen = identity;
    fifteen.removeLast();
    QJsonArray hugeEntry = identity;
    hugeEntry[3] = 1e39; // finite as a double, infinite as the float the matrix holds
    QJsonArray textEntry = identity;
    textEntry[0] = "1";
    QJsonArray farAway = identity;
    farAway[0] = 1e20;
    const QJsonObject retained{{"id", "r"}, {"role", "reference"}, {"retopoSurface", retainedSurface()}};
    const QJsonObject owned{{"sceneOrganization", QJsonObject{{"roleArchives", QJsonObject{{"r", QJsonObject{}}}}}}};

    struct Case {
        const char* name;
        QJsonObject document;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"version 2", QJsonObject{{"version", 2}, {"objects", QJsonArray{}}}, "Unsupported RETOPO scene"},
        {"no version", QJsonObject{{"objects", QJsonArray{}}}, "Unsupported RETOPO scene"},
        {"objects not an array", QJsonObject{{"version", 1}, {"objects", QJsonObject{}}}, "Unsupported RETOPO scene"},
        {"entry not an object", scene({1}), "Invalid or duplicate object ID"},
        {"empty id", scene({with(target, "id", "")}), "Invalid or duplicate object ID"},
        {"repeated id", scene({target, target}), "Invalid or duplicate object ID"},
        {"role case", scene({with(target, "role", "Target")}), "Invalid object role"},
        {"retained on a target", scene({with(retained, "role", "target")}, owned), "Unowned retained Retopo surface"},
        {"retained not archived", scene({retained}), "Unowned retained Retopo surface"},
        {"retained surface invalid", scene({with(retained, "retopoSurface", QJsonObject{})}, owned), ""},
        {"deferred target", scene({with(deferred, "role", "target")}), "Invalid deferred reference"},
        {"deferred marker source", scene({with(deferred, "source", "@empty")}), "Invalid deferred reference"},
        {"deferred with topology", scene({with(deferred, "topology", quadTopology())}), "Invalid deferred reference"},
        {"deferred without transform", scene({with(deferred, "sourceTransform", QJsonValue())}),
         "Invalid source transform"},
        {"deferred empty transform", scene({with(deferred, "sourceTransform", QJsonArray{})}),
         "Invalid source transform"},
        {"15 numbers", scene({with(deferred, "sourceTransform", fifteen)}), "Invalid source transform"},
        {"float overflow", scene({with(target, "sourceTransform", hugeEntry)}), "Invalid source transform"},
        {"text entry", scene({with(target, "sourceTransform", textEntry)}), "Invalid source transform"},
        {"empty mesh reference", scene({with(target, "role", "reference")}), "Invalid empty mesh"},
        {"empty mesh other source", scene({with(target, "source", "x")}), "Invalid empty mesh"},
        {"empty mesh bad topology", scene({with(target, "topology", QJsonObject{{"positions", 1}})}), ""},
        {"bad frame", scene({with(target, "localFrame", fifteen)}), "Invalid local symmetry frame"},
        {"axis 3", scene({with(target, "sourceUpAxis", 3)}), "Invalid original axes"},
        {"sign 0", scene({with(with(target, "sourceUpAxis", 1), "sourceUpSign", 0)}), "Invalid original axes"},
        {"missing parent", scene({with(target, "parentId", "x")}), "Missing parent object"},
        {"own parent", scene({with(target, "parentId", "t")}), "Cyclic scene hierarchy"},
        {"a b a", scene({with(with(target, "id", "a"), "parentId", "b"), with(with(target, "id", "b"), "parentId", "a")}),
         "Cyclic scene hierarchy"},
        {"empty source first", scene({loadedEntry("l", "reference", "", "")}), "Source object missing"},
        {"unknown source object", scene({loadedEntry("l", "reference", obj, sha, "nope")}), "Source object missing"},
        {"target source missing", scene({loadedEntry("l", "target", missing, sha)}),
         (missing + ": " + kCannotOpen).toStdString()},
        {"target source changed", scene({loadedEntry("l", "target", obj, QString(64, '0'))}), kChanged},
        {"placed beyond the coordinate range",
         scene({with(loadedEntry("l", "reference", "mem", digestOf(meshDocument()), "o0"), "sourceTransform", farAway)},
               QJsonObject{{"embedded", QJsonObject{{"mem", meshDocument()}}}}),
         "Coordinate range unsupported"},
        {"embedded target fails",
         scene({loadedEntry("l", "target", "mem", "")}, QJsonObject{{"embedded", QJsonObject{{"mem", QJsonObject{}}}}}),
         "mem: Expected Tarvox_MeshDocument v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Retopo::readRetopoScene(c.document, nullptr);
        if (c.message.empty())
            EXPECT_FALSE(result.message.isEmpty());
        else
            EXPECT_EQ(result.message.toStdString(), c.message);
        EXPECT_TRUE(result.objects.isEmpty());
    }

    const Result canceled = Retopo::readRetopoScene(scene({target}), MeshTest::canceledFlag());
    EXPECT_EQ(canceled.message, QStringLiteral("Loading canceled"));
    const Result empty = Retopo::readRetopoScene(scene({}), nullptr);
    EXPECT_TRUE(empty.message.isEmpty());
    EXPECT_TRUE(empty.objects.isEmpty());
}

TEST_F(RetopoSceneTest, SourceIsLoadedOncePerRunOfEntries)
{
    const QString a = file("a.obj", kTriangleObj);
    const QString b = file("b.obj", kQuadObj);
    const QString shaA = sha256Of(kTriangleObj);
    const QString shaB = sha256Of(kQuadObj);
    const Result result = Retopo::readRetopoScene(
        scene({loadedEntry("a1", "reference", a, shaA), loadedEntry("a2", "reference", a, shaA),
               loadedEntry("b", "reference", b, shaB), loadedEntry("a3", "reference", a, shaA)}),
        nullptr);
    ASSERT_EQ(result.message, QString());
    ASSERT_EQ(result.objects.size(), 4);
    // Copies of one loaded object share its Geometry; a second load makes a new one.
    EXPECT_EQ(result.objects[0].geometry, result.objects[1].geometry);
    EXPECT_NE(result.objects[0].geometry, result.objects[3].geometry);
    EXPECT_EQ(positions(result.objects[0]), positions(result.objects[3]));
    EXPECT_EQ(result.objects[1].id, QStringLiteral("a2"));
    EXPECT_EQ(result.objects[2].source, b);
    // No sourceUpAxis key: the axes the source declared stay.
    EXPECT_EQ(result.objects[2].sourceUpAxis, 2);
    EXPECT_EQ(result.objects[2].sourceUpSign, -1);

    // Embedded documents follow the same rule and carry the document and its digest.
    const QJsonObject document = meshDocument();
    const QJsonObject embedded{{"mem", document}};
    const Result fromDocument = Retopo::readRetopoScene(
        scene({loadedEntry("e1", "reference", "mem", digestOf(document), "o0"),
               loadedEntry("e2", "reference", "mem", digestOf(document), "o0")},
              QJsonObject{{"embedded", embedded}}),
        nullptr);
    ASSERT_EQ(fromDocument.message, QString());
    EXPECT_EQ(fromDocument.objects[0].geometry, fromDocument.objects[1].geometry);
    ASSERT_TRUE(fromDocument.objects[0].embedded);
    EXPECT_EQ(*fromDocument.objects[0].embedded, document);
    EXPECT_EQ(fromDocument.objects[0].sha256, digestOf(document));
}

TEST_F(RetopoSceneTest, LoadedEntriesArePlacedAsSaved)
{
    const QString path = file("tri.obj", kTriangleObj);
    const QString sha = sha256Of(kTriangleObj);
    const Result source = Retopo::loadMeshSource(path, "reference", nullptr);
    ASSERT_EQ(source.message, QString());

    QJsonObject moved = loadedEntry("moved", "reference", path, sha);
    moved.insert("sourceTransform", Retopo::matrixToJson(translation(0, 0, 3)));
    QJsonObject same = loadedEntry("same", "reference", path, sha);
    same.insert("sourceTransform", Retopo::matrixToJson(QMatrix4x4()));
    QJsonObject low = loadedEntry("low", "target", path, sha);
    low.insert("topology", quadTopology());
    low.insert("sourceTransform", Retopo::matrixToJson(translation(5, 0, 0)));
    low.insert("parentId", "same");
    low.insert("visible", false);
    QMatrix4x4 frame;
    frame.scale(2);
    low.insert("localFrame", Retopo::matrixToJson(frame));
    const Result result = Retopo::readRetopoScene(scene({moved, same, low}), nullptr);
    ASSERT_EQ(result.message, QString());

    expectNear(positions(result.objects[0]), positions(source.objects[0]), QVector3D(0, 0, 3));
    EXPECT_EQ(result.objects[0].sourceTransform, translation(0, 0, 3));
    expectNear(positions(result.objects[1]), positions(source.objects[0]), QVector3D());

    // A saved Topology wins over what the file holds, and its transform is recorded, not applied again.
    const Object& target = result.objects[2];
    ASSERT_TRUE(target.topology);
    EXPECT_EQ(Retopo::topologyToJson(*target.topology), Retopo::topologyToJson(*Retopo::validateTopology(quadTopology())));
    EXPECT_EQ(target.geometry->vertexCount(), 4u);
    EXPECT_EQ(positions(target)[1], QVector3D(1, 0, 0));
    EXPECT_EQ(target.sourceTransform, translation(5, 0, 0));
    EXPECT_EQ(target.localFrame, frame);
    EXPECT_EQ(target.role, QStringLiteral("target"));
    EXPECT_EQ(target.parentId, QStringLiteral("same"));
    EXPECT_FALSE(target.visible);
}

TEST_F(RetopoSceneTest, RetainedSurfaceAndEmptyMeshNeedNoSource)
{
    const QJsonObject document = meshDocument();
    QJsonObject retained{{"id", "r"}, {"role", "reference"}, {"source", dir.filePath("never-read.obj")},
                         {"retopoSurface", retainedSurface()}, {"sourceUpAxis", 1}, {"sourceUpSign", -1},
                         {"sourceTransform", Retopo::matrixToJson(translation(1, 2, 3))}, {"visible", false}};
    QJsonObject embeddedRetained = retained;
    embeddedRetained.insert("id", "r2");
    embeddedRetained.insert("source", "mem");
    const QJsonObject blank{{"id", "blank"}, {"role", "target"}, {"source", "@empty"}, {"emptyMesh", true},
                            {"sourceTransform", QJsonArray{}}, {"parentId", "r"}};
    QJsonObject shaped = blank;
    shaped.insert("id", "shaped");
    shaped.insert("topology", quadTopology());
    const QJsonObject organization{{"roleArchives", QJsonObject{{"r", QJsonObject{}}, {"r2", QJsonObject{}}}}};
    const Result result = Retopo::readRetopoScene(
        scene({retained, embeddedRetained, blank, shaped},
              QJsonObject{{"sceneOrganization", organization}, {"embedded", QJsonObject{{"mem", document}}}}),
        nullptr);
    ASSERT_EQ(result.message, QString());
    ASSERT_EQ(result.objects.size(), 4);

    const Object& surface = result.objects[0];
    EXPECT_EQ(surface.geometry->triangleCount(), 1u);
    EXPECT_FALSE(surface.geometry->lookup()->nodes.empty());
    EXPECT_FALSE(surface.topology);
    EXPECT_FALSE(surface.embedded);
    EXPECT_FALSE(surface.visible);
    EXPECT_EQ(surface.sourceTransform, translation(1, 2, 3));
    EXPECT_EQ(surface.sourceUpAxis, 1);
    EXPECT_EQ(surface.sourceUpSign, -1);
    ASSERT_TRUE(result.objects[1].embedded);
    EXPECT_EQ(*result.objects[1].embedded, document);

    const Object& empty = result.objects[2];
    ASSERT_TRUE(empty.topology && empty.geometry);
    EXPECT_TRUE(empty.topology->faces.empty());
    EXPECT_EQ(empty.geometry->vertexCount(), 0u);
    EXPECT_TRUE(empty.sourceTransform.isIdentity());
    EXPECT_EQ(empty.parentId, QStringLiteral("r"));
    EXPECT_EQ(result.objects[3].topology->faces.size(), 1u);
    EXPECT_EQ(result.objects[3].geometry->triangleCount(), 2u);
}

TEST_F(RetopoSceneTest, WrittenSceneReadsBackTheSameObjects)
{
    const QString path = file("tri.obj", kTriangleObj);
    const QString sha = sha256Of(kTriangleObj);
    const Result loaded = Retopo::loadMeshSource(path, "reference", nullptr);
    ASSERT_EQ(loaded.message, QString());
    QMatrix4x4 frame;
    frame.rotate(90, 0, 0, 1);

    Object high = Retopo::applyObjectTransform(loaded.objects[0], translation(1, 2, 3), nullptr);
    high.id = "high";
    high.name = "High";
    high.visible = false;
    high.localFrame = frame;
    high.sourceUpAxis = 2;
    high.sourceUpSign = -1;

    Object low;
    low.id = "low";
    low.name = "Low";
    low.role = "target";
    low.source = path;
    low.sha256 = sha;
    low.parentId = "high";
    low.topology = Retopo::validateTopology(quadTopology());
    low.geometry = Retopo::geometryFromTopology(*low.topology, false);
    QMatrix4x4 scale;
    scale.scale(2, 3, 4);
    low.sourceTransform = scale;

    Object blank;
    blank.id = "blank";
    blank.role = "target";
    blank.source = "@empty";
    blank.topology = Retopo::makeTopology();
    blank.geometry = Retopo::geometryFromTopology(*blank.topology, false);
    blank.parentId = "low";

    const QJsonObject document = meshDocument();
    Result fromDocument = Retopo::readMeshDocument(document, "reference", nullptr);
    ASSERT_EQ(fromDocument.message, QString());
    Object embedded = fromDocument.objects[0];
    embedded.id = "embedded";
    embedded.source = "mem";
    embedded.sha256 = digestOf(document);
    embedded.embedded = std::make_shared<QJsonObject>(document);

    Object later;
    later.id = "later";
    later.source = path;
    later.sha256 = sha;
    later.sourceObject = "x";
    later.geometry = Retopo::makeGeometry();
    later.deferredReference = true;
    later.sourceTransform = translation(0, 0, 7);

    const QList<Object> objects{high, low, blank, embedded, later};
    const QJsonObject written = Retopo::writeRetopoScene(objects);
    EXPECT_EQ(entryOf(written, 0).keys().size(), 15);
    EXPECT_EQ(written.value("embedded").toObject(), (QJsonObject{{"mem", document}}));
    EXPECT_TRUE(entryOf(written, 2).value("emptyMesh").toBool());
    EXPECT_TRUE(entryOf(written, 0).value("topology").isNull());

    const Result read = Retopo::readRetopoScene(written, nullptr);
    ASSERT_EQ(read.message, QString());
    ASSERT_EQ(read.objects.size(), objects.size());
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const Object& before = objects[i];
        const Object& after = read.objects[i];
        SCOPED_TRACE(before.id.toStdString());
        EXPECT_EQ(after.id, before.id);
        EXPECT_EQ(after.name, before.name);
        EXPECT_EQ(after.role, before.role);
        EXPECT_EQ(after.source, before.source);
        EXPECT_EQ(after.sha256, before.sha256);
        EXPECT_EQ(after.sourceObject, before.sourceObject);
        EXPECT_EQ(after.parentId, before.parentId);
        EXPECT_EQ(after.visible, before.visible);
        EXPECT_EQ(after.localFrame, before.localFrame);
        EXPECT_EQ(after.sourceTransform, before.sourceTransform);
        EXPECT_EQ(after.sourceUpAxis, before.sourceUpAxis);
        EXPECT_EQ(after.sourceUpSign, before.sourceUpSign);
        EXPECT_EQ(after.deferredReference, before.deferredReference);
        EXPECT_EQ(bool(after.topology), bool(before.topology));
        expectNear(positions(after), positions(before), QVector3D());
    }
    EXPECT_EQ(Retopo::writeRetopoScene(read.objects), written);
}

TEST_F(RetopoSceneTest, ChangedOrMissingReferenceKeepsTheRestOfTheScene)
{
    const QString changed = file("changed.obj", kTriangleObj);
    const QString gone = file("gone.obj", kTriangleObj);
    const QString fine = file("fine.obj", kQuadObj);
    const QString oldSha = sha256Of(kTriangleObj);

    QJsonObject stale = loadedEntry("stale", "reference", changed, oldSha);
    stale.insert("sourceTransform", Retopo::matrixToJson(translation(0, 4, 0)));
    stale.insert("sourceUpAxis", 1);
    stale.insert("visible", false);
    QJsonObject low = loadedEntry("low", "target", changed, oldSha);
    low.insert("topology", quadTopology());
    low.insert("parentId", "stale");
    const QJsonObject missing = loadedEntry("missing", "reference", gone, oldSha);
    const QJsonObject ok = loadedEntry("ok", "reference", fine, sha256Of(kQuadObj));
    const Result saved = Retopo::readRetopoScene(scene({stale, low, missing, ok}), nullptr);
    ASSERT_EQ(saved.message, QString());
    QJsonObject document = Retopo::writeRetopoScene(saved.objects);

    // The High is saved again by another program, another one is moved away.
    file("changed.obj", kTriangleObj + "v 5 5 5\n");
    ASSERT_TRUE(QFile::remove(gone));

    const Result result = Retopo::readRetopoScene(document, nullptr);
    ASSERT_EQ(result.message, QString());
    ASSERT_EQ(result.objects.size(), 4);
    EXPECT_EQ(result.objects[0].sourceProblem, QString::fromUtf8(kChanged));
    EXPECT_EQ(result.objects[0].geometry->vertexCount(), 0u);
    EXPECT_EQ(result.objects[0].sha256, oldSha);
    EXPECT_EQ(result.objects[0].sourceTransform, translation(0, 4, 0));
    EXPECT_EQ(result.objects[0].sourceUpAxis, 1);
    EXPECT_FALSE(result.objects[0].visible);
    EXPECT_TRUE(result.objects[1].sourceProblem.isEmpty());
    EXPECT_EQ(result.objects[1].geometry->triangleCount(), 2u);
    EXPECT_EQ(result.objects[2].sourceProblem, gone + ": " + kCannotOpen);
    EXPECT_TRUE(result.objects[3].sourceProblem.isEmpty());
    EXPECT_EQ(result.objects[3].geometry->triangleCount(), 2u);
    EXPECT_EQ(result.details.value("staleReferences").toArray(), (QJsonArray{"stale", "missing"}));
    EXPECT_EQ(Retopo::writeRetopoScene(result.objects), document);

    // A Low without a saved Topology has nothing to fall back on.
    document.insert("objects", QJsonArray{entryOf(document, 2), loadedEntry("t", "target", changed, oldSha)});
    const Result refused = Retopo::readRetopoScene(document, nullptr);
    EXPECT_EQ(refused.message, QString::fromUtf8(kChanged));
    EXPECT_TRUE(refused.objects.isEmpty());
}

// A quad whose glTF node moves it by 5 along the file's Z, which is -Y in the scene.
QByteArray translatedQuadGltf()
{
    QByteArray buffer;
    QDataStream out(&buffer, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f})
        out << v;
    for (quint16 index : {0, 1, 2, 0, 2, 3})
        out << index;
    QJsonObject document = json(R"({
      "asset": {"version": "2.0"},
      "buffers": [{"byteLength": 60}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48}, {"buffer": 0, "byteOffset": 48, "byteLength": 12}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3"},
                    {"bufferView": 1, "componentType": 5123, "count": 6, "type": "SCALAR"}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "mode": 4}]}],
      "nodes": [{"name": "Quad", "mesh": 0, "translation": [0, 0, 5]}],
      "scenes": [{"nodes": [0]}], "scene": 0})");
    document.insert("buffers", QJsonArray{QJsonObject{
                                   {"byteLength", 60},
                                   {"uri", "data:application/octet-stream;base64," + QString::fromLatin1(buffer.toBase64())}}});
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

TEST_F(RetopoSceneTest, NodeTransformOfTheSourceIsNotAppliedTwice)
{
    const QString path = file("quad.gltf", translatedQuadGltf());
    const Result loaded = Retopo::loadMeshSource(path, "reference", nullptr);
    ASSERT_EQ(loaded.message, QString());
    ASSERT_EQ(loaded.objects.size(), 1);
    ASSERT_FALSE(loaded.objects[0].sourceTransform.isIdentity());
    const std::vector<QVector3D> where = positions(loaded.objects[0]);
    EXPECT_LT((where[2] - QVector3D(1, -5, 1)).length(), 1e-5f);

    Object moved = Retopo::applyObjectTransform(loaded.objects[0], translation(0, 0, 2), nullptr);
    moved.id = "moved";
    Object kept = loaded.objects[0];
    kept.id = "kept";
    Object later = moved;
    later.id = "later";
    later.geometry = Retopo::makeGeometry();
    later.deferredReference = true;

    const Result read = Retopo::readRetopoScene(Retopo::writeRetopoScene({kept, moved, later}), nullptr);
    ASSERT_EQ(read.message, QString());
    expectNear(positions(read.objects[0]), where, QVector3D());
    EXPECT_EQ(read.objects[0].sourceTransform, kept.sourceTransform);
    expectNear(positions(read.objects[1]), where, QVector3D(0, 0, 2));
    EXPECT_EQ(read.objects[1].sourceTransform, moved.sourceTransform);

    const Result resolved = Retopo::loadDeferredReference(read, nullptr);
    ASSERT_EQ(resolved.message, QString());
    expectNear(positions(resolved.objects[2]), where, QVector3D(0, 0, 2));
    EXPECT_EQ(resolved.objects[2].sourceTransform, moved.sourceTransform);
}

class DeferredReferenceTest : public RetopoSceneTest {
protected:
    Object deferred(const QString& id, const QString& path, const QString& sha)
    {
        Object object;
        object.id = id;
        object.name = id + "-name";
        object.source = path;
        object.sha256 = sha;
        object.sourceObject = "sent";
        object.parentId = "root";
        object.geometry = Retopo::makeGeometry();
        object.deferredReference = true;
        return object;
    }
};

TEST_F(DeferredReferenceTest, ResolvesEveryDeferredReference)
{
    const QString path = file("high.obj", kTriangleObj);
    const QString sha = sha256Of(kTriangleObj);
    Object root;
    root.id = "root";
    root.source = dir.filePath("not-read.obj"); // not deferred: never opened
    root.geometry = Retopo::makeGeometry();
    Result scene;
    scene.objects = {root, deferred("a", path, sha), deferred("b", path, sha)};
    scene.objects[2].sourceTransform = translation(0, 0, 1);
    scene.objects[2].visible = false;
    scene.message = "kept apart";

    const Result resolved = Retopo::loadDeferredReference(scene, nullptr);
    ASSERT_EQ(resolved.message, QString());
    ASSERT_EQ(resolved.objects.size(), 3);
    EXPECT_EQ(resolved.objects[0].geometry, root.geometry);
    for (const Object& object : resolved.objects)
        EXPECT_FALSE(object.deferredReference);
    const std::vector<QVector3D> inFile{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    expectNear(positions(resolved.objects[1]), inFile, QVector3D());
    expectNear(positions(resolved.objects[2]), inFile, QVector3D(0, 0, 1));
    // Loaded twice, not shared.
    EXPECT_NE(resolved.objects[1].geometry, resolved.objects[2].geometry);
    const Object& b = resolved.objects[2];
    EXPECT_EQ(b.sourceObject, QString()); // the OBJ reader's identity replaces the sent one
    EXPECT_EQ(b.id, QStringLiteral("b"));
    EXPECT_EQ(b.name, QStringLiteral("b-name"));
    EXPECT_EQ(b.parentId, QStringLiteral("root"));
    EXPECT_EQ(b.source, path);
    EXPECT_EQ(b.sha256, sha);
    EXPECT_EQ(b.sourceTransform, translation(0, 0, 1));
    EXPECT_FALSE(b.visible);
    // The scene given is read only.
    EXPECT_TRUE(scene.objects[1].deferredReference);
    EXPECT_EQ(scene.objects[1].geometry->vertexCount(), 0u);
}

TEST_F(DeferredReferenceTest, FailuresStopAtTheFirstUnresolvedReference)
{
    const QString path = file("high.obj", kTriangleObj);
    const QString sha = sha256Of(kTriangleObj);
    const QByteArray two = QJsonDocument(meshDocument(2)).toJson();
    const QString twoObjects = file("two.json", two);
    const QString gone = dir.filePath("gone.obj");

    struct Case {
        const char* name;
        Object failing;
        QString message;
    };
    Object singular = deferred("s", path, sha);
    singular.sourceTransform.scale(1, 0, 1);
    const std::vector<Case> cases = {
        {"two objects", deferred("x", twoObjects, sha256Of(two)), "Deferred reference must contain one object"},
        {"saved again", deferred("x", path, QString(64, 'a')),
         "Reference file changed since Send; resend the scene from Blender"},
        {"missing file", deferred("x", gone, sha), kCannotOpen},
        {"singular transform", singular, "Singular object transform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result scene;
        scene.objects = {deferred("first", path, sha), c.failing, deferred("after", path, sha)};
        const Result result = Retopo::loadDeferredReference(scene, nullptr);
        EXPECT_EQ(result.message, c.message);
        ASSERT_EQ(result.objects.size(), 3);
        EXPECT_FALSE(result.objects[0].deferredReference);
        EXPECT_TRUE(result.objects[2].deferredReference);
    }

    Result scene;
    scene.objects = {deferred("first", path, sha)};
    EXPECT_EQ(Retopo::loadDeferredReference(scene, MeshTest::canceledFlag()).message, QStringLiteral("Loading canceled"));
}

} // namespace
