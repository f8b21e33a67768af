#include "workspace_scene_support.h"

#include "retopo/model/scene_organization.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_scene.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace WorkspaceScene;
using Retopo::Object;

namespace {

const QStringList sceneActions = {"createMesh",      "deleteSelection", "duplicateSelection", "toggleIsolation",
                                  "frameSelection",  "toggleSceneLock", "showAll",            "hideAll",
                                  "createFolder",    "renameFolder",    "deleteFolder",       "setFolderExpanded",
                                  "moveSceneItems",  "renameObject",    "selectObjects",      "setVisibility"};

// high <- highLow at the top; rock <- rockLow in folder-rocks.
struct SceneHub : Hub {
    SceneHub()
    {
        view->setObjects({high("high"), low("highLow", "high"), high("rock"), low("rockLow", "rock")});
        QJsonObject organization = view->organization;
        Retopo::upsertSceneFolder(organization, QJsonObject{{"id", "folder-rocks"},
                                                            {"name", "Rocks"},
                                                            {"parentId", ""},
                                                            {"expanded", false}});
        organization = view->sceneOrganization(organization, view->objects);
        Retopo::moveScenePlacements(organization, {"rock", "rockLow"}, "folder-rocks", "");
        view->organization = organization;
    }

    void select(const QSet<QString>& ids, const QString& active) { view->setSelectedObjects(ids, indexOf(active)); }
    QJsonObject state() { return workspace->scene->state(); }
    QJsonObject actions() { return state().value("actions").toObject(); }
    QString revision() { return state().value("revision").toString(); }
};

} // namespace

TEST(SceneState, ShowsTheSceneAndItsOrganization)
{
    SceneHub hub;
    hub.view->sceneLockedIds = {"rockLow"};
    hub.view->objects[0].visible = false;
    hub.select({"rockLow", "high", "highLow"}, "highLow");

    const QJsonObject state = hub.state();
    EXPECT_EQ(state.keys(), (QStringList{"actions", "activeId", "folders", "lab", "objects", "order", "revision",
                                         "selectedIds"}));
    EXPECT_EQ(state.value("lab"), "retopo");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(state.value("revision").toString()).hasMatch());
    EXPECT_EQ(state.value("activeId"), "highLow");
    EXPECT_EQ(state.value("selectedIds"), (QJsonArray{"high", "highLow", "rockLow"}));

    const QJsonArray objects = state.value("objects").toArray();
    ASSERT_EQ(objects.size(), 4);
    EXPECT_EQ(objects.at(0).toObject(), (QJsonObject{{"id", "high"}, {"name", "high"}, {"role", "reference"},
                                                     {"parentId", ""}, {"visible", false}, {"locked", false}}));
    EXPECT_EQ(objects.at(3).toObject(), (QJsonObject{{"id", "rockLow"}, {"name", "rockLow_low"}, {"role", "target"},
                                                     {"parentId", "rock"}, {"visible", true}, {"locked", true}}));

    const QJsonObject expected = Retopo::publicSceneOrganization(hub.view->organization);
    EXPECT_EQ(state.value("folders"), expected.value("folders"));
    EXPECT_EQ(state.value("order"), expected.value("order"));
    EXPECT_EQ(state.value("order").toArray().size(), 5);

    const QJsonObject actions = state.value("actions").toObject();
    EXPECT_EQ(actions.size(), 18);
    for (const QString& action : sceneActions)
        EXPECT_TRUE(actions.contains(action)) << action.toStdString();
    EXPECT_TRUE(actions.value("createMesh").toBool());
    EXPECT_FALSE(actions.value("deleteSelection").toBool()); // rockLow is locked
    EXPECT_FALSE(actions.value("locked").toBool());          // only one of three is
    EXPECT_FALSE(actions.value("isolated").toBool());
    EXPECT_TRUE(actions.value("toggleSceneLock").toBool());
}

TEST(SceneState, TheSelectionNeedsAnActiveObject)
{
    SceneHub hub;
    // Objects marked in the multi-selection, but nothing active.
    hub.view->selectedIds = {"high", "rock"};
    hub.view->activeObjectId = "high";
    hub.view->activeIndex = -1;
    QJsonObject state = hub.state();
    EXPECT_EQ(state.value("selectedIds"), QJsonArray());
    EXPECT_EQ(state.value("activeId"), "");
    const QJsonObject actions = state.value("actions").toObject();
    for (const char* action : {"duplicateSelection", "frameSelection", "toggleSceneLock", "deleteSelection",
                               "toggleIsolation", "createMesh", "locked"})
        EXPECT_FALSE(actions.value(action).toBool()) << action;
    for (const char* action : {"showAll", "hideAll", "setVisibility", "renameObject", "createFolder"})
        EXPECT_TRUE(actions.value(action).toBool()) << action;

    // A multi-selection made with another active object does not count.
    hub.view->activeIndex = hub.indexOf("rock");
    EXPECT_EQ(hub.state().value("selectedIds"), (QJsonArray{"rock"}));
    hub.view->activeObjectId = "rock";
    EXPECT_EQ(hub.state().value("selectedIds"), (QJsonArray{"high", "rock"}));
}

