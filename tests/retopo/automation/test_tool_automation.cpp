#include "retopo/editor/editor.h"
#include "hub_fixture.h"

#include "geometry/topology_geometry.h"
#include "retopo/workspace/workspace_automation.h"
#include "retopo/workspace/workspace_labs.h"

#include <QJsonArray>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

using HubFixture::Hub;

QString revisionOf(Retopo::Workspace& hub)
{
    return hub.automation->editorState().value(QStringLiteral("revision")).toString();
}

QJsonObject current(Retopo::Workspace& hub, QJsonObject command)
{
    command.insert(QStringLiteral("expectedRevision"), revisionOf(hub));
    return command;
}

// A topology command or read aimed at the active Low with the current token.
QJsonObject onLow(Retopo::Workspace& hub, QJsonObject command)
{
    command.insert(QStringLiteral("objectId"), QStringLiteral("low"));
    return current(hub, command);
}

const QJsonObject pageRequest{{"section", "vertices"}, {"offset", 0}, {"limit", 16}};

TEST(RetopoEditorState, SameStateSameTokenAndEveryChangeANewOne)
{
    const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    const std::pair<const char*, std::function<void(Hub&)>> changes[] = {
        {"tool", [](Hub& f) { f.view->editor->currentTool = Retopo::Editor::CreateTool; }},
        {"tool setting", [](Hub& f) { f.view->editor->functionSettings.flipAxis = QStringLiteral("z"); }},
        {"object renamed", [](Hub& f) { f.view->objects[0].name = QStringLiteral("renamed"); }},
        {"active object", [](Hub& f) { f.view->activeIndex = 0; }},
        {"scene geometry", [](Hub& f) { ++f.view->geometryGeneration; }},
        {"isolation", [](Hub& f) { ++f.view->isolationGeneration; }},
        {"isolated scene", [](Hub& f) { ++f.view->displayGeneration; }},
    };
    for (const auto& [name, change] : changes) {
        Hub f;
        const QString first = revisionOf(f.hub);
        EXPECT_TRUE(sha256.match(first).hasMatch()) << name;
        EXPECT_EQ(revisionOf(f.hub), first) << name;
        change(f);
        EXPECT_NE(revisionOf(f.hub), first) << name;
    }
    // The automation state is returned unchanged apart from its token.
    Hub f;
    QJsonObject state = f.hub.automation->editorState();
    state.remove(QStringLiteral("revision"));
    EXPECT_EQ(state, f.view->editor->automationState());
}

TEST(RetopoToolCommand, ChecksTheRevisionFirstThenTheWorkspace)
{
    struct Case {
        const char* name;
        std::function<void(Hub&)> arrange;
        std::function<QJsonValue(Hub&)> revision; // undefined: no key
        const char* code;
        int publications = 0; // a refusal of the operation gate is reported through a publication
    };
    const auto valid = [](Hub& f) { return QJsonValue(revisionOf(f.hub)); };
    const auto none = [](Hub&) { return QJsonValue(QJsonValue::Undefined); };
    const auto idle = [](Hub&) {};
    const Case cases[] = {
        {"missing revision while a job runs", [](Hub& f) { f.hub.jobRunning = true; }, none, "STALE_REVISION"},
        {"numeric revision", idle, [](Hub&) { return QJsonValue(1); }, "STALE_REVISION"},
        {"job", [](Hub& f) { f.hub.jobRunning = true; }, valid, "BUSY"},
        {"project open", [](Hub& f) { f.hub.openingProject = true; }, valid, "BUSY"},
        {"pending lab", [](Hub& f) { f.hub.labs->pendingLab = QStringLiteral("uv"); }, valid, "BUSY"},
        {"paint shown", [](Hub& f) { f.hub.paintWorkspace->active = true; }, valid, "WORKSPACE_NOT_READY"},
        {"gate refuses",
         [](Hub& f) { f.hub.startGate = [](const QString&, const QString&) { return QStringLiteral("No"); }; }, valid,
         "BUSY", 1},
        {"editor busy", [](Hub& f) { f.view->editor->blockingWork = true; }, valid, "BUSY"},
    };
    for (const Case& c : cases) {
        Hub f;
        c.arrange(f);
        QJsonObject command{{"action", "setting"}, {"key", "decimateRatio"}, {"value", 0.25}};
        const QJsonValue revision = c.revision(f);
        if (!revision.isUndefined())
            command.insert(QStringLiteral("expectedRevision"), revision);
        const int published = f.publications;
        EXPECT_EQ(f.hub.automation->toolCommand(command), QString::fromLatin1(c.code)) << c.name;
        EXPECT_EQ(f.view->editor->functionSettings.decimateRatio, 0.5) << c.name;
        EXPECT_EQ(f.publications, published + c.publications) << c.name;
    }
}

