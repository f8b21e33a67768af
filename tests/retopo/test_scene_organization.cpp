#include "retopo/model/scene_organization.h"

#include "geometry/topology_geometry.h"
#include "meshio/topology_validation.h"
#include "retopo/model/topology_digest.h"
#include "topology_fixtures.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace Retopo;

namespace {

Object sceneObject(const QString& id, const QString& role, const QString& parentId = {})
{
    Object object;
    object.id = id;
    object.name = id;
    object.role = role;
    object.parentId = parentId;
    return object;
}

QJsonObject folder(const QString& id, const QString& parentId = {}, bool expanded = true)
{
    return QJsonObject{{"id", id}, {"name", id + " name"}, {"parentId", parentId}, {"expanded", expanded}};
}

QJsonObject placement(const QString& id, const QString& kind, const QString& parentId = {})
{
    return QJsonObject{{"id", id}, {"kind", kind}, {"parentId", parentId}};
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString compactSha256(const QJsonObject& object)
{
    return sha256Hex(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// An archive of a 2 x 1 quad sheet whose two signatures match its topology.
QJsonObject roleArchive()
{
    const QJsonObject topology = topologyToJson(TopologyFixture::quadGrid(2, 1, 0.25f, 1.0f, 1.0f));
    const auto geometry = geometryFromTopology(*validateTopology(topology), false);
    return QJsonObject{{"version", 1},
                       {"surfaceSignature", topologyDigest(*geometry, true)},
                       {"topologySignature", compactSha256(topology)},
                       {"topology", topology},
                       {"highName", "Rock"},
                       {"lowName", "Rock_low"}};
}

// A valid scene: folder-a holds folder-b, which holds the High "high" and its Low "low"; "other" is a
// High at the top level with a role archive and a recorded role.
struct Scene {
    std::vector<Object> objects{sceneObject("high", "reference"), sceneObject("low", "target", "high"),
                                sceneObject("other", "reference")};
    QJsonObject organization{
        {"version", 1},
        {"folders", QJsonArray{folder("folder-a"), folder("folder-b", "folder-a", false)}},
        {"placements", QJsonArray{placement("folder-a", "folder"), placement("folder-b", "folder", "folder-a"),
                                  placement("high", "object", "folder-b"), placement("low", "object", "folder-b"),
                                  placement("other", "object")}},
        {"explicitRoles", QJsonObject{{"other", "reference"}, {"low", "target"}}},
        {"roleArchives", QJsonObject{{"other", roleArchive()}}}};

    // Edits one entry of an array member of the organization.
    void editEntry(const char* array, int index, const std::function<void(QJsonObject&)>& edit)
    {
        QJsonArray entries = organization.value(array).toArray();
        QJsonObject entry = entries.at(index).toObject();
        edit(entry);
        entries.replace(index, entry);
        organization.insert(array, entries);
    }
    void editArchive(const std::function<void(QJsonObject&)>& edit)
    {
        QJsonObject archives = organization.value("roleArchives").toObject();
        QJsonObject archive = archives.value("other").toObject();
        edit(archive);
        archives.insert("other", archive);
        organization.insert("roleArchives", archives);
    }
};

QString parse(const Scene& scene, bool checkTopology)
{
    return parseSceneOrganization(scene.organization, scene.objects, checkTopology);
}

QStringList placementIds(const QJsonObject& organization)
{
    QStringList ids;
    for (const QJsonValue& value : organization.value("placements").toArray())
        ids << value.toObject().value("id").toString() + "@" + value.toObject().value("parentId").toString();
    return ids;
}

// A chain of `depth` nested folders, each placed under its parent.
Scene nestedFolders(int depth)
{
    Scene scene;
    scene.objects = {sceneObject("mesh", "reference")};
    QJsonArray folders, placements;
    QString parent;
    for (int i = 0; i < depth; ++i) {
        const QString id = QStringLiteral("folder-%1").arg(i);
        folders.append(folder(id, parent));
        placements.append(placement(id, "folder", parent));
        parent = id;
    }
    placements.append(placement("mesh", "object", parent));
    scene.organization = QJsonObject{{"version", 1},
                                     {"folders", folders},
                                     {"placements", placements},
                                     {"explicitRoles", QJsonObject()},
                                     {"roleArchives", QJsonObject()}};
    return scene;
}

} // namespace

TEST(SceneOrganization, SceneNames)
{
    struct Case {
        QJsonValue value;
        int maxLength;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"Mesh", 256, true},
        {"  leading spaces", 256, true},
        {"   ", 256, false},
        {"", 256, false},
        {"tab\tinside", 256, false},
        {"line\nbreak", 256, false},
        {QString("next") + QChar(0x85) + "line", 256, false}, // a C1 control character
        {QString::fromUtf8("Kámen"), 256, true},
        {QString(256, 'x'), 256, true},
        {QString(257, 'x'), 256, false},
        {"  ab", 4, true}, // the untrimmed length counts
        {"  abc", 4, false},
        {5, 256, false},
        {QJsonValue(), 256, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidSceneName(c.value, c.maxLength), c.valid) << c.value.toString().toStdString();
}

TEST(SceneOrganization, DefaultOrganizationIsValidForAnEmptySceneOnly)
{
    const QJsonObject organization = defaultSceneOrganization();
    EXPECT_EQ(organization, (QJsonObject{{"version", 1},
                                         {"folders", QJsonArray()},
                                         {"placements", QJsonArray()},
                                         {"explicitRoles", QJsonObject()},
                                         {"roleArchives", QJsonObject()}}));
    EXPECT_EQ(parseSceneOrganization(organization, std::vector<Object>(), true), QString());
    // Every object needs a placement.
    EXPECT_EQ(parseSceneOrganization(organization, std::vector<Object>{sceneObject("a", "reference")}, false),
              "INVALID_ARGUMENT");
}

TEST(SceneOrganization, AValidSceneIsAcceptedWithAndWithoutTopologyCheck)
{
    const Scene scene;
    EXPECT_EQ(parse(scene, false), QString());
    EXPECT_EQ(parse(scene, true), QString());
    // The other overloads see the same objects.
    Result result;
    result.objects = QList<Object>(scene.objects.begin(), scene.objects.end());
    EXPECT_EQ(parseSceneOrganization(scene.organization, result, true), QString());
    EXPECT_EQ(parseSceneOrganization(scene.organization, result.objects, true), QString());
}

TEST(SceneOrganization, RefusalsInCheckOrder)
{
    using Edit = std::function<void(Scene&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* loose;  // without the topology check
        const char* strict; // with it
    };
    const QString invalid = "INVALID_ARGUMENT";
    auto both = [](const char* what, Edit edit, const char* code = "INVALID_ARGUMENT") {
        return Case{what, std::move(edit), code, code};
    };
    const std::vector<Case> cases = {
        // Shape.
        both("a sixth key", [](Scene& s) { s.organization.insert("extra", 1); }),
        both("version 2", [](Scene& s) { s.organization.insert("version", 2); }),
        both("version as text", [](Scene& s) { s.organization.insert("version", "1"); }),
        both("missing explicitRoles", [](Scene& s) { s.organization.remove("explicitRoles"); }),
        both("folders not an array", [](Scene& s) { s.organization.insert("folders", QJsonObject()); }),
        both("roleArchives an array", [](Scene& s) { s.organization.insert("roleArchives", QJsonArray()); }),
        // Limits, even when every entry is well formed.
        both("257 folders",
             [](Scene& s) {
                 QJsonArray folders;
                 for (int i = 0; i < 257; ++i)
                     folders.append(folder(QStringLiteral("folder-%1").arg(i)));
                 s.organization.insert("folders", folders);
             },
             "RESOURCE_LIMIT"),
        both("65537 placements",
             [](Scene& s) {
                 QJsonArray placements;
                 for (int i = 0; i < 65537; ++i)
                     placements.append(placement(QStringLiteral("o%1").arg(i), "object"));
                 s.organization.insert("placements", placements);
             },
             "RESOURCE_LIMIT"),
        // Objects.
        both("an empty object id", [](Scene& s) { s.objects[2].id.clear(); }),
        both("a repeated object id", [](Scene& s) { s.objects[2].id = "high"; }),
        // Folder entries.
        both("folder with a fifth key", [](Scene& s) { s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("x", 1); }); }),
        both("folder id prefix in another case",
             [](Scene& s) { s.editEntry("folders", 1, [](QJsonObject& f) { f.insert("id", "Folder-b"); }); }),
        both("folder id of 129 characters",
             [](Scene& s) {
                 s.editEntry("folders", 1, [](QJsonObject& f) { f.insert("id", "folder-" + QString(122, 'b')); });
             }),
        both("folder id equal to an object id",
             [](Scene& s) { s.objects.push_back(sceneObject("folder-b", "reference")); }),
        both("repeated folder id", [](Scene& s) {
             QJsonArray folders = s.organization.value("folders").toArray();
             folders.append(folder("folder-a"));
             s.organization.insert("folders", folders);
         }),
        both("folder name of 257 characters",
             [](Scene& s) { s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("name", QString(257, 'n')); }); }),
        both("folder name with a tab",
             [](Scene& s) { s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("name", "a\tb"); }); }),
        both("folder parent not a string",
             [](Scene& s) { s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("parentId", 0); }); }),
        both("expanded as text",
             [](Scene& s) { s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("expanded", "true"); }); }),
        // Folder tree.
        both("folder under an unknown folder",
             [](Scene& s) { s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("parentId", "folder-x"); }); }),
        both("folder under an object",
             [](Scene& s) { s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("parentId", "high"); }); }),
        both("folder that is its own parent", [](Scene& s) {
             s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("parentId", "folder-a"); });
             s.editEntry("placements", 0, [](QJsonObject& p) { p.insert("parentId", "folder-a"); });
         }),
        both("two folders in a cycle", [](Scene& s) {
             s.editEntry("folders", 0, [](QJsonObject& f) { f.insert("parentId", "folder-b"); });
             s.editEntry("placements", 0, [](QJsonObject& p) { p.insert("parentId", "folder-b"); });
         }),
        // Placements.
        both("placement with a fourth key",
             [](Scene& s) { s.editEntry("placements", 4, [](QJsonObject& p) { p.insert("x", 1); }); }),
        both("placement id not a string",
             [](Scene& s) { s.editEntry("placements", 4, [](QJsonObject& p) { p.insert("id", 3); }); }),
        both("placement of kind group",
             [](Scene& s) { s.editEntry("placements", 4, [](QJsonObject& p) { p.insert("kind", "group"); }); }),
        both("object placed as a folder",
             [](Scene& s) { s.editEntry("placements", 4, [](QJsonObject& p) { p.insert("kind", "folder"); }); }),
        both("placement under an object",
             [](Scene& s) { s.editEntry("placements", 4, [](QJsonObject& p) { p.insert("parentId", "high"); }); }),
        both("folder placed elsewhere than its parent",
             [](Scene& s) { s.editEntry("placements", 1, [](QJsonObject& p) { p.insert("parentId", ""); }); }),
        both("placement of an unknown object",
             [](Scene& s) { s.editEntry("placements", 4, [](QJsonObject& p) { p.insert("id", "ghost"); }); }),
        both("an object placed twice", [](Scene& s) {
             QJsonArray placements = s.organization.value("placements").toArray();
             placements.append(placement("other", "object"));
             s.organization.insert("placements", placements);
         }),
        both("an object without a placement", [](Scene& s) {
             QJsonArray placements = s.organization.value("placements").toArray();
             placements.removeLast();
             s.organization.insert("placements", placements);
         }),
        // Low and High.
        both("Low in another folder than its High",
             [](Scene& s) { s.editEntry("placements", 3, [](QJsonObject& p) { p.insert("parentId", "folder-a"); }); }),
        both("Low whose parent is missing", [](Scene& s) { s.objects[1].parentId = "ghost"; }),
        both("object that is its own parent", [](Scene& s) { s.objects[1].parentId = "low"; }),
        both("child that is not a target", [](Scene& s) {
             s.objects[1].role = "reference";
             s.organization.insert("explicitRoles", QJsonObject());
         }),
        both("parent that is not a reference", [](Scene& s) {
             s.objects[0].role = "target";
         }),
        // Recorded roles.
        both("recorded role that no longer matches",
             [](Scene& s) { s.organization.insert("explicitRoles", QJsonObject{{"other", "target"}}); }),
        both("recorded role of an unknown object",
             [](Scene& s) { s.organization.insert("explicitRoles", QJsonObject{{"ghost", "reference"}}); }),
        both("recorded role not a string",
             [](Scene& s) { s.organization.insert("explicitRoles", QJsonObject{{"other", 1}}); }),
        both("recorded role outside the two roles", [](Scene& s) {
             s.objects[2].role = "guide";
             s.organization.insert("explicitRoles", QJsonObject{{"other", "guide"}});
         }),
        // Role archives.
        both("archive of an unknown object", [](Scene& s) {
             s.organization.insert("roleArchives", QJsonObject{{"ghost", roleArchive()}});
         }),
        both("archive with a seventh key", [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("x", 1); }); }),
        both("archive without lowName", [](Scene& s) { s.editArchive([](QJsonObject& a) { a.remove("lowName"); }); }),
        both("archive version 2", [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("version", 2); }); }),
        both("surface signature in upper case", [](Scene& s) {
             s.editArchive([](QJsonObject& a) { a.insert("surfaceSignature", a.value("surfaceSignature").toString().toUpper()); });
         }),
        both("surface signature of 63 digits", [](Scene& s) {
             s.editArchive([](QJsonObject& a) { a.insert("surfaceSignature", a.value("surfaceSignature").toString().left(63)); });
         }),
        both("topology not an object",
             [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("topology", QJsonArray()); }); }),
        both("blank High name", [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("highName", "  "); }); }),
        both("High name with a control character",
             [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("highName", "a\rb"); }); }),
        both("High name of 4097 characters",
             [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("highName", QString(4097, 'h')); }); }),
        both("Low name of 4097 characters",
             [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("lowName", QString(4097, 'l')); }); }),
        // Only the topology check reads the archived topology.
        {"wrong topology signature",
         [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("topologySignature", QString(64, '0')); }); }, "",
         "INVALID_ARGUMENT"},
        {"surface signature of another surface",
         [](Scene& s) { s.editArchive([](QJsonObject& a) { a.insert("surfaceSignature", QString(64, 'a')); }); }, "",
         "INVALID_ARGUMENT"},
        {"unreadable topology with its own signature",
         [](Scene& s) {
             s.editArchive([](QJsonObject& a) {
                 const QJsonObject broken{{"positions", "nonsense"}};
                 a.insert("topology", broken);
                 a.insert("topologySignature", compactSha256(broken));
             });
         },
         "", "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Scene scene;
        c.edit(scene);
        EXPECT_EQ(parse(scene, false), QString::fromLatin1(c.loose)) << c.what;
        EXPECT_EQ(parse(scene, true), QString::fromLatin1(c.strict)) << c.what;
    }
}