TEST(SceneState, BusyWorkspaceOffersNoActionButReportsLockAndIsolation)
{
    using Edit = std::function<void(SceneHub&)>;
    const std::vector<std::pair<const char*, Edit>> cases = {
        {"job running", [](SceneHub& h) { h->jobRunning = true; }},
        {"project opening or saving", [](SceneHub& h) { h->openingProject = true; }},
        {"lab preparing", [](SceneHub& h) { h->labPreparing = true; }},
        {"lab pending", [](SceneHub& h) { h->labs->pendingLab = "uv"; }},
        {"editor blocking", [](SceneHub& h) { h.editor->blockingWork = true; }},
        {"Paint lab shown", [](SceneHub& h) { h->paintWorkspace->active = true; }},
        {"UV lab shown", [](SceneHub& h) { h->switchLab("uv"); }},
    };
    for (const auto& [what, edit] : cases) {
        SceneHub hub;
        hub.view->sceneLockedIds = {"high", "highLow"};
        hub.view->isolationVisibility = {{"rock", true}};
        hub.select({"high", "highLow"}, "high");
        const QString idle = hub.revision();
        EXPECT_TRUE(hub.actions().value("showAll").toBool()) << what;

        edit(hub);
        const QJsonObject actions = hub.actions();
        for (const QString& action : sceneActions)
            EXPECT_FALSE(actions.value(action).toBool()) << what << " " << action.toStdString();
        EXPECT_TRUE(actions.value("locked").toBool()) << what;
        EXPECT_TRUE(actions.value("isolated").toBool()) << what;
        // Availability alone is not part of the revision.
        EXPECT_EQ(hub.revision(), idle) << what;
    }
}

TEST(SceneState, ActionsFollowLocksOfTheSelectionItsLowsAndTheActiveRoot)
{
    struct Case {
        const char* what;
        QSet<QString> selection;
        QString active;
        QSet<QString> locked;
        bool createMesh;
        bool deleteSelection;
        bool lockedState;
    };
    const std::vector<Case> cases = {
        {"unlocked High", {"high"}, "high", {}, true, true, false},
        {"High whose Low is locked", {"high"}, "high", {"highLow"}, true, false, false},
        {"Low whose High is unlocked", {"highLow"}, "highLow", {}, true, true, false},
        {"Low whose High is locked", {"highLow"}, "highLow", {"high"}, false, true, false},
        {"locked High", {"high"}, "high", {"high"}, false, false, true},
        {"mixed selection", {"high", "rock"}, "high", {"rock"}, true, false, false},
        {"all selected locked", {"high", "rock"}, "rock", {"rock", "high"}, false, false, true},
    };
    for (const Case& c : cases) {
        SceneHub hub;
        hub.view->sceneLockedIds = c.locked;
        hub.select(c.selection, c.active);
        const QJsonObject actions = hub.actions();
        EXPECT_EQ(actions.value("createMesh").toBool(), c.createMesh) << c.what;
        EXPECT_EQ(actions.value("deleteSelection").toBool(), c.deleteSelection) << c.what;
        EXPECT_EQ(actions.value("locked").toBool(), c.lockedState) << c.what;
        EXPECT_TRUE(actions.value("toggleSceneLock").toBool()) << c.what;
    }
}

TEST(SceneState, EdgeCasesOfTheActiveRootRenamingAndIsolation)
{
    SceneHub hub;
    // A Low whose High is gone is its own root, and a Low is no reference.
    hub.view->objects[1].parentId = "missing";
    hub.select({"highLow"}, "highLow");
    EXPECT_FALSE(hub.actions().value("createMesh").toBool());
    // A parent cycle stops the walk instead of looping.
    hub.view->objects[0].parentId = "highLow";
    hub.view->objects[1].parentId = "high";
    hub.view->objects[0].role = "target";
    EXPECT_FALSE(hub.actions().value("createMesh").toBool());

    SceneHub isolated;
    isolated.view->isolationVisibility = {{"high", true}};
    EXPECT_TRUE(isolated.actions().value("toggleIsolation").toBool());
    EXPECT_FALSE(isolated.actions().value("frameSelection").toBool());

    SceneHub allLocked;
    allLocked.view->sceneLockedIds = {"high", "highLow", "rock", "rockLow"};
    EXPECT_FALSE(allLocked.actions().value("renameObject").toBool());
    EXPECT_TRUE(allLocked.actions().value("showAll").toBool());

    Hub empty;
    const QJsonObject actions = empty->scene->state().value("actions").toObject();
    for (const char* action : {"showAll", "hideAll", "setVisibility", "renameObject"})
        EXPECT_FALSE(actions.value(action).toBool()) << action;
    EXPECT_TRUE(actions.value("createFolder").toBool());
}

