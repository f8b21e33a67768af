// Replacing the geometry of a scene object in place ("retopo_replace_mesh", "Reimport selected").

#include "geometry/topology_geometry.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_scene.h"
#include "topology_fixtures.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Retopo::Object;
using Retopo::Workspace;

QJsonObject quadDocument(const QJsonObject& extra = {})
{
    QJsonObject document{{"format", "Tarvox_MeshDocument"},
                         {"version", 1},
                         {"coordinateSystem", QJsonObject{{"upAxis", 2}, {"upSign", 1}}},
                         {"meshes", QJsonArray{QJsonObject{{"id", "m"},
                                                           {"positions", QJsonArray{0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}},
                                                           {"faceOffsets", QJsonArray{0, 4}},
                                                           {"cornerVertices", QJsonArray{0, 1, 2, 3}}}}},
                         {"objects", QJsonArray{QJsonObject{{"id", "o"}, {"meshId", "m"}, {"name", "Patch"}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        document.insert(it.key(), it.value());
    return document;
}

Object high(const QString& id, const QString& name)
{
    Object object;
    object.id = id;
    object.name = name;
    object.geometry = Retopo::geometryFromTopology(TopologyFixture::quadGrid(2, 2, 0.3f, 0.7f, 0.9f), true);
    return object;
}

Object low(const QString& id, const QString& name, const QString& parentId)
{
    Object object;
    object.id = id;
    object.name = name;
    object.role = "target";
    object.parentId = parentId;
    object.topology = std::make_shared<Retopo::Topology>(TopologyFixture::quadGrid(1, 1, 0.0f, 0.0f, 0.0f));
    object.geometry = Retopo::geometryFromTopology(*object.topology, true);
    return object;
}

// A replacement with a surface and polygons: the quad document read as a Low.
Object replacementLow()
{
    const Retopo::Result read = Retopo::WorkspaceImports::reimportFromDocument(quadDocument(), 2, 1, nullptr);
    return read.objects.isEmpty() ? Object() : read.objects.first();
}

struct Scene {
    Workspace hub;
    Scene()
    {
        hub.viewport->setObjects({high("h", "Rock_high"), low("l", "Rock_low", "h")});
        QJsonObject organization = Retopo::Viewport::sceneOrganization(hub.viewport->organization, hub.viewport->objects);
        organization.insert("roleArchives", QJsonObject{{"h", QJsonObject{{"version", 1}}}});
        hub.viewport->organization = organization;
    }
    QString revision() const { return hub.scene->state().value("revision").toString(); }
};

TEST(ObjectReplacement, RequestsAndTheirCodes)
{
    Object noFaces = replacementLow();
    noFaces.topology = std::make_shared<Retopo::Topology>();
    Object deferred = replacementLow();
    deferred.deferredReference = true;
    Object empty;
    empty.geometry = Retopo::makeGeometry();

    struct Case {
        const char* what;
        QString id;
        Object replacement;
        bool currentRevision;
        std::function<void(Workspace&)> prepare;
        QString code;
    } cases[] = {
        {"a job runs", "h", replacementLow(), true, [](Workspace& w) { w.jobRunning = true; }, "BUSY"},
        {"a project opens", "h", replacementLow(), true, [](Workspace& w) { w.openingProject = true; }, "BUSY"},
        {"the UV lab is shown", "h", replacementLow(), true, [](Workspace& w) { w.retopoActive = false; },
         "WORKSPACE_NOT_READY"},
        {"a lab switch is pending", "h", replacementLow(), true, [](Workspace& w) { w.labs->pendingLab = "bake"; },
         "WORKSPACE_NOT_READY"},
        {"no revision", "h", replacementLow(), false, {}, "STALE_REVISION"},
        {"unknown id", "x", replacementLow(), true, {}, "NOT_FOUND"},
        {"locked", "h", replacementLow(), true, [](Workspace& w) { w.viewport->sceneLockedIds.insert("h"); },
         "OBJECT_LOCKED"},
        {"empty surface", "h", empty, true, {}, "INVALID_ARGUMENT"},
        {"deferred replacement", "h", deferred, true, {}, "INVALID_ARGUMENT"},
        {"Low without faces", "l", noFaces, true, {}, "INVALID_ARGUMENT"},
        {"High without faces is fine", "h", noFaces, true, {}, ""},
        {"gate refuses", "h", replacementLow(), true,
         [](Workspace& w) { w.startGate = [](const QString&, const QString&) { return QStringLiteral("Not now"); }; },
         "Not now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        if (c.prepare)
            c.prepare(scene.hub);
        const std::vector<Object> before = scene.hub.viewport->objects;
        const QJsonObject organization = scene.hub.viewport->organization;
        const QString code =
            scene.hub.imports->replaceObjectMesh(c.id, c.replacement, c.currentRevision ? scene.revision() : QString());
        EXPECT_EQ(code.toStdString(), c.code.toStdString());
        if (!code.isEmpty()) {
            EXPECT_EQ(scene.hub.viewport->objects[0].geometry, before[0].geometry);
            EXPECT_EQ(scene.hub.viewport->objects[1].geometry, before[1].geometry);
            EXPECT_EQ(scene.hub.viewport->organization, organization);
        }
    }
}

TEST(ObjectReplacement, AHighKeepsItsIdentityAndDropsPolygonsAndItsArchive)
{
    Scene scene;
    scene.hub.viewport->objects[0].visible = false;
    scene.hub.viewport->selectedIds = {"h"};
    scene.hub.viewport->activeObjectId = "h";
    scene.hub.viewport->activeIndex = 0;
    ASSERT_TRUE(scene.hub.viewport->organization.value("roleArchives").toObject().contains("h"));
    const Object replacement = replacementLow();
    ASSERT_TRUE(replacement.topology);
    ASSERT_EQ(scene.hub.imports->replaceObjectMesh("h", replacement, scene.revision()), "");
    const Object& replaced = scene.hub.viewport->objects[0];
    EXPECT_EQ(replaced.id, "h");
    EXPECT_EQ(replaced.name, "Rock_high");
    EXPECT_EQ(replaced.role, "reference");
    EXPECT_FALSE(replaced.visible);
    EXPECT_FALSE(replaced.topology);
    EXPECT_EQ(replaced.geometry, replacement.geometry);
    const QJsonObject organization = scene.hub.viewport->organization;
    EXPECT_FALSE(organization.value("roleArchives").toObject().contains("h"));
    EXPECT_EQ(organization.value("explicitRoles").toObject().value("h").toString(), "reference");
    EXPECT_EQ(scene.hub.statusText, "Import complete: selected mesh replaced");
    EXPECT_EQ(scene.hub.viewport->selectedIds, QSet<QString>{"h"});
    EXPECT_EQ(scene.hub.viewport->activeObjectId, "h");
    EXPECT_EQ(scene.hub.viewport->activeIndex, 0);
    // The Low under it is untouched.
    EXPECT_EQ(scene.hub.viewport->objects[1].parentId, "h");
}

TEST(ObjectReplacement, TheAutomationCommandReadsOneObjectOfAMeshDocument)
{
    struct Case {
        const char* what;
        QString id;
        QJsonObject document;
        bool currentRevision;
        QString code;
    } cases[] = {
        {"old revision", "l", quadDocument(), false, "STALE_REVISION"},
        {"two objects", "l",
         quadDocument({{"objects", QJsonArray{QJsonObject{{"id", "a"}, {"meshId", "m"}}, QJsonObject{{"id", "b"}, {"meshId", "m"}}}}}),
         true, "AMBIGUOUS_SOURCE"},
        {"no mesh", "l", quadDocument({{"meshes", QJsonArray()}}), true, "AMBIGUOUS_SOURCE"},
        {"unknown object", "x", quadDocument(), true, "NOT_FOUND"},
        {"malformed mesh", "l", quadDocument({{"meshes", QJsonArray{QJsonObject{{"id", "m"}, {"positions", QJsonArray{0, 0}}}}}}),
         true, "INVALID_MESH"},
        {"a Low", "l", quadDocument(), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        const QString revision = c.currentRevision ? scene.revision() : QString(64, 'a');
        EXPECT_EQ(scene.hub.imports->replaceObjectsCommand(c.id, c.document, revision).toStdString(),
                  c.code.toStdString());
        if (!c.code.isEmpty())
            continue;
        const Object& replaced = scene.hub.viewport->objects[1];
        EXPECT_EQ(replaced.name, "Rock_low");
        EXPECT_EQ(replaced.role, "target");
        EXPECT_EQ(replaced.parentId, "h");
        ASSERT_TRUE(replaced.topology);
        EXPECT_EQ(replaced.topology->faces.size(), 1u);
        EXPECT_EQ(replaced.topology->positions.size(), 4u);
        EXPECT_NE(scene.revision(), revision);
    }
}

} // namespace