TEST(SceneOrganization, FolderDepthStopsAtSixteenAncestors)
{
    EXPECT_EQ(parse(nestedFolders(17), true), QString());
    EXPECT_EQ(parse(nestedFolders(18), true), "INVALID_ARGUMENT");
}

TEST(SceneOrganization, NormalizationRepairsMembershipAndKeepsWhatIsValid)
{
    const std::vector<Object> objects{sceneObject("high", "reference"), sceneObject("low", "target", "high"),
                                      sceneObject("other", "reference"), sceneObject("fresh", "reference"),
                                      sceneObject("freshLow", "target", "fresh")};
    const QJsonObject messy{
        {"version", 1},
        {"folders", QJsonArray{folder("folder-a"), folder("folder-b", "folder-a")}},
        {"placements",
         QJsonArray{placement("high", "object", "folder-a"), placement("ghost", "object"),
                    placement("high", "object"),                      // repeated: dropped
                    placement("folder-a", "object"),                  // a folder placed as an object: dropped
                    placement("other", "mesh", "folder-gone"),        // any other kind names an object; parent cleared
                    placement("low", "object"),                       // follows its High into folder-a
                    placement("folder-a", "folder")}},
        {"explicitRoles", QJsonObject{{"low", "target"}, {"other", "target"}, {"ghost", "reference"}}},
        {"roleArchives", QJsonObject{{"other", QJsonObject{{"kept", true}}}, {"ghost", QJsonObject()}}},
        {"extra", "kept as it is"}};

    const QJsonObject normal = normalizeSceneOrganization(messy, objects);
    EXPECT_EQ(placementIds(normal), (QStringList{"high@folder-a", "other@", "low@folder-a", "folder-a@",
                                                 "folder-b@folder-a", "fresh@", "freshLow@"}));
    EXPECT_EQ(normal.value("placements").toArray().at(1).toObject().value("kind"), "mesh");
    EXPECT_EQ(normal.value("explicitRoles").toObject(), (QJsonObject{{"low", "target"}}));
    EXPECT_EQ(normal.value("roleArchives").toObject(), (QJsonObject{{"other", QJsonObject{{"kept", true}}}}));
    EXPECT_EQ(normal.value("folders"), messy.value("folders"));
    EXPECT_EQ(normal.value("version"), 1);
    EXPECT_EQ(normal.value("extra"), "kept as it is");

    // A normal organization stays as it is.
    const Scene scene;
    EXPECT_EQ(normalizeSceneOrganization(scene.organization, scene.objects), scene.organization);
    // An empty one becomes the default with every object placed at the top.
    const QJsonObject fromEmpty = normalizeSceneOrganization({}, objects);
    EXPECT_EQ(placementIds(fromEmpty), (QStringList{"high@", "low@", "other@", "fresh@", "freshLow@"}));
    EXPECT_EQ(parseSceneOrganization(fromEmpty, objects, true), QString());
}