TEST(SceneState, RevisionChangesExactlyWhenTheStateDoes)
{
    using Edit = std::function<void(SceneHub&)>;
    auto organizationEdit = [](const std::function<void(QJsonObject&)>& edit) {
        return [edit](SceneHub& h) { edit(h.view->organization); };
    };
    auto folderEdit = [organizationEdit](const char* key, const QJsonValue& value) {
        return organizationEdit([key, value](QJsonObject& o) {
            QJsonArray folders = o.value("folders").toArray();
            QJsonObject folder = folders.at(0).toObject();
            folder.insert(key, value);
            folders.replace(0, folder);
            o.insert("folders", folders);
        });
    };
    auto archive = [](const QJsonValue& topology) {
        return QJsonObject{{"version", 1},       {"surfaceSignature", QString(64, 'a')},
                           {"topologySignature", "s"}, {"topology", topology},
                           {"highName", "Rock"}, {"lowName", "Rock_low"}};
    };
    struct Case {
        const char* what;
        Edit edit;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"rename", [](SceneHub& h) { h.view->objects[0].name = "Stone"; }, true},
        {"hide", [](SceneHub& h) { h.view->objects[0].visible = false; }, true},
        {"role", [](SceneHub& h) { h.view->objects[2].role = "target"; }, true},
        {"parent", [](SceneHub& h) { h.view->objects[3].parentId.clear(); }, true},
        {"lock", [](SceneHub& h) { h.view->sceneLockedIds.insert("rock"); }, true},
        {"select", [](SceneHub& h) { h.select({"rock"}, "rock"); }, true},
        {"isolate", [](SceneHub& h) { h.view->isolationVisibility.insert("rock", true); }, true},
        {"expand a folder", folderEdit("expanded", true), true},
        {"rename a folder", folderEdit("name", "Stones"), true},
        {"reorder", [](SceneHub& h) { Retopo::moveScenePlacements(h.view->organization, {"high"}, "", ""); }, true},
        {"record a role", organizationEdit([](QJsonObject& o) {
             o.insert("explicitRoles", QJsonObject{{"rock", "reference"}});
         }), true},
        {"archive a role", organizationEdit([archive](QJsonObject& o) {
             o.insert("roleArchives", QJsonObject{{"rock", archive(QJsonObject())}});
         }), true},
        {"new mesh", [](SceneHub& h) { h.view->invalidateGeometry(); }, true},
        {"new Low topology",
         [](SceneHub& h) { h.view->objects[1].topology = std::make_shared<Retopo::Topology>(*h.view->objects[1].topology); },
         true},
        {"start a job", [](SceneHub& h) { h->jobRunning = true; }, false},
        {"show the Paint lab", [](SceneHub& h) { h->switchLab("paint"); }, false},
        {"move the Low's vertex in place", [](SceneHub& h) { h.view->objects[1].topology->positions[0].setX(3); }, false},
        {"change the source path", [](SceneHub& h) { h.view->objects[0].source = "other.obj"; }, false},
        {"read again", [](SceneHub&) {}, false},
    };
    for (const Case& c : cases) {
        SceneHub hub;
        const QString before = hub.revision();
        c.edit(hub);
        EXPECT_EQ(hub.revision() != before, c.changes) << c.what;
    }

    // An archived topology alone is not hashed; its signatures are.
    SceneHub hub;
    hub.view->organization.insert("roleArchives", QJsonObject{{"rock", archive(QJsonObject{{"a", 1}})}});
    const QString archived = hub.revision();
    hub.view->organization.insert("roleArchives", QJsonObject{{"rock", archive(QJsonObject{{"b", 2}})}});
    EXPECT_EQ(hub.revision(), archived);
}

TEST(SceneState, ReadingTheStateRefreshesTheSceneRevision)
{
    SceneHub hub;
    const std::int64_t first = hub->scene->revision();
    hub.state();
    EXPECT_EQ(hub->scene->revision(), first);
    hub.view->objects[0].name = "Stone";
    hub.state();
    EXPECT_EQ(hub->scene->snapshot.revision, first + 1);
    EXPECT_EQ(hub->scene->revision(), first + 1);
}

TEST(SceneRevision, FollowsTheViewsObjectsAndAxes)
{
    Hub hub;
    EXPECT_EQ(hub->scene->revision(), 1);
    EXPECT_EQ(hub->scene->revision(), 1);
    hub.view->setObjects({high("a")});
    EXPECT_EQ(hub->scene->revision(), 2);
    hub.view->upSign = -1;
    hub.view->upAxis = 1;
    EXPECT_EQ(hub->scene->revision(), 3);
    // Selecting objects does not move it.
    hub.view->setSelectedObjects({"a"}, 0);
    EXPECT_EQ(hub->scene->revision(), 3);

    // Without a view the scene is empty.
    Retopo::Workspace bare;
    EXPECT_EQ(bare.scene->revision(), 1);
    EXPECT_EQ(bare.scene->state().value("objects"), QJsonArray());
}