TEST(RetopoToolCommand, PassesTheEditorsAnswerOnAndPublishesOnlySuccess)
{
    struct Case {
        const char* name;
        QJsonObject command;
        const char* code;
    };
    const Case cases[] = {
        {"function setting", {{"action", "setting"}, {"key", "decimateRatio"}, {"value", 0.25}}, ""},
        {"function setting out of range", {{"action", "setting"}, {"key", "decimateRatio"}, {"value", 1.5}},
         "INVALID_ARGUMENT"},
        {"flip axis", {{"action", "setting"}, {"key", "flipAxis"}, {"value", "y"}}, ""},
        {"unknown flip axis", {{"action", "setting"}, {"key", "flipAxis"}, {"value", "w"}}, "INVALID_ARGUMENT"},
        {"inflate distance too far", {{"action", "setting"}, {"key", "inflateDistance"}, {"value", -1000001}},
         "INVALID_ARGUMENT"},
        {"setting with an extra key",
         {{"action", "setting"}, {"key", "flipSpace"}, {"value", "local"}, {"tool", 1}}, "INVALID_ARGUMENT"},
        {"unknown setting", {{"action", "setting"}, {"key", "colour"}, {"value", 1}}, "INVALID_ARGUMENT"},
        {"setting of a tool not present", {{"action", "setting"}, {"key", "brushSize"}, {"value", 50}},
         "SCOPE_UNSUPPORTED"},
        {"select the Create tool", {{"action", "selectTool"}, {"tool", 3}}, ""},
        {"fractional tool", {{"action", "selectTool"}, {"tool", 3.5}}, "INVALID_ARGUMENT"},
        {"Curves tool", {{"action", "selectTool"}, {"tool", 12}}, "INVALID_ARGUMENT"},
        {"no tool", {{"action", "selectTool"}, {"tool", 0}}, "INVALID_ARGUMENT"},
        {"gizmo action", {{"action", "gizmoAction"}, {"operation", "center"}}, "SCOPE_UNSUPPORTED"},
        {"unknown gizmo action", {{"action", "gizmoAction"}, {"operation", "spin"}}, "INVALID_ARGUMENT"},
        {"no action", {{"tool", 3}}, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Hub f;
        const QString before = revisionOf(f.hub);
        const int published = f.publications;
        const QString code = f.hub.automation->toolCommand(current(f.hub, c.command));
        EXPECT_EQ(code, QString::fromLatin1(c.code)) << c.name;
        EXPECT_EQ(f.publications, published + (code.isEmpty() ? 1 : 0)) << c.name;
        EXPECT_EQ(revisionOf(f.hub) != before, code.isEmpty()) << c.name;
    }
}

TEST(RetopoToolCommand, ToolsOtherThanSelectionNeedAnEditableLow)
{
    const std::pair<const char*, std::function<void(Hub&)>> noTarget[] = {
        {"no active object", [](Hub& f) { f.view->activeIndex = -1; }},
        {"High active", [](Hub& f) { f.view->activeIndex = 0; }},
        {"Low hidden", [](Hub& f) { f.view->objects[1].visible = false; }},
        {"Low locked", [](Hub& f) { f.view->sceneLockedIds.insert(QStringLiteral("low")); }},
    };
    for (const auto& [name, arrange] : noTarget) {
        Hub f;
        arrange(f);
        EXPECT_EQ(f.hub.automation->toolCommand(current(f.hub, {{"action", "selectTool"}, {"tool", 4}})),
                  "SCOPE_UNSUPPORTED")
            << name;
        EXPECT_EQ(f.hub.automation->toolCommand(current(f.hub, {{"action", "selectTool"}, {"tool", 9}})), "") << name;
    }
}

TEST(RetopoTopologyCommand, ChecksTheWorkspaceBeforeTheRevision)
{
    struct Case {
        const char* name;
        std::function<void(Hub&)> arrange;
        std::function<QJsonObject(Hub&)> command;
        const char* code;
        int publications = 0; // a refusal of the operation gate is reported through a publication
    };
    const auto relax = [](Hub& f) { return onLow(f.hub, {{"action", "relaxBrush"}}); };
    const auto held = [](Hub& f) { f.preview->held = true; };
    const Case cases[] = {
        {"no revision while a job runs", [](Hub& f) { f.hub.jobRunning = true; },
         [](Hub&) { return QJsonObject{{"action", "relaxBrush"}, {"objectId", "low"}}; }, "BUSY"},
        {"change while the preview is held", held, relax, "BUSY"},
        {"change while the preview bakes", [](Hub& f) { startPreviewJob(f); }, relax, "BUSY"},
        {"selection while the preview is held", held,
         [](Hub&) { return QJsonObject{{"action", "selection"}, {"objectId", "low"}, {"expectedRevision", "x"}}; },
         "STALE_REVISION"},
        {"another lab shown", [](Hub& f) { f.hub.switchLab(QStringLiteral("uv")); }, relax, "WORKSPACE_NOT_READY"},
        {"stale revision", [](Hub&) {},
         [](Hub&) {
             return QJsonObject{{"action", "relaxBrush"}, {"objectId", "low"}, {"expectedRevision", QString(64, 'f')}};
         },
         "STALE_REVISION"},
        {"another object", [](Hub&) {},
         [](Hub& f) { return current(f.hub, {{"action", "relaxBrush"}, {"objectId", "high"}}); }, "STALE_TARGET"},
        {"object id as a number", [](Hub&) {},
         [](Hub& f) { return current(f.hub, {{"action", "relaxBrush"}, {"objectId", 1}}); }, "STALE_TARGET"},
        {"no active object", [](Hub& f) { f.view->activeIndex = -1; }, relax, "STALE_TARGET"},
        {"gate refuses", [](Hub& f) { f.hub.startGate = [](const QString&, const QString&) { return QStringLiteral("No"); }; },
         relax, "BUSY", 1},
        // A brush step without its weighted vertices: the editor refuses, and nothing is published.
        {"editor refuses", [](Hub&) {}, relax, "INVALID_ARGUMENT"},
        {"unknown action", [](Hub&) {}, [](Hub& f) { return onLow(f.hub, {{"action", "explode"}}); },
         "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Hub f;
        c.arrange(f);
        const QJsonObject command = c.command(f);
        QJsonObject result{{"left", "over"}};
        const int published = f.publications;
        EXPECT_EQ(f.hub.automation->topologyCommand(command, &result), QString::fromLatin1(c.code)) << c.name;
        EXPECT_TRUE(result.isEmpty()) << c.name;
        EXPECT_EQ(f.publications, published + c.publications) << c.name;
    }
    Hub f;
    EXPECT_EQ(f.hub.automation->topologyCommand(onLow(f.hub, {{"action", "relaxBrush"}})), "INVALID_ARGUMENT");
}

TEST(RetopoTopologyRead, FailsWithAnEmptyPageAndItsCode)
{
    struct Case {
        const char* name;
        std::function<void(Hub&)> arrange;
        std::function<QJsonObject(Hub&)> request;
        const char* code;
    };
    const auto page = [](Hub& f) { return onLow(f.hub, pageRequest); };
    const Case cases[] = {
        {"job", [](Hub& f) { f.hub.jobRunning = true; }, [](Hub&) { return pageRequest; }, "BUSY"},
        {"another lab shown", [](Hub& f) { f.hub.switchLab(QStringLiteral("uv")); }, page, "WORKSPACE_NOT_READY"},
        {"editor work", [](Hub& f) { f.view->editor->blockingWork = true; }, page, "BUSY"},
        {"no revision", [](Hub&) {},
         [](Hub&) {
             QJsonObject request = pageRequest;
             request.insert(QStringLiteral("objectId"), QStringLiteral("low"));
             return request;
         },
         "STALE_REVISION"},
        {"another object", [](Hub&) {},
         [](Hub& f) {
             QJsonObject request = current(f.hub, pageRequest);
             request.insert(QStringLiteral("objectId"), QStringLiteral("high"));
             return request;
         },
         "STALE_TARGET"},
        {"request of the wrong shape", [](Hub&) {},
         [](Hub& f) {
             QJsonObject request = onLow(f.hub, pageRequest);
             request.insert(QStringLiteral("limit"), 129);
             return request;
         },
         "INVALID_ARGUMENT"},
        // The editor's own refusal: a hidden Low is no editable target.
        {"editor refuses", [](Hub& f) { f.view->objects[1].visible = false; }, page, "SCOPE_UNSUPPORTED"},
    };
    for (const Case& c : cases) {
        Hub f;
        c.arrange(f);
        const QJsonObject request = c.request(f);
        QString error = QStringLiteral("left over");
        const int published = f.publications;
        EXPECT_TRUE(f.hub.automation->readTopology(request, &error).isEmpty()) << c.name;
        EXPECT_EQ(error, QString::fromLatin1(c.code)) << c.name;
        EXPECT_EQ(f.publications, published) << c.name;
    }
}

// A hub whose Low is a 3 x 3 grid of unit quads (vertex (x, y) is y * 4 + x; edges: 12 rows first,
// then 12 columns).
void gridLow(Hub& f)
{
    Retopo::Object& low = f.view->objects[1];
    low.topology = std::make_shared<Retopo::Topology>();
    Retopo::Topology& t = *low.topology;
    for (int y = 0; y <= 3; ++y)
        for (int x = 0; x <= 3; ++x)
            t.positions.emplace_back(float(x), float(y), 0.0f);
    const auto at = [](int x, int y) { return std::uint32_t(y * 4 + x); };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            t.faces.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    for (int y = 0; y <= 3; ++y)
        for (int x = 0; x < 3; ++x)
            t.edges.push_back({at(x, y), at(x + 1, y)});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x <= 3; ++x)
            t.edges.push_back({at(x, y), at(x, y + 1)});
    low.geometry = Retopo::geometryFromTopology(t, false);
    f.view->buffersDirty = false;
}

TEST(RetopoTopologyCommand, ReachesEveryEditAndSelectionAction)
{
    struct Case {
        const char* name;
        QJsonObject request;
        const char* code;
        std::function<void(Hub&)> check;
    };
    const auto vertices = [](std::size_t count) {
        return [count](Hub& f) { EXPECT_EQ(f.view->objects[1].topology->positions.size(), count); };
    };
    const auto selected = [](std::size_t count) {
        return [count](Hub& f) { EXPECT_EQ(std::size_t(f.view->editor->selectedVertices.size()), count); };
    };
    const auto selectFaces = QJsonObject{{"action", "selection"}, {"mode", "face"}, {"operation", "replace"},
                                         {"indices", QJsonArray{4}}};
    const Case cases[] = {
        {"selection", selectFaces, "", selected(4)},
        {"edge chain", {{"action", "edgeChain"}, {"seedEdge", 4}, {"operation", "replace"}}, "", selected(4)},
        {"weld", {{"action", "weldVertices"}, {"sourceVertex", 5}, {"targetVertex", 6}}, "", vertices(15)},
        {"collapse", {{"action", "collapseEdge"}, {"edgeIndex", 4}}, "", vertices(15)},
        {"translate",
         {{"action", "transformVertices"}, {"mode", "translate"}, {"vertexIndices", QJsonArray{5}},
          {"snapToReference", false}, {"delta", QJsonArray{0.25, 0, 0}}},
         "", [](Hub& f) { EXPECT_EQ(f.view->objects[1].topology->positions[5].x(), 1.25f); }},
        {"slide", {{"action", "slideVertices"}, {"rails", QJsonArray{QJsonObject{{"vertex", 5}, {"neighbor", 9}}}}, {"fraction", 0.5}},
         "", [](Hub& f) { EXPECT_EQ(f.view->objects[1].topology->positions[5].y(), 1.5f); }},
        {"loop cut", {{"action", "loopCut"}, {"edgeIndex", 0}, {"cuts", 1}, {"factor", 0.5}, {"snapToReference", false}},
         "", vertices(20)},
        {"mirror", {{"action", "mirror"}, {"axis", "x"}, {"sourceSide", "negative"}, {"mergeDistance", 0}}, "", nullptr},
        {"delete opposite", {{"action", "deleteOpposite"}, {"axis", "y"}, {"sourceSide", "positive"}, {"mergeDistance", 0}},
         "", vertices(16)},
        {"dissolve without a selection", {{"action", "dissolveSelected"}, {"mode", "vertex"}}, "SELECTION_REQUIRED", nullptr},
        {"append face", {{"action", "appendFace"}, {"vertexIndices", QJsonArray{0, 1, 5, 4}}, {"normal", QJsonArray{0, 0, 1}}},
         "SCOPE_UNSUPPORTED", vertices(16)},
        {"fill region", {{"action", "fillRegion"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2}}, {"normal", QJsonArray{0, 0, 1}}},
         "SCOPE_UNSUPPORTED", vertices(16)},
        {"grid fill on a High without a surface",
         {{"action", "gridFill"}, {"boundaryEdgeIndices", QJsonArray{0, 1, 2, 12, 15}}}, "SCOPE_UNSUPPORTED", nullptr},
    };
    for (const Case& c : cases) {
        Hub f;
        gridLow(f);
        f.view->editor->selectionObjectId = QStringLiteral("low");
        const int published = f.publications;
        EXPECT_EQ(f.hub.automation->topologyCommand(onLow(f.hub, c.request)), QString::fromLatin1(c.code)) << c.name;
        // A success is published (edits also through the view's change callback); a refusal is not.
        if (QString::fromLatin1(c.code).isEmpty())
            EXPECT_GT(f.publications, published) << c.name;
        else
            EXPECT_EQ(f.publications, published) << c.name;
        if (c.check)
            c.check(f);
    }
    // A deletion after a scripted face selection, then its undo through the history.
    Hub f;
    gridLow(f);
    ASSERT_EQ(f.hub.automation->topologyCommand(onLow(f.hub, selectFaces)), "");
    ASSERT_EQ(f.hub.automation->topologyCommand(onLow(f.hub, {{"action", "deleteSelected"}, {"mode", "face"}})), "");
    EXPECT_EQ(f.view->objects[1].topology->faces.size(), 8u);
    QString code;
    const QJsonObject page =
        f.hub.automation->readTopology(onLow(f.hub, {{"section", "faces"}, {"offset", 0}, {"limit", 16}}), &code);
    EXPECT_EQ(code, "");
    EXPECT_EQ(page.value(QStringLiteral("totalCount")).toInt(), 8);
    EXPECT_TRUE(page.contains(QStringLiteral("revision")));
}

} // namespace