TEST(SceneOrganization, LowFollowsItsHighWhereverTheHighMoves)
{
    const std::vector<Object> objects{sceneObject("low", "target", "high"), sceneObject("high", "reference")};
    QJsonObject organization = defaultSceneOrganization();
    organization.insert("folders", QJsonArray{folder("folder-a")});
    organization.insert("placements", QJsonArray{placement("low", "object"), placement("high", "object", "folder-a")});
    const QJsonObject normal = normalizeSceneOrganization(organization, objects);
    EXPECT_EQ(placementIds(normal), (QStringList{"low@folder-a", "high@folder-a", "folder-a@"}));
    EXPECT_EQ(parseSceneOrganization(normal, objects, false), QString());
}

TEST(SceneOrganization, MovingPlacements)
{
    struct Case {
        const char* what;
        QSet<QString> ids;
        QString parent;
        QString before;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"before a staying entry", {"d", "b"}, "folder-x", "a", {"b@folder-x", "d@folder-x", "a@", "c@", "e@"}},
        {"before an entry in the middle", {"a"}, "", "d", {"b@", "c@", "a@", "d@", "e@"}},
        {"before an unknown id", {"e", "a"}, "folder-x", "ghost", {"b@", "c@", "d@", "a@folder-x", "e@folder-x"}},
        {"before a moving id", {"b", "c"}, "", "b", {"a@", "d@", "e@", "b@", "c@"}},
        {"without a before id", {"c"}, "folder-y", "", {"a@", "b@", "d@", "e@", "c@folder-y"}},
        {"nothing to move", {"ghost"}, "", "a", {"a@", "b@", "c@", "d@", "e@"}},
    };
    for (const Case& c : cases) {
        QJsonObject organization = defaultSceneOrganization();
        QJsonArray placements;
        for (const char* id : {"a", "b", "c", "d", "e"})
            placements.append(placement(id, "object"));
        organization.insert("placements", placements);
        moveScenePlacements(organization, c.ids, c.parent, c.before);
        EXPECT_EQ(placementIds(organization), c.expected) << c.what;
    }
}

