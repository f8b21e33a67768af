#include "fake_uv_lab.h"
#include "retopo/workspace/workspace_imports.h"
#include "retopo/workspace/workspace_lookups.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_smoke.h"
#include "temporary_files.h"
#include "workspace_test_support.h"

#include "geometry/geometry.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Retopo::Workspace;

const QByteArray quadObj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

// The verdict of a finished run; empty while the run goes on.
QJsonObject verdict(const QTemporaryDir& dir)
{
    QFile file(dir.filePath("browser-result.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject finishedVerdict(const QTemporaryDir& dir)
{
    waitUntil([&] { return !verdict(dir).isEmpty(); });
    return verdict(dir);
}

// A shown hub whose Retopo view takes drops at its centre.
void showHub(Workspace& hub)
{
    hub.setAttribute(Qt::WA_DontShowOnScreen);
    hub.resize(400, 300);
    hub.show();
    hub.viewport->setGeometry(0, 0, 400, 300);
    hub.viewport->show();
}

TEST(SmokeSteps, MainRunLoadsTheInputAndFailsExplicitlyWithoutTheRegressionStage)
{
    QTemporaryDir dir;
    writeFile(dir, "input.obj", quadObj);
    Retopo::WorkspaceSmoke::smokeFirstCallDone = true;
    Workspace hub;
    hub.smoke->start(dir.path());
    const QJsonObject result = finishedVerdict(dir);
    EXPECT_EQ(result.value("ok"), QJsonValue(false));
    EXPECT_EQ(result.value("error").toString(), "Retopo editor regression stage is unavailable");
    EXPECT_TRUE(result.contains("renderer")) << "the verdict carries the view's diagnostics";
    EXPECT_FALSE(result.contains("projectSave"));

    ASSERT_EQ(hub.viewport->objects.size(), 2u);
    EXPECT_EQ(hub.viewport->objects[0].role, "reference");
    EXPECT_EQ(hub.viewport->objects[1].name, "Target overlay");
    EXPECT_EQ(hub.viewport->objects[1].role, "target");
    EXPECT_NE(hub.viewport->objects[1].id, hub.viewport->objects[0].id);
    EXPECT_EQ(hub.viewport->upAxis, 2);
    EXPECT_EQ(hub.viewport->material, 1);
}

TEST(SmokeSteps, RunsThatCannotStartReportWhyOnce)
{
    struct Case {
        const char* what;
        bool firstCall;
        int material;
        bool uvInput;
        bool input;
        QString error;
    } cases[] = {
        {"fresh view material is not Clay", true, 1, false, true, "Fresh RETOPO must default to Blender Clay Studio"},
        {"UV input without a UV service", true, 2, true, true, "Native UV service is unavailable"},
        {"missing input mesh", false, 2, false, false, "Source file cannot be opened; locate it and import again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        if (c.input)
            writeFile(dir, "input.obj", quadObj);
        if (c.uvInput)
            writeFile(dir, "uv-input.json", R"({"version": 1, "project": {}})");
        Retopo::WorkspaceSmoke::smokeFirstCallDone = !c.firstCall;
        Workspace hub;
        hub.viewport->material = c.material;
        hub.smoke->start(dir.path());
        const QJsonObject result = finishedVerdict(dir);
        EXPECT_EQ(result.value("ok"), QJsonValue(false));
        EXPECT_EQ(result.value("error").toString(), c.error);
        EXPECT_TRUE(Retopo::WorkspaceSmoke::smokeFirstCallDone);
    }
}

TEST(SmokeSteps, FirstRunUsesTheUVModelChecksDropsAndGoesOnToTheMainRun)
{
    QTemporaryDir dir;
    writeFile(dir, "input.obj", quadObj);
    writeFile(dir, "uv-input.json", QJsonDocument(QJsonObject{{"version", 1}, {"project", meshDocument({"a"})}}).toJson());
    Retopo::WorkspaceSmoke::smokeFirstCallDone = false;
    Workspace hub;
    showHub(hub);
    FakeUVLab lab;
    lab.document = meshDocument({"Cube", "Sphere"});
    hub.uvGateway = &lab.gateway;
    hub.smoke->start(dir.path());
    const QJsonObject result = finishedVerdict(dir);
    // Only the main run's missing regression stage stops it: the UV and drop checks passed.
    EXPECT_EQ(result.value("error").toString(), "Retopo editor regression stage is unavailable");
    EXPECT_EQ(lab.operations().mid(0, 2), (QStringList{"restore", "exportDocument"}));
    EXPECT_TRUE(QFileInfo(dir.filePath("drop-copy.obj")).isFile());
}

TEST(SmokeSteps, DropCopyLeftByAnEarlierRunFailsTheRepeatedDrop)
{
    QTemporaryDir dir;
    writeFile(dir, "input.obj", quadObj);
    writeFile(dir, "drop-copy.obj", quadObj);
    writeFile(dir, "uv-input.json", R"({"version": 1, "project": {}})");
    Retopo::WorkspaceSmoke::smokeFirstCallDone = false;
    Workspace hub;
    showHub(hub);
    FakeUVLab lab;
    lab.document = meshDocument({"a"});
    hub.uvGateway = &lab.gateway;
    hub.smoke->start(dir.path());
    const QJsonObject result = finishedVerdict(dir);
    EXPECT_EQ(result.value("ok"), QJsonValue(false));
    EXPECT_EQ(result.value("error").toString(), "Drop fixture copy failed");
}

TEST(SmokeSteps, DropsOntoAHiddenViewFail)
{
    QTemporaryDir dir;
    writeFile(dir, "input.obj", quadObj);
    writeFile(dir, "uv-input.json", R"({"version": 1, "project": {}})");
    Retopo::WorkspaceSmoke::smokeFirstCallDone = false;
    Workspace hub; // never shown: the view takes no drop
    FakeUVLab lab;
    lab.document = meshDocument({"a"});
    hub.uvGateway = &lab.gateway;
    hub.smoke->start(dir.path());
    EXPECT_EQ(finishedVerdict(dir).value("error").toString(), "Viewport file drop failed");
}

TEST(SmokeSteps, SurfaceRunReportsAProjectThatDoesNotOpen)
{
    QTemporaryDir dir;
    writeFile(dir, "surface-project.txt", dir.filePath("missing.tarvox").toUtf8() + "\n");
    Retopo::WorkspaceSmoke::smokeFirstCallDone = false;
    Workspace hub;
    showHub(hub);
    hub.smoke->start(dir.path());
    const QJsonObject result = finishedVerdict(dir);
    EXPECT_EQ(result.value("ok"), QJsonValue(false));
    EXPECT_FALSE(result.value("error").toString().isEmpty());
    EXPECT_TRUE(QFileInfo(dir.filePath("workspace-ui.png")).isFile());
    EXPECT_FALSE(Retopo::WorkspaceSmoke::smokeFirstCallDone) << "the surface run is not the first call's UV check";
}

} // namespace

namespace Retopo {

// Enters the main run where the editor regression stage hands over to it.
struct WorkspaceSmokeProbe {
    static void startAfterRegression(Workspace& hub, const QString& folder)
    {
        hub.smoke->smokeStartLoad(hub.smoke->newSmokeRun(folder));
    }
};

} // namespace Retopo

namespace {

// The smoke run's scene: one quad OBJ read as the reference.
void showQuadReference(Workspace& hub, const QTemporaryDir& dir)
{
    const QString input = writeFile(dir, "input.obj", quadObj);
    const Retopo::Result loaded = Retopo::WorkspaceImports::loadMeshFiles(input, "reference", nullptr, -1, 2, 1);
    ASSERT_TRUE(loaded.message.isEmpty());
    hub.viewport->setObjects(std::vector<Retopo::Object>(loaded.objects.begin(), loaded.objects.end()));
}

TEST(SmokeSteps, MainRunAfterTheRegressionStageRoundtripsRendersAndSaves)
{
    QTemporaryDir dir;
    Workspace hub;
    showHub(hub);
    FakeUVLab lab;
    hub.uvGateway = &lab.gateway;
    ASSERT_NO_FATAL_FAILURE(showQuadReference(hub, dir));

    Retopo::WorkspaceSmokeProbe::startAfterRegression(hub, dir.path());
    const QJsonObject result = finishedVerdict(dir);
    EXPECT_EQ(result.value("error").toString(), "");
    EXPECT_EQ(result.value("ok"), QJsonValue(true));
    EXPECT_EQ(result.value("projectSave"), QJsonValue(true));
    for (const char* name : {"workspace.json", "render-benchmark.json", "smoke.tarvox", "workspace-ui.png"})
        EXPECT_TRUE(QFileInfo(dir.filePath(name)).isFile()) << name;
    QFile benchmark(dir.filePath("render-benchmark.json"));
    ASSERT_TRUE(benchmark.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(benchmark.readAll()).object().value("samples").toArray().size(), 36);
}

// The run switches between the labs of the pair: the High lookup that opening the Retopo lab builds
// and installs meanwhile leaves the scene the run compares and saves as it was.
TEST(SmokeSteps, MainRunRoundtripsWhileTheRetopoLabBuildsTheHighLookup)
{
    QTemporaryDir dir;
    Workspace hub;
    showHub(hub);
    FakeUVLab lab;
    hub.uvGateway = &lab.gateway;
    ASSERT_NO_FATAL_FAILURE(showQuadReference(hub, dir));

    Retopo::WorkspaceSmokeProbe::startAfterRegression(hub, dir.path());
    // The lookup is dropped after the run took its expected scene, and the idle-time builder is told
    // to pass this geometry by, so that only the lab's opening builds it again.
    const std::shared_ptr<Retopo::Geometry> high = hub.viewport->objects.at(0).geometry;
    high->setLookup({});
    hub.lookups->failedGeometries.push_back(high);
    const QJsonObject result = finishedVerdict(dir);
    EXPECT_TRUE(high->hasLookup()) << "the lab's opening built and installed the lookup";
    EXPECT_EQ(result.value("error").toString(), "");
    EXPECT_EQ(result.value("ok"), QJsonValue(true));
}

// The snapshot the main run restores brings the saved camera back with the scene.
TEST(SmokeSteps, WorkspaceSnapshotRestoresTheSavedCamera)
{
    QTemporaryDir dir;
    const Retopo::Result loaded =
        Retopo::WorkspaceImports::loadMeshFiles(writeFile(dir, "input.obj", quadObj), "reference", nullptr, -1, 2, 1);
    ASSERT_TRUE(loaded.message.isEmpty());
    Workspace hub;
    hub.viewport->setObjects(std::vector<Retopo::Object>(loaded.objects.begin(), loaded.objects.end()));
    hub.viewport->yaw = 0.25f;
    const QJsonObject saved = hub.projects->workspaceDocument();
    hub.viewport->yaw = 1.0f;
    QString outcome = "unanswered";
    hub.projects->restoreWorkspaceEnvelope(
        {{"format", "Tarvox_Workspace"}, {"version", 1}, {"uv", QJsonValue()}, {"retopo", saved}, {"active", "retopo"}},
        [&outcome](const QString& error) { outcome = error; });
    ASSERT_TRUE(waitUntil([&] { return outcome != "unanswered"; }));
    EXPECT_TRUE(outcome.isEmpty()) << outcome.toStdString();
    EXPECT_FLOAT_EQ(hub.viewport->yaw, 0.25f);
    EXPECT_EQ(hub.projects->workspaceDocument(), saved);
}

TEST(SmokeSteps, MainRunReportsAMissingUVServiceAtTheSnapshot)
{
    QTemporaryDir dir;
    Workspace hub;
    // As in the program, the lab is laid out (its workbench takes the tool shelf into the inspector)
    // before the run saves the scene it compares against.
    hub.publication->placeViewport(QJsonObject{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}, {"visible", true}});
    Retopo::WorkspaceSmokeProbe::startAfterRegression(hub, dir.path());
    const QJsonObject result = finishedVerdict(dir);
    EXPECT_EQ(result.value("ok"), QJsonValue(false));
    EXPECT_EQ(result.value("error").toString(), "Native UV service is unavailable");
    EXPECT_FALSE(QFileInfo(dir.filePath("workspace.json")).exists());
}

} // namespace