TEST(SceneOrganization, PlacementLookupAndFolderUpsert)
{
    Scene scene;
    EXPECT_EQ(scenePlacement(scene.organization, "low"), placement("low", "object", "folder-b"));
    EXPECT_EQ(scenePlacement(scene.organization, "ghost"), QJsonObject());
    EXPECT_EQ(sceneFolderIds(scene.organization), (QSet<QString>{"folder-a", "folder-b"}));

    QJsonObject renamed = folder("folder-b", "folder-a");
    renamed.insert("name", "Renamed");
    upsertSceneFolder(scene.organization, renamed);
    upsertSceneFolder(scene.organization, folder("folder-c"));
    const QJsonArray folders = scene.organization.value("folders").toArray();
    ASSERT_EQ(folders.size(), 3);
    EXPECT_EQ(folders.at(0).toObject(), folder("folder-a"));
    EXPECT_EQ(folders.at(1).toObject(), renamed);
    EXPECT_EQ(folders.at(2).toObject(), folder("folder-c"));
}

TEST(SceneOrganization, PublicAndRevisionForms)
{
    const Scene scene;
    EXPECT_EQ(publicSceneOrganization(scene.organization),
              (QJsonObject{{"folders", scene.organization.value("folders")},
                           {"order", scene.organization.value("placements")}}));

    const QJsonObject revision = revisionSceneOrganization(scene.organization);
    for (const QJsonValue& value : revision.value("folders").toArray()) {
        EXPECT_FALSE(value.toObject().contains("expanded"));
        EXPECT_TRUE(value.toObject().contains("name"));
    }
    const QJsonObject archive = revision.value("roleArchives").toObject().value("other").toObject();
    EXPECT_FALSE(archive.contains("topology"));
    EXPECT_EQ(archive.value("topologySignature"), roleArchive().value("topologySignature"));
    EXPECT_EQ(revision.value("placements"), scene.organization.value("placements"));
    EXPECT_EQ(revision.value("explicitRoles"), scene.organization.value("explicitRoles"));

    // Opening a folder or changing an archived topology alone leaves the revision form unchanged.
    Scene changed;
    changed.editEntry("folders", 1, [](QJsonObject& f) { f.insert("expanded", true); });
    changed.editArchive([](QJsonObject& a) { a.insert("topology", QJsonObject{{"positions", QJsonArray()}}); });
    EXPECT_EQ(revisionSceneOrganization(changed.organization), revision);
}

TEST(SceneOrganization, SurfaceDigestCoversPositionsTrianglesAndOptionallyEdges)
{
    auto make = [] { return geometryFromTopology(TopologyFixture::quadGrid(2, 2, 0.1f, 1.0f, 1.0f), false); };
    const auto base = make();
    const QString plain = topologyDigest(*base, false);
    const QString withEdges = topologyDigest(*base, true);
    EXPECT_EQ(plain.size(), 64);
    EXPECT_NE(plain, withEdges);
    EXPECT_EQ(topologyDigest(*make(), true), withEdges);

    auto moved = make();
    moved->vertices[3].position.setZ(moved->vertices[3].position.z() + 0.5f);
    EXPECT_NE(topologyDigest(*moved, false), plain);
    auto turned = make();
    std::swap(turned->indices[0], turned->indices[1]);
    EXPECT_NE(topologyDigest(*turned, false), plain);
    auto rewired = make();
    std::swap(rewired->edges[0], rewired->edges[1]);
    EXPECT_EQ(topologyDigest(*rewired, false), plain);
    EXPECT_NE(topologyDigest(*rewired, true), withEdges);
    // Normals are not part of the surface.
    auto shaded = make();
    shaded->vertices[0].normal = QVector3D(1, 0, 0);
    EXPECT_EQ(topologyDigest(*shaded, true), withEdges);
}

TEST(SceneOrganization, ArchiveOfAMeshWithNegativeZeroPassesTheTopologyCheck)
{
    Topology live = TopologyFixture::quadGrid(2, 1, 0.25f, 1.0f, 1.0f);
    live.positions[0].setX(-0.0f);
    live.positions[1].setZ(-0.0f);
    // The archive is made from the live mesh, as a role change makes it; the check rebuilds it from JSON.
    const QJsonObject topology = topologyToJson(live);
    QJsonObject archive = roleArchive();
    archive.insert("surfaceSignature", topologyDigest(*geometryFromTopology(live, false), true));
    archive.insert("topologySignature", compactSha256(topology));
    archive.insert("topology", topology);
    Scene scene;
    QJsonObject archives{{"other", archive}};
    scene.organization.insert("roleArchives", archives);
    EXPECT_EQ(parse(scene, true), QString());
}
